// Whole protocol runs among honest parties in process, with one message in
// flight replaced by hostile bytes: every reader of every round meets them
// inside the protocol itself, with the state the round really has. The
// input is
//   protocol selector, the message to replace (u16, an index into the
//   honest run's messages in key order), mode, then the replacement;
// mode 0 keeps the message's instance tag and replaces its payload (the
// reader sees the bytes), mode 1 replaces the whole plaintext (tag
// included), mode 2 delivers the message twice, mode 3 drops it.
//
// Protocols: ECDSA key generation (3 parties, threshold 2), signing and
// extraction with its key (2 parties) and resharing to a new party; the
// legacy generation's key generation, extraction and refresh; FROST key
// generation (3 parties, threshold 2), resharing to a new party and signing;
// the engine's ECDSA refresh, reshare and import handlers.
// Every party must end (the run has a time limit as a session has), and
// nothing may crash. With the replacement equal to the original message the
// run must succeed: the seeds are such runs.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ecdsa/extract.hpp"
#include "ecdsa/keygen.hpp"
#include "ecdsa/keys.hpp"
#include "ecdsa/share_handlers.hpp"
#include "ecdsa/sign/sign.hpp"
#include "ecdsa_legacy/extract.hpp"
#include "ecdsa_legacy/keygen.hpp"
#include "frost_ed25519/dkg.hpp"
#include "frost_ed25519/sign.hpp"
#include "fuzz_support.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/in_process.hpp"

