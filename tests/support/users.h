// Another user for tests of owners and rights: root can give files away and run as it.
#pragma once
#include <pwd.h>
#include <sys/types.h>

#include <optional>

namespace testsupport {

struct UserIds {
  uid_t uid;
  gid_t gid;
};

// The user `nobody` and its group, when the system has it.
inline std::optional<UserIds> Nobody() {
  const passwd* pw = getpwnam("nobody");
  if (!pw) return std::nullopt;
  return UserIds{pw->pw_uid, pw->pw_gid};
}

}  // namespace testsupport
