// The copy of Sonvert: stored blocks decoded, time-scaled, resampled, mixed to the
// destination's channels and encoded; or, between equal formats, copied as they are.
#include <algorithm>
#include <cstring>
#include <memory>

#include "wavfile.h"

using namespace sonral;

namespace {

const char* codecNameOf(const Format& f) {
  const CodecRow* row = findCodec(f.tag());
  return row ? row->name : "?";
}

}  // namespace

bool SonralWav::resetPipeline() {
  // WavSetFormat, WavSetSpeed and the copy each reset the pipeline, mostly one after the other:
  // what the last reset built and nothing has been decoded through is as good as new, and the
  // engine is not built again for the same speed.
  const bool keep = pipelineUnused && dec;
  pipelineUnused = false;
  if (!keep) {
    dec = makeDecoder(fmt);
    if (!dec) return false;
  }
  if (!keep || scalerSpeed != speed) {
    scaler.reset();
    scalerSpeed = TimeScaler::kUnchanged;
    if (TimeScaler::changesSpeed(speed)) {
      const char16_t* engine = inst && !inst->engine.empty() ? inst->engine.c_str() : nullptr;
      scaler = TimeScaler::create(engine, int(fmt.wfx.nSamplesPerSec), fmt.wfx.nChannels, speed);
      if (!scaler)
        return fail(SONRAL_E_ENGINE, textf("the time-scale engine refused %d percent at %u samples/s, %u channels",
                                           speed, unsigned(fmt.wfx.nSamplesPerSec), unsigned(fmt.wfx.nChannels)));
      scalerSpeed = speed;
    }
  }
  pipelineUnused = true;
  pos = 0;
  queue.clear();
  queueAt = 0;
  inputDone = false;
  storedIn = decodedOut = 0;
  return true;
}

bool SonralWav::pull() {
  pipelineUnused = false;
  if (queueAt > 0 && queueAt == queue.size()) {
    queue.clear();
    queueAt = 0;
  }
  if (inputDone) return true;
  Samples& pcm = pcmBuf;
  pcm.clear();
  const size_t block = std::max<size_t>(dec->inputBlock(), 1);
  // Through the speed change the PCM is taken in small pieces: its buffers then stay small.
  size_t want = std::max<size_t>(block, (scaler ? 1024 : 32768) / block * block);
  Bytes& in = storedBuf;
  in.resize(want);
  size_t got = readStored(in.data(), want);
  got -= got % block;  // a trailing part of a block carries no whole sample
  bool ok = true;
  if (got == 0) {
    ok = dec->flush(pcm);
    inputDone = true;
  } else {
    ok = dec->decode(in.data(), got, pcm);
    storedIn += got;
  }
  if (!ok)
    return failIfSilent(SONRAL_E_DECODE,
                        textf("the decoder refused the audio near byte %llu", static_cast<unsigned long long>(pos)));
  decodedOut += pcm.size();
  // Stored audio that yields not one sample is no audio the decoder understood (an MPEG
  // or WMA stream of garbage behind a valid first header): a decoder error, not silence.
  if (inputDone && storedIn > 0 && decodedOut == 0)
    return fail(SONRAL_E_DECODE,
                textf("%llu bytes of audio decode to nothing", static_cast<unsigned long long>(storedIn)));
  const size_t ch = fmt.wfx.nChannels;
  pcm.resize(pcm.size() - pcm.size() % ch);
  if (!scaler) {
    queue.insert(queue.end(), pcm.begin(), pcm.end());
    return true;
  }
  if (!pcm.empty()) scaler->put(pcm.data(), pcm.size() / ch);
  if (inputDone) scaler->finish();
  // Straight into the queue, no buffer between the two.
  const size_t at = queue.size(), ready = scaler->readyFrames();
  queue.resize(at + ready * ch);
  queue.resize(at + scaler->get(queue.data() + at, ready) * ch);
  return true;
}

size_t SonralWav::readPcm(int16_t* buf, size_t maxSamples) {
  size_t done = 0;
  while (done < maxSamples) {
    if (queueAt == queue.size()) {
      if (inputDone) break;
      if (!pull()) return SIZE_MAX;
      continue;
    }
    size_t n = std::min(maxSamples - done, queue.size() - queueAt);
    memcpy(buf + done, queue.data() + queueAt, n * 2);
    queueAt += n;
    done += n;
  }
  return done;
}

