// A fresh program for each window test: clean model state, a scratch working
// directory, every window created in the start-up order, and a scripted
// prompt in force before the first window exists.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>

#include "files/driverfile.h"
#include "ui/desktopmodel.h"
#include "model/stypes.h"
#include "run/options.h"
#include "run/simulation.h"
#include "scripted_prompt.h"
#include "ui/frontend.h"
#include "test_paths.h"

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        oldCwd = QDir::currentPath();
        QDir::setCurrent(dir.path());
        quillan::ResetCoreState();
        windows = std::make_unique<quillan::ApplicationWindows>();
        w = quillan::FmShellMain;
        ASSERT_NE(w, nullptr);
    }
    void TearDown() override {
        windows.reset();
        QDir::setCurrent(oldCwd);
    }

    // A path inside the scratch directory.
    QString Path(const QString& name) const { return dir.filePath(name); }
    static QString Example(const char* name) {
        return QString::fromStdString(quillan::testpaths::TestPath(QUILLAN_EXAMPLES_DIR "/" + std::string(name)));
    }
    // Copies an example file into the scratch directory under `name`.
    QString CopyExample(const char* example, const QString& name) const {
        const QString to = Path(name);
        QFile::remove(to);
        EXPECT_TRUE(QFile::copy(Example(example), to));
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
        return to;
    }
    static QString ReadAll(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll());
    }
    static void WriteAll(const QString& path, const QString& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }

    // Names the three files through their edit boxes, as typing and leaving
    // each box would.
    void NameFiles(const QString& par, const QString& drr, const QString& out) {
        w->ParamBox->setText(par);
        w->ChooseParamFile(w->ParamBox);
        w->DriverBox->setText(drr);
        w->ChooseDriver(w->DriverBox);
        w->OutputBox->setText(out);
        w->ChooseOutputFile(w->OutputBox);
    }
    // Types a time into the start or stop field and leaves it.
    void TypeTime(QLineEdit* field, const QString& text) {
        field->setText(text);
        field->setModified(true);
        if (field == w->MEStartTime)
            w->MeStartTimeExit();
        else
            w->MeStopTimeExit();
    }

    ScriptedPrompt prompt;  // installed first, removed last
    QTemporaryDir dir;
    QString oldCwd;
    std::unique_ptr<quillan::ApplicationWindows> windows;
    quillan::TFmShellMain* w = nullptr;
};
