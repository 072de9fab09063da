// Feldman secret sharing among 1 to 5 parties: one dealing, the joint
// dealing, and the dealers and metadata the receivers must refuse.
#include "mpc_infra/secret_sharing.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "blocks_support.hpp"
#include "mpc_infra/broadcast.hpp"
#include "mpc_infra/lagrange.hpp"
#include "pellam/curves.hpp"

namespace lumenar::mpc {
namespace {

using namespace testing;  // NOLINT

using crypto::Point;
using crypto::Scalar;

Scalar pow(const Scalar& x, std::size_t k) {
  Scalar out = Scalar::one();
  for (std::size_t i = 0; i < k; ++i) out *= x;
  return out;
}

// The secret from the shares of `ids`, by Lagrange interpolation at 0.
Scalar interpolate(const std::vector<VssShare>& shares, const std::vector<PartyId>& ids) {
  Scalar secret;
  for (PartyId i : ids) {
    const VssShare* share = nullptr;
    for (const auto& s : shares) {
      if (s.id == i) share = &s;
    }
    LUMENAR_ASSERT(share != nullptr, "a share for every id");
    const LagrangeFraction f = lagrange_fold(ids, i, LagrangeFraction::one());
    secret += share->value * f.numerator * f.denominator.invert();
  }
  return secret;
}

// Every subset of t consecutive ids out of 1..=n interpolates to `secret`.
void expect_interpolates(const std::vector<VssShare>& shares, std::uint16_t t, const Scalar& secret,
                         const std::string& note) {
  const std::uint16_t n = static_cast<std::uint16_t>(shares.size());
  for (std::uint16_t first = 1; first + t - 1 <= n; ++first) {
    std::vector<PartyId> ids;
    for (std::uint16_t i = first; i < first + t; ++i) ids.emplace_back(i);
    EXPECT_TRUE(interpolate(shares, ids) == secret) << note << " from " << first;
  }
  if (t > 1) {
    // One share fewer than the threshold does not give the secret.
    std::vector<PartyId> ids;
    for (std::uint16_t i = 1; i < t; ++i) ids.emplace_back(i);
    EXPECT_FALSE(interpolate(shares, ids) == secret) << note;
  }
}

// ---- Polynomials and commitments ----

TEST(SecretSharingTest, HornerEvaluationMatchesTheSumOfPowers) {
  std::vector<Scalar> coefficients;
  for (std::uint64_t k = 0; k < 5; ++k) coefficients.push_back(Scalar::from_u64(31 * k + 3));
  const SecretPolynomial polynomial(coefficients);
  const FeldmanCommitments commitments = polynomial.commitments();
  ASSERT_EQ(commitments.size(), 5u);
  for (std::uint64_t xv : {0, 1, 5, 8192}) {
    const Scalar x = Scalar::from_u64(xv);
    Scalar value;
    Point point;
    for (std::size_t k = 0; k < coefficients.size(); ++k) {
      value += coefficients[k] * pow(x, k);
      point += commitments[k] * pow(x, k);
    }
    EXPECT_TRUE(polynomial.evaluate(x) == value) << xv;
    EXPECT_TRUE(evaluate_vss_commitments(commitments, x) == point) << xv;
    EXPECT_TRUE(evaluate_vss_commitments(commitments, x) == Point::mul_generator(value)) << xv;
  }
  EXPECT_TRUE(evaluate_vss_commitments(commitments, Scalar::zero()) == commitments[0]);
  EXPECT_TRUE(evaluate_vss_commitments({}, Scalar::from_u64(3)).is_identity());
}

TEST(SecretSharingTest, SampledPolynomialKeepsTheSecretAndDrawsTheRest) {
  auto rng = crypto::ChaCha8Rng::from_os();
  const Scalar secret = Scalar::from_u64(42);
  const SecretPolynomial polynomial = SecretPolynomial::sample(secret, 4, rng);
  ASSERT_EQ(polynomial.coefficients().size(), 4u);
  EXPECT_TRUE(polynomial.coefficients()[0] == secret);
  EXPECT_FALSE(polynomial.coefficients()[1] == polynomial.coefficients()[2]);
  EXPECT_EQ(SecretPolynomial::sample(secret, 1, rng).coefficients().size(), 1u);
}

// ---- One dealing ----

Scalar dealt_secret() { return Scalar::from_u64(0xC0FFEE); }

struct DealingOutcome {
  std::string text;  // "ok" or the error
  std::optional<VssDealing> dealing;
};

// Party 1 deals, everyone else receives, on the child ("vss", 1).
Protocol<DealingOutcome> single_dealing(std::uint16_t t) {
  return [t](Executor exec) -> asio::awaitable<DealingOutcome> {
    Executor vss = child_executor(exec, "vss", 1);
    // Each branch awaits on its own: g++ 12 mishandles co_await inside a conditional expression.
    const bool dealer = exec.party_id() == PartyId(1);
    auto run = dealer ? vss_deal_and_broadcast(std::move(vss), dealt_secret(), t)
                      : vss_deal_and_broadcast(std::move(vss), PartyId(1), t);
    auto r = co_await std::move(run);
    if (!r.ok()) co_return DealingOutcome{r.error().to_string(), std::nullopt};
    co_return DealingOutcome{"ok", std::move(r).value()};
  };
}

TEST(SecretSharingTest, OneDealingGivesSharesOfTheSecret) {
  for (std::uint16_t n : {2, 3, 5}) {
    for (std::uint16_t t : {std::uint16_t{1}, std::uint16_t{2}, n}) {
      const std::string note = "n=" + std::to_string(n) + " t=" + std::to_string(t);
      auto net = InProcessNetwork::create(n);
      auto outcomes = run_plain_session<DealingOutcome>(n, single_dealing(t), net);
      std::vector<VssShare> shares;
      for (std::uint16_t i = 1; i <= n; ++i) {
        const auto& o = *outcomes[i - 1].protocol;
        ASSERT_EQ(o.text, "ok") << note << " party " << i;
        EXPECT_EQ(outcomes[i - 1].loop_text(), "ok");
        EXPECT_TRUE(o.dealing->public_point == Point::mul_generator(dealt_secret())) << note;
        EXPECT_EQ(o.dealing->share.id, PartyId(i));
        EXPECT_EQ(o.dealing->share.threshold, t);
        EXPECT_EQ(o.dealing->share.parties, n);
        if (t == 1) {
          EXPECT_TRUE(o.dealing->share.value == dealt_secret()) << note;
        }
        shares.push_back(o.dealing->share);
      }
      expect_interpolates(shares, t, dealt_secret(), note);
    }
  }
}

// A dealer that departs from the protocol in one way.
struct Cheat {
  const char* name;
  int extra_coefficients = 0;     // shares stay on the (longer or shorter) polynomial
  bool no_commitments = false;
  bool equivocate = false;        // party 2 gets a different last commitment
  bool bad_share_for_last = false;
};

asio::awaitable<DealingOutcome> cheating_dealer(Executor vss, std::uint16_t t, Cheat cheat) {
  std::vector<Scalar> coefficients;
  for (int k = 0; k < t + cheat.extra_coefficients; ++k) coefficients.push_back(Scalar::from_u64(1000 + 77 * k));
  const SecretPolynomial polynomial(coefficients);
  FeldmanCommitments commitments = cheat.no_commitments ? FeldmanCommitments{} : polynomial.commitments();
  Executor echo = child_executor(vss, "broadcast");
  for (PartyId p : vss.parties()) {
    if (p == vss.party_id()) continue;
    FeldmanCommitments sent = commitments;
    if (cheat.equivocate && p == PartyId(2)) sent.back() += Point::generator();
    if (!send_to_party(echo, p, sent).ok()) co_return DealingOutcome{"unsent", std::nullopt};
  }
  const PartyId last(static_cast<std::uint16_t>(vss.parties().size()));
  for (PartyId p : vss.parties()) {
    if (p == vss.party_id()) continue;
    Scalar share = polynomial.evaluate(party_scalar(p));
    if (cheat.bad_share_for_last && p == last) share += Scalar::one();
    if (!send_to_party(vss, p, share).ok()) co_return DealingOutcome{"unsent", std::nullopt};
  }
  co_return DealingOutcome{"cheated", std::nullopt};
}

TEST(SecretSharingTest, ReceiversRefuseACheatingDealer) {
  const char* const kOffPolynomial = "VSS Verification Failed -- Cheating Detected!";
  const Cheat cheats[] = {
      {"share off the polynomial", 0, false, false, true},
      {"one commitment too many", 1, false, false, false},
      {"one commitment too few", -1, false, false, false},
      {"no commitments", 0, true, false, false},
      {"different lists", 0, false, true, false},
  };
  for (std::uint16_t n : {2, 3, 5}) {
    for (const Cheat& cheat : cheats) {
      if (cheat.equivocate && n == 2) continue;  // one receiver: nothing to compare
      const std::uint16_t t = 2;
      const std::string note = std::string(cheat.name) + " n=" + std::to_string(n);
      auto net = InProcessNetwork::create(n);
      const Protocol<DealingOutcome> protocol = [&](Executor exec) -> asio::awaitable<DealingOutcome> {
        Executor vss = child_executor(exec, "vss", 1);
        if (exec.party_id() == PartyId(1)) co_return co_await cheating_dealer(std::move(vss), t, cheat);
        auto r = co_await vss_deal_and_broadcast(std::move(vss), PartyId(1), t);
        if (!r.ok()) co_return DealingOutcome{r.error().to_string(), std::nullopt};
        co_return DealingOutcome{"ok", std::move(r).value()};
      };
      auto outcomes = run_plain_session<DealingOutcome>(n, protocol, net);
      for (std::uint16_t i = 2; i <= n; ++i) {
        std::string expected = kOffPolynomial;
        if (cheat.equivocate) expected = "Broadcast error: Cheating detected";
        // A bad share hurts only its holder; the others' shares verify.
        if (cheat.bad_share_for_last && i != n) expected = "ok";
        EXPECT_EQ(outcomes[i - 1].protocol->text, expected) << note << " party " << i;
        EXPECT_EQ(outcomes[i - 1].loop_text(), "ok") << note;
      }
    }
  }
}

TEST(SecretSharingTest, ShareThatIsNotAScalarIsACommunicationError) {
  auto net = InProcessNetwork::create(2);
  const Protocol<DealingOutcome> protocol = [](Executor exec) -> asio::awaitable<DealingOutcome> {
    Executor vss = child_executor(exec, "vss", 1);
    if (exec.party_id() == PartyId(1)) {
      auto sent = broadcast_with_echo(child_executor(vss, "broadcast"), FeldmanCommitments{Point::generator()});
      (void)sent;
      (void)vss.queue_send(Plaintext(32, 0xFF), PartyId(2));
      co_return DealingOutcome{"cheated", std::nullopt};
    }
    auto r = co_await vss_deal_and_broadcast(std::move(vss), PartyId(1), 1);
    co_return DealingOutcome{r.ok() ? "ok" : r.error().to_string() + " / " + r.error().debug_string(), std::nullopt};
  };
  auto outcomes = run_plain_session<DealingOutcome>(2, protocol, net);
  EXPECT_EQ(outcomes[1].protocol->text,
            "Communication error: Invalid Scalar / CommunicationError(Custom(\"Invalid Scalar\"))");
}

TEST(SecretSharingTest, ThresholdOutsideOneToThePartyCountIsRefusedBeforeSending) {
  for (std::uint16_t t : {0, 4, 5}) {
    auto net = InProcessNetwork::create(3);
    auto outcomes = run_plain_session<DealingOutcome>(3, single_dealing(t), net);
    for (const auto& o : outcomes) {
      EXPECT_EQ(o.protocol->text, "Invalid threshold: " + std::to_string(t));
    }
    EXPECT_EQ(net->sent_count(), 0u);
  }
}

// ---- The joint dealing ----

Scalar joint_secret(PartyId id) { return Scalar::from_u64(1000u * id.value() + 7); }

Scalar sum_of_secrets(std::uint16_t n) {
  Scalar sum;
  for (std::uint16_t i = 1; i <= n; ++i) sum += joint_secret(PartyId(i));
  return sum;
}

using MetadataOf = std::function<std::optional<Point>(PartyId)>;

Protocol<DealingOutcome> joint_dealing(std::uint16_t t, MetadataOf metadata_of) {
  return [t, metadata_of](Executor exec) -> asio::awaitable<DealingOutcome> {
    const PartyId me = exec.party_id();
    auto r = co_await vss_broadcast_metadata(child_executor(exec, "sharing"), metadata_of(me), joint_secret(me), t);
    if (!r.ok()) co_return DealingOutcome{r.error().to_string(), std::nullopt};
    co_return DealingOutcome{"ok", std::move(r).value()};
  };
}

TEST(SecretSharingTest, JointDealingGivesSharesOfTheSumOfAllSecrets) {
  for (std::uint16_t n : {1, 2, 3, 5}) {
    const Point expected = Point::mul_generator(sum_of_secrets(n));
    for (std::uint16_t t : {std::uint16_t{1}, std::uint16_t{2}, n}) {
      if (t > n) continue;
      for (bool only_first_knows : {true, false}) {
        const std::string note = "n=" + std::to_string(n) + " t=" + std::to_string(t) +
                                 (only_first_knows ? " metadata at party 1" : " metadata everywhere");
        MetadataOf metadata = [&](PartyId id) -> std::optional<Point> {
          if (only_first_knows && id != PartyId(1)) return std::nullopt;
          return expected;
        };
        auto net = InProcessNetwork::create(n);
        // Parties on three threads, each on its own strand.
        auto outcomes = run_plain_session<DealingOutcome>(n, joint_dealing(t, metadata), net, {}, 3);
        std::vector<VssShare> shares;
        for (std::uint16_t i = 1; i <= n; ++i) {
          const auto& o = *outcomes[i - 1].protocol;
          ASSERT_EQ(o.text, "ok") << note << " party " << i;
          EXPECT_EQ(outcomes[i - 1].loop_text(), "ok");
          EXPECT_TRUE(o.dealing->public_point == expected) << note;
          EXPECT_EQ(o.dealing->share.id, PartyId(i));
          EXPECT_EQ(o.dealing->share.threshold, t);
          EXPECT_EQ(o.dealing->share.parties, n);
          shares.push_back(o.dealing->share);
        }
        expect_interpolates(shares, t, sum_of_secrets(n), note);
        if (n == 1) {
          EXPECT_EQ(net->sent_count(), 0u);
        }
      }
    }
  }
}

// Where each message of a three-party joint dealing travels: tags derived
// here from their written-out labels under the "sharing" instance.
TEST(SecretSharingTest, JointDealingMessagesTravelOnTheirChildTags) {
  const std::uint16_t n = 3;
  auto derive = [](const UcTag& parent, const Bytes& label) {
    Bytes input(parent.begin(), parent.end());
    input.insert(input.end(), label.begin(), label.end());
    return crypto::blake3_derive_key("UC_TAG KARVO v0.1", input);
  };
  auto text = [](std::string_view t) {
    Bytes b(t.size() + 1);
    b[0] = static_cast<std::uint8_t>(t.size());
    std::copy(t.begin(), t.end(), b.begin() + 1);
    return b;
  };
  const UcTag sharing = derive(root_uc_tag(), text("sharing"));
  std::map<UcTag, std::string> names{{derive(sharing, text("broadcast metadata")), "metadata"}};
  for (std::uint8_t d = 1; d <= n; ++d) {
    Bytes label = text("vss");
    label.push_back(d);
    label.push_back(0x00);
    const UcTag vss = derive(sharing, label);
    names[vss] = "vss" + std::to_string(d);
    names[derive(vss, text("broadcast"))] = "commitments" + std::to_string(d);
  }
  std::mutex mutex;
  std::map<std::string, int> counts;  // "from:name"
  auto net = InProcessNetwork::create(n);
  net->set_filter([&](PartyId from, PartyId, Plaintext& message) {
    std::lock_guard lock(mutex);
    auto name = names.find(tag_of(message));
    ++counts[from.to_string() + ":" + (name == names.end() ? "unknown" : name->second)];
    return FilterAction::Deliver;
  });
  const Point expected = Point::mul_generator(sum_of_secrets(n));
  auto outcomes = run_plain_session<DealingOutcome>(n, joint_dealing(2, [&](PartyId) { return std::optional(expected); }), net);
  for (const auto& o : outcomes) ASSERT_EQ(o.protocol->text, "ok");
  std::map<std::string, int> wanted;
  for (std::uint16_t p = 1; p <= n; ++p) {
    const std::string from = std::to_string(p) + ":";
    wanted[from + "metadata"] = 4;                          // value and digest to two parties
    wanted[from + "vss" + std::to_string(p)] = 2;           // a share for each other party
    wanted[from + "commitments" + std::to_string(p)] = 2;  // the dealer's commitments
    for (std::uint16_t q = 1; q <= n; ++q) {
      if (q != p) wanted[from + "commitments" + std::to_string(q)] = 1;  // echo to the third party
    }
  }
  EXPECT_EQ(counts, wanted);
}

TEST(SecretSharingTest, JointDealingChecksTheMetadata) {
  const std::uint16_t n = 3;
  const Point right = Point::mul_generator(sum_of_secrets(n));
  const Point wrong = right + Point::generator();
  struct Row {
    const char* name;
    MetadataOf metadata;
    const char* error;
  };
  const Row rows[] = {
      {"nobody knows the point", [](PartyId) { return std::optional<Point>(); }, "Missing or incorrect metadata"},
      {"two different points",
       [&](PartyId id) { return id == PartyId(3) ? std::optional<Point>(wrong) : std::optional<Point>(right); },
       "Missing or incorrect metadata"},
      {"agreed point is not the sum", [&](PartyId) { return std::optional<Point>(wrong); },
       "Received inconsistent shares"},
  };
  for (const auto& row : rows) {
    auto net = InProcessNetwork::create(n);
    auto outcomes = run_plain_session<DealingOutcome>(n, joint_dealing(2, row.metadata), net);
    for (const auto& o : outcomes) EXPECT_EQ(o.protocol->text, row.error) << row.name;
  }
}

TEST(SecretSharingTest, JointDealingRefusesABadThresholdBeforeSending) {
  auto net = InProcessNetwork::create(3);
  auto outcomes = run_plain_session<DealingOutcome>(3, joint_dealing(5, [](PartyId) { return std::optional<Point>(); }), net);
  for (const auto& o : outcomes) EXPECT_EQ(o.protocol->text, "Vss Error: Invalid threshold: 5");
  EXPECT_EQ(net->sent_count(), 0u);
}

TEST(SecretSharingTest, JointDealingFailsForEveryoneWhenOneDealerCheats) {
  for (std::uint16_t n : {2, 3, 5}) {
    for (bool equivocate : {false, true}) {
      if (equivocate && n < 3) continue;  // one receiver: nothing to compare
      auto net = InProcessNetwork::create(n);
      const Point expected = Point::mul_generator(sum_of_secrets(n));
      const Protocol<DealingOutcome> protocol = [&](Executor exec) -> asio::awaitable<DealingOutcome> {
        const PartyId me = exec.party_id();
        Executor sharing = child_executor(exec, "sharing");
        if (me == PartyId(n)) {
          // The last party deals one commitment too many (or two lists) and does nothing else.
          Cheat cheat{"cheat", equivocate ? 0 : 1, false, equivocate, false};
          co_return co_await cheating_dealer(child_executor(sharing, "vss", me.value()), 2, cheat);
        }
        auto r = co_await vss_broadcast_metadata(std::move(sharing), expected, joint_secret(me), 2);
        co_return DealingOutcome{r.ok() ? "ok" : r.error().to_string() + " / " + r.error().debug_string(), std::nullopt};
      };
      auto outcomes = run_plain_session<DealingOutcome>(n, protocol, net, {}, 3);
      for (std::uint16_t i = 1; i < n; ++i) {
        EXPECT_EQ(outcomes[i - 1].protocol->text,
                  equivocate ? "Vss Error: Broadcast error: Cheating detected / VssError(BroadcastError(CheatingDetected))"
                             : "Vss Error: VSS Verification Failed -- Cheating Detected! / "
                               "VssError(ShareNotOnBroadcastPolynomial)")
            << n << " party " << i;
        EXPECT_EQ(outcomes[i - 1].loop_text(), "ok");
      }
    }
  }
}

}  // namespace
}  // namespace lumenar::mpc
