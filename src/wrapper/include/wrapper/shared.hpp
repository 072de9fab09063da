// The operations both schemes offer alike: a keygen identity, a room on the
// relay, and a share's export identifier.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "wrapper/conversions.hpp"
#include "wrapper/error.hpp"

namespace lumenar::wrapper {

// A new keygen identity: the identifier to give the other parties, and the
// secret to keep.
Result<std::pair<KeygenId, KeygenPrivateKey>, KarvoError> init_keygen();

// A new room for `n` parties on the relay at `host_url`: its identifier.
// The arguments are copied before the awaitable starts.
boost::asio::awaitable<Result<std::string, KarvoError>> create_room(std::string host_url, std::uint16_t n,
                                                                     SecretText api_key);

}  // namespace lumenar::wrapper
