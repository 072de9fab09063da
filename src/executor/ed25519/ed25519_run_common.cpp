/*
 * Adds FROST's rule to the common threshold check: the threshold may not exceed the party count n
 * of the new sharing.
 */
#include "ed25519_run_common.hpp"

#include "frost_ed25519/errors.hpp"

namespace lumenar::executor::ed25519_run {

Result<mpc::NumberOfParties, Error> checked_threshold(std::uint16_t threshold, std::size_t n) {
  auto t = run::checked_threshold(threshold);
  if (!t.ok()) return t;
  // For example, threshold 4 with n 3 gives ThresholdGreaterThanParties carrying 4 and 3.
  if (threshold > n) {
    const auto parties = mpc::NumberOfParties::create(static_cast<std::uint16_t>(n)).value();
    return Err(Error(EngineError::executor(BoxedError(
        frost_ed25519::FrostReshareError::make<frost_ed25519::FrostReshareError::ThresholdGreaterThanParties>(
            t.value(), parties)))));
  }
  return t;
}

}  // namespace lumenar::executor::ed25519_run
