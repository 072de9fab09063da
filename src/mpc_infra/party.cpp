/*
 * Formats party ids, lists of ids and party counts for debug output, and renders the error for a
 * party count outside 1 to kMaxParties, both as readable text and as a debug tuple.
 */
#include "mpc_infra/party.hpp"

namespace lumenar::mpc {

void debug_fmt(DebugWriter& w, PartyId id) { w.tuple("PartyId").field(id.value()).finish(); }

void debug_fmt(DebugWriter& w, const std::vector<PartyId>& ids) { w.list().entries(ids).finish(); }

void debug_fmt(DebugWriter& w, NumberOfParties n) { w.tuple("NumberOfParties").field(n.value()).finish(); }

void InvalidNumberOfParties::display(std::string& out) const {
  out += "invalid number of parties: ";
  out += std::to_string(n_);
  out += " (must be between 1..=";
  out += std::to_string(kMaxParties);
  out += ")";
}

void InvalidNumberOfParties::debug(DebugWriter& w) const {
  w.tuple("InvalidNumberOfParties").field(n_).finish();
}

}  // namespace lumenar::mpc
