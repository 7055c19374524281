// The plot of a table of sensitivity indices (quillan-sweep analyse -o): for
// Morris designs mu* against sigma, one labelled point per parameter; for
// Saltelli designs the first-order and total Sobol indices of each parameter
// as bars with their 95% intervals; for the other designs the rank
// correlations as bars. Written as PNG, PDF or SVG, chosen by extension.
#pragma once

#include <string>

namespace quillan {

// Draws the indices of the output `var` (or of the only output when `var` is
// empty) from the table `indicesPath` into `imagePath`. A QApplication must
// exist. Raises Exception with the message for the user when the table
// cannot be read or plotted, or the image cannot be written.
void PlotSensitivity(const std::string& indicesPath, const std::string& imagePath, const std::string& var,
                     int width = 1200, int height = 800);

// The plot command of quillan-sweep (a SweepPlotter): refuses an image name
// without .png, .pdf or .svg with UsageError, then plots. A QApplication
// must exist.
void SweepPlot(const std::string& indicesPath, const std::string& imagePath, const std::string& var);

}  // namespace quillan
