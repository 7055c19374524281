// Driver file parser and lookup. Any file either parses row by row or fails
// with one of the parser's messages. A file whose rows all parse is written
// back and parses again to the same values (to 15 digits, then exactly). When
// its times increase, the lookup over increasing model times gives the values
// of the table of steps and linear segments, computed here independently.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "files/driverfile.h"
#include "fuzz_common.h"
#include "ui/named_context.h"
#include "model/equations.h"
#include "model/stypes.h"

using fuzzing::Check;
using namespace quillan;

namespace {

struct Row {
    double time;
    double v[MaxDrivers + 1];
};

constexpr size_t kMaxRows = 2000;

bool inputHoldsNul = false;

bool MessageOk(const std::string& m) {
    return m == "Error reading driver file. Comma not found." || fuzzing::ConversionMessage(m, inputHoldsNul);
}

// Parses every row; false when a row fails.
bool ParseAll(const quillan::TextInput& path, std::vector<Row>& rows) {
    rows.clear();
    const int n = ModelDef.NumDrivers;
    static driverarray values;
    OpenDriverFile(path, n, Drivers, false);
    try {
        double time = 0;
        while (rows.size() < kMaxRows && ParseDriverLine(time, n, values)) {
            Row r{time, {}};
            for (int i = 1; i <= n; ++i) r.v[i] = values[i].Value;
            rows.push_back(r);
        }
    } catch (const Exception& e) {
        Check(MessageOk(e.what()), std::string("ParseDriverLine message: ") + e.what());
        CloseDriverFile();
        return false;
    }
    CloseDriverFile();
    return true;
}

void WriteAll(const std::string& path, const std::vector<Row>& rows) {
    const int n = ModelDef.NumDrivers;
    static driverarray values;
    values = Drivers;
    OpenDriverFile(path, n, Drivers, true);
    for (const Row& r : rows) {
        for (int i = 1; i <= n; ++i) values[i].Value = r.v[i];
        WriteDriverLine(r.time, n, values);
    }
    CloseDriverFile();
}

// The drivers at t by the table: before the first row its values; at a row's
// time that row's; between two rows the earlier one's, or the straight line
// to the later one when the later time is negative; after the last row its
// values. Computed in long double.
long double Expected(const std::vector<Row>& rows, size_t i, long double t) {
    size_t k = rows.size();  // the last row with |T| <= t
    for (size_t j = 0; j < rows.size() && std::fabs(rows[j].time) <= t; ++j) k = j;
    if (k == rows.size()) return rows[0].v[i];
    if (k + 1 == rows.size() || !(rows[k + 1].time < 0)) return rows[k].v[i];
    const long double t0 = std::fabs(rows[k].time), t1 = std::fabs(rows[k + 1].time);
    const long double a = rows[k].v[i], b = rows[k + 1].v[i];
    return a + (b - a) * ((t - t0) / (t1 - t0));
}

void CheckLookup(const std::string& path, const std::vector<Row>& rows) {
    const int n = ModelDef.NumDrivers;
    for (size_t j = 1; j < rows.size(); ++j)
        if (!(std::fabs(rows[j].time) > std::fabs(rows[j - 1].time))) return;  // times must increase
    std::vector<double> times;
    times.push_back(std::fabs(rows[0].time) / 2);
    for (size_t j = 0; j < rows.size(); ++j) {
        const double t = std::fabs(rows[j].time);
        if (j > 0) {
            const double prev = std::fabs(rows[j - 1].time);
            times.push_back(prev + (t - prev) / 4);
            times.push_back(prev + (t - prev) / 2);
        }
        times.push_back(t);
    }
    if (std::fabs(rows.back().time) < 1e300) times.push_back(std::fabs(rows.back().time) * 2 + 1);
    StopTime = times.back() < 1e300 ? times.back() * 2 + 1 : times.back();

    static driverarray drivers;
    drivers = Drivers;
    OpenDriverFile(path, n, Drivers, false);
    ResetDriverLookup();
    for (double t : times) {
        try {
            ReadDrivers(drivers, t);
        } catch (const EMathError&) {
            // The straight line between two rows may leave the range of a
            // double in its intermediate steps; then and only then the
            // overflow is reported.
            bool huge = false;
            for (size_t j = 1; j < rows.size(); ++j)
                for (int i = 1; i <= n; ++i)
                    huge |= std::fabs(static_cast<long double>(rows[j].v[i]) - rows[j - 1].v[i]) > 1.7e308L;
            Check(huge, "arithmetic fault in the lookup between moderate values");
            break;
        }
        for (int i = 1; i <= n; ++i) {
            const long double want = Expected(rows, i, t);
            const long double got = drivers[i].Value;
            const long double tol =
                1e-12L * (std::fabs(want) + std::fabs(static_cast<long double>(rows.back().v[i])) + 1e-300L);
            bool ok = std::fabs(got - want) <= tol;
            if (!ok) {  // compare with the neighbouring rows' magnitudes too
                long double scale = 0;
                for (const Row& r : rows) scale = std::max(scale, std::fabs(static_cast<long double>(r.v[i])));
                ok = std::fabs(got - want) <= 1e-12L * scale;
            }
            Check(ok, "lookup value differs at t=" + std::to_string(t));
        }
    }
    CloseDriverFile();
    ResetDriverLookup();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DefineModel();
    DriverFileMessageHook = nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    static const std::string copy1 = fuzzing::ScratchFile("copy1.drr");
    static const std::string copy2 = fuzzing::ScratchFile("copy2.drr");
    // The input is read from memory, as it came.
    const quillan::TextInput input =
        quillan::TextInput::Text(std::string_view(reinterpret_cast<const char*>(data), size), "input");
    inputHoldsNul = std::memchr(data, 0, size) != nullptr;

    // The lookup over any file either gives finite values or fails with one
    // of the reader's messages.
    {
        static driverarray drivers;
        drivers = Drivers;
        StopTime = 100;
        OpenDriverFile(input, ModelDef.NumDrivers, Drivers, false);
        ResetDriverLookup();
        try {
            for (double t : {0.0, 0.5, 1.0, 2.0, 10.0, 50.0, 1000.0}) {
                ReadDrivers(drivers, t);
                for (int i = 1; i <= ModelDef.NumDrivers; ++i)
                    Check(std::isfinite(drivers[i].Value), "non-finite driver value");
            }
        } catch (const EMathError&) {
        } catch (const Exception& e) {
            const std::string m = e.what();
            Check(MessageOk(m) || m == "Error reading driver file. File is empty. Run aborted.",
                  "ReadDrivers message: " + m);
        }
        CloseDriverFile();
        ResetDriverLookup();
    }

    static std::vector<Row> first, second, third;
    if (!ParseAll(input, first) || first.empty() || first.size() >= kMaxRows) return 0;
    for (const Row& r : first) {
        Check(std::isfinite(r.time), "non-finite time");
        for (int i = 1; i <= ModelDef.NumDrivers; ++i) Check(std::isfinite(r.v[i]), "non-finite value");
    }
    try {
        WriteAll(copy1, first);
        Check(ParseAll(copy1, second), "a written driver file does not parse");
        WriteAll(copy2, second);
        Check(ParseAll(copy2, third), "a rewritten driver file does not parse");
    } catch (const Exception& e) {
        fuzzing::Fail(std::string("writing and reading back failed: ") + e.what());
    }
    Check(second.size() == first.size() && third.size() == first.size(), "row count changed");
    for (size_t j = 0; j < first.size(); ++j) {
        Check(fuzzing::Within15Digits(first[j].time, second[j].time) && second[j].time == third[j].time,
              "time changed by the round trip");
        for (int i = 1; i <= ModelDef.NumDrivers; ++i)
            Check(fuzzing::Within15Digits(first[j].v[i], second[j].v[i]) && second[j].v[i] == third[j].v[i],
                  "value changed by the round trip");
    }
    Check(fuzzing::ReadBytes(copy1) == fuzzing::ReadBytes(copy2), "rewriting changes the file");
    CheckLookup(copy1, second);
    return 0;
}
