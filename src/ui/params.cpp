/*
 * The parameter editor. FormCreate builds one tab for each process with parameters, with a grid of
 * symbol, name, value and units, and records in pageProcess_ which process each page shows.
 * FormShow refreshes the caption, recomputes the process values at CalcTime from the driver file,
 * and reloads the value cells from Params. updateparams reads every value cell back into Params.
 * Update and Show all processes apply the values after a confirmation asked once per opening; OK
 * applies and closes, while Cancel and the title bar close without reading the grids.
 */
#include "ui/params.h"
#include "chart/qtext.h"
#include "ui/desktopmodel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <string>

#include "files/driverfile.h"
#include "model/equations.h"
#include "model/numbers.h"
#include "model/stypes.h"
#include "run/options.h"
#include "ui/data.h"
#include "ui/errorhandler.h"
#include "ui/prompt.h"
#include "ui/windows.h"

namespace quillan {

// The program's one editor, or null; the destructor clears it only when it points at this dialog.
TFmParameter* FmParameter = nullptr;

namespace {

// The grid columns. Only kValueColumn is selectable and editable.
constexpr int kSymbolColumn = 0;
constexpr int kNameColumn = 1;
constexpr int kValueColumn = 2;
constexpr int kUnitsColumn = 3;


// Tab fill and caption colours by the process's colour group; any other
// group keeps the page's defaults.
struct TabColours {
    QColor fill;
    QColor text;
};

// ColorGroup 0 to 4 picks a row, so 2 gives maroon with white text. A negative group or one of 5
// and above returns false and leaves colours untouched.
bool ColoursForGroup(int group, TabColours& colours) {
    static const TabColours kGroups[] = {
        {QColor(0x00, 0x80, 0x00), Qt::white},  // green
        {QColor(0x00, 0x80, 0x80), Qt::white},  // teal
        {QColor(0x80, 0x00, 0x00), Qt::white},  // maroon
        {QColor(0x00, 0x00, 0x80), Qt::white},  // navy
        {QColor(0xC0, 0xC0, 0xC0), Qt::black},  // silver
    };
    if (group < 0 || group >= static_cast<int>(std::size(kGroups))) return false;
    colours = kGroups[group];
    return true;
}

void Warn(const char* text) {
    CurrentPrompt().Message(Prompt::Kind::Warning, Prompt::Buttons::OK, QString::fromLatin1(text));
}

}  // namespace

TFmParameter::TFmParameter(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FmParameter"));
    setWindowTitle(QStringLiteral("Parameters - File: "));

    ParamPages = new TbkPageControl(this);
    ParamPages->setObjectName(QStringLiteral("ParamPages"));

    PlBottom = new QWidget(this);
    PlBottom->setObjectName(QStringLiteral("PlBottom"));
    const auto button = [this](const char* text, const char* name) {
        auto* b = new QPushButton(QString::fromLatin1(text), PlBottom);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        return b;
    };
    BtnUpdateProc = button("&Update processes", "BtnUpdateProc");
    BtnShowAllProcess = button("&Show all processes", "BtnShowAllProcess");
    BtnOK = button("&OK", "BtnOK");
    BtnClose = button("&Cancel", "BtnClose");
    BtnOK->setDefault(true);
    auto* bottom = new QHBoxLayout(PlBottom);
    bottom->addWidget(BtnUpdateProc);
    bottom->addWidget(BtnShowAllProcess);
    bottom->addStretch(1);
    bottom->addWidget(BtnOK);
    bottom->addWidget(BtnClose);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ParamPages, 1);
    layout->addWidget(PlBottom);

    connect(BtnUpdateProc, &QPushButton::clicked, this, Guarded([this] { BtnUpdateProcClick(); }));
    connect(BtnShowAllProcess, &QPushButton::clicked, this, Guarded([this] { BtnShowAllProcessClick(); }));
    connect(BtnOK, &QPushButton::clicked, this, Guarded([this] { BtnOKClick(); }));
    // Each button's handler is wrapped in Guarded.
    connect(BtnClose, &QPushButton::clicked, this, Guarded([this] { BtnCloseClick(); }));
    // A page brought to the front opens its value cell for typing.
    connect(ParamPages, &TbkPageControl::Change, this, [this] {
        if (TbkTabSheet* page = ParamPages->ActivePage(); page != nullptr && isVisible())
            page->StringGrid->ShowEditor();
    });

