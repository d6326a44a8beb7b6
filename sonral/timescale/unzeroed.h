// Buffers that grow without zeroing what they add.
#pragma once
#include <memory>
#include <new>
#include <vector>

namespace sonral {

// An allocator whose resize() leaves the new elements as they come (an explicit value still fills
// them): the buffers grown with it are written in full right after, so zeroing them first is
// wasted work.
template <typename T>
struct Unzeroed : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = Unzeroed<U>;
  };
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
};
template <typename T>
using Buffer = std::vector<T, Unzeroed<T>>;

}  // namespace sonral
