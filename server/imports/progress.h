// Progress of a long import while its request runs, for the page to show (rows read of rows in the
// file), so a user with a big file sees that it has not hung.
//
// How it fits together: a form marked `data-import-progress` is sent by static/js/import_progress.js
// with a fresh random `progress_id` field, and while the request runs the script polls
// GET /imports/progress?id=... (JSON {phase, done, total}); when the answer arrives it replaces the
// page. The handler takes `ImportProgress::of(ctx)` and reports phases and counts as it works;
// without a valid `progress_id` (a plain form post, a test) every report is a no-op. A slot is seen
// only by the user and company that made it, and is forgotten a few minutes after its last report.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "frame/context.h"
#include "frame/router.h"

namespace qb::imports {

class ImportProgress {
 public:
  // The slot named by the request's `progress_id` form field.
  static ImportProgress of(Context& ctx);
  // A new phase ("read", "check", "save") of `total` steps (0 when not known yet).
  void phase(std::string_view name, int total) const;
  void advance(int done, int total) const;
  void finish() const;

  struct Slot;  // the board's record (progress.cpp)

 private:
  std::shared_ptr<Slot> slot_;
};

// GET /imports/progress?id=...: the slot's {phase, done, total, finished}; 404 for an unknown slot.
void install_import_progress(Router& r);

}  // namespace qb::imports
