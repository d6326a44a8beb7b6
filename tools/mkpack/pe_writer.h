// Writes a resource-only PE DLL whose one resource is a string table.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mkpack {

enum class Machine { I386, X86_64 };

struct PackOptions {
  Machine machine = Machine::I386;
  uint16_t language = 0x0409;  // the string table's language id
};

// The language id a --language argument names: a code of the language-code
// table (ENX, ZHT, ...) or of the platform's locale table (KOR, ...), matched
// exactly, or a number from 0 to 0xFFFF (1031, 0x407). Nullopt for anything else.
std::optional<uint16_t> PackLanguage(std::string_view argument);

// Texts are UTF-8 by id (0 to 65535); each becomes UTF-16 in its block of 16.
// Throws std::invalid_argument for a text longer than a table entry can hold.
std::vector<uint8_t> BuildStringTableDll(const std::map<uint16_t, std::string>& texts, const PackOptions& options);

}  // namespace mkpack
