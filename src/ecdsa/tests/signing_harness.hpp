// Runs signers in process for the signing tests: the session harness of the
// executor tests, instance tags by path (to pick messages out on the wire),
// and the end of a session in which a party has stopped early.
#pragma once

#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../../mpc_infra/tests/session_harness.hpp"
#include "base/error.hpp"
#include "crypto/secp256k1.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/in_process.hpp"
#include "mpc_infra/uc_tag.hpp"

namespace lumenar::ecdsa::testing {

namespace asio = boost::asio;
using mpc::Executor;
using mpc::PartyId;
using mpc::UcLabel;
using mpc::UcTag;
using mpc::testing::Outcome;

// The tag of the instance reached from the session's root along `path`.
inline UcTag tag_at(std::initializer_list<UcLabel> path) {
  UcTag tag = mpc::root_uc_tag();
  for (const UcLabel& label : path) tag = mpc::derive_child_tag(tag, label);
  return tag;
}
inline UcLabel text(std::string_view t) { return UcLabel::text(t); }
inline UcLabel pair(std::uint16_t a, std::uint16_t b) { return UcLabel::u16_pair(a, b); }

inline bool has_tag(const mpc::Plaintext& bytes, const UcTag& tag) {
  return bytes.size() >= tag.size() && std::equal(tag.begin(), tag.end(), bytes.end() - tag.size());
}

// Changes the `nth` (1-based) message from `from` to `to` on `tag` with
// `change`, which sees the payload without its tag.
class Tamper {
 public:
  using Change = std::function<void(std::vector<std::uint8_t>& payload)>;
  Tamper(PartyId from, PartyId to, UcTag tag, int nth, Change change)
      : from_(from), to_(to), tag_(tag), nth_(nth), change_(std::move(change)) {}

  mpc::FilterAction operator()(PartyId from, PartyId to, mpc::Plaintext& bytes) {
    if (from != from_ || to != to_ || !has_tag(bytes, tag_)) return mpc::FilterAction::Deliver;
    if (++seen_ != nth_) return mpc::FilterAction::Deliver;
    std::vector<std::uint8_t> payload(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(tag_.size()));
    change_(payload);
    bytes.assign(payload.begin(), payload.end());
    bytes.insert(bytes.end(), tag_.begin(), tag_.end());
    ++applied_;
    return mpc::FilterAction::Deliver;
  }
  int applied() const { return applied_; }

 private:
  PartyId from_;
  PartyId to_;
  UcTag tag_;
  int nth_;
  Change change_;
  int seen_ = 0;
  int applied_ = 0;
};

// A party that stops early leaves its peers waiting for its messages, as a
// relay session would until it times out. Once every watched party has
// finished, the others' connections are ended so that their runs return.
class EndWhenDone {
 public:
  EndWhenDone(std::shared_ptr<mpc::InProcessNetwork> net, std::uint16_t n, std::vector<PartyId> watch)
      : net_(std::move(net)), n_(n), watch_(std::move(watch)) {}

  void finished(PartyId p) {
    std::lock_guard lock(mutex_);
    done_.insert(p);
    if (fired_ || watch_.empty()) return;
    for (PartyId w : watch_) {
      if (done_.count(w) == 0) return;
    }
    fired_ = true;
    for (std::uint16_t i = 1; i <= n_; ++i) {
      if (done_.count(PartyId(i)) == 0) net_->inject_error(PartyId(i), mpc::InProcessError("session ended"));
    }
  }

