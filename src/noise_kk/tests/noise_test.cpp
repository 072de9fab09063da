/*
 * Tests the Noise KK handshake and transport state: it replays published vectors with fixed
 * ephemerals, checks X25519 key pair derivation and the refusal of low-order public keys, walks
 * the two-message handshake into transport, and pins error kinds, texts and debug forms. A friend
 * struct reads NoiseState's private fields, so tests can check that handshake secrets are zeroed
 * and, through a byte snapshot, that a refused call left every field untouched. A small JSON
 * parser loads the vector file. The Pair fixture builds an initiator and a responder from fresh
 * static keys and a shared prologue. Its handshake() runs initiator write, responder read,
 * responder write, initiator read in that order, and every transport test calls it first.
 */
#include "noise_kk/noise.hpp"
#include "support/test_paths.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace lumenar::noise {

// Reaches the private state for the checks that need it.
struct NoiseStateTestAccess {
  // Each accessor returns a reference into the state, so a test can overwrite a field as well as
  // read it; the nonce-exhaustion test sets nonces and wipes keys this way.
  static SecretArray<32>& ck(NoiseState& s) { return s.ck_; }
  static SecretArray<32>& handshake_k(NoiseState& s) { return s.hs_.k; }
  // Direction is chosen from initiator_: the initiator sends with c1_ and receives with c2_, and
  // the responder does the reverse, so one side's send_k is the other side's recv_k.
  static SecretArray<32>& send_k(NoiseState& s) { return (s.initiator_ ? s.c1_ : s.c2_).k; }
  static std::uint64_t& send_n(NoiseState& s) { return (s.initiator_ ? s.c1_ : s.c2_).n; }
  static SecretArray<32>& recv_k(NoiseState& s) { return (s.initiator_ ? s.c2_ : s.c1_).k; }
  static std::uint64_t& recv_n(NoiseState& s) { return (s.initiator_ ? s.c2_ : s.c1_).n; }
  static const SecretArray<32>& c1_k(const NoiseState& s) { return s.c1_.k; }
  static const SecretArray<32>& c2_k(const NoiseState& s) { return s.c2_.k; }
  static const TransportKeypair& own_static(const NoiseState& s) { return s.s_; }
  static const TransportKeypair& ephemeral(const NoiseState& s) { return s.e_; }
  static const PublicKey& remote_ephemeral(const NoiseState& s) { return s.re_; }

  // Every field, serialised, to tell whether an operation changed anything.
  static std::vector<std::uint8_t> snapshot(const NoiseState& s) {
    std::vector<std::uint8_t> out;
    // Appends n raw bytes starting at p; integers go in as their in-memory representation, so
    // snapshots are only compared with other snapshots from the same process.
    auto put = [&](const auto* p, std::size_t n) {
      const auto* b = reinterpret_cast<const std::uint8_t*>(p);
      out.insert(out.end(), b, b + n);
    };
    put(&s.message_count_, sizeof s.message_count_);
    // A key pair's bytes are 64 long, secret then public, as the key test checks.
    put(s.s_.bytes().data(), 64);
    put(s.e_.bytes().data(), 64);
    put(s.rs_.k.data(), 32);
    put(s.re_.k.data(), 32);
    put(s.ck_.data(), 32);
    put(s.h_.data(), 32);
    // Each cipher state adds its key and then its nonce, so a read that only advanced a nonce
    // still changes the snapshot.
    for (const auto* c : {&s.hs_, &s.c1_, &s.c2_}) {
      put(c->k.data(), 32);
      put(&c->n, sizeof c->n);
    }
    // The role and phase flags go last as single bytes.
    out.push_back(s.initiator_);
    out.push_back(s.is_transport_);
    return out;
  }
};

namespace {

using Bytes = std::vector<std::uint8_t>;
using Access = NoiseStateTestAccess;
// A default-constructed span is empty, which handshake messages require: any non-empty associated
// data before transport is refused with InvalidInputError.
const std::span<const std::uint8_t> kNoAd;

// Decodes two characters per byte, high nibble first, in either case; for example "a0" gives 0xA0
// and "A0" the same.
Bytes from_hex(std::string_view hex) {
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    // Records a test failure and lets decoding continue with 0 for this digit, so one bad
    // character does not abort the whole test.
    ADD_FAILURE() << "not hex: " << c;
    return 0;
  };
  // The loop needs i + 1 < size, so an odd-length string fails this check and its last character
  // is dropped.
  EXPECT_EQ(hex.size() % 2, 0u);
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return out;
}

// Expects exactly 32 decoded bytes; a short string fails the check and leaves the tail zero, a
// long one fails and is cut to 32 by the min in copy_n.
std::array<std::uint8_t, 32> key32(std::string_view hex) {
  Bytes b = from_hex(hex);
  std::array<std::uint8_t, 32> out{};
  EXPECT_EQ(b.size(), 32u);
  std::copy_n(b.begin(), std::min<std::size_t>(b.size(), 32), out.begin());
  return out;
}

