/*
 * Builds the two windows of a posterior sampling: a progress window fed once per iteration through
 * AddProgress, and a results window filled by Show and redrawn for one table row at a time by
 * ShowColumn. Start has to come before AddProgress, since it stores the options that the bar's
 * range and the sample counts are read from and clears the cached R-hat. Show copies the result
 * into result_ and builds the table from PosteriorTable's rows: the first row is the headings, and
 * each later row matches the result's column at the same index less one. ShowColumn then reads
 * result_ for the traces and the histogram.
 */
#include "ui/McmcDlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

#include "chart/qtext.h"
#include "mcmc/diagnostics.h"
#include "model/numbers.h"
#include "ui/prompt.h"

namespace quillan {

namespace {

// The windows are kept from one sampling to the next. A QPointer turns null when its window is
// deleted, and OnDemandWindow then makes a new one.
QPointer<TFmMcmcProgress> fmMcmcProgress;
QPointer<TFmMcmcResults> fmMcmcResults;

// The window computes the worst R-hat (which ranks every sample kept) at
// most this often.
constexpr qint64 kRhatEveryMs = 1000;

// The rows of the posterior's table shown without scrolling.
constexpr int kTableRowsShown = 8;

// R-hat as the summary table writes it, to three decimals.
QString RhatText(double rhat) { return Q(FormatShort(std::round(rhat * 1000) / 1000)); }

// The colour of chain k's trace.
QColor ChainColour(size_t k) {
    // Chain k takes colours[k % 10], so from the eleventh chain on the colours repeat; ShowColumn
    // hides the legend for more than ten chains.
    static const QRgb colours[] = {0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e, 0x9467bd,
                                   0x8c564b, 0xe377c2, 0x7f7f7f, 0xbcbd22, 0x17becf};
    return QColor::fromRgb(colours[k % std::size(colours)]);
}

// A plot with a title row above its axes.
QCPTextElement* AddTitle(QCustomPlot& plot) {
    // Inserting row 0 moves the axis rect down one row, so the title sits above it. Its text
    // starts empty and ShowColumn sets it.
    plot.plotLayout()->insertRow(0);
    auto* title = new QCPTextElement(&plot, QString(), QFont(plot.font().family(), 10, QFont::Bold));
    plot.plotLayout()->addElement(0, 0, title);
    return title;
}

// A vertical line across the plot at x.
QCPItemStraightLine* VerticalLine(QCustomPlot& plot, const QPen& pen) {
    // The line's position is set later, by PlaceVertical.
    auto* line = new QCPItemStraightLine(&plot);
    line->setPen(pen);
    return line;
}

void PlaceVertical(QCPItemStraightLine& line, double x) {
    // Two points at the same x, with y at 0 and at 1, define a vertical line, and
    // QCPItemStraightLine draws it across the whole plot whatever the y range is.
    line.point1->setCoords(x, 0);
    line.point2->setCoords(x, 1);
}

// "1 chain", "4 chains".
QString Chains(size_t n) { return QStringLiteral("%1 chain%2").arg(n).arg(n == 1 ? "" : "s"); }

// A cell marked in a colour of its own (a failing R-hat or ESS) keeps that
// colour in the selected row; the row is shown selected by a pale highlight
// on which the mark can be read.
class MarkedCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Unselected cells keep the default style; only the selected row gets the pale highlight
        // and the marked text colour.
        if (!option->state.testFlag(QStyle::State_Selected)) return;
        const QColor highlight = option->palette.color(QPalette::Highlight);
        // The highlight keeps its hue but takes saturation 45 and value 245, so it becomes pale
        // enough for dark or red text to be read on it.
        const QColor pale = QColor::fromHsv(highlight.hsvHue(), 45, 245);
        option->palette.setColor(QPalette::Highlight, pale);
        const QVariant mark = index.data(Qt::ForegroundRole);
        // A cell's own foreground (the red that Show gives failing R-hat and ESS cells) becomes
        // its selected text colour. Cells with no foreground of their own get the palette's normal
        // Text colour, so they read as they do unselected.
        option->palette.setColor(QPalette::HighlightedText, mark.canConvert<QBrush>()
                                                                 ? mark.value<QBrush>().color()
                                                                 : option->palette.color(QPalette::Text));
    }
};

}  // namespace

// ---- The progress ----

