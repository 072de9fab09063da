// Every message a peer sends in the ECDSA protocols (both generations: the
// legacy generation's key generation and extraction send the same kinds),
// read and then taken as far as its reader takes it. The OT set-up runs
// against an honest peer fixed at start-up, so that a valid message passes
// its checks and a mutated one meets them. The first byte picks the reader:
//   0  base OT, the sender's public keys (to the batch-OT receiver);
//   1  base OT, the receiver's programs (to the batch-OT sender);
//   2  OT extension set-up, the punctured-tree message;
//   3  OT extension, the corrections and then the check message;
//   4  random vector OLE, the round message (width from the next byte);
//   5  presigning: nonce openings and the presign message;
//   6  signing: partial signatures (a count, then pieces), combined;
//   7  key generation: a dealt share, the proof commitment, its opening
//      (checked against the commitment and as a proof) and the echo digest;
//   8  signer set-up: the pair's randomness commitment and its opening;
//   9  extraction (either generation): weighted shares summed.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/base_ot.hpp"
#include "ecdsa/dlog_proof.hpp"
#include "ecdsa/ote.hpp"
#include "ecdsa/rvole.hpp"
#include "ecdsa/sign/nonce_commitment.hpp"
#include "ecdsa/sign/presignature.hpp"
#include "ecdsa/sign/sign.hpp"
#include "ecdsa/sign/two_party_randomness.hpp"
#include "fuzz_support.hpp"
#include "mpc_infra/broadcast.hpp"
#include "mpc_infra/commit.hpp"

namespace {

using namespace lumenar;
using namespace lumenar::ecdsa;
using crypto::Point;
using crypto::Scalar;
using fuzz::check;
using fuzz::Input;
using fuzz::Seed;
using mpc::PartyId;

mpc::UcTag tag_of(std::uint8_t b) {
  mpc::UcTag tag{};
  tag.fill(b);
  return tag;
}

crypto::ChaCha8Rng rng_of(std::uint8_t b) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(b);
  return crypto::ChaCha8Rng(seed);
}

// One honest OT set-up between S (batch-OT receiver, extension sender) and
// R, run once: every message of it, and S's state after each step.
struct OtSetup {
  mpc::UcTag tau = tag_of(0x31);
  ot::BatchOtPublicKeys public_keys;  // R to S
  ot::BatchOtPrograms programs;       // S to R
  ot::BaseOtReceiverOutput s_base;    // S's base-OT output
  ote::PprfTreeMessage trees;         // R to S
  ote::OteSenderSetup s_setup;
  ote::OteCorrections corrections;  // R to S
  ote::OteCheckMessage check;       // R to S
};

const OtSetup& ot_setup() {
  static const std::unique_ptr<OtSetup> setup = [] {
    auto out = std::make_unique<OtSetup>();
    auto s_rng = rng_of(1);
    auto r_rng = rng_of(2);
    ot::BatchOtReceiver s(out->tau, s_rng);
    ot::BatchOtSender r(out->tau, r_rng);
    out->public_keys = r.message();
    out->programs = s.message();
    auto s_base = std::move(s).finish(out->public_keys);
    auto r_keys = std::move(r).finish(out->programs);
    check(s_base.ok() && r_keys.ok());
    out->s_base = std::move(*s_base);
    auto r_setup = ote::ote_receiver_setup_from_base_ot(*r_keys);
    out->trees = r_setup.message;
    out->s_setup = ote::ote_sender_setup_from_base_ot(out->s_base, out->trees);
    auto ext = ote::ote_receiver_extend(r_setup.setup, out->tau);
    out->corrections = ext.corrections;
    out->check = ext.check;
    return out;
  }();
  return *setup;
}

void base_ot_public_keys(std::span<const std::uint8_t> payload) {
  auto keys = fuzz::read_message<ot::BatchOtPublicKeys>(payload);
  if (!keys.ok()) return;
  auto rng = rng_of(1);
  // The secrets only: the programs (what the peer answers) are not needed
  // to take the keys in.
  auto receiver = ot::BatchOtReceiver::draw(ot_setup().tau, rng);
  check(receiver.accept(*keys).ok());  // decoding has checked both points
  receiver.derive_keys(0, 2);
}

void base_ot_programs(std::span<const std::uint8_t> payload) {
  auto programs = fuzz::read_message<ot::BatchOtPrograms>(payload);
  if (!programs.ok()) return;
  auto rng = rng_of(2);
  ot::BatchOtSender sender(ot_setup().tau, rng);
  const bool right_size = programs->programs.size() == ot::kProgramsSize;
  auto accepted = sender.accept(std::move(*programs));
  check(accepted.ok() == right_size);
  if (!accepted.ok()) return;
  sender.derive_keys(0, 2);
}

