// The time quillan-mcmc-mpi spends in its exchange, measured from outside
// through MPI's profiling interface: preloaded into each process, this
// library times every MPI_Iallgather and MPI_Iallgatherv (the exchange's
// two collective operations, from their start to the end of the wait for
// them). A barrier before each all-gather of the sizes (the start of an
// exchange) takes apart the time spent waiting there for the slowest
// process from the time of the exchange itself. At MPI_Finalize it writes to
// the standard error each process's count of exchanges, the seconds spent
// waiting for the others and in the exchange, and the seconds from
// MPI_Init_thread; and, apart from the load of a shared machine, its
// processor time and the critical path: the sum over the runs between two
// exchanges of the largest processor time any process spent on its run
// (outside the exchange), what the sampling's wall time comes to on cores of
// their own, the exchange aside.
//   mpirun -n 2 -x LD_PRELOAD=build/libmpi_exchange_time.so build/quillan-mcmc-mpi ...
// (bench/mpi_speed.sh runs the measurements.)
#include <mpi.h>

#include <ctime>
#include <cstdio>

namespace {

double started = 0, waiting = 0, inExchange = 0, pendingSince = 0;
double cpuAtExchange = 0, criticalPath = 0;

double ProcessorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
long long collectives = 0;

}  // namespace

extern "C" {

int MPI_Init_thread(int* argc, char*** argv, int required, int* provided) {
    const int status = PMPI_Init_thread(argc, argv, required, provided);
    started = PMPI_Wtime();
    cpuAtExchange = ProcessorSeconds();
    return status;
}

// The exchange starts one collective operation at a time and polls it with
// MPI_Test until it is done.
int MPI_Iallgather(const void* send, int sendCount, MPI_Datatype sendType, void* receive, int receiveCount,
                   MPI_Datatype receiveType, MPI_Comm communicator, MPI_Request* request) {
    const double arrived = PMPI_Wtime();
    double mine = ProcessorSeconds() - cpuAtExchange, longest = 0;
    PMPI_Allreduce(&mine, &longest, 1, MPI_DOUBLE, MPI_MAX, communicator);
    criticalPath += longest;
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
        // the processor time of the sampling from here to the next exchange
        cpuAtExchange = ProcessorSeconds();
    }
    return result;
}

int MPI_Finalize() {
    int rank = 0;
    PMPI_Comm_rank(MPI_COMM_WORLD, &rank);
    std::fprintf(stderr,
                 "exchange time: rank %d: %lld exchanges, %.3f s waiting for the others, %.3f s in the exchange, "
                 "of %.3f s; processor time %.3f s, critical path %.3f s\n",
                 rank, collectives, waiting, inExchange, PMPI_Wtime() - started, ProcessorSeconds(), criticalPath);
    return PMPI_Finalize();
}

}  // extern "C"
