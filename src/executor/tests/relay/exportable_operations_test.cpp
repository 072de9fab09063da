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
    std::vector<std::string> expected;  // each a prefix of the party's text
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
        EXPECT_NE(got[i], "ok") << "party " << i;  // any failure: the stranger breaks every handshake
        continue;
      }
      EXPECT_EQ(got[i].substr(0, c.expected[i].size()), c.expected[i]) << "party " << i << ": " << got[i];
    }
  }
}

}  // namespace
}  // namespace lumenar::executor
