/*
 * Turns command-line arguments into one audio conversion. SonvertMain sends trace text to standard
 * output, reads the options, picks two files and their formats, and passes them to ConvertFile.
 * That opens both ends, applies any speed change and calls CopyWithReport, which describes and
 * checks each wave before Sonvert copies the audio. A failure returns -1 from the helpers, with a
 * trace position added at each level on the way up, and ends as exit status 1. User messages go
 * out at trace level 1, so the trace level decides whether they appear.
 */
#include "sonvert.h"

#include <unistd.h>

#include <string>

#include "Basekit/mem.h"
#include "Basekit/trace.h"
#include "acmarg.h"
#include "strex.h"
#include "wavfmtex.h"

// The "-tsm" copy lives as long as the process.
static BKCHAR* g_tsmLibrary;

static const BKCHAR kUsage[] =
    u"usage: sonvert <srcfile> [format] <dstfile> [format] [options]\n"
    u"  format:\n"
    u"    [-ulaw | -alaw | -vox | -gsm |\n"
    u"    -g729a | -g7231 | -g726 | -raw |\n"
    u"    -pcm[:samplespersec,bitspersample,channels] |\n"
    u"    -mp3[:bitrate,samplespersec,channels[,flags]]]\n"
    u"    -wma[:bitrate,samplespersec,channels[,flags]]]\n"
    u"  options:\n"
    u"    -speed:level                (default: 100)\n"
    u"    -tsm:library                (default: ritmo.dll)\n"
    u"    -acm[:acmfile[,mid,pid]] load all acm drivers, or specific one\n"
    u"    -trace[:level] verbosity level 0-9\n";

// A message passes when its level is between 1 and the current trace level: at level 3, messages
// of levels 1 to 3 show and level 4 does not.
int IsTraceEnabled(void*, int level, uintptr_t, uintptr_t) {
  return level > 0 && level <= TraceGetLevel(nullptr) ? 1 : 0;
}

