// G.723.1 and WMA through libavcodec, loaded on first use.
#include "internal.h"

namespace sonral {

std::unique_ptr<Decoder> makeAvDecoder(const Format &, std::string &why) {
  why = "codec not available";
  return nullptr;
}

std::unique_ptr<Encoder> makeAvEncoder(const Format &, std::string &why) {
  why = "codec not available";
  return nullptr;
}

}  // namespace sonral
