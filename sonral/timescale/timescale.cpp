// Speed change by waveform-similarity overlap-add (WSOLA), built for telephone speech.
//
// The output is laid in hops; a segment covers output [start, start + hop + join) and is a
// whole stretch of the input, cross-faded with its neighbours only over the join, so most output
// samples are input samples and the pitch is the input's own.
// Where a segment is taken from: its centre is first placed at the input time the speed maps the
// output centre to (warpedStart()), which keeps the output on time. search()
// then shifts it by at most half a pitch period (plus a little), since aligning with the previous
// segment needs no more and every farther shift only moves sound off its time: among those places
// it takes the one whose start best continues the previous segment's natural continuation
// (normalised correlation of the channel mix), with a pull toward the warped time; places are
// tried outward from it, and the search ends where the pull alone outweighs the best match, so a
// segment that continues well costs a few correlations. A shift that
// would skip or repeat the start or end of a sound (silence and sound in the jumped stretch) is
// refused, so utterances are neither clipped nor doubled, and a segment holding such a start or
// end is placed so that it lands near its warped time. How long the hops are depends on the speed
// (tuningFor): long segments have fewer joins, short ones stay closer to their time; at strong
// slowing and speeding up, the segments near a start or end of sound are short, since a long one
// would run over it at the input's pace and the step back (or ahead) after it would double or cut
// it. From 70 % to 89 % a voiced hop is sized so that what it repeats is a whole number of
// pitch periods, and only the correlation's peaks compete (Tuning::periodHopMs, peaks). From
// 120 %, where the hops are long, a hop is shortened until the stretch the next segment skips,
// and the join over it, is steady (steadyHop): a cross-fade across a change of sound makes a
// sound the input never had, and a step ahead over a stop's release drops it. Below 70 %, where a
// step back follows every long segment, a hop shortens so that the stretch it repeats holds no
// onset, or the release after a stop's closure is heard twice (onsetHop). Just above 100 %,
// where the joins are many, a join of stretches that are not alike (noise) is raised by what their
// correlation leaves out, so its middle keeps the level (keepPower).
#include "timescale/timescale.h"
#include "timescale/unzeroed.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace sonral {
namespace {

bool sameName(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    char16_t x = *a, y = *b;
    if (x >= u'A' && x <= u'Z') x = char16_t(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = char16_t(y - u'A' + u'a');
    if (x != y) return false;
    if (x == 0) return true;
  }
}

// Dot product in eight running sums held in two 4-lane vectors, added in a fixed order, so the
// result is the same on every machine. (An AVX build picked at load time saved little: the
// processor check it needs runs at every start, once per prompt.)
using Lanes = float __attribute__((vector_size(16)));

inline Lanes lanesAt(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

float dot(const float* a, const float* b, int64_t n) {
  Lanes lo = {0, 0, 0, 0}, hi = {0, 0, 0, 0};
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    lo += lanesAt(a + i) * lanesAt(b + i);
    hi += lanesAt(a + i + 4) * lanesAt(b + i + 4);
  }
  Lanes s = lo + hi;
  float sum = (s[0] + s[1]) + (s[2] + s[3]);
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// dot(a, b + k, n) for k = 0 to 3 in one pass, each summed in dot's order, so the results are
// dot's to the bit: a is loaded once for the four.
void dot4(const float* a, const float* b, int64_t n, float* out) {
  Lanes lo0 = {0, 0, 0, 0}, lo1 = lo0, lo2 = lo0, lo3 = lo0, hi0 = lo0, hi1 = lo0, hi2 = lo0, hi3 = lo0;
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const Lanes a0 = lanesAt(a + i), a1 = lanesAt(a + i + 4);
    const float* c = b + i;
    lo0 += a0 * lanesAt(c), hi0 += a1 * lanesAt(c + 4);
    lo1 += a0 * lanesAt(c + 1), hi1 += a1 * lanesAt(c + 5);
    lo2 += a0 * lanesAt(c + 2), hi2 += a1 * lanesAt(c + 6);
    lo3 += a0 * lanesAt(c + 3), hi3 += a1 * lanesAt(c + 7);
  }
  const Lanes s[4] = {lo0 + hi0, lo1 + hi1, lo2 + hi2, lo3 + hi3};
  for (int64_t k = 0; k < 4; ++k) out[k] = (s[k][0] + s[k][1]) + (s[k][2] + s[k][3]);
  for (; i < n; ++i)
    for (int64_t k = 0; k < 4; ++k) out[k] += a[i] * b[k + i];
}

// out[k] = in[2k] + in[2k + 1], for k < n: the signal at half the rate. out may be in itself.
void pairSums(const float* in, size_t n, float* out) {
  size_t k = 0;
#ifdef __SSE2__
  for (; k + 4 <= n; k += 4) {
    const __m128 a = _mm_loadu_ps(in + 2 * k), b = _mm_loadu_ps(in + 2 * k + 4);
    const __m128 even = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                 odd = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(out + k, _mm_add_ps(even, odd));
  }
#endif
  for (; k < n; ++k) out[k] = in[2 * k] + in[2 * k + 1];
}

// Rounds to the nearest integer, ties to even like nearbyint, without a call into libm: past
// 2^23 a float has no fraction left, so the addition rounds.
int16_t toPcm(float v) {
  v = std::clamp(v, -32768.f, 32767.f);
  return int16_t((v + 12582912.f) - 12582912.f);
}

// toPcm over n samples; with SSE2, eight at a time: the conversion rounds to even and the pack
// saturates, the same result (the sums of two faded samples are far inside 32 bits).
void toPcm(const float* in, int16_t* out, size_t n) {
  size_t i = 0;
#ifdef __SSE2__
  for (; i + 8 <= n; i += 8) {
    __m128i lo = _mm_cvtps_epi32(_mm_loadu_ps(in + i)), hi = _mm_cvtps_epi32(_mm_loadu_ps(in + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(lo, hi));
  }
#endif
  for (; i < n; ++i) out[i] = toPcm(in[i]);
}

// One channel taken in: mix[f] = in[f] and the running sums of its squares, sum[f + 1] =
// sum[f] + in[f]^2. With SSE2 eight at a time: the squares in 32 bits, added in pairs (at most
// 2^31, unsigned), widened, and the running total carried along in both 64-bit lanes.
void takeMono(const int16_t* in, size_t n, float* mix, uint64_t* sum) {
  size_t f = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  __m128i carry = _mm_set1_epi64x(int64_t(sum[0]));
  for (; f + 8 <= n; f += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + f));
    _mm_storeu_ps(mix + f, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16)));
    _mm_storeu_ps(mix + f + 4, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16)));
    const __m128i lo = _mm_mullo_epi16(x, x), hi = _mm_mulhi_epi16(x, x);
    const __m128i squares[2] = {_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi)};
    for (size_t h = 0; h < 2; ++h) {
      const __m128i pairs = _mm_add_epi32(squares[h], _mm_slli_epi64(squares[h], 32));  // s0, s0 + s1, s2, s2 + s3
      const __m128i a = _mm_add_epi64(_mm_unpacklo_epi32(pairs, zero), carry);
      carry = _mm_shuffle_epi32(a, 0xEE);
      const __m128i b = _mm_add_epi64(_mm_unpackhi_epi32(pairs, zero), carry);
      carry = _mm_shuffle_epi32(b, 0xEE);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + f + 4 * h + 1), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + f + 4 * h + 3), b);
    }
  }
