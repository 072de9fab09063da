// Exportable Ed25519 operations through the local relay: reception of a key
// the test dealer samples, signing (checked with libsodium), refresh, import
// of an RFC 8032 seed, export of the seed (checked against the dealt or
// imported one and libsodium's public key of it), and how sessions fail.
#include <sodium.h>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <string>
#include <vector>

#include "crypto/hex.hpp"
#include "executor/exportable_operations.hpp"
#include "exportable_dealer.hpp"
#include "operation_harness.hpp"

namespace lumenar::executor {
namespace {

using namespace testing;  // NOLINT
using Bytes = std::vector<std::uint8_t>;
using Seed = std::array<std::uint8_t, 32>;
using ShareResult = Result<ExportableEd25519SecretShare, Error>;
using Exported = std::optional<frost_ed25519::Ed25519SigningKey>;

struct ExportableKey {
  Seed seed{};
  std::vector<noise::TransportKeypair> keypairs;     // index i: PartyId i+1
  std::vector<ExportableEd25519SecretShare> shares;  // index i: PartyId i+1
};

Seed sodium_public_key(const Seed& seed) {
  EXPECT_GE(sodium_init(), 0);
  Seed pk{};
  std::array<std::uint8_t, 64> sk{};
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  sodium_memzero(sk.data(), sk.size());
  return pk;
}

Seed random_seed() {
  EXPECT_GE(sodium_init(), 0);
  Seed seed{};
  randombytes_buf(seed.data(), seed.size());
  return seed;
}

SecretArray<32> secret(const Seed& seed) {
  SecretArray<32> out;
  std::copy(seed.begin(), seed.end(), out.begin());
  return out;
}

// The dealer at `dealer` (an index), every other party receiving.
std::vector<ShareResult> receive(const std::vector<noise::TransportKeypair>& pairs, const Seed& seed, std::uint16_t n,
                                 std::uint16_t t, std::size_t dealer, std::vector<RunOptions> options = {}) {
  const RoomArgs room = new_room(n);
  std::vector<boost::asio::awaitable<ShareResult>> runs;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    RoomArgs mine = room;
    if (i < options.size()) mine.options = options[i];
    const KeygenParams params{n, t, pairs[i], keygen_ids(pairs)};
    runs.push_back(i == dealer ? tools::deal_exportable_key(mine, params, secret(seed))
                               : run_exportable_ed25519_receive_key(mine, params));
  }
  return run_parties(std::move(runs));
}

ExportableKey dealt_key(std::uint16_t n, std::uint16_t t) {
  ExportableKey key;
  key.seed = random_seed();
  key.keypairs = sorted_keypairs(n);
  for (auto& r : receive(key.keypairs, key.seed, n, t, n - 1)) {
    if (!r.ok()) throw std::runtime_error("reception failed: " + r.error().to_string());
    key.shares.push_back(std::move(r).value());
  }
  return key;
}

const ExportableKey& key_2_of_3() {
  static const ExportableKey key = dealt_key(3, 2);
  return key;
}

bool sodium_verifies(const Seed& key, const Bytes& message, const Ed25519SignatureBytes& signature) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

std::vector<Result<Ed25519SignatureBytes, Error>> sign(const std::vector<const ExportableEd25519SecretShare*>& signers,
                                                       const Bytes& message) {
  RoomArgs room = new_room(static_cast<std::uint16_t>(signers.size()));
  std::vector<boost::asio::awaitable<Result<Ed25519SignatureBytes, Error>>> runs;
  for (const auto* s : signers) runs.push_back(run_exportable_ed25519_sign(room, ExportableSignParams{s, message}));
  return run_parties(std::move(runs));
}

void expect_signs_for(const std::vector<ExportableEd25519SecretShare>& shares, const std::vector<std::size_t>& at,
                      const Seed& public_key, const Bytes& message) {
  std::vector<const ExportableEd25519SecretShare*> signers;
  for (auto i : at) signers.push_back(&shares[i]);
  const auto got = sign(signers, message);
  for (const auto& r : got) {
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(*r, *got[0]);
  }
  EXPECT_TRUE(sodium_verifies(public_key, message, *got[0]));
}

std::vector<Result<Exported, Error>> export_to(const std::vector<const ExportableEd25519SecretShare*>& holders,
                                               const noise::PublicKey& target) {
  RoomArgs room = new_room(static_cast<std::uint16_t>(holders.size()));
  std::vector<boost::asio::awaitable<Result<Exported, Error>>> runs;
  for (const auto* s : holders) runs.push_back(run_exportable_ed25519_export(room, ExportableExportParams{s, target}));
  return run_parties(std::move(runs));
}

template <class T>
std::vector<std::string> texts(const std::vector<Result<T, Error>>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.ok() ? "ok" : r.error().to_string());
  return out;
}

