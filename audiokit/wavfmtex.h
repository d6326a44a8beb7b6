// Format keywords, format records, MPEG layer-3 frame headers and the built-in
// codec driver list of the converter.
#pragma once
#include "Basekit/basekit.h"
#include "sonral.h"

// ---- records --------------------------------------------------------------

// Record for a keyword ("ulaw", "-pcm:22050,8,2", ".vox", ...); null for any other text.
WAVEFORMATEX* WavFormatParse(const BKCHAR* text);
// 1 when the text, up to any ":", names a format keyword ("-mp3:abc" does, "-speed:80" does
// not), whether or not its values make a record.
int WavFormatIsKeyword(const BKCHAR* text);
// Stored format of a WAV file, or null.
WAVEFORMATEX* WavFormatFromFile(const BKCHAR* path);
WAVEFORMATEX* WavFormatG729a(WAVEFORMATEX* format);
WAVEFORMATEX* WavFormatG7231(WAVEFORMATEX* format);
WAVEFORMATEX* WavFormatG726(WAVEFORMATEX* format);
// A row of the WMA table; -1 selects a value's default.
WAVEFORMATEX* WavFormatWma(WAVEFORMATEX* format, long bitRate, long samplesPerSec, long channels, uint32_t flags);
// A layer-3 record from a frame header, or from the values when header is null.
WAVEFORMATEX* WavFormatMpegLayer3(WAVEFORMATEX* format, const uint8_t* header, long bitRate, long samplesPerSec,
                                  long channels, uint32_t flags);
// Description line at level 1; with bit 0 of dump also the record's fields.
int WavFormatPrint(const WAVEFORMATEX* format, const uint8_t* header, uint32_t dump);
// 1 when the record is usable (for layer 3: agrees with the frame header), else 0.
int WavFormatCheck(const WAVEFORMATEX* format, const uint8_t* header, uint32_t reserved = 0);
// After a position line: the audio library's reason for the step that just failed, on a
// line of its own at level 3 ("sonvert: reason: ..."), of wav or, null, of this thread.
void TraceSonralReason(HWAV wav);

// ---- WMA table ------------------------------------------------------------

struct WmaRow {
  uint16_t bitRate;  // kbit/s
  uint32_t samplesPerSec;
  uint16_t channels;
  uint32_t flags;
  uint8_t record[28];  // WAVEFORMATEX and 10 extra bytes
};
constexpr int kWmaRows = 88;
extern const WmaRow g_wmaTable[kWmaRows];

// ---- MPEG layer 3 ---------------------------------------------------------

int Mp3HeaderBuild(uint8_t header[4], long bitRate, long samplesPerSec, long channels);
int Mp3HeaderCheck(const uint8_t* header);
int Mp3HeaderPrint(const uint8_t* header, long bitRate);
BKCHAR* BitsToText(unsigned value, BKCHAR* text, int count);

// Fields and derived values of a frame header.
struct Mp3Header {
  unsigned sync, version, layer, protection, bitRateIndex, sampleRateIndex, padding, privateBit, mode, modeExt,
      copyright, original, emphasis;
  int versionIndex;  // 1 MPEG-1, 2 MPEG-2, 3 MPEG 2.5
  int layerIndex;    // 1, 2, 3
  long bitRate;      // kbit/s, 0 for a free or bad index
  long samplesPerSec;
  int channels;
};
Mp3Header Mp3HeaderParse(const uint8_t header[4]);
// Frames per block for a bit rate: 18 and 20 kbit/s pack 4 and 2 frames.
int Mp3FramesPerBlock(long bitRate);
long Mp3FrameBytes(const Mp3Header& h, long bitRate);
long Mp3BlockSize(const Mp3Header& h, long bitRate);

// The accepted layer-3 combinations; group 1 or 2.
struct Mp3Combo {
  uint8_t group;
  uint8_t channels;
  uint32_t samplesPerSec;
  uint16_t bitRate;
};
extern const Mp3Combo g_mp3Table[];
extern const int kMp3Combos;

// ---- built-in codec driver list --------------------------------------------

struct CodecEntry {
  HACMDRV driver;
  const BKCHAR* file;
  uint16_t manufacturerId;
  uint16_t productId;
};
constexpr int kCodecEntries = 10;
extern CodecEntry g_codecList[kCodecEntries];

int CodecListLoad(HACM acm);
int CodecListUnload(HACM acm);
