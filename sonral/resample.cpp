// Rate change through libsoxr (band-limited, high quality) and channel mixing.
// libsoxr (and the OpenMP runtime it needs) is opened on the first rate change, so a
// conversion at one rate does not pay for loading it.
#include <dlfcn.h>
#include <soxr.h>

#include <algorithm>

#include "internal.h"

namespace sonral {

namespace {

// Each name listed here gets both a pointer member and a dlsym lookup in SoxrApi, so a libsoxr
// function called through the table needs its entry in this list.
#define SONRAL_SOXR_FUNCS(X) X(soxr_create) X(soxr_process) X(soxr_delete) X(soxr_io_spec) X(soxr_quality_spec)

struct SoxrApi {
  std::string missing;  // why it cannot be used; empty when it can
#define X(n) decltype(&::n) n = nullptr;
  SONRAL_SOXR_FUNCS(X)
#undef X
  SoxrApi() {
    void* lib = openLibrary(SONRAL_SOXR_SONAME, "libsoxr");
    if (!lib) {
      missing = lastFailure().text;
      return;
    }
// The first missing function is the one reported; later lookups still run but leave the message as
// it is.
#define X(n)                                                        \
  n = reinterpret_cast<decltype(&::n)>(dlsym(lib, SONRAL_NAME(n))); \
  if (!n && missing.empty()) missing = textf("%s lacks %s", SONRAL_SOXR_SONAME, SONRAL_NAME(n));
    SONRAL_SOXR_FUNCS(X)
#undef X
  }
};

// The table is built once, on the first call, and a failed load is not tried again. The failure is
// raised anew on each call, so every conversion that needs libsoxr reports it.
SoxrApi* soxrApi() {
  static SoxrApi api;
  if (api.missing.empty()) return &api;
  fail(SONRAL_E_LIBRARY, api.missing);
  return nullptr;
}

// The library is opened at run time, so the deleter carries the table through which soxr_delete is
// reached.
struct SoxrDelete {
  SoxrApi* api;
  void operator()(soxr_t s) const { api->soxr_delete(s); }
};

class SoxrResampler : public Resampler {
 public:
  SoxrResampler(SoxrApi* api, soxr_t s, double ratio, size_t channels)
      : api_(api), s_(s, SoxrDelete{api}), channels_(channels), ratio_(ratio) {}
  // Feeding at most 8192 frames a round bounds how far run() grows out: from 8000 to 48000
  // samples/s a piece asks for 8192 * 6 + 1024 = 50176 frames of room.
  bool process(const int16_t* in, size_t frames, Samples& out) override {
    while (frames) {
      size_t chunk = std::min<size_t>(frames, 8192);
      if (!run(in, chunk, out)) return false;
      in += chunk * channels_;
      frames -= chunk;
    }
    return true;
  }
  bool finish(Samples& out) override {
    // A null input tells libsoxr that the stream has ended. Each round then drains at most 1024
    // frames, so it is repeated until one adds nothing.
    for (;;) {
      size_t before = out.size();
      if (!run(nullptr, 0, out)) return false;
      if (out.size() == before) return true;
    }
  }

 private:
  bool run(const int16_t* in, size_t frames, Samples& out) {
    int guard = 0;
    do {
      size_t room = size_t(double(frames) * ratio_) + 1024;
      size_t at = out.size();
      out.resize(at + room * channels_);
      size_t idone = 0, odone = 0;
      soxr_error_t err = api_->soxr_process(s_.get(), in, frames, &idone, out.data() + at, room, &odone);
      // Cut back to what was really written before the error is looked at, so out never keeps the
      // unused room.
      out.resize(at + odone * channels_);
      if (err) return fail(SONRAL_E_FAIL, textf("libsoxr: %s", err));
      if (!in) return true;
      in += idone * channels_;
      frames -= idone;
      // A round that neither takes nor yields a frame would repeat forever; the fifth such round
      // in one call gives up.
      if (idone == 0 && odone == 0 && ++guard > 4) return fail(SONRAL_E_FAIL, "libsoxr takes no more samples");
    } while (frames);
    return true;
  }
  SoxrApi* api_;
  std::unique_ptr<soxr, SoxrDelete> s_;
  size_t channels_;
  double ratio_ = 1;
};

}  // namespace

std::unique_ptr<Resampler> makeResampler(uint32_t inRate, uint32_t outRate, uint16_t channels) {
  SoxrApi* api = soxrApi();
  if (!api) return nullptr;
  soxr_error_t err = nullptr;
  soxr_io_spec_t io = api->soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  soxr_quality_spec_t q = api->soxr_quality_spec(SOXR_HQ, 0);
  // Undithered, so the same input always gives the same file.
  io.flags |= SOXR_NO_DITHER;
  soxr_t s = api->soxr_create(inRate, outRate, channels, &err, &io, &q, nullptr);
  if (err || !s) {
    if (s) api->soxr_delete(s);
    return fail(SONRAL_E_CODEC, textf("libsoxr refused %u to %u samples/s: %s", unsigned(inRate), unsigned(outRate),
                                      err ? err : "no resampler")),
           nullptr;
  }
  // The ratio is output frames per input frame, 2 for 8000 to 16000, and serves run() to size its
  // room.
  return std::make_unique<SoxrResampler>(api, s, double(outRate) / inRate, channels);
}

// Appends to out without clearing it, so a caller that reuses a buffer empties it first.
void mixChannels(const int16_t* in, size_t frames, size_t inCh, size_t outCh, Samples& out) {
  out.reserve(out.size() + frames * outCh);
  for (size_t f = 0; f < frames; ++f) {
    const int16_t* s = in + f * inCh;
    if (outCh == 1) {
      // The sum is an int because two loud samples overflow 16 bits. The division drops the
      // fraction toward zero: 3 and -6 give -3 / 2 = -1.
      int sum = 0;
      for (size_t c = 0; c < inCh; ++c) sum += s[c];
      out.push_back(int16_t(sum / int(inCh)));
    } else if (inCh == 1) {
      for (size_t c = 0; c < outCh; ++c) out.push_back(s[0]);
    } else {
      // Channels beyond the source's repeat its last channel; extra source channels are dropped.
      for (size_t c = 0; c < outCh; ++c) out.push_back(s[std::min(c, inCh - 1)]);
    }
  }
}

}  // namespace sonral
