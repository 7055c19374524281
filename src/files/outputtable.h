// The output display's data store: every column of an output file for the
// current model, with the names and units of the model, and every value
// already rounded as the display's table shows it (the time to 15
// significant digits, every other value to 6), so that a chart drawn from it
// plots exactly the numbers the cells show. One array of doubles, row by
// row; cell texts are made only when asked for.
//
// Cells are numbered as the display's grid: row 0 holds the column numbers,
// row 1 the names, row 2 the units, rows 3 onward the file's data rows;
// column 0 is the time, then the drivers, the states and the processes
// proper, in the output file's field order.
#pragma once

#include <string>
#include <vector>

#include "files/textfile.h"
#include "model/stypes.h"

namespace quillan {

class TOutputTable {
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
    // The number in data row `dataRow` (0 = grid row 3) of column `col`.
    double Value(int col, int dataRow) const {
        return values_[static_cast<size_t>(dataRow) * names_.size() + col];
    }
    // The text of a cell in grid numbering: "%g" for the time, "%.6g" for
    // the rest; "" outside the table.
    std::string CellText(int col, int row) const;
    // The data cell's text appended at `out` (room for 32 characters).
    char* AppendValueText(char* out, int col, int dataRow) const;
    // The text of `value` as column `col` shows it.
    static std::string FormatForColumn(int col, double value);

    // The last column whose name equals `name` exactly; -1 when none does.
    int FindColumn(const std::string& name) const;
    // The largest and smallest number in a column's data rows. Without data
    // rows the reading fails like an empty cell (EConvertError).
    double ColumnMax(int col) const;
    double ColumnMin(int col) const;

    // Drops every data row.
    void Clear();
    // Appends the file's data rows of the model's output, read through an
    // output-file channel of its own into private copies of the model's
    // arrays (the model's own values never change). A failure (no such file, a row that does not read) goes on to
    // the caller; the rows read before it stay and the channel is closed.
    void Load(const Model& model, const TextInput& fileName);
    // Appends one data row of ColumnCount() values, rounding them as the
    // cells show them.
    void AppendRow(const double* values);

private:
    std::vector<std::string> names_, units_;
    std::vector<double> values_;
    int dataRows_ = 0;
};

}  // namespace quillan
