// The C entry points of instances and files, and the last errors.
#include <algorithm>
#include <initializer_list>

#include "Basekit/text.h"
#include "wavfile.h"

using namespace sonral;

namespace {

// An entry point on files: their last error is the call's, unless a handle is not a live
// one (then nothing of it is touched).
template <class F, class R>
R onFiles(std::initializer_list<SonralWav*> handles, F body, R failed) {
  R r = entry(body, failed);
  // Runs after the body, so each live handle receives the outcome of this very call. A handle that
  // is null or closed is skipped, not written to.
  for (SonralWav* w : handles)
    if (files().has(w)) w->failure = lastFailure();
  return r;
}

// fail records the error and yields false, so the expression doubles as the test and the report.
bool liveFile(const SonralWav* w) { return files().has(w) || fail(SONRAL_E_HANDLE, "not an open file"); }

bool source(const SonralWav* w) {
  // The order matters: write may be read only once the handle is known to be live.
  return liveFile(w) && (!w->write || fail(SONRAL_E_STATE, "a destination has no audio to read"));
}

int copyText(const std::string& in, char16_t* text, uint32_t capacity) {
  // Reports bad arguments by the return value alone, so that asking for an error's text does not
  // replace that error. Text that does not fit is cut and still returns 0; capacity includes the
  // terminator.
  if (!text || capacity == 0) return -1;
  std::u16string out = basekit::FromUtf8(in);
  const size_t n = std::min<size_t>(out.size(), capacity - 1);
  std::copy(out.begin(), out.begin() + long(n), text);
  text[n] = 0;
  return 0;
}

}  // namespace

// ---- instances --------------------------------------------------------------

SONRAL_API HWAVINIT WavInitEx(uint32_t version, void*, const char16_t* tsmEngine, uint32_t) {
  return entry(
      [&]() -> HWAVINIT {
        if (version != SONRAL_WAV_VERSION)
          return fail(SONRAL_E_ARGUMENT, textf("version 0x%04X, not 0x%04X", unsigned(version), SONRAL_WAV_VERSION)),
                 nullptr;
        auto inst = std::make_unique<SonralInstance>();
        // A null or empty name leaves the instance's engine at its default.
        if (tsmEngine && *tsmEngine) {
          // A path to the engine's library names the same engine as its file name.
          std::u16string name = tsmEngine;
          // Both kinds of slash count, so "lib/x/engine.dll" is looked up as "engine.dll".
          size_t cut = name.find_last_of(u"/\\");
          if (cut != std::u16string::npos) name.erase(0, cut + 1);
          if (!TimeScaler::engineExists(name.c_str()))
            return fail(SONRAL_E_ENGINE, "no time-scale engine " + basekit::ToUtf8(name.c_str())), nullptr;
          inst->engine = name;
        }
        if (!instances().add(inst.get())) return fail(SONRAL_E_MEMORY, "out of memory"), nullptr;
        return inst.release();
      },
      static_cast<HWAVINIT>(nullptr));
}

SONRAL_API int WavTerm(HWAVINIT instance) {
  return entry(
      [&] {
        if (!instances().has(instance)) return fail(SONRAL_E_HANDLE, "not a live instance"), -1;
        // Open files keep a pointer to their instance, so it cannot go before them. The refusal
        // changes nothing: close the files and call again.
        if (instance->openFiles > 0)
          return fail(SONRAL_E_STATE, textf("%d files of the instance are still open", instance->openFiles)), -1;
        instances().remove(instance);
        delete instance;
        return 0;
      },
      -1);
}

// ---- files ------------------------------------------------------------------

SONRAL_API HWAV WavOpen(uint32_t version, void*, const char16_t* file, const WAVEFORMATEX* format, int, int,
                        uint32_t flags) {
  // Same as WavOpenEx without an instance, so no instance counts the file.
  return entry([&] { return openFile(version, file, format, flags, nullptr); }, static_cast<HWAV>(nullptr));
}

SONRAL_API HWAV WavOpenEx(uint32_t version, void*, const char16_t* file, const WAVEFORMATEX* format, int, int,
                          uint32_t flags, HWAVINIT instance) {
  return entry([&] { return openFile(version, file, format, flags, instance); }, static_cast<HWAV>(nullptr));
}