// Builds a key pair from a hex secret through the same path the engine uses, recording a failure
// if the secret is refused.
TransportKeypair pair_of(std::string_view secret_hex) {
  auto secret = key32(secret_hex);
  auto pair = keypair_from_secret(secret);
  EXPECT_TRUE(pair.ok());
  return std::move(pair).value();
}

// N is deduced from a fixed-extent span, so callers pass spans of known size, such as a pair's 64
// bytes or a key's 32.
template <std::size_t N>
bool all_zero(std::span<const std::uint8_t, N> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Just enough JSON for the vector files: objects, arrays and strings; other
// literals are kept as raw text.
struct Json {
  // Holds a string's contents or a non-string literal's raw text, such as a number; it stays empty
  // for objects and arrays.
  std::string text;
  // Array elements in order, or an object's values in the order their keys were read.
  std::vector<Json> items;
  std::vector<std::string> keys;  // an object's keys, beside their values in `items`

  // Linear search by key; with duplicate keys the first one wins, and arrays and scalars always
  // give null because their keys are empty.
  const Json* find(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return &items[i];
    return nullptr;
  }
  // Throws rather than returning null so a missing field fails the test with the field's name.
  const Json& operator[](std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr) throw std::runtime_error("missing field " + std::string(key));
    return *v;
  }
};

class JsonParser {
 public:
  explicit JsonParser(std::string_view in) : in_(in) {}
  // Recursive descent: each call consumes one value starting at pos_ and leaves pos_ just past it,
  // so nested calls share the one cursor.
  Json parse() {
    skip();
    Json v;
    if (peek() == '{') {
      ++pos_;
      // The comma expression skips whitespace before every check of the closing brace; a comma
      // after a member is stepped over when present, so a trailing comma before the brace is
      // accepted.
      while (skip(), peek() != '}') {
        std::string key = string();
        skip();
        // Records the key only after the colon is confirmed, so keys and items stay the same
        // length unless parse() throws.
        expect(':');
        v.keys.push_back(std::move(key));
        v.items.push_back(parse());
        skip();
        if (peek() == ',') ++pos_;
      }
      // Steps over the closing brace that ended the loop.
      ++pos_;
    } else if (peek() == '[') {
      ++pos_;
      while (skip(), peek() != ']') {
        v.items.push_back(parse());
        skip();
        if (peek() == ',') ++pos_;
      }
      // Steps over the closing bracket that ended the loop.
      ++pos_;
    } else if (peek() == '"') {
      v.text = string();
    } else {
      while (pos_ < in_.size() && std::strchr(",]} \n\r\t", in_[pos_]) == nullptr) v.text += in_[pos_++];
    }
    return v;
  }

 private:
  // Throws at the end of input, which is what ends the loops on an unterminated object, array or
  // string instead of reading past the end.
  char peek() const {
    if (pos_ >= in_.size()) throw std::runtime_error("truncated JSON");
    return in_[pos_];
  }
  void skip() {
    while (pos_ < in_.size() && std::strchr(" \n\r\t", in_[pos_]) != nullptr) ++pos_;
  }
  void expect(char c) {
    if (peek() != c) throw std::runtime_error(std::string("expected ") + c);
    ++pos_;
  }
  std::string string() {
    expect('"');
    std::string s;
    while (peek() != '"') {
      char c = in_[pos_++];
      if (c == '\\') c = in_[pos_++];  // the vector files escape nothing beyond \" and \\ .
      s += c;
    }
    // Steps over the closing quote.
    ++pos_;
    return s;
  }
  // Only a view: the text must outlive the parser. load_vectors passes a temporary string that
  // lives until parse() returns, and the result holds its own std::string copies.
  std::string_view in_;
  std::size_t pos_ = 0;
};

Json load_vectors(const std::string& name) {
  // The path is the test support vectors directory plus the file name; a file that cannot be
  // opened yields empty text, and parsing it throws "truncated JSON".
  std::ifstream file(std::string(test_support::vectors_dir()) + "/" + name);
  std::stringstream ss;
  ss << file.rdbuf();
  return JsonParser(ss.str()).parse();
}

// A random initiator/responder pair set up as the engine does it.
struct Pair {
  // Fresh static pairs for each Pair: the initiator holds a and is told b's public key, and the
  // responder the reverse.
  TransportKeypair a = generate_keypair();
  TransportKeypair b = generate_keypair();
  // Declared before the two states so it is initialised first, since members are built in
  // declaration order and both constructors read it.
  std::array<std::uint8_t, 32> prologue{};
  NoiseState initiator;
  NoiseState responder;

  Pair()
      : prologue(prologue_bytes()),
        initiator(prologue, a, b.public_key(), Role::Initiator),
        responder(prologue, b, a.public_key(), Role::Responder) {}

