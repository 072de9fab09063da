/*
 * Checks the room-creation retry schedule and the texts of HttpError. The first test walks retries
 * 1 to 10 under a default RoomCreationConfig. It expects the delay to start at 100ms and double
 * until clamped at 5s, then repeats with a cap that no doubling hits exactly. The second test
 * builds each HttpError kind for one create_room URL and compares its display text. It then checks
 * a timed-out request's timeout flag, its source error and its nested debug text.
 */
#include "server_tools/room_creation.hpp"

#include <gtest/gtest.h>

namespace lumenar::relay {
namespace {

using namespace std::chrono_literals;

// Retry n gives first_delay times 2^(n-1), capped: retry 7 would give 6400ms, which is above 5s,
// so 5s is returned from there on.
TEST(RoomCreationTest, BaseDelaysDoubleToTheCap) {
  RoomCreationConfig config;
  const std::chrono::nanoseconds expected[] = {100ms, 200ms, 400ms, 800ms, 1600ms, 3200ms, 5s, 5s, 5s, 5s};
  for (unsigned retry = 1; retry <= 10; ++retry) {
    SCOPED_TRACE(retry);
    EXPECT_EQ(room_retry_base_delay(retry, config), expected[retry - 1]);
  }
  // A cap that is not a power-of-two multiple is reached exactly and kept.
  config.first_delay = 3ms;
  // With 3ms doubling, retry 3 gives 12ms, which is clamped to 10ms. Retry 9 would give 768ms
  // uncapped, yet still returns 10ms, so the cap holds at large retry counts.
  config.max_delay = 10ms;
  EXPECT_EQ(room_retry_base_delay(3, config), 10ms);
  EXPECT_EQ(room_retry_base_delay(9, config), 10ms);
}

TEST(RoomCreationTest, HttpErrorTexts) {
  const std::string url = "https://relay:8443/create_room/3";
  struct Case {
    HttpError error;
    const char* display;
  };
  // The status text depends on the code's class, 4xx for client and 5xx for server. Code 499 has
  // no reason phrase, so a placeholder is printed in its place.
  const Case cases[] = {
      {HttpError::status(url, 401), "HTTP status client error (401 Unauthorized) for url (https://relay:8443/create_room/3)"},
      {HttpError::status(url, 501), "HTTP status server error (501 Not Implemented) for url (https://relay:8443/create_room/3)"},
      {HttpError::status(url, 499), "HTTP status client error (499 <unknown status code>) for url (https://relay:8443/create_room/3)"},
      {HttpError::request(url, CurlError(7, "Couldn't connect to server"), false, true),
       "error sending request for url (https://relay:8443/create_room/3)"},
      {HttpError::builder(url, RequestBuildError("failed to parse header value")),
       "builder error for url (https://relay:8443/create_room/3)"},
      {HttpError::decode(url, RequestBuildError("the reply body exceeds 65536 bytes")),
       "error decoding response body for url (https://relay:8443/create_room/3)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
  }
  // With true as the third argument, is_timeout reports true here, and the curl error is kept as
  // the source.
  auto request = HttpError::request(url, CurlError(28, "Operation timed out after 10000 milliseconds"), true, false);
  EXPECT_TRUE(request.is_timeout());
  ASSERT_NE(request.source(), nullptr);
  EXPECT_EQ(request.source()->to_string(), "Operation timed out after 10000 milliseconds");
  // The debug form names the kind and quotes the URL, then nests the source's own debug form.
  EXPECT_EQ(request.debug_string(),
            "HttpError { kind: Request, url: \"https://relay:8443/create_room/3\", source: CurlError { code: 28, "
            "message: \"Operation timed out after 10000 milliseconds\" } }");
}

}  // namespace
}  // namespace lumenar::relay
