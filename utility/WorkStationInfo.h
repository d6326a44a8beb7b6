// What the workstation service knows about the machine and the user, gathered once.
#pragma once
#include <cstdint>
#include <string>

class WorkStationInfo {
 public:
  WorkStationInfo();  // asks for the platform and, on NT, refreshes

  const std::string& ComputerName() const { return computerName_; }
  const std::string& Domain() const { return domain_; }
  const std::string& LanRoot() const { return lanRoot_; }
  int32_t LoggedOnUsers() const { return loggedOnUsers_; }
  int32_t PlatformId() const { return platformId_; }
  int32_t VerMajor() const { return verMajor_; }
  int32_t VerMinor() const { return verMinor_; }
  const std::string& LogonDomain() const { return logonDomain_; }
  const std::string& LogonServer() const { return logonServer_; }
  const std::string& OtherDomains() const { return otherDomains_; }
  const std::string& UserName() const { return userName_; }
  bool IsWindowsNT() const { return isWindowsNT_; }

  void Refresh();

 private:
  int32_t platformId_ = 0;
  std::string computerName_;
  std::string domain_;
  int32_t verMajor_ = 0;
  int32_t verMinor_ = 0;
  std::string lanRoot_;
  int32_t loggedOnUsers_ = 0;
  std::string userName_;
  std::string logonDomain_;
  std::string otherDomains_;
  std::string logonServer_;
  bool isWindowsNT_ = false;
};

// The program-wide instance, created on first use and kept to the end.
WorkStationInfo& TheWorkStationInfo();
// Drops the instance so the next use creates a new one (tests only).
void ResetWorkStationInfo();
