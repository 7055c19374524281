// The instances of the main window's own units. Start-up (frontend) fills
// them in the order the windows are created; each stays until the program
// ends. The options dialog and the state grid define theirs in their units.
#include "ui/windows.h"

namespace quillan {

TFmShellMain* FmShellMain = nullptr;
TDlgReload* DlgReload = nullptr;
TFmProgress* FmProgress = nullptr;
TFmTrouble* FmTrouble = nullptr;
TAboutBox* AboutBox = nullptr;

TMainWindowLink* MainWindowLink = nullptr;

}  // namespace quillan
