// Fuzz target over the whole conversion of the converter: any source bytes, as a WAV
// file or raw in any format the converter names, at speeds 25 to 400 and rates 8 to
// 48 kHz, into every destination format. Whatever converts must read back through the
// converter; a conversion that succeeds with output it cannot read is a fault.
//
// Input: 6 bytes of choices, then the source file's bytes.
//   [0]    source: 0 a WAV file, else raw audio in format list entry [0] - 1
//   [1..2] destination: format list entry (low 15 bits, modulo the list), bit 15 a raw file
//   [3]    speed: 25 + [3] * 375 / 255 percent
//   [4..5] rate for the PCM entries: 8000 + value % 40001
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Basekit/trace.h"
#include "fuzz_driver.h"
#include "scoped_override.h"
#include "sonvert.h"
#include "strex.h"
#include "table_keywords.h"
#include "temp_dir.h"
#include "wavfmtex.h"

namespace {

struct Scratch {
  testsupport::TempDir dir;
  testsupport::ScopedEnv traceIni{"BASEKIT_TRACE_INI", dir / "trace.ini"};
  HWAVINIT instance = nullptr;
  Scratch() {
    // Nothing is printed: the lines cost time and say nothing here.
    TraceSetCallback(
        nullptr, nullptr, [](void*, int, uintptr_t, uintptr_t) { return 0; },
        [](void*, int, const BKCHAR*, uintptr_t, uintptr_t) { return 0; }, 0, 0);
    instance = WavInitEx(SONRAL_WAV_VERSION, BasekitModuleHandle(), nullptr, 0);
  }
  ~Scratch() {
    if (instance) WavTerm(instance);
  }
  std::u16string path(const char* name) const { return StrExFromUtf8((dir / name).c_str()); }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

// Every format the converter names: the plain keywords, PCM at the chosen rate, and every
// row of the layer-3 and WMA tables.
std::vector<std::string> formatList(unsigned rate) {
  std::vector<std::string> list = {"-ulaw", "-alaw", "-vox", "-gsm", "-g729a", "-g7231", "-g726", "-pcm"};
  for (const char* shape : {"16,1", "8,2", "16,2"}) list.push_back("-pcm:" + std::to_string(rate) + "," + shape);
  const std::vector<std::string> rows = TableKeywords();
  list.insert(list.end(), rows.begin(), rows.end());
  return list;
}

WAVEFORMATEX* parse(const std::string& keyword) { return WavFormatParse(StrExFromUtf8(keyword.c_str()).c_str()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6 || size > 6 + 65536) return 0;
  Scratch& s = scratch();
  const unsigned rate = 8000 + (data[4] | data[5] << 8) % 40001u;
  const std::vector<std::string> formats = formatList(rate);
  const bool srcRaw = data[0] != 0;
  const std::string srcKeyword = srcRaw ? formats[(data[0] - 1u) % formats.size()] : "";
  const unsigned dstChoice = data[1] | data[2] << 8;
  const std::string dstKeyword = formats[(dstChoice & 0x7FFF) % formats.size()];
  const bool dstRaw = dstChoice & 0x8000;
  const int speed = 25 + data[3] * 375 / 255;

  const std::u16string in = s.path(srcRaw ? "in.raw" : "in.wav");
  const std::u16string out = s.path(dstRaw ? "out.raw" : "out.wav");
  const std::u16string back = s.path("back.raw");
  std::string in8 = StrExToUtf8(in.c_str());
  unlink(in8.c_str());
  unlink(StrExToUtf8(out.c_str()).c_str());
  unlink(StrExToUtf8(back.c_str()).c_str());
  if (FILE* f = fopen(in8.c_str(), "wb")) {
    fwrite(data + 6, 1, size - 6, f);
    fclose(f);
  } else {
    return 0;
  }

  WAVEFORMATEX* srcFormat = srcRaw ? parse(srcKeyword) : WavFormatFromFile(in.c_str());
  WAVEFORMATEX* dstFormat = parse(dstKeyword);
  const uint32_t srcFlags = srcRaw ? WAV_OPEN_RAW : 0, dstFlags = dstRaw ? WAV_OPEN_RAW : 0;
  const bool converted =
      srcFormat && dstFormat &&
      ConvertFile(in.c_str(), srcFormat, srcFlags, out.c_str(), dstFormat, dstFlags, speed, s.instance) == 0;
  if (getenv("SONVERT_FUZZ_VERBOSE"))
    fprintf(stderr, "%s -> %s%s at %d%%: %s\n", srcRaw ? srcKeyword.c_str() : "WAV", dstKeyword.c_str(),
            dstRaw ? " (raw)" : "", speed,
            !srcFormat   ? "no source format"
            : !dstFormat ? "no destination format"
            : converted  ? "converted"
                         : "refused");
  if (converted) {
    // What was written reads back, in the format the converter was asked for.
    WAVEFORMATEX* written = dstRaw ? WavFormatDup(dstFormat) : WavFormatFromFile(out.c_str());
    WAVEFORMATEX* pcm = parse("-pcm");
    if (!written || !pcm ||
        ConvertFile(out.c_str(), written, dstFlags, back.c_str(), pcm, WAV_OPEN_RAW, 100, s.instance) != 0) {
      fprintf(stderr, "written but unreadable: %s -> %s%s at %d%%\n", srcRaw ? srcKeyword.c_str() : "WAV",
              dstKeyword.c_str(), dstRaw ? " (raw)" : "", speed);
      abort();
    }
    WavFormatFree(written);
    WavFormatFree(pcm);
  }
  WavFormatFree(srcFormat);
  WavFormatFree(dstFormat);
  return 0;
}

// Seeds come from the corpus folder; the six bytes of choices are the header.
testsupport::FuzzTarget FuzzTargetSetup() { return {{}, 6, {}}; }
