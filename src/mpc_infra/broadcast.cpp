/*
 * Compares this party's echo digest with the one each other party sends, reading the whole stream
 * before it reports cheating.
 */
#include "mpc_infra/broadcast.hpp"

namespace lumenar::mpc {

boost::asio::awaitable<Result<void, InfraError>> compare_echo_digests(Executor& exec, const EchoDigest& own) {
  bool mismatch = false;
  auto stream = receive_from_others<EchoDigest>(exec);
  while (auto item = co_await stream.next()) {
    if (!item->ok()) co_return Err(InfraError::communication(std::move(*item).error()));
    // Public values: no need for a constant-time comparison.
    if (item->value().value != own) mismatch = true;
  }
  // Reported only after the loop, so the stream is read to its end even when an early digest
  // differs.
  if (mismatch) co_return Err(InfraError::cheating_detected());
  co_return Result<void, InfraError>();
}

}  // namespace lumenar::mpc
