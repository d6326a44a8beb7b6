// The keywords of every row of the converter's layer-3 and WMA tables, as a user types them.
#pragma once
#include <string>
#include <vector>

#include "wavfmtex.h"

inline std::vector<std::string> TableKeywords() {
  std::vector<std::string> list;
  for (int i = 0; i < kMp3Combos; ++i) {
    const Mp3Combo& c = g_mp3Table[i];
    list.push_back("-mp3:" + std::to_string(c.bitRate) + "," + std::to_string(c.samplesPerSec) + "," +
                   std::to_string(c.channels) + "," + std::to_string(c.group));
  }
  for (const WmaRow& r : g_wmaTable)
    list.push_back("-wma:" + std::to_string(r.bitRate) + "," + std::to_string(r.samplesPerSec) + "," +
                   std::to_string(r.channels) + "," + std::to_string(r.flags));
  return list;
}
