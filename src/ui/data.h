// The state and process grid. One form, two roles over one grid:
//  - the state editor ("State Variables"): symbol, name, value and units of
//    every state with its "HoldConstant?" and "Reset?" check boxes; only the
//    value column can be edited; values reach States on OK, the flags at each
//    click, and Cancel takes everything back;
//  - the process table ("Process Variables"): every entry of Processes
//    (derivatives first), read-only, shown without blocking.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QTableWidget>

#include "model/stypes.h"
#include "ui/desktopmodel.h"

namespace quillan {

class TDataForm : public QDialog {
    Q_OBJECT
public:
    explicit TDataForm(QWidget* parent = nullptr);

    // The state editor, shown modally through CurrentPrompt().ShowModal.
    // OK stores the values and flags, sets ParamsChanged and clears
    // OutputReady; Cancel (or Escape, or the title-bar button) restores
    // States as they were when the form opened. Returns the modal result
    // (QDialog::Accepted or Rejected). The caller refreshes the main window.
    int ShowStates();
    // The process table, shown without blocking.
    void ShowProcess();
    void ShowProcesses() { ShowProcess(); }
    // Refills the process table's rows from Processes (the parameter
    // editor's "Update processes").
    void UpdateProcess();
    // Copies the grid into States. Raises EConvertError for a value cell that
    // is not a number; then States is left untouched.
    void SaveStates();
    // Blanks every cell and shrinks the grid (the check boxes stay).
    void ClearGrid();

    void BtnOKClick();
    void BtnCancelClick();

    // The grid's rules, in the grid's own numbering: column 0..5, row 0 is
    // the heading row, row i is state i (or Processes[i]).
    bool SgDataSelectCell(int col, int row) const;
    // Whether a cell takes the keyboard: the value cells and, in the state
    // editor, the check boxes (reached with Tab, toggled with Space).
    bool SgDataFocusCell(int col, int row) const;
    // Tab and Shift+Tab in the grid: on to the next (previous) cell that
    // takes the keyboard, row by row; past the last (first) one the focus
    // leaves the grid.
    void MoveToCell(bool forward);
    // Ends an open cell edit, taking its text when `commit` (a text that is
    // not a number is then refused as typing it would be), else dropping it.
    void EndCellEdit(bool commit);
    void SgDataCheckBoxClick(int col, int row, bool checked);
    // Text of a cell (row 0: the heading), and whether a check box is ticked.
    QString CellText(int col, int row) const;
    bool CellChecked(int col, int row) const;
    // Sets a value cell as typing would; a text that is not a number is
    // refused (the cell keeps its text) and reported. Returns whether it was
    // taken.
    bool SetValueCell(int row, const QString& text);
    // An edit of a value cell that was not a number: the cell keeps its text,
    // the refusal is reported as soon as the editor has closed, and OK
    // refuses to store until the report is out.
    void ValueRefused(int row, const QString& text);
    int RowCount() const;  // including the heading row

    // ---- Controls ----
    QWidget* PnlTop = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnCancel = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    QTableWidget* SgData = nullptr;

    // ---- State ----
    bool ShowingProcesses = false;
    statearray UndoStates{};

protected:
    void reject() override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void FormCreate();
    void SizeToContents(int uniformFromRow);
    void ApplyCellLook(QTableWidgetItem* item, int col) const;
    QTableWidgetItem* Cell(int col, int row) const;
    void ItemChanged(QTableWidgetItem* item);

    bool filling_ = false;   // the form is writing the grid: ignore its signals
    bool finished_ = false;  // OK or Cancel has done its work for this opening
    QString refusedText_;    // a refused value not reported yet
    bool refusedPending_ = false;
    bool opening_ = false;   // the next focus on the grid is the form opening
};

}  // namespace quillan
