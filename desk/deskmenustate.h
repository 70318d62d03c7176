// Which of the main window's menu items are enabled (and "InTransaction"
// checked) in a given connection state. A pure function of the state, so
// that every state, also those the engine cannot reach yet (a secured
// database), can be checked.
#pragma once

#include <map>
#include <string>

namespace qel::desk {

// The items whose state depends on the connection, by their menu text.
struct TDeskConnectionState {
  bool connected = false;
  bool exclusive = false;
  bool readOnly = false;
  bool inTransaction = false;
  bool enforceSecurity = false;
  // A security manager exists for the connection (logged-on user known).
  bool securityManager = false;
};

struct TDeskMenuState {
  std::map<std::string, bool> enabled;  // menu text -> enabled
  bool inTransactionChecked = false;
};

// Rules:
//   "&New database", the three opens, "&Close", "&Exit", "&View Log",
//   "&Rebuild database", "&Copy database", "&About": always enabled;
//   "&Lock Database", "&Unlock Database", "Database &Properties",
//   "&Start Transaction", "C&ommit", "Roll&back", "InTransaction": only while
//   connected;
//   "Database Security": connected with user management;
//   "Change Logon Password": besides, only when a security manager can change
//   the password;
//   "Manage Groups and Users", "View Current Privileges", "&Import tables",
//   "&Qel help": disabled (their windows are not part of this program yet).
TDeskMenuState ComputeMenuState(const TDeskConnectionState& state);

}  // namespace qel::desk