void pprf_trees(std::span<const std::uint8_t> payload) {
  auto trees = fuzz::read_message<ote::PprfTreeMessage>(payload);
  if (!trees.ok()) return;
  const auto setup = ote::ote_sender_setup_from_base_ot(ot_setup().s_base, *trees);
  // A changed tree shows only as a hash that differs.
  if (trees->hashes == ot_setup().trees.hashes && trees->encrypted == ot_setup().trees.encrypted &&
      trees->sums == ot_setup().trees.sums) {
    check(setup.computed_hashes == setup.received_hashes);
  }
}

void extension(Input& in) {
  auto corrections = fuzz::read_message<ote::OteCorrections>(in.piece());
  if (!corrections.ok()) return;
  auto step = ote::OteSenderExtension::receive_corrections(ot_setup().s_setup, ot_setup().tau, *corrections);
  if (!step.ok()) {
    check(!corrections->well_formed);
    return;
  }
  auto message = fuzz::read_message<ote::OteCheckMessage>(in.rest());
  if (!message.ok()) return;
  auto rows = std::move(*step).receive_check(*message);
  if (!rows.ok()) return;
  ote::OteSenderRow row;
  std::size_t count = 0;
  while (rows->next(row)) ++count;
  check(count == ote::kOtCount);
}

void rvole_round(Input& in) {
  const std::size_t m = 1 + in.u8() % 4;
  const auto payload = in.rest();
  auto message = rvole::decode_rvole_round_message(payload);
  auto generic = pellam::decode_message<rvole::RvoleMessage>(payload);
  check(message.ok() == generic.ok());
  if (!message.ok()) return;
  (void)fuzz::read_message<rvole::RvoleMessage>(payload);
  // Rows of an all-zero extension: both sides agree on them, so an honest
  // round over them passes the receiver's check.
  ote::OteReceiverRows rows;
  auto pads = rvole::rvole_receiver_pads(rows, m);
  auto d = rvole::rvole_receiver_round(std::move(pads), tag_of(0x41), *message);
  if (d.ok()) check(d->size() == m);
}

void presigning(Input& in) {
  auto opened = fuzz::read_message<NoncePoints>(in.piece());
  auto message = fuzz::read_message<PresignMessage>(in.rest());
  if (!opened.ok() || !message.ok()) return;
  // The counts are compared before any entry is used.
  if (opened->points.size() != message->entries.size()) return;
  const Scalar b = Scalar::from_u64(7);
  for (std::size_t v = 0; v < message->entries.size(); ++v) {
    const PresignEntry& e = message->entries[v];
    (void)(opened->points[v] * b - e.gamma_u);
    (void)(e.public_share * b - e.gamma_v);
  }
}

void signing(Input& in) {
  std::vector<PartialSignature> records;
  for (std::uint8_t n = in.u8() % 5; n > 0; --n) {
    auto p = fuzz::read_message<PartialSignature>(in.piece());
    if (!p.ok()) return;
    records.push_back(std::move(*p));
  }
  auto signature = combine_partial_signatures(records);
  if (!signature.ok()) return;
  check(signature->v <= 3 && !signature->r.is_zero() && !signature->s.is_zero());
  (void)signature_bytes(*signature);
}

void key_generation(Input& in) {
  (void)fuzz::read_message<Scalar>(in.piece());
  auto commitment = fuzz::read_message<mpc::Commitment>(in.piece());
  (void)fuzz::read_message<mpc::EchoDigest>(in.piece());
  const std::uint16_t prover = std::max<std::uint16_t>(1, in.u16());
  auto opening = fuzz::read_message<DlogOpening>(in.rest());
  if (!opening.ok()) return;
  const mpc::UcTag tag = tag_of(0x51);
  const std::vector<PartyId> parties = {PartyId(1), PartyId(2), PartyId(3)};
  if (commitment.ok() && *commitment != mpc::commitment_hash(tag, PartyId(prover), parties, *opening)) return;
  (void)verify_dlog_proof(*opening, tag, PartyId(prover));
}

void signer_setup(Input& in) {
  auto commitment = fuzz::read_message<crypto::Digest32>(in.piece());
  auto seed = fuzz::read_message<EcdsaZetaSeed>(in.rest());
  if (!commitment.ok() || !seed.ok()) return;
  (void)(two_party_randomness_commitment(seed->span()) == *commitment);
}

void extraction(Input& in) {
  Scalar sum = Scalar::from_u64(5);
  for (std::uint8_t n = in.u8() % 4; n > 0; --n) {
    auto share = fuzz::read_message<Scalar>(in.piece());
    if (!share.ok()) return;
    sum += *share;
  }
  (void)(Point::mul_generator(sum) == Point::generator());
}

// ---- Seeds ----

