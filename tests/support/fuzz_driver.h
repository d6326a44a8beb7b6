// The fuzz targets' own driver, for a compiler without libFuzzer. It takes libFuzzer's
// spelling: corpus folders, -runs=N (inputs after the seeds; the tests always give it),
// -max_total_time=S (a time cap for long runs by bench/fuzz/run.sh), -artifact_prefix=P;
// files named on their own are run once each, to repeat a finding. It runs the empty
// input, the target's seeds and the corpus files, then N deterministic mutations of
// them. A fault shows as a crash or a sanitizer report; otherwise it prints the figures
// and exits 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace testsupport {

struct FuzzTarget {
  // Inputs made in code, besides the corpus folders of the command line.
  std::vector<std::vector<uint8_t>> seeds;
  // Leading bytes that choose modes or hold a header: a share of the mutations goes there.
  size_t headerBytes = 0;
  // Byte values that mean something to the target's parser (quotes, brackets, ...).
  std::vector<uint8_t> tokens;
};

}  // namespace testsupport

// Each fuzz target defines it.
testsupport::FuzzTarget FuzzTargetSetup();
