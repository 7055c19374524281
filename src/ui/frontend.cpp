/*
 * Runs the main window: a fixed panel with the three file fields, the start, stop and present
 * times, the Run and Reload buttons, and the menus, with every command wrapped by Guarded so that
 * a failure ends only that command. The file choosers take a name from the box that was left or
 * from a file dialog, keep the old name when the work fails, and clear RunReady and OutputReady.
 * UpdateFmShellMain then works out from those two flags which controls are enabled. A run disables
 * the windows and drives ExecuteRun through an observer that moves the progress bar and pumps
 * events between steps. It then restores the windows and the focus and, with AutoChart set, opens
 * the chart. ApplicationWindows creates the main window first, because its constructor defines the
 * model, then the other windows, and deletes them all in reverse order.
 */
#include "ui/frontend.h"
#include "chart/qtext.h"
#include "ui/desktopmodel.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <utility>

#include "files/driverfile.h"
#include "files/paramfile.h"
#include "model/equations.h"
#include "model/numbers.h"
#include "model/stypes.h"
#include "run/options.h"
#include "run/simulation.h"
#include "ui/Options.h"
#include "ui/ProgressBar.h"
#include "ui/ReloadDlg.h"
#include "ui/TROUBLE.h"
#include "ui/aboutbox.h"
#include "ui/calibrate.h"
#include "ui/ScaleDlg.h"
#include "ui/SeriesForm.h"
#include "ui/data.h"
#include "ui/display.h"
#include "ui/errorhandler.h"
#include "ui/eventpump.h"
#include "ui/note.h"
#include "ui/params.h"
#include "ui/prompt.h"


namespace quillan {

namespace {

// Turns a QString into the std::string that the file and number functions here take.
std::string S(const QString& s) { return s.toStdString(); }

bool FileExists(const std::string& name) { return QFileInfo::exists(Q(name)); }

// "Description|pattern|Description|pattern" as the file dialog wants it:
// "Description (pattern);;Description (pattern)". "*.*" means every file.
QString DialogFilter(const QString& pairs) {
    const QStringList parts = pairs.split(QLatin1Char('|'));
    QStringList filters;
    // Reads the parts two at a time, so a trailing description with no pattern after it is
    // dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        QString pattern = parts[i + 1];
        if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
        // Example: "Output Files (*.out)|*.out|All Files (*.*)|*.*" gives "Output Files
        // (*.out);;All Files (*)", because the text from the first "(" is cut from each
        // description and "*.*" becomes "*".
        const int open = description.indexOf(QLatin1Char('('));
        if (open >= 0) description = description.left(open).trimmed();
        filters << description + QStringLiteral(" (") + pattern + QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

// The file dialogs of the main window, with the options each one asks for.
enum class Ask { Create, Overwrite };

// Builds a file request. Because `ask` holds exactly one value, at most one of createPrompt and
// overwritePrompt is set.
Prompt::FileRequest Request(const char* title, const char* ext, const char* filter,
                            const std::string& fileName, Ask ask, bool folderMustExist) {
    Prompt::FileRequest r;
    r.title = QString::fromLatin1(title);
    r.defaultExt = QString::fromLatin1(ext);
    r.filter = DialogFilter(QString::fromLatin1(filter));
    r.fileName = Q(fileName);
    r.folderMustExist = folderMustExist;
    r.createPrompt = ask == Ask::Create;
    r.overwritePrompt = ask == Ask::Overwrite;
    return r;
}

// Starts at the current parameter file. A name that does not exist is asked about before it is
// taken, and ChooseParamFile then creates that file.
Prompt::FileRequest OpenParamRequest() {
    return Request("Choose Parameter File", "par", "Parameter FIles (*.par)|*.par|All Files|*.*",
                   ParamFileName, Ask::Create, true);
}

// A missing folder fails the save itself, with its message.
Prompt::FileRequest SaveParamRequest() {
    return Request("Save Parameter File", "par", "Parameter Files (*.par)|*.par|All Files|*.*",
                   ParamFileName, Ask::Overwrite, false);
}

Prompt::FileRequest OpenDriverRequest() {
    return Request("Open Driver File", "drr", "Driver files (*.drr)|*.drr|All files|*.*",
                   DriverFileName, Ask::Create, true);
}

Prompt::FileRequest ViewOutputFileRequest(const QString& current) {
    Prompt::FileRequest r = Request("Open Output File", "out", "Output Files (*.out)|*.out|All Files (*.*)|*.*",
                                    current.toStdString(), Ask::Create, true);
    // A file opened for viewing must already exist, so the create question from Ask::Create is
    // turned off again.
    r.createPrompt = false;
    r.fileMustExist = true;
    return r;
}

// The save dialog asks before overwriting an existing file, and its folder must exist.
Prompt::FileRequest OutputFileRequest() {
    return Request("Save Output File as", "out", "Output Files (*.out)|*.out|All Files (*.*)|*.*",
                   OutputFileName, Ask::Overwrite, true);
}

// The run's window side: the bar follows the percentage, and events are
// serviced between steps so that the windows repaint and Cancel can act.
class WindowRunObserver : public RunObserver {
public:
    // Lives on the stack of BtnRunClick for one run only; it keeps its own pump, so the
    // one-millisecond input spacing starts fresh with each run.
    explicit WindowRunObserver(TFmShellMain& window) : window_(window) {}
    void Progress(int percent) override {
        // With no progress window the percentages are dropped.
        if (FmProgress != nullptr) FmProgress->SetProgress(percent);
    }
    void ProcessEvents() override {
        pump_.Pump();
        // The hook, when set, runs after every event pump, that is, once between each pair of run
        // steps.
        if (window_.RunStepHook) window_.RunStepHook();
    }

private:
    TFmShellMain& window_;
    EventPump pump_;
};

// Alt+letter of a button moves the focus to it before it clicks, as a click
// with the mouse does: after a run the focus is back on the button.
class ShortcutTakesFocus : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only a shortcut event moves the focus. The base filter does not stop the event, so the
        // button still clicks.
        if (event->type() == QEvent::Shortcut)
            if (auto* button = qobject_cast<QWidget*>(watched)) button->setFocus(Qt::ShortcutFocusReason);
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

// ---- Decorative panel and clickable label ----

GradientPanel::GradientPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Panel"));
    // Click focus lets a click on the bare panel take the focus out of a text field, which ends
    // that field's editing.
    setFocusPolicy(Qt::ClickFocus);
}

void GradientPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The gradient runs diagonally across the whole panel, through three colour stops.
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0.0, QColor(214, 234, 206));
    gradient.setColorAt(0.55, QColor(170, 206, 180));
    gradient.setColorAt(1.0, QColor(96, 150, 140));
    painter.fillRect(rect(), gradient);
}

