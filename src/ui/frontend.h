// The main window and program start-up. The main window names the parameter,
// driver and output files, holds the start and stop time, starts runs and
// reaches every other window through its menus.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <functional>
#include <memory>

#include "ui/prompt.h"
#include "ui/desktopmodel.h"
#include "ui/windows.h"

class QAction;
class QActionGroup;
class QLineEdit;
class QMenu;
class QPushButton;

namespace quillan {

// The decorative gradient panel that fills the main window and carries its
// controls.
class GradientPanel : public QWidget {
    Q_OBJECT
public:
    explicit GradientPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A label that acts when clicked.
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickLabel(const QString& text, QWidget* parent = nullptr);
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TFmShellMain : public QMainWindow, public TMainWindowLink {
    Q_OBJECT
public:
    // Reads the start and stop time from their fields, defines the model and
    // names the application and the window after it.
    explicit TFmShellMain(QWidget* parent = nullptr);
    ~TFmShellMain() override;

    // ---- Controls ----
    GradientPanel* Panel;
    ClickLabel* ParamLabel;
    QLineEdit* ParamBox;
    ClickLabel* DriverLabel;
    QLineEdit* DriverBox;
    ClickLabel* OutputLabel;
    QLineEdit* OutputBox;
    QLabel* StartLabel;
    QLineEdit* MEStartTime;
    QLabel* StopLabel;
    QLineEdit* MEStopTime;
    QLabel* PresentLabel;
    QLineEdit* PresentBox;
    QPushButton* BtnRun;
    QPushButton* BtnReload;

    // ---- Menus ----
    QMenu* MFiles;
    QMenu* MParamFile;
    QAction* MIOpenParam;
    QAction* MISaveParam;
    QAction* MISaveAsParam;
    QMenu* MDriverFile;
    QAction* MIOpenDriver;
    QAction* MIEditDrvFile;
    QAction* MIOutputFile;
    QAction* MIExit;
    QMenu* MEdit;
    QAction* MIEditParam;
    QAction* MIEditStates;
    QAction* MIEditDrv;
    QMenu* MCalculate;
    QAction* MIAtTime;
    QAction* MISteadyState;
    QMenu* MOptions;
    QAction* MITimeSteps;
    QAction* MINormalRun;
    QAction* MISpecialRun;
    QAction* MIOutputOptions;
    QMenu* MOutput;
    QAction* MIChart;
    QAction* MITable;
    QAction* MIViewOutFile;
    QAction* MIAutoChart;
    QMenu* MHelp;
    QAction* MIAbout;

    // The Options menu item that last opened the options dialog.
    QAction* OptionsMenuItem = nullptr;

    // ---- Commands ----
    // Sender: the label, the menu item (both open the file dialog) or the
    // edit box (takes its text).
    void ChooseParamFile(QObject* sender);
    // The parameter file box acts: on Enter (`enter`) it takes the typed
    // name as ChooseParamFile does; on leaving it, a name that names no file
    // becomes a new file only when the user confirms it, else the box shows
    // the current name again.
    void ParamBoxExit(bool enter);
    void ChooseDriver(QObject* sender);
    void ChooseOutputFile(QObject* sender);
    void MISaveParamClick();
    void MISaveAsParamClick();
    void MIExitClick();
    void MeStartTimeExit();
    void MeStopTimeExit() override;
    void BtnRunClick();
    void BtnReloadClick();
    void MIOpenOptionsClick(QAction* item);
    void MINormalRunClick();
    void MIEditParamClick();
    void MIEditStatesClick();
    void MIEditDrvClick();
    void MIAboutClick();
    // The Output commands: "C&hart" and "Ta&ble" show the output display
    // (Sender MITable: the table, otherwise the chart); "From &File..."
    // chooses the file it shows; "&AutoChart" toggles its check mark and
    // the display's AutoChart.
    void DisplayOutput(QAction* sender);
    void MIViewOutFileClick();
    void MIAutoChartClick();

    // ---- The run's window side ----
    void ShowRunProgress();
    // Cancel confirmed: ends the run after its step; no chart afterwards.
    void RequestAbort();

    // ---- TMainWindowLink ----
    void UpdateFmShellMain() override;
    void SetOptionsMarks(bool normalRun, bool timeStepsChanged, bool outputOptionsChanged) override;
    OptionsPage OptionsMenuPage() const override;

    // Opens the chart of the new output file after a run: the Chart
    // command, unless a test puts a stand-in here.
    std::function<void()> AutoChartHandler;
    // Called once per run step after the events are processed (tests use it
    // to act in the middle of a run).
    std::function<void()> RunStepHook;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void TakeTime(QLineEdit* field, double& time);
    // Gives the keyboard focus back to `focus` after a run (Run when that
    // cannot take it).
    void RestoreFocus(QWidget* focus);
    // The name typed into `box` when it sent the command, else the one
    // chosen in the dialog, else `current` (the dialog was cancelled).
    std::string NameFromBoxOrDialog(QObject* sender, QLineEdit* box, const Prompt::FileRequest& request,
                                    bool save, const std::string& current);
    void SaveParamsAs(const std::string& name);
    void BuildControls();
    void BuildMenus();
    void ApplyOptionsMarks();
    // Reads `name` into States, Params and TotalResidual only when the whole
    // file reads; otherwise nothing changes and the failure goes on.
    void ReadParamFileWhole(const std::string& name);
    void WriteCurrentParams(const std::string& name);
    // Asks the Exit question; true when the window may close.
    bool ConfirmExit();

    bool timeStepsMark_ = false;
    bool outputOptionsMark_ = false;
    bool exitConfirmed_ = false;
    bool fieldActing_ = false;
    bool paramBoxEnter_ = false;  // Enter was pressed in the parameter file box
};

// Every window of the program, created once in the start-up order and kept
// until this object goes: the main window, the options dialog, the axis
// dialog, the reload dialog, the parameter editor, the state and process
// grid, the driver file viewer, the output display, the About box, the series
// dialog, the error window and the progress window (windows of later releases
// take their places in the order). Fills the instance pointers of windows.h
// and clears them again.
class ApplicationWindows {
public:
    ApplicationWindows();
    ~ApplicationWindows();
    ApplicationWindows(const ApplicationWindows&) = delete;
    ApplicationWindows& operator=(const ApplicationWindows&) = delete;

private:
    std::vector<QWidget*> created_;
};

// Program start: the application title, then every window, then the main
// window shown. Returns the owner of the windows.
std::unique_ptr<ApplicationWindows> StartUp();

}  // namespace quillan
