// Predictive bands: at each output time, chosen quantiles of chosen outputs
// over the runs of an ensemble (posterior draws, a sweep). The runs are
// taken one at a time; only the chosen columns of each are kept.
//
// Two kinds of band: the model band is the spread of the model's output over
// the runs; the predictive band adds to each run's output a draw of the
// observation error, so that it is where new observations should lie.
//
// The band file is plain CSV: a header "time,NAME KIND qP,..." with, after
// the time, one column per output and quantile, the outputs in the order
// chosen and each output's quantiles ascending ("plant C model q0.025",
// "plant C model q0.5", "plant C model q0.975": the output's name, the kind
// of band, "q" and the quantile, separated by spaces), then one row per
// output time. Numbers are in the general number format. Files without the
// kind ("plant C q0.5") are model bands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/obsfile.h"
#include "files/textfile.h"
#include "model/stypes.h"

namespace quillan {

// The quantiles when none are chosen: the median and the central 95%.
inline std::vector<double> DefaultBandQuantiles() { return {0.025, 0.5, 0.975}; }

// The quantiles of a comma-separated list ("0.025,0.5,0.975"), sorted
// ascending. Raises Exception for a field that is not a number, a quantile
// outside [0, 1] or one given twice.
std::vector<double> ParseQuantiles(const std::string& text);

enum class BandKind { Model, Predictive };

// "model" or "predictive".
std::string BandKindName(BandKind kind);
// The kind named `name` ("model", "predictive"); raises Exception for another.
BandKind BandKindFromName(const std::string& name);
// What a chart's legend and a menu call the band between the lowest and the
// highest quantile: "95% model band", "90% predictive band".
std::string BandLabel(BandKind kind, const std::vector<double>& quantiles);

struct PredictiveBand {
    BandKind kind = BandKind::Model;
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

// The observation error of one output: a standard deviation in the output's
// units, or, when `relative`, a fraction of the output's value.
struct ObservationError {
    double sd = 0;
    bool relative = false;
};

// The output named and its error of "NAME=SD" or "NAME=PCT%" (--error);
// raises Exception for a text that is neither or an sd that is not above 0.
std::pair<std::string, ObservationError> ParseObservationError(const std::string& text);

// Makes a run's output a draw of what would be observed: adds to the value of
// output v (output column columns[v]) in every row sd_v Z, Z standard normal
// (sd_v times the value's magnitude when relative). Output v's draws, row by
// row, come from the stream StreamSeed(StreamSeed(seed, id), columns[v]) of
// run `id`: the same run and output always get the same draws, whichever
// runs and other outputs are in the band.
void AddObservationError(BandBuilder::Run& run, const std::vector<ObservationError>& errors,
                         const std::vector<int>& columns, std::uint64_t seed, long long id);

// The rows i * rows / draws, i = 0 .. draws - 1, of `rows` rows: `draws`
// rows spread evenly over them (all of them when draws >= rows). A samples
// file holds its chains one after the other, so the draws are spread over
// the chains and over each chain's iterations.
std::vector<size_t> SpreadDraws(size_t rows, size_t draws);

// How many observations of an output lie inside the band between its lowest
// and highest quantile (a posterior predictive check). Only observations
// within the band's times count; the band is interpolated between times.
struct BandCoverage {
    std::string var;
    int observations = 0, inside = 0;
    double Share() const { return observations == 0 ? 0.0 : static_cast<double>(inside) / observations; }
};
// One entry per output of the band, in its order.
std::vector<BandCoverage> ObservationsInside(const PredictiveBand& band, const Model& model,
                                             const ObservationSet& observations);

// The name of the band file's column of output `var` and quantile `q` of a
// band of `kind`.
std::string BandColumnName(const std::string& var, double q, BandKind kind);

// The band file's lines: header first.
std::vector<std::vector<std::string>> BandTable(const PredictiveBand& band);

// Reads a band file. Its outputs may be named by Name or Symbol; the band
// names them by Name. Raises EInOutError when it cannot be read, ETableError
// naming the file and line for a header or row that is not a band's.
PredictiveBand ReadBandFile(const Model& model, const TextInput& input);

}  // namespace quillan
