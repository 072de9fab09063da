// The engine's protocol version: one byte on the wire, ordered by that byte.
// The join query carries the text of V1_0_3 whatever version a session
// agrees on later, so the relay client needs the type before the session layer.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "pellam/codec.hpp"

namespace lumenar::relay {

class Version {
 public:
  enum class Kind : std::uint8_t { NotSet, V1_0_2, V1_0_3, V1_1_0, V1_2_0, V1_3_0, V1_4_0, V1_5_0, Unknown };

  static constexpr Version not_set() noexcept { return Version(0); }
  static constexpr Version v1_0_2() noexcept { return Version(2); }
  static constexpr Version v1_0_3() noexcept { return Version(3); }
  static constexpr Version v1_1_0() noexcept { return Version(4); }
  static constexpr Version v1_2_0() noexcept { return Version(5); }
  static constexpr Version v1_3_0() noexcept { return Version(6); }
  static constexpr Version v1_4_0() noexcept { return Version(7); }
  static constexpr Version v1_5_0() noexcept { return Version(8); }
  // Every byte is a version: 1 and 9..=255 are `Unknown`.
  static constexpr Version from_byte(std::uint8_t b) noexcept { return Version(b); }

  constexpr std::uint8_t byte() const noexcept { return byte_; }
  constexpr Kind kind() const noexcept {
    switch (byte_) {
      case 0: return Kind::NotSet;
      case 2: return Kind::V1_0_2;
      case 3: return Kind::V1_0_3;
      case 4: return Kind::V1_1_0;
      case 5: return Kind::V1_2_0;
      case 6: return Kind::V1_3_0;
      case 7: return Kind::V1_4_0;
      case 8: return Kind::V1_5_0;
      default: return Kind::Unknown;
    }
  }

  // "NotSet", "v1.0.2" ... "v1.5.0", or "UnknownVersion(n)".
  std::string display() const;
  std::string to_string() const { return display(); }

  friend constexpr auto operator<=>(Version a, Version b) noexcept { return a.byte_ <=> b.byte_; }
  friend constexpr bool operator==(Version a, Version b) noexcept { return a.byte_ == b.byte_; }

 private:
  explicit constexpr Version(std::uint8_t b) noexcept : byte_(b) {}
  std::uint8_t byte_;
};

// Debug form: the variant name, or Unknown(n).
void debug_fmt(DebugWriter& w, const Version& v);

}  // namespace lumenar::relay

namespace lumenar::pellam {

// Exactly its wire byte. Every byte reads as a version; a missing byte is OutOfBounds.
template <>
struct Codec<relay::Version> {
  static constexpr std::size_t heap_size = 1;
  static std::size_t size(relay::Version) { return 1; }
  static Result<void, PellamWriteError> write(Writer& w, relay::Version v) {
    w.u8(v.byte());
    return {};
  }
  static Result<relay::Version, PellamError> read(Reader& r) {
    const std::uint8_t b = LUMENAR_TRY(r.u8());
    return relay::Version::from_byte(b);
  }
};

}  // namespace lumenar::pellam
