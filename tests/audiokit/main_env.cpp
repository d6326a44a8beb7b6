// Points the trace settings at a private file before anything traces, so a test run
// never reads or writes the user's trace.ini.
#include <gtest/gtest.h>

#include "scoped_override.h"
#include "temp_dir.h"

namespace {
struct PrivateTraceSettings : ::testing::Environment {
  testsupport::TempDir dir;
  testsupport::ScopedEnv ini{"BASEKIT_TRACE_INI", dir / "trace.ini"};
  testsupport::ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
};
// Set up at load time: gtest_main owns main().
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new PrivateTraceSettings);
}  // namespace
