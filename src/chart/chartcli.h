// quillan-chart: the output display's chart of an output file, drawn
// without a window and written as PNG, PDF or SVG.
#pragma once

#include <ostream>

namespace quillan {

enum ChartStatus : int { kChartWritten = 0, kChartFailed = 1, kChartUsage = 2 };

// Runs quillan-chart with the given arguments (argv[0] is the program name).
// A QApplication must exist. Messages go to `err`, help to `out`.
int ChartMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace quillan
