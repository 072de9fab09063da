// What the threshold-scheme objects (Ecdsa, Ed25519) have alike: the relay
// host, the local calls, and the room operations whose engine functions take
// the same arguments in every scheme. A scheme's own header names its types
// and adds the operations that really differ.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "wrapper/conversions.hpp"
#include "wrapper/error.hpp"

namespace lumenar::wrapper {

// Given by scheme S's own header: `kKeySize`, the bytes of its public key;
// `Signature`, what `sign` makes; `SignInput`, what it signs.
template <class S>
struct SchemeTypes;

// The scheme object's common part; S is the scheme class, which derives from
// it and tags its values.
template <class S>
class RoomScheme {
 public:
  using Key = PublicKey<S, SchemeTypes<S>::kKeySize>;
  using Share = SecretShare<S>;
  using Signature = typename SchemeTypes<S>::Signature;
  using SignInput = typename SchemeTypes<S>::SignInput;
  using KeyShareResult = std::pair<Key, Share>;

  // The relay's HTTP authority (host or host:port), passed on unchecked.
  explicit RoomScheme(std::string host_url) : host_url_(std::move(host_url)) {}
  const std::string& host_url() const noexcept { return host_url_; }

  // ---- Synchronous ----
  // The same identity in every scheme.
  static Result<std::pair<KeygenId, KeygenPrivateKey>, KarvoError> init_keygen();
  // The share's group public key along a non-hardened path.
  static Result<Key, KarvoError> derive_pubkey(const Share& secret_share, std::span<const std::uint32_t> path);
  // The export identifier other parties name this party by.
  static Result<std::string, KarvoError> export_id(const Share& secret_share);

  // ---- Asynchronous ----
  boost::asio::awaitable<Result<std::string, KarvoError>> create_room(std::uint16_t n, SecretText api_key) const;

  // The room operations: each one call of its scheme's karvo_* function with
  // the room {room_uuid, host_url()}. Texts are passed on unchecked; the
  // engine reports malformed ones. Refresh, reshare and import have no
  // confirmation round: a party whose call fails may be the only one left
  // without the new share, so callers keep the old share until every party
  // reports success.
  boost::asio::awaitable<Result<KeyShareResult, KarvoError>> keygen(std::string room_uuid, std::uint16_t n,
                                                                    std::uint16_t t, KeygenPrivateKey keygen_secret,
                                                                    std::vector<KeygenId> keygen_ids) const;
  boost::asio::awaitable<Result<Signature, KarvoError>> sign(std::string room_uuid, Share secret_share,
                                                             SignInput message,
                                                             std::vector<std::uint32_t> derivation_path) const;
  boost::asio::awaitable<Result<KeyShareResult, KarvoError>> refresh(std::string room_uuid, Share secret_share) const;
  boost::asio::awaitable<Result<KeyShareResult, KarvoError>> reshare_new_party(std::string room_uuid,
                                                                               std::uint16_t new_threshold,
                                                                               KeygenPrivateKey keygen_secret,
                                                                               std::vector<KeygenId> keygen_ids) const;
  boost::asio::awaitable<Result<KeyShareResult, KarvoError>> reshare_remaining_party(
      std::string room_uuid, std::uint16_t new_threshold, Share secret_share, std::vector<KeygenId> keygen_ids) const;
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