#endif
  for (; f < n; ++f) {
    mix[f] = float(in[f]);
    sum[f + 1] = sum[f] + uint64_t(int32_t(in[f]) * in[f]);
  }
}

// Level 100: the audio passes untouched.
class Passthrough final : public TimeScaler {
 public:
  explicit Passthrough(int channels) : channels_(size_t(channels)) {}
  void put(const int16_t* in, size_t frames) override { q_.insert(q_.end(), in, in + frames * channels_); }
  size_t get(int16_t* out, size_t maxFrames) override {
    size_t n = std::min(maxFrames, (q_.size() - head_) / channels_);
    std::copy_n(q_.begin() + std::ptrdiff_t(head_), n * channels_, out);
    head_ += n * channels_;
    if (head_ == q_.size()) q_.clear(), head_ = 0;
    return n;
  }
  void finish() override {}
  size_t readyFrames() const override { return (q_.size() - head_) / channels_; }
  size_t bufferedFrames() const override { return readyFrames(); }

 private:
  size_t channels_;
  std::vector<int16_t> q_;
  size_t head_ = 0;
};

// Settings for 8 kHz telephone speech, chosen by the quality benchmark in bench/quality.
struct Tuning {
  double hopMs = 15;            // output hop: segments are copied whole between joins (see tuningFor)
  double joinMs = 8;            // cross-fade at each join
  double seekMs = 8;            // farthest shift of a segment from its warped time
  double matchMs = 10;          // stretch compared to find the best continuation
  double pull = 0.3;            // preference for the warped time over a better match
  double transitionDb = 20;     // sound this far above silence counts as a start or end of sound
  double reachMs = 4;           // extra shift allowed to keep a start or end of sound whole
  double minSeekMs = 1;         // shift allowed beyond half a pitch period
  double edgeHopMs = 0;         // hop near a start or end of sound (0: the same as hopMs)
  double periodHopMs = 0;       // in voiced sound, a hop near this that steps whole pitch periods (0: hopMs)
  double periodHopMaxMs = 0;    // the longest such hop
  bool peaks = false;           // choose among the similarity's local maxima only
  double steadyDb = 0;          // a hop changes until its join's stretch varies less than this (0: fixed hops)
  double steadyShortest = 0.5;  // the shortest such hop, a share of hopMs
  bool keepPower = false;       // a join of unlike stretches is raised to keep the level (keepPower)
  double onsetDb = 0;           // a hop shortens until a step back repeats no rise this steep (0: never)
  double onsetShortest = 0.25;  // the shortest such hop, a share of hopMs
};

// Longer segments mean fewer joins, and every join smears the spectrum a little; but a segment
// plays at the input's own pace, so the longer it is the farther its ends drift from their warped
// time. Hence long hops where drift costs little, short ones near a start or end of sound, and
// from 70 % to 89 % hops that repeat whole pitch periods, since a fixed hop there made the search
// alternate between steps of one and two cycles. From 120 %, where the hops are long, a join
// that lands in a change of sound cross-fades two different sounds into one the input never had:
// there a hop shortens until its join falls in a steady stretch (steadyDb), and from 126 % the
// wider jumps need a longer join. Below 70 % the same rule kept releases single, but its
// shorter hops stepped back by a few pitch periods and broke the pitch, so it is not used there:
// a hop shortens only where the stretch a step back would play again holds an onset (a stop's
// release after its closure), which is rare enough to leave the pitch alone (onsetHop). There,
// and just above 100 %, a 12 ms join halved the short damage, where a longer one smeared.
// Shorter hops below 70 % kept the time better but, stepping back two or three pitch periods
// each, repeated pairs of cycles, which a pitch tracker takes an octave down.
// The measurements behind each value are in bench/README.md.
Tuning tuningFor(int speed) {
  Tuning t;
  if (speed > 150)
    t.hopMs = 40;
  else if (speed > 125)
    t.hopMs = 60, t.edgeHopMs = 30, t.joinMs = 12, t.steadyDb = 2;
  else if (speed >= 120)
    t.hopMs = 80, t.pull = 0.6, t.steadyDb = 2;
  else if (speed > 100)
    t.hopMs = 30, t.pull = 0.6, t.joinMs = 12, t.keepPower = true;
  else if (speed >= 90)
    t.hopMs = 32, t.pull = 0.6;
  else if (speed >= 70)
    t.hopMs = 30, t.pull = 1.7, t.periodHopMs = 25, t.periodHopMaxMs = 50, t.peaks = true;
  else
    t.hopMs = 70, t.edgeHopMs = 15, t.joinMs = 12, t.onsetDb = 12;
  return t;
}

