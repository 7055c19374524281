// The output display: its table and data store, the chart update and its
// power-of-ten scaling, the series and axis dialogs, showing and closing,
// AutoChart after a run, export, printing, copying, and quillan-chart.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "chart/chartcli.h"
#include "ui/desktopmodel.h"
#include "ui/calibrate.h"
#include "model/numbers.h"
#include "model/stypes.h"
#include "ui/ScaleDlg.h"
#include "ui/SeriesForm.h"
#include "ui/display.h"
#include "display_fixture.h"
#include "window_fixture.h"
#include "test_paths.h"

using namespace quillan;
using Answer = Prompt::Answer;

namespace {

// The page size of a PDF's first page, in points.
QSizeF PdfPageSize(const QByteArray& pdf) {
    const QRegularExpression box(QStringLiteral("/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]"));
    const QRegularExpressionMatch m = box.match(QString::fromLatin1(pdf));
    if (!m.hasMatch()) return {};
    return QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble());
}

}  // namespace


// ---- The table ----

// Shrunk as far as it goes, the display keeps every control whole inside it.
TEST_F(DisplayTest, AtItsSmallestEveryControlStaysInside) {
    d->ReloadOnShow = false;
    d->TableMode = false;
    d->showNormal();
    d->resize(1, 1);
    QApplication::processEvents();
    for (QWidget* part : std::initializer_list<QWidget*>{d->LbxSeries, d->RgValueType, d->BtnUpdateChart,
                                                         d->BtnClearSeries, d->BtnCloseDisplay, d->pnCalibrate}) {
        const QRect r(part->mapTo(d, QPoint(0, 0)), part->size());
        EXPECT_TRUE(d->rect().contains(r)) << part->objectName().toStdString() << " at " << r.x() << "," << r.y()
                                           << " " << r.width() << "x" << r.height() << " in " << d->width() << "x"
                                           << d->height();
        EXPECT_GE(part->height(), part->minimumSizeHint().height()) << part->objectName().toStdString();
    }
    d->hide();
}

TEST_F(DisplayTest, TableHasTheModelsColumnsAndHeadingRows) {
    ASSERT_EQ(d->ColCount(), 65);
    EXPECT_EQ(d->RowCount(), 3) << "no file loaded";
    EXPECT_EQ(d->Cell(0, 0), "0");
    EXPECT_EQ(d->Cell(64, 0), "64");
    EXPECT_EQ(d->Cell(0, 1), "Time");
    EXPECT_EQ(d->Cell(0, 2), "years");
    EXPECT_EQ(d->Cell(1, 1), QString::fromStdString(Drivers[1].Name));
    EXPECT_EQ(d->Cell(4, 1), QString::fromStdString(Drivers[4].Name));
    EXPECT_EQ(d->Cell(5, 1), "plant C");
    EXPECT_EQ(d->Cell(15, 1), QString::fromStdString(States[11].Name));
    EXPECT_EQ(d->Cell(16, 1), QString::fromStdString(Processes[12].Name));
    EXPECT_EQ(d->Cell(16, 2), QString::fromStdString(Processes[12].Units));
    EXPECT_EQ(d->Cell(64, 1), QString::fromStdString(Processes[60].Name));
    // The list: "Time" and every name, case-insensitively sorted.
    const QList<QString> items = ListTexts(d->LbxSeries);
    EXPECT_EQ(items.size(), 65);
    for (int i = 1; i < items.size(); ++i)
        EXPECT_LE(QString::compare(items[i - 1], items[i], Qt::CaseInsensitive), 0) << items[i].toStdString();
    EXPECT_TRUE(items.contains("Time"));
    EXPECT_EQ(d->LblSeries->text(), " Select a maximum of 10 series to plot.");
    EXPECT_TRUE(d->RbActual->isChecked());
    EXPECT_EQ(d->ChOutput->Title(), "Meridale Models");
}

TEST_F(DisplayTest, LoadingShowsTimeTo15DigitsAndTheRestTo6WithoutTouchingTheModel) {
    const QString out = Path("a.out");
    WriteOutput(out, {0.000123456789012345, 1, 12345.6789012345678},
                {{1, {1234567.89, 1e-5, -2.5}}, {kPlantC, {0.1 + 0.2, 123456.7, 999999.5}}});
    Drivers[1].Value = 42;
    States[1].Value = 43;
    Load(out);
    EXPECT_EQ(d->windowTitle(), "Model Output - File: " + out);
    ASSERT_EQ(d->RowCount(), 6);
    EXPECT_EQ(d->Cell(0, 3), "0.000123456789012345");
    EXPECT_EQ(d->Cell(0, 5), "12345.6789012346");
    EXPECT_EQ(d->Cell(1, 3), "1.23457E006");
    EXPECT_EQ(d->Cell(1, 4), "1E-005");
    EXPECT_EQ(d->Cell(1, 5), "-2.5");
    EXPECT_EQ(d->Cell(kPlantC, 3), "0.3");
    EXPECT_EQ(d->Cell(kPlantC, 4), "123457");
    EXPECT_EQ(d->Cell(kPlantC, 5), "1E006");
    // What the chart reads is what the cells show.
    EXPECT_EQ(d->Table.Value(1, 0), 1234570.0);
    EXPECT_EQ(d->Table.Value(0, 2), StrToFloat("12345.6789012346"));
    EXPECT_EQ(d->columnmax(kPlantC), 1e6);
    EXPECT_EQ(d->columnmin(1), -2.5);
    EXPECT_EQ(d->FindColumn("plant C"), kPlantC);
    EXPECT_EQ(d->FindColumn("Plant c"), -1) << "exact, with case";
    EXPECT_EQ(Drivers[1].Value, 42);
    EXPECT_EQ(States[1].Value, 43);
    // The view shows the units row first, then the data.
    EXPECT_EQ(d->TableModel->rowCount(), 4);
    EXPECT_EQ(d->TableModel->index(0, 0).data().toString(), "years");
    EXPECT_EQ(d->TableModel->index(1, 1).data().toString(), "1.23457E006");
    EXPECT_EQ(d->TableModel->headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), "5\nplant C");
}

TEST_F(DisplayTest, ALoadThatFailsReportsAndKeepsTheRowsBefore) {
    const QString out = Path("bad.out");
    WriteOutput(out, {0, 1});
    {
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::Append));
        QByteArray row("2, x");
        for (int c = 2; c < kFields; ++c) row += ", 1";
        f.write(row + "\r\n");
    }
    d->DisplayFileName = out;
    d->TableMode = true;
    prompt.modalHandlers.push_back([](QDialog& dlg) { return dlg.result(); });
    w->DisplayOutput(w->MITable);
    EXPECT_EQ(prompt.MessageTexts(), QStringList{"' x' is not a valid floating point value"});
    EXPECT_EQ(d->RowCount(), 5);
    // The channel is closed: the same file loads again.
    d->DisplayFileName = Path("missing.out");
    EXPECT_THROW(d->LoadOutputFile(), EInOutError);
    EXPECT_EQ(d->RowCount(), 3);
}

// ---- The chart update ----