  static std::array<std::uint8_t, 32> prologue_bytes() {
    std::array<std::uint8_t, 32> p{};
    // Fills bytes 0xA0 through 0xBF, so a test can flip one bit to make a prologue that differs
    // from this one.
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(0xA0 + i);
    return p;
  }
  // A kHandshakeMessageSize buffer with no payload, written in place by the initiator as message
  // 1.
  Bytes message1() {
    Bytes m(kHandshakeMessageSize);
    EXPECT_TRUE(initiator.write_message(m, kNoAd).ok());
    return m;
  }
  // A failed assertion here returns from handshake() only; the test that called it carries on,
  // with later expectations failing.
  void handshake() {
    Bytes m = message1();
    ASSERT_TRUE(responder.read_message(m, kNoAd).ok());
    Bytes m2(kHandshakeMessageSize);
    ASSERT_TRUE(responder.write_message(m2, kNoAd).ok());
    ASSERT_TRUE(initiator.read_message(m2, kNoAd).ok());
  }
};

// Plaintext followed by room for the tag.
Bytes with_room(std::string_view plaintext) {
  // The tag space is appended as zero bytes after the plaintext, so write_message encrypts in
  // place and fills the tail with the tag.
  Bytes b(plaintext.begin(), plaintext.end());
  b.resize(b.size() + kTagSize);
  return b;
}

std::string_view plaintext_of(const Bytes& message) {
  // Views the message minus its tag; the view dangles if the vector is destroyed or reallocated.
  return {reinterpret_cast<const char*>(message.data()), message.size() - kTagSize};
}

// ---------------------------------------------------------------------------
// Published vectors (cacophony and snow), with the ephemerals fixed.

TEST(NoiseVectors, ReplayHandshakeAndTransportMessages) {
  // Each vector gives both static secrets, both ephemeral secrets, both prologues and the message
  // list, with an optional handshake hash.
  const Json root = load_vectors("noise_kk_vectors.json");
  ASSERT_FALSE(root["vectors"].items.empty());
  for (const Json& v : root["vectors"].items) {
    SCOPED_TRACE(v["source"].text);
    // Only this one protocol name is supported; a vector for any other protocol fails the test.
    ASSERT_EQ(v["protocol_name"].text, "Noise_KK_25519_ChaChaPoly_BLAKE2s");
    const TransportKeypair init_static = pair_of(v["init_static"].text);
    const TransportKeypair resp_static = pair_of(v["resp_static"].text);
    // The published remote keys are the other side's public keys.
    ASSERT_EQ(resp_static.public_key().k, key32(v["init_remote_static"].text));
    ASSERT_EQ(init_static.public_key().k, key32(v["resp_remote_static"].text));

    // Each side takes its own prologue from the file, so a vector with differing prologues would
    // show up as a failed message 1.
    const Bytes init_prologue = from_hex(v["init_prologue"].text);
    const Bytes resp_prologue = from_hex(v["resp_prologue"].text);
    NoiseState initiator(init_prologue, init_static, resp_static.public_key(), Role::Initiator);
    NoiseState responder(resp_prologue, resp_static, init_static.public_key(), Role::Responder);
    // Fixed ephemerals make every output deterministic, so each written message can be compared
    // byte for byte with the published ciphertext.
    initiator.set_ephemeral_for_testing(pair_of(v["init_ephemeral"].text));
    responder.set_ephemeral_for_testing(pair_of(v["resp_ephemeral"].text));

    const auto& messages = v["messages"].items;
    ASSERT_GE(messages.size(), 3u);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      SCOPED_TRACE("message " + std::to_string(i));
      const Bytes payload = from_hex(messages[i]["payload"].text);
      const Bytes expected = from_hex(messages[i]["ciphertext"].text);
      // Senders alternate, starting with the initiator: even indices are sent by the initiator and
      // odd ones by the responder.
      NoiseState& sender = i % 2 == 0 ? initiator : responder;
      NoiseState& receiver = i % 2 == 0 ? responder : initiator;
      // Messages 0 and 1 are handshake messages and lay out key, payload and tag; for a 10-byte
      // payload the buffer is 32 + 10 + tag bytes. Transport messages have no key prefix.
      const std::size_t offset = i < 2 ? 32 : 0;  // handshake messages start with the ephemeral key

      Bytes buffer(offset + payload.size() + kTagSize);
      std::copy(payload.begin(), payload.end(), buffer.begin() + offset);
      // Writes in place: the key prefix is filled in and the payload area encrypted, with the tag
      // after it.
      ASSERT_TRUE(sender.write_message(buffer, kNoAd).ok());
      EXPECT_EQ(buffer, expected);
      // Reads in place, decrypting the same buffer, so the payload must come back at the same
      // offset.
      ASSERT_TRUE(receiver.read_message(buffer, kNoAd).ok());
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(), buffer.begin() + offset));
      // Both sides reach transport once message 1, the second handshake message, has been handled,
      // and remain there for later messages.
      EXPECT_EQ(sender.is_transport(), i >= 1);
      EXPECT_EQ(receiver.is_transport(), i >= 1);
    }
    EXPECT_EQ(initiator.handshake_hash(), responder.handshake_hash());
    // The handshake hash is optional in the file; when it is missing, only agreement between the
    // two sides is checked.
    if (const Json* hash = v.find("handshake_hash")) {
      const Bytes expected = from_hex(hash->text);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), initiator.handshake_hash().begin()));
    }
  }
}

// ---------------------------------------------------------------------------
// Key pairs.