// Waveform-similarity overlap-add with long segments and short joins: each segment of the
// input is copied whole and only the joins are cross-faded, so most of the output is the
// input itself. A segment is taken near the input position that its centre maps to, shifted
// to where it best continues the previous one, so the joins stay in phase and pitch is kept.
class Wsola final : public TimeScaler {
 public:
  Wsola(int rate, int channels, int speed) : channels_(size_t(channels)), speed_(speed) {
    const Tuning t = tuningFor(speed);
    auto ms = [rate](double v) { return std::max<int64_t>(1, int64_t(std::lround(v * rate / 1000.0))); };
    join_ = ms(t.joinMs);
    hop_ = std::max(ms(t.hopMs), join_);
    longestHop_ = t.periodHopMs > 0 ? std::max(hop_, ms(t.periodHopMaxMs)) : hop_;
    longestSegment_ = longestHop_ + join_;
    edgeHop_ = t.edgeHopMs > 0 ? std::clamp(ms(t.edgeHopMs), join_, hop_) : hop_;
    segmentHop_ = hop_;
    segmentLength_ = longestSegment_;
    seek_ = ms(t.seekMs);
    match_ = ms(t.matchMs);
    pull_ = t.pull;
    peaks_ = t.peaks;
    keepPower_ = t.keepPower;
    steadyDb_ = t.steadyDb;
    steadyShortest_ = ms(t.hopMs * t.steadyShortest);
    onsetDb_ = t.onsetDb;
    onsetShortest_ = ms(t.hopMs * t.onsetShortest);
    periodHop_ = t.periodHopMs * rate / 1000.0;
    block_ = std::max<int64_t>(1, ms(2.5));
    reach_ = ms(t.reachMs);
    minLag_ = std::max<int64_t>(2, ms(2.5));             // 400 Hz
    maxLag_ = std::max<int64_t>(minLag_ + 1, ms(12.5));  // 80 Hz
    minSeek_ = ms(t.minSeekMs);
    crossBuf_.resize(size_t(maxLag_ / 2 + 3));
    transition_ = std::pow(10.0, t.transitionDb / 10);
    fade_.resize(size_t(join_));
    for (int64_t i = 0; i < join_; ++i)
      fade_[size_t(i)] = float(0.5 - 0.5 * std::cos(M_PI * (double(i) + 0.5) / double(join_)));
    acc_.assign(size_t(longestSegment_) * channels_, 0.f);
    // Input held: the candidates and levels around one segment, twice over before trim() drops
    // the front; output held: what one hop of input makes at the slowest speed, and a segment.
    window_ = size_t(4 * (seek_ + reach_ + longestSegment_ + match_ + 8 * block_) + longestHop_);
    if (channels_ > 1) data_.reserve(window_ * channels_);
    mix_.reserve(window_);
    sq_.reserve(window_ + 1);
    perSquaredSum_ = 1.0 / double(channels_ * channels_);
    sq_.push_back(0);
    out_.reserve(size_t(longestHop_ * 100 / kMinSpeed + 2 * longestSegment_) * channels_);
    natural_ = 0;  // the stream starts where a segment before it would have continued
  }

  // A whole prompt may come in one call: it is taken a hop at a time, so the buffers stay the
  // size of the engine's window (reserved once) instead of the size of the input.
  void put(const int16_t* in, size_t frames) override {
    if (finished_) return;
    // What this call makes is held until get(): room for it at once rather than by doubling.
    out_.reserve(out_.size() + (frames * 100 / size_t(speed_) + size_t(longestSegment_)) * channels_);
    while (frames > 0) {
      size_t n = std::min(frames, size_t(longestHop_));
      if (mix_.size() + n > window_) compact();
      size_t m0 = mix_.size();
      mix_.resize(m0 + n);
      sq_.resize(m0 + n + 1);
      float* mix = mix_.data() + m0;
      uint64_t* sum = sq_.data() + m0;
      if (channels_ == 1) {
        takeMono(in, n, mix, sum);
      } else {
        size_t d0 = data_.size();
        data_.resize(d0 + n * channels_);
        float* d = data_.data() + d0;
        for (size_t f = 0; f < n; ++f) {
          int64_t m = 0;
          for (size_t c = 0; c < channels_; ++c) {
            d[f * channels_ + c] = float(in[f * channels_ + c]);
            m += in[f * channels_ + c];
          }
          mix[f] = float(m) / float(channels_);
          sum[f + 1] = sum[f] + uint64_t(m * m);
        }
      }
      total_ += int64_t(n);
      in += n * channels_;
      frames -= n;
      run();
    }
  }

  size_t get(int16_t* out, size_t maxFrames) override {
    size_t n = std::min(maxFrames, (out_.size() - outHead_) / channels_);
    std::copy_n(out_.begin() + std::ptrdiff_t(outHead_), n * channels_, out);
    outHead_ += n * channels_;
    if (outHead_ == out_.size()) out_.clear(), outHead_ = 0;
    return n;
  }

  size_t readyFrames() const override { return (out_.size() - outHead_) / channels_; }

  void finish() override {
    if (finished_) return;
    finished_ = true;
    target_ = (total_ * 100 + speed_ / 2) / speed_;
    run();
    data_.clear();
    mix_.clear();
    sq_.clear();
    data_.shrink_to_fit();
    mix_.shrink_to_fit();
    sq_.shrink_to_fit();
  }

  size_t bufferedFrames() const override { return size_t(total_ - base_) + (out_.size() - outHead_) / channels_; }

 private:
  // The input's samples, interleaved: for one channel, its mix.
  const float* frames() const { return channels_ == 1 ? mix_.data() : data_.data(); }

  // Energy of the channel mix over [from, to), silence outside the input.
  double energy(int64_t from, int64_t to) const {
    from = std::clamp(from, base_, total_);
    to = std::clamp(to, from, total_);
    return double(int64_t(sq_[size_t(to - origin_)] - sq_[size_t(from - origin_)])) * perSquaredSum_;
  }

