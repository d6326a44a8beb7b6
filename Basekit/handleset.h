// The registry of live handles of one kind, shared by the libraries that hand out opaque
// handles: a handle is used only while it is in its set, so a foreign or closed one is
// refused instead of dereferenced.
#pragma once

#include <mutex>
#include <unordered_set>

namespace basekit {

template <class T>
class HandleSet {
 public:
  bool add(T *p) {
    try {
      std::lock_guard<std::mutex> g(m_);
      s_.insert(p);
      return true;
    } catch (...) {
      return false;
    }
  }
  bool has(const T *p) {
    if (!p) return false;
    std::lock_guard<std::mutex> g(m_);
    return s_.count(p) != 0;
  }
  bool remove(T *p) {
    if (!p) return false;
    std::lock_guard<std::mutex> g(m_);
    return s_.erase(p) != 0;
  }

 private:
  std::mutex m_;
  std::unordered_set<const T *> s_;
};

}  // namespace basekit
