// The output display's test fixture: output files with chosen columns, the
// display with its series list, and quillan-chart run in the process.
#pragma once

#include <QFile>
#include <QListWidget>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "call_main.h"
#include "ui/desktopmodel.h"
#include "chart/chartcli.h"
#include "chart/outputchart.h"
#include "model/numbers.h"
#include "ui/display.h"
#include "ui/windows.h"
#include "window_fixture.h"

namespace display_fixture {

using namespace quillan;

constexpr int kPlantC = 5;  // columns of the built-in model's output file
constexpr int kPlantN = 6;
constexpr int kFields = 65;

// An output file with the given times; every field is 1 except the columns
// given.
inline void WriteOutput(const QString& path, const std::vector<double>& times,
                 const std::map<int, std::vector<double>>& columns = {}) {
    std::string text = "Time, names\r\nyears, units\r\n";
    for (size_t r = 0; r < times.size(); ++r) {
        text += FormatGeneral(times[r]);
        for (int c = 1; c < kFields; ++c) {
            const auto it = columns.find(c);
            text += ", " + FormatGeneral(it != columns.end() ? it->second[r] : 1.0);
        }
        text += "\r\n";
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.data(), static_cast<qint64>(text.size()));
}

inline std::vector<double> Times(size_t n) {
    std::vector<double> t(n);
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i);
    return t;
}

}  // namespace display_fixture

using namespace display_fixture;

class DisplayTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (HasFatalFailure()) return;
        d = quillan::FmDisplayData;
        ASSERT_NE(d, nullptr);
    }
    void Load(const QString& path) {
        d->DisplayFileName = path;
        d->LoadOutputFile();
    }
    // Selects exactly the named items of the display's series list.
    void Select(const QStringList& names) {
        d->LbxSeries->clearSelection();
        for (int i = 0; i < d->LbxSeries->count(); ++i)
            if (names.contains(d->LbxSeries->item(i)->text())) d->LbxSeries->item(i)->setSelected(true);
    }
    int VisibleSeries() const {
        int n = 0;
        for (int k = 1; k <= quillan::kMaxSeries; ++k) n += d->ChOutput->Series(k)->visible() ? 1 : 0;
        return n;
    }
    QList<QString> ListTexts(QListWidget* list) const {
        QList<QString> texts;
        for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
        return texts;
    }
    quillan::TFmDisplayData* d = nullptr;
};

class ChartToolTest : public DisplayTest {
protected:
    int Chart(const std::vector<std::string>& args, std::string* errText = nullptr) {
        std::ostringstream out, err;
        const int status = quillan::CallMain("quillan-chart", args, [&](int argc, const char** argv) {
            return quillan::ChartMain(argc, argv, out, err);
        });
        if (errText != nullptr) *errText = err.str();
        // The tool defines the model afresh; the fixture's model stays valid.
        return status;
    }
    std::string P(const char* name) const { return Path(name).toStdString(); }
};
