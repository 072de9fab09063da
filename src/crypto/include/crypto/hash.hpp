// Hash functions and MACs. Every function is one-shot unless it is a class.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/secret.hpp"

namespace lumenar::crypto {

using Bytes = std::span<const std::uint8_t>;
using Digest32 = std::array<std::uint8_t, 32>;
using Digest64 = std::array<std::uint8_t, 64>;

Digest32 sha256(Bytes data);
Digest64 sha512(Bytes data);
Digest64 hmac_sha512(Bytes key, Bytes data);
Digest32 blake2s256(Bytes data);
// HMAC (RFC 2104) over BLAKE2s-256 with its 64-byte block, as Noise's HKDF uses it.
Digest32 hmac_blake2s(Bytes key, Bytes data);
std::array<std::uint8_t, 20> ripemd160(Bytes data);
// Original Keccak-256 (pad byte 0x01), as Ethereum uses it; not SHA3-256.
Digest32 keccak256(Bytes data);

// Incremental SHA-512 whose state can be copied to fork a running hash.
class Sha512 {
 public:
  Sha512();
  Sha512(const Sha512&) = default;
  Sha512& operator=(const Sha512&) = default;
  ~Sha512();
  Sha512& update(Bytes data);
  Digest64 finalize() const;  // leaves this state usable

 private:
  alignas(16) std::uint8_t state_[256];
};

// BLAKE3 in its three modes, incremental, with copyable state.
class Blake3 {
 public:
  Blake3();                                   // plain hashing
  static Blake3 keyed(std::span<const std::uint8_t, 32> key);
  static Blake3 derive_key(std::string_view context);
  Blake3(const Blake3&) = default;
  Blake3& operator=(const Blake3&) = default;
  ~Blake3();

  Blake3& update(Bytes data);
  Digest32 finalize() const;  // leaves this state usable
  // Extendable output: out.size() bytes starting at byte `offset` of the output stream.
  void finalize_xof(std::span<std::uint8_t> out, std::uint64_t offset = 0) const;

 private:
  struct Tag {};
  explicit Blake3(Tag) {}
  alignas(8) std::uint8_t state_[1912];  // blake3_hasher, checked in the source
};

Digest32 blake3(Bytes data);
Digest32 blake3_keyed(std::span<const std::uint8_t, 32> key, Bytes data);
Digest32 blake3_derive_key(std::string_view context, Bytes material);

}  // namespace lumenar::crypto
