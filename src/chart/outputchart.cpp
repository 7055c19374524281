/*
 * Draws columns of an output table as up to kMaxSeries scatter series on a QCustomPlot chart, adds
 * overlays for observations, a kept previous run and predictive bands, and writes the chart as
 * PNG, PDF or SVG or sends it to a printer. Update refills the series from the table:
 * ScaleExtremes picks a power of ten F, FillSeries divides the values by it, and SetYRange sets
 * the left range. DrawOverlays rebuilds every overlay graph from the stored observations, previous
 * points and band, and TakeInOverlays then widens the axes to take those graphs in, so it only has
 * effect after them. Each axis keeps its settings (automatic, limits, increment, logarithmic),
 * which are copied into one of two ChartTicker objects; updateY_ and yFromUpdate_ remember the
 * left range set by the last Update, and TakeInOverlays widens from that range. Export and PrintTo
 * change the axis rect's minimum margins while they draw and put them back afterwards.
 */
#include "chart/outputchart.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPrinter>
#include <QSet>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>

#include "chart/qtext.h"
#include "files/obsfile.h"
#include "files/outputtable.h"
#include "run/objective.h"
#include "files/textfile.h"
#include "model/fparith.h"
#include "model/numbers.h"
#include "model/stypes.h"

namespace quillan {

namespace {

// Marker shape plus fill and outline colours. A QColor built from a QRgb ignores the alpha byte,
// so every colour in kLooks is opaque.
struct SeriesLook {
    QCPScatterStyle::ScatterShape shape;
    QRgb fill;
    QRgb outline;
};

// Markers and colours of Series1 to Series10.
constexpr SeriesLook kLooks[kMaxSeries] = {
    {QCPScatterStyle::ssSquare, 0xFF0000, 0xFF0000},
    {QCPScatterStyle::ssCircle, 0x00FFFF, 0x00FFFF},
    {QCPScatterStyle::ssTriangle, 0x0080C0, 0x0080C0},
    {QCPScatterStyle::ssPlus, 0x0000FF, 0x0000FF},
    {QCPScatterStyle::ssTriangleInverted, 0x800040, 0x800040},
    {QCPScatterStyle::ssTriangle, 0x80FF80, 0x80FF80},
    {QCPScatterStyle::ssCircle, 0x008000, 0x008000},
    {QCPScatterStyle::ssDiamond, 0x808000, 0x800040},
    {QCPScatterStyle::ssSquare, 0xFF8000, 0xFF8000},
    {QCPScatterStyle::ssTriangleInverted, 0x800040, 0x408080},
};

// Series markers are drawn this many pixels wide. Legend icons use kLegendMarkerSize instead, so
// they can still be seen.
constexpr double kMarkerSize = 2;
constexpr double kLegendMarkerSize = 8;
// Smallest width an axis range is given. A range such as min = max = 5 becomes [5, 5 + 1e-10], so
// the axis never has zero width.
constexpr double kNarrowestRange = 1e-10;


}  // namespace

// ---- Series ----

ChartSeries::ChartSeries(QCPAxis* keyAxis, QCPAxis* valueAxis) : QCPGraph(keyAxis, valueAxis) {
    // The graph's own sampling of a long series keeps only the points strictly
    // inside the value range: a series that holds its maximum, which the zero
    // rule makes the top of the range, would lose every point on that top.
    // drawScatterPlot thins the points itself, one marker per pixel, and
    // keeps those on the ends of the range.
    setAdaptiveSampling(false);
}

// Widens the clip by half the marker, plus the pen width rounded up, plus one pixel. With size 2
// and pen width 1 that is ceil(1 + 1) + 1 = 3 pixels on each side, so markers on the axis edges
// are not cut off.
QRect ChartSeries::clipRect() const {
    const int reach = static_cast<int>(std::ceil(scatterStyle().size() / 2 + pen().widthF())) + 1;
    return QCPGraph::clipRect().adjusted(-reach, -reach, reach, reach);
}

// Draws a copy of the scatter style at the legend size and centres it in the icon rect. The
// plotted markers keep their size of 2.
void ChartSeries::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const {
    QCPScatterStyle style(scatterStyle());
    style.setSize(kLegendMarkerSize);
    style.applyTo(painter, pen());
    style.drawShape(painter, rect.center());
}

// Receives points already turned into pixel coordinates. The first point seen for each rounded
// pixel is kept, in the order the points arrive.
void ChartSeries::drawScatterPlot(QCPPainter* painter, const QVector<QPointF>& scatters,
                                   const QCPScatterStyle& style) const {
    // A long series puts many points on the same pixel: draw each pixel once.
    // Only the points within the axis ranges are drawn (the clip rectangle
    // reaches further so that their markers are drawn whole).
    const QRectF inside = QRectF(keyAxis()->axisRect()->rect()).adjusted(-1.5, -1.5, 1.5, 1.5);
    // Holds the packed pixel key of every point already kept, so each later point on the same
    // pixel can be dropped.
    QSet<quint64> seen;
    seen.reserve(scatters.size());
    QVector<QPointF> points;
    points.reserve(scatters.size());
    for (const QPointF& p : scatters) {
        if (!inside.contains(p)) continue;
        // Puts the rounded x in the high 32 bits and the rounded y in the low 32 bits. For
        // example, (10.4, 20.6) rounds to pixel (10, 21) and gives the key (10 << 32) | 21.
        const quint64 key = (quint64(quint32(qRound(p.x()))) << 32) | quint32(qRound(p.y()));
        if (!seen.contains(key)) {
            seen.insert(key);
            points.push_back(p);
        }
    }
    // The PDF, SVG and print paths set these modes. There each marker is drawn as a vector shape,
    // and no cached image is used.
    const bool vector = painter->modes().testFlag(QCPPainter::pmVectorized) ||
                        painter->modes().testFlag(QCPPainter::pmNoCaching);
    if (vector) {
        style.applyTo(painter, pen());
        for (const QPointF& p : points) style.drawShape(painter, p);
        return;
    }
    // For raster output one marker is drawn once into an image, which is then copied to every
    // point. The image side is ceil(size + pen width) + 4, so size 2 with pen width 1 gives 7
    // pixels, with room left for antialiasing.
    const int side = static_cast<int>(std::ceil(style.size() + pen().widthF())) + 4;
    QImage marker(side, side, QImage::Format_ARGB32_Premultiplied);
    marker.fill(Qt::transparent);
    {
        // The painter is scoped so that it finishes with the image before the image is copied onto
        // the plot.
        QCPPainter markerPainter(&marker);
        markerPainter.setAntialiasing(painter->antialiasing());
        style.applyTo(&markerPainter, pen());
        style.drawShape(&markerPainter, side / 2.0, side / 2.0);
    }
    // Shifts each copy by half the image side, so the marker's centre sits on the point.
    const QPointF offset(side / 2.0, side / 2.0);
    for (const QPointF& p : points) painter->drawImage(p - offset, marker);
}

// Draws the legend icon of a band: a strip of areaBrush over the middle three fifths of the rect's
// height (for height 10, from 2 to 8), then a line only if the graph has a pen. Of the band
// graphs, only the median line is given one.
void BandGraph::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const {
    if (areaBrush.style() != Qt::NoBrush)
        painter->fillRect(rect.adjusted(0, rect.height() / 5, 0, -rect.height() / 5), areaBrush);
    if (pen().style() == Qt::NoPen) return;
    applyDefaultAntialiasingHint(painter);
    painter->setPen(pen());
    painter->drawLine(QLineF(rect.left(), rect.center().y(), rect.right(), rect.center().y()));
}

// ---- Ticks ----

QString ChartTicker::FormatValue(double value) const {
    // -0.0 compares equal to 0, so this assignment replaces a negative zero with a positive zero.
    if (value == 0) value = 0;  // no "-0"
    // The C locale writes '.' as the decimal point whatever the system locale is, so labels look
    // the same everywhere.
    QLocale c = QLocale::c();
    if (format_ == Format::Bottom) {
        // QLocale::c() leaves out group separators by default. Resetting the options writes them,
        // so 12345.67 becomes "12,345.7".
        c.setNumberOptions(QLocale::DefaultNumberOptions);  // "#,##0.0": groups of thousands
        return c.toString(value, 'f', 1);
    }
    // "####0.#####": at most five decimals, none written when zero.
    QString text = c.toString(value, 'f', 5);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    // A small negative value such as -0.000001 is written as "-0.00000", which the trimming turns
    // into "-0".
    if (text == QLatin1String("-0")) text = QStringLiteral("0");
    return text;
}

// A fixed increment is used only if it gives at most 1000 steps. A range of 0 to 100 with an
// increment of 0.05 would need 2000 steps, so it falls back to the default step.
double ChartTicker::getTickStep(const QCPRange& range) {
    if (increment > 0 && range.size() / increment <= 1000) return increment;
    return QCPAxisTicker::getTickStep(range);
}

QVector<double> ChartTicker::createTickVector(double tickStep, const QCPRange& range) {
    // Powers of ten are used only on a log axis whose lower end is positive. Otherwise the default
    // linear ticks are used.
    if (!logarithmic || range.lower <= 0) return QCPAxisTicker::createTickVector(tickStep, range);
    // Powers of ten, every so many decades to keep about the tick count;
    // within less than two decades also 2 and 5 times each power.
    QVector<double> ticks;
    // For a range of 3 to 4000, first is 0 and last is ceil(3.6) = 4, so there are 4 decades. With
    // tickCount 5 the step is (4 + 4) / 5 = 1, giving 1, 10, 100, 1000 and 10000.
    const int first = static_cast<int>(std::floor(std::log10(range.lower)));
    const int last = static_cast<int>(std::ceil(std::log10(range.upper)));
    const int decades = std::max(1, last - first);
    // For a range of 3 to 9 there is only one decade (0 to 1), so the ticks are 1, 2, 5, 10, 20
    // and 50.
    if (decades < 2) {
        for (int e = first; e <= last; ++e)
            for (double m : {1.0, 2.0, 5.0}) ticks << m * std::pow(10.0, e);
    } else {
        const int step = std::max(1, (decades + tickCount() - 1) / std::max(1, tickCount()));
        for (int e = first; e <= last; e += step) ticks << std::pow(10.0, e);
    }
    return ticks;
}

QVector<double> ChartTicker::createSubTickVector(int subTickCount, const QVector<double>& ticks) {
    // Log axes and fixed increments get no subticks. Only the main ticks are drawn.
    if (logarithmic || increment > 0) return {};
    return QCPAxisTicker::createSubTickVector(subTickCount, ticks);
}

// The locale, format character and precision that QCustomPlot passes are ignored. Every label goes
// through FormatValue.
QString ChartTicker::getTickLabel(double tick, const QLocale&, QChar, int) { return FormatValue(tick); }

// Makes the default ticks first. When the bottom axis is labelled by a series with a label column
// and data, each tick is then moved onto a data key.
void ChartTicker::generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                            QVector<double>& ticks, QVector<double>* subTicks, QVector<QString>* tickLabels) {
    QCPAxisTicker::generate(range, locale, formatChar, precision, ticks, subTicks, tickLabels);
    if (labelled == nullptr || labelled->labelColumn < 0 || labelled->data()->isEmpty()) return;
    // Each tick moves to the nearest point in range and shows its label.
    const auto data = labelled->data();
    QVector<double> snapped;
    for (double t : ticks) {
        // The first point at or after t (none when t lies beyond the last
        // point), or the one before it, whichever is nearer.
        const auto it = data->findBegin(t, false);
        // findBegin without an expanded range returns the first point whose key is at or after t.
        // When it returns end, the last point is used, which exists because the data were checked
        // to be non-empty.
        double best = it != data->constEnd() ? it->key : (it - 1)->key;
        // With keys 0, 10 and 20 and t = 12, the iterator is at 20 and the point before it is 10.
        // Since |10 - 12| < |20 - 12|, the tick snaps to 10.
        if (it != data->constBegin() && it != data->constEnd()) {
            const double before = (it - 1)->key;
            if (std::fabs(before - t) < std::fabs(best - t)) best = before;
        }
        // Ticks whose nearest point lies outside the visible range are dropped.
        if (best < range.lower || best > range.upper) continue;
        // The ticks arrive in ascending order, so any that snap to the same point are next to each
        // other. Each point gets only one tick.
        if (!snapped.isEmpty() && snapped.last() == best) continue;
        snapped << best;
    }
    ticks = snapped;
    // The default subticks would not line up with the moved ticks, so they are removed.
    if (subTicks != nullptr) subTicks->clear();
    if (tickLabels != nullptr) {
        tickLabels->clear();
        // Each label is the label column's text for the tick's key, not the key as a number.
        for (double t : ticks) tickLabels->append(Q(OutputTable::FormatForColumn(labelled->labelColumn, t)));
    }
}

