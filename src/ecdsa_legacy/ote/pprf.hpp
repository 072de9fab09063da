// The punctured trees of the legacy random OT extension: 64 GGM trees of
// depth 2 over the base OTs (transfer j the first level of tree j, transfer
// j + 64 the second). The trees, their hashes and Bob's message are those
// of the current generation's set-up; here they are laid out as the
// multiplier records.
#pragma once

#include "ecdsa/base_ot.hpp"
#include "ecdsa/ote.hpp"
#include "ecdsa_legacy/keypair.hpp"

namespace lumenar::ecdsa_legacy::ote {

// Bob to Alice, 10240 bytes: the tree hashes, the two corrections of every
// tree, the sums of the leaves' hash inputs.
using PprfMessage = ecdsa::ote::PprfTreeMessage;

struct BobTrees {
  MulBob record;  // every leaf; the set-up digest is the caller's to fill
  PprfMessage message;
};

// Bob, from the base-OT sender's key pairs.
BobTrees build_pprf_trees(const ecdsa::ot::BaseOtSenderKeys& keys);

// Alice, from her base-OT records and Bob's message; the set-up digest is
// the caller's to fill. Accepts any message content.
MulAlice rebuild_pprf_trees(const ecdsa::ot::BaseOtReceiverOutput& base, const PprfMessage& message);

}  // namespace lumenar::ecdsa_legacy::ote