    FormCreate();
    // Room for five tabs side by side. With tabs 120 wide and an 11-pixel margin, the width is
    // 5*120 + 2*11 + 8 = 630 and the minimum 3*120 + 30 = 390.
    const int tabWidth = ParamPages->TabWidth();
    const int margins = 2 * layout->contentsMargins().left() + 8;
    resize(5 * tabWidth + margins, 600);
    // Three tabs to a row still leave room for the header and a few rows of
    // the grid below the tabs.
    setMinimumSize(3 * tabWidth + margins, 480);
}

TFmParameter::~TFmParameter() {
    FormDestroy();
    if (FmParameter == this) FmParameter = nullptr;
}

void TFmParameter::FormCreate() {
    ParamPages->SetMultiLine(true);
    ParamPages->SetTabWidth(TabWidthForFont(font()));
    // Only process entries above NumStates are scanned, and those without parameters get no page.
    const int first = ModelDef.NumStates + 1;
    for (int p = first; p <= ModelDef.NumProcesses; ++p) {
        const Tprocessvariable& process = Processes[p];
        if (process.ParamCount <= 0) continue;
        auto* page = new TbkTabSheet(ParamPages);
        // Page names run from Ts1 by process number less NumStates, so skipped processes leave
        // gaps in the names.
        page->setObjectName(QStringLiteral("Ts") + QString::number(p - ModelDef.NumStates));
        page->SetPageControl(ParamPages);
        page->SetCaption(Q(process.Name));
        page->LblSymbol->setText(Q(process.Symbol));
        page->LblUnits->setText(Q(process.Units));

        TbkStringGrid* grid = page->StringGrid;
        grid->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                              QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed |
                              QAbstractItemView::EditKeyPressed);
        grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
        grid->setShowGrid(true);
        // Only the value column can be selected, so moving through a row lands on the value.
        grid->OnSelectCell = [this](int col, int row) { return StringGridSelectCell(col, row); };
        const int n = process.ParamCount;
        // Process p's parameters are Params[f+1] to Params[f+ParamCount].
        const int f = FirstParamIndex(p);
        grid->SetRowCount(n + 1);
        const QColor fixedColour = palette().color(QPalette::Button);
        for (int j = 1; j <= n; ++j) {
            const Tparamvariable& param = Params[f + j];
            const QString texts[] = {Q(param.Symbol), Q(param.Name), Q(FormatGeneral(param.Value)),
                                     Q(param.Units)};
            for (int col = kSymbolColumn; col <= kUnitsColumn; ++col) {
                auto* item = new QTableWidgetItem(texts[col]);
                Qt::ItemFlags flags = Qt::ItemIsEnabled;
                if (col == kValueColumn) flags |= Qt::ItemIsSelectable | Qt::ItemIsEditable;
                item->setFlags(flags);
                // Column 0 is the grid's fixed column.
                if (col == kSymbolColumn) item->setBackground(fixedColour);
                grid->setItem(j - 1, col, item);
            }
        }
        grid->SetCurrentCell(kValueColumn, 1);

        TabColours colours;
        if (ColoursForGroup(process.ColorGroup, colours)) {
            page->SetTabColor(colours.fill);
            page->SetTabFontColor(colours.text);
        }
        // pageProcess_[k] is page k's process. FormShow and updateparams walk pages and this list
        // in step, so the two orders must match.
        pageProcess_.push_back(p);
    }
    ParamPages->SetActivePageIndex(0);
}

void TFmParameter::FormDestroy() {
    // The page control goes with the form and takes its pages with it.
    pageProcess_.clear();
}