  // Input start of segment m such that the segment's centre lands where the speed puts it.
  int64_t warpedStart(int64_t seg) const { return warpedStartAt(outPos_, seg); }
  int64_t warpedStartAt(int64_t out, int64_t seg) const {
    int64_t centre2 = 2 * out + seg;  // twice the output centre
    return (centre2 * speed_ + 100) / 200 - seg / 2;
  }

  // The energy a 5 ms window of silence is counted at, so that a pause reads steady.
  double quietWindow() const { return 30.0 * 30.0 * double(2 * block_); }

  // Level change over [from, to): the range, in dB, of the energies of 5 ms windows in 2.5 ms
  // steps, silence counted as its threshold, so a pause reads steady.
  double levelChange(int64_t from, int64_t to) const {
    const int64_t w = 2 * block_;
    const double floor = quietWindow();
    double lo = 1e300, hi = 0;
    for (int64_t p = from - w; p < to + w; p += block_) {
      const double e = energy(p, p + w) + floor;
      lo = std::min(lo, e), hi = std::max(hi, e);
    }
    return hi > 0 ? 10 * std::log10(hi / lo) : 0;
  }

  // The longest hop, down to steadyShortest_, whose join falls in a steady stretch: the next
  // segment's start jumps from this one's natural continuation to its own warped start, and the
  // cross-fade mixes the two; over a change of sound that mix is a sound the input never had, and
  // a jump back over a stop's release plays the release twice. With no steady choice, the one
  // that varies least.
  int64_t steadyHop() const {
    int64_t bestHop = hop_;
    double bestChange = 1e300;
    for (int64_t h = hop_; h >= std::max(join_, steadyShortest_); h -= block_) {
      const int64_t natural = warpedStartAt(outPos_, h + join_) + h;
      const int64_t next = warpedStartAt(outPos_ + h, hop_ + join_);
      const double change = levelChange(std::min(natural, next), std::max(natural, next) + join_);
      if (change < steadyDb_) return h;
      if (change < bestChange - 0.5) bestChange = change, bestHop = h;
    }
    return bestHop;
  }

  // Whether [from, to) holds an onset: a 5 ms window at least onsetDb_ above the 10 ms before it.
  bool holdsOnset(int64_t from, int64_t to) const {
    const int64_t w = 2 * block_;
    const double floor = quietWindow(), rise = std::pow(10.0, onsetDb_ / 10);
    for (int64_t p = from; p < to; p += block_)
      if (energy(p, p + w) + floor >= rise * (0.5 * energy(p - 2 * w, p) + floor)) return true;
    return false;
  }

  // When slowing, the next segment steps back from this one's natural continuation, and plays the
  // stretch in between again: over a release that is a second release. The longest hop, down to
  // onsetShortest_, whose step back repeats no onset, so that it steps back to before the onset;
  // with none, the full hop. (A longer hop, stepping back past the onset, moved onsets off time.)
  int64_t onsetHop() const {
    for (int64_t h = hop_; h >= std::max(join_, onsetShortest_); h -= block_) {
      const int64_t natural = warpedStartAt(outPos_, h + join_) + h;
      const int64_t next = warpedStartAt(outPos_ + h, hop_ + join_);
      if (!holdsOnset(std::min(natural, next), std::max(natural, next) + join_)) return h;
    }
    return hop_;
  }

  // Four neighbouring places compared at once (dot4): a place asked for brings the next three
  // outward from the warped time, which the search mostly asks for next.
  struct Four {
    int64_t at = INT64_MIN;
    float cross[4];  // with the places [at, at + 4)
    bool has(int64_t p) const { return p >= at && p < at + 4; }
  };

  // One segment's search: the places it may take, what they are compared with, and the best
  // place found so far.
  struct Search {
    int64_t warped, lo, hi;      // the warped start and the range of shifts from it
    int64_t last;                // the latest start whose played part still lies inside the input
    int64_t natural;             // the natural continuation, where a jump is measured from
    int64_t continuation;        // where the previous segment would continue (the pattern's start)
    int64_t nearFrom, nearLast;  // the places whose samples near holds
    const float* near;
    const float* pattern;
    double patternEnergy;
    bool quiet;  // silence to continue: nothing to align to
    int64_t jumpBelow, jumpAbove;
    int64_t reach = -1;  // half a pitch period plus minSeek_, worked out when first needed
    int64_t leastReach;  // what the reach is at least, known without the pitch
    double best = 1e300;
    int64_t bestPos = 0;
    bool found = false;
    Four below, above;
  };

  // Where the segment may start: within seek_ of its warped start; with the input finished,
  // never so late that its played part runs past the input's end.
  Search searchRange(int64_t warped) {
    Search s;
    s.continuation = natural_;
    s.lo = warped - seek_;  // before the input is silence
    s.hi = warped + seek_;
    s.natural = natural_;
    s.last = INT64_MAX;
    if (finished_) {
      // The last segment is cut at the output's end: only its played part must lie inside the
      // input, or a long segment would replay an earlier stretch in place of the ending.
      s.last = std::max<int64_t>(0, total_ - std::clamp<int64_t>(target_ - outPos_, 1, segmentLength_));
      // Never read past the end of the input: the tail is the input's own ending.
      warped = std::min(warped, s.last);
      s.hi = std::min(s.hi, s.last);
      s.lo = std::min(s.lo, s.hi);
      s.natural = std::min(s.natural, s.last);
    }
    s.warped = warped;
    return s;
  }

