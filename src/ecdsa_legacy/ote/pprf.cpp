/*
 * Copies the current generation's OT-extension set-up into the legacy multiplier records. Bob's
 * side copies every leaf seed from the receiver set-up and keeps the message that goes to Alice.
 * Alice's side rebuilds the trees from her base-OT output and that message, then copies, per tree,
 * both hashes, the leaves and the punctured index. The set-up digest is left to the caller.
 */
#include "ote/pprf.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>

namespace lumenar::ecdsa_legacy::ote {

namespace {

using ecdsa::ote::kLeaves;
using ecdsa::ote::kTrees;

}  // namespace

BobTrees build_pprf_trees(const ecdsa::ot::BaseOtSenderKeys& keys) {
  // Some 18 KiB of secret leaves: kept on the heap, wiped when dropped.
  const auto built =
      std::make_unique<ecdsa::ote::OteReceiverSetupResult>(ecdsa::ote::ote_receiver_setup_from_base_ot(keys));
  BobTrees out;
  for (std::size_t j = 0; j < kTrees; ++j) {
    for (std::size_t q = 0; q < kLeaves; ++q) {
      // Seeds form one flat array with each tree's leaves contiguous: tree j starts at index
      // kLeaves·j.
      const auto& seed = built->setup.seeds[kLeaves * j + q];
      std::copy(seed.begin(), seed.end(), out.record.leaf(j, q).begin());
    }
  }
  out.message = built->message;
  return out;
}

MulAlice rebuild_pprf_trees(const ecdsa::ot::BaseOtReceiverOutput& base, const PprfMessage& message) {
  const auto built =
      std::make_unique<ecdsa::ote::OteSenderSetup>(ecdsa::ote::ote_sender_setup_from_base_ot(base, message));
  MulAlice out;
  for (std::size_t j = 0; j < kTrees; ++j) {
    // Received and computed hashes are copied as they stand; nothing here compares them.
    std::ranges::copy(built->received_hashes[j], out.received_pprf_hash(j).begin());
    std::ranges::copy(built->computed_hashes[j], out.computed_pprf_hash(j).begin());
    const auto& tree = built->trees[j];
    for (std::size_t q = 0; q < kLeaves; ++q) std::ranges::copy(tree.seeds[q], out.leaf(j, q).begin());
    // Each tree keeps its own punctured index alongside its leaves.
    out.set_punctured_index(j, tree.punctured);
  }
  return out;
}

}  // namespace lumenar::ecdsa_legacy::ote
