/*
 * Copies the workstation service's answers about machine and user into one lazily created, shared
 * object whose getters then answer without asking again.
 */
#include "WorkStationInfo.h"

#include <memory>

#include "winport/workstation.h"

WorkStationInfo::WorkStationInfo() {
  if (winport::CurrentWorkstationService()->PlatformId() == winport::VER_PLATFORM_WIN32_NT) {
    isWindowsNT_ = true;
    Refresh();
  }
}

void WorkStationInfo::Refresh() {
  if (!isWindowsNT_) return;
  auto service = winport::CurrentWorkstationService();
  winport::WkstaInfo102 info;
  // When a query fails, its fields keep what they held before; the two queries succeed or fail
  // independently.
  if (service->GetInfo(info)) {
    platformId_ = info.platformId;
    computerName_ = info.computerName;
    domain_ = info.lanGroup;
    verMajor_ = info.verMajor;
    verMinor_ = info.verMinor;
    lanRoot_ = info.lanRoot;
    loggedOnUsers_ = info.loggedOnUsers;
  }
  winport::WkstaUserInfo1 user;
  if (service->GetUserInfo(user)) {
    userName_ = user.userName;
    logonDomain_ = user.logonDomain;
    otherDomains_ = user.otherDomains;
    logonServer_ = user.logonServer;
  }
}

namespace {
std::unique_ptr<WorkStationInfo>& Instance() {
  static std::unique_ptr<WorkStationInfo> p;
  return p;
}
}  // namespace

WorkStationInfo& TheWorkStationInfo() {
  if (!Instance()) Instance() = std::make_unique<WorkStationInfo>();
  return *Instance();
}

// References obtained earlier from TheWorkStationInfo dangle after this.
void ResetWorkStationInfo() { Instance().reset(); }
