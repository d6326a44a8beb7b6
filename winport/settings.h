// Per-user settings store: $XDG_CONFIG_HOME/<app>/<app>.ini (default ~/.config);
// section and key names match without regard to case.
#pragma once
#include <string>

namespace winport {

std::string SettingsFilePath(const std::string& appName);
// The stored text, or the default when the file, section or key is missing.
std::string GetSetting(const std::string& appName, const std::string& section, const std::string& key,
                       const std::string& defaultValue = std::string());
// Writes one value, keeping the rest of the file; throws VbError when it cannot write.
void SaveSetting(const std::string& appName, const std::string& section, const std::string& key,
                 const std::string& value);

}  // namespace winport
