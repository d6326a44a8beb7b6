/*
 * Parses string table source in a single pass, line by line, into a map of ids to texts. A bad
 * line is reported with its number and skipped, so one run collects the errors of the whole
 * source.
 */
#include "winport/pack_source.h"

#include "winport/pe_strings.h"

namespace winport {

PackSource ParsePackSource(std::string_view src) {
  PackSource out;
  // A byte order mark would otherwise become part of the first line's id.
  if (src.substr(0, 3) == "\xEF\xBB\xBF") src.remove_prefix(3);
  size_t lineNo = 0;
  while (!src.empty()) {
    size_t nl = src.find('\n');
    std::string_view line = src.substr(0, nl);
    src.remove_prefix(nl == std::string_view::npos ? src.size() : nl + 1);
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    auto fail = [&](const std::string& what) { out.errors.push_back("line " + std::to_string(lineNo) + ": " + what); };
    // Text in another encoding would reach the table as replacement characters.
    if (!IsValidUtf8(line)) {
      fail("not valid UTF-8");
      continue;
    }
    size_t tab = line.find('\t');
    if (tab == 0 || tab == std::string_view::npos) {
      fail("expected an id, a tab and the text");
      continue;
    }
    uint32_t id = 0;
    // At most five digits, so id cannot exceed 99999 or overflow before the range check.
    bool ok = tab <= 5;
    for (size_t i = 0; ok && i < tab; ++i) {
      ok = line[i] >= '0' && line[i] <= '9';
      id = id * 10 + static_cast<uint32_t>(line[i] - '0');
    }
    if (!ok || id > 0xFFFF) {
      fail("the id must be a number from 0 to 65535");
      continue;
    }
    std::string text;
    std::string_view raw = line.substr(tab + 1);
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        text.push_back(raw[i]);
        continue;
      }
      // A lone backslash at the end yields '\0' and is reported as an unknown escape.
      char n = i + 1 < raw.size() ? raw[i + 1] : '\0';
      switch (n) {
        case '\\':
          text.push_back('\\');
          break;
        case 't':
          text.push_back('\t');
          break;
        case 'n':
          text.push_back('\n');
          break;
        case 'r':
          text.push_back('\r');
          break;
        default:
          fail("unknown escape");
          // Scanning goes on, so further bad escapes are reported too, but the entry is dropped.
          ok = false;
      }
      ++i;
    }
    if (!ok) continue;
    // For a repeated id, emplace keeps the first text.
    if (!out.texts.emplace(static_cast<uint16_t>(id), std::move(text)).second)
      fail("id " + std::to_string(id) + " given twice");
  }
  return out;
}

}  // namespace winport
