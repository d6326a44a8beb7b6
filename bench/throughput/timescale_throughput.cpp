// Throughput of the speed change: seconds of 8 kHz mono audio processed per CPU second
// (counter "audio_s/s"), our engine beside SoundTouch set up as its speech mode.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "timescale/timescale.h"
#ifdef WITH_SOUNDTOUCH
#include <SoundTouch.h>
#endif

namespace {

// Feeds the same ten seconds of synthetic sound to a time-scaling engine in blocks of 1024 frames,
// as a stream would arrive, and drains the output after each block. Every iteration builds a new
// engine, so set-up cost is included and no state carries over. The argument is the speed in
// percent.
constexpr int kRate = 8000;

// Ten seconds of speech-like sound: gliding voiced stretches with noise bursts and pauses.
const std::vector<int16_t>& material() {
  // Built once; the fixed seed gives every benchmark the same samples.
  static const std::vector<int16_t> pcm = [] {
    std::vector<int16_t> v(size_t(kRate) * 10);
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 1);
    double phase = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      double t = double(i) / kRate, cycle = std::fmod(t, 1.0);
      double s = 0;
      // Each second holds 0.6 s of voice, 0.1 s of noise and 0.3 s of silence: sample 5200 is at
      // 0.65 s, so it is noise.
      if (cycle < 0.6) {
        double f0 = 110 + 40 * std::sin(2 * M_PI * 0.7 * t);
        // Adding up the phase keeps the wave continuous while the pitch glides between 70 and 150
        // Hz. Harmonics stop below 3500 Hz, under the 4000 Hz limit of this rate; at 110 Hz the
        // last is the 31st.
        phase += 2 * M_PI * f0 / kRate;
        for (int k = 1; k * f0 < 3500; ++k) s += std::sin(k * phase) / k;
        s *= 6000;
      } else if (cycle < 0.7) {
        s = 1500 * noise(rng);
      }
      v[i] = int16_t(std::lround(std::clamp(s, -32768.0, 32767.0)));
    }
    return v;
  }();
  return pcm;
}

void report(benchmark::State& state, size_t frames) {
  // One iteration is 80000 frames, or 10 seconds; kIsRate divides the total by the measured time.
  state.counters["audio_s/s"] =
      benchmark::Counter(double(frames) / kRate * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Ours(benchmark::State& state) {
  const auto& in = material();
  std::vector<int16_t> out(4096);
  for (auto _ : state) {
    auto ts = sonral::TimeScaler::create(nullptr, kRate, 1, int(state.range(0)));
    for (size_t f = 0; f < in.size(); f += 1024) {
      // The last block is short: 78 full ones leave 128 frames.
      ts->put(in.data() + f, std::min<size_t>(1024, in.size() - f));
      while (ts->get(out.data(), out.size()) > 0) {
      }
    }
    // The tail still held inside the engine comes out only now, so it needs a drain of its own.
    ts->finish();
    while (ts->get(out.data(), out.size()) > 0) {
    }
    benchmark::DoNotOptimize(out.data());
  }
  report(state, in.size());
}

#ifdef WITH_SOUNDTOUCH
void BM_SoundTouchSpeech(benchmark::State& state) {
  const auto& in = material();
  std::vector<soundtouch::SAMPLETYPE> buf(1024), out(4096);
  for (auto _ : state) {
    soundtouch::SoundTouch st;
    st.setSampleRate(kRate);
    st.setChannels(1);
    st.setTempo(double(state.range(0)) / 100.0);
    // The speech settings of SoundTouch's own command-line tool.
    st.setSetting(SETTING_SEQUENCE_MS, 40);
    st.setSetting(SETTING_SEEKWINDOW_MS, 15);
    st.setSetting(SETTING_OVERLAP_MS, 8);
    for (size_t f = 0; f < in.size(); f += 1024) {
      size_t n = std::min<size_t>(1024, in.size() - f);
      // Scales to the -1 to 1 range of a floating-point SAMPLETYPE; an integer one would divide to
      // zero.
      for (size_t i = 0; i < n; ++i) buf[i] = soundtouch::SAMPLETYPE(in[f + i]) / 32768;
      st.putSamples(buf.data(), unsigned(n));
      while (st.receiveSamples(out.data(), unsigned(out.size())) > 0) {
      }
    }
    st.flush();
    while (st.receiveSamples(out.data(), unsigned(out.size())) > 0) {
    }
    benchmark::DoNotOptimize(out.data());
  }
  report(state, in.size());
}
BENCHMARK(BM_SoundTouchSpeech)->Arg(60)->Arg(90)->Arg(110)->Arg(140)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_Ours)->Arg(60)->Arg(90)->Arg(110)->Arg(140)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
