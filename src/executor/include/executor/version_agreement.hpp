// Which protocol generation a session runs: every party announces its
// version on the version channel and all take the lowest announced one.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "executor/engine_error.hpp"
#include "mpc_infra/executor.hpp"

namespace lumenar::executor {

// The version this engine announces in every session.
inline constexpr Version kOwnVersion = Version::v1_5_0();
// Versions below this one are deprecated: a session that agrees on one fails.
inline constexpr Version kLowestVersion = Version::v1_1_0();

// The version channel of a session: the child of the root handle under the
// label 0D 00 00 00 00 00 00 00 "Karvo Version".
mpc::Executor version_channel(const mpc::Executor& root);

// Broadcasts `announced` on the channel, receives one version from every
// other party and yields the minimum of all (the channel is released on
// every outcome). Failures to send or receive are Executor errors; an agreed
// version below kLowestVersion is DeprecatedVersion. The Error carries no
// run-loop error.
boost::asio::awaitable<Result<Version, Error>> exchange_versions(mpc::Executor channel,
                                                                 Version announced = kOwnVersion);

// The greatest of `registered` (ascending) that is not above `agreed`.
std::optional<Version> choose_handler_version(Version agreed, std::span<const Version> registered);

}  // namespace lumenar::executor