// ---- Chart ----

OutputChart::OutputChart(QWidget* parent) : QCustomPlot(parent) {
    setObjectName(QStringLiteral("ChOutput"));
    // Antialiasing is turned off while the user drags, to keep dragging fast.
    setNoAntialiasingOnDrag(true);
    // Labels are cached as pixmaps on screen. The vector export paths turn this off with
    // pmNoCaching, so labels stay text.
    setPlottingHint(QCP::phCacheLabels, true);
    // Adds a new row 0 for the title above the axis rect, which moves down to row 1.
    plotLayout()->insertRow(0);
    title_ = new QCPTextElement(this, QString(), QFont(font().family(), 12, QFont::Bold));
    plotLayout()->addElement(0, 0, title_);

    // The tickers are kept as members, so the chart can change their increment, log flag and
    // labelled series directly.
    xTicker_.reset(new ChartTicker(ChartTicker::Format::Bottom));
    yTicker_.reset(new ChartTicker(ChartTicker::Format::Left));
    xAxis->setTicker(xTicker_);
    yAxis->setTicker(yTicker_);
    xAxis->setLabel(QStringLiteral("Time"));

    // All kMaxSeries series are created once here and kept hidden. Update refills and shows them,
    // and never creates or deletes any.
    for (int k = 0; k < kMaxSeries; ++k) {
        auto* s = new ChartSeries(xAxis, yAxis);
        s->setObjectName(QStringLiteral("Series%1").arg(k + 1));
        s->setLineStyle(QCPGraph::lsNone);
        // Markers of 2 by 2 pixels gain nothing from smoothing, which costs
        // most of the drawing time of a long series.
        s->setAntialiasedScatters(false);
        const SeriesLook& look = kLooks[k];
        s->setPen(QPen(QColor(look.outline)));
        s->setScatterStyle(QCPScatterStyle(look.shape, QColor(look.outline), QColor(look.fill), kMarkerSize));
        s->setVisible(false);
        // A series is added to the legend only when SetSeriesVisible shows it.
        s->removeFromLegend();
        series_[k] = s;
    }
    // The legend goes under the title, outside the plot, so that it covers
    // no point: its entries side by side, five to a row (see PlaceLegend).
    axisRect()->insetLayout()->take(legend);
    legend->setFillOrder(QCPLegend::foColumnsFirst);
    legend->setWrap(5);
    legend->setMargins(QMargins(4, 2, 4, 2));
    legend->setVisible(false);  // until a series shows

    // The bottom axis starts automatic, the left one with a fixed range.
    SetAxisAutomatic(true);
    SetAxisRange(false, 0, 1);
}

