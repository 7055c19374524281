// How well a run matches the observations: the sum over observations of
// ((model - observed) / scale)^2, where the scale is the observation's
// standard deviation when the file gives one and otherwise the mean of all
// the file's observations of that variable. The calibration panel shows this
// number and the fit minimises it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "files/obsfile.h"

namespace quillan {

// The rows of an output, as far as the objective needs them: the time label
// of every row, in row order, and for each output column of interest its
// value in every row. Observations of columns not present here are not
// considered at all (the calibration panel passes the plotted series).
struct ModelRows {
    std::vector<double> times;
    std::map<int, std::vector<double>> columns;  // output column -> one value per row
};

// The model's value at time t from a column's rows: the first row labelled t,
// else linear interpolation between the rows around t (for rows in ascending
// time order; otherwise the first pair of consecutive rows that brackets t).
// False when t lies outside the rows' time range.
bool ModelValueAt(const std::vector<double>& times, const std::vector<double>& values, double t,
                  double& value);

struct ObjectiveValue {
    double sum = 0;   // the weighted sum of squares over the observations used
    int used = 0;     // observations compared with the model
    int leftOut = 0;  // observations of the columns present, outside the rows' time range
    // Per observation, in the objective's order: whether it was used, and its
    // weighted residual (model - observed) / scale when it was.
    std::vector<char> usedFlags;
    std::vector<double> residuals;
};

class Objective {
public:
    Objective() = default;
    explicit Objective(ObservationSet observations);

    const std::vector<Observation>& Observations() const { return observations_; }
    // The divisor of observation i: its sd, or the mean observation of its
    // variable (0 when those average 0 and the file gives no sd).
    double Scale(size_t i) const { return scales_[i]; }
    // The output columns the observations name, ascending.
    std::vector<int> Columns() const;

    // Raises Exception when an observation to be used has no usable scale
    // (its variable's observations average 0 and the file has no sd).
    ObjectiveValue Evaluate(const ModelRows& rows) const;

    // ---- How well a value's residuals are explained (over the observations
    // it used).

    // Whether each observation used has an sd of its own, so that the
    // residuals are in units of the observations' noise.
    bool NoiseKnown(const ObjectiveValue& v) const;
    // The largest |model - observed| / |observed|: infinite where an
    // observation of 0 is missed.
    double LargestRelativeMisfit(const ObjectiveValue& v) const;
    // The lag-1 correlation of each observed variable's residuals in time
    // order as a normal score, combined over the variables: about standard
    // normal for residuals that are independent noise, large and positive
    // when the model runs on one side of the observations for stretches
    // (a misfit that other parameter values may remove). 0 without two
    // residuals of a variable that are not all 0.
    double SerialCorrelationScore(const ObjectiveValue& v) const;

private:
    // The observed column's heading, as the observations named it.
    std::string ColumnName(int column) const;

    std::vector<Observation> observations_;
    std::vector<double> scales_;
    std::map<int, std::string> columnNames_;
};

}  // namespace quillan
