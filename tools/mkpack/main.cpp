// mkpack: builds a language pack (a resource-only DLL) from a text source.
//   mkpack [--language ID|CODE] [--machine i386|x86-64] SOURCE.txt OUTPUT.dll
// The language is a Windows language id (1031, 0x407) or its three-letter code (DEU).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "pe_writer.h"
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
      auto id = mkpack::PackLanguage(lang);
      if (!id) {
        std::cerr << "mkpack: unknown language \"" << lang
                  << "\": give a language code (DEU, ENX, ...) or a language id (1031, 0x407)\n";
        return 2;
      }
      options.language = *id;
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

  // A folder or a device opens like a file but is no source; refuse it by name.
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) {
    std::cerr << "mkpack: cannot read " << source << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  if (!S_ISREG(st.st_mode)) {
    std::cerr << "mkpack: " << source << " is not a regular file\n";
    return 1;
  }
  std::ifstream in(source, std::ios::binary);
  std::string text(static_cast<size_t>(st.st_size), '\0');
  if (!in || !in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    std::cerr << "mkpack: cannot read " << source << "\n";
    return 1;
  }
  winport::PackSource parsed = winport::ParsePackSource(text);
  for (const auto& e : parsed.errors) std::cerr << source << ": " << e << "\n";
  if (!parsed.errors.empty()) return 1;
  if (parsed.texts.empty()) {
    std::cerr << "mkpack: " << source << " holds no texts\n";
    return 1;
  }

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
