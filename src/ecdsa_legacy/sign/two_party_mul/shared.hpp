// What both sides of the legacy multiplier share: the messages they exchange
// on the pair's instance and the arithmetic mod n of their hot loops (the
// current generation's limb arithmetic, which never branches on a value).
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/secp256k1.hpp"
#include "ecdsa/rvole/scalar_n.hpp"
#include "ecdsa_legacy/two_party_mul.hpp"
#include "pellam/codec.hpp"
#include "pellam/curves.hpp"

namespace lumenar::ecdsa_legacy::mul {

namespace sn = ecdsa::rvole::detail;
using U256 = sn::U256;
using SecretU256s = std::vector<U256, WipingAllocator<U256>>;

// Alice to Bob on the pair's instance after the extension: r_0 .. r_415
// without a count, then the u_k (Bob calls them y_k) as a vector.
struct MulCheckMessage {
  std::array<crypto::Scalar, kGadgetSize> r;
  std::vector<crypto::Scalar> u;
  LUMENAR_PELLAM_RECORD(MulCheckMessage, r, u)
};

using MulScalarPairs = std::vector<ScalarPair>;
using MulAdjustMessage = std::vector<crypto::Scalar>;

// Entries beyond this make a pair vector over the 4 MiB message limit; a
// caller asking for more is a bug.
inline constexpr std::uint64_t kMaxEntries = 157;

U256 to_u256(const crypto::Scalar& s) noexcept;
// x must be below n.
crypto::Scalar to_scalar(const U256& x);

// The gadget vector as limbs, built with the scalars.
const std::array<U256, kGadgetSize>& gadget_limbs();

// One multiplication's exchange, alike on both sides: n entries taken from
// the front of the pool before anything is sent (an entry is never used
// twice), the adjustments input - value sent, the peer's n adjustments
// received.
struct AdjustmentExchange {
  std::vector<crypto::Scalar> values;
  std::vector<crypto::Scalar> rows;
  MulAdjustMessage peer;
};
boost::asio::awaitable<Result<AdjustmentExchange, MulError>> exchange_adjustments(
    mpc::TwoPartyExecutor& executor, std::vector<crypto::Scalar>& pool_values, std::vector<crypto::Scalar>& pool_rows,
    std::span<const crypto::Scalar> inputs);

// A 32-byte big-endian block reduced by one conditional subtraction of n.
inline U256 reduce_block(const std::uint8_t* bytes) noexcept { return sn::reduce_once(sn::load_be(bytes)); }

}  // namespace lumenar::ecdsa_legacy::mul
