// Scoped overrides of process-wide state: each sets something for the scope and puts the
// old state back at its end, also when an assertion leaves the test early.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace testsupport {

// Runs an undo at the end of the scope.
class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> undo) : undo_(std::move(undo)) {}
  ScopeExit(ScopeExit&& other) noexcept : undo_(std::exchange(other.undo_, nullptr)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ScopeExit& operator=(ScopeExit&&) = delete;
  ~ScopeExit() {
    if (undo_) undo_();
  }

 private:
  std::function<void()> undo_;
};

// A setting whose setter hands back the value it replaces (SetMsgBoxAnswerer, SetExitHook,
// SetDoEventsHook, SetOpenDocumentHook, SetHttpLimits): the old one comes back at the end.
template <class Setter, class Value>
[[nodiscard]] ScopeExit ScopedReplace(Setter set, Value value) {
  auto previous = set(std::move(value));
  return ScopeExit([set, previous = std::move(previous)]() mutable { set(std::move(previous)); });
}

// A setting whose setter hands back nothing (SetLogClock, SetAppPath): `restore` is the
// value it goes back to, its default.
template <class Setter, class Value, class Restore>
[[nodiscard]] ScopeExit ScopedSetting(Setter set, Value value, Restore restore) {
  set(std::move(value));
  return ScopeExit([set, restore = std::move(restore)]() mutable { set(std::move(restore)); });
}

// An environment variable set (or, given nullptr, removed) for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name), value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes the value again within the scope; the end still restores the first one.
  void Set(const char* value) const;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace testsupport