ClickLabel::ClickLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setCursor(Qt::PointingHandCursor);
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Emits clicked only for a left-button release inside the label, so pressing and then dragging
    // off the label cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QLabel::mouseReleaseEvent(event);
}

// ---- Main window ----

TFmShellMain::TFmShellMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("FmShellMain"));
    // A fixed single border with the system menu and a minimise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The controls come first: the times just below are read from their fields' starting texts.
    BuildControls();
    BuildMenus();

    // File dialogs start in the current working directory while no name is set.
    StartTime = StrToFloat(S(MEStartTime->text()));
    // With the texts "1" and "2" set in BuildControls, StopTime starts above StartTime, which
    // UpdateFmShellMain requires before it enables Run.
    StopTime = StrToFloat(S(MEStopTime->text()));
    CalcTime = StartTime;
    // The model must be defined before its name is used as the application name and caption, and
    // before the driver sets are taken from Drivers.
    DefineModel();
    // The application's title. (Not its display name: the window system
    // would append that to every other window's caption.)
    QCoreApplication::setApplicationName(Q(ModelDef.ModelName));
    // NextDrivers and PrevDrivers start equal to the drivers as DefineModel left them.
    NextDrivers = Drivers;
    PrevDrivers = Drivers;
    setWindowTitle(Q(ModelDef.ModelName));

    // While this window lives, driver file messages appear as modal error boxes. The destructor
    // puts back the standard-error hook.
    DriverFileMessageHook = [](const std::string& message) {
        CurrentPrompt().Message(Prompt::Kind::Error, Prompt::Buttons::OK, Q(message));
    };
    // The global links are set last, so they only ever point at a window that is fully built.
    MainWindowLink = this;
    FmShellMain = this;
}

TFmShellMain::~TFmShellMain() {
    DriverFileMessageHook = DriverFileMessageToStandardError;  // the hook shows this window's prompts
    // A link is cleared only while it still points at this window.
    if (MainWindowLink == this) MainWindowLink = nullptr;
    if (FmShellMain == this) FmShellMain = nullptr;
}

