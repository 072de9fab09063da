// BLAKE3 over the reference C implementation, its hasher kept inside the
// class so that copying the object forks a running hash.
#include <blake3.h>

#include <type_traits>

#include "base/secret.hpp"
#include "crypto/hash.hpp"

namespace lumenar::crypto {
namespace {

static_assert(sizeof(blake3_hasher) <= 1912, "Blake3 storage too small for blake3_hasher");
static_assert(alignof(blake3_hasher) <= 8, "Blake3 storage under-aligned for blake3_hasher");
static_assert(std::is_trivially_copyable_v<blake3_hasher>, "blake3_hasher must copy bytewise");

template <class Storage>
blake3_hasher* hasher(Storage& storage) {
  return reinterpret_cast<blake3_hasher*>(storage);
}
template <class Storage>
const blake3_hasher* hasher(const Storage& storage) {
  return reinterpret_cast<const blake3_hasher*>(storage);
}

}  // namespace

Blake3::Blake3() { blake3_hasher_init(hasher(state_)); }

Blake3 Blake3::keyed(std::span<const std::uint8_t, 32> key) {
  Blake3 h{Tag{}};
  blake3_hasher_init_keyed(hasher(h.state_), key.data());
  return h;
}

Blake3 Blake3::derive_key(std::string_view context) {
  Blake3 h{Tag{}};
  // The raw form takes the context's bytes as they are, embedded zeros included.
  blake3_hasher_init_derive_key_raw(hasher(h.state_), context.empty() ? "" : context.data(),
                                    context.size());
  return h;
}

// A keyed hasher holds its key, and every hasher the secret input it has seen.
Blake3::~Blake3() { secure_wipe(state_, sizeof state_); }

Blake3& Blake3::update(Bytes data) {
  if (!data.empty()) blake3_hasher_update(hasher(state_), data.data(), data.size());
  return *this;
}

Digest32 Blake3::finalize() const {
  Digest32 out;
  blake3_hasher_finalize(hasher(state_), out.data(), out.size());
  return out;
}

void Blake3::finalize_xof(std::span<std::uint8_t> out, std::uint64_t offset) const {
  if (!out.empty()) blake3_hasher_finalize_seek(hasher(state_), offset, out.data(), out.size());
}

Digest32 blake3(Bytes data) { return Blake3().update(data).finalize(); }

Digest32 blake3_keyed(std::span<const std::uint8_t, 32> key, Bytes data) {
  return Blake3::keyed(key).update(data).finalize();
}

Digest32 blake3_derive_key(std::string_view context, Bytes material) {
  return Blake3::derive_key(context).update(material).finalize();
}

}  // namespace lumenar::crypto
