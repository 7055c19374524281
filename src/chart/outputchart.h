// The chart of an output file: up to ten point series of table columns
// against one chosen column, with the power-of-ten scaling of the values,
// the axis settings that the axis dialog works on, printing and export to
// PNG, PDF or SVG. One piece of code for the output display's chart and for
// quillan-chart, which draws it without a window.
//
// Later layers: graphs added on OverlayLayer() (observation markers,
// companions of a previous run) and under the series (predictive bands)
// are left alone by Update and by the automatic ranges; PowerOfTen() and
// LastPlotAs() tell them how the ten series were scaled.
#pragma once

#include <qcustomplot.h>

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "ensemble/band.h"

class QPrinter;

namespace quillan {

class OutputTable;
struct ObservationSet;

// The "Plot as" choice.
enum class TPlotAs : int { Actual = 0, Relative = 1, Cumulative = 2 };

constexpr int kMaxSeries = 10;

// One series: markers only. Its legend icon is drawn larger than its
// 2-by-2-pixel markers so that the legend can be read.
class ChartSeries : public QCPGraph {
    Q_OBJECT
public:
    ChartSeries(QCPAxis* keyAxis, QCPAxis* valueAxis);
    // The column whose cell texts label the points (-1: none).
    int labelColumn = -1;

protected:
    // The axis rectangle and a marker's reach around it: a point at either
    // end of an axis range (the top one lies a pixel beyond the rectangle)
    // is drawn whole.
    QRect clipRect() const override;
    void drawLegendIcon(QCPPainter* painter, const QRectF& rect) const override;
    // One marker per pixel; on screen and in bitmaps each marker is a copy
    // of one drawn picture, in vector output (PDF, SVG, print) a shape.
    void drawScatterPlot(QCPPainter* painter, const QVector<QPointF>& scatters,
                         const QCPScatterStyle& style) const override;
};

// A graph of a predictive band. The legend entry of a band shows its shaded
// area with its median line across it.
class BandGraph : public QCPGraph {
    Q_OBJECT
public:
    using QCPGraph::QCPGraph;
    QBrush areaBrush;  // the band's shading in the legend icon

protected:
    void drawLegendIcon(QCPPainter* painter, const QRectF& rect) const override;
};

// An axis's ticks: readable steps, or the desired increment when one is set;
// linear or logarithmic. Labels follow the axis's value format, or, when the
// points carry labels, are the labels of the points nearest the ticks.
class ChartTicker : public QCPAxisTicker {
public:
    enum class Format { Bottom, Left };  // "#,##0.0" and "####0.#####"
    explicit ChartTicker(Format format) : format_(format) {}
    double increment = 0;
    bool logarithmic = false;
    // The points whose labels the axis shows; null for numbers.
    const ChartSeries* labelled = nullptr;

    void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                  QVector<double>& ticks, QVector<double>* subTicks, QVector<QString>* tickLabels) override;
    QString FormatValue(double value) const;

protected:
    double getTickStep(const QCPRange& range) override;
    QVector<double> createTickVector(double tickStep, const QCPRange& range) override;
    QVector<double> createSubTickVector(int subTickCount, const QVector<double>& ticks) override;
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) override;

private:
    Format format_;
};

// What an axis is set to.
struct TAxisSettings {
    bool automatic = false;  // also the automatic minimum and maximum
    double minimum = 0;
    double maximum = 0;
    double increment = 0;  // 0: the chart chooses
    bool logarithmic = false;
};

class OutputChart : public QCustomPlot {
    Q_OBJECT
public:
    explicit OutputChart(QWidget* parent = nullptr);

    // Series 1..10.
    ChartSeries* Series(int k) const { return series_[k - 1]; }
    QCPAxis* Axis(bool x) const { return x ? xAxis : yAxis; }