  // The candidates' samples and the pattern, each read in one piece (mixAt), the pattern's
  // energy, and the places a jump over a start or end of sound rules out.
  void prepare(Search& s) {
    measureLevels(std::min(s.lo, s.natural) - longestSegment_, std::max(s.hi, s.natural) + longestSegment_);
    // Every place the search may try lies in [warped - seek_ - reach_, hi + reach_] (warped may
    // have been pulled back to the input's end, below lo), and the stream's start 0 for the
    // first segment.
    int64_t from = std::min(s.lo, s.warped - seek_) - reach_;
    if (laid_ == 0) from = std::min<int64_t>(from, 0);
    const size_t span = size_t(std::max(s.hi, s.warped + seek_) + reach_ + match_ - from);
    s.nearFrom = from;
    s.nearLast = from + int64_t(span) - match_;
    s.near = mixAt(from, int64_t(span), nearBuf_);
    s.pattern = mixAt(s.continuation, match_, patternBuf_);
    // With one channel or a power of two, the mix and its squares are exact, so their sum is
    // the energy from the running sums; otherwise it is added up in the same order as ever.
    double e = 0;
    if ((channels_ & (channels_ - 1)) == 0)
      e = energy(s.continuation, s.continuation + match_);
    else
      for (int64_t i = 0; i < match_; ++i) e += double(s.pattern[i]) * s.pattern[i];
    s.patternEnergy = e;
    s.quiet = e < 1.0 * double(match_);
    s.reach = s.quiet ? seek_ : -1;
    s.leastReach = s.quiet ? seek_ : std::min(seek_, minSeek_);
    // A jump back repeats the input between the candidate and the natural continuation, a jump
    // ahead skips it: over the start or end of a sound that would double or clip it.
    std::tie(s.jumpBelow, s.jumpAbove) = jumpLimits(s.natural);
  }

  bool crosses(const Search& s, int64_t p) const {
    return p < s.natural ? p < s.jumpBelow : p > s.natural && p > s.jumpAbove;
  }

  // Aligning needs no more than half a pitch period either way; searching farther only moves
  // the segment off its time. The pitch is only worked out when the search goes past leastReach.
  int64_t reachOf(Search& s) {
    if (s.reach < 0) {
      const int64_t period = periodAt(s.continuation);
      s.reach = std::min(seek_, period > 0 ? period / 2 + minSeek_ : minSeek_);
    }
    return s.reach;
  }

  void fetch(const Search& s, Four& f, int64_t at) const {
    f.at = std::clamp(at, s.nearFrom, s.nearLast - 3);
    dot4(s.pattern, s.near + (f.at - s.nearFrom), match_, f.cross);
  }

  double normed(const Search& s, int64_t p, float cross) const {
    const double e = energy(p, p + match_);
    return e > 1e-6 ? double(cross) / std::sqrt(e * s.patternEnergy) : -1.0;
  }

  double similarity(Search& s, int64_t p) const {
    if (s.quiet) return 0.0;
    Four& f = p < s.warped ? s.below : s.above;
    if (!f.has(p)) fetch(s, f, p < s.warped ? p - 3 : p);
    return normed(s, p, f.cross[p - f.at]);
  }

  // Lower is better: a poor match, distance from the warped start, and a start or end of sound
  // at input e that this segment plays landing at output outPos_ + (e - p) rather than at
  // e * 100 / speed.
  double cost(const Search& s, int64_t p, double similarity) const {
    double c = -similarity + pull_ * double(std::abs(p - s.warped)) / double(seek_);
    for (int64_t e : edges_) {
      if (e < p || e >= p + segmentLength_) continue;  // not played by this segment
      const double err = double(outPos_ + e - p) - double(e) * 100.0 / double(speed_);
      c += 2.0 * std::abs(err) / double(seek_);
    }
    return c;
  }

  void consider(Search& s, int64_t p, double similarity) {
    if (p > s.last || crosses(s, p)) return;
    const double c = cost(s, p, similarity);
    if (c < s.best) s.best = c, s.bestPos = p, s.found = true;
  }

  // A pull can settle between two peaks of the similarity, off the cycle, and break a pitch
  // period: only the peaks are in phase, and the pull picks the one nearest the time.
  void considerPeaks(Search& s) {
    const int64_t from = std::max(s.lo, s.warped - reachOf(s)), to = std::min(s.hi, s.warped + s.reach);
    if (to <= from) return;
    sims_.resize(size_t(to - from + 1));
    Four f;
    for (int64_t p = from; p <= to; ++p) {
      if (!f.has(p)) fetch(s, f, p);
      sims_[size_t(p - from)] = normed(s, p, f.cross[p - f.at]);
    }
    for (int64_t p = from + 1; p < to; ++p) {
      const double sim = sims_[size_t(p - from)];
      if (sim > 0 && sim >= sims_[size_t(p - from - 1)] && sim > sims_[size_t(p - from + 1)]) consider(s, p, sim);
    }
  }

  // The best place over the range, nearest the warped time first. A normalised correlation is
  // at most 1, so once the pull alone costs more than the best so far, no farther place can win:
  // the search ends there. Of places that cost the same, the earliest is taken, as a scan from
  // the range's start would.
  void scanOutward(Search& s) {
    for (int64_t d = 0, far = std::max(s.warped - s.lo, s.hi - s.warped); d <= far; ++d) {
      if (s.found && -1.001 + pull_ * double(d) / double(seek_) > s.best) break;
      if (d > s.leastReach && d > reachOf(s)) break;
      for (int64_t p : {s.warped - d, s.warped + d}) {
        if (p < s.lo || p > s.hi || p > s.last || crosses(s, p)) continue;
        const double c = cost(s, p, similarity(s, p));
        if (c < s.best || (c == s.best && p < s.bestPos)) s.best = c, s.bestPos = p, s.found = true;
        if (d == 0) break;
      }
    }
  }

  // Where segment laid_ starts in the input: near its warped start, where it best continues the
  // previous segment.
  int64_t search(int64_t warpedAt) {
    Search s = searchRange(warpedAt);
    prepare(s);
    // The first segment continues nothing: it starts with the stream.
    if ((peaks_ || periodHop_ > 0) && laid_ == 0 && std::abs(s.warped) <= seek_) return 0;
    if (peaks_ && !s.quiet) considerPeaks(s);
    // Otherwise (or with no peak inside the range) every place within the reach.
    if (!s.found) scanOutward(s);
    if (laid_ == 0) {  // the stream's own start, when the search did not reach it
      const int64_t from = std::max(s.lo, s.warped - reachOf(s)), to = std::min(s.hi, s.warped + s.reach);
      if ((0 < from || 0 > to) && std::abs(s.warped) <= seek_) consider(s, 0, similarity(s, 0));
    }
    if (s.found) return s.bestPos;
    if (laid_ == 0) return 0;  // sound from the very first sample: start with it, never skip it
    // Every near place jumps over the start or end of a sound: take the nearest one that does
    // not, farther out.
    for (int64_t d = reachOf(s) + 1; !s.found && d <= seek_ + reach_; ++d) {
      consider(s, s.warped - d, similarity(s, s.warped - d));
      consider(s, s.warped + d, similarity(s, s.warped + d));
    }
    return s.found ? s.bestPos : s.warped;
  }