SONRAL_API int WavClose(HWAV wav) {
  return entry(
      [&] {
        // The handle is dead from here on, even when the close goes on to return -1; it must not
        // be closed again.
        if (!files().remove(wav)) return fail(SONRAL_E_HANDLE, "not an open file"), -1;
        // Cleared so that WavGetErrorText does not show the failure of an earlier destination.
        if (wav->write) destinationFailure().clear();
        std::unique_ptr<SonralWav> owned(wav);  // removes a temporary file that was not put in place
        if (wav->inst && instances().has(wav->inst)) wav->inst->openFiles--;
        // Only a destination with a complete copy is finished. One that was never copied to, or
        // whose copy failed, is dropped and the close still returns 0, so callers need the result
        // of Sonvert as well.
        if (wav->write && wav->copyOk && !wav->writeFailed) return wav->finishWrite() ? 0 : -1;
        return 0;
      },
      -1);
}

SONRAL_API int WavGetErrorText(char16_t* text, uint32_t capacity) {
  return copyText(destinationFailure(), text, capacity);
}

SONRAL_API int SonralGetLastError(HWAV wav) {
  // Without a handle the answer is the latest failure; with one it is what onFiles stored there,
  // which later calls on other files leave alone.
  if (!wav) return lastFailure().code;
  return files().has(wav) ? wav->failure.code : SONRAL_E_HANDLE;
}

SONRAL_API int SonralGetLastErrorText(HWAV wav, char16_t* text, uint32_t capacity) {
  // Does not go through entry, so it needs its own catch to keep exceptions from crossing the C
  // interface.
  try {
    if (wav && !files().has(wav)) return copyText(SonralErrorName(SONRAL_E_HANDLE), text, capacity);
    const Failure& f = wav ? wav->failure : lastFailure();
    // A failure that has a code but no text is shown by the name of its code.
    return copyText(!f.text[0] && f.code ? SonralErrorName(f.code) : f.text, text, capacity);
  } catch (...) {
    return -1;
  }
}

SONRAL_API WAVEFORMATEX* WavGetFormat(HWAV wav, uint32_t) {
  return onFiles(
      {wav}, [&]() -> WAVEFORMATEX* { return liveFile(wav) ? toRecord(wav->fmt) : nullptr; },
      static_cast<WAVEFORMATEX*>(nullptr));
}

SONRAL_API WAVEFORMATEX* WavOutFormatSuggest(HWAV wav, int, const WAVEFORMATEX* format, uint32_t) {
  return onFiles(
      {wav},
      [&]() -> WAVEFORMATEX* {
        if (wav && !liveFile(wav)) return nullptr;
        Format f;
        // A record takes precedence over the file's own format, and with a record the handle may
        // be null.
        if (format)
          Format::from(format, f);
        else if (wav)
          f = wav->fmt;
        else
          return fail(SONRAL_E_ARGUMENT, "neither a file nor a record"), nullptr;
        if (!checkFormat(f)) return nullptr;
        // Rate and channels stay as they are: 8000 Hz mono mu-law gives 8000 Hz mono 16-bit PCM.
        return toRecord(pcm16(f.wfx.nSamplesPerSec, f.wfx.nChannels));
      },
      static_cast<WAVEFORMATEX*>(nullptr));
}

SONRAL_API int WavSetFormat(HWAV wav, const WAVEFORMATEX* format, uint32_t) {
  return onFiles(
      {wav},
      [&] {
        if (!source(wav)) return -1;
        if (!format) return fail(SONRAL_E_ARGUMENT, "no record"), -1;
        Format want;
        Format::from(format, want);
        // Accepts just what WavOutFormatSuggest offers for this file; a source does not change
        // rate or channels at this step.
        if (!(want == pcm16(wav->fmt.wfx.nSamplesPerSec, wav->fmt.wfx.nChannels)))
          return fail(SONRAL_E_FORMAT, "a source decodes to 16-bit PCM at its own rate and channels"), -1;
        if (!wav->resetPipeline()) return -1;
        wav->decoded = true;
        return 0;
      },
      -1);
}

