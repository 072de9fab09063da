// The legacy two-party multiplier between two in-process parties (1 is
// Alice, 2 is Bob) on dealt set-up records with fixed session seeds: the
// pooled entries' oracle, products, message sizes on the wire, and a
// cheating peer at every message.
#include "ecdsa_legacy/two_party_mul.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../ecdsa/tests/signing_harness.hpp"
#include "crypto/hex.hpp"
#include "ecdsa_legacy/mul_setup.hpp"
#include "mul_dealer.hpp"

namespace lumenar::ecdsa_legacy {
namespace {

namespace asio = boost::asio;
using crypto::Scalar;
using ecdsa::testing::tag_at;
using ecdsa::testing::Tamper;
using ecdsa::testing::text;
using mpc::PartyId;
using testing::deal_records;
using testing::DealtRecords;

// Drives the legacy multiplier through run_pair, which runs run_party once per party under the
// signing harness with fixed seeds. run_party narrows the root executor to a two-party executor,
// runs Alice's or Bob's preprocessing on the dealt records, and copies the pool's values and rows
// into a MulOutcome. It then feeds each scripted call to run_calls. Tests check the pools with
// expect_entry_oracle and check each product by requiring the two parties' shares to sum to a*b.
// Filters installed on the network before run_pair observe or alter payloads, telling instances
// E0, E1 and E2 apart by tag.
const PartyId kAlice(1);
const PartyId kBob(2);

// E0 is the tag at the root path, while E1 and E2 nest the COTE and then the ROTE labels below it,
// so a filter can tell the three sub-protocols apart by the tag a payload carries.
mpc::UcTag e0_tag() { return tag_at({}); }
mpc::UcTag e1_tag() { return tag_at({text(kMulToCoteLabel)}); }
mpc::UcTag e2_tag() { return tag_at({text(kMulToCoteLabel), text(kCoteToRoteLabel)}); }

// One party's run: its preprocessing result or error, then one entry per
// multiplication (outputs or the error's debug form).
struct MulOutcome {
  std::string error;  // debug form of the preprocessing error, empty on success
  // Copied from the pool right after preprocessing: count values and kGadgetSize rows per entry,
  // laid out entry by entry.
  std::vector<Scalar> values;
  std::vector<Scalar> rows;
  // products[i] and call_errors[i] describe the same call: on success the error is an empty
  // string, and on failure the product is an empty vector.
  std::vector<std::vector<Scalar>> products;
  std::vector<std::string> call_errors;
};

// records is borrowed and must outlive run_pair. Call k of alice_calls meets call k of bob_calls,
// so their input counts must match call by call.
struct MulScenario {
  const DealtRecords* records = nullptr;
  std::uint64_t count = 4;
  std::vector<std::vector<Scalar>> alice_calls;
  std::vector<std::vector<Scalar>> bob_calls;
};

// Runs the calls strictly in order, since each call on one side pairs with the same call on the
// other. Any error other than InputTooLarge ends the loop, so later calls leave no entries in out.
template <class Pool, class MulFn>
asio::awaitable<void> run_calls(Pool& pool, const std::vector<std::vector<Scalar>>& calls, MulFn mul, MulOutcome& out) {
  for (const auto& inputs : calls) {
    auto z = co_await mul(pool, inputs);
    if (z.ok()) {
      out.products.push_back(std::move(z).value());
      out.call_errors.emplace_back();
      continue;
    }
    out.products.emplace_back();
    out.call_errors.push_back(z.error().debug_string());
    // Nothing was sent for a refused input: the pair stays in step.
    if (out.call_errors.back() != "InputTooLarge") break;
  }
}

// The role is chosen by party id, and the peer is whichever of kAlice and kBob this party is not.
// A preprocessing error returns at once with error set and no calls made.
asio::awaitable<MulOutcome> run_party(const MulScenario* s, mpc::Executor root) {
  const bool alice = root.party_id() == kAlice;
  auto pair = mpc::two_party_executor(std::move(root), alice ? kBob : kAlice);
  MulOutcome out;
  if (alice) {
    auto pool = co_await mul_alice_preprocess(std::move(pair), s->count, s->records->alice);
    if (!pool.ok()) {
      out.error = pool.error().debug_string();
      co_return out;
    }
    out.values = pool->values;
    out.rows = pool->rows;
    co_await run_calls(*pool, s->alice_calls, &two_party_mul_alice, out);
  } else {
    auto pool = co_await mul_bob_preprocess(std::move(pair), s->count, s->records->bob);
    if (!pool.ok()) {
      out.error = pool.error().debug_string();
      co_return out;
    }
    out.values = pool->values;
    out.rows = pool->rows;
    co_await run_calls(*pool, s->bob_calls, &two_party_mul_bob, out);
  }
  co_return out;
}

// net and watch pass straight through to run_signers. Tests index the results as party id minus
// one, so out[0] is Alice.
std::vector<MulOutcome> run_pair(const MulScenario& s, std::shared_ptr<mpc::InProcessNetwork> net = nullptr,
                                 std::vector<PartyId> watch = {}) {
  const ecdsa::testing::SignerProtocol<MulOutcome> protocol = [&s](mpc::Executor root) {
    return run_party(&s, std::move(root));
  };
  auto outcomes = ecdsa::testing::run_signers<MulOutcome>(2, protocol, std::move(net), std::move(watch),
                                                          ecdsa::testing::fixed_seeds());
  std::vector<MulOutcome> out;
  for (auto& o : outcomes) {
    EXPECT_TRUE(o.protocol.has_value());
    // A party without a result fails the expectation above and gets a placeholder whose error is
    // "no result", so later indexing and comparisons still work.
    out.push_back(o.protocol ? std::move(*o.protocol) : MulOutcome{"no result", {}, {}, {}, {}});
  }
  return out;
}

std::vector<Scalar> random_scalars(std::size_t n) {
  std::vector<Scalar> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(Scalar::random());
  return v;
}

// Row by row, x_i + A_i is c_i * alpha_k: zero or Alice's pooled value, and
// Bob's pooled value is the sum of the gadget entries of the rows where it
// is alpha_k (his choice bits). Hence sum_i g_i * (x_i + A_i) = alpha_k * beta_k.
void expect_entry_oracle(const MulOutcome& alice, const MulOutcome& bob, std::size_t count) {
  // Rows of entry k sit at kGadgetSize*k + i; for example, entry 1 row 0 is at index kGadgetSize.
  const auto& g = two_pmul_gadget_vector();
  ASSERT_EQ(alice.values.size(), count);
  ASSERT_EQ(bob.values.size(), count);
  ASSERT_EQ(alice.rows.size(), kGadgetSize * count);
  ASSERT_EQ(bob.rows.size(), kGadgetSize * count);
  for (std::size_t k = 0; k < count; ++k) {
    Scalar sum;
    Scalar beta;
    std::size_t ones = 0;
    for (std::size_t i = 0; i < kGadgetSize; ++i) {
      const Scalar row = alice.rows[kGadgetSize * k + i] + bob.rows[kGadgetSize * k + i];
      const bool chosen = row == alice.values[k];
      ASSERT_TRUE(chosen || row.is_zero()) << "entry " << k << " row " << i;
      if (chosen) {
        beta += g[i];
        ++ones;
      }
      sum += g[i] * row;
    }
    EXPECT_TRUE(beta == bob.values[k]) << "entry " << k;
    // Loose bounds on how many rows were chosen: they catch choice bits stuck at all zero or all
    // one.
    EXPECT_GT(ones, 150u);
    EXPECT_LT(ones, 266u);
    EXPECT_TRUE(sum == alice.values[k] * bob.values[k]) << "entry " << k;
  }
}

TEST(LegacyTwoPartyMul, GadgetVectorAndXof) {
  const auto& g = two_pmul_gadget_vector();
  // Builds 2^e from 32 big-endian bytes by setting bit e%8 of byte 31 - e/8; for example, e = 248
  // sets bit 0 of byte 0.
  auto power = [](unsigned e) {
    std::array<std::uint8_t, 32> b{};
    b[31 - e / 8] = static_cast<std::uint8_t>(1u << (e % 8));
    return *Scalar::from_bytes(b);
  };
  // The pairs show that entry i for i below 256 is 2^(8*(31 - i/8) + i%8); for example, i = 100
  // gives 8*19 + 4 = 156.
  for (const auto& [i, e] : std::vector<std::pair<std::size_t, unsigned>>{
           {0, 248}, {7, 255}, {8, 240}, {15, 247}, {248, 0}, {255, 7}, {100, 8 * (31 - 12) + 4}}) {
    EXPECT_TRUE(g[i] == power(e)) << i;
  }
  // Entries 256 and 415 from b3sum --derive-key over empty input.
  EXPECT_EQ(crypto::to_hex(g[256].to_bytes().span()),
            "7a08057d4ae2058b0db93c25b9dcf6b9c8794759f7a6c4fc5840bc3cc74eb235");
  EXPECT_EQ(crypto::to_hex(g[415].to_bytes().span()),
            "293c09e039f436be014289dd90cab1b68e37710a1d3a9a4570ebd81fb8e4f336");
  // Two calls return the same address, so the vector is built once and then shared.
  EXPECT_EQ(&two_pmul_gadget_vector(), &g);

  crypto::Digest32 d;
  d.fill(0x11);
  // A request for zero scalars yields an empty vector, and the last check shows that a shorter
  // request is a prefix of a longer one with the same tag and digest.
  EXPECT_TRUE(two_party_multiplier_xof(1, d, 0).empty());
  const auto t1 = two_party_multiplier_xof(1, d, 2);
  const auto t2 = two_party_multiplier_xof(2, d, 2);
  // From b3sum with the multiplier's context over the tag byte and the digest.
  EXPECT_EQ(crypto::to_hex(t1[0].to_bytes().span()),
            "3fa91cafb43327a86c5494a5aef407a9eb5680f121a98b79f8fd894e5209b8ad");
  EXPECT_EQ(crypto::to_hex(t1[1].to_bytes().span()),
            "4424bda5d8b3d15d441d0ee4bd01b87cc79f0df370683045cc09166c4e584ddc");
  EXPECT_EQ(crypto::to_hex(t2[0].to_bytes().span()),
            "b91a7d353236c9c750e2e50d7671aa0d95bc32b71f6c0f8574e7097a18ff683c");
  EXPECT_EQ(crypto::to_hex(t2[1].to_bytes().span()),
            "2546780be1f42316f40e0bd01584638fd352cf1ec10e41c362cd98cf096666c4");
  EXPECT_TRUE(two_party_multiplier_xof(1, d, 1)[0] == t1[0]);
}

TEST(LegacyTwoPartyMul, EntriesAndProductsForSeveralCounts) {
  // Count 0 with one empty call shows that a zero-length multiplication on an empty pool succeeds
  // with no products. Count 1 gives Alice a zero input. Count 4 uses two calls of two, which spend
  // all four entries.
  for (std::uint64_t count : {0u, 1u, 4u}) {
    const auto records = deal_records(static_cast<std::uint32_t>(200 + count));
    MulScenario s;
    s.records = &records;
    s.count = count;
    std::vector<std::vector<Scalar>> a;
    std::vector<std::vector<Scalar>> b;
    if (count == 0) {
      a = {{}};
      b = {{}};
    } else if (count == 1) {
      a = {{Scalar::zero()}};
      b = {{Scalar::random()}};
    } else {
      // Edge inputs, then random ones.
      a = {{Scalar::one(), -Scalar::one()}, random_scalars(2)};
      b = {{-Scalar::one(), Scalar::zero()}, random_scalars(2)};
    }
    s.alice_calls = a;
    s.bob_calls = b;
    const auto out = run_pair(s);
    ASSERT_EQ(out[0].error, "") << count;
    ASSERT_EQ(out[1].error, "") << count;
    expect_entry_oracle(out[0], out[1], count);
    ASSERT_EQ(out[0].products.size(), a.size());
    ASSERT_EQ(out[1].products.size(), b.size());
    for (std::size_t call = 0; call < a.size(); ++call) {
      ASSERT_EQ(out[0].call_errors[call], "");
      ASSERT_EQ(out[1].call_errors[call], "");
      ASSERT_EQ(out[0].products[call].size(), a[call].size());
      for (std::size_t i = 0; i < a[call].size(); ++i) {
        EXPECT_TRUE(out[0].products[call][i] + out[1].products[call][i] == a[call][i] * b[call][i])
            << "count " << count << " call " << call << " input " << i;
      }
    }
  }
}

// The same dealt records and fixed seeds give identical pools on both runs, value by value and row
// by row.
TEST(LegacyTwoPartyMul, SameSeedsSameEntries) {
  const auto records = deal_records(7);
  MulScenario s;
  s.records = &records;
  s.count = 1;
  const auto first = run_pair(s);
  const auto second = run_pair(s);
  for (int p = 0; p < 2; ++p) {
    ASSERT_EQ(first[p].error, "");
    EXPECT_EQ(first[p].values, second[p].values);
    EXPECT_EQ(first[p].rows, second[p].rows);
  }
}

TEST(LegacyTwoPartyMul, EntriesAreConsumedFromTheFront) {
  const auto records = deal_records(8);
  MulScenario s;
  s.records = &records;
  s.count = 4;
  const auto a0 = random_scalars(2);
  const auto a1 = random_scalars(2);
  const auto b0 = random_scalars(2);
  const auto b1 = random_scalars(2);
  // Five inputs are too many for four entries and leave them in place; two
  // calls of two use them up; one more input is refused.
  s.alice_calls = {random_scalars(5), a0, a1, random_scalars(1)};
  s.bob_calls = {random_scalars(5), b0, b1, random_scalars(1)};
  const auto out = run_pair(s);
  ASSERT_EQ(out[0].error, "");
  ASSERT_EQ(out[1].error, "");
  for (int p = 0; p < 2; ++p) {
    ASSERT_EQ(out[p].call_errors.size(), 4u);
    EXPECT_EQ(out[p].call_errors[0], "InputTooLarge");
    EXPECT_EQ(out[p].call_errors[1], "");
    EXPECT_EQ(out[p].call_errors[2], "");
    EXPECT_EQ(out[p].call_errors[3], "InputTooLarge");
  }
  // Calls 1 and 2 succeeded, and their shares still sum to the products despite the refused call
  // before them.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(out[0].products[1][i] + out[1].products[1][i] == a0[i] * b0[i]);
    EXPECT_TRUE(out[0].products[2][i] + out[1].products[2][i] == a1[i] * b1[i]);
  }
  // The second call used entries 2 and 3: its shares come from those rows.
  const auto& g = two_pmul_gadget_vector();
  // Alice's share for input i of call 2 is a1[i] times Bob's adjustment (b1[i] minus his pooled
  // value 2+i), plus her gadget-weighted row sum for that entry.
  for (std::size_t i = 0; i < 2; ++i) {
    Scalar alice_rows;
    for (std::size_t k = 0; k < kGadgetSize; ++k) alice_rows += g[k] * out[0].rows[kGadgetSize * (2 + i) + k];
    const Scalar delta_b = b1[i] - out[1].values[2 + i];
    EXPECT_TRUE(out[0].products[2][i] == a1[i] * delta_b + alice_rows);
  }
}

// Each seen line records the sender, the instance, and the payload length without its last 32
// bytes. The expected lists fix each party's message order per run.
TEST(LegacyTwoPartyMul, MessageSizesOnTheWire) {
  const auto records = deal_records(9);
  MulScenario s;
  s.records = &records;
  s.count = 4;
  s.alice_calls = {random_scalars(2)};
  s.bob_calls = {random_scalars(2)};
  auto net = mpc::InProcessNetwork::create(2);
  // The filter may run for either sender, so the mutex guards the shared list.
  struct Seen {
    std::mutex m;
    std::vector<std::string> lines;
  };
  auto seen = std::make_shared<Seen>();
  const mpc::UcTag tags[3] = {e0_tag(), e1_tag(), e2_tag()};
  net->set_filter([seen, tags](PartyId from, PartyId, mpc::Plaintext& bytes) {
    for (int e = 0; e < 3; ++e) {
      if (ecdsa::testing::has_tag(bytes, tags[e])) {
        std::lock_guard lock(seen->m);
        seen->lines.push_back(std::to_string(from.value()) + " E" + std::to_string(e) + " " +
                              std::to_string(bytes.size() - 32));
      }
    }
    return mpc::FilterAction::Deliver;
  });
  const auto out = run_pair(s, net);
  ASSERT_EQ(out[0].error, "");
  ASSERT_EQ(out[1].error, "");
  std::vector<std::string> alice;
  std::vector<std::string> bob;
  // The first character of each line is the sender's single-digit id, which splits the lines
  // between Alice and Bob.
  for (const auto& l : seen->lines) (l[0] == '1' ? alice : bob).push_back(l);
  // Alice sends on E2, then on E1, then twice on E0. Bob sends twice on E2 and once on E0.
  EXPECT_EQ(alice, (std::vector<std::string>{"1 E2 64", "1 E1 106499", "1 E0 13441", "1 E0 65"}));
  EXPECT_EQ(bob, (std::vector<std::string>{"2 E2 13671", "2 E2 40", "2 E0 65"}));
}

// Changes the nth payload that from sends on the instance's tag. The victim's error debug string
// is compared as a prefix, so nested detail after it is allowed.
struct CheatCase {
  std::string name;
  PartyId from;
  int instance;  // 0, 1, 2: E0, E1, E2
  int nth;
  Tamper::Change change;
  PartyId victim;
  std::string error;  // the victim's error, debug form
  // When set, the set-up record is corrupted instead of a message. The case's nth of 99 is never
  // reached, so no change is applied.
  bool tree_hash_mismatch = false;
};

// at() throws on an index past the end, so a case with a wrong offset fails loudly instead of
// writing out of range.
void flip(std::vector<std::uint8_t>& p, std::size_t at, std::uint8_t bits = 1) { p.at(at) ^= bits; }

TEST(LegacyTwoPartyMul, CheatingPeerIsCaught) {
  const std::vector<CheatCase> cases = {
      // Corrections: a vector one word short; one flipped bit of tree 2 (digit 3).
      {"short correction", kBob, 2, 1,
       [](auto& p) {
         p[0] = 26;
         p.erase(p.begin() + 1, p.begin() + 9);
       },
       kAlice, "InvalidPprfHash"},
      {"flipped correction", kBob, 2, 1, [](auto& p) { flip(p, 2 * 217 + 1 + 8 * 5 + 3, 0x10); }, kAlice,
       "InvalidChallengeResponse"},
      {"short corrections message", kBob, 2, 1, [](auto& p) { p.pop_back(); }, kAlice,
       "CommunicationError(OutOfBounds)"},
      {"flipped x~", kBob, 2, 2, [](auto& p) { flip(p, 3); }, kAlice, "InvalidChallengeResponse"},
      {"flipped sigma", kBob, 2, 2, [](auto& p) { flip(p, 39); }, kAlice, "InvalidChallengeResponse"},
      {"short response", kBob, 2, 2, [](auto& p) { p.erase(p.begin() + 39, p.end()); }, kAlice,
       "CommunicationError(OutOfBounds)"},
      {"tree hashes differ", kBob, 2, 99, [](auto&) {}, kAlice, "InvalidPprfHash", true},
      // Alice's messages to Bob.
      {"short challenge", kAlice, 2, 1, [](auto& p) { p.erase(p.begin() + 63, p.end()); }, kBob,
       "FailedExtending(CommunicationError(OutOfBounds))"},
      {"one pair short", kAlice, 1, 1,
       [](auto& p) {
         // Byte 1 is rewritten together with the 64-byte removal, so the victim reports a size
         // error rather than running out of bytes.
         p[1] = 0x7F;
         p.erase(p.end() - 64, p.end());
       },
       kBob, "FailedExtending(InvalidMessageSizeError)"},
      {"one pair too many", kAlice, 1, 1,
       [](auto& p) {
         p[1] = 0x81;
         p.insert(p.end(), p.begin() + 3, p.begin() + 67);
       },
       kBob, "FailedExtending(InvalidMessageSizeError)"},
      {"tampered pair", kAlice, 1, 1, [](auto& p) { flip(p, 3 + 64 * 100 + 31); }, kBob, "InvalidValue"},
      {"tampered r_0", kAlice, 0, 1, [](auto& p) { flip(p, 31); }, kBob, "InvalidValue"},
      {"tampered u_3", kAlice, 0, 1, [](auto& p) { flip(p, 13312 + 1 + 3 * 32 + 31); }, kBob, "InvalidValue"},
      {"one u too many", kAlice, 0, 1,
       [](auto& p) {
         p[13312] = 5;
         p.insert(p.end(), p.begin() + 13313, p.begin() + 13313 + 32);
       },
       kBob, "InvalidValue"},
      {"r_0 not below n", kAlice, 0, 1, [](auto& p) { std::fill(p.begin(), p.begin() + 32, 0xFF); }, kBob,
       "CommunicationError(Custom(\"Invalid Scalar\"))"},
  };
  for (const CheatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh records for each case, so one case's corruption cannot leak into the next.
    auto records = deal_records(42, [](std::size_t j) { return static_cast<int>(1 + j % 3); });
    // The only case that corrupts Alice's stored set-up instead of the wire: one bit flipped at a
    // fixed offset past kAliceComputedOffset.
    if (c.tree_hash_mismatch) records.alice.bytes()[ote::kAliceComputedOffset + 63 * 32] ^= 1;
    MulScenario s;
    s.records = &records;
    const mpc::UcTag tags[3] = {e0_tag(), e1_tag(), e2_tag()};
    auto net = mpc::InProcessNetwork::create(2);
    auto tamper = std::make_shared<Tamper>(c.from, c.from == kAlice ? kBob : kAlice, tags[c.instance], c.nth, c.change);
    net->set_filter([tamper](PartyId f, PartyId t, mpc::Plaintext& b) { return (*tamper)(f, t, b); });
    const auto out = run_pair(s, net, {c.victim});
    // The victim's outcome sits at its id minus one, and only the expected prefix of its error is
    // compared.
    EXPECT_EQ(out[c.victim.value() - 1].error.substr(0, c.error.size()), c.error);
    if (!c.tree_hash_mismatch) {
      // Each wire case must hit exactly one message; otherwise the expected error could come from
      // some other path.
      EXPECT_EQ(tamper->applied(), 1);
    }
  }
}

// The real set-up first (on a child instance), then preprocessing and
// products, for pairs of a four-party session: every pair multiplies.
asio::awaitable<std::vector<std::string>> setup_and_multiply(mpc::Executor root, const std::vector<Scalar>* inputs) {
  std::vector<std::string> lines;
  const PartyId me = root.party_id();
  for (PartyId peer : std::vector<PartyId>(root.parties().begin(), root.parties().end())) {
    if (peer == me) continue;
    const PartyId low = std::min(me, peer);
    const PartyId high = std::max(me, peer);
    auto setup = mpc::two_party_executor(mpc::child_executor(root, "setup", low.value(), high.value()), peer);
    auto pair = mpc::two_party_executor(mpc::child_executor(root, "mul", low.value(), high.value()), peer);
    // Each side inputs its own value and the pair's product; for example, party 1 facing party 3
    // inputs x1 and x1*x3, while party 3 inputs x3 and x3*x1.
    std::vector<Scalar> in = {(*inputs)[me.value() - 1], (*inputs)[me.value() - 1] * (*inputs)[peer.value() - 1]};
    std::vector<Scalar> out;
    std::string error;
    if (me < peer) {
      auto record = co_await mul_alice_init(std::move(setup));
      if (!record.ok()) co_return std::vector<std::string>{record.error().debug_string()};
      auto pool = co_await mul_alice_preprocess(std::move(pair), kSigningEntries, record->record);
      if (!pool.ok()) co_return std::vector<std::string>{pool.error().debug_string()};
      auto z = co_await two_party_mul_alice(*pool, in);
      if (!z.ok()) co_return std::vector<std::string>{z.error().debug_string()};
      out = std::move(z).value();
    } else {
      auto record = co_await mul_bob_init(std::move(setup));
      if (!record.ok()) co_return std::vector<std::string>{record.error().debug_string()};
      auto pool = co_await mul_bob_preprocess(std::move(pair), kSigningEntries, record->record);
      if (!pool.ok()) co_return std::vector<std::string>{pool.error().debug_string()};
      auto z = co_await two_party_mul_bob(*pool, in);
      if (!z.ok()) co_return std::vector<std::string>{z.error().debug_string()};
      out = std::move(z).value();
    }
    // Each line is "low-high hex", for example "1-3 " followed by 64 hex digits for one share.
    for (const auto& v : out)
      lines.push_back(std::to_string(low.value()) + "-" + std::to_string(high.value()) + " " +
                      crypto::to_hex(v.to_bytes().span()));
  }
  co_return lines;
}

TEST(LegacyTwoPartyMul, RealSetupEveryPairOfFour) {
  // Pairs are set up and used one after another at each party, in
  // ascending peer order, which every party agrees on.
  const std::vector<Scalar> inputs = random_scalars(4);
  const ecdsa::testing::SignerProtocol<std::vector<std::string>> protocol = [&inputs](mpc::Executor root) {
    return setup_and_multiply(std::move(root), &inputs);
  };
  auto outcomes =
      ecdsa::testing::run_signers<std::vector<std::string>>(4, protocol, nullptr, {}, ecdsa::testing::fixed_seeds());
  // Keyed by the first three characters of a line, such as "2-4"; each key should gather two
  // shares from each side of that pair.
  std::map<std::string, std::vector<Scalar>> shares;
  for (auto& o : outcomes) {
    ASSERT_TRUE(o.protocol.has_value());
    for (const auto& line : *o.protocol) {
      ASSERT_EQ(line.size(), 4u + 64u) << line;
      auto bytes = crypto::from_hex_array<32>(line.substr(4));
      ASSERT_TRUE(bytes.ok());
      shares[line.substr(0, 3)].push_back(*Scalar::from_bytes(*bytes));
    }
  }
  // Four parties make six pairs, each seen from both of its members.
  ASSERT_EQ(shares.size(), 6u);
  for (const auto& [pair, s] : shares) {
    ASSERT_EQ(s.size(), 4u) << pair;
    // Turns an id digit into an input index, so "2-4" gives a = 1 and b = 3.
    const std::size_t a = static_cast<std::size_t>(pair[0] - '1');
    const std::size_t b = static_cast<std::size_t>(pair[2] - '1');
    // Alice's shares come first (she is the smaller id and ran first in the pair's list).
    EXPECT_TRUE(s[0] + s[2] == inputs[a] * inputs[b]) << pair;
    // The second input is the product on both sides, so its shares must sum to (x_a*x_b)^2.
    EXPECT_TRUE(s[1] + s[3] == (inputs[a] * inputs[b]) * (inputs[b] * inputs[a])) << pair;
  }
}

TEST(LegacyTwoPartyMul, BytesAfterAMessageAreIgnored) {
  // A byte appended to the seeds, the response, the pairs and the check
  // message: the readers stop after their fields and the transcripts agree.
  const auto records = deal_records(44);
  MulScenario s;
  s.records = &records;
  const auto a = random_scalars(2);
  const auto b = random_scalars(2);
  s.alice_calls = {a};
  s.bob_calls = {b};
  auto net = mpc::InProcessNetwork::create(2);
  const auto append = [](auto& p) { p.push_back(0xAB); };
  // Four payloads on three instances, each matched by its sender, tag and position; every tamper
  // must fire exactly once.
  std::vector<std::shared_ptr<Tamper>> tampers = {
      std::make_shared<Tamper>(kAlice, kBob, e2_tag(), 1, append),
      std::make_shared<Tamper>(kBob, kAlice, e2_tag(), 2, append),
      std::make_shared<Tamper>(kAlice, kBob, e1_tag(), 1, append),
      std::make_shared<Tamper>(kAlice, kBob, e0_tag(), 1, append),
  };
  net->set_filter([tampers](PartyId f, PartyId t, mpc::Plaintext& bytes) {
    for (const auto& tamper : tampers) (*tamper)(f, t, bytes);
    return mpc::FilterAction::Deliver;
  });
  const auto out = run_pair(s, net);
  ASSERT_EQ(out[0].error, "");
  ASSERT_EQ(out[1].error, "");
  for (const auto& tamper : tampers) EXPECT_EQ(tamper->applied(), 1);
  // Both products still sum to a*b, so the extra bytes did not shift any field that was read.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(out[0].products[0][i] + out[1].products[0][i] == a[i] * b[i]);
}

TEST(LegacyTwoPartyMul, WrongNumberOfAdjustments) {
  const auto records = deal_records(43);
  MulScenario s;
  s.records = &records;
  s.alice_calls = {random_scalars(2)};
  s.bob_calls = {random_scalars(2)};
  auto net = mpc::InProcessNetwork::create(2);
  // Alice's first adjustment (her second message on E0) with one scalar only.
  auto tamper = std::make_shared<Tamper>(kAlice, kBob, e0_tag(), 2, [](auto& p) {
    p[0] = 1;
    p.erase(p.begin() + 33, p.end());
  });
  net->set_filter([tamper](PartyId f, PartyId t, mpc::Plaintext& b) { return (*tamper)(f, t, b); });
  const auto out = run_pair(s, net);
  // Bob checks the adjustment and reports the bad count. Alice's call has already finished by then
  // and reports no error.
  ASSERT_EQ(out[1].call_errors.size(), 1u);
  EXPECT_EQ(out[1].call_errors[0], "ReceivedInvalidValueFromOtherParty");
  EXPECT_EQ(out[0].call_errors[0], "");
}

}  // namespace
}  // namespace lumenar::ecdsa_legacy

