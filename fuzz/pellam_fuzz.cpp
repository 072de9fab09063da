// Decodes hostile bytes as a few representative kinds, with and without the
// heap budget. A decode must never crash; a success must re-encode to bytes
// that decode to the same value; the budget may only add
// HeapSizeLimitExceeded, never change another outcome.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "mpc_infra/party.hpp"
#include "pellam/curves.hpp"
#include "pellam/pellam.hpp"

namespace {

using namespace lumenar;
using pellam::Budget;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Message {
  std::array<std::uint8_t, 32> tag{};
  mpc::PartyId from;
  std::optional<mpc::NumberOfParties> threshold;
  std::vector<std::vector<crypto::Scalar>> shares;
  std::variant<std::monostate, crypto::EdPoint, std::tuple<std::uint64_t, std::string>> extra;
  LUMENAR_PELLAM_RECORD(Message, tag, from, threshold, shares, extra)
};

template <class T>
struct Read {
  Result<T, pellam::PellamError> value;
  std::size_t consumed;
};

template <class T>
Read<T> read(std::span<const std::uint8_t> in, Budget budget) {
  pellam::Reader r(in, budget);
  auto v = pellam::Codec<T>::read(r);
  return {std::move(v), r.position()};
}

// `canonical`: the kind has one encoding per value, so a success re-encodes
// to exactly the bytes read (points have an x-only form, maps may repeat ids).
template <class T>
void round_trip(std::span<const std::uint8_t> in, bool canonical) {
  auto limited = read<T>(in, Budget::Limited);
  auto unlimited = read<T>(in, Budget::Unlimited);
  if (limited.value.ok()) {
    check(unlimited.value.ok());
    check(limited.consumed == unlimited.consumed);
  } else if (!(limited.value.error() == pellam::PellamError::heap_size_limit_exceeded())) {
    check(!unlimited.value.ok());
    check(limited.value.error() == unlimited.value.error());
  }
  if (!unlimited.value.ok()) return;

  const T& value = *unlimited.value;
  auto first = pellam::encode(value);
  check(first.ok());
  check(first->size() == pellam::encoded_size(value));
  if (canonical) {
    check(first->size() == unlimited.consumed);
    check(std::equal(first->begin(), first->end(), in.begin()));
  }
  auto again = pellam::decode<T>(*first, Budget::Unlimited);
  check(again.ok());
  auto second = pellam::encode(*again);
  check(second.ok() && *second == *first);
}

void compact(std::span<const std::uint8_t> in) {
  pellam::Reader r(in, Budget::Limited);
  auto v = r.compact();
  if (!v.ok()) return;
  std::vector<std::uint8_t> out;
  pellam::Writer w(out);
  check(w.compact(*v).ok());
  check(out.size() == r.position() && std::equal(out.begin(), out.end(), in.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  try {
    switch (data[0] % 10) {
      case 0: compact(in); break;
      case 1: round_trip<std::vector<std::vector<crypto::Scalar>>>(in, true); break;
      case 2: round_trip<std::vector<crypto::Point>>(in, false); break;
      case 3: round_trip<mpc::PartyMap<std::vector<crypto::Point>>>(in, false); break;
      case 4: round_trip<std::map<std::uint16_t, std::string>>(in, false); break;
      case 5: round_trip<std::optional<std::pair<std::string, std::vector<std::uint8_t>>>>(in, true); break;
      case 6: round_trip<Message>(in, true); break;
      case 7: round_trip<std::vector<crypto::EdPoint>>(in, true); break;
      case 8: round_trip<std::vector<std::optional<pellam::X25519PublicKey>>>(in, true); break;
      case 9: round_trip<mpc::PartyMap<mpc::NumberOfParties>>(in, false); break;
    }
  } catch (const InternalError&) {
    // An internal assertion reached from input is a bug.
    __builtin_trap();
  }
  return 0;
}
