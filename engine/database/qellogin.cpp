// The process-wide login service and its default (Cancel).
#include "database/qellogin.h"

#include <mutex>
#include <utility>

namespace qel {

namespace {

// Both statics are function-local, so they are built on first use and exist before any caller
// reaches them, whatever order the program initialises its globals in.
std::mutex& ServiceMutex() {
  static std::mutex m;
  return m;
}

TQelLoginService& Service() {
  static TQelLoginService service;
  return service;
}

}  // namespace

void SetQelLoginService(TQelLoginService service) {
  std::lock_guard<std::mutex> lock(ServiceMutex());
  Service() = std::move(service);
}

bool ShowQelLoginDialog(const std::string& databaseFile, int mode, std::string& masterKey,
                        std::string& userName, std::string& password) {
  // The service is copied under the lock and called outside it, so a dialog left open does not
  // keep the mutex from SetQelLoginService; an empty copy (the default) answers Cancel.
  TQelLoginService service;
  {
    std::lock_guard<std::mutex> lock(ServiceMutex());
    service = Service();
  }
  if (!service) return false;
  return service(databaseFile, mode, masterKey, userName, password);
}

}  // namespace qel
