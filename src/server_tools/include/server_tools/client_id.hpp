// The relay's number for one connection in a room.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/error.hpp"
#include "pellam/codec.hpp"

namespace lumenar::relay {

// Non-zero by construction; 2 bytes little-endian on the wire.
class ClientId {
 public:
  static constexpr std::optional<ClientId> from_u16(std::uint16_t v) noexcept {
    if (v == 0) return std::nullopt;
    return ClientId(v);
  }
  constexpr std::uint16_t get() const noexcept { return value_; }

  friend constexpr auto operator<=>(ClientId a, ClientId b) noexcept = default;

 private:
  explicit constexpr ClientId(std::uint16_t v) noexcept : value_(v) {}
  std::uint16_t value_;
};

// The relay itself sends as 0xFFFF.
inline constexpr ClientId kRelayClientId = *ClientId::from_u16(0xFFFF);

inline void debug_fmt(DebugWriter& w, const ClientId& id) { w.tuple("ClientId").field(id.get()).finish(); }

}  // namespace lumenar::relay

namespace lumenar::pellam {

// 2 bytes little-endian, never 0.
template <>
struct Codec<relay::ClientId> {
  static constexpr std::size_t heap_size = sizeof(relay::ClientId);
  static std::size_t size(relay::ClientId) { return 2; }
  static Result<void, PellamWriteError> write(Writer& w, relay::ClientId v) {
    w.u16(v.get());
    return {};
  }
  static Result<relay::ClientId, PellamError> read(Reader& r) {
    const std::uint16_t v = LUMENAR_TRY(read_nonzero_u16(r));
    return *relay::ClientId::from_u16(v);
  }
};

}  // namespace lumenar::pellam

template <>
struct std::hash<lumenar::relay::ClientId> {
  std::size_t operator()(lumenar::relay::ClientId id) const noexcept { return id.get(); }
};
