#include "executor/version_agreement.hpp"

#include <algorithm>

#include "mpc_infra/uc_tag.hpp"

namespace lumenar::executor {

namespace asio = boost::asio;

mpc::Executor version_channel(const mpc::Executor& root) { return mpc::child_executor(root, mpc::UcLabel::version()); }

namespace {

asio::awaitable<Result<Version, BoxedError>> collect_minimum(mpc::Executor& channel, Version announced) {
  auto sent = mpc::broadcast(channel, announced);
  if (!sent) co_return Err(std::move(sent).error());
  // One version from each other party; a second message of a party already
  // heard is held back by the channel and never folded in.
  Version agreed = announced;
  auto stream = mpc::receive_from_others<Version>(channel);
  while (auto item = co_await stream.next()) {
    if (!item->ok()) co_return Err(std::move(*item).error());
    const Version v = item->value().value;
    if (!(agreed < v)) agreed = v;
  }
  co_return agreed;
}

}  // namespace

asio::awaitable<Result<Version, Error>> exchange_versions(mpc::Executor channel, Version announced) {
  auto collected = co_await collect_minimum(channel, announced);
  {
    mpc::Executor released = std::move(channel);  // deregistered here, whatever the outcome
  }
  if (!collected) co_return Err(Error(EngineError::executor(std::move(collected).error())));
  const Version agreed = *collected;
  if (agreed < kLowestVersion) co_return Err(Error(EngineError::deprecated_version(agreed)));
  co_return agreed;
}

std::optional<Version> choose_handler_version(Version agreed, std::span<const Version> registered) {
  auto past = std::upper_bound(registered.begin(), registered.end(), agreed);
  if (past == registered.begin()) return std::nullopt;
  return *std::prev(past);
}

}  // namespace lumenar::executor
