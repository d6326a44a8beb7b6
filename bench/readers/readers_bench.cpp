// What a run asks of the registry and the settings store: the host's values through the
// registry calls, five times as start-up, the host check and the run do, then the window's
// settings keys. The files are named by VELMORA_REGISTRY and XDG_CONFIG_HOME.
#include <cstdio>
#include <string>

#include "winport/registry.h"
#include "winport/settings.h"

int main() {
  using namespace winport;
  size_t found = 0;
  for (int pass = 0; pass < 5; ++pass) {
    HKEY key = 0;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvale\\Tessaro\\1.0", 0, KEY_READ, &key) != ERROR_SUCCESS)
      continue;
    for (const char* name : {"Root Path", "Version Number", "Build Number"}) {
      uint8_t buf[4096];
      uint32_t size = sizeof buf, type = 0;
      if (RegQueryValueEx(key, name, &type, buf, &size) == ERROR_SUCCESS) ++found;
    }
    RegCloseKey(key);
  }
  for (const char* k : {"BackupPath", "FormLeft", "FormTop", "FormWidth", "FormHeight", "Speed", "Language", "LastHost",
                        "LastSet", "Sort", "Columns", "Priority"})
    found += GetSetting("Velmora", "Settings", k, "").empty() ? 0u : 1u;
  std::printf("%zu values found\n", found);
  return 0;
}
