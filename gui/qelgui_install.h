// Installing the Qt side of the engine's services.
#pragma once

namespace qel::gui {

// Makes the engine's login service ask through the current prompter (the
// login dialog of TQtPrompter in a running program). A program that shows
// windows calls this once after creating its QApplication; calling it again
// changes nothing.
void InstallLoginService();

}  // namespace qel::gui
