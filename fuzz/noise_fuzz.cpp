// Arbitrary bytes as every kind of Noise message a peer can send: message 1
// to a responder, message 2 to an initiator that sent a real message 1, and
// a transport message to both sides of a completed handshake. Nothing may
// crash; a forged message must never be accepted.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "noise_kk/noise.hpp"

namespace {

using lumenar::noise::NoiseState;
using lumenar::noise::Role;
using lumenar::noise::TransportKeypair;

TransportKeypair fixed_pair(std::uint8_t seed) {
  std::array<std::uint8_t, 32> secret{};
  secret.fill(seed);
  return std::move(lumenar::noise::keypair_from_secret(secret)).value();
}

struct Keys {
  TransportKeypair a = fixed_pair(1);
  TransportKeypair b = fixed_pair(2);
  TransportKeypair ea = fixed_pair(3);
  TransportKeypair eb = fixed_pair(4);
  std::array<std::uint8_t, 32> prologue{9, 9, 9};
};

void require(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Keys keys;
  const std::vector<std::uint8_t> input(data, data + size);
  std::vector<std::uint8_t> buffer;

  // Message 1 to a responder.
  NoiseState responder(keys.prologue, keys.b, keys.a.public_key(), Role::Responder);
  responder.set_ephemeral_for_testing(keys.eb);
  // Every handshake key depends on the static-static secret, so no input
  // made without it may be accepted.
  buffer = input;
  require(!responder.read_message(buffer, {}).ok());

  // Message 2 to an initiator after a genuine message 1.
  NoiseState initiator(keys.prologue, keys.a, keys.b.public_key(), Role::Initiator);
  initiator.set_ephemeral_for_testing(keys.ea);
  std::array<std::uint8_t, lumenar::noise::kHandshakeMessageSize> m1{};
  require(initiator.write_message(m1, {}).ok());
  NoiseState honest(keys.prologue, keys.b, keys.a.public_key(), Role::Responder);
  honest.set_ephemeral_for_testing(keys.eb);
  require(honest.read_message(m1, {}).ok());
  buffer = input;
  require(!initiator.read_message(buffer, {}).ok());
  require(!initiator.is_transport());

  // Transport messages to both sides of a real handshake.
  NoiseState i2(keys.prologue, keys.a, keys.b.public_key(), Role::Initiator);
  i2.set_ephemeral_for_testing(keys.ea);
  NoiseState r2(keys.prologue, keys.b, keys.a.public_key(), Role::Responder);
  r2.set_ephemeral_for_testing(keys.eb);
  std::array<std::uint8_t, lumenar::noise::kHandshakeMessageSize> m{};
  require(i2.write_message(m, {}).ok() && r2.read_message(m, {}).ok());
  m.fill(0);
  require(r2.write_message(m, {}).ok() && i2.read_message(m, {}).ok());
  const std::array<std::uint8_t, 4> ad{1, 0, 2, 0};
  for (NoiseState* s : {&i2, &r2}) {
    buffer = input;
    // A forgery would need the key; success here is a broken channel.
    require(!s->read_message(buffer, ad).ok());
    require(s->message_count() == 2);
  }
  return 0;
}
