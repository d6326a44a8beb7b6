// A tiny HTTP server on 127.0.0.1 for the update-check tests: fixed answers by
// path, every request recorded. A "silent" server listens but never answers.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Answers HTTP requests on a loopback port from one background thread, which takes a connection,
// reads the request, looks up a page, replies and closes before it accepts the next. Tests add
// pages and read the recorded requests from their own thread, so the maps and the list are touched
// only under the mutex. The destructor raises the atomic stop flag, joins the thread and only then
// closes the listening socket the thread polls.
class TestHttpServer {
 public:
  explicit TestHttpServer(bool silent = false) : silent_(silent) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, so tests can run side by side; getsockname then
    // tells which it was.
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Without the thread the system still completes connections from the listen queue, so a client
    // connects and then waits in vain.
    if (!silent_) thread_ = std::thread([this] { Serve(); });
  }
  ~TestHttpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  int Port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // The body answered for a request whose target ends with `path`.
  void SetPage(const std::string& path, const std::string& body, int status = 200) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[path] = {status, body};
  }
  // A body without end: `head`, then 'x' for as long as the client reads.
  void SetEndlessPage(const std::string& path, const std::string& head) {
    std::lock_guard<std::mutex> lock(mutex_);
    endless_[path] = head;
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // Waking every 50 ms lets the loop notice the stop flag when no client comes.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        // A client that stalls is given up after two seconds, so it cannot hold the only thread.
        if (::poll(&q, 1, 2000) <= 0) break;
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      std::string target;
      // "GET /p.htm HTTP/1.1" gives "/p.htm". Through a proxy the target is a whole URL, which is
      // why paths are matched by their ending.
      if (size_t sp = req.find(' '); sp != std::string::npos)
        target = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      int status = 404;
      std::string body = "<html>not here</html>";
      bool endless = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(req);
        for (const auto& [path, head] : endless_)
          if (target.size() >= path.size() && target.compare(target.size() - path.size(), path.size(), path) == 0) {
            status = 200;
            body = head;
            endless = true;
          }
        for (const auto& [path, page] : pages_)
          if (target.size() >= path.size() && target.compare(target.size() - path.size(), path.size(), path) == 0) {
            status = page.first;
            body = page.second;
          }
      }
      // An endless answer carries no Content-Length, so the client must read until the connection
      // closes.
      std::string resp = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                         "\r\nContent-Type: text/html\r\n" +
                         (endless ? std::string() : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                         "Connection: close\r\n\r\n" + body;
      const std::string more(64 * 1024, 'x');
      bool sent = Send(c, resp);
      while (endless && sent && !stop_) sent = Send(c, more);
      ::close(c);
    }
  }

  static bool Send(int c, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      // send may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a client that
      // hung up into an error return instead of a signal that would end the test program.
      ssize_t n = ::send(c, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  bool silent_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> pages_;
  std::map<std::string, std::string> endless_;
  std::vector<std::string> requests_;
};
