// What the utility pays for its registry reads, text lookups and log lines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "RegistryAPI.h"
#include "modLocalize.h"
#include "modLogging.h"
#include "pe_writer.h"
#include "winport/app.h"
#include "winport/pack_source.h"
#include "winport/pe_strings.h"
#include "winport/registry.h"

namespace {

struct BenchDir {
  std::string path;
  BenchDir() {
    std::string t = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    // mkdtemp fills in the X's inside t and returns a pointer into it, so path takes a copy before
    // t goes away.
    path = ::mkdtemp(t.data());
  }
  ~BenchDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::string TempDirectory() {
  // Created on the first call, shared by all benchmarks that need files, and removed when the
  // process exits.
  static BenchDir dir;
  return dir.path;
}

// A host registry the size of a real server's export of its own keys.
std::string HostRegistry() {
  std::string s = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (int k = 0; k < 200; ++k) {
    s += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale\\Component" + std::to_string(k) + "\\1.0]\r\n";
    for (int v = 0; v < 10; ++v) s += "\"Value" + std::to_string(v) + "\"=\"some text of a value\"\r\n";
    // The hex value runs over two lines, so the parser also has to join a continued line.
    s += "\"Flags\"=dword:00000003\r\n\"Blob\"=hex:01,02,03,04,05,06,07,08,\\\r\n  09,0a\r\n";
  }
  // The key that BM_QueryRegistryValue asks for comes after the 200 filler keys.
  s += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvale\\Tessaro\\1.0]\r\n\"Root Path\"=\"D:\\\\Tessaro\\\\\"\r\n";
  return s;
}

void BM_ParseRegistry(benchmark::State& state) {
  // Built before the loop, so only parsing is timed; its size turns the result into bytes per
  // second.
  const std::string file = HostRegistry();
  for (auto _ : state) benchmark::DoNotOptimize(winport::Registry::Parse(file));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_ParseRegistry);

void BM_QueryRegistryValue(benchmark::State& state) {
  const std::string path = TempDirectory() + "/registry.reg";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // first query.
  std::ofstream(path, std::ios::binary) << HostRegistry();
  ::setenv("VELMORA_REGISTRY", path.c_str(), 1);
  for (auto _ : state)
    benchmark::DoNotOptimize(QueryRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvale\\Tessaro\\1.0", "Root Path", 1));
}
BENCHMARK(BM_QueryRegistryValue);

void BM_LookupFromPack(benchmark::State& state) {
  std::map<uint16_t, std::string> texts;
  // Ids run from 0 to 62, and the timed loop wraps at the same 63, so each lookup asks for a text
  // the pack holds.
  for (uint16_t id = 0; id < 63; ++id) texts[id] = "Text number " + std::to_string(id) + " in the pack";
  auto dll = mkpack::BuildStringTableDll(texts, {});
  std::ofstream(TempDirectory() + "/Velmora_DEU.dll", std::ios::binary)
      .write(reinterpret_cast<const char*>(dll.data()), static_cast<std::streamsize>(dll.size()));
  winport::SetAppPath(TempDirectory());
  winport::SetAppExeName("Velmora");
  OpenLanguagePack("DEU");
  int32_t id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mymyLoadString(id));
    id = (id + 1) % 63;
  }
  CloseLanguagePack();
}
BENCHMARK(BM_LookupFromPack);

// Opens the pack file that BM_LookupFromPack wrote to the shared directory, so that benchmark has
// to run first.
void BM_OpenPack(benchmark::State& state) {
  winport::SetAppPath(TempDirectory());
  winport::SetAppExeName("Velmora");
  for (auto _ : state) benchmark::DoNotOptimize(OpenLanguagePack("DEU"));
  CloseLanguagePack();
}
BENCHMARK(BM_OpenPack);

void BM_WriteLogLine(benchmark::State& state) {
  winport::SetAppPath(TempDirectory());
  winport::SetAppExeName("Velmora");
  // The log is opened and closed outside the loop, so only the line writes are timed.
  OpenLogFile(GenerateNewLogFileName());
  for (auto _ : state) WriteLogLine("    Converting D:\\Tessaro\\localize\\prompts\\ENU\\AvailableOptions.wav", true);
  CloseLogFile();
}
BENCHMARK(BM_WriteLogLine);

}  // namespace

BENCHMARK_MAIN();
