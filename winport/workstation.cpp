/*
 * Describes the machine and its user from local sources: kernel names, the user database,
 * /etc/hosts and /etc/resolv.conf. SystemService fills the result structs with the help of
 * EffectiveLoginName and HostDomainName. Callers get the service through one shared pointer,
 * guarded by a mutex and filled at first use unless another was installed.
 */
#include "winport/workstation.h"

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>
#include <mutex>

namespace winport {
namespace {

// The host's full name from /etc/hosts; the files only, so nothing waits on the network.
std::string FqdnFromHosts(const std::string& host) {
  std::ifstream f("/etc/hosts");
  std::string line;
  while (std::getline(f, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream in(line);
    std::string addr, name;
    std::vector<std::string> names;
    if (!(in >> addr)) continue;
    while (in >> name) names.push_back(name);
    bool mine = false;
    // For host "box", both "box" and "box.example.org" mark the line as ours. Only a dotted name
    // is returned below, so a line listing just "box" is passed over and the search goes on.
    for (const auto& n : names) mine = mine || n == host || n.substr(0, n.find('.')) == host;
    if (!mine) continue;
    for (const auto& n : names)
      if (n.find('.') != std::string::npos && n.substr(0, n.find('.')) == host) return n;
  }
  // Still without a dot, which sends HostDomainName on to the resolver's domain.
  return host;
}

std::string ResolverDomain() {
  std::ifstream f("/etc/resolv.conf");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string word, value;
    if (in >> word >> value && word == "domain") return value;
  }
  return std::string();
}

}  // namespace

std::string EffectiveLoginName() {
  struct passwd pw;
  struct passwd* res = nullptr;
  char buf[4096];
  // The passwd strings lie in buf, so the name is copied into the result before buf goes out of
  // scope.
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name) return res->pw_name;
  return std::string();
}

std::string HostDomainName() {
  char nis[256] = {0};
  // Linux reports "(none)" when no NIS domain is set, so that text counts as unset.
  if (::getdomainname(nis, sizeof nis - 1) == 0 && nis[0] && std::strcmp(nis, "(none)") != 0) return nis;
  char host[256] = {0};
  if (::gethostname(host, sizeof host - 1) != 0) return std::string();
  std::string fqdn = host;
  if (fqdn.find('.') == std::string::npos) fqdn = FqdnFromHosts(fqdn);
  const size_t dot = fqdn.find('.');
  if (dot == std::string::npos) return ResolverDomain();
  // "box.example.org" has its first dot at 3 and gives "example.org".
  return fqdn.substr(dot + 1);
}

namespace {

class SystemService : public WorkstationService {
 public:
  int32_t PlatformId() override { return VER_PLATFORM_WIN32_NT; }
  bool GetInfo(WkstaInfo102& out) override {
    char host[256] = {0};
    if (::gethostname(host, sizeof host - 1) != 0) return false;
    std::string name = host;
    name = name.substr(0, name.find('.'));
    out.platformId = 500;  // the NT platform id the workstation service reports
    out.computerName = name;
    out.lanGroup = HostDomainName();
    out.verMajor = 5;
    out.verMinor = 0;
    out.lanRoot = std::string();
    out.loggedOnUsers = 1;
    return true;
  }
  bool GetUserInfo(WkstaUserInfo1& out) override {
    out.userName = EffectiveLoginName();
    // Without a login name the call fails, leaving userName empty and the other fields as they
    // came.
    if (out.userName.empty()) return false;
    out.logonDomain = HostDomainName();
    out.otherDomains = std::string();
    out.logonServer = std::string();
    return true;
  }
};

std::mutex g_mu;
std::shared_ptr<WorkstationService> g_service;

}  // namespace

std::shared_ptr<WorkstationService> SystemWorkstationService() { return std::make_shared<SystemService>(); }

std::shared_ptr<WorkstationService> CurrentWorkstationService() {
  std::lock_guard<std::mutex> lock(g_mu);
  // After a null pointer was installed, the next call builds a real service here. Callers hold
  // their own reference, so a service replaced meanwhile lives until they drop it.
  if (!g_service) g_service = SystemWorkstationService();
  return g_service;
}

void SetWorkstationService(std::shared_ptr<WorkstationService> service) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_service = std::move(service);
}

}  // namespace winport
