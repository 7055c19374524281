// The parameter editor: one coloured tab page per process that owns
// parameters, each listing those parameters (symbol, name, value, units)
// under the process's own symbol, current value and units. Values are edited
// in place; "Update processes" applies them and recomputes the processes at
// CalcTime with the drivers of that time; "Show all processes" applies them
// and opens the process table beside the editor.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QWidget>

#include <vector>

#include "ui/bkPageControl.h"
#include "ui/desktopmodel.h"

namespace quillan {

class TFmParameter : public QDialog {
    Q_OBJECT
public:
    // Builds the pages from the model: create it after DefineModel.
    explicit TFmParameter(QWidget* parent = nullptr);
    ~TFmParameter() override;

    // Opens the editor: FormShow, then the modal dialog through the prompt.
    // Returns QDialog::Accepted (OK) or Rejected (Cancel or Close).
    int Execute();

    // Runs on opening (any Sender but BtnUpdateProc) and after values are
    // applied (Sender BtnUpdateProc): caption, warnings, the process
    // computation when a driver file is named and no file is new, and every
    // page's values rewritten from Processes and Params.
    void FormShow(QObject* sender);
    // Reads the drivers at CalcTime from the driver file and computes every
    // process there. Failures go on to the caller.
    void CalculateProcesses();
    // Copies every page's value column into Params and sets ParamsChanged.
    // Every cell is checked first: on one that is not a number nothing is
    // stored, its page and cell are brought into view and EConvertError goes
    // on to the caller.
    void updateparams();
    // Applies the values (asking once per opening), recomputes and refreshes
    // the editor and an open process table. False when the user declines.
    bool UpdateProcesses(QObject* button);

    void BtnUpdateProcClick();
    void BtnShowAllProcessClick();
    void BtnOKClick();
    void BtnCloseClick();
    // Only the value column (2) can be selected, and so edited.
    bool StringGridSelectCell(int col, int row) const;

    // The process (index into Processes) a page describes.
    int PageProcess(int page) const { return pageProcess_.at(page); }
    TbkTabSheet* Page(int page) const { return ParamPages->Pages(page); }

    // ---- Controls ----
    TbkPageControl* ParamPages = nullptr;
    QWidget* PlBottom = nullptr;
    QPushButton* BtnUpdateProc = nullptr;
    QPushButton* BtnShowAllProcess = nullptr;
    QPushButton* BtnOK = nullptr;
    QPushButton* BtnClose = nullptr;

    // ---- State ----
    // True once the user has agreed, during this opening, that applied
    // values cannot be taken back.
    bool UpdateConfirmed = false;

protected:
    void showEvent(QShowEvent* event) override;
    // Escape and the title-bar button: Cancel.
    void reject() override;

private:
    void FormCreate();
    void FormDestroy();
    void HideProcessTable();
    void PlaceProcessTable();

    std::vector<int> pageProcess_;
};

}  // namespace quillan