  // Copies the channel mix over [from, from + n), silence outside the input.
  void copyMix(int64_t from, int64_t n, std::vector<float>& dst) const {
    dst.resize(size_t(n));
    int64_t a = std::clamp(base_, from, from + n), b = std::clamp(total_, a, from + n);
    std::fill(dst.begin(), dst.begin() + (a - from), 0.f);
    if (a < b) std::copy(mix_.begin() + (a - origin_), mix_.begin() + (b - origin_), dst.begin() + (a - from));
    std::fill(dst.begin() + (b - from), dst.end(), 0.f);
  }

  // The channel mix over [from, from + n): in place where it lies inside the input, else copied
  // into dst with silence outside.
  const float* mixAt(int64_t from, int64_t n, std::vector<float>& dst) const {
    if (from >= base_ && from + n <= total_) return mix_.data() + (from - origin_);
    copyMix(from, n, dst);
    return dst.data();
  }

  // Pitch period of the channel mix at pos (samples), 0 when the sound there is not periodic.
  // From 70 % to 89 % the hop and the search both ask for it at the natural continuation: it is
  // worked out once, while the held input is the same.
  int64_t periodAt(int64_t pos) {
    if (pos != period_.pos || base_ != period_.base || total_ != period_.total)
      period_ = {pos, base_, total_, measurePeriod(pos)};
    return period_.value;
  }

  // Worked out at half the rate: the search only needs it roughly.
  int64_t measurePeriod(int64_t pos) {
    const int64_t n = match_ / 2, lo = minLag_ / 2, hi = maxLag_ / 2 + 1, half = n + hi + 2;
    const float* in = mixAt(pos, 2 * half, pitchBuf_);
    pitchBuf_.resize(size_t(half));  // a shrink: in stays valid where it points into pitchBuf_
    pairSums(in, size_t(half), pitchBuf_.data());
    const float* x = pitchBuf_.data();
    double e0 = dot(x, x, n);
    if (e0 <= 0) return 0;                       // silence
    double e1 = dot(x + lo - 1, x + lo - 1, n);  // energy of x[lag, lag + n), slid along
    std::vector<double>& r = corr_;
    r.resize(size_t(hi + 2));  // [lo - 1, hi + 1] written below, the rest never read
    float* cross = crossBuf_.data();
    int64_t first = lo - 1;
    for (; first + 3 <= hi + 1; first += 4) dot4(x, x + first, n, cross + first);
    for (; first <= hi + 1; ++first) cross[first] = dot(x, x + first, n);
    for (int64_t lag = lo - 1; lag <= hi + 1; ++lag) {
      r[size_t(lag)] = e1 > 0 ? double(cross[lag]) / std::sqrt(e0 * e1) : 0.0;
      e1 += double(x[lag + n]) * x[lag + n] - double(x[lag]) * x[lag];
    }
    double bestR = 0;
    for (int64_t lag = lo; lag <= hi; ++lag) bestR = std::max(bestR, r[size_t(lag)]);
    if (bestR < 0.5) return 0;
    for (int64_t lag = lo; lag <= hi; ++lag)
      if (r[size_t(lag)] >= 0.85 * bestR && r[size_t(lag)] >= r[size_t(lag - 1)] &&
          r[size_t(lag)] >= r[size_t(lag + 1)])
        return 2 * lag;
    return 0;
  }

  // Levels of the channel mix around [from, to): energies of 2.5 ms blocks, of 10 ms windows
  // in 2.5 ms steps, and the places where sound starts after silence or ends into it.
  void measureLevels(int64_t from, int64_t to) {
    levelsFrom_ = from - 4 * block_;
    const int64_t count = (to + 4 * block_ - levelsFrom_ + block_ - 1) / block_;
    const double silentBlock = 30.0 * 30.0 * double(block_), loudBlock = transition_ * silentBlock;  // -60 dB
    // Mostly the blocks lie inside the input, and their energies are differences of its sums.
    const bool inside = levelsFrom_ >= base_ && levelsFrom_ + count * block_ <= total_;
    const uint64_t* sums = sq_.data() + (inside ? levelsFrom_ - origin_ : 0);
    auto blockEnergy = [&](int64_t j) {
      return inside ? double(int64_t(sums[(j + 1) * block_] - sums[j * block_])) * perSquaredSum_
                    : energy(levelsFrom_ + j * block_, levelsFrom_ + (j + 1) * block_);
    };
    // Four blocks that are none of them silent are not silent together, so a start or end of
    // sound, and a jump over one, needs silent and loud blocks: mostly the range holds only one
    // kind, which a first pass finds out before anything is stored.
    bool silent = false, loud = false;
    for (int64_t j = 0; j < count && !(silent && loud); ++j) {
      const double b = blockEnergy(j);
      silent = silent || b < silentBlock;
      loud = loud || b > loudBlock;
    }
    edges_.clear();
    mixedLevels_ = silent && loud;
    if (!mixedLevels_) return;
    blocks_.resize(size_t(count));
    silentCount_.resize(size_t(count) + 1);
    loudCount_.resize(size_t(count) + 1);
    silentCount_[0] = loudCount_[0] = 0;
    for (int64_t j = 0; j < count; ++j) {
      const double b = blockEnergy(j);
      blocks_[size_t(j)] = b;
      silentCount_[size_t(j) + 1] = silentCount_[size_t(j)] + (b < silentBlock);
      loudCount_[size_t(j) + 1] = loudCount_[size_t(j)] + (b > loudBlock);
    }
    // Energy of the four blocks from i: 10 ms.
    auto level = [&](size_t i) { return blocks_[i] + blocks_[i + 1] + blocks_[i + 2] + blocks_[i + 3]; };
    for (size_t j = 4; j + 4 < blocks_.size(); ++j) {
      bool onset = blocks_[j] > loudBlock && level(j - 4) < 4 * silentBlock;
      bool end = blocks_[j - 1] > loudBlock && level(j) < 4 * silentBlock;
      if (onset || end) {
        // Before the input is silence: a stream that starts with sound starts at an edge.
        int64_t e = std::max<int64_t>(0, levelsFrom_ + int64_t(j) * block_);
        if (e >= base_ && e < total_) edges_.push_back(e);
      }
    }
  }

