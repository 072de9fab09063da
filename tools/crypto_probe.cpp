// Reads one request per line, "<command> <arg> ...", and writes one answer
// per line, so that tests in other languages can check the primitives.
// Byte arguments and answers are hex; "-" stands for an empty argument.
// A decoding failure is answered "ERR <text>".
#include <charconv>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/aead.hpp"
#include "crypto/base58.hpp"
#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "crypto/x25519.hpp"

namespace {

using namespace lumenar::crypto;
using Bytes = std::vector<std::uint8_t>;

// Thrown by the argument helpers and by run; main answers it as "BAD <why>" and sets the exit
// status to 2, then keeps serving.
struct BadRequest {
  std::string why;
};

// A missing index throws rather than reading past the words; "-" maps to an empty string, because
// splitting on whitespace cannot produce an empty word.
std::string arg(const std::vector<std::string>& args, std::size_t i) {
  if (i >= args.size()) throw BadRequest{"missing argument " + std::to_string(i)};
  return args[i] == "-" ? std::string() : args[i];
}

// Bad hex in an argument throws, so it is answered "BAD", not "ERR".
Bytes bytes(const std::vector<std::string>& args, std::size_t i) {
  auto r = from_hex(arg(args, i));
  if (!r) throw BadRequest{"argument " + std::to_string(i) + ": " + r.error().to_string()};
  return *r;
}

template <std::size_t N>
std::array<std::uint8_t, N> fixed(const std::vector<std::string>& args, std::size_t i) {
  auto r = from_hex_array<N>(arg(args, i));
  if (!r) throw BadRequest{"argument " + std::to_string(i) + ": " + r.error().to_string()};
  return *r;
}

// The whole word must parse as an unsigned decimal: "12x" fails because the end pointer stops
// short, and a value too large for size_t sets ec.
std::size_t number(const std::vector<std::string>& args, std::size_t i) {
  const std::string s = arg(args, i);
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) throw BadRequest{"not a number: " + s};
  return n;
}

// Fills exactly len bytes from the hasher's output stream; len 0 gives an empty answer line.
std::string xof(const Blake3& h, std::size_t len) {
  Bytes out(len);
  h.finalize_xof(out);
  return to_hex(out);
}

// Failures of the decoders themselves become an "ERR" answer line and leave the exit status
// unchanged.
template <class R>
std::string hex_or_error(const R& r) {
  return r ? to_hex(*r) : "ERR " + r.error().to_string();
}

// a.at(0) always has a word, because main skips empty lines.
std::string run(const std::vector<std::string>& a) {
  const std::string& cmd = a.at(0);
  if (cmd == "sha256") return to_hex(sha256(bytes(a, 1)));
  if (cmd == "sha512") return to_hex(sha512(bytes(a, 1)));
  if (cmd == "hmac_sha512") return to_hex(hmac_sha512(bytes(a, 1), bytes(a, 2)));
  if (cmd == "blake2s") return to_hex(blake2s256(bytes(a, 1)));
  if (cmd == "hmac_blake2s") return to_hex(hmac_blake2s(bytes(a, 1), bytes(a, 2)));
  if (cmd == "ripemd160") return to_hex(ripemd160(bytes(a, 1)));
  if (cmd == "keccak256") return to_hex(keccak256(bytes(a, 1)));
  if (cmd == "blake3") return xof(Blake3().update(bytes(a, 1)), number(a, 2));
  if (cmd == "blake3_keyed") return xof(Blake3::keyed(fixed<32>(a, 1)).update(bytes(a, 2)), number(a, 3));
  if (cmd == "blake3_derive") {
    const Bytes context = bytes(a, 1);
    // The context argument arrives as hex and is turned into a string byte for byte.
    return xof(Blake3::derive_key(std::string(context.begin(), context.end())).update(bytes(a, 2)),
               number(a, 3));
  }
  if (cmd == "b58enc") return base58_encode(bytes(a, 1));
  if (cmd == "b58dec") return hex_or_error(base58_decode(arg(a, 1)));
  if (cmd == "b58check_enc") return base58check_encode(bytes(a, 1));
  if (cmd == "b58check_dec") return hex_or_error(base58check_decode(arg(a, 1), number(a, 2)));
  if (cmd == "x25519") return to_hex(x25519(fixed<32>(a, 1), fixed<32>(a, 2)).span());
  if (cmd == "x25519_base") return to_hex(x25519_base(fixed<32>(a, 1)));
  if (cmd == "x25519_low_order") return x25519_is_low_order(fixed<32>(a, 1)) ? "1" : "0";
  if (cmd == "aead_seal") {
    Bytes data = bytes(a, 4);
    std::array<std::uint8_t, 16> tag;
    aead_seal(fixed<32>(a, 1), fixed<12>(a, 2), bytes(a, 3), data, tag);
    // aead_seal encrypts data in place and writes the 16-byte tag, so the answer is the ciphertext
    // hex followed by the tag hex.
    return to_hex(data) + to_hex(tag);
  }
  if (cmd == "aead_open") {
    Bytes data = bytes(a, 4);
    // The input is ciphertext followed by tag, as aead_seal answers; for example, 20 bytes split
    // into 4 data bytes and a 16-byte tag.
    if (data.size() < 16) throw BadRequest{"sealed text shorter than a tag"};
    std::array<std::uint8_t, 16> tag;
    std::copy(data.end() - 16, data.end(), tag.begin());
    data.resize(data.size() - 16);
    if (!aead_open(fixed<32>(a, 1), fixed<12>(a, 2), bytes(a, 3), data, tag)) return "ERR tag mismatch";
    return to_hex(data);
  }
  if (cmd == "chacha20") {
    Bytes data = bytes(a, 4);
    // The counter is narrowed to 32 bits, so larger numbers wrap modulo 2^32.
    chacha20_xor(fixed<32>(a, 1), fixed<12>(a, 2), static_cast<std::uint32_t>(number(a, 3)), data);
    return to_hex(data);
  }
  if (cmd == "hex_dec") return hex_or_error(from_hex(arg(a, 1)));
  throw BadRequest{"unknown command " + cmd};
}

}  // namespace

int main() {
  std::string line;
  int status = 0;
  // Each request line gets exactly one answer line; whitespace-only lines get none, and the flush
  // pushes each answer out before the next line is read.
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::vector<std::string> args;
    for (std::string word; in >> word;) args.push_back(word);
    if (args.empty()) continue;
    try {
      std::cout << run(args) << '\n';
    } catch (const BadRequest& e) {
      std::cout << "BAD " << e.why << '\n';
      status = 2;
    }
    std::cout.flush();
  }
  return status;
}