void TFmShellMain::BuildControls() {
    Panel = new GradientPanel(this);
    setCentralWidget(Panel);
    // The fixed panel, together with the fixed size constraint at the end of this method, keeps
    // the main window at one size.
    Panel->setFixedSize(470, 250);

    // Controls are placed by absolute pixel positions on the panel; no layout is used.
    const auto place = [](QWidget* w, int x, int y, int width, int height) {
        w->setGeometry(x, y, width, height);
    };
    const auto edit = [this](const char* name) {
        auto* e = new QLineEdit(Panel);
        e->setObjectName(QLatin1String(name));
        return e;
    };

    ParamLabel = new ClickLabel(QStringLiteral("&Parameter File"), Panel);
    ParamLabel->setObjectName(QStringLiteral("ParamLabel"));
    ParamBox = edit("ParamBox");
    DriverLabel = new ClickLabel(QStringLiteral("&Driver File"), Panel);
    DriverLabel->setObjectName(QStringLiteral("DriverLabel"));
    DriverBox = edit("DriverBox");
    OutputLabel = new ClickLabel(QStringLiteral("O&utput File"), Panel);
    OutputLabel->setObjectName(QStringLiteral("OutputLabel"));
    OutputBox = edit("OutputBox");

    // Whole numbers only: up to seven digits.
    auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,7}")), this);
    StartLabel = new QLabel(QStringLiteral("&Start Time"), Panel);
    StartLabel->setObjectName(QStringLiteral("StartLabel"));
    MEStartTime = edit("MEStartTime");
    // One validator serves both time fields. It takes no sign or decimal point, and it also
    // accepts an empty text, which TakeTime then ignores.
    MEStartTime->setValidator(digits);
    MEStartTime->setMaxLength(7);
    MEStartTime->setText(QStringLiteral("1"));
    StopLabel = new QLabel(QStringLiteral("S&top Time"), Panel);
    StopLabel->setObjectName(QStringLiteral("StopLabel"));
    MEStopTime = edit("MEStopTime");
    MEStopTime->setValidator(digits);
    MEStopTime->setMaxLength(7);
    MEStopTime->setText(QStringLiteral("2"));
    PresentLabel = new QLabel(QStringLiteral("Present Time"), Panel);
    PresentLabel->setObjectName(QStringLiteral("PresentLabel"));
    PresentBox = edit("PresentBox");
    PresentBox->setText(QStringLiteral("0"));
    // Present Time is output only: it is disabled and takes no focus, so Tab skips it and only the
    // code writes it.
    PresentBox->setEnabled(false);
    PresentBox->setFocusPolicy(Qt::NoFocus);

    BtnRun = new QPushButton(QStringLiteral("&Run"), Panel);
    BtnRun->setObjectName(QStringLiteral("BtnRun"));
    // Run starts disabled. UpdateFmShellMain enables it once all three names are filled in and the
    // stop time is after the start time.
    BtnRun->setEnabled(false);
    BtnReload = new QPushButton(QStringLiteral("Re&load"), Panel);
    BtnReload->setObjectName(QStringLiteral("BtnReload"));

    // Alt+letter of a label moves to its field.
    ParamLabel->setBuddy(ParamBox);
    DriverLabel->setBuddy(DriverBox);
    OutputLabel->setBuddy(OutputBox);
    StartLabel->setBuddy(MEStartTime);
    StopLabel->setBuddy(MEStopTime);

    place(ParamLabel, 20, 22, 110, 24);
    place(ParamBox, 130, 20, 320, 26);
    place(DriverLabel, 20, 58, 110, 24);
    place(DriverBox, 130, 56, 320, 26);
    place(OutputLabel, 20, 94, 110, 24);
    place(OutputBox, 130, 92, 320, 26);
    place(StartLabel, 20, 140, 90, 24);
    place(MEStartTime, 20, 164, 90, 26);
    place(StopLabel, 130, 140, 90, 24);
    place(MEStopTime, 130, 164, 90, 26);
    place(PresentLabel, 240, 140, 90, 24);
    place(PresentBox, 240, 164, 90, 26);
    place(BtnRun, 360, 140, 90, 30);
    place(BtnReload, 360, 190, 90, 30);

    // These calls chain Tab into a loop: driver, output, start, stop, Run, Reload, then back to
    // the parameter box.
    setTabOrder(DriverBox, OutputBox);
    setTabOrder(OutputBox, MEStartTime);
    setTabOrder(MEStartTime, MEStopTime);
    setTabOrder(MEStopTime, BtnRun);
    setTabOrder(BtnRun, BtnReload);
    setTabOrder(BtnReload, ParamBox);

    // The label is passed as the sender, so NameFromBoxOrDialog opens a file dialog instead of
    // reading the box.
    connect(ParamLabel, &ClickLabel::clicked, this, Guarded([this] { ChooseParamFile(ParamLabel); }));
    connect(DriverLabel, &ClickLabel::clicked, this, Guarded([this] { ChooseDriver(DriverLabel); }));
    connect(OutputLabel, &ClickLabel::clicked, this, Guarded([this] { ChooseOutputFile(OutputLabel); }));
    // A question asked while a field acts takes the focus from the field;
    // that must not make the field act a second time.
    const auto fieldExit = [this](auto command) {
        return Guarded([this, command] {
            if (fieldActing_) return;
            fieldActing_ = true;
            // The guard clears fieldActing_ as the wrapped lambda ends, also when the command
            // throws and the failure goes on to RunCommand. A later field exit is then never
            // blocked.
            struct Done {
                bool& flag;
                ~Done() { flag = false; }
            } done{fieldActing_};
            command();
        });
    };
    // Enter comes before the box's end of editing.
    connect(ParamBox, &QLineEdit::returnPressed, this, [this] { paramBoxEnter_ = true; });
    // returnPressed comes before editingFinished, so the flag says whether Enter ended the
    // editing. std::exchange reads the flag and clears it, so the next exit without Enter sees
    // false.
    connect(ParamBox, &QLineEdit::editingFinished, this, fieldExit([this] {
                const bool enter = std::exchange(paramBoxEnter_, false);
                ParamBoxExit(enter);
            }));
    // The box itself is the sender here, so the name is its text and no dialog opens.
    connect(DriverBox, &QLineEdit::editingFinished, this, fieldExit([this] { ChooseDriver(DriverBox); }));
    connect(OutputBox, &QLineEdit::editingFinished, this, fieldExit([this] { ChooseOutputFile(OutputBox); }));
    connect(MEStartTime, &QLineEdit::editingFinished, this, fieldExit([this] { MeStartTimeExit(); }));
    connect(MEStopTime, &QLineEdit::editingFinished, this, fieldExit([this] { MeStopTimeExit(); }));
    // The filter is parented to the button and is deleted with it.
    BtnRun->installEventFilter(new ShortcutTakesFocus(BtnRun));
    connect(BtnRun, &QPushButton::clicked, this, Guarded([this] { BtnRunClick(); }));
    connect(BtnReload, &QPushButton::clicked, this, Guarded([this] { BtnReloadClick(); }));

    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TFmShellMain::BuildMenus() {
    QMenuBar* bar = menuBar();
    const auto item = [this](QMenu* menu, const QString& text, const char* name) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        return a;
    };

    MFiles = bar->addMenu(QStringLiteral("&Files"));
    MParamFile = MFiles->addMenu(QStringLiteral("&Parameter File"));
    MIOpenParam = item(MParamFile, QStringLiteral("&Open..."), "MIOpenParam");
    MISaveParam = item(MParamFile, QStringLiteral("&Save..."), "MISaveParam");
    // Ctrl+S stays disabled until UpdateFmShellMain sees a parameter file name.
    MISaveParam->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    MISaveParam->setEnabled(false);
    MISaveAsParam = item(MParamFile, QStringLiteral("Save &As"), "MISaveAsParam");
    MDriverFile = MFiles->addMenu(QStringLiteral("&Driver File"));
    MIOpenDriver = item(MDriverFile, QStringLiteral("&Open..."), "MIOpenDriver");
    MIEditDrvFile = item(MDriverFile, QStringLiteral("&Edit..."), "MIEditDrvFile");
    MIOutputFile = item(MFiles, QStringLiteral("&Output File..."), "MIOutputFile");
    MFiles->addSeparator();
    MIExit = item(MFiles, QStringLiteral("E&xit"), "MIExit");

    MEdit = bar->addMenu(QStringLiteral("&Edit"));
    MIEditParam = item(MEdit, QStringLiteral("&Parameters..."), "MIEditParam");
    MIEditStates = item(MEdit, QStringLiteral("&State Variables..."), "MIEditStates");
    MIEditDrv = item(MEdit, QStringLiteral("&Drivers..."), "MIEditDrv");

    MCalculate = bar->addMenu(QStringLiteral("&Calculate"));
    MCalculate->setObjectName(QStringLiteral("MCalculate"));
    MIAtTime = item(MCalculate, QStringLiteral("&At Time..."), "MIAtTime");
    MISteadyState = item(MCalculate, QStringLiteral("&Steady State..."), "MISteadyState");
    MCalculate->setEnabled(false);
    MCalculate->menuAction()->setEnabled(false);

    // Alt+P is the Parameter File box's, Alt+T the Stop Time's.
    MOptions = bar->addMenu(QStringLiteral("Opt&ions"));
    MITimeSteps = item(MOptions, QStringLiteral("&Time Steps"), "MITimeSteps");
    MITimeSteps->setCheckable(true);
    MOptions->addSeparator();
    // The exclusive group keeps Normal Run and Special Run as a pair in which checking one clears
    // the other.
    auto* runKind = new QActionGroup(this);
    runKind->setExclusive(true);
    MINormalRun = item(MOptions, QStringLiteral("&Normal Run"), "MINormalRun");
    MINormalRun->setCheckable(true);
    MINormalRun->setChecked(true);
    MISpecialRun = item(MOptions, QStringLiteral("&Special Run ..."), "MISpecialRun");
    MISpecialRun->setCheckable(true);
    runKind->addAction(MINormalRun);
    runKind->addAction(MISpecialRun);
    MOptions->addSeparator();
    MIOutputOptions = item(MOptions, QStringLiteral("&Output Options ..."), "MIOutputOptions");
    // The Time Steps and Output Options marks are set by SetOptionsMarks and ApplyOptionsMarks,
    // not by clicks.
    MIOutputOptions->setCheckable(true);

    MOutput = bar->addMenu(QStringLiteral("&Output"));
    MIChart = item(MOutput, QStringLiteral("C&hart"), "MIChart");
    MITable = item(MOutput, QStringLiteral("Ta&ble"), "MITable");
    MIViewOutFile = item(MOutput, QStringLiteral("From &File..."), "MIViewOutFile");
    MOutput->addSeparator();
    MIAutoChart = item(MOutput, QStringLiteral("&AutoChart"), "MIAutoChart");
    MIAutoChart->setCheckable(true);
    MIAutoChart->setStatusTip(QStringLiteral("Check this to automatically show the chart after a run"));
    MIAutoChart->setToolTip(MIAutoChart->statusTip());
    // Chart and Table wait for an output file.
    MIChart->setEnabled(false);
    MITable->setEnabled(false);

    MHelp = bar->addMenu(QStringLiteral("&Help"));
    MIAbout = item(MHelp, QStringLiteral("&About"), "MIAbout");

    // Guarded's lambda takes any arguments, so the checked flag that triggered passes is dropped.
    connect(MIOpenParam, &QAction::triggered, this, Guarded([this] { ChooseParamFile(MIOpenParam); }));
    connect(MISaveParam, &QAction::triggered, this, Guarded([this] { MISaveParamClick(); }));
    connect(MISaveAsParam, &QAction::triggered, this, Guarded([this] { MISaveAsParamClick(); }));
    connect(MIOpenDriver, &QAction::triggered, this, Guarded([this] { ChooseDriver(MIOpenDriver); }));
    connect(MIOutputFile, &QAction::triggered, this, Guarded([this] { ChooseOutputFile(MIOutputFile); }));
    connect(MIExit, &QAction::triggered, this, Guarded([this] { MIExitClick(); }));
    connect(MIEditDrvFile, &QAction::triggered, this, Guarded([this] { MIEditDrvClick(); }));
    connect(MIEditParam, &QAction::triggered, this, Guarded([this] { MIEditParamClick(); }));
    connect(MIEditStates, &QAction::triggered, this, Guarded([this] { MIEditStatesClick(); }));
    connect(MIEditDrv, &QAction::triggered, this, Guarded([this] { MIEditDrvClick(); }));
    // Each Options item passes itself, and OptionsMenuPage maps it to the page that opens.
    connect(MITimeSteps, &QAction::triggered, this, Guarded([this] { MIOpenOptionsClick(MITimeSteps); }));
    connect(MISpecialRun, &QAction::triggered, this, Guarded([this] { MIOpenOptionsClick(MISpecialRun); }));
    connect(MIOutputOptions, &QAction::triggered, this,
            Guarded([this] { MIOpenOptionsClick(MIOutputOptions); }));
    connect(MINormalRun, &QAction::triggered, this, Guarded([this] { MINormalRunClick(); }));
    // The item passed decides between the chart and the table view in DisplayOutput.
    connect(MIChart, &QAction::triggered, this, Guarded([this] { DisplayOutput(MIChart); }));
    connect(MITable, &QAction::triggered, this, Guarded([this] { DisplayOutput(MITable); }));
    connect(MIViewOutFile, &QAction::triggered, this, Guarded([this] { MIViewOutFileClick(); }));
    connect(MIAutoChart, &QAction::triggered, this, Guarded([this] {
                // The handler toggles the mark itself: undo the menu's own toggle.
                MIAutoChart->setChecked(!MIAutoChart->isChecked());
                // Trace: unchecked, then the menu checks it, the line above unchecks it again, and
                // the handler checks it. That is one net flip, made by the handler.
                MIAutoChartClick();
            }));
    connect(MIAbout, &QAction::triggered, this, Guarded([this] { MIAboutClick(); }));
}

