// The ECDSA room operations, over a table of the engine functions they call:
// the engine's own for Ecdsa, recorders in tests (which see exactly what
// would cross the C interface).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "executor/karvo.h"
#include "wrapper/ecdsa.hpp"

namespace lumenar::wrapper::detail {

struct EcdsaFunctions {
  decltype(&karvo_ecdsa_keygen) keygen;
  decltype(&karvo_ecdsa_sign) sign;
  decltype(&karvo_ecdsa_refresh) refresh;
  decltype(&karvo_ecdsa_reshare_new_party) reshare_new_party;
  decltype(&karvo_ecdsa_reshare_remaining_party) reshare_remaining_party;
  decltype(&karvo_ecdsa_import_private_key_importer) import_private_key_importer;
  decltype(&karvo_ecdsa_import_private_key_recipient) import_private_key_recipient;
  decltype(&karvo_ecdsa_export_full_private_key) export_full_private_key;
};

// The engine's functions.
extern const EcdsaFunctions kEngineEcdsa;

// Each takes its arguments by value (the awaitable owns them) and makes one
// call of its function; `fns` must outlive the awaitable.
using KeyShareResult = Ecdsa::KeyShareResult;

boost::asio::awaitable<Result<KeyShareResult, KarvoError>> ecdsa_keygen(const EcdsaFunctions& fns,
                                                                        std::string host_url, std::string room_uuid,
                                                                        std::uint16_t n, std::uint16_t t,
                                                                        KeygenPrivateKey keygen_secret,
                                                                        std::vector<KeygenId> keygen_ids);
boost::asio::awaitable<Result<EcdsaSignature, KarvoError>> ecdsa_sign(const EcdsaFunctions& fns, std::string host_url,
                                                                      std::string room_uuid, Ecdsa::Share secret_share,
                                                                      MessageHash msg_hash,
                                                                      std::vector<std::uint32_t> derivation_path);
boost::asio::awaitable<Result<KeyShareResult, KarvoError>> ecdsa_refresh(const EcdsaFunctions& fns,
                                                                         std::string host_url, std::string room_uuid,
                                                                         Ecdsa::Share secret_share);
boost::asio::awaitable<Result<KeyShareResult, KarvoError>> ecdsa_reshare_new_party(
    const EcdsaFunctions& fns, std::string host_url, std::string room_uuid, std::uint16_t new_threshold,
    KeygenPrivateKey keygen_secret, std::vector<KeygenId> keygen_ids);
boost::asio::awaitable<Result<KeyShareResult, KarvoError>> ecdsa_reshare_remaining_party(
    const EcdsaFunctions& fns, std::string host_url, std::string room_uuid, std::uint16_t new_threshold,
    Ecdsa::Share secret_share, std::vector<KeygenId> keygen_ids);
boost::asio::awaitable<Result<KeyShareResult, KarvoError>> ecdsa_import_private_key_importer(
    const EcdsaFunctions& fns, std::string host_url, std::string room_uuid, std::uint16_t threshold,
    SecretArray<32> private_key, KeygenPrivateKey keygen_secret, std::vector<KeygenId> keygen_ids);
boost::asio::awaitable<Result<KeyShareResult, KarvoError>> ecdsa_import_private_key_recipient(
    const EcdsaFunctions& fns, std::string host_url, std::string room_uuid, std::uint16_t threshold,
    KeygenPrivateKey keygen_secret, std::vector<KeygenId> keygen_ids);
boost::asio::awaitable<Result<std::optional<SecretText>, KarvoError>> ecdsa_export_full_private_key(
    const EcdsaFunctions& fns, std::string host_url, std::string room_uuid, Ecdsa::Share secret_share,
    std::string export_to);

}  // namespace lumenar::wrapper::detail