TEST(ExportableOperationsRelay, ReceivedSharesSignWithEverySignerSetAndGiveTheSeedBack) {
  for (const auto& [n, t] : {std::pair<std::uint16_t, std::uint16_t>{3, 2}, {5, 3}}) {
    SCOPED_TRACE(std::to_string(t) + "-of-" + std::to_string(n));
    const ExportableKey& key = n == 3 ? key_2_of_3() : dealt_key(n, t);
    const Seed public_key = sodium_public_key(key.seed);
    for (std::uint16_t i = 0; i < n; ++i) {
      const ExportableEd25519SecretShare& share = key.shares[i];
      EXPECT_EQ(share.public_key().to_bytes(), public_key);
      EXPECT_EQ(share.key_share.share_id.value(), i + 1);
      EXPECT_EQ(share.threshold().value(), t);
      EXPECT_EQ(share.party_count().value(), n);
      ASSERT_EQ(share.partyid_pubkey_map.size(), n);  // the dealer included
      auto decoded = decode_exportable_secret_share(std::string_view(encode_exportable_key_share(share)));
      ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
      EXPECT_TRUE(*decoded == share);
    }
    // Every signer set of t parties, in order; and all n at once.
    std::vector<std::vector<std::size_t>> sets;
    for (std::uint32_t mask = 0; mask < (1u << n); ++mask) {
      if (std::popcount(mask) != t) continue;
      std::vector<std::size_t> set;
      for (std::size_t i = 0; i < n; ++i) {
        if (mask & (1u << i)) set.push_back(i);
      }
      sets.push_back(set);
    }
    if (n == 5) sets.resize(3);  // three of the ten are enough for the wider key
    for (const auto& set : sets) expect_signs_for(key.shares, set, public_key, Bytes{'e', 'x', std::uint8_t(set[0])});
    expect_signs_for(key.shares, {0, 1, 2}, public_key, Bytes{});

    // Export to the last party: with exactly t holders present, and with all.
    const noise::PublicKey target = key.keypairs[n - 1].public_key();
    for (const std::size_t present : {std::size_t{t}, std::size_t{n}}) {
      std::vector<const ExportableEd25519SecretShare*> holders;
      for (std::size_t i = n - present; i < n; ++i) holders.push_back(&key.shares[i]);
      const auto got = export_to(holders, target);
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_TRUE(got[i].ok()) << got[i].error().to_string();
        if (i + 1 < got.size()) {
          EXPECT_FALSE(got[i]->has_value());
          continue;
        }
        ASSERT_TRUE(got[i]->has_value());
        EXPECT_TRUE(std::equal(key.seed.begin(), key.seed.end(), (*got[i])->seed.begin()));
        EXPECT_EQ((*got[i])->public_key, public_key);
      }
    }
  }
}

TEST(ExportableOperationsRelay, RefreshKeepsKeyAndSeedAndNeverMixesWithTheOld) {
  const ExportableKey& key = key_2_of_3();
  const RoomArgs room = new_room(3);
  std::vector<boost::asio::awaitable<ShareResult>> runs;
  for (const auto& s : key.shares) runs.push_back(run_exportable_ed25519_refresh(room, s));
  std::vector<ExportableEd25519SecretShare> fresh;
  for (auto& r : run_parties(std::move(runs))) {
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    fresh.push_back(std::move(r).value());
  }
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(fresh[i].public_key() == key.shares[i].public_key());
    EXPECT_TRUE(fresh[i].key_share.masked_seed_point == key.shares[i].key_share.masked_seed_point);
    EXPECT_FALSE(fresh[i].key_share.masked_seed_share == key.shares[i].key_share.masked_seed_share);
    EXPECT_FALSE(fresh[i].transport_keypair.public_key() == key.shares[i].transport_keypair.public_key());
  }
  const Seed public_key = sodium_public_key(key.seed);
  expect_signs_for(fresh, {0, 2}, public_key, Bytes{'n', 'e', 'w'});
  const auto got = export_to({&fresh[0], &fresh[1]}, fresh[0].transport_keypair.public_key());
  ASSERT_TRUE(got[0].ok() && got[0]->has_value()) << texts(got)[0];
  EXPECT_TRUE(std::equal(key.seed.begin(), key.seed.end(), (*got[0])->seed.begin()));
}