void OutputChart::SetTitle(const QString& title) { title_->setText(title); }
QString OutputChart::Title() const { return title_->text(); }

void OutputChart::SetAxisTitle(bool x, const QString& title) { Axis(x)->setLabel(title); }
QString OutputChart::AxisTitle(bool x) const { return Axis(x)->label(); }

ChartTicker& OutputChart::Ticker(bool x) const { return x ? *xTicker_ : *yTicker_; }

// Copies the stored limits to the axis. The queued replot merges several changes into one redraw.
void OutputChart::ApplyRange(bool x) {
    const TAxisSettings& s = AxisSettings(x);
    Axis(x)->setRange(s.minimum, s.maximum);
    replot(QCustomPlot::rpQueuedReplot);
}

void OutputChart::SetAxisAutomatic(bool x) {
    Settings(x).automatic = true;
    RecomputeAutomatic(x);
}

// The two ends may be given in either order: (5, 2) becomes [2, 5]. Setting a range always makes
// the axis fixed.
void OutputChart::SetAxisRange(bool x, double a, double b) {
    TAxisSettings& s = Settings(x);
    s.automatic = false;
    s.minimum = std::min(a, b);
    s.maximum = std::max(a, b);
    if (s.maximum - s.minimum < kNarrowestRange) s.maximum = s.minimum + kNarrowestRange;
    ApplyRange(x);
}

// The increment is stored in the settings and also in the ticker, where getTickStep reads it.
void OutputChart::SetAxisIncrement(bool x, double increment) {
    Settings(x).increment = increment;
    Ticker(x).increment = increment;
    replot(QCustomPlot::rpQueuedReplot);
}

