// The output display: one output file as a table of all its columns or as a
// chart of up to ten chosen series against one chosen series, with the
// series and axis dialogs, printing and export of the chart, and copying of
// table cells. Opened modally by the main window's Output commands and by
// the end of a run with AutoChart checked.
//
// The data store is one OutputTable: an array of the file's numbers,
// already rounded as the cells show them, under a Qt table model that makes
// text only for the cells on screen. The chart is drawn from it, so it plots
// exactly the numbers the cells show.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QListWidget>
#include <QPointer>
#include <QTableView>

#include <functional>
#include <optional>
#include <vector>

#include "chart/outputchart.h"
#include "ui/desktopmodel.h"
#include "files/obsfile.h"
#include "files/outputtable.h"
#include "fit/posterior.h"

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QRadioButton;

namespace quillan {

class TPnCalibrate;

// A list whose items flow into a given number of columns of equal width.
class ColumnList : public QListWidget {
    Q_OBJECT
public:
    explicit ColumnList(QWidget* parent = nullptr);
    void SetColumns(int columns);
    int Columns() const { return columns_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Relayout();
    int columns_ = 1;
};

// The table model over the display's data store. View rows: 0 is the units
// row (grid row 2), 1 onward the data rows (grid row 3 onward); the column
// numbers and names (grid rows 0 and 1) are the horizontal heading, which
// stays fixed.
class OutputTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit OutputTableModel(const OutputTable& table, QObject* parent = nullptr)
        : QAbstractTableModel(parent), table_(table) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Around every change of the store.
    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }

private:
    const OutputTable& table_;
};

// The table view: read-only, the time column and the heading stay in place
// while the rest scrolls; Ctrl+C copies the selected cells (all cells when
// none is selected) as tab-separated text with the name and unit rows on
// top.
class OutputTableView : public QTableView {
    Q_OBJECT
public:
    OutputTableView(const OutputTable& table, QWidget* parent = nullptr);
    void setModel(QAbstractItemModel* model) override;
    // The text Ctrl+C puts on the clipboard.
    QString SelectionAsText() const;
    void CopySelection();
    QTableView* FrozenColumn() const { return frozen_; }
    // Every column as wide as its heading and the rows in sight need.
    void FitAllColumns();
    // What a number cell shows in `room` pixels: its whole text when that
    // fits, else "#" marks, never a cut number that could be misread.
    static QString ShownNumber(const QString& text, const QFontMetrics& metrics, int room);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

private:
    void UpdateFrozenGeometry();
    const OutputTable& table_;
    QTableView* frozen_;
};

class TFmDisplayData : public QDialog {
    Q_OBJECT
public:
    explicit TFmDisplayData(QWidget* parent = nullptr);
    ~TFmDisplayData() override;

    // ---- Controls ----
    QMenuBar* MainMenu;
    QMenu* MWindow;
    QAction* MINewFile;
    QAction* MIFitColumns;
    QAction* MICloseDisplay;
    QMenu* MChart;
    QAction* MIUpdateChart;
    QMenu* MXAxis;
    QAction* MIDefineX;
    QAction* MIScaleX;
    QMenu* MYAxis;
    QAction* MIDefineY;
    QAction* MIScaleY;
    QAction* MIObservations;
    QAction* MIClearObservations;
    QAction* MIModelBand;
    QAction* MIPredictiveBand;
    QAction* MIPrintChart;
    QAction* MIExportChart;
    QWidget* PnChartArea;  // the chart, and the calibration panel's corner
    OutputChart* ChOutput;
    OutputTableView* SgModelOutput;
    QWidget* PnBottom;
    QWidget* PnBottomRight;
    QLabel* LblSeries;
    ColumnList* LbxSeries;
    QGroupBox* RgValueType;
    QRadioButton* RbActual;
    QRadioButton* RbRelative;
    QRadioButton* RbCumulative;
    QPushButton* BtnUpdateChart;
    QPushButton* BtnClearSeries;
    QPushButton* BtnCloseDisplay;

