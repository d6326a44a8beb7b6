/*
 * Keeps one hook for the whole program in a function-local static; DoEvents calls it when one is
 * set.
 */
#include "winport/events.h"

namespace winport {
namespace {
std::function<void()>& Hook() {
  static std::function<void()> h;
  return h;
}
}  // namespace

void DoEvents() {
  if (Hook()) Hook()();
}

std::function<void()> SetDoEventsHook(std::function<void()> hook) {
  std::function<void()> old = std::move(Hook());
  Hook() = std::move(hook);
  return old;
}

}  // namespace winport
