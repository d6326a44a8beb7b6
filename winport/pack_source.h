// The text source of a string table: one entry a line, "<id><TAB><text>",
// UTF-8; "#" starts a comment line; \\ \t \n \r are the escapes.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace winport {

struct PackSource {
  std::map<uint16_t, std::string> texts;  // id -> UTF-8 text
  std::vector<std::string> errors;        // "line N: what", empty when clean
};

PackSource ParsePackSource(std::string_view source);

}  // namespace winport
