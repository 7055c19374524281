// The axis dialog of the output display: linear or logarithmic, and an
// automatic or a fixed range, for the axis the display's AxisIsX names.
// Changes the chart's axis at once.
#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quillan {

class TDlgScale : public QDialog {
    Q_OBJECT
public:
    explicit TDlgScale(QWidget* parent = nullptr);
    ~TDlgScale() override;

    QGroupBox* RGAxisType;
    QRadioButton* RbLinear;
    QRadioButton* RbLogarithmic;
    QLabel* LblScale;
    QLabel* LblMinValue;
    QLineEdit* EdMinValue;
    QLabel* LblMaxValue;
    QLineEdit* EdMaxValue;
    QLabel* LblIncrem;
    QLineEdit* EdIncrem;
    QCheckBox* CBAuto;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // 0 linear, 1 logarithmic.
    int AxisTypeIndex() const;
    void FormShow();
    void OKBtnClick();
    // Focus left a range box: a changed box unchecks Auto Scale.
    void EditExit(QLineEdit* box);
    // Focus left the axis-type group: the axis takes the chosen type now.
    void RGAxisTypeExit();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FocusChanged(QWidget* old, QWidget* now);
    bool typeTouched_ = false;  // the user chose in the axis-type group
    QMetaObject::Connection focusWatch_;
};

}  // namespace quillan
