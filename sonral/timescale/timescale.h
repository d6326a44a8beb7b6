// Speed change of 16-bit PCM audio with pitch kept.
//
// Engine names accepted by TimeScaler::create (compared without regard to case):
//   nullptr or u"ritmo.dll"   the default engine: waveform-similarity overlap-add
//                             tuned for telephone speech
// Any other name selects nothing: create() returns nullptr, engineExists() false.
//
// Speed levels are percent of the original speed (100 = unchanged, 50 = twice as long).
// The output of a finished stream lasts exactly round(inputFrames * 100 / level) frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sonral {

class TimeScaler {
 public:
  static constexpr int kMinSpeed = 25;
  static constexpr int kMaxSpeed = 400;
  // The level that leaves the audio as it is.
  static constexpr int kUnchanged = 100;
  // The one judge of a level: what the library and the converter accept is what the engine serves.
  static constexpr bool speedServed(int speedPercent) { return speedPercent >= kMinSpeed && speedPercent <= kMaxSpeed; }
  static constexpr bool changesSpeed(int speedPercent) { return speedPercent != kUnchanged; }

  // engine: nullptr or u"ritmo.dll" for the default engine; returns nullptr for an unknown name
  // (and for a rate, channel count or speed the engine cannot serve).
  static std::unique_ptr<TimeScaler> create(const char16_t* engine, int sampleRate, int channels, int speedPercent);
  static bool engineExists(const char16_t* engine);
  virtual ~TimeScaler() = default;
  virtual void put(const int16_t* interleaved, size_t frames) = 0;
  virtual size_t get(int16_t* interleaved, size_t maxFrames) = 0;  // frames written
  // Frames get() would write now, given room for all of them.
  virtual size_t readyFrames() const = 0;
  virtual void finish() = 0;  // end of input: the tail becomes available to get(); later put() is ignored

  // Frames of input and output the engine holds right now. With get() drained after each
  // put() this stays below half a second of audio however long the stream.
  virtual size_t bufferedFrames() const = 0;
};

}  // namespace sonral