TEST(NoiseKeys, MatchRfc7748AndKeepTheSecretUnclamped) {
  // RFC 7748 section 6.1.
  const TransportKeypair alice = pair_of("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  // Both pairs come from the RFC secrets, so the public keys and the shared secret below are
  // checked against the RFC's published values.
  const TransportKeypair bob = pair_of("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(alice.public_key().k, key32("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(bob.public_key().k, key32("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  const auto expected_shared = key32("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // The shared secret is checked in both directions, each side using its own secret with the
  // other's public key.
  EXPECT_TRUE(std::equal(expected_shared.begin(), expected_shared.end(), dh(alice.secret(), bob.public_key().k).begin()));
  EXPECT_TRUE(std::equal(expected_shared.begin(), expected_shared.end(), dh(bob.secret(), alice.public_key().k).begin()));

  // secret || public, the secret exactly as given.
  EXPECT_EQ(Bytes(alice.bytes().begin(), alice.bytes().begin() + 32),
            from_hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
  // The second half of the stored bytes is the public key.
  EXPECT_TRUE(std::equal(alice.bytes().begin() + 32, alice.bytes().end(), alice.public_key().k.begin()));

  // Flipping only the bits that clamping overwrites gives the same public
  // key from a different stored secret.
  auto twin_secret = key32("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  // X25519 clamping clears the low three bits of the first byte and sets or clears the top two
  // bits of the last, so these flips leave the clamped scalar, and hence the public key,
  // unchanged.
  twin_secret[0] ^= 0x07;
  twin_secret[31] ^= 0xC0;
  const TransportKeypair twin = std::move(keypair_from_secret(twin_secret)).value();
  EXPECT_EQ(twin.public_key(), alice.public_key());
  // The stored secret keeps the bits exactly as given, so the two pairs differ in storage even
  // though they share a public key.
  EXPECT_FALSE(std::equal(twin.secret().begin(), twin.secret().end(), alice.secret().begin()));

  const std::array<std::uint8_t, 32> zero{};
  auto refused = keypair_from_secret(zero);
  ASSERT_FALSE(refused.ok());
  // Both the kind and the display text are pinned, as they are for each error kind checked in this
  // file.
  EXPECT_EQ(refused.error().kind(), NoiseError::InvalidKeyError);
  EXPECT_EQ(refused.error().to_string(), "Invalid Key.");

  // A fresh pair is consistent with its own secret, and wiping clears all 64 bytes.
  TransportKeypair fresh = generate_keypair();
  // Rebuilding the pair from the stored secret must give the same public key, which shows the
  // stored secret is the one the public key came from.
  EXPECT_EQ(std::move(keypair_from_secret(fresh.secret())).value().public_key(), fresh.public_key());
  // Two generated pairs differing shows the generator does not return a fixed key.
  EXPECT_NE(fresh.public_key(), generate_keypair().public_key());
  EXPECT_FALSE(fresh.is_empty());
  // Wiping must clear all 64 bytes, public half included, and leave is_empty() true.
  wipe_secret_pair(fresh);
  EXPECT_TRUE(fresh.is_empty());
  EXPECT_TRUE(all_zero(fresh.bytes()));
}

// The twelve refused encodings, as bytes in storage order.
constexpr std::string_view kLowOrder[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "cdeb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",
    "4c9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f11d7",
    "d9ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "daffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "dbffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
};

TEST(NoiseKeys, LowOrderEphemeralsAreRefusedWithoutTouchingTheState) {
  for (std::string_view hex : kLowOrder) {
    SCOPED_TRACE(hex);
    // Each encoding is checked twice: by the standalone validator and inside a real message 1.
    const auto key = key32(hex);
    auto checked = validate_public_key(key);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().kind(), NoiseError::InvalidPublicKeyError);
    EXPECT_EQ(checked.error().to_string(), "Invalid Public Key.");

    // A fresh Pair for every key, so a failure on one key cannot leave state that affects the
    // next.
    Pair p;
    Bytes m = p.message1();
    // Overwrites the first 32 bytes of message 1, where the initiator's ephemeral public key is
    // carried.
    std::copy(key.begin(), key.end(), m.begin());
    const auto before = Access::snapshot(p.responder);
    auto read = p.responder.read_message(m, kNoAd);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind(), NoiseError::InvalidPublicKeyError);
    // The snapshot being unchanged shows the key is validated before anything from the message is
    // mixed into the responder's state.
    EXPECT_EQ(Access::snapshot(p.responder), before);
  }

  // Bit 255 is ignored by X25519, but only the twelve exact encodings are
  // refused: 1 with the top bit set passes the filter, and the message then
  // fails on its tag instead.
  auto one_high = key32("0100000000000000000000000000000000000000000000000000000000000080");
  // The validator returns the key as given, top bit still set, rather than a cleared copy.
  auto accepted = validate_public_key(one_high);
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(accepted->k, one_high);
  Pair p;
  Bytes m = p.message1();
  std::copy(one_high.begin(), one_high.end(), m.begin());
  auto read = p.responder.read_message(m, kNoAd);
  ASSERT_FALSE(read.ok());
  // The key passes validation, but the message was encrypted against the initiator's real
  // ephemeral, so the tag check fails.
  EXPECT_EQ(read.error().kind(), NoiseError::DecryptionError);
}

// ---------------------------------------------------------------------------
// Handshake.

TEST(NoiseHandshake, CompletesAndWipesHandshakeSecrets) {
  Pair p;
  Bytes m1 = p.message1();
  // Writing message 1 counts it on the initiator, but only the second handshake message moves a
  // side into transport.
  EXPECT_EQ(p.initiator.message_count(), 1u);
  EXPECT_FALSE(p.initiator.is_transport());
  // The responder draws its ephemeral only when it writes message 2.
  EXPECT_TRUE(Access::ephemeral(p.responder).is_empty());
  ASSERT_TRUE(p.responder.read_message(m1, kNoAd).ok());
  // Reading message 1 must not draw the ephemeral either.
  EXPECT_TRUE(Access::ephemeral(p.responder).is_empty());
  Bytes m2(kHandshakeMessageSize);
  ASSERT_TRUE(p.responder.write_message(m2, kNoAd).ok());
  ASSERT_TRUE(p.initiator.read_message(m2, kNoAd).ok());

  // After the handshake each side has zeroed its static pair, ephemeral, remote ephemeral, ck and
  // handshake key, while both transport keys are set.
  for (NoiseState* s : {&p.initiator, &p.responder}) {
    EXPECT_TRUE(s->is_transport());
    EXPECT_EQ(s->message_count(), 2u);
    EXPECT_TRUE(all_zero(Access::own_static(*s).bytes()));
    EXPECT_TRUE(all_zero(Access::ephemeral(*s).bytes()));
    EXPECT_TRUE(all_zero(std::span<const std::uint8_t, 32>(Access::remote_ephemeral(*s).k)));
    EXPECT_TRUE(Access::ck(*s).is_zero());
    EXPECT_TRUE(Access::handshake_k(*s).is_zero());
    EXPECT_FALSE(Access::c1_k(*s).is_zero());
    EXPECT_FALSE(Access::c2_k(*s).is_zero());
  }
  // rs and h survive; both sides agree on h and on both cipher keys.
  EXPECT_EQ(p.initiator.remote_static(), p.b.public_key());
  EXPECT_EQ(p.responder.remote_static(), p.a.public_key());
  EXPECT_EQ(p.initiator.handshake_hash(), p.responder.handshake_hash());
  // c1 matches c1 and c2 matches c2 across the two sides, and c1 differs from c2, so the two
  // directions use different keys.
  EXPECT_TRUE(Access::c1_k(p.initiator) == Access::c1_k(p.responder));
  EXPECT_TRUE(Access::c2_k(p.initiator) == Access::c2_k(p.responder));
  EXPECT_FALSE(Access::c1_k(p.initiator) == Access::c2_k(p.initiator));

  // Transport in both directions, several times, with associated data.
  const std::array<std::uint8_t, 4> ad_ab{1, 0, 2, 0};
  const std::array<std::uint8_t, 4> ad_ba{2, 0, 1, 0};
  for (int round = 0; round < 3; ++round) {
    Bytes to_b = with_room("to the responder " + std::to_string(round));
    ASSERT_TRUE(p.initiator.write_message(to_b, ad_ab).ok());
    // The buffer changed, so the plaintext really was encrypted in place.
    EXPECT_NE(plaintext_of(to_b), "to the responder " + std::to_string(round));
    ASSERT_TRUE(p.responder.read_message(to_b, ad_ab).ok());
    EXPECT_EQ(plaintext_of(to_b), "to the responder " + std::to_string(round));

    Bytes to_a = with_room("to the initiator");
    ASSERT_TRUE(p.responder.write_message(to_a, ad_ba).ok());
    ASSERT_TRUE(p.initiator.read_message(to_a, ad_ba).ok());
    EXPECT_EQ(plaintext_of(to_a), "to the initiator");
  }
  // Two handshake messages plus six transport messages, three each way; message_count counts both
  // sent and received messages.
  EXPECT_EQ(p.initiator.message_count(), 8u);
  // Three messages each way leave each transport nonce at 3, which shows the handshake did not
  // advance c1 or c2.
  EXPECT_EQ(Access::send_n(p.initiator), 3u);
  EXPECT_EQ(Access::recv_n(p.initiator), 3u);
}

TEST(NoiseHandshake, DifferentViewsFailMessageOne) {
  struct Case {
    const char* name;
    bool other_prologue;
    Role responder_role;  // the wrong role hashes the two static keys in the other order
  };
  for (const Case& c : {Case{"prologue", true, Role::Responder}, Case{"key order", false, Role::Initiator}}) {
    SCOPED_TRACE(c.name);
    Pair p;
    auto prologue = Pair::prologue_bytes();
    // Only the responder's prologue is changed, in its last bit; the initiator keeps the shared
    // prologue from Pair.
    if (c.other_prologue) prologue[31] ^= 1;
    // A separate responder is built for each case; p.responder is never used here.
    NoiseState responder(prologue, p.b, p.a.public_key(), c.responder_role);
    Bytes m1 = p.message1();
    auto read = responder.read_message(m1, kNoAd);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind(), NoiseError::DecryptionError);
    EXPECT_EQ(read.error().to_string(), "Unsuccesful decryption.");
    // A failed read of message 1 leaves the count at 0.
    EXPECT_EQ(responder.message_count(), 0u);
  }
}

TEST(NoiseHandshake, LengthRules) {
  // Handshake reads need the key and the tag; a longer message carries a payload.
  {
    Pair p;
    // 47 bytes is one short of the 32-byte key plus the tag, so the read fails before any
    // decryption with MissingreError.
    Bytes short1(47);
    auto read = p.responder.read_message(short1, kNoAd);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind(), NoiseError::MissingreError);
    EXPECT_EQ(read.error().to_string(), "Invalid message length.");

    // 60 bytes hold the 32-byte key, the 12-byte payload and a 16-byte tag.
    Bytes m1(60);
    const char payload[] = "twelve bytes";
    std::memcpy(m1.data() + 32, payload, 12);
    ASSERT_TRUE(p.initiator.write_message(m1, kNoAd).ok());
    // The payload bytes differ after writing, so they were encrypted in place at offset 32.
    EXPECT_NE(std::memcmp(m1.data() + 32, payload, 12), 0);
    ASSERT_TRUE(p.responder.read_message(m1, kNoAd).ok());
    EXPECT_EQ(std::memcmp(m1.data() + 32, payload, 12), 0);

    // Message 2 answers with the same length; a 47-byte message 2 is refused.
    Bytes short2(47);
    // A too-short message 2 is refused without changing the initiator, so the genuine 60-byte
    // message 2 can still be read afterwards.
    const auto before = Access::snapshot(p.initiator);
    read = p.initiator.read_message(short2, kNoAd);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind(), NoiseError::MissingreError);
    EXPECT_EQ(Access::snapshot(p.initiator), before);
    Bytes m2(60);
    ASSERT_TRUE(p.responder.write_message(m2, kNoAd).ok());
    ASSERT_TRUE(p.initiator.read_message(m2, kNoAd).ok());
    EXPECT_TRUE(p.initiator.is_transport());
  }
  // Handshake writes without room for key, payload and tag.
  for (std::size_t length : {16u, 31u, 32u, 47u}) {
    Pair p;
    Bytes m(length);
    auto written = p.initiator.write_message(m, kNoAd);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind(), NoiseError::MissingneError) << length;
    EXPECT_EQ(p.initiator.message_count(), 0u);
  }
  // Below 16 and above 2^24 - 1, before anything else.
  for (std::size_t length : {0u, 15u, 16'777'216u}) {
    Pair p;
    Bytes m(length);
    const auto before = Access::snapshot(p.initiator);
    auto written = p.initiator.write_message(m, kNoAd);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind(), NoiseError::UnsupportedMessageLengthError) << length;
    auto read = p.responder.read_message(m, kNoAd);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind(), NoiseError::UnsupportedMessageLengthError) << length;
    // Only the initiator's snapshot is taken; the responder is checked only through its error
    // kind.
    EXPECT_EQ(Access::snapshot(p.initiator), before);
  }
}

