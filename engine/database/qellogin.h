// The login service: how the engine asks a person for the credentials of a
// database when the application supplies none through BeforeLogin.
//
// The engine links no GUI toolkit. A GUI installs its dialog with
// SetQelLoginService; without one the default service answers Cancel at
// once, so a headless program never hangs on a prompt (its connection then
// fails with 10015).
//
// Mode bits: kLoginMasterKey (1) asks for the database password (master
// key), kLoginUser (2) for the user name and the user password. The
// database component passes 1, 2 or 3.
#pragma once

#include <functional>
#include <string>

#include "qelapi.h"

namespace qel {

inline constexpr int kLoginMasterKey = 1;
inline constexpr int kLoginUser = 2;

// Shows the request for `databaseFile` (full path) with `mode`; the three
// values hold the current ones on entry. Returns true on OK, with the three
// values as entered (enabled or not); on Cancel returns false and leaves
// them unchanged.
using TQelLoginService = std::function<bool(const std::string& databaseFile, int mode, std::string& masterKey,
                                            std::string& userName, std::string& password)>;

// Installs `service` for the whole process; an empty function restores the
// default (Cancel). Not thread-safe against a concurrent ShowQelLoginDialog.
QEL_API void SetQelLoginService(TQelLoginService service);

// Forwards to the installed service.
QEL_API bool ShowQelLoginDialog(const std::string& databaseFile, int mode, std::string& masterKey,
                                std::string& userName, std::string& password);

}  // namespace qel
