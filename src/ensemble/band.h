// Predictive bands: at each output time, chosen quantiles of chosen outputs
// over the runs of an ensemble (posterior draws, a sweep). The runs are
// taken one at a time; only the chosen columns of each are kept.
//
// The band file is plain CSV: a header "time,NAME qP,..." with, after the
// time, one column per output and quantile, the outputs in the order chosen
// and each output's quantiles ascending ("plant C q0.025", "plant C q0.5",
// "plant C q0.975": the output's name, a space, "q" and the quantile), then
// one row per output time. Numbers are in the general number format.
#pragma once

#include <string>
#include <vector>

#include "files/textfile.h"
#include "model/stypes.h"

namespace quillan {

// The quantiles when none are chosen: the median and the central 95%.
inline std::vector<double> DefaultBandQuantiles() { return {0.025, 0.5, 0.975}; }

// The quantiles of a comma-separated list ("0.025,0.5,0.975"), sorted
// ascending. Raises Exception for a field that is not a number, a quantile
// outside [0, 1] or one given twice.
std::vector<double> ParseQuantiles(const std::string& text);

struct PredictiveBand {
    std::vector<std::string> vars;  // the outputs' names, as the output file's names line has them
    std::vector<double> quantiles;  // ascending, each in [0, 1]
    std::vector<double> times;      // the output times, in the runs' order
    // The value of output v at time t for quantile q, at
    // (t * vars.size() + v) * quantiles.size() + q.
    std::vector<double> values;

    double Value(size_t t, size_t v, size_t q) const { return values[(t * vars.size() + v) * quantiles.size() + q]; }
    // The index of the output named `name` exactly; -1 when the band has none.
    int VarIndex(const std::string& name) const;
    // The index of the quantile q; -1 when the band has not got it.
    int QuantileIndex(double q) const;
};

// A run whose output times are not those of the runs before it: the band
// cannot be made. The message names both files.
class EBandTimes : public Exception {
    using Exception::Exception;
};

// Gathers the runs one at a time and gives their band.
class BandBuilder {
public:
    // The outputs are output columns (as OutputColumns finds them); their
    // names are the model's. `quantiles` as ParseQuantiles gives them.
    BandBuilder(const Model& model, const std::vector<int>& columns, std::vector<double> quantiles);

    // One run's outputs: its output times and, row by row, the values of
    // the outputs; `source` names it in messages.
    struct Run {
        std::string source;
        std::vector<double> times, values;
    };
    // Reads a run's output file through ReadRunRows: raises Exception with
    // the reason when it is missing, failed or damaged.
    Run ReadRun(const std::string& outputPath) const;
    // Adds a run. Raises EBandTimes when its output times differ from those
    // of the first run added, Exception when it has not one value per
    // output and row; the builder is then unchanged.
    void AddRun(const Run& run);

    long long Runs() const { return runs_; }
    // The quantiles of every output at every time over the runs added.
    // Raises Exception when no run was added.
    PredictiveBand Result() const;

private:
    const Model& model_;
    std::vector<int> columns_;
    std::vector<double> quantiles_;
    std::string firstSource_;
    std::vector<double> times_;
    // The runs' values of output v at time t, at t * columns + v.
    std::vector<std::vector<double>> samples_;
    long long runs_ = 0;
};

// The name of the band file's column of output `var` and quantile `q`.
std::string BandColumnName(const std::string& var, double q);

// The band file's lines: header first.
std::vector<std::vector<std::string>> BandTable(const PredictiveBand& band);

// Reads a band file. Its outputs may be named by Name or Symbol; the band
// names them by Name. Raises EInOutError when it cannot be read, ETableError
// naming the file and line for a header or row that is not a band's.
PredictiveBand ReadBandFile(const Model& model, const TextInput& input);

}  // namespace quillan
