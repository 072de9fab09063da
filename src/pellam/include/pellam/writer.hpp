// Appends encoded values to a byte buffer or feeds them into a running hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/hash.hpp"
#include "pellam/error.hpp"

namespace lumenar::pellam {

// The largest length or count that can be written.
inline constexpr std::uint64_t kMaxCompact = 0xFFFF'FFFFull;

// Bytes a compact integer takes: 1 up to 251, then a marker byte and 1 to 4
// value bytes. Values above kMaxCompact cannot be written at all.
constexpr std::size_t compact_size(std::uint64_t n) noexcept {
  if (n <= 251) return 1;
  if (n <= 0xFF) return 2;
  if (n <= 0xFFFF) return 3;
  if (n <= 0xFF'FFFF) return 4;
  return 5;
}

// A writer over one of three sinks. The sink is chosen once, so a write is one
// switch and a block copy, never a virtual call per byte. The sink must
// outlive the writer.
class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) noexcept : sink_(&out), kind_(SinkKind::Bytes) {}
  // For records holding secrets: every buffer the sink drops is wiped.
  explicit Writer(SecretBytes& out) noexcept : sink_(&out), kind_(SinkKind::Secret) {}
  explicit Writer(crypto::Blake3& hash) noexcept : sink_(&hash), kind_(SinkKind::Hash) {}

  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Raw bytes, no length: fixed-size arrays, scalars, points.
  void bytes(std::span<const std::uint8_t> data) {
    if (data.empty()) return;
    written_ += data.size();
    switch (kind_) {
      case SinkKind::Bytes:
        append(*static_cast<std::vector<std::uint8_t>*>(sink_), data);
        return;
      case SinkKind::Secret:
        append(*static_cast<SecretBytes*>(sink_), data);
        return;
      case SinkKind::Hash:
        static_cast<crypto::Blake3*>(sink_)->update(data);
        return;
    }
  }

  void u8(std::uint8_t v) { bytes(std::span<const std::uint8_t>(&v, 1)); }
  void u16(std::uint16_t v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    bytes(b);
  }
  void u64(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    bytes(b);
  }

  // A length, count or discriminant; fails for 2^32 or more.
  Result<void, PellamWriteError> compact(std::uint64_t n) {
    if (n > kMaxCompact) return Err(PellamWriteError::custom(kLengthTooLarge));
    const std::size_t size = compact_size(n);
    if (size == 1) {
      u8(static_cast<std::uint8_t>(n));
      return {};
    }
    std::uint8_t b[5];
    const std::size_t k = size - 1;
    b[0] = static_cast<std::uint8_t>(251 + k);
    for (std::size_t i = 0; i < k; ++i) b[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    bytes(std::span<const std::uint8_t>(b, size));
    return {};
  }

  // Compact length, then the bytes.
  Result<void, PellamWriteError> byte_string(std::span<const std::uint8_t> data) {
    LUMENAR_TRY(compact(data.size()));
    bytes(data);
    return {};
  }

  // Compact length in bytes, then the UTF-8 bytes.
  Result<void, PellamWriteError> text(std::string_view s) {
    return byte_string(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }

  void option_tag(bool present) { u8(present ? 1 : 0); }
  Result<void, PellamWriteError> discriminant(std::uint64_t index) { return compact(index); }

  // Bytes written through this writer so far.
  std::size_t written() const noexcept { return written_; }

 private:
  // resize and copy rather than insert: g++ 12 misreads insert of a short
  // range as an overflow (-Wstringop-overflow).
  template <class Buffer>
  static void append(Buffer& out, std::span<const std::uint8_t> data) {
    const std::size_t at = out.size();
    out.resize(at + data.size());
    std::memcpy(out.data() + at, data.data(), data.size());
  }

  enum class SinkKind : std::uint8_t { Bytes, Secret, Hash };
  void* sink_;
  SinkKind kind_;
  std::size_t written_ = 0;
};

}  // namespace lumenar::pellam