TEST_F(DisplayTest, UpdateScalesByAPowerOfTen) {
    struct Case {
        const char* what;
        int plotAs;
        std::vector<double> plantC, plantN;  // plantN empty: one series
        double lo, hi;
        const char* title;
        double F;
    };
    const Case cases[] = {
        {"300 to 2500", 0, {300, 1000, 2500}, {}, 0, 2.5, "x 10^ 3", 1000},
        {"0.02-0.05 and 0.01-0.03", 0, {0.02, 0.05}, {0.01, 0.03}, 0, 5, "x 10^ -2", 0.01},
        {"all 7", 0, {7, 7, 7}, {}, 7, 7 + 1e-10, "x 10^ 0", 1},
        {"-500 to 2", 0, {-500, 2}, {}, -5.502, 0.522, "x 10^ 2", 100},
        {"2 to 10", 0, {2, 10}, {}, 0, 10, "x 10^ 0", 1},
        {"relative", 1, {2, 4, 8}, {}, 0, 4, "x 10^ 0", 1},
        {"cumulative", 2, {3, 5, 10}, {}, 0, 7, " ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<int, std::vector<double>> columns{{kPlantC, c.plantC}};
        QStringList names{"plant C"};
        if (!c.plantN.empty()) {
            columns[kPlantN] = c.plantN;
            names << "plant N";
        }
        const QString out = Path("scale.out");
        WriteOutput(out, Times(c.plantC.size()), columns);
        Load(out);
        Select(names);
        (c.plotAs == 0 ? d->RbActual : c.plotAs == 1 ? d->RbRelative : d->RbCumulative)->setChecked(true);
        prompt.ClearRecords();
        d->BtnUpdateChartClick();
        EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join("|").toStdString();
        ASSERT_EQ(VisibleSeries(), names.size());
        const TAxisSettings y = d->ChOutput->AxisSettings(false);
        EXPECT_FALSE(y.automatic);
        EXPECT_NEAR(y.minimum, c.lo, 1e-12);
        EXPECT_NEAR(y.maximum, c.hi, 1e-12);
        EXPECT_EQ(d->ChOutput->AxisTitle(false), c.title);
        EXPECT_EQ(d->ChOutput->AxisTitle(true), "Time");
        EXPECT_TRUE(d->ChOutput->AxisSettings(true).automatic);
        auto data = d->ChOutput->Series(1)->data();
        ASSERT_EQ(data->size(), static_cast<int>(c.plantC.size()));
        for (int i = 0; i < data->size(); ++i) {
            const double v = c.plantC[i];
            const double expected = c.plotAs == 0   ? v / c.F
                                    : c.plotAs == 1 ? v / c.plantC[0] / c.F
                                                    : v - c.plantC[0];
            EXPECT_DOUBLE_EQ(data->at(i)->value, expected) << i;
        }
        if (c.plotAs != 2) {
            EXPECT_DOUBLE_EQ(d->ChOutput->PowerOfTen(), c.F);
        }
        EXPECT_EQ(d->ChOutput->Series(1)->name(), "plant C");
    }
    d->RbActual->setChecked(true);
}

TEST_F(DisplayTest, InvalidSeriesShowTheMessageAndKeepWhatWasDrawn) {
    // A zero first value in the relative mode.
    const QString out = Path("zero.out");
    WriteOutput(out, Times(3), {{kPlantC, {0, 5, 6}}});
    Load(out);
    Select({"plant C"});
    d->RbRelative->setChecked(true);
    d->BtnUpdateChartClick();
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].text, "Cannot update chart. Invalid series.");
    EXPECT_EQ(prompt.messages[0].kind, Prompt::Kind::Information);
    EXPECT_EQ(VisibleSeries(), 1) << "the series made visible stays visible";

    // An empty table.
    prompt.ClearRecords();
    WriteOutput(out, {});
    Load(out);
    d->RbActual->setChecked(true);
    d->BtnUpdateChartClick();
    EXPECT_EQ(prompt.MessageTexts(), QStringList{"Cannot update chart. Invalid series."});

    // Nothing selected: the series are emptied and hidden, no message.
    prompt.ClearRecords();
    WriteOutput(out, Times(2));
    Load(out);
    d->BtnClearSeriesClick();
    d->BtnUpdateChartClick();
    EXPECT_TRUE(prompt.messages.empty());
    EXPECT_EQ(VisibleSeries(), 0);
}

TEST_F(DisplayTest, TwelveSelectedSeriesPlotTheFirstTenAlphabetically) {
    const QString out = Path("twelve.out");
    WriteOutput(out, Times(4));
    Load(out);
    const QList<QString> items = ListTexts(d->LbxSeries);
    QStringList twelve;
    for (int i = 0; i < 12; ++i) twelve << items[i];
    Select(twelve);
    d->BtnUpdateChartClick();
    EXPECT_EQ(prompt.MessageTexts(), (QStringList{"Cannot display series. Maximum is 10 series.",
                                                  "Cannot display series. Maximum is 10 series."}));
    EXPECT_EQ(prompt.messages[0].kind, Prompt::Kind::Error);
    EXPECT_EQ(d->YSeries, twelve.mid(0, 10));
    EXPECT_EQ(VisibleSeries(), 10);
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(d->ChOutput->Series(k)->name(), twelve[k - 1]);
    EXPECT_EQ(d->LbxSeries->selectedItems().size(), 12) << "the extra items stay selected";
}

TEST_F(DisplayTest, PointsTakeTheXCellsTextsAsValuesAndLabels) {
    const QString out = Path("x.out");
    // Times out of order (an appended run starts again): points ascend in X.
    WriteOutput(out, {12345.6789012345678, 0.000123456789012345, 1},
                {{kPlantC, {1, 2, 3}}, {kPlantN, {3.14159265, 1.23456789, 2.5}}});
    Load(out);
    Select({"plant C"});
    d->BtnUpdateChartClick();
    auto data = d->ChOutput->Series(1)->data();
    ASSERT_EQ(data->size(), 3);
    const int order[] = {4, 5, 3};  // grid rows by ascending time
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(data->at(i)->key, StrToFloat(d->Cell(0, order[i]).toStdString()));
        EXPECT_EQ(d->ChOutput->PointLabel(1, i), d->Cell(0, order[i]));
    }
    EXPECT_EQ(d->ChOutput->PointLabel(1, 2), "12345.6789012346");

    // A state as X: its 6-digit texts.
    d->XSeriesName = "plant N";
    d->BtnUpdateChartClick();
    EXPECT_EQ(d->ChOutput->AxisTitle(true), "plant N");
    data = d->ChOutput->Series(1)->data();
    EXPECT_EQ(data->at(0)->key, 1.23457);
    EXPECT_EQ(d->ChOutput->PointLabel(1, 0), "1.23457");
    EXPECT_EQ(d->ChOutput->PointLabel(1, 2), "3.14159");
    EXPECT_EQ(data->at(2)->value, 1);  // plant C of the row whose plant N is largest
}

// ---- Showing and closing ----

