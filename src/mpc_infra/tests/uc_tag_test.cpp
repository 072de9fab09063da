#include "mpc_infra/uc_tag.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hash.hpp"
#include "crypto/hex.hpp"

namespace lumenar::mpc {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Computed with `b3sum --derive-key "UC_TAG KARVO v0.1"` over the bytes named.
constexpr const char* kRootHex = "54e7934e01261374025ee291922ffdf408d33a23c187e018e951cc9d29579366";
constexpr const char* kVersionChildHex = "8182803c97f4e01e3ddddb98e6934b059439049f926eb030c43a6644e548ac3b";
constexpr const char* kVss3ChildHex = "3549f91f339af4b78025ac030be8d505fbb4963549b493228bf29ca1ba0dfa10";

TEST(UcTagTest, PublishedTags) {
  const UcTag root = root_uc_tag();
  EXPECT_EQ(crypto::to_hex(root), kRootHex);
  EXPECT_EQ(crypto::to_hex(derive_child_tag(root, UcLabel::version())), kVersionChildHex);
  EXPECT_EQ(crypto::to_hex(derive_child_tag(root, UcLabel::text_u16("vss", 3))), kVss3ChildHex);
}

TEST(UcTagTest, LabelBytesOfEveryShape) {
  const UcTag parent = derive_uc_tag(root_uc_tag(), "parent");
  const Bytes p(parent.begin(), parent.end());
  struct Row {
    const char* name;
    UcLabel label;
    Bytes hashed;  // what follows the parent tag
  };
  const Row rows[] = {
      {"text", UcLabel::text("vss"), concat({{3}, ascii("vss")})},
      {"empty text", UcLabel::text(""), Bytes{0}},
      {"text and u16", UcLabel::text_u16("vss", 3), concat({{3}, ascii("vss"), {3, 0}})},
      {"text and two u16", UcLabel::text_u16_u16("ote", 0x0102, 7), concat({{3}, ascii("ote"), {2, 1, 7, 0}})},
      {"two u16", UcLabel::u16_pair(2, 5), Bytes{2, 0, 5, 0}},
      {"two PartyIds", UcLabel::parties(PartyId(5), PartyId(2)), Bytes{5, 0, 2, 0}},
      {"version", UcLabel::version(), concat({{13, 0, 0, 0, 0, 0, 0, 0}, ascii("Karvo Version")})},
      {"36-byte text", UcLabel::text("ECDSA KEYGEN Polynomial Commitments."),
       concat({{36}, ascii("ECDSA KEYGEN Polynomial Commitments.")})},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Bytes(row.label.bytes().begin(), row.label.bytes().end()), row.hashed) << row.name;
    const Bytes input = concat({p, row.hashed});
    EXPECT_EQ(derive_child_tag(parent, row.label), crypto::blake3_derive_key("UC_TAG KARVO v0.1", input)) << row.name;
  }
  EXPECT_EQ(concat({p, rows[6].hashed}).size(), 53u);
  EXPECT_EQ(derive_uc_tag(parent, "vss"), derive_child_tag(parent, UcLabel::text("vss")));
  // Order and shape change the tag.
  EXPECT_NE(derive_child_tag(parent, UcLabel::u16_pair(2, 5)), derive_child_tag(parent, UcLabel::u16_pair(5, 2)));
  EXPECT_NE(derive_child_tag(parent, UcLabel::text("vss")), derive_child_tag(parent, UcLabel::text_u16("vss", 0)));
}

TEST(UcTagTest, CoinTossDigestAndGeneratedTag) {
  std::array<std::uint8_t, 32> c1{}, c2{}, c3{};
  c1.fill(0x11);
  c2.fill(0x22);
  c3.fill(0x33);
  const std::vector<TagContribution> sorted{{PartyId(1), c1}, {PartyId(2), c2}, {PartyId(3), c3}};
  const Bytes material = concat({{1, 0}, Bytes(c1.begin(), c1.end()), {2, 0}, Bytes(c2.begin(), c2.end()), {3, 0},
                                 Bytes(c3.begin(), c3.end())});
  const auto digest = coin_toss_digest(sorted);
  EXPECT_EQ(digest, crypto::blake3_derive_key("KARVO Generating UCTag V0", material));
  const UcTag parent = root_uc_tag();
  const Bytes input = concat({Bytes(parent.begin(), parent.end()), Bytes(digest.begin(), digest.end())});
  EXPECT_EQ(derive_generated_tag(parent, digest), crypto::blake3_derive_key("UC_TAG KARVO v0.1", input));
}

}  // namespace
}  // namespace lumenar::mpc