PartialSignature partial(std::uint64_t w, std::uint64_t u, std::uint16_t required) {
  MessageHash hash{};
  hash.fill(0xab);
  return PartialSignature{.w = Scalar::from_u64(w),
                          .u = Scalar::from_u64(u),
                          .nonce = Point::mul_generator(Scalar::from_u64(99)),
                          .public_key = Point::mul_generator(Scalar::from_u64(3)).to_compressed(),
                          .message_hash = hash,
                          .required = mpc::NumberOfParties::create(required).value()};
}

fuzz::Seeds make_seeds() {
  const OtSetup& ot = ot_setup();
  fuzz::Seeds seeds;
  seeds.emplace_back("base-ot-keys", std::move(Seed(0).message(ot.public_keys)));
  seeds.emplace_back("base-ot-programs", std::move(Seed(1).message(ot.programs)));
  seeds.emplace_back("pprf-trees", std::move(Seed(2).message(ot.trees)));
  seeds.emplace_back("ote-extension", std::move(Seed(3).message_piece(ot.corrections).message(ot.check)));

  // One width: a round message is 1.5 KiB per row scalar already, and the
  // width byte in front reaches the others.
  for (std::size_t m = 1; m <= 1; ++m) {
    // An honest round over the all-zero extension the fuzzer's receiver uses.
    ote::OteSenderRows rows;
    auto pads = rvole::rvole_sender_pads(rows, m);
    std::vector<Scalar> x;
    for (std::size_t i = 0; i < m; ++i) x.push_back(Scalar::from_u64(100 + i));
    auto rng = rng_of(3);
    auto round = rvole::random_vole(std::move(pads), x, tag_of(0x41), rng);
    check(round.ok());
    seeds.emplace_back("rvole-m" + std::to_string(m),
                       std::move(Seed(4).u8(static_cast<std::uint8_t>(m - 1)).message(round->message)));
  }

  {
    NoncePoints opened;
    PresignMessage message;
    for (std::uint64_t v = 1; v <= 2; ++v) {
      opened.points.push_back(Point::mul_generator(Scalar::from_u64(v)));
      message.entries.push_back(PresignEntry{.gamma_u = Point::mul_generator(Scalar::from_u64(10 + v)),
                                             .gamma_v = Point::mul_generator(Scalar::from_u64(20 + v)),
                                             .public_share = Point::mul_generator(Scalar::from_u64(30 + v)),
                                             .psi = Scalar::from_u64(40 + v)});
    }
    seeds.emplace_back("presign", std::move(Seed(5).message_piece(opened).message(message)));
  }

  seeds.emplace_back("sign-2",
                     std::move(Seed(6).u8(2).message_piece(partial(5, 6, 2)).message_piece(partial(7, 8, 2))));
  seeds.emplace_back("sign-1", std::move(Seed(6).u8(1).message_piece(partial(5, 6, 1))));

  {
    // A valid proof by party 2 and its commitment.
    const mpc::UcTag tag = tag_of(0x51);
    const Scalar x = Scalar::from_u64(1234), k = Scalar::from_u64(5678);
    DlogOpening opening;
    opening.public_share = Point::mul_generator(x);
    opening.nonce_point = Point::mul_generator(k);
    opening.response = k + dlog_challenge(tag, PartyId(2), opening.public_share, opening.nonce_point) * x;
    check(verify_dlog_proof(opening, tag, PartyId(2)));
    const std::vector<PartyId> parties = {PartyId(1), PartyId(2), PartyId(3)};
    const mpc::Commitment c = mpc::commitment_hash(tag, PartyId(2), parties, opening);
    mpc::EchoDigest echo{};
    echo.fill(0xee);
    seeds.emplace_back(
        "keygen",
        std::move(
            Seed(7).message_piece(Scalar::from_u64(77)).message_piece(c).message_piece(echo).u16(2).message(opening)));
  }

  {
    EcdsaZetaSeed contribution;
    contribution.span()[0] = 9;
    const crypto::Digest32 c = two_party_randomness_commitment(contribution.span());
    seeds.emplace_back("signer-setup", std::move(Seed(8).message_piece(c).message(contribution)));
  }

  seeds.emplace_back("extraction",
                     std::move(Seed(9).u8(2).message_piece(Scalar::from_u64(3)).message_piece(Scalar::from_u64(4))));
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::write_seeds_if_asked(make_seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  switch (in.u8() % 10) {
    case 0:
      base_ot_public_keys(in.rest());
      break;
    case 1:
      base_ot_programs(in.rest());
      break;
    case 2:
      pprf_trees(in.rest());
      break;
    case 3:
      extension(in);
      break;
    case 4:
      rvole_round(in);
      break;
    case 5:
      presigning(in);
      break;
    case 6:
      signing(in);
      break;
    case 7:
      key_generation(in);
      break;
    case 8:
      signer_setup(in);
      break;
    case 9:
      extraction(in);
      break;
  }
  return 0;
}
