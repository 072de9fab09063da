// FROST Ed25519 between in-process parties behind a line protocol, for the
// Python cross-checks in tests/python/test_frost_cross.py. One request per
// line, one answer per line; bytes in hex, "-" for an empty argument or
// path, paths and signer sets as comma lists. The probe keeps the shares
// of the last key it made or reshared.
//
// keygen T N                      -> group key, chain code
// reshare NEW_T HOLDER_AT         -> group key, chain code (HOLDER_AT: old id per new party, 0 for none)
// sign SIGNERS MESSAGE PATH       -> derived group key, R || z
// extract SIGNERS                 -> key scalar (little-endian), extended-key text
// derive KEY CHAIN PATH           -> key, chain code, tweak, depth, child number, fingerprint; or "ERR none"
// import seed|raw KEY             -> group key, secret scalar; or "ERR invalid"
// A failure of a run is answered "ERR <text>"; a malformed request "BAD <why>".
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <charconv>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/hex.hpp"
#include "frost_ed25519/dkg.hpp"
#include "frost_ed25519/keys.hpp"
#include "frost_ed25519/sign.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/in_process.hpp"
#include "probe_line.hpp"

namespace {

namespace asio = boost::asio;
namespace mpc = lumenar::mpc;
namespace frost = lumenar::frost_ed25519;
using lumenar::crypto::EdPoint;
using lumenar::crypto::EdScalar;
using lumenar::crypto::to_hex;
using Bytes = std::vector<std::uint8_t>;

using lumenar::probe::arg;
using lumenar::probe::BadRequest;
using lumenar::probe::bytes;
using lumenar::probe::fixed;
using lumenar::probe::Protocol;
using lumenar::probe::run_session;

std::vector<std::uint64_t> numbers(const std::string& text) {
  std::vector<std::uint64_t> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
    if (ec != std::errc() || end != item.data() + item.size()) throw BadRequest{"not a number: " + item};
    out.push_back(v);
  }
  return out;
}

std::uint16_t small(std::uint64_t v) {
  if (v < 1 || v > 64) throw BadRequest{"counts and ids are 1..64 here"};
  return static_cast<std::uint16_t>(v);
}

std::vector<std::uint32_t> path_of(const std::string& text) {
  std::vector<std::uint32_t> out;
  for (auto v : numbers(text)) {
    if (v > 0xFFFFFFFFu) throw BadRequest{"index above 2^32 - 1"};
    out.push_back(static_cast<std::uint32_t>(v));
  }
  return out;
}


std::vector<frost::FrostKeyShare> g_shares;

const std::vector<frost::FrostKeyShare>& shares() {
  if (g_shares.empty()) throw BadRequest{"no key yet"};
  return g_shares;
}

std::vector<mpc::PartyId> signer_set(const std::string& text) {
  std::vector<mpc::PartyId> out;
  for (auto v : numbers(text)) {
    if (v < 1 || v > shares().size()) throw BadRequest{"not a holder of the key"};
    out.emplace_back(static_cast<std::uint16_t>(v));
  }
  std::sort(out.begin(), out.end());
  if (out.empty() || std::adjacent_find(out.begin(), out.end()) != out.end()) throw BadRequest{"bad signer set"};
  return out;
}

std::string key_answer(const frost::FrostKeyShare& share) {
  return to_hex(share.group_public_key.to_bytes()) + " " + to_hex(share.chain_code);
}

template <class Run>
std::string keep_shares(std::vector<Run> runs) {
  std::vector<frost::FrostKeyShare> out;
  for (auto& r : runs) {
    if (!r.ok()) return "ERR " + r.error().to_string();
    out.push_back(std::move(r).value());
  }
  g_shares = std::move(out);
  return key_answer(g_shares[0]);
}

std::string keygen(const std::vector<std::string>& a) {
  const auto t = small(numbers(arg(a, 1)).at(0));
  const auto n = small(numbers(arg(a, 2)).at(0));
  const auto threshold = mpc::NumberOfParties::create(t).value();
  std::vector<mpc::PartyId> everyone;
  for (std::uint16_t i = 1; i <= n; ++i) everyone.emplace_back(i);
  using Run = lumenar::Result<frost::FrostKeyShare, lumenar::BoxedError>;
  const Protocol<Run> run = [threshold](mpc::Executor root) {
    return frost::ed25519_keygen_latest(std::move(root), threshold);
  };
  return keep_shares(run_session<Run>(n, everyone, run));
}

