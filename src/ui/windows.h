// The program's windows: each is created once at start-up, hidden, and lives
// until the program ends. Other windows reach it through these pointers.
#pragma once

namespace quillan {

class TFmShellMain;  // frontend.h: the main window
class TFmOptions;    // Options.h: run and output options dialog
class TDlgReload;    // ReloadDlg.h: reload dialog
class TFmParameter;  // params.h: parameter editor
class TDataForm;     // data.h: state and process grid
class TFmNote;       // note.h: driver file viewer
class TFmProgress;   // ProgressBar.h: run progress window
class TFmTrouble;    // TROUBLE.h: error window
class TAboutBox;     // aboutbox.h: About box
class TFmDisplayData;  // display.h: output display
class TFmSeries;       // SeriesForm.h: series dialog
class TDlgScale;       // ScaleDlg.h: axis dialog
class TFmParamList;    // calibrate.h: parameter picker of the calibration panel

extern TFmShellMain* FmShellMain;
extern TFmOptions* FmOptions;
extern TDlgReload* DlgReload;
extern TFmParameter* FmParameter;
extern TDataForm* DataForm;
extern TFmNote* FmNote;
extern TFmProgress* FmProgress;
extern TFmTrouble* FmTrouble;
extern TAboutBox* AboutBox;
extern TFmDisplayData* FmDisplayData;
extern TFmSeries* FmSeries;
extern TDlgScale* DlgScale;
extern TFmParamList* FmParamList;

// The pages of the options dialog, chosen by the Options menu item that
// opened it.
enum class OptionsPage { RunOptions, OutputOptions, TimeSteps };

// What the dialogs ask of the main window. TFmShellMain implements it; tests
// of a dialog may install a stand-in. Null until the main window exists.
class TMainWindowLink {
public:
    virtual ~TMainWindowLink() = default;
    // Refreshes the main window's files, times and enabled commands.
    virtual void UpdateFmShellMain() = 0;
    // Takes over an edited Stop Time field.
    virtual void MeStopTimeExit() = 0;
    // The Options menu's marks: the radio items "&Normal Run" / "&Special
    // Run ..." and the check marks of "&Time Steps" and "&Output Options ...".
    virtual void SetOptionsMarks(bool normalRun, bool timeStepsChanged, bool outputOptionsChanged) = 0;
    // The page that the Options menu item that last opened the dialog asks for.
    virtual OptionsPage OptionsMenuPage() const = 0;
};

extern TMainWindowLink* MainWindowLink;

}  // namespace quillan
