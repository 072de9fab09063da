#include "ecdsa/block_cache.hpp"

#include <array>
#include <bit>
#include <mutex>
#include <new>
#include <vector>

namespace lumenar::ecdsa {

namespace {

// Size classes are powers of two from 16 KiB to 256 KiB; larger blocks
// are not cached.
constexpr std::size_t kClasses = 5;
constexpr std::size_t kMaxCachedBytes = 8 * 1024 * 1024;

std::size_t class_of(std::size_t bytes) {
  const std::size_t rounded = std::bit_ceil(bytes);
  return static_cast<std::size_t>(std::countr_zero(rounded)) - 14;  // 16 KiB is 2^14
}

class Cache {
 public:
  void* take(std::size_t cls) {
    const std::lock_guard lock(mutex_);
    auto& list = free_[cls];
    if (list.empty()) return nullptr;
    void* block = list.back();
    list.pop_back();
    held_ -= std::size_t{1} << (cls + 14);
    return block;
  }
  bool give(void* block, std::size_t cls) {
    const std::size_t size = std::size_t{1} << (cls + 14);
    const std::lock_guard lock(mutex_);
    if (held_ + size > kMaxCachedBytes) return false;
    free_[cls].push_back(block);
    held_ += size;
    return true;
  }

 private:
  std::mutex mutex_;
  std::array<std::vector<void*>, kClasses> free_;
  std::size_t held_ = 0;
};

// Kept for the life of the process: blocks may come back while static
// destructors run.
Cache& cache() {
  static Cache* const c = new Cache();
  return *c;
}

}  // namespace

void* take_block(std::size_t bytes) {
  const std::size_t cls = class_of(bytes);
  if (cls >= kClasses) return ::operator new(bytes);
  if (void* block = cache().take(cls)) return block;
  return ::operator new (std::size_t{1} << (cls + 14));
}

void give_block(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  const std::size_t cls = class_of(bytes);
  if (cls >= kClasses) {
    secure_wipe(block, bytes);
    ::operator delete(block);
    return;
  }
  secure_wipe(block, bytes);
  try {
    if (cache().give(block, cls)) return;
  } catch (...) {
    // No room to note it: freed below.
  }
  ::operator delete(block);
}

}  // namespace lumenar::ecdsa
