#include "timescale/timescale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

namespace {

using sonral::TimeScaler;

constexpr int kRate = 8000;

// Feeds the input in chunks of `chunk` frames, draining as it goes, then finishes.
std::vector<int16_t> stretch(TimeScaler& ts, const std::vector<int16_t>& in, int channels, size_t chunk,
                             size_t* peakBuffered = nullptr) {
  std::vector<int16_t> out, buf(977 * size_t(channels));
  auto drain = [&] {
    const size_t ready = ts.readyFrames(), before = out.size();
    size_t n;
    while ((n = ts.get(buf.data(), 977)) > 0) out.insert(out.end(), buf.begin(), buf.begin() + long(n) * channels);
    EXPECT_EQ((out.size() - before) / size_t(channels), ready);  // readyFrames() is what get() gives
    if (peakBuffered) *peakBuffered = std::max(*peakBuffered, ts.bufferedFrames());
  };
  size_t frames = in.size() / size_t(channels);
  for (size_t f = 0; f < frames; f += chunk) {
    ts.put(in.data() + f * size_t(channels), std::min(chunk, frames - f));
    drain();
  }
  ts.finish();
  drain();
  return out;
}

std::vector<int16_t> stretchMono(int level, const std::vector<int16_t>& in, size_t chunk = 160) {
  auto ts = TimeScaler::create(nullptr, kRate, 1, level);
  EXPECT_NE(ts, nullptr);
  return stretch(*ts, in, 1, chunk);
}

std::vector<int16_t> tone(double hz, double seconds, double amp, int rate = kRate) {
  std::vector<int16_t> v(size_t(seconds * rate));
  for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(std::lround(amp * std::sin(2 * M_PI * hz * double(i) / rate)));
  return v;
}

// A vowel-like sound: harmonics of f0 shaped by two formant peaks.
std::vector<int16_t> vowel(double f0, double seconds) {
  std::vector<int16_t> v(size_t(seconds * kRate));
  for (size_t i = 0; i < v.size(); ++i) {
    double s = 0;
    for (int k = 1; f0 * k < 3800; ++k) {
      double f = f0 * k;
      double gain = 1.0 / (1 + std::pow((f - 700) / 150, 2)) + 0.6 / (1 + std::pow((f - 1200) / 200, 2)) + 0.05;
      s += gain * std::sin(2 * M_PI * f * double(i) / kRate + 0.3 * k * k);
    }
    v[i] = int16_t(std::lround(2500 * s));
  }
  return v;
}

// Fundamental by normalised autocorrelation over [from, to), refined by a parabola.
double pitchOf(const std::vector<int16_t>& x, size_t from, size_t to, double minHz = 60, double maxHz = 1000) {
  int lo = int(kRate / maxHz), hi = int(kRate / minHz);
  std::vector<double> r(size_t(hi) + 2);
  for (int lag = lo - 1; lag <= hi + 1; ++lag) {
    double c = 0, e1 = 0, e2 = 0;
    for (size_t i = from; i + size_t(lag) < to; ++i) {
      c += double(x[i]) * x[i + size_t(lag)];
      e1 += double(x[i]) * x[i];
      e2 += double(x[i + size_t(lag)]) * x[i + size_t(lag)];
    }
    r[size_t(lag)] = c / std::sqrt(e1 * e2 + 1e-9);
  }
  // The first strong peak, not a multiple of the period.
  double top = *std::max_element(r.begin() + lo, r.begin() + hi + 1);
  int best = lo;
  for (int lag = lo; lag <= hi; ++lag)
    if (r[size_t(lag)] >= 0.9 * top && r[size_t(lag)] >= r[size_t(lag) - 1] && r[size_t(lag)] >= r[size_t(lag) + 1]) {
      best = lag;
      break;
    }
  double a = r[size_t(best) - 1], b = r[size_t(best)], c = r[size_t(best) + 1];
  double den = a - 2 * b + c;
  double off = std::abs(den) > 1e-12 ? 0.5 * (a - c) / den : 0;
  return kRate / (best + off);
}

// Spectral envelope over [from, to): power in dB of eight 375 Hz bands from 187 Hz up,
// from 32 ms Hann frames.
std::vector<double> bandLevels(const std::vector<int16_t>& x, size_t from, size_t to) {
  const size_t n = 256, first = 6, bins = 8 * 12;
  static const std::vector<std::complex<double>> kernel = [] {
    std::vector<std::complex<double>> k(bins * n);
    for (size_t b = 0; b < bins; ++b)
      for (size_t i = 0; i < n; ++i)
        k[b * n + i] =
            (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / n)) * std::polar(1.0, -2 * M_PI * double((first + b) * i) / n);
    return k;
  }();
  std::vector<double> band(8, 1e-9);
  for (size_t f = from; f + n <= to; f += n)
    for (size_t b = 0; b < bins; ++b) {
      std::complex<double> acc = 0;
      for (size_t i = 0; i < n; ++i) acc += double(x[f + i]) * kernel[b * n + i];
      band[b / 12] += std::norm(acc);
    }
  double total = 0;
  for (double b : band) total += b;
  for (double& b : band) b = 10 * std::log10(b / total);
  return band;
}