TEST_F(DisplayTest, CloseDisplayKeepsTheTableAndTheCloseBoxReloads) {
    const QString out = Path("c.out");
    WriteOutput(out, Times(3));
    d->DisplayFileName = out;
    QList<int> rows;
    bool tableShown = false;
    // First showing: the file loads; the close box leaves the flag set.
    prompt.modalHandlers.push_back([&](QDialog& dlg) {
        rows << d->RowCount();
        tableShown = d->SgModelOutput->isVisible() && !d->ChOutput->isVisible() && !d->LbxSeries->isVisible() &&
                     !d->BtnUpdateChart->isEnabled() && !d->MChart->menuAction()->isVisible();
        d->close();  // the window's close box
        return dlg.result();
    });
    w->DisplayOutput(w->MITable);
    EXPECT_TRUE(d->TableMode);
    EXPECT_TRUE(tableShown);
    EXPECT_TRUE(d->ReloadOnShow);

    // Reopened: the file is read again; Close Display clears the flag.
    WriteOutput(out, Times(5));
    prompt.modalHandlers.push_back([&](QDialog& dlg) {
        rows << d->RowCount();
        d->BtnCloseDisplay->click();
        return dlg.result();
    });
    w->DisplayOutput(w->MITable);
    EXPECT_FALSE(d->ReloadOnShow);

    // Reopened after Close Display: the same table, the file not read.
    WriteOutput(out, Times(2));
    prompt.modalHandlers.push_back([&](QDialog& dlg) {
        rows << d->RowCount();
        EXPECT_TRUE(d->ChOutput->isVisible());
        EXPECT_FALSE(d->SgModelOutput->isVisible());
        EXPECT_TRUE(d->BtnUpdateChart->isDefault());
        QTest::keyClick(d, Qt::Key_Escape);  // the cancel button: Close Display
        EXPECT_FALSE(d->isVisible());
        return dlg.result();
    });
    w->DisplayOutput(w->MIChart);
    EXPECT_FALSE(d->TableMode);
    EXPECT_EQ(rows, (QList<int>{6, 8, 8}));
    EXPECT_FALSE(d->ReloadOnShow);
}

TEST_F(DisplayTest, ViewOutputFileEnablesChartAndTableAndNewFileReplots) {
    const QString out = Path("v.out");
    WriteOutput(out, Times(3), {{kPlantC, {1, 2, 3}}});
    EXPECT_FALSE(w->MIChart->isEnabled());
    prompt.files.push_back(out);
    w->MIViewOutFile->trigger();
    const auto& request = prompt.fileRequests.back().request;
    EXPECT_EQ(request.title, "Open Output File");
    EXPECT_EQ(request.defaultExt, "out");
    EXPECT_TRUE(request.fileMustExist);
    EXPECT_EQ(d->DisplayFileName, out);
    EXPECT_TRUE(d->ReloadOnShow);
    EXPECT_TRUE(OutputReady);
    EXPECT_TRUE(w->MIChart->isEnabled());
    EXPECT_TRUE(w->MITable->isEnabled());
    EXPECT_FALSE(d->isVisible());

    // New File with the dialog cancelled keeps the file and still updates.
    Select({"plant C"});
    prompt.files.push_back(std::nullopt);
    d->MINewFileClick();
    EXPECT_EQ(d->DisplayFileName, out);
    EXPECT_EQ(d->RowCount(), 6);
    EXPECT_EQ(d->ChOutput->Series(1)->data()->size(), 3);
}

// ---- Series dialog ----

TEST_F(DisplayTest, SeriesDialogMirrorsTheListAndCancelKeepsIt) {
    const QString out = Path("s.out");
    WriteOutput(out, Times(3));
    Load(out);
    Select({"plant C"});
    prompt.modalHandlers.push_back([&](QDialog& dlg) {
        EXPECT_EQ(dlg.windowTitle(), "Dependent Axis - Choose series.");
        EXPECT_TRUE(FmSeries->BtnClearSelection->isVisible());
        QStringList chosen;
        for (auto* item : FmSeries->LbxChooseSeries->selectedItems()) chosen << item->text();
        EXPECT_EQ(chosen, QStringList{"plant C"});
        FmSeries->BtnClearSelection->click();
        EXPECT_TRUE(FmSeries->LbxChooseSeries->selectedItems().isEmpty());
        FmSeries->CancelBtn->click();
        return dlg.result();
    });
    d->MIDefineY->trigger();
    EXPECT_FALSE(d->AxisIsX);
    ASSERT_EQ(d->LbxSeries->selectedItems().size(), 1);
    EXPECT_EQ(d->LbxSeries->selectedItems()[0]->text(), "plant C");

    // OK with two more items selects them in the display's list too.
    prompt.modalHandlers.push_back([&](QDialog& dlg) {
        for (int i = 0; i < FmSeries->LbxChooseSeries->count(); ++i) {
            QListWidgetItem* item = FmSeries->LbxChooseSeries->item(i);
            if (item->text() == "plant N" || item->text() == "CO2") item->setSelected(true);
        }
        FmSeries->OKBtn->click();
        return dlg.result();
    });
    d->ChooseSeries(false);
    QStringList selected;
    for (auto* item : d->LbxSeries->selectedItems()) selected << item->text();
    selected.sort(Qt::CaseInsensitive);
    EXPECT_EQ(selected, (QStringList{"CO2", "plant C", "plant N"}));
}

TEST_F(DisplayTest, XAxisDefineChangesTheXSeriesAtTheNextUpdate) {
    const QString out = Path("s.out");
    WriteOutput(out, Times(3), {{kPlantN, {5, 6, 7}}});
    Load(out);
    Select({"plant C"});
    prompt.modalHandlers.push_back([&](QDialog& dlg) {
        EXPECT_EQ(dlg.windowTitle(), "Independent Axis - Choose one series.");
        EXPECT_FALSE(FmSeries->BtnClearSelection->isVisible());
        const auto chosen = FmSeries->LbxChooseSeries->selectedItems();
        EXPECT_EQ(chosen.size(), 1);
        if (!chosen.isEmpty()) {
            EXPECT_EQ(chosen[0]->text(), "Time");
        }
        for (int i = 0; i < FmSeries->LbxChooseSeries->count(); ++i)
            if (FmSeries->LbxChooseSeries->item(i)->text() == "plant N")
                FmSeries->LbxChooseSeries->setCurrentRow(i);
        FmSeries->OKBtn->click();
        return dlg.result();
    });
    d->ChooseSeries(true);
    EXPECT_TRUE(d->AxisIsX);
    EXPECT_EQ(d->XSeriesName, "plant N");
    EXPECT_EQ(d->ChOutput->AxisTitle(true), "Time") << "unchanged until the next update";
    d->BtnUpdateChartClick();
    EXPECT_EQ(d->ChOutput->AxisTitle(true), "plant N");
    EXPECT_EQ(d->ChOutput->Series(1)->data()->at(0)->key, 5);
}

// ---- Axis dialog ----