namespace lumenar::ecdsa_legacy {
namespace {

// With LEGACY_WIRE_DUMP set: one honest preprocessing of one entry and one
// multiplication, written out (Bob's record, the instance tags, every
// payload in order, both pools) for a reference computed apart from this code.
TEST(LegacyTwoPartyMul, WireDumpForAnOutsideReference) {
  // The test runs only when this variable names an output file; otherwise it is skipped.
  const char* path = std::getenv("LEGACY_WIRE_DUMP");
  if (path == nullptr) GTEST_SKIP();
  const auto records = deal_records(21);
  MulScenario s;
  s.records = &records;
  const char* count = std::getenv("LEGACY_WIRE_COUNT");
  // LEGACY_WIRE_COUNT overrides the number of entries, which defaults to 1. A value that is not a
  // number parses as 0.
  s.count = count != nullptr ? std::strtoull(count, nullptr, 10) : 1;
  s.alice_calls = {random_scalars(1)};
  s.bob_calls = {random_scalars(1)};
  auto net = mpc::InProcessNetwork::create(2);
  struct Seen {
    std::mutex m;
    std::vector<std::string> lines;
  };
  auto seen = std::make_shared<Seen>();
  const mpc::UcTag tags[3] = {e0_tag(), e1_tag(), e2_tag()};
  // Each payload is logged as "msg <sender> <instance> <hex>", with the hex covering all but the
  // final 32 bytes, in the order the filter sees them.
  net->set_filter([seen, tags](PartyId from, PartyId, mpc::Plaintext& bytes) {
    for (int e = 0; e < 3; ++e) {
      if (ecdsa::testing::has_tag(bytes, tags[e])) {
        std::lock_guard lock(seen->m);
        seen->lines.push_back("msg " + std::to_string(from.value()) + " " + std::to_string(e) + " " +
                              crypto::to_hex(std::span<const std::uint8_t>(bytes.data(), bytes.size() - 32)));
      }
    }
    return mpc::FilterAction::Deliver;
  });
  const auto out = run_pair(s, net);
  ASSERT_EQ(out[0].error, "");
  ASSERT_EQ(out[1].error, "");
  // The file holds Bob's record, the E2 tag, every logged message, then both parties' pooled
  // values and rows, one named line each.
  std::ofstream f(path);
  f << "bob_record " << crypto::to_hex(records.bob.bytes()) << "\n";
  f << "e2_tag " << crypto::to_hex(tags[2]) << "\n";
  for (const auto& l : seen->lines) f << l << "\n";
  auto scalars = [&f](const char* name, const std::vector<Scalar>& v) {
    f << name;
    for (const auto& x : v) f << " " << crypto::to_hex(x.to_bytes().span());
    f << "\n";
  };
  scalars("alice_values", out[0].values);
  scalars("alice_rows", out[0].rows);
  scalars("bob_values", out[1].values);
  scalars("bob_rows", out[1].rows);
}

}  // namespace
}  // namespace lumenar::ecdsa_legacy