TEST(NoiseHandshake, AssociatedDataIsRefusedUntilTransport) {
  const std::array<std::uint8_t, 1> ad{7};
  Pair p;
  Bytes m1(kHandshakeMessageSize);
  // A lambda holding ASSERT must return void; a failure there returns from the lambda only, not
  // from the test.
  const auto expect_refused = [&](Result<void, NoiseError> r) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), NoiseError::InvalidInputError);
    EXPECT_EQ(r.error().to_string(), "Invalid input length.");
  };
  expect_refused(p.initiator.write_message(m1, ad));  // message_count 0
  // The responder refuses before it looks at the zero-filled buffer, so the kind is
  // InvalidInputError and not a key or decryption error.
  expect_refused(p.responder.read_message(m1, ad));
  EXPECT_EQ(p.initiator.message_count(), 0u);
  // The refusal left the state untouched, so the same buffer can still be written as the real
  // message 1 with empty associated data.
  ASSERT_TRUE(p.initiator.write_message(m1, kNoAd).ok());
  ASSERT_TRUE(p.responder.read_message(m1, kNoAd).ok());
  Bytes m2(kHandshakeMessageSize);
  // The responder is on the second handshake message and still refuses associated data.
  expect_refused(p.responder.write_message(m2, ad));  // message_count 1
  ASSERT_TRUE(p.responder.write_message(m2, kNoAd).ok());
  expect_refused(p.initiator.read_message(m2, ad));
  ASSERT_TRUE(p.initiator.read_message(m2, kNoAd).ok());
}

