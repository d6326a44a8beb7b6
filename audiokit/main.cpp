// Entry of the converter: the arguments as wide text, without wildcard expansion.
#include <signal.h>

#include <string>
#include <vector>

#include "sonvert.h"
#include "strex.h"

int main(int argc, char** argv) {
  // A reader that goes away must not kill a conversion halfway: the lines are lost, the
  // copy still completes or is discarded cleanly.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::u16string> wide;
  wide.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) wide.push_back(StrExFromUtf8(argv[i]));
  std::vector<BKCHAR*> args;
  for (auto& w : wide) args.push_back(w.data());
  args.push_back(nullptr);
  return SonvertMain(argc, args.data());
}