// ---- Parameter file ----

void TFmShellMain::ReadParamFileWhole(const std::string& name) {
    // The read goes into local values and is taken over only after it succeeds. A failing file
    // leaves States, Params and TotalResidual untouched.
    statearray states = States;
    paramarray params = Params;
    double residual = TotalResidual;
    const bool changedBefore = ParamsChanged;
    try {
        ReadParamFile(name, ModelDef.NumParams, params, residual, states, ModelDef.NumStates);
    } catch (...) {
        // Nothing was taken over: the values in memory keep their state.
        ParamsChanged = changedBefore;
        throw;
    }
    States = states;
    Params = params;
    TotalResidual = residual;
}

void TFmShellMain::WriteCurrentParams(const std::string& name) {
    WriteParamFile(name, ModelDef.NumParams, Params, TotalResidual, States, ModelDef.NumStates);
}

std::string TFmShellMain::NameFromBoxOrDialog(QObject* sender, QLineEdit* box,
                                              const Prompt::FileRequest& request, bool save,
                                              const std::string& current) {
    // A box as sender means the name was typed. Otherwise a dialog opens, and cancelling it
    // returns `current`, which the callers treat as no change.
    if (sender == box) return S(box->text());
    const auto chosen = save ? CurrentPrompt().SaveFile(this, request) : CurrentPrompt().OpenFile(this, request);
    return chosen ? S(*chosen) : current;
}

