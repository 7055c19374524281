// A run observer that keeps every row a run hands over: the time and the
// value of each output column, as the output file would hold them.
#pragma once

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

}  // namespace quillan
