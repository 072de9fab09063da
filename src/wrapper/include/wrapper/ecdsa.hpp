// The ECDSA scheme object: the relay host, and the operations of the scheme.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "wrapper/conversions.hpp"
#include "wrapper/error.hpp"

namespace lumenar::wrapper {

class Ecdsa {
 public:
  using Key = PublicKey<Ecdsa, 65>;
  using Share = SecretShare<Ecdsa>;

  // The relay's HTTP authority (host or host:port), passed on unchecked.
  explicit Ecdsa(std::string host_url) : host_url_(std::move(host_url)) {}
  const std::string& host_url() const noexcept { return host_url_; }

  // ---- Synchronous ----
  static Result<std::pair<KeygenId, KeygenPrivateKey>, KarvoError> init_keygen();
  // The share's group public key along a non-hardened path.
  static Result<Key, KarvoError> derive_pubkey(const Share& secret_share, std::span<const std::uint32_t> path);
  // The child private key of an extended private key along a non-hardened path.
  static Result<SecretArray<32>, KarvoError> derive_private_key_from_xpriv(std::string_view xpriv,
                                                                           std::span<const std::uint32_t> path);
  // The export identifier other parties name this party by.
  static Result<std::string, KarvoError> export_id(const Share& secret_share);

  // ---- Asynchronous ----
  boost::asio::awaitable<Result<std::string, KarvoError>> create_room(std::uint16_t n, SecretText api_key) const;

  // The room operations (keygen, sign, refresh, reshare, import, export)
  // join here, each one async_ffi_single/async_ffi_double call of its
  // karvo_ecdsa_* function with RoomArgs {room_uuid, host_url()}.

 private:
  std::string host_url_;
};

}  // namespace lumenar::wrapper