// Switching to a log scale limits the data to positive values, so an automatic range is computed
// again for the new domain.
void OutputChart::SetLogarithmic(bool x, bool logarithmic) {
    Settings(x).logarithmic = logarithmic;
    Ticker(x).logarithmic = logarithmic;
    Axis(x)->setScaleType(logarithmic ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
    if (AxisSettings(x).automatic) RecomputeAutomatic(x);
    replot(QCustomPlot::rpQueuedReplot);
}

// Takes the union of the key or value ranges of the visible series. With a log scale only positive
// values count. When no visible series has data, the stored range stays as it was.
void OutputChart::RecomputeAutomatic(bool x) {
    TAxisSettings& s = Settings(x);
    if (!s.automatic) return;
    const QCP::SignDomain domain = s.logarithmic ? QCP::sdPositive : QCP::sdBoth;
    bool any = false;
    QCPRange range;
    for (ChartSeries* series : series_) {
        if (!series->visible()) continue;
        bool found = false;
        const QCPRange r = x ? series->getKeyRange(found, domain) : series->getValueRange(found, domain);
        if (!found) continue;
        if (!any) range = r;
        else range.expand(r);
        any = true;
    }
    if (!any) return;
    s.minimum = range.lower;
    s.maximum = range.upper;
    if (s.maximum - s.minimum < kNarrowestRange) s.maximum = s.minimum + kNarrowestRange;
    ApplyRange(x);
}

// Uses all signs, even on a log axis. lo and hi are left untouched when it returns false.
bool OutputChart::VisibleYExtremes(double& lo, double& hi) const {
    bool any = false;
    for (ChartSeries* series : series_) {
        if (!series->visible()) continue;
        bool found = false;
        const QCPRange r = series->getValueRange(found);
        if (!found) continue;
        lo = any ? std::min(lo, r.lower) : r.lower;
        hi = any ? std::max(hi, r.upper) : r.upper;
        any = true;
    }
    return any;
}

// The legend's row in the layout is checked again after each change, because the number of entries
// may have gone to zero or up from it.
void OutputChart::SetSeriesVisible(int k, bool visible) {
    ChartSeries* s = Series(k);
    s->setVisible(visible);
    if (visible) s->addToLegend();
    else s->removeFromLegend();
    PlaceLegend();
}

// The legend counts as placed only when there are more than two rows (title, legend, axis rect)
// and row 1 holds the legend.
void OutputChart::PlaceLegend() {
    // Only a legend with entries has a row of the layout: an empty one would
    // hold the plot to its own width.
    const bool show = legend->itemCount() > 0;
    legend->setVisible(show);
    const bool placed = plotLayout()->rowCount() > 2 && plotLayout()->element(1, 0) == legend;
    if (show && !placed) {
        plotLayout()->insertRow(1);
        plotLayout()->addElement(1, 0, legend);
        // A tiny stretch factor keeps the legend row at its minimum height and gives the rest of
        // the height to the axis rect.
        plotLayout()->setRowStretchFactor(1, 0.001);
    } else if (!show && placed) {
        plotLayout()->take(legend);
        // take leaves an empty row behind, and simplify removes it.
        plotLayout()->simplify();
    }
}

// Returns an empty string when series k has no label column or i is not a point index. Otherwise
// it formats the point's key as the label column would.
QString OutputChart::PointLabel(int k, int i) const {
    const ChartSeries* s = Series(k);
    if (s->labelColumn < 0 || i < 0 || i >= s->data()->size()) return {};
    return Q(OutputTable::FormatForColumn(s->labelColumn, s->data()->at(i)->key));
}

void OutputChart::SetAxisScale(bool axisIsX, bool automatic, double increment, double minimum, double maximum) {
    // Clearing the flag keeps TakeInOverlays from replacing a scale chosen here with the range of
    // the last update.
    if (!axisIsX) yFromUpdate_ = false;  // the update sets it again after its own call
    if (automatic) {
        SetAxisAutomatic(axisIsX);
        if (!axisIsX) {
            double lo = 0, hi = 0;
            // The automatic left range always includes zero when all values are positive: lo 3 and
            // hi 8 give [0, 8], while lo -2 gives [-2, 8].
            if (VisibleYExtremes(lo, hi)) SetAxisRange(false, std::min(lo, 0.0), hi);
        }
        return;
    }
    // For a fixed scale the increment is set first, and then the range.
    Settings(axisIsX).automatic = false;
    SetAxisIncrement(axisIsX, increment);
    SetAxisRange(axisIsX, minimum, maximum);
}

void OutputChart::SetAxisLogarithmic(bool axisIsX, bool logarithmic) { SetLogarithmic(axisIsX, logarithmic); }

// ---- Observations and the previous run ----

void OutputChart::SetObservations(const ObservationSet& observations) {
    // Copies the time, value, sd and column of each observation. hasSd decides whether
    // DrawObservationsOf adds error bars.
    observations_.clear();
    for (const Observation& o : observations.items) observations_.push_back({o.time, o.value, o.sd, o.column});
    observationsHaveSd_ = observations.hasSd;
}

void OutputChart::ClearObservations() {
    observations_.clear();
    observationsHaveSd_ = false;
}

// Stores the visible series in the table's own units. A plotted 2.5 with F = 1000 is kept as 2500,
// so DrawPrevious can later draw it as 25 under F = 100.
void OutputChart::KeepCurrentAsPrevious() {
    previous_.clear();
    previousPlotAs_ = plotAs_;
    // Cumulative values are never divided by F in FillSeries, so they are not multiplied back
    // here.
    const double unscale = plotAs_ == TPlotAs::Cumulative ? 1.0 : powerOfTen_;
    for (int k = 1; k <= kMaxSeries; ++k) {
        ChartSeries* s = Series(k);
        if (!s->visible() || s->data()->isEmpty()) continue;
        TPreviousSeries p{s->name(), s->pen().color(), s->scatterStyle().shape(), {}};
        p.points.reserve(s->data()->size());
        for (const QCPGraphData& d : *s->data()) p.points.append(QCPGraphData(d.key, d.value * unscale));
        previous_.push_back(std::move(p));
    }
}

void OutputChart::ClearPrevious() { previous_.clear(); }

// Only stores the band. Its graphs are made by the next DrawOverlays.
void OutputChart::SetBands(const PredictiveBand& band) {
    band_ = band;
    bandProblem_.clear();
}

void OutputChart::ClearBands() {
    band_.reset();
    bandProblem_.clear();
    // The graphs drawn for the band go at once, with their legend entry.
    for (QCPGraph* g : bandGraphs_) removeGraph(g);
    bandGraphs_.clear();
    PlaceLegend();
    replot(QCustomPlot::rpQueuedReplot);
}

// Removes every overlay graph and then builds them again from the stored data. Calling it twice
// therefore never doubles the overlays.
void OutputChart::DrawOverlays(const OutputTable& table) {
    // The error bars are removed first, because they are attached to the observation graphs
    // through setDataPlottable.
    for (QCPErrorBars* b : obsBars_) removePlottable(b);
    for (QCPGraph* g : obsGraphs_ + prevGraphs_ + bandGraphs_) removeGraph(g);
    obsBars_.clear();
    obsGraphs_.clear();
    prevGraphs_.clear();
    bandGraphs_.clear();
    DrawBands(table);
    // The previous run under the observations, drawn in the same mode only.
    if (plotAs_ == previousPlotAs_) DrawPrevious();
    DrawObservations(table);
    PlaceLegend();
}

void OutputChart::DrawPrevious() {
    const double scale = plotAs_ == TPlotAs::Cumulative ? 1.0 : powerOfTen_;
    for (const TPreviousSeries& p : previous_) {
        // Drawn as the series are, so that its points on the ends of the
        // range stay too.
        QCPGraph* g = new ChartSeries(xAxis, yAxis);
        g->setLayer(OverlayLayer());
        QColor faint = p.color;
        // Alpha 90 of 255 makes the previous run faint behind the current series. Its markers, at
        // size 1.5, are also smaller than the series' markers of 2.
        faint.setAlpha(90);
        g->setPen(QPen(faint));
        g->setLineStyle(QCPGraph::lsNone);
        g->setScatterStyle(QCPScatterStyle(p.shape, faint, faint, 1.5));
        g->setName(p.name + QStringLiteral(" (previous)"));
        QVector<QCPGraphData> points = p.points;
        // Divides by the current F, turning the stored table units back into the units now
        // plotted.
        for (QCPGraphData& d : points) d.value /= scale;
        g->data()->set(points);
        prevGraphs_.append(g);
    }
}

// Converts an observation or band value into the series' plotted units, together with its spread.
// Actual mode divides both by F. Relative mode divides by y0 and F, and divides the spread by |y0|
// so it stays positive; for example F = 100, y0 = 50 and value 75 give 0.015. Any other mode
// subtracts y0 and leaves the spread as it is. Returns false only in Relative mode when y0 is 0.
bool OutputChart::ToPlotted(double& value, double y0, double* spread) const {
    const double F = powerOfTen_;
    double unused = 0;
    // When no spread is asked for, a local is bound instead, so every case can write e without
    // checking.
    double& e = spread != nullptr ? *spread : unused;
    switch (plotAs_) {
    case TPlotAs::Actual:
        value /= F;
        e /= F;
        return true;
    case TPlotAs::Relative:
        if (y0 == 0) return false;
        value = value / y0 / F;
        e = e / std::fabs(y0) / F;
        return true;
    default: value -= y0; return true;
    }
}

void OutputChart::DrawBands(const OutputTable& table) {
    bandProblem_.clear();
    // Without a series drawn, the update has said why.
    if (!band_ || band_->times.empty() || band_->quantiles.empty() || table.DataRowCount() == 0 ||
        !Series(1)->visible() || Series(1)->data()->isEmpty())
        return;
    // The band's times are in Time, so a band is drawn only when series 1 has column 0 as its X.
    if (Series(1)->labelColumn != 0) {
        bandProblem_ = QStringLiteral("a band is drawn against Time only, not against ") + Series(1)->keyAxis()->label();
        return;
    }
    // Each plotted series that the band has, with its table column.
    struct Banded {
        const ChartSeries* series;
        int var, column;
    };
    // A series is banded only when its name is both a band variable and a table column.
    std::vector<Banded> banded;
    for (int k = 1; k <= kMaxSeries; ++k) {
        const ChartSeries* s = Series(k);
        if (!s->visible() || s->data()->isEmpty()) continue;
        const int v = band_->VarIndex(s->name().toStdString());
        const int c = table.FindColumn(s->name().toStdString());
        if (v >= 0 && c >= 0) banded.push_back({s, v, c});
    }
    if (banded.empty()) {
        QStringList has;
        for (const std::string& v : band_->vars) has << Q(v);
        bandProblem_ = QStringLiteral("none of the plotted series is in the band (it has ") +
                       has.join(QStringLiteral(", ")) + QLatin1Char(')');
        return;
    }
    // Compares the band's times with the range of column 0. For example, a band from 100 to 200
    // against output from 0 to 50 is reported here and not drawn.
    const double first = table.ColumnMin(0), last = table.ColumnMax(0);
    const auto [low, high] = std::minmax_element(band_->times.begin(), band_->times.end());
    if (*high < first || *low > last) {
        bandProblem_ = QStringLiteral("the band's times (%1 to %2) do not overlap the output's (%3 to %4)")
                           .arg(Q(FormatGeneral(*low)), Q(FormatGeneral(*high)), Q(FormatGeneral(first)),
                                Q(FormatGeneral(last)));
        return;
    }
    // The value in the first row of the column is the y0 that ToPlotted uses in the Relative and
    // cumulative modes.
    for (const Banded& b : banded) DrawBandOf(*b.series, b.var, table.Value(b.column, 0));
}

// With quantiles {0.025, 0.5, 0.975}, the area runs between quantile 0 and quantile 2, and the
// median line is quantile 1. The area needs at least two quantiles (last > 0), and the line needs
// a 0.5 quantile (an index of 0 or more).
void OutputChart::DrawBandOf(const ChartSeries& s, int var, double y0) {
    const PredictiveBand& band = *band_;
    const size_t last = band.quantiles.size() - 1;
    const int median = band.QuantileIndex(0.5);
    const bool area = last > 0;
    QVector<QCPGraphData> lows, highs, medians;
    for (size_t t = 0; t < band.times.size(); ++t) {
        const auto add = [&](QVector<QCPGraphData>& points, size_t q) {
            double y = band.Value(t, static_cast<size_t>(var), q);
            // Points are dropped when they cannot be converted or are not finite, so the low, high
            // and median lists may have different lengths.
            if (ToPlotted(y, y0) && std::isfinite(y)) points.append(QCPGraphData(band.times[t], y));
        };
        if (area) {
            add(lows, 0);
            add(highs, last);
        }
        if (median >= 0) add(medians, static_cast<size_t>(median));
    }
    const QColor color = s.pen().color();
    QColor shade = color;
    shade.setAlpha(70);
    // Each band graph goes on the band layer below the series, with no pen, out of the legend, and
    // into bandGraphs_ so the next rebuild removes it.
    const auto graph = [&](const QVector<QCPGraphData>& points, const QString& part) {
        auto* g = new BandGraph(xAxis, yAxis);
        g->setLayer(BandLayer());
        g->setName(s.name() + part);
        g->setLineStyle(QCPGraph::lsLine);
        g->setPen(Qt::NoPen);
        g->data()->set(points);
        g->removeFromLegend();
        bandGraphs_.append(g);
        return g;
    };
    BandGraph* entry = nullptr;
    QString title = s.name();
    if (area && !lows.isEmpty()) {
        QCPGraph* lower = graph(lows, QStringLiteral(" (band low)"));
        entry = graph(highs, QStringLiteral(" (band high)"));
        entry->setBrush(shade);
        // The area is the channel fill from the high graph down to the low graph.
        entry->setChannelFillGraph(lower);
        // Kept so that the legend icon shows the area's colour, because BandGraph::drawLegendIcon
        // fills the icon with areaBrush.
        entry->areaBrush = shade;
    }
    if (median >= 0 && !medians.isEmpty()) {
        BandGraph* line = graph(medians, QStringLiteral(" (median)"));
        line->setPen(QPen(color, 1.5));
        // The median line takes the area's brush, so its single legend entry shows both the line
        // and the area.
        line->areaBrush = entry != nullptr ? entry->areaBrush : QBrush();
        entry = line;
        title += QStringLiteral(" median");
    }
    if (entry == nullptr) return;
    // "plant C median, 95% predictive band"
    if (area) title += (median >= 0 ? QStringLiteral(", ") : QStringLiteral(" ")) + Q(BandLabel(band.kind, band.quantiles));
    entry->setName(title);
    // Each series gets exactly one legend entry: the median line when there is one, otherwise the
    // high graph.
    entry->addToLegend();
}

void OutputChart::DrawObservations(const OutputTable& table) {
    const int rows = table.DataRowCount();
    if (observations_.empty() || rows == 0) return;
    // Observations are placed against the X of series 1. Without a label column there is no X to
    // use.
    const int xColumn = Series(1)->labelColumn;
    if (xColumn < 0) return;
    TObservationPlace place;
    place.xColumn = xColumn;
    // The time and X of each row, used to move an observation time onto the X axis when X is not
    // Time.
    place.times.resize(rows);
    place.xs.resize(rows);
    for (int r = 0; r < rows; ++r) {
        place.times[r] = table.Value(0, r);
        place.xs[r] = table.Value(xColumn, r);
    }
    // The table column of each observation, looked up once.
    place.columns.reserve(observations_.size());
    for (const TObservedPoint& o : observations_)
        place.columns.push_back(o.column < table.ColumnCount() ? table.FindColumn(table.Name(o.column)) : -1);
    for (int k = 1; k <= kMaxSeries; ++k) {
        ChartSeries* s = Series(k);
        if (!s->visible() || s->data()->isEmpty()) continue;
        const int c = table.FindColumn(s->name().toStdString());
        if (c >= 0) DrawObservationsOf(*s, c, table.Value(c, 0), place);
    }
}

void OutputChart::DrawObservationsOf(const ChartSeries& s, int column, double y0, const TObservationPlace& place) {
    // (x, y, bar) of each observation of the column, in X order, each bar
    // staying with its point.
    struct Marker {
        double x, y, e;
    };
    std::vector<Marker> markers;
    for (size_t j = 0; j < observations_.size(); ++j) {
        const TObservedPoint& o = observations_[j];
        // Keeps only the observations whose looked-up column is this series' column.
        if (place.columns[j] != column) continue;
        double x = o.time;
        // When X is not Time, x becomes the X value at the observation's time as ModelValueAt
        // finds it. Observations it cannot place are skipped.
        if (place.xColumn != 0 && !ModelValueAt(place.times, place.xs, o.time, x)) continue;
        double y = o.value, e = o.sd;
        if (!ToPlotted(y, y0, &e)) continue;
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        markers.push_back({x, y, e});
    }
    if (markers.empty()) return;
    // A stable sort keeps observations with the same x in their original order. Each bar sorts
    // along with its point because it is stored in the same struct.
    std::stable_sort(markers.begin(), markers.end(), [](const Marker& a, const Marker& b) { return a.x < b.x; });
    QVector<QCPGraphData> points;
    QVector<double> errors;
    for (const Marker& m : markers) {
        points.append(QCPGraphData(m.x, m.y));
        errors.append(m.e);
    }
    QCPGraph* g = addGraph(xAxis, yAxis);
    g->setLayer(OverlayLayer());
    const QColor color = s.pen().color();
    g->setPen(QPen(color));
    g->setLineStyle(QCPGraph::lsNone);
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(color, 1.5), Qt::NoBrush, 9));
    g->setName(s.name() + QStringLiteral(" (observed)"));
    // The points are already in X order, so they are passed as sorted.
    g->data()->set(points, true);
    g->removeFromLegend();
    obsGraphs_.append(g);
    // One error-bar plottable is made for each observation graph only when the observations have
    // sd. TakeInOverlays pairs obsBars_[k] with obsGraphs_[k].
    if (observationsHaveSd_) {
        auto* bars = new QCPErrorBars(xAxis, yAxis);
        bars->setLayer(OverlayLayer());
        bars->setDataPlottable(g);
        bars->setData(errors);
        bars->setPen(QPen(color));
        bars->removeFromLegend();
        obsBars_.append(bars);
    }
}