double rms(const std::vector<int16_t>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to; ++i) e += double(x[i]) * x[i];
  return std::sqrt(e / double(std::max<size_t>(1, to - from)));
}

size_t expectedFrames(size_t in, int level) { return (in * 100 + size_t(level) / 2) / size_t(level); }

const int kLevels[] = {50, 60, 75, 90, 110, 125, 140, 200};

TEST(TimeScalerEngines, NamesSelectTheDefaultEngineOrNothing) {
  struct Case {
    const char16_t* name;
    bool exists;
  } cases[] = {
      {nullptr, true}, {u"ritmo.dll", true}, {u"RITMO.DLL", true},   {u"Ritmo.Dll", true},
      {u"", false},    {u"ritmo", false},    {u"ritmo.dll ", false}, {u"other.dll", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) : "null");
    EXPECT_EQ(TimeScaler::engineExists(c.name), c.exists);
    EXPECT_EQ(TimeScaler::create(c.name, kRate, 1, 110) != nullptr, c.exists);
  }
}

TEST(TimeScalerEngines, RefusesSettingsItCannotServe) {
  struct Case {
    int rate, channels, level;
  } cases[] = {{kRate, 0, 110}, {0, 1, 110}, {kRate, 1, 0}, {kRate, 1, -50}, {kRate, 1, 24}, {kRate, 1, 401}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.level << " %");
    EXPECT_EQ(TimeScaler::create(nullptr, c.rate, c.channels, c.level), nullptr);
  }
}

TEST(TimeScalerDuration, OutputLastsInputTimesHundredOverLevel) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 3000);
  struct Case {
    size_t frames;
    int channels;
    int rate;
    size_t chunk;
  } cases[] = {
      {0, 1, kRate, 160},     {1, 1, kRate, 160},      {37, 1, kRate, 5},      {400, 1, kRate, 1},
      {16013, 1, kRate, 160}, {16013, 2, kRate, 4096}, {24000, 1, 16000, 333}, {8000 * 3 + 1, 1, kRate, 8000 * 4},
  };
  for (const auto& c : cases) {
    std::vector<int16_t> in(c.frames * size_t(c.channels));
    for (auto& s : in) s = int16_t(std::clamp(noise(rng), -32768.0, 32767.0));
    for (int level : kLevels) {
      SCOPED_TRACE(testing::Message() << c.frames << " frames x" << c.channels << " at " << c.rate
                                      << " Hz in chunks of " << c.chunk << ", level " << level);
      auto ts = TimeScaler::create(nullptr, c.rate, c.channels, level);
      ASSERT_NE(ts, nullptr);
      auto out = stretch(*ts, in, c.channels, c.chunk);
      EXPECT_EQ(out.size(), expectedFrames(c.frames, level) * size_t(c.channels));
    }
  }
}

// Near the end of the input the search window is pulled back to the last whole segment; short
// inputs and sound that starts and stops make every edge case of that window come up. Run under
// the sanitizers, a read outside the engine's buffers fails here.
TEST(TimeScalerDuration, ShortAndBurstyInputsAtEveryRateAndSpeed) {
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 6000);
  const int levels[] = {25, 40, 60, 75, 90, 110, 125, 140, 170, 200, 300, 400};
  // pattern: 0 steady noise, otherwise sound and silence alternating every `pattern` ms
  const double patternsMs[] = {0, 12.5, 40};
  for (int rate : {8000, 16000, 44100, 48000}) {
    for (double ms : {2.0, 5.0, 12.0, 27.0, 62.5, 140.0, 330.0, 800.0, 1900.0}) {
      if (rate > 16000 && ms > 800) continue;  // the engine's window grows with the rate
      size_t frames = size_t(ms * rate / 1000);
      for (double pattern : patternsMs) {
        size_t run = size_t(pattern * rate / 1000);
        std::vector<int16_t> in(frames);
        for (size_t i = 0; i < frames; ++i)
          in[i] = run && (i / run) % 2 ? 0 : int16_t(std::clamp(noise(rng), -32768.0, 32767.0));
        for (int level : levels) {
          SCOPED_TRACE(testing::Message()
                       << frames << " frames at " << rate << " Hz, bursts of " << pattern << " ms, level " << level);
          auto ts = TimeScaler::create(nullptr, rate, 1, level);
          ASSERT_NE(ts, nullptr);
          auto out = stretch(*ts, in, 1, 97 + frames % 1000);
          EXPECT_EQ(out.size(), expectedFrames(frames, level));
        }
      }
    }
  }
}