// ---------------------------------------------------------------------------
// Transport.

TEST(NoiseTransport, MessageLengthLimits) {
  Pair p;
  p.handshake();
  // 16 is a tag alone with an empty plaintext, 17 carries one byte, and kMaxMessageSize is the
  // largest allowed.
  for (std::size_t length : {std::size_t{16}, std::size_t{17}, kMaxMessageSize}) {
    SCOPED_TRACE(length);
    Bytes m(length);
    // Fills the plaintext part with i * 31, wrapped to a byte, so the round trip is checked
    // against non-zero content.
    for (std::size_t i = 0; i + kTagSize < length; ++i) m[i] = static_cast<std::uint8_t>(i * 31);
    const Bytes original = m;
    ASSERT_TRUE(p.initiator.write_message(m, kNoAd).ok());
    ASSERT_TRUE(p.responder.read_message(m, kNoAd).ok());
    // Only the plaintext part is compared; the tag area keeps the written tag after reading.
    EXPECT_TRUE(std::equal(original.begin(), original.end() - kTagSize, m.begin()));
  }
  // 15 cannot even hold a tag and kMaxMessageSize + 1 is over the limit; both sides refuse without
  // changing state.
  for (std::size_t length : {std::size_t{15}, kMaxMessageSize + 1}) {
    SCOPED_TRACE(length);
    Bytes m(length);
    const auto before_i = Access::snapshot(p.initiator);
    const auto before_r = Access::snapshot(p.responder);
    auto w = p.initiator.write_message(m, kNoAd);
    auto r = p.responder.read_message(m, kNoAd);
    ASSERT_FALSE(w.ok());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(w.error().kind(), NoiseError::UnsupportedMessageLengthError);
    EXPECT_EQ(r.error().kind(), NoiseError::UnsupportedMessageLengthError);
    EXPECT_EQ(w.error().to_string(), "Unsupported Message Length.");
    EXPECT_EQ(Access::snapshot(p.initiator), before_i);
    EXPECT_EQ(Access::snapshot(p.responder), before_r);
  }
}