TEST_F(DisplayTest, AxisDialogSetsRangesAndKeepsLogarithmicAfterCancel) {
    const QString out = Path("a.out");
    WriteOutput(out, Times(3), {{kPlantC, {300, 1000, 2500}}});
    Load(out);
    Select({"plant C"});
    d->BtnUpdateChartClick();

    // X: automatic at first; typing a minimum unchecks Auto Scale; a
    // minimum above the maximum is put in order.
    prompt.modalHandlers.push_back([&](QDialog& dlg) {
        EXPECT_EQ(dlg.windowTitle(), "Independent Axis");
        EXPECT_TRUE(DlgScale->CBAuto->isChecked());
        EXPECT_EQ(DlgScale->EdMinValue->text(), "0");
        EXPECT_EQ(DlgScale->EdMaxValue->text(), "2");
        EXPECT_FALSE(DlgScale->EdIncrem->isVisible());
        DlgScale->EdMinValue->setText("5");
        DlgScale->EdMinValue->setModified(true);
        DlgScale->EditExit(DlgScale->EdMinValue);
        EXPECT_FALSE(DlgScale->CBAuto->isChecked());
        DlgScale->EdMaxValue->setText("1");
        DlgScale->EdMaxValue->setModified(true);
        DlgScale->OKBtn->click();
        return dlg.result();
    });
    d->MIScaleX->trigger();
    EXPECT_TRUE(d->AxisIsX);
    TAxisSettings x = d->ChOutput->AxisSettings(true);
    EXPECT_FALSE(x.automatic);
    EXPECT_EQ(x.minimum, 1);
    EXPECT_EQ(x.maximum, 5);

    // Y: starts unchecked after an update; Auto Scale gives 0 to the largest value.
    prompt.modalHandlers.push_back([&](QDialog& dlg) {
        EXPECT_EQ(dlg.windowTitle(), "Dependent Axis");
        EXPECT_FALSE(DlgScale->CBAuto->isChecked());
        EXPECT_EQ(DlgScale->EdMaxValue->text(), "2.5");
        DlgScale->CBAuto->setChecked(true);
        DlgScale->OKBtn->click();
        return dlg.result();
    });
    d->ScaleClick(false);
    TAxisSettings y = d->ChOutput->AxisSettings(false);
    EXPECT_EQ(y.minimum, 0);
    EXPECT_EQ(y.maximum, 2.5);

    // Logarithmic, then Cancel: the axis stays logarithmic.
    prompt.modalHandlers.push_back([&](QDialog& dlg) {
        DlgScale->RbLogarithmic->click();
        DlgScale->CancelBtn->click();
        return dlg.result();
    });
    d->ScaleClick(false);
    EXPECT_TRUE(d->ChOutput->AxisSettings(false).logarithmic);
    EXPECT_EQ(d->ChOutput->Axis(false)->scaleType(), QCPAxis::stLogarithmic);
    EXPECT_EQ(prompt.modals.back().result, QDialog::Rejected);

    // A box that is not a number: the conversion error, the range unchanged,
    // the dialog closed.
    y = d->ChOutput->AxisSettings(false);
    prompt.modalHandlers.push_back([&](QDialog& dlg) {
        EXPECT_TRUE(DlgScale->RbLogarithmic->isChecked());
        DlgScale->EdMinValue->setText("abc");
        DlgScale->EdMinValue->setModified(true);
        DlgScale->OKBtn->click();
        EXPECT_FALSE(dlg.isVisible());
        return dlg.result();
    });
    d->ScaleClick(false);
    EXPECT_EQ(prompt.MessageTexts().back(), "'abc' is not a valid floating point value");
    EXPECT_EQ(d->ChOutput->AxisSettings(false).minimum, y.minimum);
    EXPECT_EQ(d->ChOutput->AxisSettings(false).maximum, y.maximum);

    // The next update makes X automatic again and recomputes Y.
    d->BtnUpdateChartClick();
    EXPECT_TRUE(d->ChOutput->AxisSettings(true).automatic);
    EXPECT_EQ(d->ChOutput->AxisSettings(true).maximum, 2);
}

// ---- A run ----

TEST_F(DisplayTest, AutoChartOpensTheChartOfTheNewOutputAfterARun) {
    const QString out = Path("run.out");
    NameFiles(CopyExample("forest.par", "forest.par"), CopyExample("forest.drr", "forest.drr"), out);
    w->MIAutoChart->trigger();
    EXPECT_TRUE(w->MIAutoChart->isChecked());
    EXPECT_TRUE(d->AutoChart);
    bool disabledDuringRun = false;
    w->RunStepHook = [&] { disabledDuringRun = !d->isEnabled() && d->ReloadOnShow; };
    int shown = 0;
    prompt.modalHandlers.push_back([&](QDialog& dlg) {
        EXPECT_EQ(&dlg, static_cast<QDialog*>(d));
        EXPECT_FALSE(d->TableMode);
        EXPECT_TRUE(d->isEnabled());
        EXPECT_EQ(d->RowCount(), 6) << "rows 0, 1 and 2 of the new file";
        EXPECT_EQ(d->windowTitle(), "Model Output - File: " + out);
        ++shown;
        return dlg.result();
    });
    w->BtnRunClick();
    EXPECT_TRUE(disabledDuringRun);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(d->DisplayFileName, out);

    // Unchecked: no chart after the next run.
    w->MIAutoChart->trigger();
    EXPECT_FALSE(w->MIAutoChart->isChecked());
    EXPECT_FALSE(d->AutoChart);
    w->BtnRunClick();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(prompt.unanswered.isEmpty());
}

// ---- Export, printing, copying ----

TEST_F(DisplayTest, ExportWritesEachFormatAtTheChosenSize) {
    const QString out = Path("e.out");
    WriteOutput(out, Times(3), {{kPlantC, {300, 1000, 2500}}});
    Load(out);
    Select({"plant C"});
    d->BtnUpdateChartClick();
    for (const char* ext : {"png", "pdf", "svg"}) {
        SCOPED_TRACE(ext);
        const QString file = Path(QStringLiteral("chart.") + ext);
        prompt.files.push_back(file);
        prompt.modalHandlers.push_back([](QDialog& dlg) {
            auto& size = static_cast<TDlgExportSize&>(dlg);
            EXPECT_EQ(size.EdWidth->value(), 1200) << "the chart's size when it is not on screen";
            size.EdWidth->setValue(640);
            size.EdHeight->setValue(360);
            return int(QDialog::Accepted);
        });
        d->MIExportChart->trigger();
        const auto& request = prompt.fileRequests.back().request;
        EXPECT_EQ(request.title, "Export Chart");
        EXPECT_TRUE(request.overwritePrompt);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        if (QLatin1String(ext) == QLatin1String("png")) {
            QImage image;
            ASSERT_TRUE(image.loadFromData(bytes, "PNG"));
            EXPECT_EQ(image.size(), QSize(640, 360));
        } else if (QLatin1String(ext) == QLatin1String("pdf")) {
            EXPECT_TRUE(bytes.startsWith("%PDF"));
            EXPECT_EQ(PdfPageSize(bytes), QSizeF(640, 360));
        } else {
            EXPECT_TRUE(bytes.contains("viewBox=\"0 0 640 360\""));
            EXPECT_TRUE(bytes.contains(">Time</text>"));
            EXPECT_TRUE(bytes.contains(">x 10^ 3</text>"));
            EXPECT_TRUE(bytes.contains(">plant C</text>"));
            EXPECT_TRUE(bytes.contains(">Meridale Models</text>"));
        }
    }
    EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join("|").toStdString();
    // Nothing but the files asked for: the temporary files are gone.
    QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    EXPECT_EQ(files, (QStringList{"chart.pdf", "chart.png", "chart.svg", "e.out"}));

    // An unknown extension is refused before the size is asked.
    prompt.files.push_back(Path("chart.bmp"));
    d->MIExportChartClick();
    EXPECT_EQ(prompt.MessageTexts().back(), "Cannot export chart: the file name must end in .png, .pdf or .svg.");
    EXPECT_FALSE(QFileInfo::exists(Path("chart.bmp")));
    EXPECT_TRUE(prompt.unanswered.isEmpty());
}

