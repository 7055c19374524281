// quillan-mcmc-mpi: quillan-mcmc with its chains spread over MPI processes.
// Every process runs the same command; process 0 writes the files and the
// messages, the others keep theirs unless they end otherwise.
#include <mpi.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string_view>

#include "cli/mcmc.h"
#include "cmdline/runargs.h"
#include "mpi/mpiexchange.h"

namespace {

constexpr const char* kHelp = R"(Usage: mpirun -n PROCESSES quillan-mcmc-mpi PARAMFILE DRIVERFILE OBSFILE --fit SYMBOL[=LOW:HIGH] [options] -o CHAINS.csv
       mpirun -n PROCESSES quillan-mcmc-mpi --resume FILE [options]

quillan-mcmc with its chains spread over MPI processes, started by mpirun or,
in a Slurm job, by srun: on one machine or on the nodes of a cluster. The
arguments, options, files, messages and exit statuses are those of
quillan-mcmc (see quillan-mcmc --help), and so are the samples, the summary
and the checkpoints, byte for byte, for any number of processes.

Each process runs its share of the --chains N (consecutive chains, as even
as they divide) on its own --threads N; every time the chains' archive of
past states grows, the processes exchange what their chains did, so that
each holds the whole sampling. The first process (rank 0) alone writes the
samples, the summary, the progress line and the checkpoints. Processes
beyond the number of chains have none to run and wait, with a warning.

A checkpoint goes on with either program, on any number of processes:
quillan-mcmc-mpi --resume FILE takes up one of quillan-mcmc and the reverse.

A process that dies ends the whole job, and mpirun (or srun) names it; a
process that ends with an error while the others go on (a file that it
cannot read) ends them, and the first process names it. Ctrl+C or SIGTERM
to mpirun ends the sampling with a checkpoint, as in quillan-mcmc.

Eight chains on two processes of one thread each, the same samples as
quillan-mcmc gives with the same command line:
  mpirun -n 2 quillan-mcmc-mpi forest.par forest.drr field.csv --stop 300 \
      --fit Pmax --fit rmC --chains 8 --threads 1 -o chains.csv

  --help               show this text
)";

}  // namespace

int main(int argc, char** argv) {
    // Every argument is checked, so --help anywhere prints the text and exits 0 before MPI_Init,
    // with no exchange for another process to wait on.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help") {
            std::cout << kHelp;
            return 0;
        }
    int provided = 0;
    // Only the thread that calls main calls MPI; the chains' threads do not.
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    int status = quillan::kMcmcFailed;
    {
        // Kept in an inner block so the exchange is destroyed before MPI_Finalize.
        quillan::MpiExchange exchange(MPI_COMM_WORLD);
        const bool first = exchange.Process() == 0;
        const auto* interrupted = quillan::CatchInterrupts();
        // Processes other than rank 0 write into these buffers, so only rank 0's messages reach
        // the terminal; otherErr is what End later sends.
        std::ostringstream otherOut, otherErr;
        std::ostream& out = first ? std::cout : otherOut;
        std::ostream& err = first ? std::cerr : otherErr;
        bool othersEnded = false;
        try {
            // Only rank 0 with stderr on a terminal passes true here; a ProcessEnded, which only
            // Gather raises, reaches the first catch below.
            status = quillan::McmcMain(argc, argv, out, err, first && isatty(STDERR_FILENO) != 0, interrupted,
                                       &exchange);
        } catch (const quillan::ProcessEnded& e) {
            // Another process ended while this one sampled.
            othersEnded = true;
            status = quillan::kMcmcFailed;
            // Every process still at work gets the same parts and so names the same ended process,
            // the lowest-numbered one; only rank 0 prints it.
            if (first)
                std::cerr << "quillan-mcmc: process " << e.process << " ended (status " << e.status
                          << ") while the others sampled" << (e.message.empty() ? "\n" : ": ") << e.message;
        } catch (const std::exception& e) {
            status = quillan::kMcmcFailed;
            // On ranks other than 0 this goes to otherErr and reaches rank 0 only through End.
            err << "quillan-mcmc: " << e.what() << '\n';
        }
        // Skipped after ProcessEnded: the ended process already made its last exchange, which this
        // process's Gather met, so a further collective would have no partner.
        if (!othersEnded) {
            // The others' messages when they ended otherwise than the first.
            const auto endings = exchange.End(status, first ? std::string() : otherErr.str());
            // Skips rank 0 itself, processes still at work, and endings with rank 0's status: if
            // rank 0 ends with 0 and rank 2 with 1, only rank 2 is named.
            if (first)
                for (size_t p = 1; p < endings.size(); ++p)
                    if (endings[p].ended && endings[p].status != status)
                        std::cerr << "quillan-mcmc: process " << p << " ended with status " << endings[p].status
                                  << (endings[p].message.empty() ? "\n" : ": ") << endings[p].message;
        }
    }
    MPI_Finalize();
    return status;
}
