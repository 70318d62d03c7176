// The process-wide fault hook that tests install to make OS calls fail.
#include "platform/os/osfault.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace qel::os {

namespace {

// The hook is read on every I/O call; `installed` keeps that to one atomic load while
// no test hook is set.
std::atomic<bool> g_installed{false};
std::mutex g_mutex;
FaultHook g_hook;

FaultHook Exchange(FaultHook hook) {
  std::lock_guard<std::mutex> guard(g_mutex);
  FaultHook previous = std::move(g_hook);
  g_hook = std::move(hook);
  g_installed.store(static_cast<bool>(g_hook), std::memory_order_release);
  return previous;
}

}  // namespace

ScopedFaultHook::ScopedFaultHook(FaultHook hook) : previous_(Exchange(std::move(hook))) {}

ScopedFaultHook::~ScopedFaultHook() {
  Exchange(std::move(previous_));
}

int InjectedFault(Op op, std::string_view path, std::uint64_t offset, std::uint64_t length) {
  if (!g_installed.load(std::memory_order_acquire)) return 0;
  FaultHook hook;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    hook = g_hook;
  }
  if (!hook) return 0;
  return hook(FaultPoint{op, path, offset, length});
}

}  // namespace qel::os
