// The output display's data store: every column of an output file for a
// model, with the names and units of the model. The values are kept
// as the file gives them, one array of doubles row by row; Value gives them
// rounded as the display's table shows them (the time to 15 significant
// digits, every other value to 6), so that a chart drawn from it plots
// exactly the numbers the cells show. A column is rounded when it is first
// asked for; cell texts are made only when asked for.
//
// Cells are numbered as the display's grid: row 0 holds the column numbers,
// row 1 the names, row 2 the units, rows 3 onward the file's data rows;
// column 0 is the time, then the drivers, the states and the processes
// proper, in the output file's field order.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/textfile.h"
#include "model/stypes.h"

namespace quillan {

class OutputTable {
public:
    static constexpr int kHeaderRows = 3;

    // The columns of the model (its ModelDef, Drivers, States, Processes);
    // no data rows.
    void DefineColumns(const Model& model);

    int ColumnCount() const { return static_cast<int>(names_.size()); }
    // Rows including the three heading rows (3 when no file is loaded).
    int RowCount() const { return kHeaderRows + dataRows_; }
    int DataRowCount() const { return dataRows_; }

    const std::string& Name(int col) const { return names_[col]; }
    const std::string& Units(int col) const { return units_[col]; }
    // The number in data row `dataRow` (0 = grid row 3) of column `col`, as
    // its cell shows it.
    double Value(int col, int dataRow) const { return Rounded(col)[dataRow]; }
    // The same number at the file's full precision.
    double RawValue(int col, int dataRow) const {
        return values_[static_cast<size_t>(dataRow) * names_.size() + col];
    }
    // The text of a cell in grid numbering: "%g" for the time, "%.6g" for
    // the rest; "" outside the table.
    std::string CellText(int col, int row) const;
    // The data cell's text appended at `out` (room for 32 characters).
    char* AppendValueText(char* out, int col, int dataRow) const;
    // The text of `value` as column `col` shows it.
    static std::string FormatForColumn(int col, double value);

    // The column called `name` as every reader of outputs finds it: the last
    // whose name equals `name` exactly, else the last whose symbol does ("Time"
    // for the time); -1 when none does.
    int FindColumn(const std::string& name) const;
    // The largest and smallest number in a column's data rows. Without data
    // rows the reading fails like an empty cell (EConvertError).
    double ColumnMax(int col) const;
    double ColumnMin(int col) const;

    // Drops every data row.
    void Clear();
    // Appends the file's data rows of the model's output, read through an
    // output-file channel of its own into private copies of the model's
    // arrays (the model's own values never change). A failure (no such file,
    // a row that does not read) goes on to the caller; the rows read before
    // it stay and the channel is closed. With `onlyColumns`, only those
    // columns are read; the fields of the others are counted but not read,
    // and their values are NaN (for a reader that needs a few columns of a
    // long file).
    void Load(const Model& model, const TextInput& fileName, const std::vector<int>& onlyColumns = {});
    // Appends one data row of ColumnCount() values.
    void AppendRow(const double* values);

private:
    const std::vector<double>& Rounded(int col) const {
        const std::vector<double>& column = rounded_[col];
        if (column.size() != static_cast<size_t>(dataRows_)) RoundColumn(col);
        return column;
    }
    void RoundColumn(int col) const;

    // Leaves new doubles unset: every value is written by the load, so
    // zeroing them first would only cost time.
    template <class T>
    struct UnsetAllocator : std::allocator<T> {
        template <class U>
        struct rebind {
            using other = UnsetAllocator<U>;
        };
        UnsetAllocator() = default;
        template <class U>
        UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
        template <class U>
        void construct(U* p) noexcept {
            ::new (static_cast<void*>(p)) U;
        }
        template <class U, class... Args>
        void construct(U* p, Args&&... args) {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    };

    std::vector<std::string> names_, symbols_, units_;
    std::vector<double, UnsetAllocator<double>> values_;
    // Column by column, as the cells show them; filled on demand.
    mutable std::vector<std::vector<double>> rounded_;
    int dataRows_ = 0;
};

}  // namespace quillan