// Writes the parameters to `name`, which becomes the parameter file; a
// failed save keeps the file we had.
void TFmShellMain::SaveParamsAs(const std::string& name) {
    const std::string oldName = ParamFileName;
    // The name is set before the write and put back if the write throws, so ParamFileName only
    // changes on a successful save.
    ParamFileName = name;
    try {
        WriteCurrentParams(ParamFileName);
    } catch (...) {
        ParamFileName = oldName;
        throw;
    }
}

void TFmShellMain::ChooseParamFile(QObject* sender) {
    const std::string oldName = ParamFileName;
    const std::string name = NameFromBoxOrDialog(sender, ParamBox, OpenParamRequest(), false, oldName);
    // The same name again changes nothing; only the window state is refreshed.
    if (name != oldName) {
        ParamFileName = name;
        // An empty name clears ParamFileName and, below, both ready flags, with no file work.
        if (!name.empty()) {
            try {
                // A name with no file behind it creates that file from the values in memory and
                // marks it as a new parameter file.
                if (!FileExists(name)) {
                    WriteCurrentParams(name);
                    NewParamFile = true;
                } else {
                    // When there was no file before, the values are replaced without asking.
                    // Otherwise the user confirms. Example: old "a.par", chosen "b.par" that
                    // exists, answer No: the name goes back to "a.par", but the flags below are
                    // still cleared.
                    const bool replace =
                        oldName.empty() ||
                        CurrentPrompt().Message(Prompt::Kind::Confirmation, Prompt::Buttons::YesNo,
                                                QStringLiteral("Replace current values with those in file, ") +
                                                    Q(name) + QStringLiteral(" ?")) == Prompt::Answer::Yes;
                    if (replace) {
                        ReadParamFileWhole(name);
                        NewParamFile = false;
                    } else {
                        ParamFileName = oldName;
                    }
                }
            } catch (...) {
                // On a failure the old name and box text come back before the failure goes on to
                // the error handler.
                ParamFileName = oldName;
                ParamBox->setText(Q(oldName));
                throw;
            }
        }
        // Any change of name makes the run and its output out of date. UpdateFmShellMain then
        // checks again whether Run may be enabled.
        OutputReady = false;
        RunReady = false;
    }
    UpdateFmShellMain();
}

void TFmShellMain::ParamBoxExit(bool enter) {
    const std::string name = S(ParamBox->text());
    // Leaving the box is no sign that the name was meant: a stray key typed
    // into it would otherwise become a parameter file.
    if (!enter && name != ParamFileName && !name.empty() && !FileExists(name) &&
        CurrentPrompt().Message(Prompt::Kind::Confirmation, Prompt::Buttons::YesNo,
                                QStringLiteral("Create the new parameter file ") + Q(name) +
                                    QStringLiteral(" from the current values?")) != Prompt::Answer::Yes) {
        // Declining puts the current name back into the box and leaves everything else as it was.
        // After Enter the question is skipped, and ChooseParamFile creates the file.
        ParamBox->setText(Q(ParamFileName));
        return;
    }
    ChooseParamFile(ParamBox);
}

void TFmShellMain::MISaveParamClick() {
    // The menu item is enabled only when ParamFileName is not empty, so this writes to a named
    // file.
    WriteCurrentParams(ParamFileName);
    OutputReady = false;
    NewParamFile = false;
    UpdateFmShellMain();
    CurrentPrompt().Beep();
}

void TFmShellMain::MISaveAsParamClick() {
    const auto chosen = CurrentPrompt().SaveFile(this, SaveParamRequest());
    // A cancelled dialog changes nothing.
    if (!chosen) return;
    // A failing save throws here, before any flag changes.
    SaveParamsAs(S(*chosen));
    NewParamFile = false;
    RunReady = false;
    OutputReady = false;
    UpdateFmShellMain();
}

// ---- Driver and output file ----