  // A segment taken from p instead of the natural continuation repeats or skips
  // [min(p, natural), max(p, natural) + join_); the jump is refused when that stretch holds both
  // silence and sound, the start or the end of an utterance. A longer jump only takes in more
  // blocks, so the refused places are those below the first and above the second limit.
  std::pair<int64_t, int64_t> jumpLimits(int64_t natural) const {
    if (!mixedLevels_) return {INT64_MIN, INT64_MAX};
    auto crosses = [&](int64_t j0, int64_t j1) {
      return silentCount_[size_t(j1)] > silentCount_[size_t(j0)] && loudCount_[size_t(j1)] > loudCount_[size_t(j0)];
    };
    const int64_t count = int64_t(blocks_.size());
    int64_t below = INT64_MIN, above = INT64_MAX;
    // Back: blocks [j0, j1) with j1 fixed by the natural continuation's join.
    int64_t j1 = std::min(count, (natural + join_ - levelsFrom_ + block_ - 1) / block_);
    for (int64_t j0 = j1 - 1; j0 >= 0; --j0)
      if (crosses(j0, j1)) {
        below = levelsFrom_ + (j0 + 1) * block_;
        break;
      }
    // Ahead: blocks [j0, j1) with j0 fixed by the natural continuation.
    int64_t j0 = std::max<int64_t>(0, (natural - levelsFrom_) / block_);
    for (int64_t j = j0 + 1; j <= count; ++j)
      if (crosses(j0, j)) {
        above = levelsFrom_ + (j - 1) * block_ - join_;
        break;
      }
    return {below, above};
  }

  int64_t need() const {
    // Candidates, and the levels looked at around them, must all be in.
    int64_t reach = std::max(longestSegment_, match_) + join_ + 8 * block_;
    return std::max(warpedStart(longestSegment_) + seek_, natural_) + reach;
  }

  bool ready() const {
    if (finished_) return outPos_ < target_;
    return need() <= total_ && (outPos_ + longestHop_) * speed_ <= total_ * 100;
  }

  void run() {
    while (ready()) {
      // Near a start or end of sound a long segment would run over it at the input's pace, and
      // the step back after it would double or cut it: there the hops are short.
      segmentHop_ = hop_;
      if (edgeHop_ < hop_) {
        int64_t warped = warpedStart(longestSegment_);
        measureLevels(warped - seek_, warped + longestSegment_ + seek_ + join_);
        if (!edges_.empty()) segmentHop_ = edgeHop_;
      }
      // Each hop repeats or skips |100 - speed| % of itself; made a whole number of pitch periods,
      // the warped time falls on a cycle of the continuation, and the search need not alternate
      // between steps of one and two cycles to keep the time.
      if (periodHop_ > 0 && segmentHop_ == hop_) {
        int64_t period = periodAt(natural_);
        if (period > 0) {
          double step = std::abs(100.0 - double(speed_)) / 100.0;
          double cycles = std::max(1.0, std::round(periodHop_ * step / double(period)));
          segmentHop_ = std::clamp<int64_t>(std::lround(cycles * double(period) / step), join_, longestHop_);
        }
      }
      if (steadyDb_ > 0 && segmentHop_ == hop_) segmentHop_ = steadyHop();
      if (onsetDb_ > 0 && segmentHop_ == hop_) segmentHop_ = onsetHop();
      segmentLength_ = segmentHop_ + join_;
      const int64_t hop = segmentHop_, seg = segmentLength_;
      int64_t pos = search(warpedStart(seg));
      // The segment covers output [outPos_, outPos_ + seg); acc_ starts at outPos_.
      // Samples outside the input are silence; inside, straight from the buffer.
      int64_t inA = std::clamp(base_ - pos, int64_t(0), seg), inB = std::clamp(total_ - pos, inA, seg);
      // Three stretches: fading in over the join, copied whole, fading out under the next one.
      // Indexed from the segment's first sample inside the input: a segment reaching
      // before the buffer must not even form a pointer there.
      const float* src = inA < inB ? frames() + size_t(pos + inA - origin_) * channels_ : nullptr;
      float* dst = acc_.data();
      const int64_t fadeIn = laid_ > 0 ? join_ : 0;
      auto addFaded = [&](int64_t a, int64_t b, bool in) {
        if (channels_ == 1) {  // the usual prompt: a loop the compiler can vectorise
          for (int64_t i = a; i < b; ++i)
            dst[i] += (in ? fade_[size_t(i)] : 1.f - fade_[size_t(i - hop)]) * src[i - inA];
          return;
        }
        for (int64_t i = a; i < b; ++i) {
          float w = in ? fade_[size_t(i)] : 1.f - fade_[size_t(i - hop)];
          for (size_t c = 0; c < channels_; ++c)
            dst[size_t(i) * channels_ + c] += w * src[size_t(i - inA) * channels_ + c];
        }
      };
      addFaded(inA, std::min(inB, fadeIn), true);
      if (keepPower_ && fadeIn > 0) keepPower(natural_, pos, dst);  // natural_: still the previous segment's
      for (size_t k = size_t(std::max(inA, fadeIn)) * channels_, e = size_t(std::min(inB, hop)) * channels_; k < e; ++k)
        dst[k] += src[k - size_t(inA) * channels_];
      addFaded(std::max(inA, hop), inB, false);
      int64_t limit = finished_ ? std::min<int64_t>(hop, target_ - emitted_) : hop;
      size_t o0 = out_.size(), count = size_t(std::max<int64_t>(0, limit)) * channels_;
      out_.resize(o0 + count);
      toPcm(acc_.data(), out_.data() + o0, count);
      emitted_ += limit;
      std::copy(acc_.begin() + std::ptrdiff_t(size_t(hop) * channels_), acc_.end(), acc_.begin());
      std::fill(acc_.end() - std::ptrdiff_t(size_t(hop) * channels_), acc_.end(), 0.f);
      natural_ = pos + hop;
      outPos_ += hop;
      ++laid_;
      trim();
    }
  }

