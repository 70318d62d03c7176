// The environment routines: user and computer names, the OS description, the clock and
// the texts of system errors.
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "os/os_test_support.h"
#include "platform/os/oserror.h"
#include "platform/os/osfile.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/sysutils.h"
#include "storage/qelcommon_env.h"

namespace qel {
namespace {

TEST(Environment, UserAndComputerNames) {
  const passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  // Names are compared against the effective user's passwd entry and the uname node name.
  EXPECT_EQ(GetCurrentUser(), entry->pw_name);
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(GetCurrentComputer(), names.nodename);
  EXPECT_LE(GetCurrentComputer().size(), 256u);
}

TEST(Environment, OSDetailsKeepTheirShape) {
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  os::OsVersion version;
  ASSERT_TRUE(os::GetOsVersion(version));
  EXPECT_EQ(version.release, names.release);
  // The first %d receives 0, and the three that follow receive major, minor and patch.
  const std::string expected =
      "XX: " + Format(" %d.%d.%d.%d ", {0, version.major, version.minor, version.patch}) + " " +
      names.sysname + " " + names.release + " " + names.machine;
  EXPECT_EQ(GetOSDetails(), expected);
  // The release's leading numbers are the version numbers.
  const std::string numbers = std::to_string(version.major) + "." + std::to_string(version.minor) + ".";
  // rfind at position 0 is a prefix test: a release "6.1.5-x" must start with "6.1.".
  EXPECT_EQ(std::string(names.release).rfind(numbers, 0), 0u) << names.release;
}

TEST(Environment, SystemErrorTexts) {
  const struct {
    int error;
    const char* text;
  } cases[] = {
      {0, "The error type could not be determined"},
      {-1, "The error type could not be determined"},
      {99999, "The error type could not be determined"},
      {ENOENT, "No such file or directory"},
      {ENOSPC, "No space left on device"},
      {EBUSY, "Device or resource busy"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::SysErrorMessage(c.error), c.text) << c.error;
}

TEST(Environment, GetOSErrorMsgTellsTheCallingThreadsLastError) {
  ostest::TempDir dir;
  os::File file;
  ASSERT_FALSE(file.Open(dir.File("missing"), os::Access::Read, os::Share::Shared));
  EXPECT_EQ(GetOSErrorMsg(), "No such file or directory");
  std::string other_thread;
  // A new thread has no error of its own, which shows the last error is kept per thread.
  std::thread([&] { other_thread = GetOSErrorMsg(); }).join();
  EXPECT_EQ(other_thread, "The error type could not be determined");
  // A later success does not wipe the error a caller is about to report.
  ASSERT_TRUE(file.Create(dir.File("made"), os::Share::Shared, os::CreateMode::New));
  // The successful Create leaves the earlier failure's text in place.
  EXPECT_EQ(GetOSErrorMsg(), "No such file or directory");
}

TEST(Environment, TimeMarkerNeverGoesBackAndSleepWaitsAtLeastItsTime) {
  const std::uint64_t before = GetMSTimeMarker();
  os::SleepMs(5);
  const std::uint64_t after = GetMSTimeMarker();
  // The marker counts milliseconds, and SleepMs(5) must let at least 5 of them pass.
  EXPECT_GE(after, before + 5);
}

}  // namespace
}  // namespace qel
