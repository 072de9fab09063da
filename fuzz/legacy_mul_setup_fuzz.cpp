// The three messages of the legacy multiplier set-up, read as a peer's
// hostile bytes by the side that receives them: Bob's two u-coordinates
// (Alice), Alice's programs (Bob), Bob's tree message (Alice). A read must
// never crash; every refusal is one of the set-up's errors, and a tree
// message that decodes always yields a well-formed record.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "crypto/random.hpp"
#include "ecdsa/base_ot.hpp"
#include "ecdsa_legacy/errors.hpp"
#include "mpc_infra/uc_tag.hpp"
#include "ot/base_ot.hpp"
#include "ote/pprf.hpp"
#include "pellam/pellam.hpp"

namespace {

using namespace lumenar;
namespace ot = ecdsa::ot;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const mpc::UcTag& tau() {
  static const mpc::UcTag t = mpc::derive_uc_tag(mpc::root_uc_tag(), "BASE OT");
  return t;
}

crypto::ChaCha8Rng rng(std::uint8_t n) { return crypto::ChaCha8Rng(std::array<std::uint8_t, 32>{n}); }

// Alice's base-OT records from an honest batch, for the tree message.
const ot::BaseOtReceiverOutput& honest_records() {
  static const auto records = [] {
    auto r = rng(1);
    auto s = rng(2);
    ot::BatchOtReceiver receiver(tau(), r);
    ot::BatchOtSender sender(tau(), s);
    auto out = std::move(receiver).finish(sender.message());
    check(out.ok());
    return std::make_unique<ot::BaseOtReceiverOutput>(std::move(out).value());
  }();
  return *records;
}

// Alice reads Bob's public values: only the wrong curve or a short read is refused.
void alice_reads_public_values(std::span<const std::uint8_t> in) {
  auto r = rng(1);
  auto receiver = ot::BatchOtReceiver::draw(tau(), r);
  auto out = std::move(receiver).finish_payload(in);
  const bool well_formed = in.size() >= 64 && ot::converts_to_edwards_vartime(in.first<32>()) &&
                           !ot::converts_to_edwards_vartime(std::span<const std::uint8_t, 32>(in.data() + 32, 32));
  check(out.ok() == well_formed);
  if (!out.ok()) {
    const auto legacy = ecdsa_legacy::ot::legacy_ot_error(out.error());
    check(legacy.kind() == ecdsa_legacy::OtMessageError::CommunicationError);
  }
}

// Bob reads Alice's programs: anything but a 4096-byte vector is refused.
void bob_reads_programs(std::span<const std::uint8_t> in) {
  auto decoded = pellam::decode_message<ot::BatchOtPrograms>(in);
  auto s = rng(2);
  ot::BatchOtSender sender(tau(), s);
  auto out = std::move(sender).finish_payload(in);
  using Legacy = ecdsa_legacy::OtMessageError;
  if (!decoded.ok()) {
    check(!out.ok() && ecdsa_legacy::ot::legacy_ot_error(out.error()).kind() == Legacy::CommunicationError);
    return;
  }
  const bool right_size = decoded->programs.size() == ot::kProgramsSize;
  check(out.ok() == right_size);
  if (!right_size) check(ecdsa_legacy::ot::legacy_ot_error(out.error()).kind() == Legacy::InvalidMessageSizeError);
}

// Alice reads Bob's tree message: any content gives a record with valid
// indices, zero leaves where punctured, and the hashes as received.
void alice_reads_trees(std::span<const std::uint8_t> in) {
  auto message = pellam::decode_message<ecdsa_legacy::ote::PprfMessage>(in);
  check(message.ok() == (in.size() >= 10240));
  if (!message.ok()) return;
  const auto record = ecdsa_legacy::ote::rebuild_pprf_trees(honest_records(), *message);
  for (std::size_t j = 0; j < 64; ++j) {
    const std::uint8_t p = record.punctured_index(j);
    check(p < 4);
    const auto hole = record.leaf(j, p);
    check(std::all_of(hole.begin(), hole.end(), [](std::uint8_t b) { return b == 0; }));
    check(std::equal(message->hashes[j].begin(), message->hashes[j].end(), record.received_pprf_hash(j).begin()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  try {
    switch (data[0] % 3) {
      case 0: alice_reads_public_values(in); break;
      case 1: bob_reads_programs(in); break;
      case 2: alice_reads_trees(in); break;
    }
  } catch (const InternalError&) {
    // An internal assertion reached from input is a bug.
    __builtin_trap();
  }
  return 0;
}