// Callers use the public constant and the engine its own, so the two must stay equal.
static_assert(SONRAL_SPEED_UNCHANGED == TimeScaler::kUnchanged, "one level leaves the audio as it is");

SONRAL_API int WavSetSpeed(HWAV wav, int, int level, uint32_t) {
  return onFiles(
      {wav},
      [&] {
        if (!source(wav)) return -1;
        if (!TimeScaler::speedServed(level))
          return fail(SONRAL_E_ARGUMENT, textf("speed %d percent out of range %d..%d", level, TimeScaler::kMinSpeed,
                                               TimeScaler::kMaxSpeed)),
                 -1;
        // The pipeline is reset with the new level already in place. If that fails, both fields go
        // back, so the file keeps its former speed.
        int old = wav->speed;
        bool wasDecoded = wav->decoded;
        wav->speed = level;
        if (wav->resetPipeline()) {
          // Only decoded samples can be time-scaled, so setting a speed also switches the source
          // to decoding.
          wav->decoded = true;
          return 0;
        }
        wav->speed = old;
        wav->decoded = wasDecoded;
        return -1;
      },
      -1);
}

SONRAL_API long WavSeek(HWAV wav, long offset, int origin) {
  return onFiles(
      {wav},
      [&]() -> long {
        if (!liveFile(wav)) return -1;
        // A destination not written yet holds no audio: it sits at 0 and can only stay there.
        if (wav->write) {
          if (offset == 0 && !wav->copyStarted && (origin == WAV_SEEK_SET || origin == WAV_SEEK_CUR)) return 0;
          return fail(SONRAL_E_STATE, "a destination has no audio to seek in"), -1;
        }
        // Positions are bytes of stored audio. Any origin but these two gives -1 and is refused
        // below.
        int64_t base = origin == WAV_SEEK_SET ? 0 : origin == WAV_SEEK_CUR ? int64_t(wav->pos) : -1;
        if (base < 0) return fail(SONRAL_E_ARGUMENT, textf("origin %d", origin)), -1;
        int64_t to = base + offset;
        // The end itself is a valid position. With 24000 bytes and pos at 8000, an offset of 16000
        // from the current position is accepted, while -9000 would land at -1000 and is refused.
        if (to < 0 || uint64_t(to) > wav->dataSize)
          return fail(SONRAL_E_ARGUMENT,
                      textf("position %lld outside the %llu bytes of audio", static_cast<long long>(to),
                            static_cast<unsigned long long>(wav->dataSize))),
                 -1;
        wav->pos = uint64_t(to);
        return long(to);
      },
      -1L);
}

SONRAL_API long WavRead(HWAV wav, void* buffer, long size) {
  return onFiles(
      {wav},
      [&]() -> long {
        if (!source(wav)) return -1;
        // A size of zero is allowed, but the buffer must still not be null.
        if (!buffer || size < 0) return fail(SONRAL_E_ARGUMENT, "no buffer"), -1;
        return long(wav->readStored(static_cast<uint8_t*>(buffer), size_t(size)));
      },
      -1L);
}

SONRAL_API int Sonvert(HWAV src, HWAV dst, long start, long length, SONVERTPROGRESSPROC progress, void* context,
                       uint32_t) {
  return onFiles(
      {src, dst},
      [&] {
        if (!source(src) || !liveFile(dst)) return -1;
        // Since a source must not be a destination, this also rules out copying a file onto
        // itself.
        if (!dst->write) return fail(SONRAL_E_STATE, "the destination was opened for reading"), -1;
        if (dst->copyStarted) return fail(SONRAL_E_STATE, "the destination has had its copy"), -1;
        // Set before the copy, so a failed attempt uses up the destination too: another needs a
        // newly opened file. From here WavSeek refuses it as well.
        dst->copyStarted = true;
        bool ok = false;
        try {
          ok = copyAudio(src, dst, start, length, progress, context);
        } catch (const std::bad_alloc&) {
          fail(SONRAL_E_MEMORY, "out of memory");
        }
        // WavClose reads this to decide whether the file is finished or dropped.
        dst->copyOk = ok && !dst->writeFailed;
        return dst->copyOk ? 0 : -1;
      },
      -1);
}
