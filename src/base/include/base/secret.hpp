// Containers for secret bytes: wiped when dropped, never printed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace lumenar {

// Overwrites memory with zeros in a way the compiler may not remove.
void secure_wipe(void* data, std::size_t size) noexcept;

// Constant-time equality of two equally long byte strings.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

// Marks a value computed from secrets as public from here on: only a result
// that the caller learns anyway, such as whether a decoded secret is valid or
// the length of a text made from one. Costs nothing, except under valgrind's
// memcheck, where the constant-time check would otherwise report the branch
// that follows.
void declassify(const void* data, std::size_t size) noexcept;
template <class T>
T declassified(T value) noexcept {
  declassify(&value, sizeof value);
  return value;
}

template <std::size_t N>
class SecretArray {
 public:
  SecretArray() noexcept : bytes_{} {}
  explicit SecretArray(std::span<const std::uint8_t, N> bytes) noexcept {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  }
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { wipe(); }

  void wipe() noexcept { secure_wipe(bytes_.data(), N); }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return N; }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return bytes_[i]; }
  std::span<std::uint8_t, N> span() noexcept { return std::span<std::uint8_t, N>(bytes_); }
  std::span<const std::uint8_t, N> span() const noexcept { return std::span<const std::uint8_t, N>(bytes_); }
  auto begin() noexcept { return bytes_.begin(); }
  auto end() noexcept { return bytes_.end(); }
  auto begin() const noexcept { return bytes_.begin(); }
  auto end() const noexcept { return bytes_.end(); }

  bool is_zero() const noexcept {
    std::uint8_t acc = 0;
    for (auto b : bytes_) acc |= b;
    return acc == 0;
  }
  friend bool operator==(const SecretArray& a, const SecretArray& b) noexcept {
    return constant_time_equal(a.span(), b.span());
  }

 private:
  std::array<std::uint8_t, N> bytes_;
};

// A plain value (limbs, an accumulator, a block, an array of words) that is
// wiped when its scope ends, early returns and exceptions included. Secret
// temporaries on the stack outlive their use otherwise: the next call frame
// that lands there may print, send or page them out. Reads as the value it
// holds; cannot be copied, so the secret does not leave the holder by
// accident (copying the value out with `*` is deliberate).
template <class T>
class Wiped {
  static_assert(std::is_trivially_copyable_v<T> && !std::is_const_v<T>,
                "Wiped holds plain mutable values; secret objects wipe themselves");

 public:
  Wiped() noexcept : value_{} {}
  Wiped(const T& value) noexcept : value_(value) {}  // NOLINT(google-explicit-constructor)
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { secure_wipe(&value_, sizeof value_); }

  Wiped& operator=(const T& value) noexcept {
    value_ = value;
    return *this;
  }

  T& operator*() noexcept { return value_; }
  const T& operator*() const noexcept { return value_; }
  T* operator->() noexcept { return &value_; }
  const T* operator->() const noexcept { return &value_; }
  operator const T&() const noexcept { return value_; }  // NOLINT(google-explicit-constructor)

 private:
  T value_;
};

// An allocator that wipes what it frees, for growable secret buffers.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// A growable secret byte string; every buffer it ever used is wiped on release.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A text that is wiped when released (heap storage only; an extended-key
// text is far longer than any small-string buffer).
using SecretString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

}  // namespace lumenar