TEST(TimeScalerPassthrough, LevelHundredIsBitIdentical) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> any(-32768, 32767);
  for (int channels : {1, 2}) {
    std::vector<int16_t> in(12345 * size_t(channels));
    for (auto& s : in) s = int16_t(any(rng));
    for (size_t chunk : {size_t(1), size_t(160), size_t(20000)}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, chunks of " << chunk);
      auto ts = TimeScaler::create(u"ritmo.dll", kRate, channels, 100);
      ASSERT_NE(ts, nullptr);
      EXPECT_EQ(stretch(*ts, in, channels, chunk), in);
    }
  }
}

// A steady tone must keep its pitch and level, and no join may break the waveform: the second
// difference of a sine of amplitude A never exceeds A * w^2, a discontinuity far exceeds it.
TEST(TimeScalerPitch, PureToneKeepsFrequencyLevelAndSmoothness) {
  for (double hz : {150.0, 440.0, 1000.0}) {
    auto in = tone(hz, 1.5, 10000);
    double w = 2 * M_PI * hz / kRate;
    for (int level : kLevels) {
      SCOPED_TRACE(testing::Message() << hz << " Hz at level " << level);
      auto out = stretchMono(level, in);
      size_t a = out.size() / 5, b = out.size() * 4 / 5;
      EXPECT_NEAR(pitchOf(out, a, b, 100, 1500) / hz, 1.0, 0.005);
      EXPECT_NEAR(rms(out, a, b) / (10000 / std::sqrt(2.0)), 1.0, 0.03);
      double worst = 0;
      for (size_t i = 2; i + 1 < out.size(); ++i)
        worst = std::max(worst, std::abs(double(out[i]) - 2 * out[i - 1] + out[i - 2]));
      EXPECT_LT(worst, 10000 * w * w * 1.5 + 3);
    }
  }
}

TEST(TimeScalerPitch, HarmonicVowelKeepsFundamentalAndSpectralShape) {
  for (double f0 : {95.0, 140.0, 220.0}) {
    auto in = vowel(f0, 1.5);
    double inRms = rms(in, 2000, in.size() - 2000);
    for (int level : kLevels) {
      SCOPED_TRACE(testing::Message() << "f0 " << f0 << " Hz at level " << level);
      auto out = stretchMono(level, in);
      size_t a = out.size() / 5, b = out.size() * 4 / 5;
      EXPECT_NEAR(pitchOf(out, a, b) / f0, 1.0, 0.01);
      // Phase-aligned joins keep the harmonics: no comb filtering loss of level.
      EXPECT_NEAR(rms(out, a, b) / inRms, 1.0, 0.05);
      // The formants stay where they were: the spectral envelope keeps its shape.
      auto want = bandLevels(in, 2000, 10000), got = bandLevels(out, a, b);
      for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1.5) << "band " << i;
    }
  }
}

// Start and end of a burst framed by silence land where the speed puts them: the first onset is
// not clipped and the last sound is neither cut short nor repeated.
TEST(TimeScalerTiming, ToneBurstKeepsItsOnsetAndEndScaled) {
  const double start = 0.4, length = 0.35;
  std::vector<int16_t> in(size_t(1.2 * kRate), 0);
  auto burst = tone(600, length, 12000);
  std::copy(burst.begin(), burst.end(), in.begin() + long(start * kRate));
  for (double lead : {0.0, start}) {
    std::vector<int16_t> src(in.begin() + long(start * kRate - lead * kRate), in.end());
    for (int level : kLevels) {
      SCOPED_TRACE(testing::Message() << "lead " << lead << " s, level " << level);
      auto out = stretchMono(level, src);
      std::vector<size_t> loud;
      for (size_t i = 0; i < out.size(); ++i)
        if (std::abs(out[i]) > 3000) loud.push_back(i);
      ASSERT_FALSE(loud.empty());
      double scale = 100.0 / level * kRate;
      EXPECT_NEAR(double(loud.front()), lead * scale, 0.010 * kRate);
      EXPECT_NEAR(double(loud.back()), (lead + length) * scale, 0.010 * kRate);
      // One burst, not two: no silent gap inside it.
      for (size_t i = 1; i < loud.size(); ++i) ASSERT_LT(loud[i] - loud[i - 1], size_t(kRate / 600 + 2));
    }
  }
}