std::string reshare(const std::vector<std::string>& a) {
  const auto t = small(numbers(arg(a, 1)).at(0));
  const auto old = shares();
  std::vector<std::uint16_t> holder_at;
  std::vector<mpc::PartyId> holders;
  for (auto v : numbers(arg(a, 2))) {
    if (v > old.size()) throw BadRequest{"not an old holder"};
    holder_at.push_back(static_cast<std::uint16_t>(v));
    if (v != 0) holders.emplace_back(static_cast<std::uint16_t>(v));
  }
  const auto n = small(holder_at.size());
  std::vector<mpc::PartyId> everyone;
  for (std::uint16_t i = 1; i <= n; ++i) everyone.emplace_back(i);
  const auto threshold = mpc::NumberOfParties::create(t).value();
  using Run = lumenar::Result<frost::FrostKeyShare, frost::FrostReshareRoundError>;
  const Protocol<Run> run = [&](mpc::Executor root) -> asio::awaitable<Run> {
    const std::uint16_t h = holder_at[root.party_id().value() - 1];
    if (h == 0) {
      co_return co_await frost::frost_keygen_two_rounds(std::move(root), old[0].group_public_key.to_bytes(),
                                                        old[0].chain_code, threshold);
    }
    co_return co_await frost::frost_reshare_two_rounds(std::move(root), old[h - 1], holders, threshold);
  };
  return keep_shares(run_session<Run>(n, everyone, run));
}

std::string sign(const std::vector<std::string>& a) {
  const auto signers = signer_set(arg(a, 1));
  const Bytes message = bytes(a, 2);
  const auto path = path_of(arg(a, 3));
  const auto& all = shares();
  std::vector<frost::FrostKeyShare> moved;
  for (const auto& s : all) {
    auto derived = frost::derive_key_share(s, path);
    if (!derived) return "ERR invalid path";
    moved.push_back(std::move(*derived));
  }
  using Run = lumenar::Result<frost::Ed25519Signature, frost::FrostSignError>;
  const Protocol<Run> run = [&](mpc::Executor root_exec) {
    const frost::FrostKeyShare& share = moved[root_exec.party_id().value() - 1];
    return frost::frost_sign(std::move(root_exec), message, share);
  };
  auto results = run_session<Run>(static_cast<std::uint16_t>(all.size()), signers, run);
  for (const auto& r : results) {
    if (!r.ok()) return "ERR " + r.error().to_string();
    if (r.value().to_bytes() != results[0].value().to_bytes()) return "ERR the signers disagree";
  }
  return to_hex(moved[0].group_public_key.to_bytes()) + " " + to_hex(results[0].value().to_bytes());
}

std::string extract(const std::vector<std::string>& a) {
  const auto signers = signer_set(arg(a, 1));
  const auto& all = shares();
  const auto& target = all[signers[0].value() - 1];
  const EdScalar own = frost::lagrange_coefficient(target.party_id, signers) * target.secret_share;
  std::vector<frost::ExtractionShare> received;
  for (std::size_t i = 1; i < signers.size(); ++i) {
    const auto& s = all[signers[i].value() - 1];
    received.push_back({s.party_id, frost::lagrange_coefficient(s.party_id, signers) * s.secret_share});
  }
  auto key = frost::extract_private_key(target, own, std::move(received));
  if (!key.ok()) return "ERR " + key.error().to_string();
  const auto text = frost::encode_ed25519_xprv(key.value());
  return to_hex(key.value().key.to_bytes().span()) + " " + std::string(text.begin(), text.end());
}

std::string derive(const std::vector<std::string>& a) {
  const auto point = EdPoint::from_bytes(fixed<32>(a, 1));
  if (!point) return "ERR invalid key";
  const frost::Ed25519ExtendedPublicKey root{.public_key = *point, .chain_code = fixed<32>(a, 2)};
  const auto derived = frost::derive_child_key(root, path_of(arg(a, 3)));
  if (!derived) return "ERR none";
  const auto& k = derived->key;
  return to_hex(k.public_key.to_bytes()) + " " + to_hex(k.chain_code) + " " + to_hex(derived->tweak.to_bytes().span()) +
         " " + std::to_string(k.depth) + " " + std::to_string(k.child_number) + " " + to_hex(k.parent_fingerprint);
}

std::string import(const std::vector<std::string>& a) {
  const std::string mode = arg(a, 1);
  if (mode != "seed" && mode != "raw") throw BadRequest{"mode is seed or raw"};
  frost::Ed25519PrivateKey key{
      .form = mode == "seed" ? frost::Ed25519PrivateKey::Form::Seed : frost::Ed25519PrivateKey::Form::Raw,
      .bytes = lumenar::SecretArray<32>(fixed<32>(a, 2))};
  const auto share = frost::signing_key_from_private_key(key, {});
  if (!share.ok()) return "ERR invalid";
  return to_hex(share.value().group_public_key.to_bytes()) + " " + to_hex(share.value().secret_share.to_bytes().span());
}

std::string run(const std::vector<std::string>& a) {
  const std::string& cmd = a.at(0);
  if (cmd == "keygen") return keygen(a);
  if (cmd == "reshare") return reshare(a);
  if (cmd == "sign") return sign(a);
  if (cmd == "extract") return extract(a);
  if (cmd == "derive") return derive(a);
  if (cmd == "import") return import(a);
  throw BadRequest{"unknown command " + cmd};
}

}  // namespace

int main() { return lumenar::probe::serve_lines(run); }
