// A run observer that keeps every row a run hands over: the time and the
// value of each output column, as the output file would hold them.
#pragma once

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "files/obsfile.h"
#include "run/simulation.h"

namespace quillan {

class RowRecorder : public RunObserver {
public:
    void Row(double time, const driverarray& d, const statearray& s, const processarray& p) override {
        times.push_back(time);
        std::vector<double> row;
        for (int c = 1; c <= OutputColumnCount(); ++c) row.push_back(OutputColumnValue(c, d, s, p));
        values.push_back(row);
    }
    std::vector<double> times;
    std::vector<std::vector<double>> values;
};

// Observations of plant C, inorganic N and detrital C at every row after time
// 0 whose time is a multiple of `every`, from a run (no output file) with the
// parameters of `truth` (index, value) set. Params and States are as they
// were afterwards; a run that fails gives no observations.
inline ObservationSet SyntheticObservations(const std::vector<std::pair<int, double>>& truth, double every) {
    const paramarray userParams = Params;
    const statearray userStates = States;
    for (const auto& [index, value] : truth) Params[index].Value = value;
    RowRecorder rows;
    const bool failed = ExecuteRun(rows, RunOutput::ObserverOnly).outcome == Outcome::Failed;
    Params = userParams;
    States = userStates;
    ObservationSet set;
    if (failed) return set;
    for (size_t r = 0; r < rows.times.size(); ++r) {
        const double t = rows.times[r];
        if (t <= 0 || std::fmod(t, every) != 0) continue;
        for (const char* name : {"plant C", "Inorganic N", "Detrital C"}) {
            Observation o;
            o.time = t;
            o.column = OutputColumnCalled(name);
            o.value = rows.values[r][o.column - 1];
            set.items.push_back(o);
        }
    }
    return set;
}

// A standard normal draw from the generator's own bits (Box-Muller): the
// same numbers with every compiler and library.
inline double NormalDraw(std::mt19937_64& rng) {
    const double u1 = (static_cast<double>(rng() >> 11) + 0.5) / 9007199254740992.0;
    const double u2 = (static_cast<double>(rng() >> 11) + 0.5) / 9007199254740992.0;
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
}

}  // namespace quillan
