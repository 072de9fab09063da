// The import recipient's watch for a second announcer, for every scheme.
//
// The resharing cannot tell which party dealt the key, so a party posing as
// the importer could reach a recipient first with a key of its own choosing
// (the real key plus a multiple of the base point) and deal the difference.
// The real importer's announcement leaves it before any of its resharing
// messages, and the relay keeps each sender's messages in order, so it has
// reached the recipient by the time the recipient's resharing ends: watching
// the announcement instance until then catches every second announcer.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/fatal.hpp"
#include "mpc_infra/executor.hpp"
#include "mpc_infra/party.hpp"
#include "sub_tasks.hpp"

namespace lumenar::executor::run {

// Exactly one party, the importer, announces the key. A recipient takes the
// first announcement it receives and its sender as the importer; another
// party announcing too means someone is posing as the importer, and the
// first announcement may well have been theirs.
class ImportAnnouncementError final : public lumenar::Error {
 public:
  enum class Kind : std::uint8_t { SecondAnnouncer, NoImporter };

  static ImportAnnouncementError second_announcer(mpc::PartyId first, mpc::PartyId second) noexcept {
    return ImportAnnouncementError(Kind::SecondAnnouncer, first, second);
  }
  // A recipient alone in its session: nobody can announce.
  static ImportAnnouncementError no_importer(mpc::PartyId own) noexcept {
    return ImportAnnouncementError(Kind::NoImporter, own, own);
  }

  Kind kind() const noexcept { return kind_; }

  // "Parties 1 and 3 both announced an imported key" / "No other party can announce an imported key"
  void display(std::string& out) const override;
  // SecondAnnouncer { first: PartyId(1), second: PartyId(3) } / NoImporter
  void debug(DebugWriter& w) const override;

 private:
  ImportAnnouncementError(Kind kind, mpc::PartyId first, mpc::PartyId second) noexcept
      : kind_(kind), first_(first), second_(second) {}
  Kind kind_;
  mpc::PartyId first_;
  mpc::PartyId second_;
};

namespace import_watch_detail {

struct Watched {
  // The party that announced after the first one, or the instance's error.
  std::optional<BoxedError> conflict;
};

inline boost::asio::awaitable<std::optional<Watched>> watch_announcements(mpc::Executor* broadcast,
                                                                          mpc::PartyId first) {
  Watched out;
  if (!broadcast->receive_done()) {
    auto next = co_await broadcast->next_from_waited();
    if (next.ok()) {
      out.conflict.emplace(ImportAnnouncementError::second_announcer(first, next->from));
    } else if (next.error().kind() != mpc::ReceiveError::ManagerChannelClosed) {
      // The session's end shows in the sub-tasks' results; a flood of
      // messages from the first announcer does not.
      out.conflict.emplace(std::move(next).error());
    }
  }
  co_return out;
}

template <class Joined, class Resharing>
boost::asio::awaitable<std::optional<Joined>> join_steps(mpc::JoinHandle<TransportKeysOutcome> keys,
                                                         mpc::JoinHandle<Resharing> resharing) {
  auto joining = join_both(std::move(keys), std::move(resharing));
  co_return std::optional<Joined>(co_await std::move(joining));
}

// The watch ends when both tasks have: it never holds them up.
template <class Joined>
struct StopWatchingWhenJoined {
  boost::asio::cancellation_type_t operator()(const std::exception_ptr&, const std::optional<Joined>&) const noexcept {
    return boost::asio::cancellation_type::terminal;
  }
  boost::asio::cancellation_type_t operator()(const std::exception_ptr&, const std::optional<Watched>&) const noexcept {
    return boost::asio::cancellation_type::none;
  }
};

inline bool is_cancellation(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& cancelled) {
    return cancelled.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace import_watch_detail

// Both sub-tasks joined (as join_both), and a second announcer on
// `broadcast` (the instance whose first message came from `first`) seen
// while they ran, if any.
template <class Resharing>
boost::asio::awaitable<
    std::pair<Result<std::pair<TransportKeysOutcome, Resharing>, mpc::JoinFailure>, std::optional<BoxedError>>>
join_watching_announcements(mpc::JoinHandle<TransportKeysOutcome> keys, mpc::JoinHandle<Resharing> resharing,
                            mpc::Executor* broadcast, mpc::PartyId first) {
  namespace asio = boost::asio;
  using Joined = Result<std::pair<TransportKeysOutcome, Resharing>, mpc::JoinFailure>;
  using namespace import_watch_detail;
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  auto [order, join_error, joined, watch_error, watched] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, join_steps<Joined>(std::move(keys), std::move(resharing)), asio::deferred),
          asio::co_spawn(ex, watch_announcements(broadcast, first), asio::deferred))
          .async_wait(StopWatchingWhenJoined<Joined>{}, asio::use_awaitable);
  (void)order;
  if (join_error) std::rethrow_exception(join_error);
  if (watch_error && !is_cancellation(watch_error)) std::rethrow_exception(watch_error);
  std::optional<BoxedError> conflict;
  if (watched) conflict = std::move(watched->conflict);
  LUMENAR_ASSERT(joined.has_value(), "Should never lose the sub-tasks' results");
  co_return std::make_pair(std::move(*joined), std::move(conflict));
}

}  // namespace lumenar::executor::run
