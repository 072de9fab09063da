// The Ed25519 scheme object: the operations every scheme has
// (wrapper/scheme.hpp; `sign` takes any message, signed as it is, empty
// too), and Ed25519's own importer.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "wrapper/conversions.hpp"
#include "wrapper/error.hpp"
#include "wrapper/scheme.hpp"

namespace lumenar::wrapper {

template <>
struct SchemeTypes<Ed25519> {
  static constexpr std::size_t kKeySize = 32;  // compressed Edwards point
  // R (32, compressed) || z (32, little-endian).
  using Signature = std::array<std::uint8_t, 64>;
  using SignInput = std::vector<std::uint8_t>;
};

class Ed25519 : public RoomScheme<Ed25519> {
 public:
  using RoomScheme::RoomScheme;

  // `is_raw`: the 32 bytes are the secret scalar, not an RFC 8032 seed.
  boost::asio::awaitable<Result<KeyShareResult, KarvoError>> import_private_key_importer(
      std::string room_uuid, std::uint16_t threshold, SecretArray<32> private_key, KeygenPrivateKey keygen_secret,
      std::vector<KeygenId> keygen_ids, bool is_raw) const;
};

}  // namespace lumenar::wrapper