void TFmShellMain::ChooseDriver(QObject* sender) {
    const std::string oldName = DriverFileName;
    const std::string name = NameFromBoxOrDialog(sender, DriverBox, OpenDriverRequest(), false, oldName);
    if (name != oldName) {
        DriverFileName = name;
        // Only a name with no file behind it is created. An existing file just clears
        // NewDriverFile, and an empty name leaves that flag as it was.
        if (!name.empty() && !FileExists(name)) {
            try {
                NewDriverFile = true;
                // Drivers are indexed from 1 to NumDrivers. The new file gets one line of zeros at
                // CurrentTime.
                for (int i = 1; i <= ModelDef.NumDrivers; ++i) Drivers[i].Value = 0;
                OpenDriverFile(name, ModelDef.NumDrivers, Drivers, true);
                WriteDriverLine(CurrentTime, ModelDef.NumDrivers, Drivers);
                CloseDriverFile();
            } catch (...) {
                // The new file could not be made: keep the file we had.
                try {
                    // Closing may fail too. Its failure is dropped so that the first failure is
                    // the one rethrown.
                    CloseDriverFile();
                } catch (...) {
                }
                DriverFileName = oldName;
                DriverBox->setText(Q(oldName));
                NewDriverFile = false;
                throw;
            }
        } else if (!name.empty()) {
            NewDriverFile = false;
        }
        RunReady = false;
        OutputReady = false;
    }
    UpdateFmShellMain();
}

void TFmShellMain::ChooseOutputFile(QObject* sender) {
    // Chosen through a save dialog that asks before overwriting. Both flags are cleared even when
    // the name is unchanged.
    OutputFileName = NameFromBoxOrDialog(sender, OutputBox, OutputFileRequest(), true, OutputFileName);
    OutputReady = false;
    RunReady = false;
    UpdateFmShellMain();
}

// ---- Times ----

// An edited time field sets its time; the run and the output are then no
// longer current.
void TFmShellMain::TakeTime(QLineEdit* field, double& time) {
    // An empty or unedited field keeps its time. Clearing the modified mark makes a second exit
    // without an edit do nothing. Example: typing 30 into Stop Time and leaving sets StopTime to
    // 30 and checks Run again.
    if (field->text().isEmpty() || !field->isModified()) return;
    time = StrToFloat(S(field->text()));
    field->setModified(false);
    RunReady = false;
    OutputReady = false;
    UpdateFmShellMain();
}

void TFmShellMain::MeStartTimeExit() { TakeTime(MEStartTime, StartTime); }

void TFmShellMain::MeStopTimeExit() { TakeTime(MEStopTime, StopTime); }

// ---- Exit ----

bool TFmShellMain::ConfirmExit() {
    // With no changed parameters the window closes without a question.
    if (!ParamsChanged) return true;
    switch (CurrentPrompt().Message(Prompt::Kind::Confirmation, Prompt::Buttons::YesNoCancel,
                                    QStringLiteral("Save parameter file before exiting?"))) {
    case Prompt::Answer::No: return true;
    case Prompt::Answer::Yes: {
        // On Yes a cancelled save dialog keeps the window open. A save that throws leaves
        // ConfirmExit with the failure, and the caller's handler shows it.
        const auto chosen = CurrentPrompt().SaveFile(this, SaveParamRequest());
        if (!chosen) return false;
        SaveParamsAs(S(*chosen));
        return true;
    }
    // Cancel, or any other answer, keeps the window open.
    default: return false;
    }
}

void TFmShellMain::MIExitClick() {
    if (!ConfirmExit()) return;
    // Exit has asked already, so closeEvent accepts once without asking again and clears the mark.
    exitConfirmed_ = true;
    close();
}

void TFmShellMain::closeEvent(QCloseEvent* event) {
    // The title-bar button asks the same question as Exit, so unsaved
    // parameters are never dropped silently.
    if (!isEnabled()) {
        event->ignore();  // a run is in progress
        return;
    }
    if (exitConfirmed_) {
        exitConfirmed_ = false;
        event->accept();
        return;
    }
    bool mayClose = false;
    // A failing save is shown by RunCommand and leaves mayClose false, so the window stays open.
    RunCommand([&] { mayClose = ConfirmExit(); });
    if (mayClose)
        event->accept();
    else
        event->ignore();
}

// ---- The window's state ----

void TFmShellMain::UpdateFmShellMain() {
    // Names and the Run button are refreshed only while RunReady is false. Once the run is ready,
    // this block is skipped.
    if (!RunReady) {
        ParamBox->setText(Q(ParamFileName));
        MISaveParam->setEnabled(!ParamFileName.empty());
        // Empty driver and output names leave whatever text the box holds.
        if (!DriverFileName.empty()) DriverBox->setText(Q(DriverFileName));
        if (!OutputFileName.empty()) OutputBox->setText(Q(OutputFileName));
        // Example: Start 1 and Stop 2 with all three names filled in enables Run. Start 5 and Stop
        // 5 does not.
        if (!ParamBox->text().isEmpty() && !DriverBox->text().isEmpty() && !OutputBox->text().isEmpty() &&
            StopTime > StartTime) {
            RunReady = true;
            BtnRun->setEnabled(true);
            // Each time the run becomes ready, the step counter goes back to its default.
            RunOptions.StepCounter = DefaultOptions.StepCounter;
        }
    }
    // Chart and Table are offered only with output ready. Without it Present Time shows 0.
    if (OutputReady) {
        MIChart->setEnabled(true);
        MITable->setEnabled(true);
        ResetDriverLookup();
    } else {
        MIChart->setEnabled(false);
        MITable->setEnabled(false);
        PresentBox->setText(QStringLiteral("0"));
    }
    if (ParamBox->hasFocus()) Panel->setFocus();
    MINormalRun->setChecked(RunOptions.NormalRun);
    MISpecialRun->setChecked(!RunOptions.NormalRun);
}

// ---- Options ----

void TFmShellMain::ApplyOptionsMarks() {
    // Puts back the stored marks, undoing the flip that a click on a checkable item made.
    MITimeSteps->setChecked(timeStepsMark_);
    MIOutputOptions->setChecked(outputOptionsMark_);
    MINormalRun->setChecked(RunOptions.NormalRun);
    MISpecialRun->setChecked(!RunOptions.NormalRun);
}