void OutputChart::TakeInOverlays() {
    // Starts from the series' own range, then widens it to the keys of the observations and bands.
    // On a log axis only positive keys count.
    if (AxisSettings(true).automatic) {
        RecomputeAutomatic(true);
        const TAxisSettings x = AxisSettings(true);
        double lo = x.minimum, hi = x.maximum;
        for (const QCPGraph* g : obsGraphs_ + bandGraphs_)
            for (const QCPGraphData& d : *g->data())
                if (std::isfinite(d.key) && (!x.logarithmic || d.key > 0)) lo = std::min(lo, d.key), hi = std::max(hi, d.key);
        // An observation on an end of the range would be drawn half outside
        // the plot: then the range gets the same room on each side as the Y
        // range gets beyond its outermost marker.
        bool onEnd = false;
        // Looks for an observation lying on either end of the widened range.
        for (const QCPGraph* g : obsGraphs_)
            for (const QCPGraphData& d : *g->data())
                if (std::isfinite(d.key) && (d.key <= lo || d.key >= hi)) onEnd = true;
        if (onEnd && hi > lo) {
            if (x.logarithmic && lo > 0) {
                // On a log axis the padding is one fortieth of the decades on each side: lo 1 and
                // hi 1e4 give a factor of 10^0.1, about 1.26. On a linear axis, a range of 0 to 40
                // gets a pad of 1 and becomes -1 to 41.
                const double factor = std::pow(hi / lo, 1.0 / 40);
                lo /= factor;
                hi *= factor;
            } else {
                const double pad = (hi - lo) / 40;
                lo -= pad;
                hi += pad;
            }
        }
        // The range is only ever widened. SetAxisRange makes the axis fixed, so it is marked
        // automatic again afterwards.
        if (lo < x.minimum || hi > x.maximum) {
            SetAxisRange(true, lo, hi);
            Settings(true).automatic = true;
        }
    }
    // The left axis is widened only from the range the last Update set, and only while no fixed
    // scale has been chosen since then.
    if (!yFromUpdate_) return;
    const TAxisSettings y = updateY_;
    double lo = y.minimum, hi = y.maximum;
    bool widened = false;
    const auto takeIn = [&](double v) {
        if (!std::isfinite(v) || (y.logarithmic && v <= 0)) return;
        if (v < lo) lo = v, widened = true;
        if (v > hi) hi = v, widened = true;
    };
    // The previous run and the band lines count with their values.
    for (QCPGraph* g : prevGraphs_ + bandGraphs_)
        for (const QCPGraphData& d : *g->data()) takeIn(d.value);
    // Observations count with their values plus and minus their bars. obsBars_ has an entry for
    // each graph only when sd was present; otherwise e is 0.
    for (int k = 0; k < obsGraphs_.size(); ++k) {
        const QCPGraph* g = obsGraphs_[k];
        const QCPErrorBars* bars = k < obsBars_.size() ? obsBars_[k] : nullptr;
        for (int i = 0; i < g->data()->size(); ++i) {
            const double v = g->data()->at(i)->value;
            const double e = bars != nullptr ? bars->data()->at(i).errorPlus : 0;
            takeIn(v - e);
            takeIn(v + e);
        }
    }
    if (!widened) {
        // No overlay beyond the update's range (observations cleared).
        if (AxisSettings(false).minimum != y.minimum || AxisSettings(false).maximum != y.maximum)
            SetAxisRange(false, y.minimum, y.maximum);
        return;
    }
    // A little room beyond the outermost marker.
    const double pad = (hi - lo) / 40;
    // For example, lo 0 and hi 8 give a pad of 0.2 and the range [-0.2, 8.2]. A log axis gets no
    // pad below, so lo stays positive.
    SetAxisRange(false, y.logarithmic ? lo : lo - pad, hi + pad);
}