bool TFmParameter::StringGridSelectCell(int col, int /*row*/) const { return col == kValueColumn; }

int TFmParameter::Execute() {
    FormShow(nullptr);
    const int result = CurrentPrompt().ShowModal(*this);
    // The process table belongs to the main window again.
    if (DataForm != nullptr && !DataForm->isVisible() && DataForm->windowHandle() != nullptr &&
        DataForm->parentWidget() != nullptr)
        DataForm->windowHandle()->setTransientParent(DataForm->parentWidget()->window()->windowHandle());
    return result;
}

void TFmParameter::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (TbkTabSheet* page = ParamPages->ActivePage()) {
        page->StringGrid->setFocus();
        page->StringGrid->ShowEditor();
    }
}

void TFmParameter::FormShow(QObject* sender) {
    // A refresh from the Update button keeps the confirmation and the Close label; any other call
    // resets both.
    if (sender != BtnUpdateProc) {
        UpdateConfirmed = false;
        BtnClose->setText(QStringLiteral("&Cancel"));
    }
    setWindowTitle(QStringLiteral("Parameters - File: ") + Q(ParamFileName));
    if (DriverFileName.empty()) {
        Warn("No Driver File. Process values will not be calculated.");
    } else if (!NewParamFile && !NewDriverFile) {
        try {
            CalculateProcesses();
        } catch (...) {
            Warn("Invalid Parameter. Process values will not be calculated.");
        }
    }
    for (int k = 0; k < ParamPages->PageCount(); ++k) {
        TbkTabSheet* page = ParamPages->Pages(k);
        const int p = pageProcess_[k];
        const int f = FirstParamIndex(p);
        page->LblValue->setText(Q(FormatShort(Processes[p].Value)));
        // Values typed and not applied are dropped.
        page->StringGrid->HideEditor(false);
        for (int j = 1; j <= Processes[p].ParamCount; ++j)
            page->StringGrid->SetCells(kValueColumn, j, Q(FormatGeneral(Params[f + j].Value)));
    }
    if (isVisible())
        if (TbkTabSheet* page = ParamPages->ActivePage()) page->StringGrid->ShowEditor();
}

void TFmParameter::CalculateProcesses() {
    // Closes the driver file on every way out, including a throw from opening or reading; failures
    // while closing are swallowed, since this runs in a destructor.
    struct CloseOnExit {
        ~CloseOnExit() {
            try {
                CloseDriverFile();
            } catch (...) {
            }
        }
    } closeOnExit;
    OpenDriverFile(DriverFileName, ModelDef.NumDrivers, Drivers, false);
    // Resets the lookup so that the read at CalcTime does not rely on where an earlier read left
    // off.
    ResetDriverLookup();
    ReadDrivers(Drivers, CalcTime);
    CloseDriverFile();
    // The computation sees the initial states; the editor changes none of
    // them (the equations clamp and normalise their own copy).
    statearray states = States;
    // Writes new values into the context's Processes, which FormShow then shows in each page's
    // value label.
    ComputeProcesses(Drivers, Params, states, CalcTime, CalcTime, Processes, false,
                     RunOptions.HoldStatesConstant);
}

void TFmParameter::updateparams() {
    // Take over a value still being typed.
    for (int k = 0; k < ParamPages->PageCount(); ++k) ParamPages->Pages(k)->StringGrid->HideEditor(true);
    // Every value is read before any is stored.
    std::vector<double> values;
    values.reserve(ModelDef.NumParams);
    for (int k = 0; k < ParamPages->PageCount(); ++k) {
        TbkStringGrid* grid = ParamPages->Pages(k)->StringGrid;
        const int n = Processes[pageProcess_[k]].ParamCount;
        for (int j = 1; j <= n; ++j) {
            try {
                values.push_back(StrToFloat(grid->Cells(kValueColumn, j).toStdString()));
            } catch (const EConvertError&) {
                // Show the cell, ready for correcting.
                ParamPages->SetActivePageIndex(k);
                grid->SetCurrentCell(kValueColumn, j);
                grid->scrollTo(grid->currentIndex());
                grid->setFocus();
                throw;
            }
        }
    }
    // The second pass stores the values in the same page and row order the first pass read them
    // in, with next counting through them.
    size_t next = 0;
    for (int k = 0; k < ParamPages->PageCount(); ++k) {
        const int p = pageProcess_[k];
        const int f = FirstParamIndex(p);
        for (int j = 1; j <= Processes[p].ParamCount; ++j) Params[f + j].Value = values[next++];
    }
    // Set even when no value differs.
    ParamsChanged = true;
}

