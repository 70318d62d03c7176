// The engine's login service answered through the prompter.
#include "qelgui_install.h"

#include "database/qellogin.h"
#include "qelgui_prompter.h"

namespace qel::gui {

void InstallLoginService() {
  SetQelLoginService([](const std::string& databaseFile, int mode, std::string& masterKey,
                        std::string& userName, std::string& password) {
    return GetPrompter().Login(TLoginRequest{databaseFile, mode}, masterKey, userName, password);
  });
}

}  // namespace qel::gui