TEST_F(DisplayTest, PrintAsksAndPrintsLandscapeToTheDefaultPrinter) {
    const QString out = Path("p.out");
    WriteOutput(out, Times(3), {{kPlantC, {1, 2, 3}}});
    Load(out);
    Select({"plant C"});
    d->BtnUpdateChartClick();
    prompt.printFile = Path("printed.pdf");
    prompt.answers = {Answer::Cancel};
    d->MIPrintChart->trigger();
    EXPECT_EQ(prompt.messages.back().text, "Print chart to the default printer?");
    EXPECT_EQ(prompt.messages.back().buttons, Prompt::Buttons::OKCancel);
    EXPECT_FALSE(QFileInfo::exists(prompt.printFile));

    prompt.answers = {Answer::OK};
    d->MIPrintChart->trigger();
    QFile f(prompt.printFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray pdf = f.readAll();
    EXPECT_TRUE(pdf.startsWith("%PDF"));
    // A landscape page: wider than high.
    const QSizeF page = PdfPageSize(pdf);
    EXPECT_GT(page.width(), page.height());
    EXPECT_GT(page.height(), 500);
    EXPECT_EQ(prompt.DefaultPrinter()->pageLayout().orientation(), QPageLayout::Portrait)
        << "the printer's orientation is put back";
}

TEST_F(DisplayTest, CtrlCCopiesTheSelectedCellsWithNamesAndUnitsOnTop) {
    const QString out = Path("copy.out");
    WriteOutput(out, {0, 1, 2}, {{1, {280, 281.5, 1e-5}}});
    Load(out);
    QTableView* view = d->SgModelOutput;
    // View rows 1 and 2 are the first two data rows.
    view->selectionModel()->select(QItemSelection(d->TableModel->index(1, 0), d->TableModel->index(2, 1)),
                                   QItemSelectionModel::Select);
    EXPECT_EQ(d->SgModelOutput->SelectionAsText(), "Time\tCO2\r\nyears\t" + d->Cell(1, 2) +
                                                       "\r\n0\t280\r\n1\t281.5\r\n");
    QApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), d->SgModelOutput->SelectionAsText());

    // Nothing selected: everything.
    view->clearSelection();
    const QStringList lines = d->SgModelOutput->SelectionAsText().split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0].split('\t').size(), 65);
    EXPECT_EQ(lines[4].split('\t')[1], "1E-005");
}

// ---- quillan-chart ----


TEST_F(ChartToolTest, ExitStatuses) {
    WriteOutput(Path("c.out"), Times(3), {{kPlantC, {300, 1000, 2500}}});
    WriteOutput(Path("zero.out"), Times(3), {{kPlantC, {0, 1000, 2500}}});
    std::vector<std::string> eleven;
    const QList<QString> items = ListTexts(d->LbxSeries);
    for (int i = 0; i < 11; ++i) {
        eleven.push_back("--y");
        eleven.push_back(items[i].toStdString());
    }
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::string out = P("c.out");
    std::vector<std::string> tooMany{out, P("m.png")};
    tooMany.insert(tooMany.end(), eleven.begin(), eleven.end());
    const Case cases[] = {
        {"written", {out, P("a.png"), "--y", "plant C"}, 0, ""},
        {"option=value", {out, P("e.png"), "--y=plant C", "--size=300x200"}, 0, ""},
        {"no --y", {out, P("b.png")}, 2, "--y"},
        {"unknown option", {out, P("b.png"), "--y", "plant C", "--colour"}, 2, "unknown option --colour"},
        {"no such series", {out, P("b.png"), "--y", "plant X"}, 2, "'plant X' is not a series"},
        {"no such X", {out, P("b.png"), "--y", "plant C", "--x", "time"}, 2, "'time' is not a series"},
        {"bad plot-as", {out, P("b.png"), "--y", "plant C", "--plot-as", "log"}, 2, "--plot-as"},
        {"bad size", {out, P("b.png"), "--y", "plant C", "--size", "0x10"}, 2, "--size"},
        {"bad extension", {out, P("b.bmp"), "--y", "plant C"}, 2, ".png, .pdf or .svg"},
        {"more than ten", tooMany, 2, "Cannot display series. Maximum is 10 series."},
        {"missing file", {P("none.out"), P("b.png"), "--y", "plant C"}, 1, "File not found"},
        {"invalid series", {P("zero.out"), P("b.png"), "--y", "plant C", "--plot-as", "relative"}, 1,
         "Cannot update chart. Invalid series."},
        {"unwritable image", {out, P("no/such/dir/b.png"), "--y", "plant C"}, 1, "b.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        EXPECT_EQ(Chart(c.args, &err), c.status);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    EXPECT_TRUE(QFileInfo::exists(Path("a.png")));
    EXPECT_EQ(QImage(Path("e.png")).size(), QSize(300, 200));
    EXPECT_FALSE(QFileInfo::exists(Path("b.png")));
    EXPECT_FALSE(QFileInfo::exists(Path("m.png")));
}

// The tool and the window draw the same chart: the same SVG for the same
// file, series and size.
TEST_F(ChartToolTest, DrawsTheWindowsChart) {
    const QString out = Path("same.out");
    WriteOutput(out, Times(4), {{kPlantC, {300, 1000, 2500, 700}}, {kPlantN, {1, 2, 3, 4}}});
    ASSERT_EQ(Chart({out.toStdString(), P("tool.svg"), "--y", "plant N", "--y", "plant C", "--size", "800x500",
                     "--log-x"}),
              0);
    Load(out);
    Select({"plant C", "plant N"});
    d->BtnUpdateChartClick();
    d->SetAxisLogarithmic(true, true);
    d->ChOutput->Export(Path("window.svg"), 800, 500);
    const QString tool = ReadAll(Path("tool.svg"));
    EXPECT_TRUE(tool.contains(">plant C</text>"));
    EXPECT_EQ(tool, ReadAll(Path("window.svg")));
    // Series named by their symbols are the same series, listed by name.
    ASSERT_EQ(Chart({out.toStdString(), P("symbols.svg"), "--y", "BC", "--y=BN", "--size", "800x500", "--log-x",
                     "--x", "Time"}),
              0);
    EXPECT_EQ(ReadAll(Path("symbols.svg")), tool);
}

TEST_F(ChartToolTest, RunsWithoutADisplay) {
    const QString out = Path("nodisplay.out");
    WriteOutput(out, Times(3), {{kPlantC, {1, 2, 3}}});
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QLatin1String(name));
    tool.setProcessEnvironment(env);
    tool.start(QString::fromStdString(quillan::testpaths::TestPath(QUILLAN_CHART_EXE)),
               {out, Path("nodisplay.pdf"), "--y", "plant C", "--plot-as", "cumulative", "--size", "300x200"});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    EXPECT_TRUE(ReadAll(Path("nodisplay.pdf")).startsWith("%PDF"));
    EXPECT_TRUE(tool.readAllStandardError().isEmpty());
}

// ---- What a user sees ----

namespace {

// Whether a pixel within one of (x, y) has the colour `rgb`.
bool ColourNear(const QImage& image, int x, int y, QRgb rgb) {
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) {
            const QPoint p(x + dx, y + dy);
            if (image.rect().contains(p) && (image.pixel(p) & 0xFFFFFF) == (rgb & 0xFFFFFF)) return true;
        }
    return false;
}

// Shows the display's chart view at its smallest size, then at a large one,
// and calls `look` at each.
void AtSmallestAndLarge(TFmDisplayData* d, const std::function<void()>& look) {
    d->ReloadOnShow = false;
    d->TableMode = false;
    d->showNormal();
    for (const QSize size : {QSize(1, 1), QSize(1280, 900)}) {
        SCOPED_TRACE(size.width());
        d->resize(size);
        QApplication::processEvents();
        look();
    }
    d->hide();
}

}  // namespace

