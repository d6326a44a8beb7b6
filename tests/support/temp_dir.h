// A private folder per test, removed with everything in it at the end of its scope.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class TempDir {
 public:
  // Made under $TMPDIR (or /tmp), or `parent` when given; throws when that fails.
  explicit TempDir(std::string_view parent = {});
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// Whole-file helpers for the files a test lays out.
void WriteFile(const std::string& path, std::string_view bytes);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::string ReadFile(const std::string& path);
std::vector<uint8_t> ReadBytes(const std::string& path);
// A shell script, executable by its owner and readable by all.
void WriteScript(const std::string& path, std::string_view body);

}  // namespace testsupport
