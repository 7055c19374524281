// The time quillan-mcmc-mpi spends in its exchange, measured from outside
// through MPI's profiling interface: preloaded into each process, this
// library times every MPI_Allgather and MPI_Allgatherv (the exchange's two
// collective operations, waiting for the slowest process included) and, at
// MPI_Finalize, writes to the standard error each process's count of
// exchanges, the seconds spent in them and the seconds from MPI_Init_thread.
//   mpirun -n 2 -x LD_PRELOAD=build/libmpi_exchange_time.so build/quillan-mcmc-mpi ...
// (bench/mpi_speed.sh runs the measurements.)
#include <mpi.h>

#include <cstdio>

namespace {

double started = 0, inExchange = 0;
long long collectives = 0;

}  // namespace

extern "C" {

int MPI_Init_thread(int* argc, char*** argv, int required, int* provided) {
    const int status = PMPI_Init_thread(argc, argv, required, provided);
    started = PMPI_Wtime();
    return status;
}

int MPI_Allgather(const void* send, int sendCount, MPI_Datatype sendType, void* receive, int receiveCount,
                  MPI_Datatype receiveType, MPI_Comm communicator) {
    const double t = PMPI_Wtime();
    const int status = PMPI_Allgather(send, sendCount, sendType, receive, receiveCount, receiveType, communicator);
    inExchange += PMPI_Wtime() - t;
    ++collectives;
    return status;
}

int MPI_Allgatherv(const void* send, int sendCount, MPI_Datatype sendType, void* receive, const int receiveCounts[],
                   const int offsets[], MPI_Datatype receiveType, MPI_Comm communicator) {
    const double t = PMPI_Wtime();
    const int status =
        PMPI_Allgatherv(send, sendCount, sendType, receive, receiveCounts, offsets, receiveType, communicator);
    inExchange += PMPI_Wtime() - t;
    return status;
}

int MPI_Finalize() {
    int rank = 0;
    PMPI_Comm_rank(MPI_COMM_WORLD, &rank);
    std::fprintf(stderr, "exchange time: rank %d: %lld exchanges, %.3f s in them of %.3f s\n", rank, collectives,
                 inExchange, PMPI_Wtime() - started);
    return PMPI_Finalize();
}

}  // extern "C"
