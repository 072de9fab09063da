// The ECDSA scheme object: the operations every scheme has
// (wrapper/scheme.hpp), and ECDSA's own.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "wrapper/conversions.hpp"
#include "wrapper/error.hpp"
#include "wrapper/scheme.hpp"

namespace lumenar::wrapper {

template <>
struct SchemeTypes<Ecdsa> {
  static constexpr std::size_t kKeySize = 65;  // uncompressed SEC1
  using Signature = EcdsaSignature;
  using SignInput = MessageHash;
};

class Ecdsa : public RoomScheme<Ecdsa> {
 public:
  using RoomScheme::RoomScheme;

  // The child private key of an extended private key along a non-hardened path.
  static Result<SecretArray<32>, KarvoError> derive_private_key_from_xpriv(std::string_view xpriv,
                                                                           std::span<const std::uint32_t> path);

  boost::asio::awaitable<Result<KeyShareResult, KarvoError>> import_private_key_importer(
      std::string room_uuid, std::uint16_t threshold, SecretArray<32> private_key, KeygenPrivateKey keygen_secret,
      std::vector<KeygenId> keygen_ids) const;
};

}  // namespace lumenar::wrapper
