// Fuzz target: the PE string-table reader.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_driver.h"
#include "pe_writer.h"
#include "winport/pe_strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto t = winport::PeStringTable::FromBytes(std::span<const uint8_t>(data, size));
  if (t) {
    char16_t buf[1200];
    for (uint32_t id : {0u, 1u, 15u, 16u, 62u, 63u, 1000u, 65535u}) t->LoadString(id, buf, 1200);
  }
  return 0;
}

// Packs of both machine kinds; the corpus folder adds damaged ones.
testsupport::FuzzTarget FuzzTargetSetup() {
  testsupport::FuzzTarget t;
  const std::map<uint16_t, std::string> texts = {{0, " Build"}, {16, "Fertig."}, {62, "x"}, {1000, "long"}};
  for (auto m : {mkpack::Machine::I386, mkpack::Machine::X86_64})
    t.seeds.push_back(mkpack::BuildStringTableDll(texts, {m, 1031}));
  return t;
}
