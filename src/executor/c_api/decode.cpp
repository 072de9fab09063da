// Reading the borrowed arguments of the C functions into typed values.
// Nothing here reports a character of a secret: the errors of the keygen
// secret and of hex keys carry lengths only.
#include "crypto/base58.hpp"
#include "crypto/hex.hpp"
#include "executor/c_api.hpp"

namespace lumenar::executor::c_api {
namespace {

// 64 hex digits into 32 bytes; false for any other text. The hex error,
// which names a character of the secret, goes no further.
bool decode_hex32(std::string_view text, std::span<std::uint8_t, 32> out) {
  // Decodes straight into the caller's span and keeps only the success flag of the result.
  return crypto::from_hex_into(text, out).ok();
}

// Makes the input error the context of an FfiError of the given kind, so the caller sees that
// kind's code with the input failure beneath it.
FfiError input_failure(ErrorKind kind, FfiInputError e) { return FfiError(kind, BoxedError(std::move(e))); }

template <class E>
FfiError decode_failure(ErrorKind kind, E e) {
  // Wraps in two layers: the decoder's own error becomes the Decode case of FfiInputError, which
  // becomes the context under kind. A bad room UUID, for example, reads as InvalidUUID, then
  // Decode, then the UUID parser's error.
  return input_failure(kind, FfiInputError::decode(BoxedError(std::move(e))));
}

// A string argument read as text, its failure reported under `kind`.
Result<std::string_view, FfiError> read_text(ConstStr s, ErrorKind kind) {
  // Null pointer and bad UTF-8 failures come from read_const_str; this step only relabels them
  // with the caller's kind.
  auto text = read_const_str(s);
  if (!text) return Err(input_failure(kind, std::move(text).error()));
  return *text;
}

// Both a text failure and the decoder's failure are reported under InvalidSecretShare, so a null
// pointer and a malformed share share one code and differ only in context.
template <class Share>
Result<Share, FfiError> read_share(ConstStr s,
                                   Result<Share, SecretShareDecodeError> (*decode)(std::string_view)) {
  auto text = LUMENAR_TRY(read_text(s, ErrorKind::InvalidSecretShare));
  auto share = decode(text);
  if (!share) return Err(decode_failure(ErrorKind::InvalidSecretShare, share.error()));
  return std::move(share).value();
}

}  // namespace

// A zero length is the empty text whatever the pointer holds, so a null pointer is an error only
// with a nonzero length. The returned view borrows the caller's bytes.
Result<std::string_view, FfiInputError> read_const_str(ConstStr s) {
  if (s.len == 0) return std::string_view();
  if (s.ptr == nullptr) return Err(FfiInputError::null_pointer(s.len));
  const std::string_view text(s.ptr, static_cast<std::size_t>(s.len));
  auto valid = validate_utf8(text);
  if (!valid) return Err(FfiInputError::utf8(valid.error()));
  return text;
}

Result<noise::TransportKeypair, KeygenSecretError> parse_keygen_secret(std::string_view text) {
  // The length is checked before any hex, so a wrong-length secret reports only its length (63
  // characters gives Length(63)), and no character of it is examined.
  if (text.size() != 64) return Err(KeygenSecretError::make<KeygenSecretError::Length>(text.size()));
  SecretArray<32> secret;
  if (!decode_hex32(text, secret.span())) return Err(KeygenSecretError(KeygenSecretError::Hex));
  auto pair = noise::keypair_from_secret(secret.span());
  // A 32-byte value that keypair_from_secret rejects becomes Serialization with the fixed
  // kInvalidPrivateKey text, not the library's error.
  if (!pair) {
    return Err(KeygenSecretError::make<KeygenSecretError::Serialization>(
        pellam::PellamError::custom(kInvalidPrivateKey)));
  }
  return std::move(pair).value();
}

Result<noise::PublicKey, KeygenIdError> parse_keygen_id(std::string_view text) {
  std::array<std::uint8_t, 32> bytes{};
  auto written = crypto::base58_decode_into(text, bytes);
  if (!written) return Err(KeygenIdError::make<KeygenIdError::Encoding>(written.error()));
  // Fewer than 32 decoded bytes is a Length error with the count. A string that decodes to 31
  // bytes gives Length(31), so the zero padding is never taken as a key.
  if (*written < bytes.size()) return Err(KeygenIdError::make<KeygenIdError::Length>(*written));
  auto key = noise::validate_public_key(bytes);
  // Only a full 32-byte value reaches validate_public_key, and its rejection becomes the DKey
  // case.
  if (!key) return Err(KeygenIdError::make<KeygenIdError::DKey>(key.error()));
  return *key;
}

Result<SecretArray<32>, FfiInputError> parse_message_hash(ConstStr s) {
  // Unlike read_const_str, an empty argument here is an error, Length(0), rather than the empty
  // text.
  if (s.len == 0) return Err(FfiInputError::decode(HexLengthError::make<HexLengthError::Length>(std::size_t{0})));
  auto text = LUMENAR_TRY(read_const_str(s));
  // Exactly 64 characters are needed for 32 bytes. A hash given with a 0x prefix, for example, has
  // 66 characters and gives Length(66).
  if (text.size() != 64) return Err(FfiInputError::decode(HexLengthError::make<HexLengthError::Length>(text.size())));
  SecretArray<32> out;
  // The same rule serves message hashes, private keys and chain codes, so the bytes are kept in a
  // SecretArray.
  if (!decode_hex32(text, out.span())) return Err(FfiInputError::decode(HexLengthError(HexLengthError::Hex)));
  return out;
}

Result<std::optional<std::array<std::uint8_t, 32>>, FfiInputError> parse_chaincode(ConstStr s) {
  // An empty chain code means none was given. Any other text must meet the 64-hex-digit rule of
  // parse_message_hash.
  if (s.len == 0) return std::optional<std::array<std::uint8_t, 32>>();
  auto bytes = LUMENAR_TRY(parse_message_hash(s));
  std::array<std::uint8_t, 32> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return std::optional<std::array<std::uint8_t, 32>>(out);
}

Result<std::vector<std::uint8_t>, crypto::HexError> parse_message_hex(std::string_view text) {
  // Accepts hex of any length, not just 32 bytes, and hands the HexError back unwrapped.
  return crypto::from_hex(text);
}

// ---- Arguments ----

Result<relay::RoomServer, FfiError> read_host_url(ConstStr host_url) {
  auto text = LUMENAR_TRY(read_text(host_url, ErrorKind::InvalidHostUrl));
  // The host text goes to RoomServer::from_host, and its rejection is reported as InvalidHostUrl
  // with the Decode layer.
  auto server = relay::RoomServer::from_host(text, true);
  if (!server) return Err(decode_failure(ErrorKind::InvalidHostUrl, server.error()));
  return std::move(server).value();
}

Result<Room, FfiError> read_room(const RoomArgs& room) {
  // The host URL is read before the UUID, so when both are bad only the host failure is reported.
  auto server = LUMENAR_TRY(read_host_url(room.host_url));
  auto text = LUMENAR_TRY(read_text(room.room_uuid, ErrorKind::InvalidUUID));
  auto uuid = relay::parse_room_uuid(text);
  if (!uuid) return Err(decode_failure(ErrorKind::InvalidUUID, uuid.error()));
  return Room{std::move(server), *uuid};
}

Result<mpc::NumberOfParties, FfiError> read_number_of_parties(std::uint16_t n) {
  auto count = mpc::NumberOfParties::create(n);
  // Here the count's own error is the direct context, with no Decode layer between.
  if (!count) return Err(FfiError(ErrorKind::InvalidNumberOfParties, BoxedError(count.error())));
  return *count;
}

Result<noise::TransportKeypair, FfiError> read_keygen_secret(ConstStr keygen_secret) {
  auto text = LUMENAR_TRY(read_text(keygen_secret, ErrorKind::InvalidKeygenInitKeypair));
  auto pair = parse_keygen_secret(text);
  if (!pair) return Err(decode_failure(ErrorKind::InvalidKeygenInitKeypair, pair.error()));
  return std::move(pair).value();
}

Result<KeygenIdSet, FfiError> read_keygen_ids(ConstStrArray keygen_ids) {
  KeygenIdSet ids;
  // An empty list gives an empty set, whatever the pointer.
  if (keygen_ids.len == 0) return ids;
  if (keygen_ids.ptr == nullptr) {
    return Err(FfiError(ErrorKind::InvalidKeygenId, BoxedError(NullPointerNonNullLength(keygen_ids.len))));
  }
  // Ids are read in index order with read_export_to. The first bad one ends the read and is
  // returned as InvalidKeygenId.
  for (std::uint64_t i = 0; i < keygen_ids.len; ++i) {
    auto key = LUMENAR_TRY(read_export_to(keygen_ids.ptr[i]));
    ids.insert(key);
  }
  return ids;
}

Result<noise::PublicKey, FfiError> read_export_to(ConstStr export_to) {
  auto text = LUMENAR_TRY(read_text(export_to, ErrorKind::InvalidKeygenId));
  auto key = parse_keygen_id(text);
  if (!key) return Err(decode_failure(ErrorKind::InvalidKeygenId, key.error()));
  return *key;
}

Result<std::array<std::uint8_t, 32>, FfiError> read_message_hash(ConstStr msg_hash) {
  auto bytes = parse_message_hash(msg_hash);
  // The input error goes straight under InvalidMessage and is not wrapped again as Decode.
  if (!bytes) return Err(input_failure(ErrorKind::InvalidMessage, std::move(bytes).error()));
  std::array<std::uint8_t, 32> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

Result<SecretArray<32>, FfiError> read_private_key(ConstStr private_key) {
  auto bytes = parse_message_hash(private_key);
  // Follows the same 64-hex-digit rule as a message hash, but the bytes stay in the SecretArray.
  if (!bytes) return Err(input_failure(ErrorKind::InvalidPrivateKey, std::move(bytes).error()));
  return std::move(bytes).value();
}

Result<std::optional<std::array<std::uint8_t, 32>>, FfiError> read_chaincode(ConstStr chaincode) {
  auto code = parse_chaincode(chaincode);
  if (!code) return Err(input_failure(ErrorKind::InvalidChaincode, std::move(code).error()));
  return *code;
}

Result<std::vector<std::uint8_t>, FfiError> read_message_hex(ConstStr message) {
  auto text = LUMENAR_TRY(read_text(message, ErrorKind::InvalidMessage));
  auto bytes = parse_message_hex(text);
  if (!bytes) return Err(decode_failure(ErrorKind::InvalidMessage, bytes.error()));
  return std::move(bytes).value();
}

Result<std::vector<std::uint32_t>, FfiError> read_derivation_path(U32Array path) {
  if (path.len == 0) return std::vector<std::uint32_t>();
  if (path.ptr == nullptr) {
    return Err(FfiError(ErrorKind::InvalidDerivationElement, BoxedError(NullPointerNonNullLength(path.len))));
  }
  // Copies the caller's elements, so the path outlives the borrowed array.
  return std::vector<std::uint32_t>(path.ptr, path.ptr + path.len);
}

Result<EcdsaSecretShare, FfiError> read_ecdsa_share(ConstStr secret_share) {
  return read_share<EcdsaSecretShare>(secret_share, &decode_ecdsa_secret_share);
}

Result<Ed25519SecretShare, FfiError> read_ed25519_share(ConstStr secret_share) {
  return read_share<Ed25519SecretShare>(secret_share, &decode_ed25519_secret_share);
}

Result<ExportableEd25519SecretShare, FfiError> read_exportable_share(ConstStr secret_share) {
  return read_share<ExportableEd25519SecretShare>(secret_share, &decode_exportable_secret_share);
}

Result<SecretText, FfiError> read_api_key(ConstStr api_key) {
  auto text = LUMENAR_TRY(read_text(api_key, ErrorKind::InvalidApiKey));
  // The borrowed text is copied into a SecretText.
  return SecretText(text.begin(), text.end());
}

}  // namespace lumenar::executor::c_api
