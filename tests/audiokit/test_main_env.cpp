// Points the trace settings at a private file before anything traces, so a test run
// never reads or writes the user's trace.ini.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {
struct PrivateTraceSettings : ::testing::Environment {
  std::filesystem::path dir;
  PrivateTraceSettings() {
    char tmpl[] = "/tmp/audiokit-tests-XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("BASEKIT_TRACE_INI", (dir / "trace.ini").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  ~PrivateTraceSettings() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};
// Set up at load time: gtest_main owns main().
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new PrivateTraceSettings);
}  // namespace
