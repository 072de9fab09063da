// Secrets are wiped when dropped, checked in the memory that was freed: each
// scheme's main path runs through the local relay (keygen, sign, refresh,
// export; every party's transport handshakes and cipher states along the
// way) while nothing freed is given back, then every freed block is searched
// for the run's secrets: every buffer the secret containers wiped (shares,
// nonces, seeds, cipher and transport keys, texts) and the secrets the test
// knows (share scalars and texts, transport secrets, the exported key and its
// text). What the search covers is set out in freed_memory.hpp.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/keys.hpp"
#include "executor/c_api.hpp"
#include "executor/ed25519_operations.hpp"
#include "executor/exportable_operations.hpp"
#include "executor/karvo.h"
#include "exportable_dealer.hpp"
#include "freed_memory.hpp"
#include "frost_ed25519/keys.hpp"
#include "operation_harness.hpp"

namespace lumenar::executor {
namespace {

using namespace testing;  // NOLINT
using freed_memory::Capture;
using freed_memory::Leak;

std::string report(const std::vector<Leak>& leaks) {
  std::ostringstream out;
  for (const auto& l : leaks) {
    out << l.what << " at offset " << l.offset << " of a freed block of " << l.block_size << " bytes from " << l.site
        << "\n";
  }
  return out.str();
}

template <class T>
std::vector<T> all_ok(std::vector<Result<T, Error>> results) {
  std::vector<T> out;
  for (auto& r : results) {
    if (!r.ok()) throw std::runtime_error(r.error().to_string());
    out.push_back(std::move(*r));
  }
  return out;
}

// A share's scalar, raw and as the hex it has in the share's text (whose
// other fields are public).
// (On the stack: a heap copy freed unwiped would be found by the search.)
void add_scalar(Capture& capture, const SecretArray<32>& scalar) {
  capture.add_secret("a key share scalar", scalar.span());
  std::array<char, 64> hex{};
  for (std::size_t i = 0; i < 32; ++i) {
    hex[2 * i] = "0123456789abcdef"[scalar[i] >> 4];
    hex[2 * i + 1] = "0123456789abcdef"[scalar[i] & 15];
  }
  capture.add_secret("a key share scalar's hex", std::string_view(hex.data(), hex.size()));
  secure_wipe(hex.data(), hex.size());
}

void add_keypairs(Capture& capture, const std::vector<noise::TransportKeypair>& pairs) {
  capture.ignore_wipes_in("aead_open");
  // A generator's output buffer: values drawn from it are public as often as not.
  capture.ignore_wipes_in("ChaCha8Rng4wipe", 256);
  // FROST's binding factors are hashes of public commitments; their type wipes them all the same.
  capture.ignore_wipes_in("binding_factors");
  capture.public_blocks_from("vartime");
  for (const auto& p : pairs) capture.add_secret("a transport secret", p.secret());
}

// Searches and reports; the figures say that the capture saw the run.
void expect_nothing_left(Capture& capture) {
  const std::size_t freed = capture.freed_bytes();
  const std::size_t remembered = capture.remembered_secrets();
  const auto leaks = capture.scan();
  EXPECT_GT(freed, std::size_t{1} << 16);
  EXPECT_GT(remembered, 100u);
  EXPECT_TRUE(leaks.empty()) << report(leaks);
  std::printf("searched %zu freed bytes for %zu pieces of secrets\n", freed, remembered);
}

constexpr std::array<std::uint8_t, 32> kHash = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// ---- Current-generation ECDSA (and the legacy generation under v1.1.0) ----

using EcdsaShareResult = Result<EcdsaSecretShare, Error>;
using EcdsaExport = Result<std::optional<ecdsa::ExtendedPrivateKey>, Error>;

void add_ecdsa_shares(Capture& capture, const std::vector<EcdsaSecretShare>& shares) {
  for (const auto& s : shares) {
    capture.add_secret("a transport secret", s.transport_keypair.secret());
    std::visit(
        [&](const auto& key) {
          if constexpr (requires { key.key_pair.chain_code; }) capture.add_public(key.key_pair.chain_code);
          if constexpr (requires { key.chain_code; }) capture.add_public(key.chain_code);
          if constexpr (requires { key.key_pair.secret_share; }) {
            add_scalar(capture, key.key_pair.secret_share.to_bytes());
          } else if constexpr (requires { key.key_pair.secret; }) {
            add_scalar(capture, key.key_pair.secret.to_bytes());
          } else if constexpr (requires { key.secret_share; }) {
            add_scalar(capture, key.secret_share.to_bytes());
          }
        },
        s.key);
  }
}

// Keygen 2-of-3, a signature by two, a refresh by all, an export to party 1.
void ecdsa_main_path(RunOptions options, bool sign) {
  const auto pairs = sorted_keypairs(3);
  // Rooms first: creating one is the caller's business, not a party's.
  const RoomArgs room{new_room(3).server, create_room(3), {}, options};
  const RoomArgs sign_room{room.server, create_room(2), {}, options};
  const RoomArgs refresh_room{room.server, create_room(3), {}, options};
  const RoomArgs export_room{room.server, create_room(2), {}, options};
  Capture capture;
  add_keypairs(capture, pairs);
  {
    std::vector<boost::asio::awaitable<EcdsaShareResult>> runs;
    for (const auto& p : pairs) runs.push_back(run_ecdsa_keygen(room, KeygenParams{3, 2, p, keygen_ids(pairs)}));
    const auto shares = all_ok(run_parties(std::move(runs)));
    add_ecdsa_shares(capture, shares);

    if (sign) {
      // The derivation's tweak is public (the key's public half gives it); its scalar type wipes it.
      // Under v1.1.0 the keygen gives legacy shares, which sign in their own generation.
      const ecdsa::ExtendedPublicKey root = std::visit(
          [](const auto& key) {
            if constexpr (requires { key.key_pair.chain_code; }) {
              return ecdsa::ExtendedPublicKey{key.key_pair.chain_code, key.key_pair.public_key, 0, {}, 0};
            } else if constexpr (requires { key.chain_code; }) {
              return ecdsa::ExtendedPublicKey{key.chain_code, key.public_key, 0, {}, 0};
            } else {
              throw std::logic_error("a share without a chain code");
              return ecdsa::ExtendedPublicKey{};
            }
          },
          shares[0].key);
      const auto derived = ecdsa::derive_along_path(root, std::vector<std::uint32_t>{1, 2});
      ASSERT_TRUE(derived.has_value());
      capture.add_public(derived->tweak.to_bytes().span());
      capture.add_public(kHash);  // as a scalar, too
      std::vector<boost::asio::awaitable<Result<SignatureRecord, Error>>> signs;
      for (int i = 0; i < 2; ++i) signs.push_back(run_ecdsa_sign(sign_room, SignParams{&shares[i], kHash, {1, 2}}));
      for (auto& s : run_parties(std::move(signs))) {
        ASSERT_TRUE(s.ok()) << s.error().to_string();
        capture.add_public(*s);
      }
    }

    std::vector<boost::asio::awaitable<EcdsaShareResult>> refreshes;
    for (const auto& s : shares) refreshes.push_back(run_ecdsa_refresh(refresh_room, s));
    add_ecdsa_shares(capture, all_ok(run_parties(std::move(refreshes))));

    std::vector<boost::asio::awaitable<EcdsaExport>> exports;
    for (int i = 0; i < 2; ++i) {
      exports.push_back(run_ecdsa_extract(export_room, ExportParams{&shares[i], pairs[0].public_key()}));
    }
    auto exported = run_parties(std::move(exports));
    ASSERT_TRUE(exported[0].ok()) << exported[0].error().to_string();
    ASSERT_TRUE(exported[0]->has_value());
    const ecdsa::ExtendedPrivateKey& key = **exported[0];
    capture.add_secret("the exported key", key.key.to_bytes().span());
    const SecretString text = ecdsa::encode_xprv(key);
    capture.add_secret("the exported key's text", std::string_view(text));
  }
  expect_nothing_left(capture);
}

TEST(SecretWipe, EcdsaKeygenSignRefreshExport) { ecdsa_main_path({}, true); }

TEST(SecretWipe, LegacyEcdsaKeygenSignRefreshExportUnderV110) { ecdsa_main_path(RunOptions{Version::v1_1_0()}, true); }

// ---- FROST Ed25519 ----

using EdShareResult = Result<Ed25519SecretShare, Error>;
using EdExport = Result<std::optional<frost_ed25519::Ed25519ExtendedPrivateKey>, Error>;

void add_ed25519_shares(Capture& capture, const std::vector<Ed25519SecretShare>& shares) {
  for (const auto& s : shares) {
    capture.add_secret("a transport secret", s.transport_keypair.secret());
    const auto share = ed25519_share_v1_to_v2_chaincode(s);
    add_scalar(capture, share.secret_share.to_bytes());
    capture.add_public(share.chain_code);
  }
}

TEST(SecretWipe, Ed25519KeygenSignRefreshExport) {
  const auto pairs = sorted_keypairs(3);
  const RoomArgs room = new_room(3);
  const RoomArgs sign_room = new_room(2);
  const RoomArgs refresh_room = new_room(3);
  const RoomArgs export_room = new_room(2);
  Capture capture;
  add_keypairs(capture, pairs);
  {
    std::vector<boost::asio::awaitable<EdShareResult>> runs;
    for (const auto& p : pairs) runs.push_back(run_ed25519_keygen(room, KeygenParams{3, 2, p, keygen_ids(pairs)}));
    const auto shares = all_ok(run_parties(std::move(runs)));
    add_ed25519_shares(capture, shares);

    std::vector<boost::asio::awaitable<Result<Ed25519SignatureBytes, Error>>> signs;
    for (int i = 0; i < 2; ++i) {
      signs.push_back(run_ed25519_sign(sign_room, Ed25519SignParams{&shares[i], {'h', 'i'}, {7}}));
    }
    for (auto& s : run_parties(std::move(signs))) {
      ASSERT_TRUE(s.ok()) << s.error().to_string();
      capture.add_public(*s);
    }

    std::vector<boost::asio::awaitable<EdShareResult>> refreshes;
    for (const auto& s : shares) refreshes.push_back(run_ed25519_refresh(refresh_room, s));
    add_ed25519_shares(capture, all_ok(run_parties(std::move(refreshes))));

    std::vector<boost::asio::awaitable<EdExport>> exports;
    for (int i = 0; i < 2; ++i) {
      exports.push_back(run_ed25519_extract(export_room, Ed25519ExportParams{&shares[i], pairs[0].public_key()}));
    }
    auto exported = run_parties(std::move(exports));
    ASSERT_TRUE(exported[0].ok()) << exported[0].error().to_string();
    ASSERT_TRUE(exported[0]->has_value());
    const auto& key = **exported[0];
    capture.add_secret("the exported key", key.key.to_bytes().span());
    const SecretString text = frost_ed25519::encode_ed25519_xprv(key);
    capture.add_secret("the exported key's text", std::string_view(text));
  }
  expect_nothing_left(capture);
}

// ---- Exportable Ed25519 ----

using ExportableShareResult = Result<ExportableEd25519SecretShare, Error>;

void add_exportable_shares(Capture& capture, const std::vector<ExportableEd25519SecretShare>& shares) {
  for (const auto& s : shares) {
    capture.add_secret("a transport secret", s.transport_keypair.secret());
    add_scalar(capture, s.key_share.masked_seed_share.to_bytes());
    add_scalar(capture, s.key_share.key_share.secret_share.to_bytes());
    capture.add_public(s.key_share.key_share.chain_code);
  }
}

// A seed dealt to two receivers (the dealer keeps a share too), a signature
// by the receivers, an export of the seed to the first of them, and the
// seed's text as the C interface hands it out.
TEST(SecretWipe, ExportableEd25519ReceiveSignExport) {
  const auto pairs = sorted_keypairs(3);
  const RoomArgs room = new_room(3);
  const RoomArgs sign_room = new_room(2);
  const RoomArgs export_room = new_room(2);
  Capture capture;
  add_keypairs(capture, pairs);
  {
    SecretArray<32> seed;
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(91 * i + 5);
    capture.add_secret("the dealt seed", seed.span());
    std::vector<boost::asio::awaitable<ExportableShareResult>> runs;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const KeygenParams params{3, 2, pairs[i], keygen_ids(pairs)};
      runs.push_back(i == 2 ? tools::deal_exportable_key(room, params, seed)
                            : run_exportable_ed25519_receive_key(room, params));
    }
    const auto shares = all_ok(run_parties(std::move(runs)));
    add_exportable_shares(capture, shares);

    std::vector<boost::asio::awaitable<Result<Ed25519SignatureBytes, Error>>> signs;
    for (int i = 0; i < 2; ++i) {
      signs.push_back(run_exportable_ed25519_sign(sign_room, ExportableSignParams{&shares[i], {'h', 'i'}}));
    }
    for (auto& s : run_parties(std::move(signs))) {
      ASSERT_TRUE(s.ok()) << s.error().to_string();
      capture.add_public(*s);
    }

    std::vector<boost::asio::awaitable<Result<std::optional<frost_ed25519::Ed25519SigningKey>, Error>>> exports;
    for (int i = 0; i < 2; ++i) {
      exports.push_back(
          run_exportable_ed25519_export(export_room, ExportableExportParams{&shares[i], pairs[0].public_key()}));
    }
    auto exported = run_parties(std::move(exports));
    ASSERT_TRUE(exported[0].ok()) << exported[0].error().to_string();
    ASSERT_TRUE(exported[0]->has_value());
    const auto& key = **exported[0];
    ASSERT_TRUE(std::equal(key.seed.begin(), key.seed.end(), seed.begin()));
    // The seed's text as the C interface writes it, in wiped storage.
    SecretString text(64, '\0');
    crypto::to_hex_into(key.seed.span(), std::span<char>(text.data(), 64));
    capture.add_secret("the exported seed's text", std::string_view(text));
  }
  expect_nothing_left(capture);
}

// ---- The C interface's key texts ----

// A new keygen secret and a key derived from an extended private key, handed
// out as engine strings and given back as a caller does.
TEST(SecretWipe, CInterfaceKeyTexts) {
  static const std::string xprv =
      "xprv9z4pot5VBttmtdRTWfWQmoH1taj2axGVzFqSb8C9xaxKymcFzXBDptWmT7FwuEzG3ryjH4ktypQSAewRiNMjANTtpgP4mLTj34bhnZX7UiM";
  Capture capture;
  capture.add_secret("the extended private key's text", xprv);
  for (int round = 0; round < 4; ++round) {
    HeapString id{nullptr, 0}, secret{nullptr, 0};
    ResultFFI made = karvo_init_keygen(&id, &secret);
    ASSERT_EQ(made.code, 0);
    capture.add_secret("a keygen secret text", std::string_view(secret.ptr, secret.len));
    capture.add_public(std::string_view(id.ptr, id.len));
    karvo_dealloc_heap_string(id.ptr, id.len);
    karvo_dealloc_heap_string(secret.ptr, secret.len);

    const std::uint32_t path[] = {2, static_cast<std::uint32_t>(round)};
    HeapString derived{nullptr, 0};
    ResultFFI r =
        karvo_ecdsa_derive_private_key_from_xpriv(ConstStr{xprv.data(), xprv.size()}, U32Array{path, 2}, &derived);
    ASSERT_EQ(r.code, 0);
    capture.add_secret("a derived key text", std::string_view(derived.ptr, derived.len));
    karvo_dealloc_heap_string(derived.ptr, derived.len);
  }
  const auto leaks = capture.scan();
  EXPECT_TRUE(leaks.empty()) << report(leaks);
}

// The search finds what it looks for: a copy of a wiped secret left in a
// plain buffer, and a named secret, are both reported.
TEST(SecretWipe, TheSearchFindsAnUnwipedCopy) {
  Capture capture;
  {
    SecretArray<32> secret;
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(37 * i + 11);
    auto* careless = new std::vector<std::uint8_t>(secret.begin(), secret.end());
    delete careless;
  }
  const std::array<std::uint8_t, 24> named = {9,  8,  7,  6,  5,  4,  3,   2,   1,   10,  20,  30,
                                              40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150};
  auto* text = new std::string(reinterpret_cast<const char*>(named.data()), named.size());
  delete text;
  capture.add_secret("named", named);
  const auto leaks = capture.scan();
  std::set<std::string> found;
  for (const auto& l : leaks) found.insert(l.what.substr(0, l.what.find(" (")));
  EXPECT_TRUE(found.count("a wiped buffer of 32 bytes")) << report(leaks);
  EXPECT_TRUE(found.count("named")) << report(leaks);
  EXPECT_EQ(found.size(), 2u) << report(leaks);
}

// The capture's own lists are no freed memory of the engine's: the window
// across two neighbouring entries of its public values, r's first 15 bytes
// and then r's first byte again, is no leak of the reduction's scratch value
// r - n, whose sixteenth byte it matches here (r's low half is zero, so
// r - n = r + 2^256 - n adds one to byte 15 and carries no further).
TEST(SecretWipe, TheSearchLeavesItsOwnListsAlone) {
  std::array<std::uint8_t, 32> r{};
  for (std::size_t i = 0; i < 15; ++i) r[i] = static_cast<std::uint8_t>(0x11 + 13 * i);
  r[15] = static_cast<std::uint8_t>(r[0] - 1);
  Capture capture;
  (void)crypto::Scalar::from_bytes_reduced(r);
  // As a DER integer, with the byte before r; the entries that follow grow
  // the list, so that the block holding these is freed during the capture.
  std::array<std::uint8_t, 34> der{0x02, 0x20};
  std::copy(r.begin(), r.end(), der.begin() + 2);
  capture.add_public(der);
  for (std::uint8_t round = 0; round < 8; ++round) {
    std::array<std::uint8_t, 32> other{};
    other.fill(round);
    capture.add_public(other);
  }
  EXPECT_GT(capture.remembered_secrets(), 0u);
  const auto leaks = capture.scan();
  EXPECT_TRUE(leaks.empty()) << report(leaks);
}

}  // namespace
}  // namespace lumenar::executor