namespace sonral {

bool copyAudio(SonralWav* src, SonralWav* dst, long start, long length, SONVERTPROGRESSPROC progress, void* context) {
  const size_t block = storedUnit(src->fmt);
  if (start < 0 || uint64_t(start) % block || uint64_t(start) > src->dataSize)
    return fail(SONRAL_E_ARGUMENT, textf("start %ld is no block boundary within the audio", start));
  const uint64_t end =
      length < 0 ? src->dataSize : std::min<uint64_t>(src->dataSize, uint64_t(start) + uint64_t(length));
  const uint64_t total = std::max<uint64_t>(end - uint64_t(start), 1);
  int lastPercent = -1;
  auto report = [&](int percent) {
    if (!progress || percent == lastPercent) return true;
    lastPercent = percent;
    return progress(context, percent) == 0 || fail(SONRAL_E_STOPPED, textf("stopped at %d percent", percent));
  };
  auto storedPercent = [&]() { return int(std::min<uint64_t>((src->pos - uint64_t(start)) * 100 / total, 100)); };
  if (!report(0)) return false;

  // The same encoding on both sides, unchanged: the blocks are copied as they are.
  if ((!src->decoded || !TimeScaler::changesSpeed(src->speed)) && src->fmt == dst->fmt) {
    src->pos = uint64_t(start);
    std::vector<uint8_t> buf;
    const size_t chunk = std::max<size_t>(block, 65536 / block * block);
    while (src->pos < end) {
      buf.resize(size_t(std::min<uint64_t>(chunk, end - src->pos)));
      size_t got = src->readStored(buf.data(), buf.size());
      if (got == 0) break;
      buf.resize(got);
      if (!dst->writeBytes(buf.data(), buf.size()) || !report(storedPercent())) return false;
    }
    uint64_t copied = src->pos - uint64_t(start);
    if (src->hasFact && start == 0 && end == src->dataSize)
      dst->samples = src->factSamples;
    else if (uint32_t spb = samplesPerBlock(src->fmt))
      dst->samples = copied / std::max<size_t>(src->fmt.wfx.nBlockAlign, 1) * spb;
    return report(100);
  }

  if (!src->resetPipeline()) return false;
  src->pos = uint64_t(start);
  const uint64_t fullSize = src->dataSize;
  src->dataSize = end;
  struct Restore {
    SonralWav* w;
    uint64_t size;
    ~Restore() { w->dataSize = size; }
  } restore{src, fullSize};

  Encoder* enc = dst->enc.get();
  const uint16_t inCh = src->fmt.wfx.nChannels, outCh = dst->fmt.wfx.nChannels;
  const uint32_t inRate = src->fmt.wfx.nSamplesPerSec, outRate = dst->fmt.wfx.nSamplesPerSec;
  // Rates change on the smaller channel count: mix down first, or up afterwards.
  const uint16_t rsCh = std::min(inCh, outCh);
  std::unique_ptr<Resampler> rs;
  if (inRate != outRate) {
    rs = makeResampler(inRate, outRate, rsCh);
    if (!rs) return false;
  }
  // Reused by every round; what readPcm fills needs no zeroing first. A round as long as a piece
  // of the speed change keeps the buffers after it (mixing, resampling, encoding) as small.
  const size_t pcmSize = 4096 * size_t(inCh);
  const auto pcm = std::make_unique_for_overwrite<int16_t[]>(pcmSize);
  Samples a, b, r;
  Bytes out;
  // pcm (inCh, inRate) -> mix to rsCh -> resample -> mix to outCh -> encoder
  auto emit = [&](const int16_t* s, size_t count, size_t ch) {
    if (ch != outCh) {
      b.clear();
      mixChannels(s, count / ch, ch, outCh, b);
      s = b.data();
      count = b.size();
    }
    size_t frames = count / outCh;
    if (!frames) return true;
    out.clear();
    if (!enc->encode(s, frames, out))
      return failIfSilent(SONRAL_E_ENCODE, textf("the %s encoder failed", codecNameOf(dst->fmt)));
    dst->samples += frames;
    return dst->writeBytes(out.data(), out.size());
  };
  for (;;) {
    size_t n = src->readPcm(pcm.get(), pcmSize);
    if (n == SIZE_MAX) return false;
    if (n == 0) break;
    size_t frames = n / inCh;
    // Each stage reads where the one before left the audio: nothing is copied for a stage
    // that does not change it.
    const int16_t* s = pcm.get();
    size_t count = frames * inCh;
    if (inCh != rsCh) {
      a.clear();
      mixChannels(s, frames, inCh, rsCh, a);
      s = a.data();
      count = a.size();
    }
    if (rs) {
      r.clear();
      if (!rs->process(s, frames, r)) return false;
      s = r.data();
      count = r.size();
    }
    if (!emit(s, count, rsCh) || !report(std::min(storedPercent(), 99))) return false;
  }
  if (rs) {
    a.clear();
    if (!rs->finish(a) || !emit(a.data(), a.size(), rsCh)) return false;
  }
  out.clear();
  if (!enc->finish(out))
    return failIfSilent(SONRAL_E_ENCODE, textf("the %s encoder failed at the end", codecNameOf(dst->fmt)));
  if (!dst->writeBytes(out.data(), out.size())) return false;
  dst->fmt = enc->format();
  return report(100);
}

}  // namespace sonral