void TFmShellMain::SetOptionsMarks(bool normalRun, bool timeStepsChanged, bool outputOptionsChanged) {
    // The marks are stored so that ApplyOptionsMarks can restore them after later clicks.
    timeStepsMark_ = timeStepsChanged;
    outputOptionsMark_ = outputOptionsChanged;
    MITimeSteps->setChecked(timeStepsChanged);
    MIOutputOptions->setChecked(outputOptionsChanged);
    MINormalRun->setChecked(normalRun);
    MISpecialRun->setChecked(!normalRun);
}

OptionsPage TFmShellMain::OptionsMenuPage() const {
    if (OptionsMenuItem == MITimeSteps) return OptionsPage::TimeSteps;
    if (OptionsMenuItem == MIOutputOptions) return OptionsPage::OutputOptions;
    // Any other item, Special Run among them, opens the run options page.
    return OptionsPage::RunOptions;
}

void TFmShellMain::MIOpenOptionsClick(QAction* item) {
    OptionsMenuItem = item;
    // Clicking a checkable item flips its mark: the options decide the marks.
    ApplyOptionsMarks();
    // A pending edit of Stop Time is taken first, so the options work with the current StopTime.
    MeStopTimeExit();
    if (FmOptions != nullptr) FmOptions->Execute();
    // After the dialog the marks follow what the options stored through SetOptionsMarks.
    ApplyOptionsMarks();
    UpdateFmShellMain();
}

void TFmShellMain::MINormalRunClick() {
    if (FmOptions != nullptr) {
        // Going through the options dialog lets its own handler make the switch. Without that
        // dialog only the run option is set.
        FmOptions->RbNormalRun->setChecked(true);
        FmOptions->RbNormalRunClick();
    } else {
        RunOptions.NormalRun = true;
    }
    MINormalRun->setChecked(true);
    OutputReady = false;
    RunReady = false;
    UpdateFmShellMain();
}

// ---- Other windows ----

void TFmShellMain::MIEditParamClick() {
    // Parameter editing computes at the start time.
    CalcTime = StartTime;
    // An accepted parameter edit makes only the output out of date; RunReady is kept.
    if (FmParameter != nullptr && FmParameter->Execute() == QDialog::Accepted) {
        OutputReady = false;
        UpdateFmShellMain();
    }
}

void TFmShellMain::MIEditDrvClick() {
    // Accepted driver edits make both the run and the output out of date.
    if (FmNote != nullptr && FmNote->Execute() == QDialog::Accepted) {
        OutputReady = false;
        RunReady = false;
        UpdateFmShellMain();
    }
}

void TFmShellMain::MIEditStatesClick() {
    if (DataForm != nullptr) DataForm->ShowStates();
    UpdateFmShellMain();
}

void TFmShellMain::MIAboutClick() {
    if (AboutBox == nullptr) return;
    AboutBox->FillFromModel();
    CurrentPrompt().ShowModal(*AboutBox);
}

void TFmShellMain::DisplayOutput(QAction* sender) {
    if (FmDisplayData == nullptr) return;
    // Any sender other than Table opens the chart view.
    FmDisplayData->TableMode = sender == MITable;
    CurrentPrompt().ShowModal(*FmDisplayData);
}

void TFmShellMain::MIViewOutFileClick() {
    // The dialog starts at the file the display showed last.
    const QString current = FmDisplayData != nullptr ? FmDisplayData->DisplayFileName : QString();
    const auto chosen = CurrentPrompt().OpenFile(this, ViewOutputFileRequest(current));
    if (chosen) {
        if (FmDisplayData != nullptr) {
            FmDisplayData->DisplayFileName = *chosen;
            // The display reads the chosen file when it next shows. OutputReady enables Chart and
            // Table without a run.
            FmDisplayData->ReloadOnShow = true;
        }
        OutputReady = true;
    }
    UpdateFmShellMain();
}

void TFmShellMain::MIAutoChartClick() {
    // Flips the mark and hands the new state to the display.
    MIAutoChart->setChecked(!MIAutoChart->isChecked());
    if (FmDisplayData != nullptr) FmDisplayData->AutoChart = MIAutoChart->isChecked();
}

void TFmShellMain::BtnReloadClick() {
    if (ParamFileName.empty()) {
        CurrentPrompt().Message(Prompt::Kind::Warning, Prompt::Buttons::OK,
                                QStringLiteral("Invalid parameter file. No values reloaded."));
        return;
    }
    // Only an accepted reload makes the output out of date.
    if (DlgReload != nullptr && CurrentPrompt().ShowModal(*DlgReload) == QDialog::Accepted) {
        OutputReady = false;
        UpdateFmShellMain();
    }
}

// ---- The run ----

void TFmShellMain::ShowRunProgress() {
    if (FmProgress == nullptr) return;
    FmProgress->setWindowTitle(Q(ModelDef.ModelName) + QStringLiteral(" run progress"));
    FmProgress->LblBegin->setText(Q(FormatGeneral(StartTime)));
    FmProgress->LblEnd->setText(Q(FormatGeneral(StopTime)));
    // The cancel action is set again on every showing and asks the run to stop.
    FmProgress->CancelHandler = [this] { RequestAbort(); };
    FmProgress->ShowOver(this);
}

void TFmShellMain::RestoreFocus(QWidget* focus) {
    // A run started without the focus in this window (a click from another
    // window) leaves it on Run, where a keyboard user would look for it.
    if (focus == nullptr || focus->window() != this || !focus->isEnabled() || !focus->isVisible() ||
        focus->focusPolicy() == Qt::NoFocus)
        focus = BtnRun;
    focus->setFocus(Qt::OtherFocusReason);
}

