// Room creation: one HTTPS GET /create_room/<n> with a bearer key, retried
// with exponential backoff, whose reply body is the new room's identifier.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/result.hpp"
#include "server_tools/room.hpp"

namespace lumenar::relay {

// A failure reported by the transfer library beneath the HTTP client.
class CurlError final : public Error {
 public:
  CurlError(int code, std::string message) : code_(code), message_(std::move(message)) {}
  int code() const noexcept { return code_; }
  void display(std::string& out) const override { out += message_; }
  void debug(DebugWriter& w) const override;

 private:
  int code_;
  std::string message_;
};

// A request that could not be prepared (an unusable header value, an
// unusable URL or trust store). Its text never holds the rejected value.
class RequestBuildError final : public Error {
 public:
  explicit RequestBuildError(std::string what) : what_(std::move(what)) {}
  void display(std::string& out) const override { out += what_; }
  void debug(DebugWriter& w) const override;

 private:
  std::string what_;
};

// The HTTP client's error. The text starts with the kind of failure and ends
// with " for url (<url>)" when a URL was involved.
class HttpError final : public Error {
 public:
  enum class Kind : std::uint8_t { Builder, Request, Status, Decode, Body, Redirect, Upgrade };

  static HttpError builder(std::optional<std::string> url, RequestBuildError cause);
  static HttpError request(std::string url, CurlError cause, bool timeout, bool connect);
  static HttpError status(std::string url, std::uint16_t code);
  static HttpError decode(std::string url, RequestBuildError cause);

  Kind kind() const noexcept { return kind_; }
  std::uint16_t status_code() const noexcept { return status_; }
  bool is_timeout() const noexcept { return timeout_; }
  bool is_connect() const noexcept { return connect_; }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const Error* source() const noexcept override;

 private:
  explicit HttpError(Kind k) : kind_(k) {}
  Kind kind_;
  std::uint16_t status_ = 0;
  bool timeout_ = false;
  bool connect_ = false;
  std::optional<std::string> url_;
  std::optional<CurlError> curl_;
  std::optional<RequestBuildError> cause_;
};

class RoomError final : public Error {
 public:
  enum class Kind : std::uint8_t { Connection, JsonParsing, UUIDParsing };

  static RoomError connection(HttpError e) { return RoomError(Kind::Connection, BoxedError(std::move(e))); }
  static RoomError uuid_parsing(RoomUuidParseError e) {
    return RoomError(Kind::UUIDParsing, BoxedError(std::move(e)));
  }

  Kind kind() const noexcept { return kind_; }
  const Error& inner() const noexcept { return inner_.get(); }

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const Error* source() const noexcept override { return &inner_.get(); }

 private:
  RoomError(Kind k, BoxedError inner) : kind_(k), inner_(std::move(inner)) {}
  Kind kind_;
  BoxedError inner_;
};

struct RoomCreationConfig {
  // Time limit of each attempt (the whole exchange of one request).
  std::chrono::milliseconds request_timeout{10'000};
  // Base delay before the first retry; doubles up to `max_delay`.
  std::chrono::nanoseconds first_delay{std::chrono::milliseconds(100)};
  std::chrono::nanoseconds max_delay{std::chrono::seconds(5)};
  unsigned max_retries = 10;
  // A reply body larger than this is refused (an error, never retried).
  std::size_t max_body_bytes = 64 * 1024;
};

// The base delay of retry number `retry` (1-based).
std::chrono::nanoseconds room_retry_base_delay(unsigned retry, const RoomCreationConfig& config);

// Creates a room for `parties` parties and returns its identifier.
//
// The blocking HTTP exchanges run on `blocking` (a pool that may block, such
// as an asio::thread_pool's executor); the pauses between attempts use the
// timer of the calling coroutine's executor.
boost::asio::awaitable<Result<RoomUuid, RoomError>> create_room(RoomServer server, std::uint16_t parties,
                                                                std::string api_key,
                                                                boost::asio::any_io_executor blocking,
                                                                RoomCreationConfig config = {});

}  // namespace lumenar::relay