int WriteTraceToStdout(void*, int, const BKCHAR* text, uintptr_t, uintptr_t) {
  if (text == nullptr) return 0;
  std::string bytes = StrExToUtf8(text);
  // Unbuffered, so the percent line shows while the copy runs.
  for (size_t done = 0; done < bytes.size();) {
    // write may take only part of the bytes, so each pass resumes at done.
    ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    // A failed write drops the rest of the text, and the callback still returns 0.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int ReportProgress(void*, int percent) {
  // The leading carriage return makes each percentage overwrite the last one. No newline is sent
  // here; CopyWithReport prints it once the copy ends.
  TracePrintf(nullptr, 1, u"\rsonvert: %d percent complete", percent);
  return 0;
}

// The result points into path, so it lives only as long as path does. For "take.1.wav" it is
// ".wav"; for "dir.x/take" it is the empty end of the text.
const BKCHAR* PathExtension(const BKCHAR* path) {
  const BKCHAR *dot = nullptr, *p = path;
  for (; *p; ++p) {
    if (*p == u'/' || *p == u'\\') {
      dot = nullptr;  // a dot in a folder name is no extension
    } else if (*p == u'.') {
      dot = p;
    }
  }
  // Without a dot, p stands on the terminator, so callers get an empty text they can compare, not
  // null.
  return dot != nullptr ? dot : p;
}

// Prints a wave's format and checks that it is usable, returning 0 or -1. For layer 3 it also
// reads the first frame header, so that the record can be compared with the actual data.
int DescribeWave(HWAV wav) {
  uint32_t dump = TraceGetLevel(nullptr) >= 3 ? 1 : 0;
  WAVEFORMATEX* format = WavGetFormat(wav, 1);
  if (format == nullptr) {
    TRACE_POSITION();
    TraceSonralReason(wav);
    return -1;
  }
  int result = 0;
  uint8_t frame[4];
  const uint8_t* header = nullptr;
  bool ok = true;
  if (format->wFormatTag == WAVE_FORMAT_MPEGLAYER3) {
    // The read position is saved and put back, because the copy that follows uses the same handle.
    long saved = WavSeek(wav, 0, WAV_SEEK_CUR);
    if (saved == -1) {
      TRACE_POSITION();
      TraceSonralReason(wav);
      ok = false;
    } else {
      if (WavSeek(wav, 0, WAV_SEEK_SET) == -1) {
        TRACE_POSITION();
        TraceSonralReason(wav);
        ok = false;
      } else if (WavRead(wav, frame, 4) == 4) {
        // A read of fewer than 4 bytes is no error here: header stays null, and the print and the
        // check run without it.
        header = frame;
      }
      if (WavSeek(wav, saved, WAV_SEEK_SET) == -1) {
        TRACE_POSITION();
        TraceSonralReason(wav);
        ok = false;
      }
    }
  }
  // The two calls report in opposite senses: WavFormatPrint gives 0 for success, WavFormatCheck
  // gives 0 for an unusable record.
  if (ok && WavFormatPrint(format, header, dump) != 0) {
    TRACE_POSITION();
    ok = false;
  } else if (ok && WavFormatCheck(format, header, 0) == 0) {
    TRACE_POSITION();
    ok = false;
  }
  if (!ok) result = -1;
  // Reached on success and failure alike, so the record from WavGetFormat is released once either
  // way.
  if (WavFormatFree(format) != 0) {
    TRACE_POSITION();
    result = -1;
  }
  return result;
}

// The library's reason when a destination could not be opened or put in place.
static void ReportDestinationFailure() {
  BKCHAR why[1024];
  if (WavGetErrorText(why, 1024) == 0 && why[0] != 0) TracePrintf(nullptr, 1, u"sonvert: %s\n", why);
}

// Both waves are described before any audio is copied, so a format that fails its check stops the
// run early. The handles stay open for the caller to close.
int CopyWithReport(const BKCHAR* srcPath, HWAV src, const BKCHAR* dstPath, HWAV dst, long start, long length,
                   SONVERTPROGRESSPROC progress, void* context, uint32_t flags) {
  TracePrintf(nullptr, 1, u"\nSource: %s\n", srcPath);
  if (DescribeWave(src) != 0) {
    TRACE_POSITION();
    TracePrintf(nullptr, 1, u"sonvert: invalid source format\n");
    return -1;
  }
  TracePrintf(nullptr, 1, u"\nDestination: %s\n", dstPath);
  if (DescribeWave(dst) != 0) {
    TRACE_POSITION();
    return -1;
  }
  TracePrintf(nullptr, 1, u"\n");
  int result = 0;
  if (Sonvert(src, dst, start, length, progress, context, flags) != 0) {
    TRACE_POSITION();
    TraceSonralReason(nullptr);
    result = -1;
  }
  TracePrintf(nullptr, 1, u"\n");
  return result;
}

// Returns 0 or -1. Both format records still belong to the caller. Once the source is open,
// failures only set result, so that control always reaches the WavClose calls at the end.
int ConvertFile(const BKCHAR* srcPath, const WAVEFORMATEX* srcFormat, uint32_t srcFlags, const BKCHAR* dstPath,
                const WAVEFORMATEX* dstFormat, uint32_t dstFlags, int speed, HWAVINIT instance) {
  void* module = BasekitModuleHandle();
  HWAV src = WavOpenEx(SONRAL_WAV_VERSION, module, srcPath, srcFormat, 0, 0, srcFlags, instance);
  if (src == nullptr) {
    TRACE_POSITION();
    TraceSonralReason(nullptr);
    TracePrintf(nullptr, 1, u"sonvert: unable to open file: %s\n", srcPath);
    return -1;
  }
  int result = 0;
  // Until a completed copy is closed, the library keeps the new audio beside the
  // target, so every failure below leaves an existing destination as it was.
  HWAV dst = WavOpenEx(SONRAL_WAV_VERSION, module, dstPath, dstFormat, 0, 0,
                       dstFlags | WAV_OPEN_WRITE | WAV_OPEN_CREATE, instance);
  if (dst == nullptr) {
    TRACE_POSITION();
    TraceSonralReason(nullptr);
    if (dstFormat != nullptr && WavFormatCanWrite(dstFormat, dstFlags) == 0) {
      // Not the file's fault: no encoder writes this format.
      BKCHAR text[256] = {0};
      // The ACM session is opened just to get a readable format name; if that fails, text stays
      // empty and the message still goes out.
      HACM acm = AcmInit(SONRAL_ACM_VERSION, module, 0);
      if (acm != nullptr) {
        AcmFormatGetText(acm, dstFormat, text, 256, 0);
        AcmTerm(acm);
      }
      TracePrintf(nullptr, 1, u"sonvert: unable to write format: %s\n", text);
    } else {
      TracePrintf(nullptr, 1, u"sonvert: unable to open file: %s\n", dstPath);
      ReportDestinationFailure();
    }
    result = -1;
  }
  if (result == 0 && speed != SONRAL_SPEED_UNCHANGED) {
    WAVEFORMATEX* suggestion = WavOutFormatSuggest(nullptr, -1, srcFormat, 0);
    if (suggestion == nullptr) {
      TRACE_POSITION();
      TraceSonralReason(nullptr);
      result = -1;
    } else {
      // The speed is set only after the source has accepted the suggested format; a refusal of
      // either one prevents the copy.
      if (WavSetFormat(src, suggestion, 2) != 0) {
        TRACE_POSITION();
        TraceSonralReason(src);
        result = -1;
      } else if (WavSetSpeed(src, -1, speed, 1) != 0) {
        TRACE_POSITION();
        TraceSonralReason(src);
        result = -1;
      }
      if (WavFormatFree(suggestion) != 0) {
        TRACE_POSITION();
        result = -1;
      }
    }
  }
  if (result == 0 && CopyWithReport(srcPath, src, dstPath, dst, 0, -1, ReportProgress, nullptr, 0) != 0) {
    TRACE_POSITION();
    result = -1;
  }
  // The handle must not be used after WavClose, so the reason is asked of the thread, with null.
  if (WavClose(src) != 0) {
    TRACE_POSITION();
    TraceSonralReason(nullptr);
    result = -1;
  }
  // Closing is what puts the new audio in place, so a failure here fails the conversion even after
  // a complete copy.
  if (dst != nullptr && WavClose(dst) != 0) {
    TRACE_POSITION();
    TraceSonralReason(nullptr);
    ReportDestinationFailure();
    result = -1;
  }
  return result;
}

// Tracing is set up first so that later steps can report. Resources are released in reverse order:
// formats, then the wave instance, then the ACM arguments.
int SonvertMain(int argc, BKCHAR** argv) {
  bool ok = true;
  int speed = SONRAL_SPEED_UNCHANGED;
  HACMARG acmArg = nullptr;
  HWAVINIT instance = nullptr;
  void* module = BasekitModuleHandle();
  BKCHAR value[512];

  TraceSetCallback(nullptr, reinterpret_cast<void*>(1), IsTraceEnabled, WriteTraceToStdout, 0, 0);
  // Usage and error texts are sent at level 1, so the level starts at 1 or more. An explicit
  // "-trace:0" still silences them.
  if (TraceGetLevel(nullptr) < 1) TraceSetLevel(nullptr, 1);
  if (GetArgOption(0, argc, argv, u"trace", value, 512) >= 0)
    TraceSetLevel(nullptr, value[0] == 0 ? 5 : StrExToInt(value));
  if (GetArgOption(0, argc, argv, u"speed", value, 512) >= 0) speed = StrExToInt(value);
  if (GetArgOption(0, argc, argv, u"tsm", value, 512) >= 0) g_tsmLibrary = StrExDup(value);

  acmArg = AcmArgInit(ACMARG_VERSION, module, argc, argv, 0);
  if (acmArg == nullptr) {
    TRACE_POSITION();
    ok = false;
  } else {
    // Without "-tsm" the library name passed here is null.
    instance = WavInitEx(SONRAL_WAV_VERSION, module, g_tsmLibrary, 0);
    if (instance == nullptr) {
      TRACE_POSITION();
      TraceSonralReason(nullptr);
      ok = false;
    }
  }

  int src = -1, dst = -1, srcOpt = -1, dstOpt = -1;
  // An option counts as a format only directly after a file name. In "a.wav -pcm b.vox -ulaw" the
  // indexes become src 1, srcOpt 2, dst 3 and dstOpt 4.
  for (int i = 1; i < argc; ++i) {
    if (ArgIsOption(argv[i])) {
      if (src >= 0 && i == src + 1)
        srcOpt = i;
      else if (dst >= 0 && i == dst + 1)
        dstOpt = i;
    } else if (src < 0) {
      src = i;
    } else {
      dst = i;
    }
  }

  if (src < 0 || dst < 0) {
    if (argc != 1) TRACE_POSITION();
    ok = false;
    TracePrintf(nullptr, 1, u"%s", kUsage);
  } else {
    const BKCHAR* srcExt = PathExtension(argv[src]);
    const BKCHAR* dstExt = PathExtension(argv[dst]);
    // A file without the .wav extension, compared without regard to case, is opened as raw audio.
    uint32_t srcFlags = StrExICmp(srcExt, u".wav") != 0 ? WAV_OPEN_RAW : 0;
    uint32_t dstFlags = StrExICmp(dstExt, u".wav") != 0 ? WAV_OPEN_RAW : 0;
    WAVEFORMATEX* srcFormat = WavFormatParse(srcOpt >= 0 ? argv[srcOpt] : srcExt);
    // Only a .wav source is asked for its stored format, and only when neither option nor
    // extension gave one.
    if (srcFormat == nullptr && srcFlags == 0) srcFormat = WavFormatFromFile(argv[src]);
    WAVEFORMATEX* dstFormat = WavFormatParse(dstOpt >= 0 ? argv[dstOpt] : dstExt);
    if (srcFormat == nullptr) {
      TRACE_POSITION();
      ok = false;
      TracePrintf(nullptr, 1, u"sonvert: invalid source format\n");
    } else if (WavFormatIsValid(srcFormat) == 0) {
      // Said before the destination, which would otherwise take this record and be refused.
      TRACE_POSITION();
      TraceSonralReason(nullptr);
      ok = false;
      TracePrintf(nullptr, 1, u"sonvert: invalid source format\n");
    } else if (dstFormat == nullptr && dstOpt >= 0 && WavFormatIsKeyword(argv[dstOpt]) != 0) {
      // A format asked for that no encoder takes is refused, not replaced by the source's.
      TRACE_POSITION();
      ok = false;
      TracePrintf(nullptr, 1, u"sonvert: unable to write format: %s\n", argv[dstOpt]);
    } else if (dstFormat == nullptr) {
      // The destination gets its own copy of the record, since both records are freed separately
      // below.
      dstFormat = WavFormatDup(srcFormat);
      if (dstFormat == nullptr) {
        TRACE_POSITION();
        ok = false;
      }
    }
    if (ok && ConvertFile(argv[src], srcFormat, srcFlags, argv[dst], dstFormat, dstFlags, speed, instance) != 0) {
      TRACE_POSITION();
      ok = false;
    }
    if (dstFormat != nullptr && WavFormatFree(dstFormat) != 0) {
      TRACE_POSITION();
      ok = false;
    }
    if (srcFormat != nullptr && WavFormatFree(srcFormat) != 0) {
      TRACE_POSITION();
      ok = false;
    }
  }

  if (instance != nullptr && WavTerm(instance) != 0) {
    TRACE_POSITION();
    TraceSonralReason(nullptr);
    ok = false;
  }
  if (acmArg != nullptr && AcmArgTerm(acmArg) != 0) {
    TRACE_POSITION();
    ok = false;
  }
  // Running without arguments just shows the usage text and counts as success.
  if (argc == 1) ok = true;
  return ok ? 0 : 1;
}
