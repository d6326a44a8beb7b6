// The open audio file behind an HWAV and the library instance behind an HWAVINIT, shared
// by the RIFF code, the destination's replacement, the copy pipeline and the entry points.
#pragma once

#include "Basekit/fsat.h"
#include "internal.h"
#include "timescale/timescale.h"

struct SonralInstance {
  std::u16string engine;  // empty: the default engine
  int openFiles = 0;
};

struct SonralWav {
  bool write = false;
  bool raw = false;
  sonral::Format fmt;
  SonralInstance* inst = nullptr;
  FILE* fp = nullptr;
  std::string target, temp;  // as the caller names them, for the texts
  fsat::Replacement out;     // a destination's file in the making
  sonral::Failure failure;   // of the last call on this file

  // Reading: the audio data region and the position in it.
  uint64_t dataStart = 0, dataSize = 0, pos = 0;
  uint64_t streamAt = UINT64_MAX;  // where the last whole read left fp (readStored)
  uint32_t factSamples = 0;
  bool hasFact = false;

  // Decoding for the copy: set by WavSetFormat/WavSetSpeed, or needed by the copy itself.
  bool decoded = false;
  std::unique_ptr<sonral::Decoder> dec;
  std::unique_ptr<sonral::TimeScaler> scaler;
  int speed = sonral::TimeScaler::kUnchanged;
  int scalerSpeed = sonral::TimeScaler::kUnchanged;  // the speed the scaler was built for
  bool pipelineUnused = false;                       // reset, and nothing decoded through it since
  sonral::Samples queue;
  size_t queueAt = 0;
  sonral::Bytes storedBuf;  // pull()'s buffers, kept from call to call
  sonral::Samples pcmBuf;
  bool inputDone = false;
  uint64_t storedIn = 0, decodedOut = 0;  // since the pipeline was reset

  // Writing; the encoder is made at open, so a format the codecs refuse fails there.
  std::unique_ptr<sonral::Encoder> enc;
  uint64_t headerBytes = 0, written = 0, samples = 0;
  bool copyStarted = false, copyOk = false, writeFailed = false;

  SonralWav() = default;
  SonralWav(const SonralWav&) = delete;
  SonralWav& operator=(const SonralWav&) = delete;
  ~SonralWav();  // removes a temporary file that was not put in place

  // riff.cpp: reads the chunks of a WAV file just opened, fileSize bytes long.
  bool parseWav(uint64_t fileSize);
  // riff.cpp: the WAV header for the audio written so far; empty for a raw file.
  std::vector<uint8_t> header() const;
  bool startWrite();
  // destination.cpp: the header with its sizes, then the file flushed and put in place.
  bool finishWrite();
  size_t readStored(uint8_t* buf, size_t n);
  bool writeBytes(const uint8_t* b, size_t n);
  // pipeline.cpp
  bool resetPipeline();
  bool pull();  // adds decoded samples to the queue, or sets inputDone
  // Samples read, 0 at the end, or SIZE_MAX on failure.
  size_t readPcm(int16_t* buf, size_t maxSamples);
};

namespace sonral {

HandleSet<SonralInstance>& instances();
HandleSet<SonralWav>& files();

// files.cpp: a source (WAV or raw) or a destination, open; null with the reason recorded.
SonralWav* openFile(uint32_t version, const char16_t* file, const WAVEFORMATEX* format, uint32_t flags,
                    HWAVINIT instance);
// pipeline.cpp: the copy of Sonvert.
bool copyAudio(SonralWav* src, SonralWav* dst, long start, long length, SONVERTPROGRESSPROC progress, void* context);

// destination.cpp: the hidden file written first beside the target a destination finally
// replaces (through a link only where the kernel's protected_symlinks rule would follow it),
// given the target's owner and group; a descriptor for the stream, or -1 with the reason
// kept for WavGetErrorText. Sets w.target, w.temp and w.out.
int openTempBeside(SonralWav& w, const std::string& path);
// Why the calling thread's last destination could not be opened or put in place.
std::string& destinationFailure();

// 16-bit PCM at a rate and channel count.
Format pcm16(uint32_t rate, uint16_t ch);

}  // namespace sonral
