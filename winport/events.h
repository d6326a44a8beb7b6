// "Let the window system process pending events": the toolkit installs the real
// call; without a window it does nothing.
#pragma once
#include <functional>

namespace winport {

void DoEvents();
// Installs the hook (empty: no-op) and returns the previous one.
std::function<void()> SetDoEventsHook(std::function<void()> hook);

}  // namespace winport