// A series that ends on its maximum: the zero rule sets the range 0 to that
// maximum, and the points on the top of the axis are drawn all the same, as
// are those on the bottom after a fixed range is set.
TEST_F(DisplayTest, PointsOnTheEndsOfTheAxisRangeAreDrawn) {
    std::vector<double> v(100);
    for (size_t i = 0; i < v.size(); ++i) v[i] = 1 + std::min<double>(static_cast<double>(i), 49);
    WriteOutput(Path("top.out"), Times(v.size()), {{kPlantC, v}});
    Load(Path("top.out"));
    Select({"plant C"});
    d->BtnUpdateChartClick();
    OutputChart* chart = d->ChOutput;
    ASSERT_EQ(chart->AxisSettings(false).maximum, 5);
    chart->setGeometry(0, 0, 600, 400);
    struct Case {
        const char* what;
        double low, high;  // the fixed Y range; 0 and 0: the update's
        double y;          // the points on an end, from time 49 on
    };
    const Case cases[] = {{"top", 0, 0, 5}, {"bottom", 5, 6, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.high > c.low) chart->SetAxisScale(false, false, 0, c.low, c.high);
        const QImage image = chart->toPixmap(600, 400).toImage();
        // The bottom axis's inward tick marks are drawn over the points on
        // the bottom end: those under a tick are left out.
        const QVector<double> ticks = chart->xAxis->tickVector();
        int drawn = 0, expected = 0;
        for (int t = 49; t < 100; ++t) {
            if (c.low != c.high && ticks.contains(t)) continue;
            ++expected;
            const bool seen = ColourNear(image, qRound(chart->xAxis->coordToPixel(t)),
                                         qRound(chart->yAxis->coordToPixel(c.y)), 0xFF0000);
            EXPECT_TRUE(seen) << "time " << t << " at " << chart->xAxis->coordToPixel(t) << ","
                              << chart->yAxis->coordToPixel(c.y);
            drawn += seen ? 1 : 0;
        }
        EXPECT_EQ(drawn, expected);
        EXPECT_GT(expected, 40);
    }
}

// A long series that rises to its maximum and then holds it, as the
// detritus of a long run does: the zero rule makes that maximum the top of
// the Y range, and with many rows to a pixel the points on the top are still
// drawn, to the right end of the plot, in the window and by quillan-chart.
TEST_F(ChartToolTest, AMaximumHeldToTheEndIsDrawnToTheEnd) {
    constexpr int kRows = 6000, kRise = 2000;
    constexpr double kTop = 21478.49;
    std::vector<double> carbon(kRows), other(kRows);
    for (int i = 0; i < kRows; ++i) {
        carbon[static_cast<size_t>(i)] = i < kRise ? 100 + (kTop - 100) * i / kRise : kTop;
        other[static_cast<size_t>(i)] = 300 + 200 * std::sin(i / 50.0);
    }
    const QString out = Path("held.out");
    WriteOutput(out, Times(kRows), {{kPlantC, carbon}, {kPlantN, other}});
    const QSize size(800, 500);
    constexpr QRgb kRed = 0xFF0000;  // series 1
    const auto isRed = [](QRgb p) { return (p & 0xFFFFFF) == kRed; };

    struct Case {
        const char* what;
        std::vector<std::string> series;
    };
    const Case cases[] = {{"alone", {"plant C"}}, {"with a smaller series", {"plant C", "plant N"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The window: the points of the held maximum lie on the top of the
        // range, every pixel column of the right half of the plot has one.
        Load(out);
        QStringList names;
        for (const std::string& n : c.series) names << QString::fromStdString(n);
        Select(names);
        d->BtnUpdateChartClick();
        OutputChart* chart = d->ChOutput;
        ASSERT_DOUBLE_EQ(chart->AxisSettings(false).minimum, 0);
        ASSERT_NEAR(chart->AxisSettings(false).maximum * chart->PowerOfTen(), 21478.5, 1e-6)
            << "the top of the range is the maximum";
        chart->setGeometry(QRect(QPoint(0, 0), size));
        const QImage image = chart->toPixmap(size.width(), size.height()).toImage();
        const QRect plot = chart->axisRect()->rect();
        const int top = qRound(chart->yAxis->coordToPixel(21478.5 / chart->PowerOfTen()));
        int columns = 0, drawn = 0;
        for (int x = plot.center().x(); x < plot.right() - 2; ++x) {
            ++columns;
            drawn += ColourNear(image, x, top, kRed) ? 1 : 0;
        }
        EXPECT_GT(columns, 200);
        EXPECT_EQ(drawn, columns) << "pixel columns of the right half with the held maximum";

        // quillan-chart draws the same chart: the right half of its image
        // (short of the room for the last label) has the series' colour in
        // nearly every pixel column.
        std::vector<std::string> args{out.toStdString(), P("held.png"), "--size", "800x500"};
        for (const std::string& n : c.series) args.insert(args.end(), {"--y", n});
        std::string err;
        ASSERT_EQ(Chart(args, &err), 0) << err;
        const QImage tool(Path("held.png"));
        ASSERT_EQ(tool.size(), size);
        int toolColumns = 0, toolDrawn = 0;
        for (int x = size.width() / 2; x < size.width() * 9 / 10; ++x) {
            ++toolColumns;
            bool red = false;
            for (int y = 0; y < size.height() && !red; ++y) red = isRed(tool.pixel(x, y));
            toolDrawn += red ? 1 : 0;
        }
        EXPECT_GT(toolDrawn, toolColumns * 95 / 100) << toolDrawn << " of " << toolColumns;
    }
}

namespace {

// The letter of a caption's mnemonic, lower case; null without one ("&&"
// is a plain "&").
QChar Mnemonic(const QString& text) {
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] != QLatin1Char('&')) return text[i + 1].toLower();
        ++i;
    }
    return {};
}

