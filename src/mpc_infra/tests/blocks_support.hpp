// Helpers shared by the tests of the protocol building blocks.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/hex.hpp"
#include "crypto/secp256k1.hpp"
#include "mpc_infra/executor.hpp"
#include "support/hex.hpp"
#include "session_harness.hpp"

namespace lumenar::mpc::testing {

using test_support::hex;
using test_support::unhex;
using test_support::unhex_array;


inline std::string scalar_hex(const crypto::Scalar& s) {
  const auto bytes = s.to_bytes();
  return crypto::to_hex(bytes.span());
}

inline crypto::Scalar scalar_from_hex(std::string_view text) {
  auto s = crypto::Scalar::from_bytes(std::span<const std::uint8_t, 32>(unhex_array<32>(text)));
  LUMENAR_ASSERT(s.has_value(), "test scalar");
  return *s;
}

// The instance tag a plaintext message ends with.
inline UcTag tag_of(const Plaintext& message) {
  UcTag tag{};
  LUMENAR_ASSERT(message.size() >= tag.size(), "a tagged message");
  std::copy(message.end() - static_cast<std::ptrdiff_t>(tag.size()), message.end(), tag.begin());
  return tag;
}

// Every message sent on one tag, in sending order.
struct TagLog {
  struct Entry {
    PartyId from;
    PartyId to;
    Bytes payload;  // without the tag
  };
  std::mutex mutex;
  std::vector<Entry> entries;

  void record(PartyId from, PartyId to, const Plaintext& message) {
    std::lock_guard lock(mutex);
    entries.push_back(Entry{from, to, Bytes(message.begin(), message.end() - 32)});
  }
};

// The same protocol text at every party.
template <class R>
void expect_all(const std::vector<Outcome<R>>& outcomes, const R& expected, const std::string& note = {}) {
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    ASSERT_TRUE(outcomes[i].protocol.has_value()) << note << " party " << i + 1;
    EXPECT_EQ(*outcomes[i].protocol, expected) << note << " party " << i + 1;
    EXPECT_EQ(outcomes[i].loop_text(), "ok") << note << " party " << i + 1;
  }
}

}  // namespace lumenar::mpc::testing