  // Two raised-cosine fades add up to the input's level only where the stretches they mix are
  // alike; over unlike ones (noise, a change of sound) their powers add, and the middle of the join
  // drops by up to 3 dB, a dip heard as a flutter at every hop. Each sample of the join is raised
  // by what the stretches' correlation r leaves out: 1 / sqrt(a^2 + b^2 + 2rab).
  void keepPower(int64_t fadingOut, int64_t fadingIn, float* dst) {
    const float* a = mixAt(fadingOut, join_, patternBuf_);
    const float* b = mixAt(fadingIn, join_, nearBuf_);
    const double ab = dot(a, b, join_), aa = dot(a, a, join_), bb = dot(b, b, join_);
    if (aa <= 0 || bb <= 0) return;  // a side silent: the other's fade is the sound
    const double r = std::clamp(ab / std::sqrt(aa * bb), 0.0, 1.0);
    if (r >= 0.999) return;
    for (int64_t i = 0; i < join_; ++i) {
      const double in = fade_[size_t(i)], out = 1.0 - in;
      const float gain = float(1.0 / std::sqrt(in * in + out * out + 2 * r * in * out));
      for (size_t c = 0; c < channels_; ++c) dst[size_t(i) * channels_ + c] *= gain;
    }
  }

  void trim() {
    int64_t keep = std::min(natural_, warpedStart(longestSegment_) - seek_) - longestSegment_ - 8 * block_;
    // The input's last segment stays: the end of the stream is read from it.
    keep = std::clamp(keep, base_, std::max(base_, total_ - 2 * longestSegment_ - seek_));
    int64_t drop = keep - base_;
    // Only a third of the held input or more is dropped, and what is held stays well under half
    // a second.
    if (drop < longestSegment_ || drop * 3 <= total_ - base_) return;
    base_ = keep;
    // The dropped front leaves the buffers in one move once it is as long as what is held, or
    // when the next input would not fit the window (put()): far fewer moves than at every trim,
    // and no more memory touched than the window.
    if (base_ - origin_ > total_ - base_) compact();
  }

  void compact() {
    const int64_t dead = base_ - origin_;
    if (dead == 0) return;
    if (channels_ > 1) data_.erase(data_.begin(), data_.begin() + std::ptrdiff_t(size_t(dead) * channels_));
    mix_.erase(mix_.begin(), mix_.begin() + std::ptrdiff_t(dead));
    sq_.erase(sq_.begin(), sq_.begin() + std::ptrdiff_t(dead));
    origin_ = base_;
  }

  size_t channels_;
  int64_t speed_;
  int64_t longestHop_, join_, longestSegment_, seek_, match_;
  int64_t hop_;  // the hop where no pitch period sizes it; longestHop_ is the longest one
  int64_t edgeHop_, segmentHop_, segmentLength_;  // the segment being laid: its hop and length
  double pull_;
  bool peaks_;
  bool keepPower_;
  double steadyDb_;
  int64_t steadyShortest_;
  double onsetDb_;
  int64_t onsetShortest_;
  double periodHop_;  // samples; 0 for fixed hops
  std::vector<double> sims_;
  int64_t block_, reach_, minLag_, maxLag_, minSeek_;
  std::vector<double> corr_;
  std::vector<float> crossBuf_;
  struct {
    int64_t pos = -1, base = 0, total = 0, value = 0;
  } period_;  // the last pitch worked out, and the input it was worked out on
  std::vector<float> pitchBuf_;
  double transition_;
  std::vector<double> blocks_;
  std::vector<int64_t> edges_;
  std::vector<uint32_t> silentCount_, loudCount_;
  std::vector<float> nearBuf_, patternBuf_;
  int64_t levelsFrom_ = 0;
  bool mixedLevels_ = false;  // the levels hold silent and loud blocks; if not, blocks_ is not kept
  std::vector<float> fade_;
  Buffer<float> data_, mix_;  // input from origin_ on, interleaved (not kept for mono) and channel mix
  // sq_[k] - sq_[j]: the energy of mix_[j, k) times the squared channel count, summed exactly in
  // integers from the channels' sums. Unsigned, the running sums may wrap around and their
  // differences stay exact, so they are never rebased.
  Buffer<uint64_t> sq_;
  double perSquaredSum_;  // 1 / channels^2
  int64_t base_ = 0, total_ = 0;
  size_t window_;       // input held at most, reserved once
  int64_t origin_ = 0;  // where the buffers start: base_, or before it while the dropped front is kept
  std::vector<float> acc_;
  Buffer<int16_t> out_;
  size_t outHead_ = 0;
  int64_t laid_ = 0, outPos_ = 0, natural_ = 0, emitted_ = 0, target_ = 0;
  bool finished_ = false;
};

}  // namespace

bool TimeScaler::engineExists(const char16_t* engine) { return engine == nullptr || sameName(engine, u"ritmo.dll"); }

std::unique_ptr<TimeScaler> TimeScaler::create(const char16_t* engine, int sampleRate, int channels, int speedPercent) {
  if (!engineExists(engine)) return nullptr;
  if (sampleRate < 1000 || sampleRate > 384000 || channels < 1 || channels > 16) return nullptr;
  if (!speedServed(speedPercent)) return nullptr;
  if (!changesSpeed(speedPercent)) return std::make_unique<Passthrough>(channels);
  return std::make_unique<Wsola>(sampleRate, channels, speedPercent);
}

}  // namespace sonral
