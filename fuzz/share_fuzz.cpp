// Feeds hostile share texts to the three share readers: as the raw bytes
// hex-encoded (to reach the field checks) and as text (to reach the hex
// checks). A read must never crash or throw; an accepted share must write
// out and read back as the same share and convert without a fault.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crypto/hex.hpp"
#include "executor/secret_share.hpp"

namespace {

using namespace lumenar;
using namespace lumenar::executor;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void read_all(std::string_view text) {
  if (auto s = decode_ecdsa_secret_share(text); s.ok()) {
    const auto again = decode_ecdsa_secret_share(std::string_view(encode_ecdsa_key_share(*s)));
    check(again.ok() && *again == *s);
    (void)convert_share_to_keypair(*s);
    (void)convert_share_to_legacy_keypair(*s);
    (void)uncompressed_public_key(*s);
  }
  if (auto s = decode_ed25519_secret_share(text); s.ok()) {
    const auto again = decode_ed25519_secret_share(std::string_view(encode_ed25519_key_share(*s)));
    check(again.ok() && *again == *s);
    (void)ed25519_share_v1_to_v2_chaincode(*s);
  }
  if (auto s = decode_exportable_secret_share(text); s.ok()) {
    const auto again = decode_exportable_secret_share(std::string_view(encode_exportable_key_share(*s)));
    check(again.ok() && *again == *s);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  read_all(crypto::to_hex(bytes));
  read_all(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
