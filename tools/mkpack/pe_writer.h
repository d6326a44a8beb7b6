// Writes a resource-only PE DLL whose one resource is a string table.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mkpack {

enum class Machine { I386, X86_64 };

struct PackOptions {
  Machine machine = Machine::I386;
  uint16_t language = 0x0409;  // the string table's language id
};

// Texts are UTF-8 by id (0 to 65535); each becomes UTF-16 in its block of 16.
// Throws std::invalid_argument for a text longer than a table entry can hold.
std::vector<uint8_t> BuildStringTableDll(const std::map<uint16_t, std::string>& texts, const PackOptions& options);

}  // namespace mkpack