    // ---- The chart component's operations ----
    void SetTitle(const QString& title);
    QString Title() const;
    void SetAxisTitle(bool x, const QString& title);
    QString AxisTitle(bool x) const;
    // Automatic scaling: the range follows the data of the visible series.
    void SetAxisAutomatic(bool x);
    // A fixed range from the smaller to the larger number, at least 1E-10
    // wide; turns automatic scaling off.
    void SetAxisRange(bool x, double a, double b);
    void SetAxisIncrement(bool x, double increment);
    void SetLogarithmic(bool x, bool logarithmic);
    TAxisSettings AxisSettings(bool x) const { return settings_[x ? 0 : 1]; }
    // An automatic axis takes the range of the visible series' data.
    void RecomputeAutomatic(bool x);
    // The smallest and largest Y value of the visible series; false when
    // they have no points.
    bool VisibleYExtremes(double& lo, double& hi) const;
    void SetSeriesVisible(int k, bool visible);
    // The label of point i of series k: its X cell's text.
    QString PointLabel(int k, int i) const;

    // ---- The output display's operations ----
    void SetAxisScale(bool axisIsX, bool automatic, double increment = 0, double minimum = 0,
                      double maximum = 0);
    void SetAxisLogarithmic(bool axisIsX, bool logarithmic);
    // Rebuilds the series from the table: `yNames` (at most ten are used)
    // against the column named `xName`, scaled by a power of ten and
    // plotted as `plotAs`. False when the series could not be drawn (a name
    // without a column, no data rows, a zero first value in the relative
    // mode): the points added until then stay.
    bool Update(const OutputTable& table, const std::string& xName, const std::vector<std::string>& yNames,
                TPlotAs plotAs);
    // The power of ten the last update divided the values by.
    double PowerOfTen() const { return powerOfTen_; }
    TPlotAs LastPlotAs() const { return plotAs_; }
    // The layer for graphs that come on top of the ten series.
    QCPLayer* OverlayLayer();

    // ---- Observations and the previous run ----
    // The observations to draw with the series (a copy is kept); none at
    // start. Drawn by the next DrawOverlays.
    void SetObservations(const ObservationSet& observations);
    void ClearObservations();
    bool HasObservations() const { return !observations_.empty(); }
    // Before an update: keeps the points the series show now, to be drawn
    // by DrawOverlays as fainter, smaller companions named "... (previous)".
    void KeepCurrentAsPrevious();
    void ClearPrevious();
    // After an update: rebuilds the overlay graphs. Every visible series
    // with observations gets them as larger hollow markers in its colour,
    // with bars of +/- one sd when the file gives sd, scaled with the same
    // power of ten and "Plot as" mode as the series (relative: divided by
    // the series' first model value; cumulative: less it). Observations off
    // the table's time range are not drawn when X is not the time. The
    // previous run's companions are drawn when they were kept in the same
    // "Plot as" mode.
    void DrawOverlays(const OutputTable& table);
    // After DrawOverlays: unless the user has set the Y range since the
    // last update, gives the Y axis the update's range widened to take in
    // the overlays' points and bars, so that no observation lies off the
    // chart; an automatic X axis takes in the observations' X values, with
    // the same room beyond them when one lies on an end of the range.
    void TakeInOverlays();
    // The overlay graphs drawn for observations and for the previous run.
    const QList<QCPGraph*>& ObservationGraphs() const { return obsGraphs_; }
    const QList<QCPGraph*>& PreviousGraphs() const { return prevGraphs_; }

    // ---- Predictive bands ----
    // The band to draw with the series (a copy is kept); none at start.
    // Drawn by the next DrawOverlays when X is the time: every visible series
    // whose output the band has gets the band's median (its 0.5 quantile; no
    // line when it has none) as a line and the area between its lowest and
    // highest quantiles shaded, in the series' colour, under the series and
    // the observations, with one legend entry. The band's values are scaled
    // with the same power of ten and "Plot as" mode as the series, as the
    // observations are. TakeInOverlays takes them into the axis ranges.
    void SetBands(const PredictiveBand& band);
    // Forgets the band and takes its graphs and legend entry off the chart.
    void ClearBands();
    bool HasBands() const { return band_.has_value(); }
    // After DrawOverlays with a band set: why no series got its band (X is
    // not the time, none of the plotted series is in the band, the band's
    // times lie outside the output's); empty when one did.
    const QString& BandProblem() const { return bandProblem_; }
    // The band graphs drawn: for each series its lowest and highest
    // quantiles (the upper one shaded down to the lower) and its median.
    const QList<QCPGraph*>& BandGraphs() const { return bandGraphs_; }
    // The layer of the bands: under the series.
    QCPLayer* BandLayer();