// Stops between vowels: each a quiet closure, an 8 ms release (a noise burst) and its fading
// aspiration; the vowels' lengths vary, so the releases fall at every phase of the hops.
std::vector<int16_t> stopsBetweenVowels(int releases, int stretchSamples, std::vector<size_t>* at = nullptr) {
  std::vector<int16_t> v;
  uint32_t seed = 12345;
  auto noise = [&seed] {  // uniform in [-1, 1): the same on every platform
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 8) / double(1u << 23) - 1.0;
  };
  auto add = [&v](size_t n, auto sample) {
    for (size_t i = 0; i < n; ++i) v.push_back(int16_t(std::lround(sample(i, n))));
  };
  for (int k = 0; k <= releases; ++k) {
    const double f0 = 140 + 10 * k;
    add(size_t(0.15 * kRate) + size_t(stretchSamples * k), [f0](size_t i, size_t) {
      const double t = double(i) / kRate;
      return 7000 * std::sin(2 * M_PI * f0 * t) * std::sin(2 * M_PI * 420 * t + 1);
    });
    if (k == releases) break;
    add(size_t(0.05 * kRate), [](size_t i, size_t) { return 150 * std::sin(2 * M_PI * 150 * double(i) / kRate); });
    if (at) at->push_back(v.size());
    add(size_t(0.008 * kRate), [&noise](size_t i, size_t n) {
      return 10000 * noise() * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1)));
    });
    add(size_t(0.03 * kRate), [&noise](size_t i, size_t n) { return 1400 * noise() * (1 - double(i) / double(n)); });
  }
  return v;
}

// Starts of bursts of broadband energy: 2 ms frames whose first difference has a quarter of the
// loudest frame's energy or more, counted where such a run begins.
std::vector<size_t> burstStarts(const std::vector<int16_t>& x) {
  const size_t n = 16;
  std::vector<double> e;
  for (size_t f = 0; f + n + 1 <= x.size(); f += n) {
    double sum = 0;
    for (size_t i = f; i < f + n; ++i) sum += std::pow(double(x[i + 1]) - x[i], 2);
    e.push_back(sum);
  }
  const double top = *std::max_element(e.begin(), e.end());
  std::vector<size_t> starts;
  for (size_t k = 0; k < e.size(); ++k)
    if (e[k] >= top / 4 && (k == 0 || e[k - 1] < top / 4)) starts.push_back(k * n);
  return starts;
}

// A stop's release is played once, not doubled by a step back nor dropped by a step ahead, and
// near its warped place. Where hops are long, a step lands wherever the hop ends unless the hop is
// chosen so that it does not.
TEST(TimeScalerTransitions, EachReleaseIsPlayedOnceNearItsPlace) {
  for (int stretch : {0, 56, 112, 168, 224, 280}) {
    std::vector<size_t> at;
    const auto in = stopsBetweenVowels(6, stretch, &at);
    ASSERT_EQ(burstStarts(in).size(), at.size());
    for (int level : {60, 125, 140}) {
      SCOPED_TRACE(testing::Message() << "vowels longer by " << stretch << " samples, level " << level);
      const auto starts = burstStarts(stretchMono(level, in));
      ASSERT_EQ(starts.size(), at.size());
      for (size_t k = 0; k < at.size(); ++k) EXPECT_NEAR(double(starts[k]), double(at[k]) * 100 / level, 0.015 * kRate);
    }
  }
}

TEST(TimeScalerSilence, SilenceStaysSilentAndNoiseGrowsNoTone) {
  std::vector<int16_t> zeros(kRate * 2, 0);
  std::mt19937 rng(11);
  std::normal_distribution<double> dist(0, 40);
  std::vector<int16_t> hiss(kRate * 4);
  for (auto& s : hiss) s = int16_t(std::lround(dist(rng)));
  for (int level : kLevels) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    auto out = stretchMono(level, zeros);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));

    out = stretchMono(level, hiss);
    EXPECT_NEAR(rms(out, 0, out.size()) / 40, 1.0, 0.15);
    // Long-term spectrum in 64 bands: a tone grown out of the noise would stand out of it.
    const size_t n = 128;
    std::vector<double> power(n / 2, 0);
    for (size_t f = 0; f + n <= out.size(); f += n) {
      for (size_t k = 1; k < n / 2; ++k) {
        std::complex<double> acc = 0;
        for (size_t i = 0; i < n; ++i) acc += double(out[f + i]) * std::polar(1.0, -2 * M_PI * double(k * i) / n);
        power[k] += std::norm(acc);
      }
    }
    std::vector<double> sorted(power.begin() + 1, power.end());
    std::sort(sorted.begin(), sorted.end());
    double median = sorted[sorted.size() / 2];
    EXPECT_LT(sorted.back() / median, 2.0);
  }
}

