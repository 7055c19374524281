// The program's window instances. Start-up (frontend) fills them in the
// order the windows are created; each stays until the program ends.
#include "ui/windows.h"

namespace quillan {

TFmShellMain* FmShellMain = nullptr;
TFmOptions* FmOptions = nullptr;
TDlgReload* DlgReload = nullptr;
TDataForm* DataForm = nullptr;
TFmProgress* FmProgress = nullptr;
TFmTrouble* FmTrouble = nullptr;
TAboutBox* AboutBox = nullptr;

TMainWindowLink* MainWindowLink = nullptr;

}  // namespace quillan
