// The series dialog of the output display: chooses the independent series
// (one, for the X axis) or the dependent series (several, for the Y axis).
// Its choice takes effect at the display's next chart update.
#pragma once

#include <QDialog>

class QPushButton;

namespace quillan {

class ColumnList;

class TFmSeries : public QDialog {
    Q_OBJECT
public:
    explicit TFmSeries(QWidget* parent = nullptr);
    ~TFmSeries() override;

    ColumnList* LbxChooseSeries;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QPushButton* BtnClearSelection;

    // Fills the list and prepares it for the display's AxisIsX.
    void FormShow();
    void OKBtnClick();
    void BtnClearSelectionClick();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace quillan
