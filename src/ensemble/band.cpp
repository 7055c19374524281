/*
 * Builds quantile bands over an ensemble's runs and reads and writes them as CSV. BandBuilder
 * reads each run through ReadRunRows, a caller may perturb it with AddObservationError, and AddRun
 * stacks the run's values per time and output; the first run added fixes the output times. Result
 * then sorts each stack and takes the chosen quantiles from it. One layout runs through the file:
 * a run's values and the builder's samples sit at t * outputs + v, and the band's values at that
 * index times the number of quantiles plus q. BandTable writes that layout and ReadBandFile
 * rebuilds it from columns in any order.
 */
#include "ensemble/band.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "ensemble/collect.h"
#include "stats/quantile.h"
#include "ensemble/table.h"
#include "files/obsfile.h"
#include "files/tidytable.h"
#include "model/numbers.h"
#include "run/objective.h"
#include "stats/random.h"

namespace quillan {

std::vector<double> ParseQuantiles(const std::string& text) {
    std::vector<double> quantiles;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // With no further comma the length is npos, so the field is the rest of the text;
        // "0.975,0.025,0.5" gives three fields.
        const std::string field = text.substr(start, comma == std::string::npos ? comma : comma - start);
        double q = 0;
        if (!TryStrToFloat(field, q))
            throw Exception("'" + field + "' is not a quantile: give numbers from 0 to 1 separated by commas");
        if (q < 0 || q > 1) throw Exception("the quantile " + field + " lies outside 0 to 1");
        quantiles.push_back(q + 0.0);  // -0 as 0
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Sorting comes before the duplicate check so that equal quantiles are neighbours wherever
    // they were given; the example above returns {0.025, 0.5, 0.975}.
    std::sort(quantiles.begin(), quantiles.end());
    const auto twice = std::adjacent_find(quantiles.begin(), quantiles.end());
    if (twice != quantiles.end()) throw Exception("the quantile " + FormatGeneral(*twice) + " is given twice");
    return quantiles;
}

std::string BandKindName(BandKind kind) { return kind == BandKind::Predictive ? "predictive" : "model"; }

BandKind BandKindFromName(const std::string& name) {
    if (name == "model") return BandKind::Model;
    if (name == "predictive") return BandKind::Predictive;
    throw Exception("the kind of band is model or predictive, not '" + name + "'");
}

std::string BandLabel(BandKind kind, const std::vector<double>& quantiles) {
    // With no quantile or with a single one the width is 0 and the label reads "0% ...".
    const double width = quantiles.empty() ? 0 : quantiles.back() - quantiles.front();
    // 0.975 - 0.025 is 0.95 only to within a rounding
    const double percent = std::round(width * 1e6) / 1e4;
    return FormatGeneral(percent) + "% " + BandKindName(kind) + " band";
}

std::pair<std::string, ObservationError> ParseObservationError(const std::string& text) {
    // The last '=' splits the text, so a name may itself contain '='; an empty name or an empty
    // value is refused.
    const size_t equals = text.rfind('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        throw Exception("'" + text + "' is not NAME=SD or NAME=PCT%");
    std::string value = text.substr(equals + 1);
    ObservationError error;
    if (value.back() == '%') {
        error.relative = true;
        value.pop_back();
    }
    // The negated comparison also rejects NaN, which fails every comparison.
    if (!TryStrToFloat(value, error.sd) || !(error.sd > 0) || !std::isfinite(error.sd))
        throw Exception("the error of '" + text + "' must be a number above 0 (an sd, or a percentage with %)");
    // A percentage becomes a fraction: "C=10%" gives sd 0.1, so a value of 20 gets a draw with sd
    // 2.
    if (error.relative) error.sd /= 100;
    return {text.substr(0, equals), error};
}

void AddObservationError(BandBuilder::Run& run, const std::vector<ObservationError>& errors,
                         const std::vector<int>& columns, std::uint64_t seed, long long id) {
    const size_t n = errors.size();
    const std::uint64_t runSeed = StreamSeed(seed, static_cast<std::uint64_t>(id));
    for (size_t v = 0; v < n; ++v) {
        SeededRandom random(StreamSeed(runSeed, static_cast<std::uint64_t>(columns[v])));
        const ObservationError& e = errors[v];
        // A run's values hold n outputs per row, so stepping by n from v visits output v in every
        // row. The stream is seeded by the output column rather than by v, so reordering the
        // outputs does not change an output's draws. A relative error adds nothing to a value of
        // 0.
        for (size_t i = v; i < run.values.size(); i += n) {
            double& value = run.values[i];
            const double sd = e.relative ? e.sd * std::fabs(value) : e.sd;
            value += sd * StandardNormal(random);
        }
    }
}

std::vector<size_t> SpreadDraws(size_t rows, size_t draws) {
    std::vector<size_t> picked;
    if (draws >= rows) draws = rows;
    for (size_t i = 0; i < draws; ++i)
        picked.push_back(static_cast<size_t>(static_cast<std::uint64_t>(i) * rows / draws));
    return picked;
}

std::vector<BandCoverage> ObservationsInside(const PredictiveBand& band, const Model& model,
                                             const ObservationSet& observations) {
    std::vector<BandCoverage> coverage;
    for (const std::string& var : band.vars) coverage.push_back({var, 0, 0});
    if (band.quantiles.empty()) return coverage;
    // Only the outermost quantiles bound the check. With a single quantile, low and high are the
    // same index and only observations equal to it count as inside.
    const size_t low = 0, high = band.quantiles.size() - 1;
    std::vector<double> lows(band.times.size()), highs(band.times.size());
    for (const Observation& o : observations.items) {
        const int v = band.VarIndex(OutputColumnName(model, o.column));
        if (v < 0) continue;
        // The low and high curves of the observation's output are rebuilt for each observation,
        // over all times, for interpolation.
        for (size_t t = 0; t < band.times.size(); ++t) {
            lows[t] = band.Value(t, static_cast<size_t>(v), low);
            highs[t] = band.Value(t, static_cast<size_t>(v), high);
        }
        double from = 0, to = 0;
        if (!ModelValueAt(band.times, lows, o.time, from) || !ModelValueAt(band.times, highs, o.time, to)) continue;
        BandCoverage& c = coverage[static_cast<size_t>(v)];
        ++c.observations;
        // Both ends count as inside.
        if (from <= o.value && o.value <= to) ++c.inside;
    }
    return coverage;
}

int PredictiveBand::VarIndex(const std::string& name) const {
    const auto it = std::find(vars.begin(), vars.end(), name);
    return it == vars.end() ? -1 : static_cast<int>(it - vars.begin());
}

int PredictiveBand::QuantileIndex(double q) const {
    // Exact equality: the quantile must be the same double that was stored, as when it was read
    // from the same text.
    const auto it = std::find(quantiles.begin(), quantiles.end(), q);
    return it == quantiles.end() ? -1 : static_cast<int>(it - quantiles.begin());
}

BandBuilder::BandBuilder(const Model& model, const std::vector<int>& columns, std::vector<double> quantiles)
    : model_(model), columns_(columns), quantiles_(std::move(quantiles)) {}

BandBuilder::Run BandBuilder::ReadRun(const std::string& outputPath) const {
    Run run{outputPath, {}, {}};
    ReadRunRows(model_, outputPath, columns_, [&](double time, const std::vector<double>& row) {
        run.times.push_back(time);
        // Rows are appended one after another, giving the layout time * columns + output that
        // AddRun expects.
        run.values.insert(run.values.end(), row.begin(), row.end());
    });
    return run;
}

void BandBuilder::AddRun(const Run& run) {
    const std::string& source = run.source;
    const std::vector<double>& times = run.times;
    const std::vector<double>& values = run.values;
    const size_t n = columns_.size();
    // Every check comes before the first change to the builder, which is what leaves it unchanged
    // when AddRun raises.
    if (values.size() != times.size() * n)
        throw Exception(source + ": " + std::to_string(values.size()) + " values for " +
                        std::to_string(times.size()) + " rows of " + std::to_string(n) + " outputs");
    if (runs_ == 0) {
        firstSource_ = source;
        times_ = times;
        // The first run fixes the times and allocates one empty stack per time and output.
        samples_.assign(times.size() * n, {});
    } else if (times != times_) {
        const std::string why = " (every run of a band must have the same output times)";
        const auto [mine, first] = std::mismatch(times.begin(), times.end(), times_.begin(), times_.end());
        // When both iterators are inside their ranges a row's time differs. Otherwise one list of
        // times is a prefix of the other, and only the row counts are reported.
        if (mine != times.end() && first != times_.end())
            throw EBandTimes(source + ": data row " + std::to_string(mine - times.begin() + 1) + " is labelled " +
                             FormatGeneral(*mine) + " where " + firstSource_ + " has " + FormatGeneral(*first) +
                             why);
        throw EBandTimes(source + " has " + std::to_string(times.size()) + " data rows, " + firstSource_ + " " +
                         std::to_string(times_.size()) + why);
    }
    // Run values and samples share the index t * columns + v, so each value joins the stack of its
    // own time and output.
    for (size_t i = 0; i < samples_.size(); ++i) samples_[i].push_back(values[i]);
    ++runs_;
}

PredictiveBand BandBuilder::Result() const {
    if (runs_ == 0) throw Exception("no run to make a band of");
    PredictiveBand band;
    for (const int c : columns_) band.vars.push_back(OutputColumnName(model_, c));
    band.quantiles = quantiles_;
    band.times = times_;
    band.values.reserve(samples_.size() * quantiles_.size());
    std::vector<double> sorted;
    // Each stack is copied and sorted once, then read for all the quantiles. The order in which
    // values are appended (time, then output, then quantile) is the layout that Value reads. The
    // kind is not set here and stays at its default.
    for (const std::vector<double>& runs : samples_) {
        sorted = runs;
        std::sort(sorted.begin(), sorted.end());
        for (const double q : quantiles_) band.values.push_back(SortedQuantile(sorted, q));
    }
    return band;
}

std::string BandColumnName(const std::string& var, double q, BandKind kind) {
    // For example "plant C", 0.025 and Model give "plant C model q0.025".
    return var + " " + BandKindName(kind) + " q" + FormatGeneral(q);
}

std::vector<std::vector<std::string>> BandTable(const PredictiveBand& band) {
    std::vector<std::vector<std::string>> lines(1, {"time"});
    // Header columns go output by output and, within each output, quantile by quantile, the same
    // order in which each row's values follow.
    for (const std::string& var : band.vars)
        for (const double q : band.quantiles) lines[0].push_back(BandColumnName(var, q, band.kind));
    for (size_t t = 0; t < band.times.size(); ++t) {
        std::vector<std::string> row{FormatGeneral(band.times[t])};
        for (size_t v = 0; v < band.vars.size(); ++v)
            for (size_t q = 0; q < band.quantiles.size(); ++q) row.push_back(FormatGeneral(band.Value(t, v, q)));
        lines.push_back(std::move(row));
    }
    return lines;
}

PredictiveBand ReadBandFile(const Model& model, const TextInput& input) {
    LineReader reader;
    reader.Open(input);
    const std::string& path = input.Name();
    long long lineNo = 0;
    // lineNo is captured by reference, so a fault names the line being read when it is raised.
    const auto fault = [&](const std::string& why) {
        return ETableError(path + " line " + std::to_string(lineNo) + ": " + why);
    };
    const auto fields = [&](const std::string& line) {
        try {
            // A CSV syntax error is rethrown as a table error that names the file and the line.
            return SplitCsvLine(line);
        } catch (const Exception& e) {
            throw fault(e.what());
        }
    };
    PredictiveBand band;
    // The output and quantile of each column after the time.
    std::vector<std::pair<size_t, double>> places;
    std::string line;
    bool haveHeader = false;
    while (reader.ReadLine(line)) {
        ++lineNo;
        // Blank lines are skipped anywhere, so the header is the first line that is not blank.
        if (TrimBlanks(line).empty()) continue;
        const std::vector<std::string> row = fields(line);
        if (!haveHeader) {
            if (row[0] != "time") throw fault("the header must begin with \"time\"");
            for (size_t i = 1; i < row.size(); ++i) {
                // The last " q" splits the name from the quantile, so an output name may itself
                // contain " q".
                const size_t mark = row[i].rfind(" q");
                double q = 0;
                if (mark == std::string::npos || !TryStrToFloat(row[i].substr(mark + 2), q) || q < 0 || q > 1)
                    throw fault("column '" + row[i] + "' is not named NAME qP, P a quantile from 0 to 1");
                // NAME KIND qP, or NAME qP of a model band
                std::string var = row[i].substr(0, mark);
                BandKind kind = BandKind::Model;
                for (const BandKind k : {BandKind::Model, BandKind::Predictive}) {
                    const std::string word = " " + BandKindName(k);
                    // A " model" or " predictive" suffix is stripped only when what is left names
                    // an output. An output whose own name ends in such a word is kept whole when
                    // the rest of its name is not an output.
                    if (var.size() > word.size() && var.compare(var.size() - word.size(), word.size(), word) == 0 &&
                        OutputColumnCalled(model, var.substr(0, var.size() - word.size())) > 0) {
                        var.resize(var.size() - word.size());
                        kind = k;
                    }
                }
                // The first column sets the band's kind, and every later column must have the same
                // kind.
                if (i == 1) band.kind = kind;
                else if (kind != band.kind) throw fault("the columns mix a model band and a predictive band");
                const int column = OutputColumnCalled(model, var);
                // Column 0 is the time and is refused here, as is an unknown name.
                if (column <= 0) throw fault("no output named '" + var + "'");
                // Names are normalised through the model, so a column named by a symbol and
                // another named by a name fall into the same output.
                const std::string& name = OutputColumnName(model, column);
                if (band.VarIndex(name) < 0) band.vars.push_back(name);
                if (band.QuantileIndex(q) < 0) band.quantiles.push_back(q);
                places.emplace_back(static_cast<size_t>(band.VarIndex(name)), q);
            }
            if (band.vars.empty()) throw fault("no band column after \"time\"");
            // Only the list of quantiles is sorted. Places keep the quantile values themselves,
            // not indices, so sorting does not invalidate them.
            std::sort(band.quantiles.begin(), band.quantiles.end());
            // Every output with every quantile once.
            std::vector<std::pair<size_t, double>> sorted = places;
            std::sort(sorted.begin(), sorted.end());
            if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
                throw fault("a column is given twice");
            // With no duplicates, a count equal to outputs × quantiles means that every pair is
            // present. "A q0.1, A q0.5, B q0.1" has 3 columns for 2 × 2 pairs and is refused.
            if (places.size() != band.vars.size() * band.quantiles.size())
                throw fault("every output must have the same quantiles");
            haveHeader = true;
            continue;
        }
        if (row.size() != places.size() + 1)
            throw fault("expected " + std::to_string(places.size() + 1) + " fields, found " +
                        std::to_string(row.size()));
        const auto number = [&](const std::string& text) {
            double v = 0;
            if (!TryStrToFloat(text, v)) throw fault("'" + text + "' is not a number");
            return v;
        };
        band.times.push_back(number(row[0]));
        const size_t at = band.values.size();
        band.values.resize(at + places.size());
        for (size_t i = 0; i < places.size(); ++i) {
            const size_t q = static_cast<size_t>(band.QuantileIndex(places[i].second));
            // Each field is put at its output and quantile in the band's layout, whatever the
            // order of the file's columns.
            band.values[at + places[i].first * band.quantiles.size() + q] = number(row[i + 1]);
        }
    }
    if (!haveHeader) throw ETableError(path + ": no header line beginning with \"time\"");
    if (band.times.empty()) throw ETableError(path + ": no data rows");
    return band;
}

}  // namespace quillan
