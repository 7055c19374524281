// Text of the core (std::string, UTF-8) as Qt's text, for the chart and the
// windows.
#pragma once

#include <QString>
#include <string>

namespace quillan {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace quillan
