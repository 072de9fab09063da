// Large buffers of signing (random-VOLE matrices and messages, some 32 to
// 128 KiB each, made and dropped several times per signature) come from a
// small process-wide cache of blocks instead of the heap: giving such
// blocks back to the system and faulting them in again costs more than the
// work done on them, and more so with several threads. Blocks are wiped
// before they are cached; the cache holds at most a few MiB.
#pragma once

#include <cstddef>
#include <memory>

#include "base/secret.hpp"

namespace lumenar::ecdsa {

// Buffers below this many bytes go to the heap directly.
inline constexpr std::size_t kCachedBlockMin = 16 * 1024;

void* take_block(std::size_t bytes);
// Wipes the block, then caches or frees it.
void give_block(void* block, std::size_t bytes) noexcept;

// A wiping allocator that keeps large blocks for reuse.
template <class T>
struct BlockAllocator {
  using value_type = T;
  BlockAllocator() noexcept = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) noexcept {}  // NOLINT
  T* allocate(std::size_t n) {
    if (n * sizeof(T) < kCachedBlockMin) return std::allocator<T>{}.allocate(n);
    return static_cast<T*>(take_block(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < kCachedBlockMin) {
      secure_wipe(p, n * sizeof(T));
      std::allocator<T>{}.deallocate(p, n);
      return;
    }
    give_block(p, n * sizeof(T));
  }
  template <class U>
  bool operator==(const BlockAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace lumenar::ecdsa
