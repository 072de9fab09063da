// Hostile bytes as each message of the legacy multiplier, as a peer's
// payload (4 MiB heap budget); the first byte picks the reader. A read must
// never crash; a success must re-encode to exactly the bytes it consumed
// (every field has one encoding); corrections always come as 63 vectors
// whose words together stay within the budget.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "ote/cote.hpp"
#include "pellam/pellam.hpp"
#include "sign/two_party_mul/shared.hpp"

namespace {

using namespace lumenar;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

template <class T>
void round_trip(std::span<const std::uint8_t> in) {
  pellam::Reader r(in, pellam::Budget::Limited);
  auto v = pellam::Codec<T>::read(r);
  if (!v.ok()) return;
  check(r.position() <= in.size());
  auto again = pellam::encode(v.value());
  check(again.ok());
  check(std::equal(again->begin(), again->end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(r.position())));
  check(again->size() == r.position());
  if constexpr (std::is_same_v<T, ecdsa_legacy::ote::OteCorrectionMessage>) {
    check(v->vectors.size() == ecdsa_legacy::ote::kCorrections);
    std::size_t words = 0;
    for (const auto& vec : v->vectors) words += vec.size();
    check(8 * words <= pellam::kHeapBudget);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      round_trip<ecdsa_legacy::ote::OteCorrectionMessage>(in);
      break;
    case 1:
      round_trip<ecdsa_legacy::ote::OteChallengeSeeds>(in);
      break;
    case 2:
      round_trip<ecdsa_legacy::ote::OteCheckResponse>(in);
      break;
    case 3:
      round_trip<ecdsa_legacy::mul::MulScalarPairs>(in);
      break;
    case 4:
      round_trip<ecdsa_legacy::mul::MulCheckMessage>(in);
      break;
    default:
      round_trip<ecdsa_legacy::mul::MulAdjustMessage>(in);
      break;
  }
  return 0;
}