    // ---- State ----
    QString DisplayFileName;
    bool TableMode = false;
    bool ReloadOnShow = true;
    QString XSeriesName = QStringLiteral("Time");
    QStringList YSeries;  // the dependent series of the last update
    bool AxisIsX = false;
    bool AutoChart = false;
    OutputTable Table;
    OutputTableModel* TableModel;
    // Called after every chart update from the window (the calibration
    // panel refreshes its values there).
    std::function<void()> AfterChartUpdate;
    // The calibration panel in the chart area's lower right corner.
    TPnCalibrate* pnCalibrate;
    // The observations drawn on the chart and compared with the plotted
    // series; empty until Chart > Observations loads a file.
    ObservationSet Observations;
    QString ObservationFileName;
    // Called by the panel's Fit button (enabled with observations loaded and
    // a parameter in a slot).
    std::function<void()> FitHandler;
    // The posterior of the last "Bayesian (MCMC)" fit from the chart that
    // kept samples, whatever the answer to its results; Predictive Band
    // draws from it. A new posterior replaces it.
    std::optional<PosteriorResult> Posterior;
    // The threads the band's draws run on: all cores for 0.
    int BandThreads = 0;

    // ---- Operations ----
    void LoadOutputFile();
    void ClearTable();
    void UpdateChart();
    void CollectYSeries();
    // False (after the ten-series message) when ten names are taken already.
    bool AddYSeries(const QString& name);
    static void FillListBox(QListWidget& list);
    void FitListColumns(ColumnList& list);
    void SetAxisScale(bool axisIsX, bool automatic, double increment = 0, double minimum = 0, double maximum = 0);
    void SetAxisLogarithmic(bool axisIsX, bool logarithmic);
    int FindColumn(const QString& name) const;
    double columnmax(int column) const;
    double columnmin(int column) const;
    // The "Plot as" choice: 0 actual, 1 relative, 2 cumulative.
    int PlotAsIndex() const;
    // A cell's text, numbered as the grid (row 0 the column numbers, 1 the
    // names, 2 the units, 3 onward the data).
    QString Cell(int col, int row) const { return QString::fromStdString(Table.CellText(col, row)); }
    int RowCount() const { return Table.RowCount(); }
    int ColCount() const { return Table.ColumnCount(); }
    // Places `panel` in the lower right corner of the chart area, beside the
    // plot; the chart keeps clear of it.
    void SetCornerPanel(QWidget* panel);

    // ---- Handlers ----
    // The showing steps; in the chart view a file loaded by them is drawn at
    // once with the chosen series (true then), so that the chart never shows
    // another file's points under this file's caption.
    bool FormShow();
    void BtnUpdateChartClick();
    void BtnClearSeriesClick();
    void BtnCloseDisplayClick();
    void MINewFileClick();
    void ChooseSeries(bool xAxis);
    void ScaleClick(bool xAxis);
    void MIPrintChartClick();
    void MIExportChartClick();
    void MIObservationsClick();
    void MIClearObservationsClick();
    // Draw the median and the 95% model band (the model's output) or the
    // 95% predictive band (the output plus a draw of the observation error)
    // of the plotted series over runs of draws from the posterior; enabled
    // while there is a posterior.
    void MIModelBandClick() { BandClick(BandKind::Model); }
    void MIPredictiveBandClick() { BandClick(BandKind::Predictive); }
    void BandClick(BandKind kind);
    // Takes the predictive band off the chart. A band belongs to the run it
    // was drawn for: another file, a new run, new observations and changed
    // parameters take it away.
    void DropBand();
    // A fit from the chart has results: its band, if any, goes; the
    // posterior of a Bayesian fit (null for another method) is kept.
    void FitResultsReady(const PosteriorResult* posterior);
    // Reads an observation file whole (a failure keeps the observations
    // loaded before and raises the reader's message, naming the line) and
    // draws it on the chart.
    void LoadObservations(const QString& path);
    // Redraws the observations and the previous run over the series.
    void RefreshOverlays();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void BuildControls();
    void Arrange();
    void PlaceCornerPanel();
    void ShowOwnDialog(QDialog& dialog);
    QWidget* cornerPanel_ = nullptr;
    QWidget* dialogOwner_ = nullptr;  // the series and axis dialogs' first parent
    std::vector<QPointer<QDialog>> ownDialogs_;
    // The window read its file as it showed, and the table has not shown
    // since: its columns are to be fitted.
    bool fitColumnsOnShow_ = false;
    // The parameter values the band on the chart was drawn with.
    std::vector<double> bandParams_;
};

// The export size question: width and height of the image, the chart's size
// on screen to start with.
class TDlgExportSize : public QDialog {
    Q_OBJECT
public:
    explicit TDlgExportSize(QWidget* parent = nullptr);
    class QSpinBox* EdWidth;
    class QSpinBox* EdHeight;
};

}  // namespace quillan
