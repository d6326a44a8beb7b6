// Live handles of one kind: a handle is used only while it is in its set, so a
// foreign or closed one is refused instead of dereferenced. Header only, so the
// libraries of both stacks share it without linking the support library.
#pragma once
#include <mutex>
#include <unordered_set>

namespace basekit {

template <class T>
class HandleSet {
 public:
  // False when the set cannot grow; the caller then frees the object itself.
  bool add(T* p) {
    try {
      std::lock_guard<std::mutex> g(m_);
      s_.insert(p);
      return true;
    } catch (...) {
      return false;
    }
  }
  bool has(const T* p) {
    if (!p) return false;
    std::lock_guard<std::mutex> g(m_);
    return s_.count(p) != 0;
  }
  // True when the handle was live: the caller then owns it and frees it.
  bool remove(T* p) {
    if (!p) return false;
    std::lock_guard<std::mutex> g(m_);
    return s_.erase(p) != 0;
  }

 private:
  std::mutex m_;
  std::unordered_set<const T*> s_;
};

}  // namespace basekit
