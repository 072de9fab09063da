// The Ed25519 scheme object: the relay host, and the operations of the scheme.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "wrapper/conversions.hpp"
#include "wrapper/error.hpp"

namespace lumenar::wrapper {

class Ed25519 {
 public:
  using Key = PublicKey<Ed25519, 32>;
  using Share = SecretShare<Ed25519>;

  // The relay's HTTP authority (host or host:port), passed on unchecked.
  explicit Ed25519(std::string host_url) : host_url_(std::move(host_url)) {}
  const std::string& host_url() const noexcept { return host_url_; }

  // ---- Synchronous ----
  // The same identity as Ecdsa::init_keygen.
  static Result<std::pair<KeygenId, KeygenPrivateKey>, KarvoError> init_keygen();
  // The export identifier other parties name this party by.
  static Result<std::string, KarvoError> export_id(const Share& secret_share);

  // ---- Asynchronous ----
  boost::asio::awaitable<Result<std::string, KarvoError>> create_room(std::uint16_t n, SecretText api_key) const;

  // derive_pubkey and the room operations (keygen, sign, refresh, reshare,
  // import, export) join here with their karvo_ed25519_* functions.

 private:
  std::string host_url_;
};

}  // namespace lumenar::wrapper