bool TFmParameter::UpdateProcesses(QObject* /*button*/) {
    // The first confirmed update relabels Cancel as Close, since values are already applied after
    // it.
    if (!UpdateConfirmed) {
        if (CurrentPrompt().Message(Prompt::Kind::Warning, Prompt::Buttons::OKCancel,
                                    QStringLiteral("Previous parameter values will be lost if you proceed. Continue?")) !=
            Prompt::Answer::OK)
            return false;
        BtnClose->setText(QStringLiteral("&Close"));
        UpdateConfirmed = true;
    }
    // A conversion failure throws from here, skipping the refresh while leaving the confirmation
    // set.
    updateparams();
    FormShow(BtnUpdateProc);
    // The process table is refreshed only while it shows and lists processes.
    if (DataForm != nullptr && DataForm->isVisible() && DataForm->ShowingProcesses) DataForm->UpdateProcess();
    return true;
}

void TFmParameter::BtnUpdateProcClick() { UpdateProcesses(BtnUpdateProc); }

void TFmParameter::BtnShowAllProcessClick() {
    if (!UpdateProcesses(BtnShowAllProcess) || DataForm == nullptr) return;
    // The table stays usable beside the editor while the editor is modal:
    // it belongs to the editor's window while it shows.
    if (!DataForm->isVisible()) {
        // Makes the table a native window, so that windowHandle has something to reparent.
        DataForm->winId();
        if (QWindow* table = DataForm->windowHandle()) table->setTransientParent(windowHandle());
    }
    DataForm->ShowProcess();
    PlaceProcessTable();
}

// Beside the editor: on its right when the screen has room, else on its
// left; when neither side has room, the editor moves over so that both fit.
void TFmParameter::PlaceProcessTable() {
    // Table widths are compared against the available area. With area x 0 to 1919 and editor and
    // table 1000 wide, editor at 500: neither side fits, so the editor moves to x 0 and the table
    // to min(1000, 920) = 920.
    if (!isVisible()) return;
    const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    QRect editor = frameGeometry();
    QRect table = DataForm->frameGeometry();
    // The top follows the editor but is clamped so that the table's bottom stays inside the area.
    const int top = std::clamp(editor.top(), area.top(), std::max(area.top(), area.bottom() + 1 - table.height()));
    if (editor.right() + 1 + table.width() <= area.right() + 1) {
        table.moveTopLeft(QPoint(editor.right() + 1, top));
    } else if (editor.left() - table.width() >= area.left()) {
        table.moveTopLeft(QPoint(editor.left() - table.width(), top));
    } else {
        const int left = std::max(area.left(), area.right() + 1 - editor.width() - table.width());
        editor.moveLeft(left);
        move(editor.topLeft());
        table.moveTopLeft(QPoint(std::min(editor.right() + 1, area.right() + 1 - table.width()), top));
    }
    DataForm->move(table.topLeft());
}

void TFmParameter::HideProcessTable() {
    if (DataForm != nullptr && DataForm->isVisible()) DataForm->hide();
}

void TFmParameter::BtnOKClick() {
    updateparams();
    // The table goes as well, so it does not stay on screen under the editor it was placed beside.
    HideProcessTable();
    done(QDialog::Accepted);
}

void TFmParameter::BtnCloseClick() {
    HideProcessTable();
    done(QDialog::Rejected);
}

// The title bar and Escape act as Cancel.
void TFmParameter::reject() { BtnCloseClick(); }

}  // namespace quillan