TFmMcmcProgress::TFmMcmcProgress(QWidget* parent) : TFmCancellableProgress(parent) {
    setObjectName(QStringLiteral("FmMcmcProgress"));
    setWindowTitle(QStringLiteral("Sampling the Posterior"));
    const auto label = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    LblSamples = label("LblSamples");
    LblAcceptance = label("LblAcceptance");
    LblRhat = label("LblRhat");
    LblRhat->setToolTip(QStringLiteral("The largest rank-normalised split R-hat of the sampled quantities; "
                                       "near 1 (below 1.01) when the chains agree"));
    PbIterations = new QProgressBar(this);
    PbIterations->setObjectName(QStringLiteral("PbIterations"));
    // BtnCancel is made by TFmCancellableProgress; here it is only tooltipped and placed.
    BtnCancel->setToolTip(QStringLiteral("Ends the sampling with the samples kept so far"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LblSamples);
    layout->addWidget(PbIterations);
    layout->addWidget(LblAcceptance);
    layout->addWidget(LblRhat);
    layout->addLayout(buttons);
    setMinimumWidth(420);
}

void TFmMcmcProgress::Start(const mcmc::Options& sampling) {
    // This resets the cancel request and DueToShow's first-report rule. Invalidating sinceRhat_
    // lets the first R-hat be computed without waiting a second.
    StartCancellable();
    sampling_ = sampling;
    sinceRhat_.invalidate();
    rhatKept_ = 0;
    worstRhat_ = 0;
    samplesText_ = QStringLiteral("Run at the start values...");
    LblSamples->setText(samplesText_);
    LblAcceptance->setText(QString());
    LblRhat->setText(QString());
    // The bar counts every iteration, burn-in and thinned ones included: with burnIn 1000, samples
    // 2000 and thin 5 it runs from 0 to 11000.
    PbIterations->setRange(0, sampling.burnIn + sampling.samples * sampling.thin);
    PbIterations->setValue(0);
}

void TFmMcmcProgress::AddProgress(const PosteriorProgress& progress) {
    // The last iteration is always shown, so the window ends on the final counts. Iterated is
    // emitted for every iteration, shown or not.
    if (DueToShow(progress.iteration == progress.iterations)) ShowProgress(progress);
    emit Iterated(progress.iteration);
}

void TFmMcmcProgress::ShowProgress(const PosteriorProgress& p) {
    const int chains = sampling_.chains;
    // Nothing kept yet means the burn-in is still running. With 4 chains and 250 of 1000 samples
    // kept per chain, the label reads "Samples: 1000 of 4000 (4 chains x 250)".
    samplesText_ = p.kept == 0 ? QStringLiteral("Burn-in: iteration %1 of %2").arg(p.iteration).arg(sampling_.burnIn)
                               : QStringLiteral("Samples: %1 of %2 (%3 x %4)")
                                     .arg(static_cast<long long>(p.kept) * chains)
                                     .arg(static_cast<long long>(sampling_.samples) * chains)
                                     .arg(Chains(static_cast<size_t>(chains)))
                                     .arg(p.kept);
    // This text replaces what ShowCancelling wrote, so a pending cancel has to be marked again
    // here.
    LblSamples->setText(CancelRequested() ? samplesText_ + QStringLiteral("   (cancelling)") : samplesText_);
    PbIterations->setValue(p.iteration);
    QString runs = QStringLiteral("Acceptance rate: %1   Runs: %2")
                       .arg(Q(FormatShort(std::round(p.acceptance * 1000) / 1000)))
                       .arg(p.runs);
    if (p.failedRuns > 0) runs += QStringLiteral(" (%1 failed)").arg(p.failedRuns);
    LblAcceptance->setText(runs);
    const bool last = p.iteration == p.iterations;
    // R-hat is computed only when samples are given, at least 4 are kept per chain, and more have
    // been kept than at the last computation. It also has to be the last iteration, the first
    // computation, or a second since the previous one, because WorstRhat ranks every kept sample
    // and costs far more than a label.
    if (p.samples != nullptr && p.kept >= 4 && p.kept != rhatKept_ &&
        (last || !sinceRhat_.isValid() || sinceRhat_.elapsed() >= kRhatEveryMs)) {
        worstRhat_ = mcmc::WorstRhat(*p.samples);
        rhatKept_ = p.kept;
        sinceRhat_.restart();
    }
    // rhatKept_ of 0 means no R-hat has been computed yet; a NaN from WorstRhat is also reported
    // as not known.
    LblRhat->setText(rhatKept_ == 0 || std::isnan(worstRhat_)
                         ? QStringLiteral("Worst R-hat: not known yet")
                         : QStringLiteral("Worst R-hat: %1 (of %2 samples per chain)")
                               .arg(RhatText(worstRhat_))
                               .arg(rhatKept_));
}

// samplesText_ holds the last progress shown, so the label keeps its numbers and only gains the
// mark.
void TFmMcmcProgress::ShowCancelling() { LblSamples->setText(samplesText_ + QStringLiteral("   (cancelling)")); }

// ---- The results ----

TFmMcmcResults::TFmMcmcResults(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FmMcmcResults"));
    setWindowTitle(QStringLiteral("Posterior Distribution"));
    LblOutcome = new QLabel(this);
    LblOutcome->setObjectName(QStringLiteral("LblOutcome"));
    LblOutcome->setWordWrap(true);
    GrPosterior = new QTableWidget(0, 0, this);
    GrPosterior->setObjectName(QStringLiteral("GrPosterior"));
    GrPosterior->verticalHeader()->hide();
    GrPosterior->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GrPosterior->setSelectionBehavior(QAbstractItemView::SelectRows);
    GrPosterior->setSelectionMode(QAbstractItemView::SingleSelection);
    // Every column of numbers as wide as its heading and numbers (the MCSE
    // headings are long); the symbols take the rest.
    GrPosterior->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    GrPosterior->setToolTip(QStringLiteral("Choose a row to see its traces and histogram"));
    // The table owns the delegate, as its parent.
    GrPosterior->setItemDelegate(new MarkedCellDelegate(GrPosterior));
    TabLeavesTable(*GrPosterior);

    ChTrace = new QCustomPlot(this);
    ChTrace->setObjectName(QStringLiteral("ChTrace"));
    ChTrace->setMinimumSize(380, 260);
    traceTitle_ = AddTitle(*ChTrace);
    ChTrace->xAxis->setLabel(QStringLiteral("Iteration"));
    // The chains' legend in a row of its own under the title, clear of the
    // traces.
    ChTrace->legend->setFont(QFont(font().family(), 8));
    ChTrace->legend->setBorderPen(Qt::NoPen);
    ChTrace->legend->setFillOrder(QCPLegend::foColumnsFirst);
    ChTrace->legend->setWrap(5);
    // The legend moves to row 1, under the title, and the axis rect moves to row 2. A stretch
    // factor of 0.001 holds that row near the legend's own height, so the traces take the rest.
    ChTrace->plotLayout()->insertRow(1);
    ChTrace->plotLayout()->addElement(1, 0, ChTrace->legend);
    ChTrace->plotLayout()->setRowStretchFactor(1, 0.001);

    ChHistogram = new QCustomPlot(this);
    ChHistogram->setObjectName(QStringLiteral("ChHistogram"));
    ChHistogram->setMinimumSize(300, 260);
    histogramTitle_ = AddTitle(*ChHistogram);
    ChHistogram->yAxis->setLabel(QStringLiteral("Samples"));
    // The bars, the median line and the interval lines are made once here; ShowColumn only changes
    // their data and positions.
    bars_ = new QCPBars(ChHistogram->xAxis, ChHistogram->yAxis);
    bars_->setPen(QPen(QColor(0x1f77b4).darker(130)));
    bars_->setBrush(QColor(0x1f77b4).lighter(150));
    median_ = VerticalLine(*ChHistogram, QPen(Qt::black, 1.5));
    for (QCPItemStraightLine*& line : interval_) line = VerticalLine(*ChHistogram, QPen(Qt::black, 1, Qt::DashLine));

    MmSummary = new QPlainTextEdit(this);
    MmSummary->setObjectName(QStringLiteral("MmSummary"));
    MmSummary->setReadOnly(true);

    auto* plots = new QHBoxLayout;
    plots->addWidget(ChTrace, 3);
    plots->addWidget(ChHistogram, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LblOutcome);
    layout->addWidget(GrPosterior);
    layout->addLayout(plots, 4);
    layout->addWidget(MmSummary, 1);
    layout->addLayout(QuestionRow(*this, QStringLiteral("Take the posterior medians into the parameters?"),
                                  QStringLiteral("&Take the posterior medians"), LblQuestion, BtnTake, BtnKeep));
    resize(1080, 720);
    // Only the current row is used, so choosing any cell of a row shows that row's quantity. The
    // row index is also the index into result_.columns.
    connect(GrPosterior, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (row >= 0) ShowColumn(row);
    });
}

