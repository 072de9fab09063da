// FROST round messages from hostile peers, read and then checked as the
// protocol checks them, against party 1 of a fixed 3-party set-up. The
// first byte picks the stage:
//   0  key generation: round-1 broadcasts, then (when they pass) the
//      dealt shares, through verification and finalisation;
//   1  signing: round-1 commitments, then signature shares, through the
//      binding factors, the group commitment and the final verification;
//   2  any one message read alone (the next byte picks its type).
// Each message is a piece (u16 length first); counts come from the input.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/ed25519.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "frost_ed25519/dkg.hpp"
#include "frost_ed25519/hashes.hpp"
#include "frost_ed25519/sign.hpp"
#include "fuzz_support.hpp"
#include "mpc_infra/uc_tag.hpp"

namespace {

using namespace lumenar;
using namespace lumenar::frost_ed25519;
using crypto::EdPoint;
using crypto::EdScalar;
using fuzz::check;
using fuzz::Input;
using fuzz::Seed;
using mpc::PartyId;

constexpr std::uint16_t kParties = 3;

mpc::UcTag context() {
  mpc::UcTag tag{};
  tag.fill(0x5a);
  return tag;
}

// Party `id`'s round 1, the same in every run and in the seeds.
std::pair<DkgRound1State, DkgRound1Message> round1(std::uint16_t id, std::uint16_t threshold) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = static_cast<std::uint8_t>(id);
  seed[1] = static_cast<std::uint8_t>(threshold);
  crypto::ChaCha8Rng rng(seed);
  return frost_dkg_round1(rng, context(), threshold, kParties, PartyId(id), EdScalar::from_u64(1000 + id));
}

void key_generation(Input& in) {
  const std::uint16_t threshold = 1 + in.u8() % kParties;
  auto state = round1(1, threshold).first;
  std::vector<DkgRound1Message> received;
  for (std::uint8_t n = in.u8() % 4; n > 0; --n) {
    auto m = fuzz::read_message<DkgRound1Message>(in.piece());
    if (!m.ok()) return;
    received.push_back(std::move(*m));
  }
  auto verified = verify_dkg_round_messages(std::move(state), std::move(received));
  if (!verified.ok()) return;
  auto& [next, outgoing] = *verified;
  check(outgoing.size() == kParties - 1);
  std::vector<DkgShareMessage> shares;
  for (std::uint8_t n = in.u8() % 4; n > 0; --n) {
    auto m = fuzz::read_message<DkgShareMessage>(in.piece());
    if (!m.ok()) return;
    shares.push_back(std::move(*m));
  }
  auto key = finalize_dkg(std::move(next), std::move(shares));
  if (!key.ok()) return;
  check(key->party_id == PartyId(1) && key->threshold.value() == threshold);
}

// Every party's share of a 2-of-3 key whose other parties' messages the
// seeds carry (index i: PartyId i+1).
const std::vector<FrostKeyShare>& key_shares();

const std::vector<std::uint8_t> kMessage = {'f', 'u', 'z', 'z'};

// The nonces of party `id` in the seeds and of party 1 in every run.
EdScalar hiding_nonce(std::uint16_t id) { return EdScalar::from_u64(10 + id); }
EdScalar binding_nonce(std::uint16_t id) { return EdScalar::from_u64(20 + id); }
SigningCommitment commitment_of(std::uint16_t id) {
  return SigningCommitment{.hiding = EdPoint::mul_base(hiding_nonce(id)),
                           .binding = EdPoint::mul_base(binding_nonce(id)),
                           .identifier = PartyId(id)};
}

// What the commitments round gives every signer, as the protocol computes it.
struct CommitmentsRound {
  std::vector<SigningCommitment> list;  // sorted by identifier
  std::vector<EdScalar> rho;
  std::vector<PartyId> ids;
  EdPoint group_commitment;
  EdScalar challenge;
};

CommitmentsRound commitments_round(std::vector<SigningCommitment> list, const EdPoint& group_key) {
  CommitmentsRound r;
  std::sort(list.begin(), list.end(),
            [](const SigningCommitment& a, const SigningCommitment& b) { return a.identifier < b.identifier; });
  r.rho = binding_factors(list, kMessage);
  check(r.rho.size() == list.size());
  EdPoint hiding_sum;
  std::vector<EdPoint> bindings;
  for (const SigningCommitment& c : list) {
    hiding_sum += c.hiding;
    bindings.push_back(c.binding);
    r.ids.push_back(c.identifier);
  }
  r.group_commitment = hiding_sum + EdPoint::multi_mul_vartime(r.rho, bindings);
  crypto::Sha512 h;
  h.update(r.group_commitment.to_bytes());
  h.update(group_key.to_bytes());
  h.update(kMessage);
  r.challenge = sha512_to_scalar(h);
  r.list = std::move(list);
  return r;
}

// The response of the signer at `at` in the round's list.
EdScalar response(const CommitmentsRound& r, std::size_t at, const FrostKeyShare& share) {
  const std::uint16_t id = r.ids[at].value();
  return hiding_nonce(id) + binding_nonce(id) * r.rho[at] +
         lagrange_coefficient(r.ids[at], r.ids) * share.secret_share * r.challenge;
}

