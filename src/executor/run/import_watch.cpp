/*
 * Renders ImportAnnouncementError as text and as a debug record, branching on its kind so that
 * only a second announcer names the two parties.
 */
#include "import_watch.hpp"

namespace lumenar::executor::run {

void ImportAnnouncementError::display(std::string& out) const {
  if (kind_ == Kind::SecondAnnouncer) {
    out += "Parties " + first_.to_string() + " and " + second_.to_string() + " both announced an imported key";
  } else {
    out += "No other party can announce an imported key";
  }
}

void ImportAnnouncementError::debug(DebugWriter& w) const {
  if (kind_ == Kind::SecondAnnouncer) {
    w.record("SecondAnnouncer").field("first", first_).field("second", second_).finish();
  } else {
    w.raw("NoImporter");
  }
}

}  // namespace lumenar::executor::run
