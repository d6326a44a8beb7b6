// A codec driver as an outside vendor would ship it: a shared object exporting
// DriverProc. It notes each message in an environment variable for the test.
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" __attribute__((visibility("default"))) long DriverProc(uintptr_t id, void*, unsigned message, intptr_t,
                                                                  intptr_t) {
  const char* name = message == 1   ? "load"
                     : message == 3 ? "open"
                     : message == 4 ? "close"
                     : message == 6 ? "free"
                                    : "other";
  if (message == 1 && getenv("SONRAL_TEST_DRIVER_REFUSE")) return 0;
  const char* old = getenv("SONRAL_TEST_DRIVER_LOG");
  std::string log = old ? old : "";
  log += std::string(name) + ":" + std::to_string(id) + " ";
  setenv("SONRAL_TEST_DRIVER_LOG", log.c_str(), 1);
  return 1;
}
