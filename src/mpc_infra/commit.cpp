/*
 * Runs the commit-reveal rounds of a committed point and a committed scalar through join,
 * returning both revealed values together or the error from the joined result.
 */
#include "mpc_infra/commit.hpp"

#include "mpc_infra/join.hpp"

namespace lumenar::mpc {

boost::asio::awaitable<Result<RevealedPointAndScalar, CommitError>> commit_reveal_round(
    CommittedValue<crypto::Point> point, CommittedValue<crypto::Scalar> scalar) {
  auto both = co_await join(commit_reveal_round<crypto::Point>(std::move(point)),
                            commit_reveal_round<crypto::Scalar>(std::move(scalar)));
  if (!both.ok()) co_return both.take_error();
  co_return RevealedPointAndScalar{std::move(both->first), std::move(both->second)};
}

}  // namespace lumenar::mpc