TEST(NoiseTransport, TamperingFailsWithoutConsumingTheNonce) {
  Pair p;
  p.handshake();
  const std::array<std::uint8_t, 4> ad{1, 0, 2, 0};
  const std::array<std::uint8_t, 4> swapped_ad{2, 0, 1, 0};
  // The plaintext is 12 bytes, so the ciphertext occupies bytes 0 to 11 and the tag occupies bytes
  // 12 to 27.
  Bytes genuine = with_room("pay 5 to bob");
  ASSERT_TRUE(p.initiator.write_message(genuine, ad).ok());

  struct Tamper {
    const char* name;
    std::size_t flip_byte;  // SIZE_MAX: no flip
    bool swap_ad;
  };
  // Byte 27 is the last tag byte; the swapped associated data case leaves the bytes alone and
  // gives the reverse direction's data.
  const Tamper cases[] = {
      {"first ciphertext bit", 0, false},
      {"last ciphertext bit", 11, false},
      {"tag bit", 12 + 15, false},
      {"swapped associated data", SIZE_MAX, true},
  };
  for (const Tamper& t : cases) {
    SCOPED_TRACE(t.name);
    // Each case starts from an untouched copy of the genuine message.
    Bytes forged = genuine;
    if (t.flip_byte != SIZE_MAX) forged[t.flip_byte] ^= 0x01;
    const Bytes sent = forged;
    const auto before = Access::snapshot(p.responder);
    auto r = p.responder.read_message(forged, t.swap_ad ? std::span<const std::uint8_t>(swapped_ad) : ad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), NoiseError::DecryptionError);
    EXPECT_EQ(forged, sent);  // nothing was decrypted into the buffer
    // The responder's nonce has not advanced, so after all four forgeries the genuine message
    // still decrypts.
    EXPECT_EQ(Access::snapshot(p.responder), before);
  }
  const Bytes wire = genuine;
  ASSERT_TRUE(p.responder.read_message(genuine, ad).ok());
  EXPECT_EQ(plaintext_of(genuine), "pay 5 to bob");
  // The nonce has moved on, so a replay no longer decrypts.
  Bytes replay = wire;
  auto r = p.responder.read_message(replay, ad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), NoiseError::DecryptionError);
}

TEST(NoiseTransport, ExhaustedNonceAndEmptyKeyAreRefused) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  Pair p;
  p.handshake();
  // The last usable nonce is 2^64 - 2.
  Access::send_n(p.initiator) = kMax - 1;
  Access::recv_n(p.responder) = kMax - 1;
  Bytes last = with_room("last");
  // Both nonces move from 2^64 - 2 to 2^64 - 1, the value that counts as exhausted.
  ASSERT_TRUE(p.initiator.write_message(last, kNoAd).ok());
  ASSERT_TRUE(p.responder.read_message(last, kNoAd).ok());
  EXPECT_EQ(plaintext_of(last), "last");

  Bytes more = with_room("more");
  const auto before_i = Access::snapshot(p.initiator);
  auto w = p.initiator.write_message(more, kNoAd);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().kind(), NoiseError::ExhaustedNonceError);
  // The refused write leaves the state untouched, nonce included.
  EXPECT_EQ(Access::snapshot(p.initiator), before_i);
  // The responder refuses on its own nonce before trying to decrypt.
  auto r = p.responder.read_message(more, kNoAd);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), NoiseError::ExhaustedNonceError);
  // The other direction is unaffected.
  Bytes back = with_room("back");
  ASSERT_TRUE(p.responder.write_message(back, kNoAd).ok());
  ASSERT_TRUE(p.initiator.read_message(back, kNoAd).ok());

  // A zero key counts as no key.
  Pair q;
  q.handshake();
  Access::send_n(q.initiator) = kMax;  // the nonce check comes first
  // Wiping the key zeroes it, and a zero key counts as no key.
  Access::send_k(q.initiator).wipe();
  Bytes m = with_room("x");
  w = q.initiator.write_message(m, kNoAd);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().kind(), NoiseError::ExhaustedNonceError);
  // With the nonce back to 0, the empty key is the first failure found.
  Access::send_n(q.initiator) = 0;
  w = q.initiator.write_message(m, kNoAd);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().kind(), NoiseError::EmptyKeyError);
  EXPECT_EQ(w.error().to_string(), "Empty Key.");
  // m was never written because the write failed, but the read stops on the empty key before any
  // decryption.
  Access::recv_k(q.responder).wipe();
  r = q.responder.read_message(m, kNoAd);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), NoiseError::EmptyKeyError);
}

