// mkpack: builds a language pack (a resource-only DLL) from a text source.
//   mkpack [--language ID|CODE] [--machine i386|x86-64] SOURCE.txt OUTPUT.dll
// The language is a Windows language id (1031, 0x407) or its three-letter code (DEU).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "pe_writer.h"
#include "winport/locale.h"
#include "winport/pack_source.h"

namespace {

int Usage() {
  std::cerr << "usage: mkpack [--language ID|CODE] [--machine i386|x86-64] SOURCE.txt OUTPUT.dll\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  mkpack::PackOptions options;
  std::string source, output;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--language" && i + 1 < argc) {
      const char* lang = argv[++i];
      if (const winport::LocaleEntry* e = winport::FindLocaleByAbbrev(lang)) {
        options.language = e->id;
      } else {
        char* end = nullptr;
        unsigned long v = std::strtoul(lang, &end, 0);
        if (end == lang) {
          options.language = 0;  // a code of our own (ENX): the table stays language-neutral
        } else {
          if (*end || v > 0xFFFF) return Usage();
          options.language = static_cast<uint16_t>(v);
        }
      }
    } else if (a == "--machine" && i + 1 < argc) {
      std::string m = argv[++i];
      if (m == "i386")
        options.machine = mkpack::Machine::I386;
      else if (m == "x86-64")
        options.machine = mkpack::Machine::X86_64;
      else
        return Usage();
    } else if (source.empty()) {
      source = a;
    } else if (output.empty()) {
      output = a;
    } else {
      return Usage();
    }
  }
  if (source.empty() || output.empty()) return Usage();

  std::ifstream in(source, std::ios::binary);
  if (!in) {
    std::cerr << "mkpack: cannot read " << source << "\n";
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  winport::PackSource parsed = winport::ParsePackSource(ss.str());
  for (const auto& e : parsed.errors) std::cerr << source << ": " << e << "\n";
  if (!parsed.errors.empty()) return 1;

  std::vector<uint8_t> dll;
  try {
    dll = mkpack::BuildStringTableDll(parsed.texts, options);
  } catch (const std::exception& e) {
    std::cerr << source << ": " << e.what() << "\n";
    return 1;
  }
  // Written beside the target and renamed, so a reader never sees half a pack.
  std::string tmp = output + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(dll.data()), static_cast<std::streamsize>(dll.size()));
    if (!out.flush()) {
      std::remove(tmp.c_str());
      std::cerr << "mkpack: cannot write " << output << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), output.c_str()) != 0) {
    std::remove(tmp.c_str());
    std::cerr << "mkpack: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
