// The codec table: what the library knows of each format tag, in one row.
#include <algorithm>

#include "codec_frames.h"
#include "internal.h"

namespace sonral {

namespace {

// Maps a format tag to a row holding its names, display flags, block arithmetic, record check and
// codec factories, and answers every question here from that row. A codec is made in a fixed
// order: makeDecoder or makeEncoder runs checkFormat, which finds the row, tests the common header
// fields and then the row's own check, and only then is the factory called. The checks return a
// reason as text, or null when the record is acceptable. samplesPerBlock and describeFormat skip
// validation, so they must cope with odd headers. The table is constant; the only state changed is
// the last failure.
uint32_t onePerBlock(const Format&) { return 1; }
// A channel count of 0 is treated as 1, because samplesPerBlock can get here with a record that
// was never checked.
uint32_t okiPerBlock(const Format& f) {
  return f.wfx.nBlockAlign * kNibbleSamplesPerByte / (f.wfx.nChannels ? f.wfx.nChannels : 1u);
}
uint32_t gsmPerBlock(const Format&) { return kGsmBlockSamples; }
// Bits in the block divided by bits per sample: 40 bytes at 4 bits give 80 samples. A record with
// 0 bits gives 0 instead of dividing by zero.
uint32_t g726PerBlock(const Format& f) {
  return f.wfx.wBitsPerSample ? f.wfx.nBlockAlign * 8u / f.wfx.wBitsPerSample : 0;
}
// The division comes first so that only whole frames count: with 10-byte frames of 80 samples, a
// 25-byte block gives 2 frames, 160 samples.
uint32_t g729PerBlock(const Format& f) { return f.wfx.nBlockAlign / kG729FrameBytes * kG729FrameSamples; }
uint32_t g723PerBlock(const Format& f) { return f.wfx.nBlockAlign / kG723FrameBytes * kG723FrameSamples; }
uint32_t mp3PerBlock(const Format& f) {
  return f.wfx.nSamplesPerSec >= kMp3HighRateFrom ? kMp3FrameSamplesHigh : kMp3FrameSamplesLow;
}
// The count is read from the start of the extra bytes, 2 bytes here and 4 for WMA 2. The size test
// keeps the read inside a short record, which gives 0.
uint32_t wma1PerBlock(const Format& f) { return f.extra.size() >= 2 ? le16(f.extra.data()) : 0; }
uint32_t wma2PerBlock(const Format& f) { return f.extra.size() >= 4 ? le32(f.extra.data()) : 0; }

const char* pcmInvalid(const Format& f) {
  const auto& w = f.wfx;
  if (w.wBitsPerSample != 8 && w.wBitsPerSample != 16) return "PCM has 8 or 16 bits per sample";
  if (w.nChannels > 8) return "PCM has at most 8 channels";
  // For example, 16-bit stereo needs 2 * 16 / 8 = 4 bytes.
  if (w.nBlockAlign != w.nChannels * w.wBitsPerSample / 8) return "PCM blocks are one sample of each channel";
  return nullptr;
}
const char* g711Invalid(const Format& f) {
  const auto& w = f.wfx;
  if (w.wBitsPerSample != 8) return "G.711 has 8 bits per sample";
  if (w.nChannels > 8) return "G.711 has at most 8 channels";
  if (w.nBlockAlign != w.nChannels) return "G.711 blocks are one byte of each channel";
  return nullptr;
}
const char* okiInvalid(const Format& f) {
  return f.wfx.nChannels == 1 && f.wfx.wBitsPerSample == 4 ? nullptr : "OKI ADPCM is mono with 4 bits per sample";
}
const char* gsmInvalid(const Format& f) {
  return f.wfx.nChannels == 1 && f.wfx.nBlockAlign == kGsmBlockBytes ? nullptr
                                                                     : "GSM 6.10 is mono in blocks of 65 bytes";
}
const char* g726Invalid(const Format& f) {
  return f.wfx.nChannels == 1 && f.wfx.wBitsPerSample == 4 ? nullptr : "G.726 is mono with 4 bits per sample";
}
// A block may hold several frames. A size of 0 would pass the remainder test, but checkFormat has
// refused it before calling this.
const char* g729Invalid(const Format& f) {
  const auto& w = f.wfx;
  return w.nChannels == 1 && w.nSamplesPerSec == 8000 && w.nBlockAlign % kG729FrameBytes == 0
             ? nullptr
             : "G.729A is mono at 8000 samples/s in blocks of 10-byte frames";
}
const char* g723Invalid(const Format& f) {
  const auto& w = f.wfx;
  return w.nChannels == 1 && w.nSamplesPerSec == 8000 && w.nBlockAlign % kG723FrameBytes == 0
             ? nullptr
             : "G.723.1 is mono at 8000 samples/s in blocks of 24-byte frames";
}
const char* mp3Invalid(const Format& f) {
  const auto& w = f.wfx;
  static const uint32_t rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  bool rate = false;
  // Only an exact match counts; a rate between two entries is refused, not rounded.
  for (uint32_t r : rates) rate |= r == w.nSamplesPerSec;
  if (!rate) return "MPEG layer 3 has no such sample rate";
  if (w.nChannels > 2) return "MPEG layer 3 has one or two channels";
  if (w.nAvgBytesPerSec == 0) return "MPEG layer 3 needs a bit rate";
  if (f.extra.size() < 12) return "an MPEG layer-3 record has 12 extra bytes";
  return nullptr;
}
const char* wmaInvalid(const Format& f) {
  const auto& w = f.wfx;
  if (w.nChannels > 2) return "WMA has one or two channels";
  if (w.nAvgBytesPerSec == 0) return "WMA needs a bit rate";
  // Both minimums cover what wma1PerBlock and wma2PerBlock read, so an accepted record does not
  // take their short-record path.
  if (f.extra.size() < (w.wFormatTag == WAVE_FORMAT_WMAUDIO1 ? 4u : 6u)) return "the WMA record lacks its extra bytes";
  return nullptr;
}

// In tag order. Adding a codec: a row here, and the class behind its factories.
const CodecRow kRows[] = {
    {WAVE_FORMAT_PCM, "PCM", "PCM", true, false, onePerBlock, pcmInvalid, openSampleDecoder, openSampleEncoder},
    {WAVE_FORMAT_ALAW, "A-law", "CCITT A-Law", true, false, onePerBlock, g711Invalid, openSampleDecoder,
     openSampleEncoder},
    {WAVE_FORMAT_MULAW, "u-law", "CCITT u-Law", true, false, onePerBlock, g711Invalid, openSampleDecoder,
     openSampleEncoder},
    // Described by the codec manager; no codec reads or writes it.
    {WAVE_FORMAT_OKI_ADPCM, "OKI ADPCM", "OKI ADPCM", true, false, okiPerBlock, nullptr, nullptr, nullptr},
    {WAVE_FORMAT_DIALOGIC_OKI_ADPCM, "Dialogic OKI ADPCM", "Dialogic OKI ADPCM", true, false, okiPerBlock, okiInvalid,
     openOkiDecoder, openOkiEncoder},
    {WAVE_FORMAT_GSM610, "GSM 6.10", "GSM 6.10", false, false, gsmPerBlock, gsmInvalid, openGsmDecoder, openGsmEncoder},
    {WAVE_FORMAT_MSG723, "G.723.1", "G.723.1", false, false, g723PerBlock, g723Invalid, openAvDecoder, openAvEncoder},
    {WAVE_FORMAT_MPEGLAYER3, "MPEG layer 3", "MPEG Layer-3", false, true, mp3PerBlock, mp3Invalid, openMp3Decoder,
     openMp3Encoder},
    {WAVE_FORMAT_G726_ADPCM, "G.726", "CCITT G.726 ADPCM", true, false, g726PerBlock, g726Invalid, openG726Decoder,
     openG726Encoder},
    {WAVE_FORMAT_G729A, "G.729A", "G.729A", false, false, g729PerBlock, g729Invalid, openG729Decoder, openG729Encoder},
    {WAVE_FORMAT_WMAUDIO1, "WMA 1", "Windows Media Audio V1", false, true, wma1PerBlock, wmaInvalid, openAvDecoder,
     openAvEncoder},
    {WAVE_FORMAT_WMAUDIO2, "WMA 2", "Windows Media Audio V2", false, true, wma2PerBlock, wmaInvalid, openAvDecoder,
     openAvEncoder},
};

std::string recordText(const Format& f) {
  const auto& w = f.wfx;
  return textf("tag 0x%04X, %u channels, %u samples/s, %u bytes/s, block %u, %u bits", unsigned(w.wFormatTag),
               unsigned(w.nChannels), unsigned(w.nSamplesPerSec), unsigned(w.nAvgBytesPerSec), unsigned(w.nBlockAlign),
               unsigned(w.wBitsPerSample));
}

}  // namespace

const CodecRow* codecRows(size_t& count) {
  count = std::size(kRows);
  return kRows;
}

// Returns null for an unknown tag. A row found may still lack a check and factories, as plain OKI
// ADPCM does, so test before calling through it.
const CodecRow* findCodec(uint16_t tag) {
  for (const CodecRow& row : kRows)
    if (row.tag == tag) return &row;
  return nullptr;
}

bool checkFormat(const Format& f) {
  const auto& w = f.wfx;
  const CodecRow* row = findCodec(w.wFormatTag);
  // A row without a check can be described but not used. Refusing it here also keeps makeDecoder
  // and makeEncoder from calling its null factories.
  if (!row || !row->invalid)
    return fail(SONRAL_E_FORMAT,
                textf("unsupported format tag 0x%04X (%s)", unsigned(w.wFormatTag), recordText(f).c_str()));
  const char* why = nullptr;
  // The common fields are tested first, so each row's check can rely on nonzero channels and block
  // size and a rate within range.
  if (w.nChannels == 0)
    why = "no channels";
  else if (w.nBlockAlign == 0)
    why = "block size 0";
  else if (w.nSamplesPerSec < 1000 || w.nSamplesPerSec > 384000)
    why = "sample rate out of range 1000..384000";
  else
    why = row->invalid(f);
  if (why) return fail(SONRAL_E_FORMAT, textf("unsupported %s record: %s (%s)", row->name, why, recordText(f).c_str()));
  return true;
}

// Asks the same question as checkFormat without leaving a trace: the earlier failure is put back,
// so a mere probe does not hide an error still to be reported.
bool isValidFormat(const Format& f) {
  Failure saved = lastFailure();
  bool ok = checkFormat(f);
  lastFailure() = std::move(saved);
  return ok;
}

uint32_t samplesPerBlock(const Format& f) {
  const CodecRow* row = findCodec(f.tag());
  return row ? row->samplesPerBlock(f) : 0;
}

// MPEG layer 3 counts in single bytes whatever its block size. For the rest, a block size of 0
// becomes 1, so the result is never 0.
uint32_t storedUnit(const Format& f) {
  return f.tag() == WAVE_FORMAT_MPEGLAYER3 ? 1u : std::max<uint32_t>(f.wfx.nBlockAlign, 1u);
}

std::unique_ptr<Decoder> makeDecoder(const Format& f) {
  if (!checkFormat(f)) return nullptr;
  // The lookup cannot be null here, since checkFormat has just found this row. The factory can
  // still return null when its codec fails to open.
  return findCodec(f.tag())->decoder(f);
}

std::unique_ptr<Encoder> makeEncoder(const Format& f) {
  if (!checkFormat(f)) return nullptr;
  return findCodec(f.tag())->encoder(f);
}

std::u16string describeFormat(const WAVEFORMATEX& w) {
  const CodecRow* row = findCodec(w.wFormatTag);
  std::string s = row ? row->description : textf("Unknown Format 0x%04X", unsigned(w.wFormatTag));
  bool bits = row ? row->showsBits : false;
  // Rounds to the nearest kbit/s: 4070 bytes/s is 32560 bits/s, shown as 33. The 64-bit product
  // keeps a large byte rate from overflowing.
  if (row && row->showsBitRate) s += textf(", %u kBit/s", unsigned((uint64_t(w.nAvgBytesPerSec) * 8 + 500) / 1000));
  // The remainder is padded to three digits, so 11025 reads 11.025 and 8000 reads 8.000.
  s += textf(", %u.%03u kHz", unsigned(w.nSamplesPerSec / 1000), unsigned(w.nSamplesPerSec % 1000));
  if (bits && w.wBitsPerSample) s += textf(", %u Bit", unsigned(w.wBitsPerSample));
  if (w.nChannels == 1)
    s += ", Mono";
  else if (w.nChannels == 2)
    s += ", Stereo";
  else
    s += textf(", %u Channels", unsigned(w.nChannels));
  // Widens char by char, which is right only while the text is plain ASCII, as the descriptions in
  // the table are.
  return std::u16string(s.begin(), s.end());
}

}  // namespace sonral