// Creates the layer on first use, next to the "main" layer, and returns the same layer on every
// later call.
QCPLayer* OutputChart::NamedLayer(const QString& name, QCustomPlot::LayerInsertMode where) {
    if (QCPLayer* l = layer(name)) return l;
    addLayer(name, layer(QStringLiteral("main")), where);
    return layer(name);
}

// Observations and previous runs are drawn above the series.
QCPLayer* OutputChart::OverlayLayer() { return NamedLayer(QStringLiteral("overlays"), QCustomPlot::limAbove); }

// Bands are drawn below the series, so the series stay visible over the shaded area.
QCPLayer* OutputChart::BandLayer() { return NamedLayer(QStringLiteral("bands"), QCustomPlot::limBelow); }

namespace {

// The power of ten that brings |value| into [1, 10] (10 itself stays), and
// the value so shifted. Zero keeps the factor 1.
double ShiftToOneDigit(double& value) {
    // For example, 4500 becomes 4.5 with factor 1000, and 0.03 becomes 3 with factor 0.01. The
    // value 10 is not above 10, so it stays with factor 1. Zero skips both loops.
    double factor = 1;
    while (std::fabs(value) > 10) {
        value /= 10;
        factor *= 10;
    }
    while (value != 0 && std::fabs(value) < 1) {
        value *= 10;
        factor /= 10;
    }
    return factor;
}

}  // namespace

