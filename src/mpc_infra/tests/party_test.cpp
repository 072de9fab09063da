#include "mpc_infra/party.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fatal.hpp"
#include "pellam/pellam.hpp"

namespace lumenar::mpc {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string debug_of(const auto& value) {
  std::string out;
  DebugWriter w(out);
  w.value(value);
  return out;
}

std::vector<PartyId> ids(std::initializer_list<std::uint16_t> values) {
  std::vector<PartyId> out;
  for (auto v : values) out.emplace_back(v);
  return out;
}

TEST(PartyTest, NumberOfPartiesRange) {
  struct Row {
    std::uint16_t n;
    const char* outcome;  // the value's debug form, or the error's text and debug form
  };
  const Row rows[] = {
      {1, "NumberOfParties(1)"},
      {5, "NumberOfParties(5)"},
      {8192, "NumberOfParties(8192)"},
      {0, "invalid number of parties: 0 (must be between 1..=8192) InvalidNumberOfParties(0)"},
      {8193, "invalid number of parties: 8193 (must be between 1..=8192) InvalidNumberOfParties(8193)"},
      {65535, "invalid number of parties: 65535 (must be between 1..=8192) InvalidNumberOfParties(65535)"},
  };
  for (const auto& row : rows) {
    auto n = NumberOfParties::create(row.n);
    const std::string got =
        n.ok() ? debug_of(*n) : n.error().to_string() + " " + n.error().debug_string();
    EXPECT_EQ(got, row.outcome) << row.n;
    if (n.ok()) {
      EXPECT_EQ(n->to_string(), std::to_string(row.n));
    }
  }
}

TEST(PartyTest, IdsDisplayAndDebug) {
  EXPECT_EQ(PartyId(3).to_string(), "3");
  EXPECT_EQ(debug_of(PartyId(3)), "PartyId(3)");
  EXPECT_EQ(debug_of(ids({1, 3})), "[PartyId(1), PartyId(3)]");
  EXPECT_EQ(debug_of(ids({1, 2, 4})), "[PartyId(1), PartyId(2), PartyId(4)]");
  EXPECT_EQ(debug_of(ids({})), "[]");
  EXPECT_LT(PartyId(2), PartyId(300));
  EXPECT_FALSE(PartyId::from_u16(0).has_value());
  EXPECT_EQ(PartyId::from_u16(65535)->value(), 65535);
  EXPECT_THROW(PartyId(0), InternalError);
}

TEST(PartyTest, MapKeepsOneSortedEntryPerParty) {
  PartyMap<std::string> map;
  map.insert(PartyId(3), "c");
  map.insert(PartyId(1), "a");
  map.insert(PartyId(2), "b");
  EXPECT_EQ(debug_of(map.ids()), "[PartyId(1), PartyId(2), PartyId(3)]");
  map.insert(PartyId(2), "B");
  ASSERT_EQ(map.size(), 3u);
  std::string walked;
  for (const auto& [id, v] : map) walked += id.to_string() + v;
  EXPECT_EQ(walked, "1a2B3c");
  EXPECT_EQ(*map.get(PartyId(3)), "c");
  EXPECT_EQ(map.get(PartyId(4)), nullptr);
  EXPECT_EQ(map.remove(PartyId(1)), std::optional<std::string>("a"));
  EXPECT_FALSE(map.contains(PartyId(1)));
}

TEST(PartyTest, FilterWalksAnAscendingSubset) {
  PartyMap<int> map;
  for (std::uint16_t id : {5, 1, 4, 2}) map.insert(PartyId(id), id * 10);

  struct Row {
    std::vector<PartyId> list;
    const char* outcome;
  };
  const std::string fatal_text = "Expected `filter` ids to be ordered and a subset of map";
  const Row rows[] = {
      {ids({2, 5}), "2:20 5:50 "},
      {ids({1, 2, 4, 5}), "1:10 2:20 4:40 5:50 "},
      {ids({}), ""},
      {ids({5, 2}), "5:50 fatal"},
      {ids({3}), "fatal"},
      {ids({2, 2}), "2:20 fatal"},
      {ids({4, 6}), "4:40 fatal"},
  };
  for (const auto& row : rows) {
    std::string got;
    try {
      for (auto [id, value] : party_map_filter(map, row.list)) {
        got += id.to_string() + ":" + std::to_string(value) + " ";
      }
    } catch (const InternalError& e) {
      EXPECT_EQ(e.what(), fatal_text);
      got += "fatal";
    }
    EXPECT_EQ(got, row.outcome) << debug_of(row.list);
  }

  // Through a mutable map the values can be changed in place.
  for (auto [id, value] : party_map_filter(map, ids({1, 4}))) value += 1;
  EXPECT_EQ(*map.get(PartyId(1)), 11);
  EXPECT_EQ(*map.get(PartyId(4)), 41);
  EXPECT_EQ(*map.get(PartyId(2)), 20);
}

// Describes a decode by its re-encoding, or by the error text.
template <class T>
std::string describe(const Bytes& in) {
  auto v = pellam::decode<T>(in, pellam::Budget::Limited);
  if (!v.ok()) return "error: " + v.error().to_string();
  auto again = pellam::encode(*v);
  EXPECT_EQ(again->size(), pellam::encoded_size(*v));
  std::string hex;
  for (auto b : *again) hex += "0123456789ABCDEF"[b >> 4], hex += "0123456789ABCDEF"[b & 15];
  return hex;
}

TEST(PartyTest, Encoding) {
  using Map = PartyMap<std::uint8_t>;
  struct Row {
    const char* what;
    std::string (*kind)(const Bytes&);
    Bytes input;
    const char* outcome;
  };
  const Row rows[] = {
      {"party 3", describe<PartyId>, {0x03, 0x00}, "0300"},
      {"party 0x1234", describe<PartyId>, {0x34, 0x12}, "3412"},
      {"party 0", describe<PartyId>, {0x00, 0x00}, "error: Zero value in a NonZero type"},
      {"party of one byte", describe<PartyId>, {0x03}, "error: Out of bounds"},
      {"count 8192", describe<NumberOfParties>, {0x00, 0x20}, "0020"},
      {"count 8193", describe<NumberOfParties>, {0x01, 0x20}, "error: Invalid number of parties"},
      {"count 0", describe<NumberOfParties>, {0x00, 0x00}, "error: Invalid number of parties"},
      {"count 1", describe<NumberOfParties>, {0x01, 0x00}, "0100"},
      {"map 1, 2", describe<Map>, {0x02, 0x01, 0x00, 0xAA, 0x02, 0x00, 0xBB}, "020100AA0200BB"},
      {"map 2 then 1", describe<Map>, {0x02, 0x02, 0x00, 0xAA, 0x01, 0x00, 0xBB}, "error: Collection is not sorted"},
      {"map 1 then 1", describe<Map>, {0x02, 0x01, 0x00, 0xAA, 0x01, 0x00, 0xBB}, "010100BB"},
      {"map 256 then 2", describe<Map>, {0x02, 0x00, 0x01, 0xAA, 0x02, 0x00, 0xBB}, "error: Collection is not sorted"},
      {"map with party 0", describe<Map>, {0x01, 0x00, 0x00, 0xAA}, "error: Zero value in a NonZero type"},
      {"map one entry short", describe<Map>, {0x02, 0x01, 0x00, 0xAA}, "error: Out of bounds"},
      {"empty map", describe<Map>, {0x00}, "00"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.kind(row.input), row.outcome) << row.what;

  // A record of the non-default types, as shares carry them.
  struct Share {
    PartyId id;
    NumberOfParties threshold;
    NumberOfParties parties;
    LUMENAR_PELLAM_RECORD(Share, id, threshold, parties)
  };
  const Share share{PartyId(2), *NumberOfParties::create(2), *NumberOfParties::create(3)};
  const Bytes share_bytes = *pellam::encode(share);
  EXPECT_EQ(share_bytes, (Bytes{0x02, 0x00, 0x02, 0x00, 0x03, 0x00}));
  auto share_back = pellam::decode_message<Share>(share_bytes);
  ASSERT_TRUE(share_back.ok());
  EXPECT_EQ(share_back->id, PartyId(2));
  EXPECT_EQ(share_back->parties.value(), 3);
  EXPECT_EQ(pellam::decode_message<Share>(Bytes{0x02, 0x00, 0x00, 0x00, 0x03, 0x00}).error().to_string(),
            "Invalid number of parties");

  // A map of party lists, written in ascending order whatever the insertion order.
  PartyMap<std::vector<PartyId>> lists;
  lists.insert(PartyId(7), ids({1, 2}));
  lists.insert(PartyId(2), ids({}));
  const Bytes bytes = *pellam::encode(lists);
  EXPECT_EQ(bytes, (Bytes{0x02, 0x02, 0x00, 0x00, 0x07, 0x00, 0x02, 0x01, 0x00, 0x02, 0x00}));
  auto back = pellam::decode_message<PartyMap<std::vector<PartyId>>>(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(*back == lists);
}

}  // namespace
}  // namespace lumenar::mpc