void TFmMcmcResults::Show(const PosteriorResult& r, const mcmc::Options& sampling) {
    result_ = r;
    const QString kept = QStringLiteral("%1 x %2 samples").arg(Chains(r.values.size())).arg(r.Kept());
    LblOutcome->setText(r.outcome == PosteriorResult::Cancelled
                            ? QStringLiteral("The sampling was cancelled: the %1 kept so far are shown.").arg(kept)
                            : QStringLiteral("The sampling is done: %1.").arg(kept));

    // rows[0] is read without a check, so PosteriorTable is expected to return at least its
    // heading row.
    const TableRows rows = PosteriorTable(r);
    // The blocker lasts until Show returns, so clear() and setCurrentCell don't reach ShowColumn
    // through currentCellChanged while the table is half built.
    const QSignalBlocker blocker(GrPosterior);
    GrPosterior->clear();
    GrPosterior->setColumnCount(static_cast<int>(rows[0].size()));
    GrPosterior->setRowCount(static_cast<int>(rows.size()) - 1);
    QStringList headings;
    for (const std::string& h : rows[0]) headings << Q(h);
    GrPosterior->setHorizontalHeaderLabels(headings);
    // Only the symbol column stretches; the others keep the ResizeToContents mode set in the
    // constructor.
    GrPosterior->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Columns are found by their heading text, so the marking doesn't depend on the order of
    // PosteriorTable's columns.
    const int rhatColumn = static_cast<int>(headings.indexOf(QStringLiteral("R-hat")));
    const int bulkColumn = static_cast<int>(headings.indexOf(QStringLiteral("Bulk ESS")));
    const int tailColumn = static_cast<int>(headings.indexOf(QStringLiteral("Tail ESS")));
    const size_t chains = r.values.size();
    // The ESS limit depends on the number of chains, so the tooltips show the limit for this
    // result.
    const QString essLimit = Q(mcmc::EssText(mcmc::EssLimit(chains)));
    GrPosterior->horizontalHeaderItem(rhatColumn)
        ->setToolTip(QStringLiteral("Rank-normalised split R-hat: above 1.01 the chains do not agree yet"));
    GrPosterior->horizontalHeaderItem(bulkColumn)
        ->setToolTip(QStringLiteral("Bulk effective sample size: below %1 (100 per chain) too few independent "
                                    "samples for the centre of the distribution").arg(essLimit));
    GrPosterior->horizontalHeaderItem(tailColumn)
        ->setToolTip(QStringLiteral("Tail effective sample size, of the 5% and 95% quantiles: below %1 (100 per "
                                    "chain) too few independent samples for the tails").arg(essLimit));
    for (int row = 1; row < static_cast<int>(rows.size()); ++row) {
        const mcmc::Summary& s = r.columns[static_cast<size_t>(row - 1)].summary;
        for (int c = 0; c < static_cast<int>(rows[0].size()); ++c) {
            auto* item = new QTableWidgetItem(Q(rows[static_cast<size_t>(row)][static_cast<size_t>(c)]));
            if (c > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Failing R-hat and ESS cells are marked in red, which MarkedCellDelegate keeps in the
            // selected row.
            if ((c == rhatColumn && mcmc::RhatFails(s.rhat)) || (c == bulkColumn && mcmc::EssFails(s.ess, chains)) ||
                (c == tailColumn && mcmc::EssFails(s.essTail, chains)))
                item->setForeground(QColor(0xb00000));
            GrPosterior->setItem(row - 1, c, item);
        }
    }
    GrPosterior->resizeRowsToContents();
    // Never narrower than its columns: a horizontal scroll bar would cover
    // the rows of a table as high as its rows.
    QHeaderView* header = GrPosterior->horizontalHeader();
    // The symbol column is as wide as the wider of its heading and its longest symbol plus 12
    // pixels. The frame and the width of every other column are added to that.
    int width = header->sectionSizeHint(0);
    for (int row = 0; row < GrPosterior->rowCount(); ++row)
        width = std::max(width, GrPosterior->fontMetrics().horizontalAdvance(GrPosterior->item(row, 0)->text()) + 12);
    width += 2 * GrPosterior->frameWidth();
    for (int c = 1; c < GrPosterior->columnCount(); ++c) width += header->sectionSize(c);
    GrPosterior->setMinimumWidth(width);
    // As high as its rows, up to eight; the plots take the rest.
    int height = GrPosterior->horizontalHeader()->sizeHint().height() + 2 * GrPosterior->frameWidth();
    for (int row = 0; row < std::min(GrPosterior->rowCount(), kTableRowsShown); ++row)
        height += GrPosterior->rowHeight(row);
    GrPosterior->setFixedHeight(height);
    // Signals are blocked, so selecting row 0 doesn't draw anything; the explicit ShowColumn(0)
    // does.
    GrPosterior->setCurrentCell(0, 0);
    ShowColumn(0);

    // The summary and its warnings without scrolling, up to a dozen lines.
    const QString summary = Q(PosteriorSummaryText(r, sampling));
    MmSummary->setPlainText(summary);
    // One line more than the newlines, capped at 12: a summary with 5 newlines gets 6 lines, and
    // longer summaries scroll.
    const int lines = std::min(static_cast<int>(summary.count(QLatin1Char('\n'))) + 1, 12);
    MmSummary->setMinimumHeight(lines * MmSummary->fontMetrics().lineSpacing() +
                                2 * (MmSummary->frameWidth() +
                                     static_cast<int>(MmSummary->document()->documentMargin())) + 4);
    CenterWindow(*this, parentWidget());
}

void TFmMcmcResults::ShowColumn(int column) {
    // Rows outside the result, such as -1 when no cell is current, are ignored.
    if (column < 0 || column >= static_cast<int>(result_.columns.size())) return;
    const size_t j = static_cast<size_t>(column);
    const PosteriorColumn& c = result_.columns[j];
    const QString name = Q(c.name);

    // The trace: each chain's samples against their iterations.
    ChTrace->clearGraphs();
    // This gathers every chain's values of the quantity for the histogram.
    std::vector<double> all;
    for (size_t k = 0; k < result_.values.size(); ++k) {
        QCPGraph* graph = ChTrace->addGraph();
        graph->setPen(QPen(ChainColour(k), 1));
        graph->setName(QStringLiteral("Chain %1").arg(k + 1));
        QVector<double> x, y;
        for (size_t s = 0; s < result_.values[k].size(); ++s) {
            // The x of each sample is its iteration from result_.iterations, not its position in
            // the chain.
            x << result_.iterations[k][s];
            y << result_.values[k][s][j];
            all.push_back(result_.values[k][s][j]);
        }
        // Passing true tells QCustomPlot the keys are already sorted, so the iterations are taken
        // in ascending order.
        graph->setData(x, y, true);
    }
    traceTitle_->setText(QStringLiteral("%1: each chain's samples").arg(name));
    ChTrace->yAxis->setLabel(name);
    // Past ten chains the colours repeat, so the legend could no longer tell the chains apart and
    // is hidden.
    ChTrace->legend->setVisible(result_.values.size() <= 10);
    ChTrace->rescaleAxes();
    const QCPRange y = ChTrace->yAxis->range();
    // 5% of the range is added at each end. A flat trace gets 1% of its value, at least 1e-12, so
    // that a constant 3 shows from 2.97 to 3.03 rather than as an empty range.
    const double pad = y.size() > 0 ? y.size() / 20 : std::max(std::fabs(y.lower) / 100, 1e-12);
    ChTrace->yAxis->setRange(y.lower - pad, y.upper + pad);
    ChTrace->replot();

    // The histogram of all chains' samples, with the median and the 95%
    // interval.
    const mcmc::Histogram h = mcmc::MakeHistogram(all, mcmc::HistogramBins(all.size()));
    // When all samples are equal, h.width is 0 and the one bar is given 1% of |low| (at least
    // 1e-12) so it can be seen. The keys still use h.width, so the bar sits at h.low.
    const double width = h.width > 0 ? h.width : std::max(std::fabs(h.low) / 100, 1e-12);
    QVector<double> keys, counts;
    int highest = 0;
    for (size_t b = 0; b < h.counts.size(); ++b) {
        keys << h.low + (static_cast<double>(b) + 0.5) * h.width;
        counts << h.counts[b];
        highest = std::max(highest, h.counts[b]);
    }
    bars_->setWidth(width);
    bars_->setData(keys, counts, true);
    PlaceVertical(*median_, c.summary.q50);
    PlaceVertical(*interval_[0], c.summary.q025);
    PlaceVertical(*interval_[1], c.summary.q975);
    histogramTitle_->setText(QStringLiteral("%1: median and 95% interval").arg(name));
    ChHistogram->xAxis->setLabel(name);
    // The x axis covers the bins plus one bar width at each side: low 2, width 0.5 and 10 bins
    // give an axis from 1.5 to 7.5.
    const double span = h.width > 0 ? h.width * static_cast<double>(h.counts.size()) : width;
    ChHistogram->xAxis->setRange(h.low - width, h.low + span + width);
    // The y axis reaches 10% above the tallest bar, and at least to 1.
    ChHistogram->yAxis->setRange(0, std::max(1.0, highest * 1.1));
    ChHistogram->replot();
}

// ---- The windows on demand ----

TFmMcmcProgress* McmcProgressWindow(QWidget* parent) { return OnDemandWindow(fmMcmcProgress, parent); }
// OnDemandWindow makes the window again when parent's window has changed, so the caller always
// gets a window of the current parent window.
TFmMcmcResults* McmcResultsWindow(QWidget* parent) { return OnDemandWindow(fmMcmcResults, parent); }

}  // namespace quillan