bool OutputChart::Update(const OutputTable& table, const std::string& xName,
                          const std::vector<std::string>& yNames, TPlotAs plotAs) {
    plotAs_ = plotAs;
    // Every series is emptied and hidden first, so series beyond the new list do not keep old
    // points.
    for (int k = 1; k <= kMaxSeries; ++k) {
        Series(k)->data()->clear();
        Series(k)->labelColumn = -1;
        SetSeriesVisible(k, false);
    }
    // The bottom ticks go back to plain numbers until series 1 has been filled.
    xTicker_->labelled = nullptr;
    const int xColumn = table.FindColumn(xName);
    if (xColumn >= 0) SetAxisTitle(true, Q(table.Name(xColumn)));

    const int n = std::min(static_cast<int>(yNames.size()), kMaxSeries);
    bool ok = true;
    bool scaled = false;  // max, min and F are known
    double max = 0, min = 0, F = 1;
    try {
        // The series are shown before filling, so after a failure the legend still lists them and
        // the points filled so far still appear.
        for (int k = 1; k <= n; ++k) SetSeriesVisible(k, true);
        // Exceptions thrown here and in the helpers only make Update return false. The left axis
        // and ticks are still set below.
        if (xColumn < 0) throw Exception("no X column");
        std::vector<int> columns;
        for (int k = 0; k < n; ++k) {
            const int c = table.FindColumn(yNames[k]);
            if (c < 0) throw Exception("no column");
            columns.push_back(c);
        }
        scaled = ScaleExtremes(table, columns, plotAs, max, min, F);
        // powerOfTen_ changes only when new extremes were found. KeepCurrentAsPrevious and
        // DrawPrevious use it to convert values.
        if (scaled) powerOfTen_ = F;
        FillSeries(table, xColumn, columns, plotAs, F);
    } catch (const std::exception&) {
        ok = false;
    }
    // Series 1 can have its label column set even after a failure, because FillSeries sets it
    // before rethrowing.
    if (n > 0 && Series(1)->labelColumn >= 0) xTicker_->labelled = Series(1);
    SetYRange(plotAs, scaled, max, min, F);
    SetAxisScale(true, true);
    // The left axis as this update leaves it. TakeInOverlays widens from this snapshot.
    updateY_ = AxisSettings(false);
    // Only the cumulative mode and a scaled update set a left range for the overlays to widen.
    yFromUpdate_ = plotAs == TPlotAs::Cumulative || scaled;
    replot(QCustomPlot::rpQueuedReplot);
    return ok;
}

// The extremes of the series over all columns (divided by the first value in
// the relative mode), and the power of ten F that brings the larger one to a
// single digit; max and min come back divided by F. False without columns;
// a column without data rows fails (EConvertError).
bool OutputChart::ScaleExtremes(const OutputTable& table, const std::vector<int>& columns, TPlotAs plotAs,
                                 double& max, double& min, double& F) const {
    // Starts from the first column, then keeps the largest top and the smallest bottom over all
    // columns.
    for (size_t k = 0; k < columns.size(); ++k) {
        const int c = columns[k];
        const double top = table.ColumnMax(c);  // fails without data rows
        const double bottom = table.ColumnMin(c);
        // In Relative mode each column is divided by its value in the first row, as FillSeries
        // does.
        const double d = plotAs == TPlotAs::Relative ? table.Value(c, 0) : 1.0;
        const double hi = Real(top) / d;
        const double lo = Real(bottom) / d;
        if (k == 0 || hi >= max) max = hi;
        if (k == 0 || lo <= min) min = lo;
    }
    // Without columns, max, min and F are left as the caller set them.
    if (columns.empty()) return false;
    const double fmax = ShiftToOneDigit(max);
    const double fmin = ShiftToOneDigit(min);
    // The larger factor wins, and the other value is divided by it too. For max 4500 and min -20:
    // max becomes 4.5 (factor 1000) and min becomes -2 (factor 10). Since 1000 > 10, min becomes
    // -2 × 10 / 1000 = -0.02 and F = 1000.
    if (fmax > fmin) {
        min = min * fmin / fmax;
        F = fmax;
    } else {
        max = max * fmax / fmin;
        F = fmin;
    }
    return true;
}

// The points of series 1.. from the columns, in ascending X order. A value
// that cannot be plotted fails; the points before it stay.
void OutputChart::FillSeries(const OutputTable& table, int xColumn, const std::vector<int>& columns,
                              TPlotAs plotAs, double F) {
    // Points in ascending X order: the table's order when X ascends in it.
    const int rows = table.DataRowCount();
    bool ascending = true;
    // X counts as ascending when no row is smaller than the one before it. When it is not
    // ascending, the data container sorts the points itself.
    for (int r = 1; r < rows && ascending; ++r) ascending = table.Value(xColumn, r - 1) <= table.Value(xColumn, r);
    for (size_t k = 0; k < columns.size(); ++k) {
        const int c = columns[k];
        ChartSeries* s = Series(static_cast<int>(k) + 1);
        // The first row's value is the base of the Relative and cumulative modes. Actual mode does
        // not use it.
        const double y0 = plotAs == TPlotAs::Actual ? 0 : table.Value(c, 0);
        QVector<QCPGraphData> points;
        points.reserve(rows);
        try {
            for (int r = 0; r < rows; ++r) {
                const double v = table.Value(c, r);
                double y;
                switch (plotAs) {
                case TPlotAs::Actual: y = Real(v) / F; break;
                case TPlotAs::Relative: y = Real(v) / y0 / F; break;
                default: y = CheckedResult(v - y0); break;
                }
                points.append(QCPGraphData(table.Value(xColumn, r), y));
            }
        } catch (...) {
            // the points before the failure stay
            s->data()->set(points, ascending);
            s->labelColumn = xColumn;
            throw;
        }
        s->data()->set(points, ascending);
        s->labelColumn = xColumn;
        s->setName(Q(table.Name(c)));
    }
}

// The left axis after an update: automatic in the cumulative mode, else the
// scaled extremes with the zero rules or a tenth's widening, titled with the
// power of ten.
void OutputChart::SetYRange(TPlotAs plotAs, bool scaled, double max, double min, double F) {
    // The cumulative mode gets an automatic left axis and a blank title.
    if (plotAs == TPlotAs::Cumulative) {
        SetAxisScale(false, true);
        SetAxisTitle(false, QStringLiteral(" "));
        return;
    }
    if (!scaled) return;
    // Zero rule: when all values are positive and max is more than three times min, the axis
    // starts at 0, so min 1 and max 4.5 give [0, 4.5]. Min 2 and max 4.5 fail the test and are
    // widened by a tenth of the difference: d = 2.5 gives [1.75, 4.75].
    if (min > 0 && max / 3 > min) {
        min = 0;
    } else if (max < 0 && min / 3 < max) {
        max = 0;
    } else {
        const double d = max - min;
        max = max + d / 10;
        min = min - d / 10;
    }
    // The power of ten goes into the axis title. For F = 1000 the title is "x 10^ 3".
    SetAxisTitle(false, QStringLiteral("x 10^ ") + Q(FormatGeneral(std::log10(F))));
    SetAxisScale(false, false, 0, min, max);
}