// Noise has nothing for a join to align with: two plain fades over it lose up to half the power
// in the middle of every join, a flutter at the hop's rate. Just above 100 %, where hops are short
// and joins many, the joins keep the level.
TEST(TimeScalerSilence, NoiseKeepsItsLevelThroughTheJoins) {
  std::mt19937 rng(5);
  std::normal_distribution<double> dist(0, 3000);
  std::vector<int16_t> noise(kRate * 4);
  for (auto& s : noise) s = int16_t(std::lround(dist(rng)));
  for (int level : {105, 110, 115}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    const auto out = stretchMono(level, noise);
    const double inDb = 20 * std::log10(rms(noise, 0, noise.size())), outDb = 20 * std::log10(rms(out, 0, out.size()));
    EXPECT_NEAR(outDb, inDb, 0.1);
  }
}

TEST(TimeScalerStreaming, LongStreamKeepsBuffersBounded) {
  // A minute of a vowel with pauses, fed and drained in small chunks.
  auto v = vowel(120, 0.8);
  std::vector<int16_t> period(v);
  period.resize(v.size() + kRate / 2, 0);
  std::vector<int16_t> in;
  while (in.size() < size_t(60 * kRate)) in.insert(in.end(), period.begin(), period.end());
  for (int level : {25, 50, 140, 200}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    auto ts = TimeScaler::create(nullptr, kRate, 1, level);
    size_t peak = 0;
    auto out = stretch(*ts, in, 1, 256, &peak);
    EXPECT_EQ(out.size(), expectedFrames(in.size(), level));
    EXPECT_LT(peak, size_t(kRate / 2));  // half a second, whatever the stream's length
  }
}

// A converter feeds the engine in whatever pieces its reader and decoder give: the output must be
// the same for every split of the same input, down to the sample.
TEST(TimeScalerStreaming, OutputDoesNotDependOnHowTheInputIsSplit) {
  auto v = vowel(170, 0.6);
  std::vector<int16_t> in(v);
  in.resize(v.size() + kRate / 4, 0);  // a pause, then the vowel again: starts and ends of sound
  in.insert(in.end(), v.begin(), v.end());
  for (int channels : {1, 2}) {
    std::vector<int16_t> x(in.size() * size_t(channels));
    for (size_t i = 0; i < x.size(); ++i) x[i] = int16_t(in[i / size_t(channels)] / (1 + int(i % size_t(channels))));
    for (int level : {25, 60, 75, 90, 110, 140, 400}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, level " << level);
      auto whole = TimeScaler::create(nullptr, kRate, channels, level);
      const auto expected = stretch(*whole, x, channels, in.size());
      for (size_t chunk : {size_t(1), size_t(97), size_t(1024), size_t(4096)}) {
        auto ts = TimeScaler::create(nullptr, kRate, channels, level);
        EXPECT_EQ(stretch(*ts, x, channels, chunk), expected) << "chunks of " << chunk;
      }
    }
  }
}

TEST(TimeScalerChannels, ChannelsStayApart) {
  auto left = tone(300, 1.0, 8000), right = tone(700, 1.0, 8000);
  std::vector<int16_t> in;
  for (size_t i = 0; i < left.size(); ++i) in.push_back(left[i]), in.push_back(right[i]);
  for (int level : {60, 140}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    auto ts = TimeScaler::create(nullptr, kRate, 2, level);
    auto out = stretch(*ts, in, 2, 100);
    std::vector<int16_t> l, r;
    for (size_t i = 0; i + 1 < out.size(); i += 2) l.push_back(out[i]), r.push_back(out[i + 1]);
    EXPECT_NEAR(pitchOf(l, l.size() / 5, l.size() * 4 / 5, 100, 1500), 300, 2);
    EXPECT_NEAR(pitchOf(r, r.size() / 5, r.size() * 4 / 5, 100, 1500), 700, 4);
  }
}

}  // namespace