// The captions of a menu's items (submenus' too, each menu on its own) that
// share a letter or have none.
void CheckMenu(const QMenu& menu, QStringList& faults) {
    QMap<QChar, QString> taken;
    for (QAction* a : menu.actions()) {
        if (a->isSeparator()) continue;
        const QChar letter = Mnemonic(a->text());
        if (letter.isNull()) faults << menu.title() + " > " + a->text() + ": no letter";
        else if (taken.contains(letter)) faults << menu.title() + " > " + a->text() + " and " + taken[letter];
        else taken[letter] = a->text();
        if (a->menu() != nullptr) CheckMenu(*a->menu(), faults);
    }
}

}  // namespace

// Alt and a letter reaches one thing in a window: the menu bar's menus, the
// labels of fields and the buttons each have a letter of their own, and in
// every menu each item has a letter of its own.
TEST_F(DisplayTest, EveryMnemonicOfAWindowIsItsOwn) {
    struct Case {
        const char* what;
        QWidget* window;
        QMenuBar* bar;
    };
    const Case cases[] = {{"main window", w, w->menuBar()}, {"output display", d, d->MainMenu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList faults;
        QMap<QChar, QString> taken;
        const auto take = [&](const QString& caption) {
            const QChar letter = Mnemonic(caption);
            if (letter.isNull()) return;
            if (taken.contains(letter)) faults << caption + " and " + taken[letter];
            else taken[letter] = caption;
        };
        for (QAction* a : c.bar->actions()) {
            take(a->text());
            if (a->menu() != nullptr) CheckMenu(*a->menu(), faults);
        }
        // The window's own controls, not those of the windows it owns.
        for (QLabel* l : c.window->findChildren<QLabel*>())
            if (l->window() == c.window && l->buddy() != nullptr) take(l->text());
        for (QAbstractButton* b : c.window->findChildren<QAbstractButton*>())
            if (b->window() == c.window) take(b->text());
        EXPECT_GE(taken.size(), 8);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(" | ").toStdString();
    }
}

// After a run with AutoChart, the chart that opens shows the new file's
// points, not the previous run's under the new caption.
TEST_F(DisplayTest, TheChartShownAfterARunDrawsTheNewOutput) {
    const QString out = Path("run.out");
    NameFiles(CopyExample("forest.par", "forest.par"), CopyExample("forest.drr", "forest.drr"), out);
    TypeTime(w->MEStopTime, QStringLiteral("20"));
    w->MIAutoChart->trigger();
    Select({"plant C"});
    std::vector<double> lastShown;
    const auto look = [&](QDialog& dlg) {
        const int c = d->FindColumn("plant C");
        const auto data = d->ChOutput->Series(1)->data();
        EXPECT_EQ(data->size(), d->Table.DataRowCount());
        if (!data->isEmpty()) {
            const double shown = (data->constEnd() - 1)->value * d->ChOutput->PowerOfTen();
            EXPECT_DOUBLE_EQ(shown, d->Table.Value(c, d->Table.DataRowCount() - 1));
            lastShown.push_back(shown);
        }
        d->close();
        return dlg.result();
    };
    prompt.modalHandlers.push_back(look);
    w->BtnRunClick();
    Params[GetArrayIndex(vkParam, "Pmax")].Value *= 2;
    prompt.modalHandlers.push_back(look);
    w->BtnRunClick();
    ASSERT_EQ(lastShown.size(), 2u);
    EXPECT_NE(lastShown[0], lastShown[1]);
    EXPECT_TRUE(prompt.unanswered.isEmpty()) << prompt.unanswered.join("|").toStdString();
}

// Observations loaded after the update: the Y range takes them in with their
// bars, unless the user has fixed it; cleared, the update's range is back.
TEST_F(DisplayTest, TheYRangeTakesInObservationsLoadedAfterTheUpdate) {
    WriteOutput(Path("o.out"), Times(4), {{kPlantC, {2000, 4000, 6000, 8000}}});
    Load(Path("o.out"));
    Select({"plant C"});
    d->BtnUpdateChartClick();
    const TAxisSettings before = d->ChOutput->AxisSettings(false);
    ASSERT_EQ(before.maximum, 8);
    QFile f(Path("obs.csv"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("time, name, value, sd\n1, plant C, 9000, 1000\n2, plant C, -500, 1000\n");
    f.close();
    d->LoadObservations(Path("obs.csv"));
    TAxisSettings y = d->ChOutput->AxisSettings(false);
    EXPECT_GE(y.maximum, 10) << "the top of the bar at 9000 + 1000";
    EXPECT_LE(y.minimum, -1.5) << "the bottom of the bar at -500 - 1000";
    d->MIClearObservations->trigger();
    y = d->ChOutput->AxisSettings(false);
    EXPECT_EQ(y.minimum, before.minimum);
    EXPECT_EQ(y.maximum, before.maximum);
    // A range the user set stays as it is.
    d->SetAxisScale(false, false, 0, 1, 3);
    d->LoadObservations(Path("obs.csv"));
    y = d->ChOutput->AxisSettings(false);
    EXPECT_EQ(y.minimum, 1);
    EXPECT_EQ(y.maximum, 3);
}

// Observations at the first and the last output time are drawn whole: the X
// range then has room beyond them on both sides, in the window and in the
// chart quillan-chart draws; observations within the times leave it alone.
TEST_F(DisplayTest, ObservationsOnTheEndsOfTheTimesAreDrawnWhole) {
    WriteOutput(Path("o.out"), Times(31), {{kPlantC, std::vector<double>(31, 2000)}});
    Load(Path("o.out"));
    Select({"plant C"});
    struct Case {
        const char* what;
        const char* rows;
        bool room;
    };
    const Case cases[] = {
        {"on both ends", "0, plant C, 1500\n30, plant C, 2500\n", true},
        {"on the last time only", "12, plant C, 1500\n30, plant C, 2500\n", true},
        {"within the times", "1, plant C, 1500\n29, plant C, 2500\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(Path("obs.csv"), QStringLiteral("time, name, value\n") + QLatin1String(c.rows));
        d->LoadObservations(Path("obs.csv"));
        d->BtnUpdateChartClick();
        OutputChart* chart = d->ChOutput;
        const TAxisSettings x = chart->AxisSettings(true);
        EXPECT_TRUE(x.automatic);
        if (!c.room) {
            EXPECT_EQ(x.minimum, 0);
            EXPECT_EQ(x.maximum, 30);
            continue;
        }
        EXPECT_LT(x.minimum, 0);
        EXPECT_GT(x.maximum, 30);
        EXPECT_DOUBLE_EQ(x.maximum - 30, 0 - x.minimum) << "the same room on both sides";
        // The markers (9 pixels across) lie inside the plot, beside the
        // calibration panel.
        chart->setGeometry(0, 0, 1200, 600);
        chart->toPixmap(1200, 600);
        const QRect plot = chart->axisRect()->rect();
        ASSERT_GT(plot.width(), 300);
        EXPECT_GE(chart->xAxis->coordToPixel(0) - plot.left(), 5);
        EXPECT_GE(plot.right() - chart->xAxis->coordToPixel(30), 5);
    }
}

// Neither the calibration panel nor the legend hides a label, tick or point:
// the last bottom label ends left of the panel, the legend lies outside the
// plot, at the smallest size and a large one.
TEST_F(DisplayTest, ThePanelAndTheLegendHideNoLabelOrPoint) {
    WriteOutput(Path("long.out"), {0, 25000, 50000, 75000, 100000}, {{kPlantC, {1, 2, 3, 4, 5}}});
    Load(Path("long.out"));
    Select({"plant C"});
    AtSmallestAndLarge(d, [&] {
        d->BtnUpdateChartClick();
        OutputChart* chart = d->ChOutput;
        chart->replot(QCustomPlot::rpImmediateRefresh);
        // The panel and the chart share a parent.
        ASSERT_EQ(d->pnCalibrate->parentWidget(), chart->parentWidget());
        const QRect panel = d->pnCalibrate->geometry().translated(-chart->pos());
        const QFontMetrics metrics(chart->xAxis->tickLabelFont());
        const QVector<double> ticks = chart->xAxis->tickVector();
        const QVector<QString> labels = chart->xAxis->tickVectorLabels();
        ASSERT_FALSE(ticks.isEmpty());
        for (int i = 0; i < ticks.size(); ++i) {
            const int x = qRound(chart->xAxis->coordToPixel(ticks[i]));
            const int right = x + metrics.horizontalAdvance(labels[i]) / 2;
            EXPECT_LT(right, panel.left()) << labels[i].toStdString();
        }
        EXPECT_LT(chart->axisRect()->rect().right(), panel.left()) << "the last point lies left of the panel";
        EXPECT_TRUE(chart->legend->visible());
        EXPECT_FALSE(chart->legend->outerRect().intersects(chart->axisRect()->rect()));
    });
}

// A number too wide for its cell is never cut: it shows whole or as "#"
// marks, with the whole value in its tooltip; a double click on the edge of
// a heading fits the column, and Fit Columns fits them all.
TEST_F(DisplayTest, NumbersAreShownWholeOrNotAtAll) {
    const QFontMetrics metrics(d->SgModelOutput->font());
    const int hash = metrics.horizontalAdvance(QLatin1Char('#'));
    struct Case {
        const char* text;
        int room;
        QString shown;
    };
    const int small = metrics.horizontalAdvance(QStringLiteral("6.93E-5"));
    const Case cases[] = {
        {"6.93E-5", small, QStringLiteral("6.93E-5")},
        {"6.93E-5", small - 1, QString(std::max(1, (small - 1) / hash), QLatin1Char('#'))},
        {"-0.000671234", 3 * hash, QStringLiteral("###")},
        {"-0.000671234", 1, QStringLiteral("#")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutputTableView::ShownNumber(QLatin1String(c.text), metrics, c.room), c.shown) << c.text << " in " << c.room;

    WriteOutput(Path("n.out"), Times(2), {{kPlantC, {6.93e-5, -0.000671234}}});
    Load(Path("n.out"));
    OutputTableModel* model = d->TableModel;
    EXPECT_EQ(model->data(model->index(1, kPlantC), Qt::ToolTipRole).toString(), "6.93E-005");
    d->ReloadOnShow = false;
    d->TableMode = true;
    d->showNormal();
    d->resize(1000, 600);
    QApplication::processEvents();
    OutputTableView* view = d->SgModelOutput;
    ASSERT_EQ(view->columnWidth(kPlantC), 65);
    const int need = metrics.horizontalAdvance(QStringLiteral("-0.000671234"));
    QHeaderView* header = view->horizontalHeader();
    const int edge = header->sectionViewportPosition(kPlantC) + header->sectionSize(kPlantC) - 1;
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, QPoint(edge, header->height() / 2));
    EXPECT_GT(view->columnWidth(kPlantC), need) << "fitted to its widest number";
    EXPECT_EQ(view->columnWidth(kPlantN), 65);
    d->MIFitColumns->trigger();
    EXPECT_NE(view->columnWidth(kPlantN), 65);
    EXPECT_GE(view->columnWidth(kFields - 1), metrics.horizontalAdvance(QString::fromStdString(d->Table.Name(kFields - 1))));
    d->hide();
}

// A table shows every heading and every number in sight whole when it opens
// after a load, read as it opens or earlier in the chart view: its columns
// are as wide as they need, wider than the default where the default cuts
// them. A width the user sets stays when the table shows again.
TEST_F(DisplayTest, TheTableOpensWithColumnsThatShowEverythingWhole) {
    std::map<int, std::vector<double>> columns;
    for (int c = 1; c < kFields; ++c) columns[c] = {-0.000671234 * c, 123456.7 * c, 1e-7 / c};
    WriteOutput(Path("wide.out"), {0, 1234567.5, 2469135}, columns);
    d->DisplayFileName = Path("wide.out");
    for (const bool readAsItOpens : {true, false}) {
        SCOPED_TRACE(readAsItOpens ? "read as it opens" : "read in the chart view");
        d->ReloadOnShow = true;
        if (!readAsItOpens) {
            d->TableMode = false;
            d->showNormal();
            QApplication::processEvents();
            d->BtnCloseDisplayClick();
        }
        d->TableMode = true;
        d->showNormal();
        d->resize(1000, 600);
        QApplication::processEvents();
        OutputTableView* view = d->SgModelOutput;
        const QFontMetrics metrics(view->font());
        const QFontMetrics heading(view->horizontalHeader()->font());
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        int wider = 0;
        for (int c = 0; c < kFields; ++c) {
            const int width = view->columnWidth(c);
            wider += width > 65 ? 1 : 0;
            const QString name = QString::fromStdString(d->Table.Name(c));
            EXPECT_GE(width, heading.horizontalAdvance(name)) << name.toStdString();
            for (int r = 1; r <= d->Table.DataRowCount(); ++r) {
                const QString text = d->TableModel->data(d->TableModel->index(r, c), Qt::DisplayRole).toString();
                EXPECT_EQ(OutputTableView::ShownNumber(text, metrics, width - 2 * margin), text)
                    << name.toStdString() << " row " << r;
            }
        }
        EXPECT_GT(wider, kFields / 2);
        // The user's width stays through a close and a showing without a load.
        view->setColumnWidth(kPlantC, 40);
        d->BtnCloseDisplayClick();
        d->showNormal();
        QApplication::processEvents();
        EXPECT_EQ(view->columnWidth(kPlantC), 40);
        d->hide();
    }
}

// Every list of series or parameters shows each name whole, at the
// display's smallest size too.
TEST_F(DisplayTest, ListsAreAsWideAsTheirLongestName) {
    AtSmallestAndLarge(d, [&] {
        ColumnList* list = d->LbxSeries;
        const QFontMetrics metrics(list->font());
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            EXPECT_GE(list->visualItemRect(item).width(), metrics.horizontalAdvance(item->text()) + 8)
                << item->text().toStdString();
        }
    });
}
