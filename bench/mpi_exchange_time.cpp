// The time quillan-mcmc-mpi spends in its exchange, measured from outside
// through MPI's profiling interface: preloaded into each process, this
// library times every MPI_Iallgather and MPI_Iallgatherv (the exchange's
// two collective operations, from their start to the end of the wait for
// them). A barrier before each all-gather of the sizes (the start of an
// exchange) takes apart the time spent waiting there for the slowest
// process from the time of the exchange itself. At MPI_Finalize it writes to
// the standard error each process's count of exchanges, the seconds spent
// waiting for the others and in the exchange, and the seconds from
// MPI_Init_thread.
//   mpirun -n 2 -x LD_PRELOAD=build/libmpi_exchange_time.so build/quillan-mcmc-mpi ...
// (bench/mpi_speed.sh runs the measurements.)
#include <mpi.h>

#include <cstdio>

namespace {

double started = 0, waiting = 0, inExchange = 0, pendingSince = 0;
long long collectives = 0;

}  // namespace

extern "C" {

int MPI_Init_thread(int* argc, char*** argv, int required, int* provided) {
    const int status = PMPI_Init_thread(argc, argv, required, provided);
    started = PMPI_Wtime();
    return status;
}

// The exchange starts one collective operation at a time and polls it with
// MPI_Test until it is done.
int MPI_Iallgather(const void* send, int sendCount, MPI_Datatype sendType, void* receive, int receiveCount,
                   MPI_Datatype receiveType, MPI_Comm communicator, MPI_Request* request) {
    const double arrived = PMPI_Wtime();
    PMPI_Barrier(communicator);
    pendingSince = PMPI_Wtime();
    waiting += pendingSince - arrived;
    ++collectives;
    return PMPI_Iallgather(send, sendCount, sendType, receive, receiveCount, receiveType, communicator, request);
}

int MPI_Iallgatherv(const void* send, int sendCount, MPI_Datatype sendType, void* receive, const int receiveCounts[],
                    const int offsets[], MPI_Datatype receiveType, MPI_Comm communicator, MPI_Request* request) {
    pendingSince = PMPI_Wtime();
    return PMPI_Iallgatherv(send, sendCount, sendType, receive, receiveCounts, offsets, receiveType, communicator,
                            request);
}

int MPI_Test(MPI_Request* request, int* done, MPI_Status* status) {
    const int result = PMPI_Test(request, done, status);
    if (*done != 0 && pendingSince > 0) {
        inExchange += PMPI_Wtime() - pendingSince;
        pendingSince = 0;
    }
    return result;
}

int MPI_Finalize() {
    int rank = 0;
    PMPI_Comm_rank(MPI_COMM_WORLD, &rank);
    std::fprintf(stderr, "exchange time: rank %d: %lld exchanges, %.3f s waiting for the others, %.3f s in the "
                 "exchange, of %.3f s\n", rank, collectives, waiting, inExchange, PMPI_Wtime() - started);
    return PMPI_Finalize();
}

}  // extern "C"