// ---------------------------------------------------------------------------
// Error texts and debug forms.

TEST(NoiseErrorTest, TextsDebugFormsAndSources) {
  // Each case pins the display text, the debug form and whether the error carries a hex source.
  struct Case {
    NoiseError error;
    std::string_view text;
    std::string_view debug;
  };
  const Case cases[] = {
      {NoiseError::DecryptionError, "Unsuccesful decryption.", "DecryptionError"},
      {NoiseError::UnsupportedMessageLengthError, "Unsupported Message Length.", "UnsupportedMessageLengthError"},
      {NoiseError::ExhaustedNonceError, "Reached maximum number of messages that can be sent for this session.",
       "ExhaustedNonceError"},
      {NoiseError::InvalidKeyError, "Invalid Key.", "InvalidKeyError"},
      {NoiseError::InvalidPublicKeyError, "Invalid Public Key.", "InvalidPublicKeyError"},
      {NoiseError::EmptyKeyError, "Empty Key.", "EmptyKeyError"},
      {NoiseError::InvalidInputError, "Invalid input length.", "InvalidInputError"},
      {NoiseError::DerivePublicKeyFromEmptyKeyError, "Unable to derive PublicKey.",
       "DerivePublicKeyFromEmptyKeyError"},
      {NoiseError(crypto::HexError::invalid_hex_character(U'g', 3)), "Invalid character 'g' at position 3",
       "Hex(InvalidHexCharacter { c: 'g', index: 3 })"},
      {NoiseError(crypto::HexError::odd_length()), "Odd number of digits", "Hex(OddLength)"},
      {NoiseError(crypto::HexError::invalid_string_length()), "Invalid string length", "Hex(InvalidStringLength)"},
      {NoiseError::MissingnsError, "Invalid message length.", "MissingnsError"},
      {NoiseError::MissingneError, "Invalid message length.", "MissingneError"},
      {NoiseError::MissingHsMacError, "Invalid message length.", "MissingHsMacError"},
      {NoiseError::MissingrsError, "Invalid message length.", "MissingrsError"},
      {NoiseError::MissingreError, "Invalid message length.", "MissingreError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(c.error.debug_string(), c.debug);
    // cause() and source() give the same pointer for every kind.
    EXPECT_EQ(c.error.cause(), c.error.source());
    // Only Hex errors carry a source, and that source is the wrapped hex error, whose own text is
    // the one the error displays.
    if (c.error.kind() == NoiseError::Hex) {
      ASSERT_NE(c.error.source(), nullptr);
      EXPECT_EQ(c.error.source(), c.error.hex_error());
      EXPECT_EQ(c.error.source()->to_string(), c.text);
    } else {
      EXPECT_EQ(c.error.source(), nullptr);
      EXPECT_EQ(c.error.hex_error(), nullptr);
    }
  }
  // Declaration order is part of the interface.
  EXPECT_EQ(static_cast<int>(NoiseError::Hex), 8);
  EXPECT_EQ(static_cast<int>(NoiseError::MissingreError), 13);
  // The pretty form (true) puts a nested value on its own indented line with a trailing comma.
  EXPECT_EQ(NoiseError(crypto::HexError::odd_length()).debug_string(true), "Hex(\n    OddLength,\n)");
  // A kind with no nested value prints the same in the pretty form.
  EXPECT_EQ(NoiseError(NoiseError::EmptyKeyError).debug_string(true), "EmptyKeyError");

  // A public key's debug form is the record the engine's errors show.
  PublicKey key;
  // Sets the first byte to 1 and the last to 255, leaving 30 zeros between them.
  key.k[0] = 1;
  key.k[31] = 255;
  std::string out;
  DebugWriter w(out);
  w.value(key);
  // The expected record lists all 32 bytes in decimal: 1, then thirty "0, " entries, then 255.
  EXPECT_EQ(out, "PublicKey { k: [1, " + [] {
    std::string zeros;
    for (int i = 0; i < 30; ++i) zeros += "0, ";
    return zeros;
  }() + "255] }");
}

}  // namespace
}  // namespace lumenar::noise