void TFmShellMain::RequestAbort() {
    // Clearing the display's AutoChart keeps the check after the run from opening the chart for a
    // cancelled run.
    AbortRun = true;
    if (FmDisplayData != nullptr) FmDisplayData->AutoChart = false;
}

void TFmShellMain::BtnRunClick() {
    // Whatever happens, the windows come back enabled, the progress window
    // goes away and the keyboard focus returns to the control that had it
    // when the run started (disabling the window takes it away).
    struct Restore {
        TFmShellMain* window;
        QPointer<QWidget> focus;
        bool done = false;
        // The done flag makes the restore run once, whether it comes from the explicit call below
        // or from the destructor.
        void Now() {
            if (done) return;
            done = true;
            window->setEnabled(true);
            if (FmDisplayData != nullptr) FmDisplayData->setEnabled(true);
            if (FmProgress != nullptr) FmProgress->hide();
            window->RestoreFocus(focus);
        }
        ~Restore() { Now(); }
    };

    // The focus is taken before the window is disabled, which would remove it. QPointer turns a
    // deleted widget into null, and RestoreFocus then falls back to Run.
    QPointer<QWidget> focus = focusWidget();
    ShowRunProgress();
    setEnabled(false);
    TFmDisplayData* display = FmDisplayData;
    if (display != nullptr) {
        display->setEnabled(false);
        // The display reads the new output the next time it shows.
        display->ReloadOnShow = true;
        // AutoChart is only set here, never cleared; RequestAbort clears it.
        if (MIAutoChart->isChecked()) display->AutoChart = true;
    }
    // Built after the windows are disabled, so a failure thrown out of ExecuteRun still re-enables
    // them on the way out.
    Restore restore{this, focus};

    WindowRunObserver observer(*this);
    const RunResult result = ExecuteRun(observer);

    // The display's file changes to the output file only when the run started.
    if (result.started && display != nullptr) display->DisplayFileName = Q(OutputFileName);
    UpdateFmShellMain();
    // A run that never started leaves the Present Time as it was.
    if (result.started) PresentBox->setText(Q(FormatShort(CurrentTime)));
    // The windows are restored before the chart or the error box opens, so those modal windows
    // meet an enabled main window.
    restore.Now();
    // The chart opens only for a run that started, was not cancelled, with the display not already
    // showing and a handler set.
    if (result.started && display != nullptr && display->AutoChart && !display->isVisible() && AutoChartHandler)
        AutoChartHandler();

    // A failed run's message goes to the trouble window when there is one, else to an error box.
    if (result.outcome == Outcome::Failed) {
        if (FmTrouble != nullptr)
            FmTrouble->ShowError(Q(result.message));
        else
            CurrentPrompt().Message(Prompt::Kind::Error, Prompt::Buttons::OK, Q(result.message));
    }
}

// ---- Start-up ----

ApplicationWindows::ApplicationWindows() {
    // The main window first: it defines the model the later windows read.
    auto* main = new TFmShellMain();
    // created_ keeps the creation order; the destructor deletes in reverse, so the main window
    // goes last.
    created_.push_back(main);
    FmOptions = new TFmOptions(main);
    created_.push_back(FmOptions);
    created_.push_back(new TDlgScale(main));
    DlgReload = new TDlgReload(main);
    created_.push_back(DlgReload);
    FmParameter = new TFmParameter(main);
    created_.push_back(FmParameter);
    DataForm = new TDataForm(main);
    created_.push_back(DataForm);
    FmNote = new TFmNote(main);
    created_.push_back(FmNote);
    created_.push_back(new TFmDisplayData(main));
    AboutBox = new TAboutBox(main);
    created_.push_back(AboutBox);
    created_.push_back(new TFmSeries(main));
    // The error and progress windows stand alone: the main window is
    // disabled while they show.
    FmTrouble = new TFmTrouble(nullptr);
    created_.push_back(FmTrouble);
    FmProgress = new TFmProgress(nullptr);
    // The same cancel action that ShowRunProgress sets before each run.
    FmProgress->CancelHandler = [main] { main->RequestAbort(); };
    created_.push_back(FmProgress);
    FmParamList = new TFmParamList(main);
    created_.push_back(FmParamList);
    // AutoChart after a run opens the display in chart mode.
    main->AutoChartHandler = [main] { main->DisplayOutput(main->MIChart); };
}

ApplicationWindows::~ApplicationWindows() {
    // The global pointers are cleared before any window is deleted, so no window reaches one that
    // is already gone.
    FmParamList = nullptr;
    FmProgress = nullptr;
    FmTrouble = nullptr;
    FmSeries = nullptr;
    AboutBox = nullptr;
    FmDisplayData = nullptr;
    FmNote = nullptr;
    DataForm = nullptr;
    FmParameter = nullptr;
    DlgReload = nullptr;
    DlgScale = nullptr;
    FmOptions = nullptr;
    // Each child goes before the main window that parents most of them. A deleted child leaves its
    // parent's list, so nothing is deleted twice.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) delete *it;
    // Cleared last, after the main window's destructor, which clears them only while they point at
    // it.
    FmShellMain = nullptr;
    MainWindowLink = nullptr;
}

std::unique_ptr<ApplicationWindows> StartUp() {
    // The core state is reset before the main window's constructor defines the model.
    ResetCoreState();
    // The main window's constructor replaces this name with the model's name.
    QCoreApplication::setApplicationName(QStringLiteral("Quillan"));
    auto windows = std::make_unique<ApplicationWindows>();
    // The returned owner keeps every window alive; destroying it deletes them all.
    CenterWindow(*FmShellMain, nullptr);
    FmShellMain->show();
    return windows;
}

}  // namespace quillan