namespace {

using namespace lumenar;
namespace asio = boost::asio;
using fuzz::check;
using fuzz::Input;
using mpc::Executor;
using mpc::PartyId;

mpc::NumberOfParties count(std::uint16_t n) { return mpc::NumberOfParties::create(n).value(); }

// One protocol as the run sees it: each party's run yields whether it succeeded.
using Run = std::function<asio::awaitable<bool>(Executor)>;

// A message named so that every run of the same protocol names it alike:
// sub-protocols run concurrently (on worker threads too), so the order in
// which a session sends varies, but within one instance a party sends to a
// peer in program order.
struct MessageKey {
  std::uint16_t from = 0;
  std::uint16_t to = 0;
  mpc::UcTag tag{};
  std::size_t nth = 0;  // among the messages with the same sender, recipient and tag
  friend auto operator<=>(const MessageKey&, const MessageKey&) = default;
};

struct Alteration {
  MessageKey key;
  std::uint8_t mode = 0;
  std::vector<std::uint8_t> bytes;
};

struct Session {
  std::vector<bool> succeeded;
  std::map<MessageKey, std::vector<std::uint8_t>> sent;  // every plaintext before the change
};

asio::awaitable<void> run_party(mpc::ExecutorConfig config, std::vector<PartyId> all, const Run* run, bool* out) {
  auto root = mpc::build_executor(config, mpc::root_uc_tag(), all);
  check(root.has_value());
  auto loop = co_await mpc::executor_task(std::move(config));
  *out = co_await (*run)(std::move(*root));
  (void)co_await loop.join();
}

// `n` parties on one thread with fixed session seeds, so that a run repeats
// exactly. A run ends when every party has, or when nothing has happened for
// a while (every party waits for a message that will not come, which a
// relay's time limit ends), or after two seconds in all.
Session run_session(std::uint16_t n, const Run& run, const std::optional<Alteration>& alteration) {
  auto network = mpc::InProcessNetwork::create(n);
  asio::io_context io;
  Session session;
  std::map<std::tuple<std::uint16_t, std::uint16_t, mpc::UcTag>, std::size_t> counts;
  network->set_filter([&](PartyId from, PartyId to, mpc::Plaintext& bytes) {
    MessageKey key{.from = from.value(), .to = to.value()};
    if (bytes.size() >= mpc::kUcTagSize) std::copy(bytes.end() - mpc::kUcTagSize, bytes.end(), key.tag.begin());
    key.nth = counts[{key.from, key.to, key.tag}]++;
    session.sent.emplace(key, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    if (!alteration || alteration->key != key) return mpc::FilterAction::Deliver;
    switch (alteration->mode % 4) {
      case 0: {
        const std::size_t keep = std::min(bytes.size(), mpc::kUcTagSize);
        mpc::Plaintext changed(alteration->bytes.begin(), alteration->bytes.end());
        changed.insert(changed.end(), bytes.end() - static_cast<std::ptrdiff_t>(keep), bytes.end());
        bytes = std::move(changed);
        return mpc::FilterAction::Deliver;
      }
      case 1:
        bytes = mpc::Plaintext(alteration->bytes.begin(), alteration->bytes.end());
        return mpc::FilterAction::Deliver;
      case 2: {
        // The copy arrives after the original (the filter runs under the
        // network's lock, so it is injected from outside it).
        std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
        asio::post(io, [&network, from, to, copy = std::move(copy)] { network->inject(to, from, copy); });
        return mpc::FilterAction::Deliver;
      }
      default:
        return mpc::FilterAction::Drop;
    }
  });
  std::vector<std::unique_ptr<bool>> flags;
  std::vector<PartyId> all;
  for (std::uint16_t i = 1; i <= n; ++i) all.emplace_back(i);
  for (PartyId p : all) {
    mpc::ExecutorConfig config;
    config.transport = network->transport(p);
    SecretArray<32> seed;
    seed.span()[0] = static_cast<std::uint8_t>(p.value());
    config.seed = seed;
    flags.push_back(std::make_unique<bool>(false));
    asio::co_spawn(asio::make_strand(io), run_party(std::move(config), all, &run, flags.back().get()),
                   [](std::exception_ptr e) {
                     // An exception out of a protocol (an internal error) is a finding.
                     if (e) std::rethrow_exception(e);
                   });
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!io.stopped() && std::chrono::steady_clock::now() < limit) {
    // Every step runs on this thread (no worker threads): a pause is a stall.
    if (io.run_one_for(std::chrono::milliseconds(5)) == 0) break;
  }
  for (const auto& f : flags) session.succeeded.push_back(*f);
  network->set_filter({});
  return session;
}

// ---- Keys for the runs that need one, made once by honest runs ----

template <class Key>
struct Keys {
  std::vector<std::optional<Key>> by_party;  // index i: PartyId i+1
};

template <class Key, class Make>
Keys<Key> honest_keys(std::uint16_t n, Make make) {
  Keys<Key> keys;
  keys.by_party.resize(n);
  const Run run = [&keys, make](Executor exec) -> asio::awaitable<bool> {
    const PartyId me = exec.party_id();
    auto key = co_await make(std::move(exec));
    if (!key.ok()) co_return false;
    keys.by_party[me.value() - 1].emplace(std::move(key).value());
    co_return true;
  };
  const Session s = run_session(n, run, std::nullopt);
  for (bool ok : s.succeeded) check(ok);
  return keys;
}

const Keys<ecdsa::KeyPair>& ecdsa_keys() {
  static const auto keys =
      honest_keys<ecdsa::KeyPair>(3, [](Executor e) { return ecdsa::ecdsa_keygen_latest(std::move(e), count(2)); });
  return keys;
}

const Keys<ecdsa_legacy::LegacyKeyPair>& legacy_keys() {
  static const auto keys = honest_keys<ecdsa_legacy::LegacyKeyPair>(
      3, [](Executor e) { return ecdsa_legacy::legacy_keygen(std::move(e), count(2)); });
  return keys;
}

const Keys<frost_ed25519::FrostKeyShare>& frost_keys() {
  static const auto keys = honest_keys<frost_ed25519::FrostKeyShare>(
      3, [](Executor e) { return frost_ed25519::ed25519_keygen_latest(std::move(e), count(2)); });
  return keys;
}

// ---- The protocols ----

struct Protocol {
  const char* name;
  std::uint16_t parties;
  Run run;
};

const std::vector<Protocol>& protocols() {
  static const std::vector<Protocol> all = {
      {"ecdsa-keygen", 3,
       [](Executor e) -> asio::awaitable<bool> {
         auto r = co_await ecdsa::ecdsa_keygen_latest(std::move(e), count(2));
         co_return r.ok();
       }},
      {"ecdsa-sign", 2,
       [](Executor e) -> asio::awaitable<bool> {
         const ecdsa::KeyPair key = *ecdsa_keys().by_party[e.party_id().value() - 1];
         ecdsa::MessageHash hash{};
         hash.fill(0x42);
         auto r = co_await ecdsa::ecdsa_sign_latest(std::move(e), key, hash);
         co_return r.ok();
       }},
      {"ecdsa-extract", 2,
       [](Executor e) -> asio::awaitable<bool> {
         const ecdsa::KeyPair key = *ecdsa_keys().by_party[e.party_id().value() - 1];
         auto r = co_await ecdsa::ecdsa_extract_latest(std::move(e), key, PartyId(1));
         co_return r.ok();
       }},
      {"legacy-keygen", 3,
       [](Executor e) -> asio::awaitable<bool> {
         auto r = co_await ecdsa_legacy::legacy_keygen(std::move(e), count(2));
         co_return r.ok();
       }},
      {"legacy-extract", 2,
       [](Executor e) -> asio::awaitable<bool> {
         const ecdsa_legacy::LegacyKeyPair key = *legacy_keys().by_party[e.party_id().value() - 1];
         auto r = co_await ecdsa_legacy::legacy_extract_key(std::move(e), key, PartyId(2));
         co_return r.ok();
       }},
      {"frost-keygen", 3,
       [](Executor e) -> asio::awaitable<bool> {
         auto r = co_await frost_ed25519::ed25519_keygen_latest(std::move(e), count(2));
         co_return r.ok();
       }},
      {"ecdsa-reshare", 3,
       // Holders 1 and 2 of the 2-of-3 key, party 3 joining without a share.
       [](Executor e) -> asio::awaitable<bool> {
         const PartyId me = e.party_id();
         const ecdsa::KeyPair& any = *ecdsa_keys().by_party[0];
         if (me == PartyId(3)) {
           auto r = co_await ecdsa::reshare_as_new_party(
               std::move(e), count(2), ecdsa::encode_point_compressed(any.public_key), any.chain_code);
           co_return r.ok();
         }
         const ecdsa::KeyPair key = *ecdsa_keys().by_party[me.value() - 1];
         auto r = co_await ecdsa::keygen_inner_holder(std::move(e), key, {PartyId(1), PartyId(2)}, count(2));
         co_return r.ok();
       }},
      {"legacy-refresh", 3,
       [](Executor e) -> asio::awaitable<bool> {
         const ecdsa_legacy::LegacyKeyPair key = *legacy_keys().by_party[e.party_id().value() - 1];
         auto r = co_await ecdsa_legacy::reshare(std::move(e), key);
         co_return r.ok();
       }},
      {"frost-reshare", 3,
       [](Executor e) -> asio::awaitable<bool> {
         const PartyId me = e.party_id();
         const frost_ed25519::FrostKeyShare& any = *frost_keys().by_party[0];
         if (me == PartyId(3)) {
           auto r = co_await frost_ed25519::frost_keygen_two_rounds(std::move(e), any.group_public_key.to_bytes(),
                                                                    any.chain_code, count(2));
           co_return r.ok();
         }
         const frost_ed25519::FrostKeyShare key = *frost_keys().by_party[me.value() - 1];
         auto r =
             co_await frost_ed25519::frost_reshare_two_rounds(std::move(e), key, {PartyId(1), PartyId(2)}, count(2));
         co_return r.ok();
       }},
      // The engine's ECDSA handlers around the protocols: the transport-key
      // refresh, the holders' announcements of a reshare, the importer's.
      {"ecdsa-refresh-handler", 3,
       [](Executor e) -> asio::awaitable<bool> {
         const ecdsa::KeyPair key = *ecdsa_keys().by_party[e.party_id().value() - 1];
         auto r = co_await executor::ecdsa_refresh_latest(std::move(e), key, {});
         co_return r.ok();
       }},
      {"ecdsa-reshare-handler", 3,
       [](Executor e) -> asio::awaitable<bool> {
         const PartyId me = e.party_id();
         if (me == PartyId(3)) {
           auto r = co_await executor::ecdsa_reshare_new_party_latest(std::move(e), count(2), {});
           co_return r.ok();
         }
         const ecdsa::KeyPair key = *ecdsa_keys().by_party[me.value() - 1];
         auto r = co_await executor::ecdsa_reshare_remaining_party_latest(std::move(e), key, {PartyId(1), PartyId(2)},
                                                                          count(2), {});
         co_return r.ok();
       }},
      {"ecdsa-import-handler", 3,
       [](Executor e) -> asio::awaitable<bool> {
         if (e.party_id() == PartyId(1)) {
           SecretArray<32> key;
           key.span()[31] = 7;
           auto r = co_await executor::ecdsa_import_importer_latest(std::move(e), count(2), std::move(key),
                                                                    std::nullopt, {});
           co_return r.ok();
         }
         auto r = co_await executor::ecdsa_import_recipient_latest(std::move(e), count(2), {});
         co_return r.ok();
       }},
      {"frost-sign", 2,
       [](Executor e) -> asio::awaitable<bool> {
         const frost_ed25519::FrostKeyShare key = *frost_keys().by_party[e.party_id().value() - 1];
         auto r = co_await frost_ed25519::frost_sign(std::move(e), {'f', 'u', 'z', 'z'}, key);
         co_return r.ok();
       }},
  };
  return all;
}

// The honest run of each protocol, message by message.
const std::vector<Session>& honest_sessions() {
  static const std::vector<Session> sessions = [] {
    std::vector<Session> out;
    for (const Protocol& p : protocols()) {
      out.push_back(run_session(p.parties, p.run, std::nullopt));
      for (bool ok : out.back().succeeded) check(ok);
    }
    return out;
  }();
  return sessions;
}

std::span<const std::uint8_t> payload_of(const std::vector<std::uint8_t>& message) {
  return std::span(message).first(message.size() - std::min(message.size(), mpc::kUcTagSize));
}

fuzz::Seeds make_seeds() {
  fuzz::Seeds seeds;
  for (std::size_t p = 0; p < protocols().size(); ++p) {
    const Protocol& protocol = protocols()[p];
    const Session& honest = honest_sessions()[p];
    // Every message of each run, unchanged: the fuzzer starts from the real
    // bytes of every kind at its place in the run.
    std::size_t i = 0;
    for (const auto& [key, message] : honest.sent) {
      fuzz::Seed s(static_cast<std::uint8_t>(p));
      s.u16(static_cast<std::uint16_t>(i)).u8(0).bytes(payload_of(message));
      seeds.emplace_back(std::string(protocol.name) + "-" + std::to_string(i++), std::move(s));
    }
  }
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Signing's heavy steps then run inline, in order, on the session's
  // thread: a run repeats exactly and a pause in it is a stall.
  setenv("LUMENAR_WORKER_THREADS", "1", 1);
  fuzz::write_seeds_if_asked(make_seeds);
  // The keys first, outside any measured input.
  (void)ecdsa_keys();
  (void)legacy_keys();
  (void)frost_keys();
  (void)honest_sessions();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::size_t p = in.u8() % protocols().size();
  // The message is picked among those of the honest run, in key order.
  const auto& honest = honest_sessions()[p].sent;
  auto picked = honest.begin();
  std::advance(picked, in.u16() % honest.size());
  Alteration alteration;
  alteration.key = picked->first;
  alteration.mode = in.u8();
  const auto rest = in.rest();
  alteration.bytes.assign(rest.begin(), rest.end());
  const Session session = run_session(protocols()[p].parties, protocols()[p].run, alteration);
  // A message replaced by its own bytes changes nothing: the run repeats the
  // honest one exactly and succeeds.
  if (alteration.mode % 4 == 0) {
    const auto original = payload_of(picked->second);
    if (std::equal(original.begin(), original.end(), rest.begin(), rest.end())) {
      for (bool ok : session.succeeded) check(ok);
    }
  }
  return 0;
}
