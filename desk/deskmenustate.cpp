/*
 * Turns a connection state into enabled flags keyed by exact menu text. Some items are always on,
 * some follow the connection, two follow security, and a fixed set is always off.
 */
#include "deskmenustate.h"

namespace qel::desk {

TDeskMenuState ComputeMenuState(const TDeskConnectionState& s) {
  TDeskMenuState m;
  for (const char* always : {"&New database", "&Open shared", "Open &exclusive", "Open &read only", "&Close",
                             "&Exit", "&View Log", "&Rebuild database", "&Copy database", "&About"})
    m.enabled[always] = true;
  for (const char* connected : {"&Lock Database", "&Unlock Database", "Database &Properties",
                                "&Start Transaction", "C&ommit", "Roll&back", "InTransaction"})
    m.enabled[connected] = s.connected;
  // Example: connected with enforceSecurity but no securityManager enables "Database Security" yet
  // leaves "Change Logon Password" off.
  const bool security = s.connected && s.enforceSecurity;
  m.enabled["Database Security"] = security;
  m.enabled["Change Logon Password"] = security && s.securityManager;
  m.enabled["Manage Groups and Users"] = false;
  m.enabled["View Current Privileges"] = false;
  m.enabled["&Import tables"] = false;
  m.enabled["&Qel help"] = false;
  // Checked only while connected, so an inTransaction flag left set after a disconnect shows
  // unchecked.
  m.inTransactionChecked = s.connected && s.inTransaction;
  return m;
}

}  // namespace qel::desk