int OutputChart::RightOverhang() const {
    // The last bottom label is centred on the axis's end: half of it lies
    // beyond the plot.
    const double end = xAxis->range().upper;
    // The label is made the same way the ticker would write it at the axis's end, so its measured
    // width matches the label that is drawn.
    const QString text = xTicker_->labelled != nullptr && xTicker_->labelled->labelColumn >= 0
                             ? Q(OutputTable::FormatForColumn(xTicker_->labelled->labelColumn, end))
                             : xTicker_->FormatValue(end);
    // Half the label's width plus 6 pixels.
    return QFontMetrics(xAxis->tickLabelFont()).horizontalAdvance(text) / 2 + 6;
}

// ---- Output ----

QSize OutputChart::ExportSize() const {
    // A hidden or empty widget falls back to 1200 by 800.
    if (isVisible() && width() > 0 && height() > 0) return size();
    return QSize(1200, 800);
}

bool OutputChart::KnownExportFormat(const QString& path) {
    // The suffix is compared without case, so "Chart.PNG" is accepted.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("png") || suffix == QLatin1String("pdf") || suffix == QLatin1String("svg");
}

namespace {

// While it lives, the plot has none of the room kept on screen for a panel
// over the chart: images and prints do not show that room, only the room for
// the last bottom label.
class WithoutPanelMargin {
public:
    // Saves the current minimum margins and keeps only the right one. The destructor puts them
    // back, even when the drawing throws.
    explicit WithoutPanelMargin(QCPAxisRect* rect, int right) : rect_(rect), kept_(rect->minimumMargins()) {
        rect_->setMinimumMargins(QMargins(0, 0, right, 0));
    }
    ~WithoutPanelMargin() { rect_->setMinimumMargins(kept_); }
    WithoutPanelMargin(const WithoutPanelMargin&) = delete;
    WithoutPanelMargin& operator=(const WithoutPanelMargin&) = delete;

private:
    QCPAxisRect* rect_;
    QMargins kept_;
};

}  // namespace

QByteArray RenderPlot(QCustomPlot& plot, const QString& title, const QString& format, int width, int height) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The whole file is first made in memory. Nothing is written to disk here.
    buffer.open(QIODevice::WriteOnly);
    if (format == QLatin1String("png")) {
        // PNG output is drawn on white, because the ARGB image would otherwise start transparent.
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        {
            // The painter must finish before the image is saved, so it is scoped.
            QCPPainter painter(&image);
            plot.toPainter(&painter, width, height);
        }
        if (!image.save(&buffer, "PNG")) throw Exception("Cannot export chart: the image could not be made.");
    } else if (format == QLatin1String("pdf")) {
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("Quillan"));
        writer.setTitle(title);
        // At 72 dpi one point equals one pixel, so the page is exactly width by height points with
        // no margins.
        writer.setResolution(72);  // one point per pixel
        writer.setPageLayout(QPageLayout(QPageSize(QSizeF(width, height), QPageSize::Point), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0)));
        QCPPainter painter;
        if (!painter.begin(&writer)) throw Exception("Cannot export chart: the document could not be made.");
        // Each setMode call adds a flag, so both vector drawing and no caching end up set.
        // ChartSeries then draws vector markers, and labels stay text.
        painter.setMode(QCPPainter::pmVectorized);
        painter.setMode(QCPPainter::pmNoCaching);
        plot.toPainter(&painter, width, height);
        painter.end();
    } else {
        // Any format other than png or pdf is written as SVG. ExportPlot only lets through png,
        // pdf and svg.
        QSvgGenerator generator;
        generator.setOutputDevice(&buffer);
        generator.setSize(QSize(width, height));
        generator.setViewBox(QRect(0, 0, width, height));
        generator.setResolution(96);
        generator.setTitle(title);
        QCPPainter painter;
        if (!painter.begin(&generator)) throw Exception("Cannot export chart: the drawing could not be made.");
        // Texts stay text: no cached label pictures.
        painter.setMode(QCPPainter::pmVectorized);
        painter.setMode(QCPPainter::pmNoCaching);
        plot.toPainter(&painter, width, height);
        painter.end();
    }
    return bytes;
}

void ExportPlot(QCustomPlot& plot, const QString& title, const QString& path, int width, int height) {
    if (!OutputChart::KnownExportFormat(path))
        throw Exception("Cannot export chart to " + path.toStdString() +
                        ": the file name must end in .png, .pdf or .svg.");
    // Both sides must lie in 1 to 10000 pixels.
    if (width < 1 || height < 1 || width > 10000 || height > 10000)
        throw Exception("Cannot export chart: width and height must lie between 1 and 10000.");
    // The file is opened only after the rendering has succeeded.
    const QByteArray bytes = RenderPlot(plot, title, QFileInfo(path).suffix().toLower(), width, height);
    TextWriter writer;
    writer.Open(path.toLocal8Bit().toStdString(), TextWriter::Mode::Replace);
    writer.Write(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    writer.Commit();
}

void OutputChart::Export(const QString& path, int width, int height) {
    // Removes the on-screen panel margin, keeping room for the last bottom label, and puts it back
    // when Export returns or throws.
    const WithoutPanelMargin margin(axisRect(), RightOverhang());
    ExportPlot(*this, Title(), path, width, height);
}

void OutputChart::PrintTo(QPrinter& printer) {
    const WithoutPanelMargin margin(axisRect(), RightOverhang());
    // The printer's orientation is set to landscape for the print. Restore puts the old
    // orientation back on every exit, including a throw.
    const QPageLayout::Orientation previous = printer.pageLayout().orientation();
    printer.setPageOrientation(QPageLayout::Landscape);
    struct Restore {
        QPrinter& printer;
        QPageLayout::Orientation orientation;
        ~Restore() { printer.setPageOrientation(orientation); }
    } restore{printer, previous};
    QCPPainter painter;
    if (!painter.begin(&printer)) throw Exception("Cannot print the chart: the printer is not available.");
    painter.setMode(QCPPainter::pmVectorized);
    painter.setMode(QCPPainter::pmNoCaching);
    const QSize size = ExportSize();
    const QRect page = painter.viewport();
    // Scales the export size to fit the page while keeping its shape. A 3000 by 2000 viewport with
    // a size of 1200 by 800 gives min(2.5, 2.5) = 2.5.
    const double scale = std::min(page.width() / double(size.width()), page.height() / double(size.height()));
    painter.scale(scale, scale);
    toPainter(&painter, size.width(), size.height());
    painter.end();
}

}  // namespace quillan
