// The C interface's argument decoders with hostile arguments. The first byte
// picks the argument; its high bit turns every string argument into a null
// pointer with the input's length, as a careless caller would pass it:
//   0  keygen ids (a list of base58 keys) and export_to;
//   1  a keygen secret (64 hex digits);
//   2  hex values: message hash, private key, chain code, message;
//   3  an extended private key and a derivation path, through the C function;
//   4  a stored share and a derivation path, through every synchronous
//      function that reads a share;
//   5  the room: host, room identifier, API key, party count.
// Nothing may crash or throw; an accepted value must be the one given; the
// failure lines (caught here instead of syslog) and messages never repeat a
// secret argument (an extended private key, a share text) whole.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/base58.hpp"
#include "crypto/hex.hpp"
#include "executor/c_api.hpp"
#include "executor/karvo.h"
#include "fuzz_support.hpp"

namespace {

using namespace lumenar;
using namespace lumenar::executor::c_api;
using fuzz::check;
using fuzz::Input;

bool g_null = false;
std::string g_logged;

void log_sink(const char* line) {
  check(std::strncmp(line, "Logic Error: display: ", 22) == 0);
  g_logged += line;
}

bool contains(std::string_view text, std::span<const std::uint8_t> secret) {
  return text.find(std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size())) !=
         std::string_view::npos;
}

// Only a text that reads as a key (64 letters and digits or more, as hex
// shares and base58 keys do) counts: the fixed error texts hold spaces and
// punctuation, so they never contain one, while the fuzzer does learn their
// words.
void check_not_shown(const ResultFFI& r, std::span<const std::uint8_t> secret) {
  if (secret.size() < 64) return;
  for (std::uint8_t c : secret) {
    if (!std::isalnum(c)) return;
  }
  check(!contains(g_logged, secret));
  check(!contains(std::string_view(r.message.ptr == nullptr ? "" : r.message.ptr, r.message.len), secret));
}

ConstStr str(std::span<const std::uint8_t> s) {
  if (g_null) return ConstStr{nullptr, s.size()};
  return ConstStr{reinterpret_cast<const char*>(s.data()), s.size()};
}

// A path of up to 255 elements, four bytes each (little-endian).
std::vector<std::uint32_t> path_from(Input& in) {
  std::vector<std::uint32_t> path(in.u8());
  for (auto& element : path)
    element = static_cast<std::uint32_t>(in.u16()) | (static_cast<std::uint32_t>(in.u16()) << 16);
  return path;
}

U32Array u32s(const std::vector<std::uint32_t>& path) {
  // A null list with a length is refused before it is read.
  if (g_null && !path.empty()) return U32Array{nullptr, path.size()};
  return U32Array{path.data(), path.size()};
}

// A function's result: its message freed, its output freed, and the two in
// agreement (an output only on success).
void finish(ResultFFI r, HeapString out) {
  if (r.code != 0) check(out.ptr == nullptr && out.len == 0);
  if (r.code == 0) check(r.message.ptr == nullptr && r.message.len == 0);
  check(r.code != -254);  // a caught panic is a fault reached from input
  karvo_dealloc_heap_string(r.message.ptr, r.message.len);
  if (r.code == 0) karvo_dealloc_heap_string(out.ptr, out.len);
}

void keygen_ids(Input& in) {
  std::vector<std::span<const std::uint8_t>> pieces;
  for (std::uint8_t n = in.u8() % 8; n > 0 && !in.empty(); --n) pieces.push_back(in.piece());
  std::vector<ConstStr> strs;
  for (auto p : pieces) strs.push_back(str(p));
  auto ids = read_keygen_ids(ConstStrArray{strs.data(), strs.size()});
  if (ids.ok()) {
    check(ids->size() <= pieces.size());
    for (const auto& key : *ids) {
      auto back = parse_keygen_id(crypto::base58_encode(key.k));
      check(back.ok() && *back == key);
    }
  }
  if (!pieces.empty()) (void)read_export_to(str(pieces.front()));
}

void keygen_secret(std::span<const std::uint8_t> text) {
  auto pair = read_keygen_secret(str(text));
  if (!pair.ok()) return;
  check(text.size() == 64);
  auto again = crypto::from_hex(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  check(again.ok() && std::equal(again->begin(), again->end(), pair->secret().begin()));
}

void hex_values(std::span<const std::uint8_t> text) {
  const std::string_view t(reinterpret_cast<const char*>(text.data()), text.size());
  auto hash = read_message_hash(str(text));
  auto key = read_private_key(str(text));
  auto chain = read_chaincode(str(text));
  // The three read 64 hex digits alike; the chain code may also be absent.
  check(hash.ok() == key.ok());
  check(chain.ok() == (hash.ok() || text.empty()));
  if (hash.ok()) {
    auto bytes = crypto::from_hex(t);
    check(bytes.ok() && std::equal(bytes->begin(), bytes->end(), hash->begin()));
    check(std::equal(key->begin(), key->end(), hash->begin()));
    check(chain->has_value() && **chain == *hash);
  }
  auto message = read_message_hex(str(text));
  if (message.ok() && !g_null) check(crypto::to_hex(*message).size() == text.size());
}

void xpriv(Input& in) {
  const auto path = path_from(in);
  const auto text = in.rest();
  HeapString key{};
  const ResultFFI r = karvo_ecdsa_derive_private_key_from_xpriv(str(text), u32s(path), &key);
  if (r.code == 0) check(key.len == 64);
  check_not_shown(r, text);
  finish(r, key);
}

void share(Input& in) {
  const auto path = path_from(in);
  const auto text = in.rest();
  auto one = [&](ResultFFI r, HeapString out) {
    check_not_shown(r, text);
    finish(r, out);
  };
  HeapString out{};
  one(karvo_ecdsa_derive_pubkey(str(text), u32s(path), &out), out);
  out = {};
  one(karvo_ed25519_derive_pubkey(str(text), u32s(path), &out), out);
  out = {};
  one(karvo_ecdsa_get_export_id(str(text), &out), out);
  out = {};
  one(karvo_ed25519_get_export_id(str(text), &out), out);
  out = {};
  one(karvo_exportable_ed25519_get_export_id(str(text), &out), out);
  out = {};
  one(karvo_exportable_ed25519_get_pubkey(str(text), &out), out);
}

void room(Input& in) {
  const std::uint16_t n = in.u16();
  const auto host = in.piece();
  const auto uuid = in.piece();
  const auto api_key = in.rest();
  (void)read_room(RoomArgs{str(uuid), str(host)});
  (void)read_host_url(str(host));
  auto key = read_api_key(str(api_key));
  if (key.ok()) check(key->size() == api_key.size());
  auto count = read_number_of_parties(n);
  check(count.ok() == (n >= 1 && n <= mpc::kMaxParties));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_log_sink(&log_sink);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_logged.clear();
  Input in(data, size);
  const std::uint8_t selector = in.u8();
  g_null = (selector & 0x80) != 0;
  switch ((selector & 0x7f) % 6) {
    case 0:
      keygen_ids(in);
      break;
    case 1:
      keygen_secret(in.rest());
      break;
    case 2:
      hex_values(in.rest());
      break;
    case 3:
      xpriv(in);
      break;
    case 4:
      share(in);
      break;
    case 5:
      room(in);
      break;
  }
  return 0;
}
