#include "files/outputtable.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "files/obsfile.h"
#include "files/outputfile.h"
#include "model/numbers.h"
#include "model/stypes.h"

namespace quillan {

void OutputTable::DefineColumns(const Model& model) {
    const auto& [ModelDef, States, Drivers, Params, Processes, changed] = model;
    (void)Params;
    (void)changed;
    names_.assign(1, "Time");
    symbols_.assign(1, "Time");
    units_.assign(1, ModelDef.TimeUnit);
    const auto add = [this](const auto& variable) {
        names_.push_back(variable.Name);
        symbols_.push_back(variable.Symbol);
        units_.push_back(variable.Units);
    };
    for (int i = 1; i <= ModelDef.NumDrivers; ++i) add(Drivers[i]);
    for (int i = 1; i <= ModelDef.NumStates; ++i) add(States[i]);
    for (int i = ModelDef.NumStates + 1; i <= ModelDef.NumProcesses; ++i) add(Processes[i]);
    Clear();
}

std::string OutputTable::FormatForColumn(int col, double value) {
    return col == 0 ? FormatTableTime(value) : FormatTableValue(value);
}

char* OutputTable::AppendValueText(char* out, int col, int dataRow) const {
    // Rounding to the digits shown first would write the same digits.
    const double v = RawValue(col, dataRow);
    return col == 0 ? AppendTableTime(out, v) : AppendTableValue(out, v);
}

std::string OutputTable::CellText(int col, int row) const {
    if (col < 0 || col >= ColumnCount() || row < 0 || row >= RowCount()) return {};
    switch (row) {
    case 0: return std::to_string(col);
    case 1: return names_[col];
    case 2: return units_[col];
    default: {
        char buf[48];
        return std::string(buf, AppendValueText(buf, col, row - kHeaderRows));
    }
    }
}

int OutputTable::FindColumn(const std::string& name) const {
    return FindColumnCalled(
        ColumnCount(), name, [this](int c) -> const std::string& { return names_[c]; },
        [this](int c) -> const std::string& { return symbols_[c]; });
}

namespace {
template <class Better>
double ColumnExtreme(const OutputTable& table, int col, Better better) {
    if (col < 0 || col >= table.ColumnCount() || table.DataRowCount() == 0)
        throw EConvertError("'' is not a valid floating point value");
    double result = table.Value(col, 0);
    for (int r = 1; r < table.DataRowCount(); ++r) {
        const double v = table.Value(col, r);
        if (better(v, result)) result = v;
    }
    return result;
}
}  // namespace

double OutputTable::ColumnMax(int col) const {
    return ColumnExtreme(*this, col, [](double a, double b) { return a > b; });
}

double OutputTable::ColumnMin(int col) const {
    return ColumnExtreme(*this, col, [](double a, double b) { return a < b; });
}

void OutputTable::Clear() {
    values_.clear();
    values_.shrink_to_fit();
    rounded_.assign(names_.size(), {});
    dataRows_ = 0;
}

void OutputTable::AppendRow(const double* values) {
    values_.insert(values_.end(), values, values + names_.size());
    ++dataRows_;
}

void OutputTable::RoundColumn(int col) const {
    std::vector<double>& column = rounded_[col];
    column.resize(static_cast<size_t>(dataRows_));
    const int digits = col == 0 ? 15 : 6;
    const size_t stride = names_.size();
    const double* const v = values_.data() + col;
    // Each entry depends on its own value only: the same column with any
    // number of threads.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, column.size()),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t r = range.begin(); r != range.end(); ++r)
                              column[r] = RoundSignificant(v[r * stride], digits);
                      });
}

namespace {

// Asks the system to back the whole pages of [data, data + bytes) with large
// pages where it can: a long table then fills its memory with a few hundred
// page faults instead of one per 4 KiB, which on a virtual machine cost as
// much as the conversion of the numbers. A hint only; nothing changes where
// it is not taken.
void AskForLargePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) / page * page;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace

void OutputTable::Load(const Model& model, const TextInput& fileName, const std::vector<int>& onlyColumns) {
    // Private copies of the model's arrays: reading fills their values only.
    auto drivers = std::make_unique<driverarray>(model.Drivers);
    auto states = std::make_unique<statearray>(model.States);
    auto processes = std::make_unique<processarray>(model.Processes);
    const TModelDef& def = model.ModelDef;
    const int ns = def.NumStates, np = def.NumProcesses;
    const size_t cols = names_.size();
    OutputChannel channel;
    // A row is the time, the drivers, the states and the other processes.
    if (cols != static_cast<size_t>(1 + def.NumDrivers + np))
        throw Exception("the output table's columns are not those of the model");
    // Room for the rows, judged from the file's size, so that a long file is
    // not copied over and over while the array grows. About 10 bytes a field
    // with its separator; pages reserved beyond the rows are never touched,
    // and a file of shorter fields simply grows the array.
    size_t bytes = fileName.Contents().size();
    if (struct stat st {}; !fileName.InMemory() && stat(fileName.Name().c_str(), &st) == 0 && st.st_size > 0)
        bytes = static_cast<size_t>(st.st_size);
    if (bytes > 0 && values_.capacity() == 0) {
        values_.reserve((bytes / (cols * 10) + 16) * cols);
        AskForLargePages(values_.data(), values_.capacity() * sizeof(double));
    }
    // The columns to read: all, or those asked for.
    std::unique_ptr<bool[]> wanted;
    if (!onlyColumns.empty()) {
        wanted = std::make_unique<bool[]>(cols);  // all false
        for (const int c : onlyColumns) {
            if (c < 0 || static_cast<size_t>(c) >= cols) throw Exception("no column " + std::to_string(c) + " to read");
            wanted[static_cast<size_t>(c)] = true;
        }
    }
    // The rows are read in blocks; the lines of a block are converted side
    // by side. The rows before a bad one stay, and its failure goes on, as
    // reading row by row would have it.
    constexpr size_t kBlock = 4096;
    std::vector<std::string> lines(kBlock);
    std::vector<std::exception_ptr> failures(kBlock);
    try {
        OpenOutputFile(channel, def, fileName, ns, *states, np, *processes, false, *drivers, false);
        for (;;) {
            const size_t n = ReadOutputLines(channel, lines);
            if (n == 0) break;
            const size_t base = values_.size();
            values_.resize(base + n * cols);
            double* const rows = values_.data() + base;
            tbb::parallel_for(tbb::blocked_range<size_t>(0, n),
                              [&](const tbb::blocked_range<size_t>& range) {
                                  for (size_t i = range.begin(); i != range.end(); ++i) {
                                      failures[i] = nullptr;
                                      try {
                                          ParseOutputLine(def, lines[i], ns, np, rows + i * cols, wanted.get());
                                      } catch (...) {
                                          failures[i] = std::current_exception();
                                      }
                                  }
                              });
            for (size_t i = 0; i < n; ++i) {
                if (failures[i] == nullptr) continue;
                values_.resize(base + i * cols);
                dataRows_ += static_cast<int>(i);
                std::rethrow_exception(failures[i]);
            }
            dataRows_ += static_cast<int>(n);
        }
    } catch (...) {
        CloseOutputFile(channel);
        throw;
    }
    CloseOutputFile(channel);
}

}  // namespace quillan
