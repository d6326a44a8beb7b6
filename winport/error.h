// Failures of the stand-ins travel as the error number and description the
// program's own error messages print ("(error):" number " (" description ")").
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace winport {

class VbError : public std::runtime_error {
 public:
  VbError(int32_t number, std::string description)
      : std::runtime_error(description), number_(number), description_(std::move(description)) {}
  int32_t Number() const { return number_; }
  const std::string& Description() const { return description_; }

  // The platform's number and text for a failed file-system call (errno).
  static VbError FromErrno(int err);

 private:
  int32_t number_;
  std::string description_;
};

}  // namespace winport
