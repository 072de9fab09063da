// The ECDSA scheme object: the relay host, and the operations of the scheme.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

  // The room operations: each one call of its karvo_ecdsa_* function with
  // the room {room_uuid, host_url()}. Texts are passed on unchecked; the
  // engine reports malformed ones.
  using KeyShareResult = std::pair<Key, Share>;

  boost::asio::awaitable<Result<KeyShareResult, KarvoError>> keygen(std::string room_uuid, std::uint16_t n,
                                                                    std::uint16_t t, KeygenPrivateKey keygen_secret,
                                                                    std::vector<KeygenId> keygen_ids) const;
  boost::asio::awaitable<Result<EcdsaSignature, KarvoError>> sign(std::string room_uuid, Share secret_share,
                                                                  MessageHash msg_hash,
                                                                  std::vector<std::uint32_t> derivation_path) const;
  boost::asio::awaitable<Result<KeyShareResult, KarvoError>> refresh(std::string room_uuid, Share secret_share) const;
  boost::asio::awaitable<Result<KeyShareResult, KarvoError>> reshare_new_party(
      std::string room_uuid, std::uint16_t new_threshold, KeygenPrivateKey keygen_secret,
      std::vector<KeygenId> keygen_ids) const;
  boost::asio::awaitable<Result<KeyShareResult, KarvoError>> reshare_remaining_party(
      std::string room_uuid, std::uint16_t new_threshold, Share secret_share, std::vector<KeygenId> keygen_ids) const;
  boost::asio::awaitable<Result<KeyShareResult, KarvoError>> import_private_key_importer(
      std::string room_uuid, std::uint16_t threshold, SecretArray<32> private_key, KeygenPrivateKey keygen_secret,
      std::vector<KeygenId> keygen_ids) const;
  boost::asio::awaitable<Result<KeyShareResult, KarvoError>> import_private_key_recipient(
      std::string room_uuid, std::uint16_t threshold, KeygenPrivateKey keygen_secret,
      std::vector<KeygenId> keygen_ids) const;
  // Present at the export target only (the engine's empty text elsewhere).
  boost::asio::awaitable<Result<std::optional<SecretText>, KarvoError>> export_full_private_key(
      std::string room_uuid, Share secret_share, std::string export_to) const;

 private:
  std::string host_url_;
};

}  // namespace lumenar::wrapper