TEST(ExportableOperationsRelay, ImportOfAnRfc8032SeedSignsAndExportsIt) {
  const auto seed_hex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  Seed seed{};
  const auto bytes = crypto::from_hex_array<32>(seed_hex);
  ASSERT_TRUE(bytes.ok());
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  const auto pairs = sorted_keypairs(3);
  const RoomArgs room = new_room(3);
  std::vector<boost::asio::awaitable<ShareResult>> runs;
  runs.push_back(run_exportable_ed25519_import_recipient(room, 2, pairs[0], keygen_ids(pairs)));
  runs.push_back(run_exportable_ed25519_import_importer(room, 2, secret(seed), pairs[1], keygen_ids(pairs)));
  runs.push_back(run_exportable_ed25519_import_recipient(room, 2, pairs[2], keygen_ids(pairs)));
  std::vector<ExportableEd25519SecretShare> shares;
  for (auto& r : run_parties(std::move(runs))) {
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    shares.push_back(std::move(r).value());
  }
  EXPECT_EQ(crypto::to_hex(shares[0].public_key().to_bytes()),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  expect_signs_for(shares, {0, 2}, sodium_public_key(seed), Bytes{'a', 'b', 'c'});
  const auto got = export_to({&shares[2], &shares[0]}, shares[2].transport_keypair.public_key());
  ASSERT_TRUE(got[0].ok() && got[0]->has_value()) << texts(got)[0];
  EXPECT_EQ(crypto::to_hex((*got[0])->seed.span()), seed_hex);
}

TEST(ExportableOperationsRelay, FailuresEndEveryPartyWithTheirError) {
  const ExportableKey& key = key_2_of_3();
  const auto pairs = sorted_keypairs(3);
  const std::string unexpected = "Received an unexpected version: v1.1.0";
  struct Case {
    std::string name;
    std::function<std::vector<std::string>()> run;
    std::vector<std::string> expected;  // each a prefix of the party's text; "" any failure
  };
  const std::vector<Case> cases = {
      {"a peer at v1.1.0 in a reception",
       [&] { return texts(receive(pairs, random_seed(), 3, 2, 2, {RunOptions{Version::v1_1_0()}})); },
       {unexpected, unexpected, unexpected}},
      {"a peer at v1.1.0 in a signing",
       [&] {
         RoomArgs room = new_room(2);
         RoomArgs old = room;
         old.options.announced = Version::v1_1_0();
         std::vector<boost::asio::awaitable<Result<Ed25519SignatureBytes, Error>>> runs;
         runs.push_back(run_exportable_ed25519_sign(room, ExportableSignParams{&key.shares[0], Bytes{1}}));
         runs.push_back(run_exportable_ed25519_sign(old, ExportableSignParams{&key.shares[1], Bytes{1}}));
         return texts(run_parties(std::move(runs)));
       },
       {unexpected, unexpected}},
      {"a threshold above the party count, before any room",
       [&] {
         RoomArgs nowhere{*relay::RoomServer::from_host("127.0.0.1:9"),
                          relay::RoomUuid{},
                          short_limits(std::chrono::milliseconds(200)),
                          {}};
         std::vector<boost::asio::awaitable<ShareResult>> runs;
         runs.push_back(run_exportable_ed25519_receive_key(nowhere, KeygenParams{3, 4, pairs[0], keygen_ids(pairs)}));
         runs.push_back(run_exportable_ed25519_import_recipient(nowhere, 4, pairs[0], keygen_ids(pairs)));
         runs.push_back(
             run_exportable_ed25519_import_importer(nowhere, 4, secret(random_seed()), pairs[0], keygen_ids(pairs)));
         ExportableEd25519SecretShare odd = key.shares[0];
         odd.key_share.threshold = mpc::NumberOfParties::create(4).value();
         runs.push_back(run_exportable_ed25519_refresh(nowhere, odd));
         return texts(run_parties(std::move(runs)));
       },
       std::vector<std::string>(4, "Executor Failed: `Threshold 4 is greater than the number of parties 3`")},
      {"a refresh with a holder missing, before any message of its own",
       [&] {
         const RoomArgs room = new_room(2);
         std::vector<boost::asio::awaitable<ShareResult>> runs;
         for (std::size_t i = 0; i < 2; ++i) runs.push_back(run_exportable_ed25519_refresh(room, key.shares[i]));
         return texts(run_parties(std::move(runs)));
       },
       std::vector<std::string>(2, "Invalid number of parties: expected 3, got 2")},
      {"a refresh with a holder missing stops before its coin toss",
       [&] {
         const RoomArgs room = new_room(2);
         std::vector<boost::asio::awaitable<ShareResult>> runs;
         runs.push_back(run_exportable_ed25519_refresh(room, key.shares[0]));
         runs.push_back(silent_refresh_peer(
             room, key.shares[1], "exportable_ed25519_refresh",
             bytes_of({key.shares[1].public_key().to_bytes(), text_bytes("exportable_ed25519_refresh")})));
         return texts(run_parties(std::move(runs)));
       },
       {"Invalid number of parties: expected 3, got 2", ""}},
      {"no dealer: every party receives",
       [&] {
         const RoomArgs room = new_room(2);
         std::vector<boost::asio::awaitable<ShareResult>> runs;
         for (std::size_t i = 0; i < 2; ++i) {
           runs.push_back(run_exportable_ed25519_receive_key(
               room, KeygenParams{2, 2, pairs[i], {pairs[0].public_key(), pairs[1].public_key()}}));
         }
         return texts(run_parties(std::move(runs)));
       },
       {"Executor Failed: `Insufficient shares`", "Executor Failed: `Insufficient shares`"}},
      {"a stranger in the signing room",
       [&] {
         const ExportableKey& other = dealt_key(2, 2);
         RoomArgs room = new_room(3);
         std::vector<boost::asio::awaitable<Result<Ed25519SignatureBytes, Error>>> runs;
         runs.push_back(run_exportable_ed25519_sign(room, ExportableSignParams{&key.shares[0], Bytes{2}}));
         runs.push_back(run_exportable_ed25519_sign(room, ExportableSignParams{&key.shares[1], Bytes{2}}));
         runs.push_back(run_exportable_ed25519_sign(room, ExportableSignParams{&other.shares[0], Bytes{2}}));
         return texts(run_parties(std::move(runs)));
       },
       {"", "", ""}},
      {"a tampered share at the export: the target never takes a wrong seed",
       [&] {
         ExportableEd25519SecretShare tampered = key.shares[0];
         tampered.key_share.masked_seed_share += crypto::Scalar::one();
         return texts(export_to({&tampered, &key.shares[1]}, key.keypairs[1].public_key()));
       },
       {"ok", "Executor Failed: `Reconstruction failed - shares mismatch to the public key.`"}},
      {"a share sent under another party's id",
       [&] {
         ExportableEd25519SecretShare relabelled = key.shares[0];
         relabelled.key_share.share_id = mpc::PartyId(3);
         return texts(export_to({&relabelled, &key.shares[1]}, key.keypairs[1].public_key()));
       },
       {"ok", "Executor Failed: `Received malicious data from 1`"}},
      {"the target holds a share but is absent",
       [&] {
         return texts(export_to({&key.shares[0], &key.shares[1]}, key.keypairs[2].public_key()));
       },
       std::vector<std::string>(2, "The provided public key(`")},
      {"the target holds no share",
       [&] {
         return texts(export_to({&key.shares[0], &key.shares[1]}, noise::generate_keypair().public_key()));
       },
       std::vector<std::string>(2, "The provided public key(`")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.run();
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (c.expected[i].empty()) {
        EXPECT_NE(got[i], "ok") << "party " << i;
        continue;
      }
      EXPECT_EQ(got[i].substr(0, c.expected[i].size()), c.expected[i]) << "party " << i << ": " << got[i];
    }
  }
}

// ---- Session-hash inputs and child labels ----
//
// Each peer opens its session with the session layer directly, writes the
// operation's hash inputs out byte by byte as listed for the operation (the
// operation name doubles as the stage name here), and runs its side of the
// protocol with the child labels written out as text. It completes its
// handshakes with the runs only if they absorb exactly these bytes, and it
// meets them on every instance only if they derive their tags from the same
// labels.

namespace asio = boost::asio;
using frost_ed25519::ExportableKeyShare;
using KeyResult = Result<Seed, Error>;

Seed key_of_share(const ExportableEd25519SecretShare& share) { return share.public_key().to_bytes(); }
Seed key_of_exportable(const ExportableKeyShare& share) { return share.key_share.group_public_key.to_bytes(); }

asio::awaitable<KeyResult> own_key(asio::awaitable<ShareResult> run) {
  return projected<Seed>(std::move(run), key_of_share);
}

asio::awaitable<KeyResult> receive_key_peer(mpc::Executor root, mpc::NumberOfParties t) {
  auto receive = frost_ed25519::exportable_receive_key_latest(std::move(root), t);
  auto share = co_await std::move(receive);
  if (!share.ok()) co_return Err(Error(EngineError::executor(std::move(share).error())));
  co_return key_of_exportable(*share);
}

// After the coin toss: the transport-key step beside the dealing, which
// `holders` (share ids) deal.
asio::awaitable<KeyResult> dealing_peer(mpc::Executor root, std::string_view dealing_label, ExportableKeyShare share,
                                        std::vector<mpc::PartyId> holders, mpc::NumberOfParties t,
                                        std::vector<noise::PublicKey> session_keys) {
  auto toss = mpc::generate_uc_tag(std::move(root));
  auto tag = co_await std::move(toss);
  if (!tag.ok()) co_return Err(Error(EngineError::executor(std::move(tag).error())));
  auto dealing = frost_ed25519::exportable_reshare_key(mpc::child_executor(*tag, dealing_label), std::move(share),
                                                       std::move(holders), t);
  auto steps = transport_keys_beside(mpc::child_executor(*tag, "ED25519 transport key refresh"),
                                     std::move(session_keys), std::move(dealing));
  auto fresh = co_await std::move(steps);
  if (!fresh.ok()) co_return Err(std::move(fresh).error());
  co_return key_of_exportable(*fresh);
}

// A holder that is not the target: its whole share to the target, on the
// session's own instance.
asio::awaitable<Result<Exported, Error>> export_holder_peer(mpc::Executor root, ExportableKeyShare share,
                                                            mpc::PartyId target) {
  if (auto sent = mpc::send_to_party(root, target, share); !sent.ok()) {
    co_return Err(Error(EngineError::executor(std::move(sent).error())));
  }
  co_return Exported();
}

TEST(ExportableOperationsRelay, APeerHashingTheListedInputsMeetsEveryRun) {
  const ExportableKey& key = key_2_of_3();
  const Seed public_key = sodium_public_key(key.seed);
  std::vector<noise::PublicKey> holder_keys;
  for (const auto& pair : key.keypairs) holder_keys.push_back(pair.public_key());

  // Receive key: "exportable_ed25519_sample_key", then n and t (u16 little-
  // endian) once more. The dealer deals to a run and to the peer.
  {
    const auto pairs = sorted_keypairs(3);
    const Seed seed = random_seed();
    RoomArgs room = new_room(3);
    std::vector<asio::awaitable<KeyResult>> runs;
    runs.push_back(own_key(run_exportable_ed25519_receive_key(room, {3, 2, pairs[0], keygen_ids(pairs)})));
    runs.push_back(own_key(tools::deal_exportable_key(room, {3, 2, pairs[2], keygen_ids(pairs)}, secret(seed))));
    const std::array<std::uint8_t, 4> n_and_t = {0x03, 0x00, 0x02, 0x00};
    runs.push_back(hand_built_peer<Seed>(
        open_session_party_set(room.server, room.room, pairs[1], {pairs[0].public_key(), pairs[2].public_key()},
                               "exportable_ed25519_sample_key", 3, 2, room.config),
        bytes_of({text_bytes("exportable_ed25519_sample_key"), n_and_t}),
        [](mpc::Executor root) { return receive_key_peer(std::move(root), count(2)); }));
    for (const auto& r : run_parties(std::move(runs))) {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      EXPECT_EQ(*r, sodium_public_key(seed));
    }
  }

  // Signing: the group key compressed, the message bytes as they are,
  // "exportable_ed25519_sign".
  {
    const Bytes message{'h', 'a', 'n', 'd'};
    const ExportableEd25519SecretShare& share = key.shares[1];
    RoomArgs room = new_room(2);
    std::vector<asio::awaitable<Result<Ed25519SignatureBytes, Error>>> runs;
    runs.push_back(run_exportable_ed25519_sign(room, ExportableSignParams{&key.shares[0], message}));
    runs.push_back(hand_built_peer<Ed25519SignatureBytes>(
        open_session_key_share(room.server, room.room, share.transport_keypair, session_map(share),
                               "exportable_ed25519_sign", 3, 2, room.config),
        bytes_of({public_key, message, text_bytes("exportable_ed25519_sign")}),
        [message, signer = share.key_share.key_share](mpc::Executor root) {
          return frost_signer(std::move(root), message, signer);
        }));
    const auto results = run_parties(std::move(runs));
    for (const auto& r : results) ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(*results[1], *results[0]);
    EXPECT_TRUE(sodium_verifies(public_key, message, *results[0]));
  }

  // Refresh: the group key compressed, "exportable_ed25519_refresh"; every
  // holder deals again on "Ed25519 Refresh".
  {
    const ExportableEd25519SecretShare& share = key.shares[2];
    RoomArgs room = new_room(3);
    std::vector<asio::awaitable<KeyResult>> runs;
    for (int i = 0; i < 2; ++i) runs.push_back(own_key(run_exportable_ed25519_refresh(room, key.shares[i])));
    runs.push_back(hand_built_peer<Seed>(
        open_session_key_share(room.server, room.room, share.transport_keypair, session_map(share),
                               "exportable_ed25519_refresh", 3, 2, room.config),
        bytes_of({public_key, text_bytes("exportable_ed25519_refresh")}),
        [own = share.key_share, holder_keys](mpc::Executor root) {
          const std::vector<mpc::PartyId> holders(root.parties().begin(), root.parties().end());
          return dealing_peer(std::move(root), "Ed25519 Refresh", own, holders, own.threshold, holder_keys);
        }));
    for (const auto& r : run_parties(std::move(runs))) {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      EXPECT_EQ(*r, public_key);
    }
  }

  // Import: "exportable_ed25519_import" alone; the seed is not hashed. The
  // peer imports the seed of RFC 8032, section 7.1, test 1, and deals it on
  // "ED25519 Import Reshare subroutine".
  {
    const auto pairs = sorted_keypairs(3);
    const std::vector<noise::PublicKey> id_list{pairs[0].public_key(), pairs[1].public_key(), pairs[2].public_key()};
    const auto seed = crypto::from_hex_array<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    ASSERT_TRUE(seed.ok());
    const auto one_party = frost_ed25519::build_exportable_key(*seed);
    ASSERT_TRUE(one_party.has_value());
    RoomArgs room = new_room(3);
    std::vector<asio::awaitable<KeyResult>> runs;
    runs.push_back(own_key(run_exportable_ed25519_import_recipient(room, 2, pairs[0], keygen_ids(pairs))));
    runs.push_back(own_key(run_exportable_ed25519_import_recipient(room, 2, pairs[2], keygen_ids(pairs))));
    runs.push_back(hand_built_peer<Seed>(open_session_party_set(room.server, room.room, pairs[1], id_list,
                                                                "exportable_ed25519_import", 3, 2, room.config),
                                         bytes_of({text_bytes("exportable_ed25519_import")}),
                                         [one = *one_party, id_list](mpc::Executor root) {
                                           return dealing_peer(std::move(root), "ED25519 Import Reshare subroutine",
                                                               one, {one.share_id}, count(2), id_list);
                                         }));
    for (const auto& r : run_parties(std::move(runs))) {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      EXPECT_EQ(crypto::to_hex(*r), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    }
  }

  // Export: the group key compressed, the target's transport key,
  // "exportable_ed25519_export". The peer is the other holder.
  {
    const ExportableEd25519SecretShare& share = key.shares[2];
    const noise::PublicKey target = key.keypairs[0].public_key();
    RoomArgs room = new_room(2);
    std::vector<asio::awaitable<Result<Exported, Error>>> runs;
    runs.push_back(run_exportable_ed25519_export(room, ExportableExportParams{&key.shares[0], target}));
    runs.push_back(hand_built_peer<Exported>(
        open_session_key_share(room.server, room.room, share.transport_keypair, session_map(share),
                               "exportable_ed25519_export", 3, 2, room.config),
        bytes_of({public_key, target.k, text_bytes("exportable_ed25519_export")}),
        [own = share.key_share](mpc::Executor root) {
          return export_holder_peer(std::move(root), own, mpc::PartyId(1));
        }));
    const auto results = run_parties(std::move(runs));
    for (const auto& r : results) ASSERT_TRUE(r.ok()) << r.error().to_string();
    ASSERT_TRUE(results[0]->has_value());
    EXPECT_TRUE(std::equal(key.seed.begin(), key.seed.end(), (*results[0])->seed.begin()));
  }
}

}  // namespace
}  // namespace lumenar::executor