    // The room the last bottom-axis label needs right of the plot, in pixels.
    int RightOverhang() const;

    // ---- Output ----
    // The chart's size on screen, or 1200 by 800 when it has none.
    QSize ExportSize() const;
    // Writes the chart as PNG, PDF or SVG, chosen by the extension of
    // `path`, at width by height pixels (points for PDF), through a
    // temporary file renamed over `path`. Raises an Exception for an
    // unknown extension or a size out of 1..10000, EInOutError when writing
    // fails.
    void Export(const QString& path, int width, int height);
    static bool KnownExportFormat(const QString& path);
    // Prints in landscape orientation, fitted to the page; the printer's
    // orientation is put back afterwards.
    void PrintTo(QPrinter& printer);

private:
    struct TObservationPlace;
    // Shows the legend under the title when it has entries, else takes it
    // out of the layout.
    void PlaceLegend();
    QCPLayer* NamedLayer(const QString& name, QCustomPlot::LayerInsertMode where);
    void DrawPrevious();
    void DrawBands(const OutputTable& table);
    void DrawBandOf(const ChartSeries& s, int var, double y0);
    // A value of the series whose first value is y0 as the last update plots
    // its values, and `spread` (a standard deviation) with it; false when it
    // cannot be plotted (relative to a first value of 0).
    bool ToPlotted(double& value, double y0, double* spread = nullptr) const;
    void DrawObservations(const OutputTable& table);
    // The markers and bars of the observations of one series, whose table
    // column is `column` and whose first value is `y0`.
    void DrawObservationsOf(const ChartSeries& s, int column, double y0, const TObservationPlace& place);
    // Steps of Update.
    bool ScaleExtremes(const OutputTable& table, const std::vector<int>& columns, TPlotAs plotAs, double& max,
                       double& min, double& F) const;
    void FillSeries(const OutputTable& table, int xColumn, const std::vector<int>& columns, TPlotAs plotAs,
                    double F);
    void SetYRange(TPlotAs plotAs, bool scaled, double max, double min, double F);
    void ApplyRange(bool x);
    TAxisSettings& Settings(bool x) { return settings_[x ? 0 : 1]; }
    ChartTicker& Ticker(bool x) const;

    ChartSeries* series_[kMaxSeries];
    QCPTextElement* title_;
    QSharedPointer<ChartTicker> xTicker_, yTicker_;
    TAxisSettings settings_[2];
    // The Y range the last update set, and whether it is still in force.
    TAxisSettings updateY_;
    bool yFromUpdate_ = false;
    double powerOfTen_ = 1;
    TPlotAs plotAs_ = TPlotAs::Actual;

    struct TObservedPoint {
        double time, value, sd;
        int column;  // output column
    };
    std::vector<TObservedPoint> observations_;
    // Where observations go along X: the time and X columns of the table,
    // and the table column of each observation.
    struct TObservationPlace {
        int xColumn = 0;
        std::vector<double> times, xs;
        std::vector<int> columns;
    };
    bool observationsHaveSd_ = false;
    struct TPreviousSeries {
        QString name;
        QColor color;
        QCPScatterStyle::ScatterShape shape;
        QVector<QCPGraphData> points;  // values before the power-of-ten scaling
    };
    std::vector<TPreviousSeries> previous_;
    TPlotAs previousPlotAs_ = TPlotAs::Actual;
    QList<QCPGraph*> obsGraphs_, prevGraphs_, bandGraphs_;
    QList<QCPErrorBars*> obsBars_;
    std::optional<PredictiveBand> band_;
    QString bandProblem_;
};

// Writes any plot as PNG, PDF or SVG, as OutputChart::Export does; `title`
// becomes the document's title in PDF and SVG.
void ExportPlot(QCustomPlot& plot, const QString& title, const QString& path, int width, int height);

}  // namespace quillan