void signing(Input& in) {
  const FrostKeyShare& key = key_shares()[0];
  const PartyId me(1);
  // The relay names each sender, once; the protocol refuses an identifier
  // other than the sender's, so a decoded list holds distinct peers.
  std::vector<SigningCommitment> list;
  for (std::uint8_t n = in.u8() % 4; n > 0; --n) {
    auto c = fuzz::read_message<SigningCommitment>(in.piece());
    if (!c.ok()) return;
    if (c->identifier == me) return;
    for (const auto& other : list) {
      if (other.identifier == c->identifier) return;
    }
    list.push_back(std::move(*c));
  }
  list.push_back(commitment_of(1));
  const CommitmentsRound round = commitments_round(std::move(list), key.group_public_key);
  EdScalar z = response(round, 0, key);  // party 1 sorts first
  for (std::uint8_t n = in.u8() % 4; n > 0; --n) {
    auto s = fuzz::read_message<SignatureShare>(in.piece());
    if (!s.ok()) return;
    if (!(s->group_commitment == round.group_commitment)) return;
    z += s->response;
  }
  (void)verify_ed25519(key.group_public_key, kMessage, Ed25519Signature{.r = round.group_commitment, .z = z});
}

void one_message(Input& in) {
  switch (in.u8() % 4) {
    case 0:
      (void)fuzz::read_message<DkgRound1Message>(in.rest());
      break;
    case 1:
      (void)fuzz::read_message<DkgShareMessage>(in.rest());
      break;
    case 2:
      (void)fuzz::read_message<SigningCommitment>(in.rest());
      break;
    case 3:
      (void)fuzz::read_message<SignatureShare>(in.rest());
      break;
  }
}

// The honest 3-party key generation at `threshold`: every round-1 message
// and the shares dealt to party 1.
struct HonestDkg {
  std::vector<DkgRound1Message> round1;          // from parties 2 and 3
  std::vector<DkgShareMessage> shares_to_first;  // from parties 2 and 3
  std::vector<FrostKeyShare> shares;             // every party's
};

HonestDkg honest_dkg(std::uint16_t threshold) {
  std::vector<DkgRound1State> states;
  std::vector<DkgRound1Message> messages;
  for (std::uint16_t id = 1; id <= kParties; ++id) {
    auto [s, m] = round1(id, threshold);
    states.push_back(std::move(s));
    messages.push_back(std::move(m));
  }
  HonestDkg out;
  std::vector<DkgRound2State> next;
  std::vector<std::vector<DkgShareMessage>> dealt;
  for (std::uint16_t id = 1; id <= kParties; ++id) {
    std::vector<DkgRound1Message> others;
    for (std::uint16_t j = 1; j <= kParties; ++j) {
      if (j != id) others.push_back(messages[j - 1]);
    }
    auto v = verify_dkg_round_messages(states[id - 1], others);
    check(v.ok());
    next.push_back(std::move(v->first));
    dealt.push_back(std::move(v->second));
  }
  out.round1 = {messages[1], messages[2]};
  for (std::uint16_t to = 1; to <= kParties; ++to) {
    std::vector<DkgShareMessage> received;
    for (std::uint16_t from = 1; from <= kParties; ++from) {
      for (const auto& s : dealt[from - 1]) {
        if (s.recipient == PartyId(to)) received.push_back(s);
      }
    }
    if (to == 1) out.shares_to_first = received;
    auto key = finalize_dkg(std::move(next[to - 1]), std::move(received));
    check(key.ok());
    out.shares.push_back(std::move(*key));
  }
  return out;
}

const std::vector<FrostKeyShare>& key_shares() {
  static const std::vector<FrostKeyShare> shares = honest_dkg(2).shares;
  return shares;
}

fuzz::Seeds make_seeds() {
  fuzz::Seeds seeds;
  for (std::uint16_t t = 1; t <= kParties; ++t) {
    const HonestDkg dkg = honest_dkg(t);
    Seed s(0);
    s.u8(static_cast<std::uint8_t>(t - 1)).u8(2);
    for (const auto& m : dkg.round1) s.message_piece(m);
    s.u8(2);
    for (const auto& m : dkg.shares_to_first) s.message_piece(m);
    seeds.emplace_back("keygen-t" + std::to_string(t), s);
  }
  // Signing with party 2 (a 2-of-3 set) and with both others, every
  // response real: the signature verifies.
  for (std::uint16_t signers = 1; signers <= 2; ++signers) {
    std::vector<SigningCommitment> list = {commitment_of(1)};
    for (std::uint16_t id = 2; id < 2 + signers; ++id) list.push_back(commitment_of(id));
    const CommitmentsRound round = commitments_round(list, key_shares()[0].group_public_key);
    EdScalar z;
    for (std::size_t at = 0; at < round.ids.size(); ++at) {
      z += response(round, at, key_shares()[round.ids[at].value() - 1]);
    }
    check(verify_ed25519(key_shares()[0].group_public_key, kMessage,
                         Ed25519Signature{.r = round.group_commitment, .z = z}));
    Seed s(1);
    s.u8(static_cast<std::uint8_t>(signers));
    for (std::uint16_t id = 2; id < 2 + signers; ++id) s.message_piece(commitment_of(id));
    s.u8(static_cast<std::uint8_t>(signers));
    for (std::size_t at = 1; at < round.ids.size(); ++at) {
      s.message_piece(SignatureShare{.response = response(round, at, key_shares()[round.ids[at].value() - 1]),
                                     .group_commitment = round.group_commitment});
    }
    seeds.emplace_back("sign-" + std::to_string(signers + 1) + "-signers", s);
  }
  const HonestDkg dkg = honest_dkg(2);
  seeds.emplace_back("round1", std::move(Seed(2).u8(0).message(dkg.round1[0])));
  seeds.emplace_back("share", std::move(Seed(2).u8(1).message(dkg.shares_to_first[0])));
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::write_seeds_if_asked(make_seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  switch (in.u8() % 3) {
    case 0:
      key_generation(in);
      break;
    case 1:
      signing(in);
      break;
    case 2:
      one_message(in);
      break;
  }
  return 0;
}
