// The workstation service: what the machine and the logged-on user look like.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace winport {

constexpr int32_t VER_PLATFORM_WIN32_NT = 2;

struct WkstaInfo102 {
  int32_t platformId = 0;
  std::string computerName;
  std::string lanGroup;
  int32_t verMajor = 0;
  int32_t verMinor = 0;
  std::string lanRoot;
  int32_t loggedOnUsers = 0;
};

struct WkstaUserInfo1 {
  std::string userName;
  std::string logonDomain;
  std::string otherDomains;
  std::string logonServer;
};

class WorkstationService {
 public:
  virtual ~WorkstationService() = default;
  virtual int32_t PlatformId() = 0;                   // GetVersionExA's platform id
  virtual bool GetInfo(WkstaInfo102& out) = 0;        // NetWkstaGetInfo, level 102
  virtual bool GetUserInfo(WkstaUserInfo1& out) = 0;  // NetWkstaUserGetInfo, level 1
};

// The real one: the effective user's login name, the NIS or DNS domain.
std::shared_ptr<WorkstationService> SystemWorkstationService();
// The one in use; tests install their own (nullptr restores the real one).
std::shared_ptr<WorkstationService> CurrentWorkstationService();
void SetWorkstationService(std::shared_ptr<WorkstationService> service);

std::string EffectiveLoginName();
std::string HostDomainName();  // NIS domain, else the DNS domain; empty when unknown

}  // namespace winport