 private:
  std::shared_ptr<mpc::InProcessNetwork> net_;
  std::uint16_t n_;
  std::vector<PartyId> watch_;
  std::mutex mutex_;
  std::set<PartyId> done_;
  bool fired_ = false;
};

template <class R>
using SignerProtocol = std::function<asio::awaitable<R>(Executor)>;

template <class R>
asio::awaitable<R> run_and_report(const SignerProtocol<R>* protocol, Executor root, EndWhenDone* ender) {
  const PartyId me = root.party_id();
  R result = co_await (*protocol)(std::move(root));
  ender->finished(me);
  co_return result;
}

// Session seeds 1, 2, .. n (first byte), one per party in id order: runs
// with the same protocol and network repeat exactly.
inline std::function<void(mpc::ExecutorConfig&)> fixed_seeds(std::uint8_t first = 1) {
  return [next = first](mpc::ExecutorConfig& config) mutable {
    SecretArray<32> seed;
    seed.data()[0] = next++;
    config.seed = seed;
  };
}

// Runs `protocol` at every party of an n-party session. With `watch`
// given, the rest are ended once the watched parties have finished.
template <class R>
std::vector<Outcome<R>> run_signers(std::uint16_t n, SignerProtocol<R> protocol,
                                    std::shared_ptr<mpc::InProcessNetwork> net = nullptr,
                                    std::vector<PartyId> watch = {},
                                    std::function<void(mpc::ExecutorConfig&)> configure = {}) {
  if (!net) net = mpc::InProcessNetwork::create(n);
  EndWhenDone ender(net, n, std::move(watch));
  const mpc::testing::Protocol<R> wrapped = [&](Executor root) {
    return run_and_report<R>(&protocol, std::move(root), &ender);
  };
  return mpc::testing::run_plain_session<R>(n, wrapped, net, std::move(configure), 2);
}

// Runs `protocol` at the parties `signers` only of an n-party network (ids
// may have gaps, as when a stored share's party map leaves some holders out
// of the room). With `watch` given, the rest are ended once the watched
// parties have finished. `configure` adjusts each signer's config.
template <class R>
std::vector<R> run_at(std::uint16_t n, const std::vector<PartyId>& signers, SignerProtocol<R> protocol,
                      mpc::InProcessNetwork::Filter filter = {}, std::vector<PartyId> watch = {},
                      std::function<void(mpc::ExecutorConfig&)> configure = {}) {
  auto net = mpc::InProcessNetwork::create(n);
  if (filter) net->set_filter(std::move(filter));
  EndWhenDone ender(net, n, std::move(watch));
  const mpc::testing::Protocol<R> wrapped = [&](Executor root) {
    return run_and_report<R>(&protocol, std::move(root), &ender);
  };
  asio::io_context io;
  std::vector<Outcome<R>> outcomes(signers.size());
  for (std::size_t i = 0; i < signers.size(); ++i) {
    mpc::ExecutorConfig config;
    config.transport = net->transport(signers[i]);
    if (configure) configure(config);
    asio::co_spawn(asio::make_strand(io),
                   mpc::testing::run_party<R>(std::move(config), signers, &wrapped, &outcomes[i]),
                   mpc::testing::rethrow);
  }
  mpc::testing::run_io(io, 2);
  std::vector<R> out;
  for (auto& o : outcomes) {
    EXPECT_TRUE(o.protocol.has_value());
    out.push_back(std::move(*o.protocol));
  }
  return out;
}

// r || s || v || DER of `hash` under `pk`, checked against libsecp256k1:
// verification, low s, DER holding the same r and s, and the key recovered
// from the recovery byte.
inline void expect_valid_signature(const std::vector<std::uint8_t>& sig, const std::array<std::uint8_t, 32>& hash,
                                   const crypto::Point& pk) {
  const secp256k1_context* ctx = crypto::secp256k1_ctx();
  ASSERT_GE(sig.size(), 65u + 8);
  ASSERT_LE(sig.size(), 65u + 72);
  ASSERT_LE(sig[64], 3);

  secp256k1_ecdsa_signature compact;
  ASSERT_EQ(secp256k1_ecdsa_signature_parse_compact(ctx, &compact, sig.data()), 1);
  EXPECT_EQ(secp256k1_ecdsa_signature_normalize(ctx, nullptr, &compact), 0) << "s is low";
  EXPECT_EQ(secp256k1_ecdsa_verify(ctx, &compact, hash.data(), pk.raw()), 1);

  secp256k1_ecdsa_signature der;
  ASSERT_EQ(secp256k1_ecdsa_signature_parse_der(ctx, &der, sig.data() + 65, sig.size() - 65), 1);
  std::array<std::uint8_t, 64> back{};
  secp256k1_ecdsa_signature_serialize_compact(ctx, back.data(), &der);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), sig.begin())) << "DER holds the same r and s";

  secp256k1_ecdsa_recoverable_signature recoverable;
  ASSERT_EQ(secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &recoverable, sig.data(), sig[64]), 1);
  secp256k1_pubkey recovered;
  ASSERT_EQ(secp256k1_ecdsa_recover(ctx, &recovered, &recoverable, hash.data()), 1);
  EXPECT_TRUE(crypto::Point::from_raw(recovered) == pk) << "the recovery byte gives the key back";
}

// The error of a failed run as the type the protocol reported.
template <class E>
const E* error_as(const BoxedError& e) {
  return dynamic_cast<const E*>(&e.get());
}

// x = (k_0, ζ_0, k_1, ζ_1, ...)
inline std::vector<crypto::Scalar> interleave(const std::vector<crypto::Scalar>& k,
                                              const std::vector<crypto::Scalar>& zeta) {
  std::vector<crypto::Scalar> x;
  for (std::size_t i = 0; i < k.size(); ++i) {
    x.push_back(k[i]);
    x.push_back(zeta[i]);
  }
  return x;
}

}  // namespace lumenar::ecdsa::testing
