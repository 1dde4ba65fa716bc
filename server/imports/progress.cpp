/*
 * Keeps a process-wide board of import progress slots, keyed by a 32-character lowercase hex id
 * and guarded by one mutex. ImportProgress::of registers a fresh slot for the request's id and
 * tags it with the caller's owner string. phase, advance and finish update that slot under the
 * same lock and stamp its time. progress_answer, mounted at GET /imports/progress for signed-in
 * users, returns the slot's fields only to the same owner. Slots idle for ten minutes are pruned
 * whenever a new slot is registered, and a new id is refused once 2000 slots exist.
 */
#include "imports/progress.h"

#include <chrono>
#include <map>
#include <mutex>

#include "access/access.h"

namespace qb::imports {

using Clock = std::chrono::steady_clock;

struct ImportProgress::Slot {
  std::string owner;
  std::string phase = "read";
  int done = 0, total = 0;
  bool finished = false;
  Clock::time_point touched = Clock::now();
};

namespace {

constexpr auto kKeep = std::chrono::minutes(10);
constexpr std::size_t kMaxSlots = 2000;

std::mutex board_mutex;
std::map<std::string, std::shared_ptr<ImportProgress::Slot>>& board() {
  static std::map<std::string, std::shared_ptr<ImportProgress::Slot>> slots;
  return slots;
}

bool valid_id(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The owner is the active database path and the user's id as JSON text, joined by a newline;
// without a user the id part is "-".
std::string owner_of(const Context& ctx) {
  const json* u = ctx.user();
  std::string user = u ? u->value("id", json(0)).dump() : "-";
  return ctx.db.active_path.value_or("") + "\n" + user;
}

// Forgets slots nobody reported to for a while; the caller holds the lock.
void prune() {
  const auto now = Clock::now();
  auto& slots = board();
  for (auto it = slots.begin(); it != slots.end();)
    it = now - it->second->touched > kKeep ? slots.erase(it) : std::next(it);
}

Response progress_answer(Context& ctx) {
  const std::string id = ctx.query_or("id");
  std::lock_guard lock(board_mutex);
  auto it = board().find(id);
  // An unknown id and another owner's id both answer 404, so the reply never shows whether someone
  // else's id exists.
  if (it == board().end() || it->second->owner != owner_of(ctx)) throw HttpError(404, "No such import");
  const auto& s = *it->second;
  return Response::json_body({{"phase", s.phase}, {"done", s.done}, {"total", s.total}, {"finished", s.finished}});
}

}  // namespace

ImportProgress ImportProgress::of(Context& ctx) {
  ImportProgress p;
  const std::string id = ctx.form_or("progress_id");
  if (!valid_id(id)) return p;
  p.slot_ = std::make_shared<Slot>();
  p.slot_->owner = owner_of(ctx);
  std::lock_guard lock(board_mutex);
  prune();
  auto& slots = board();
  auto it = slots.find(id);
  // A new id is refused when the board is full, and an id held by another owner is refused too;
  // either way the request gets an inert tracker. The same owner reusing an id replaces its old
  // slot.
  if ((it == slots.end() && slots.size() >= kMaxSlots) || (it != slots.end() && it->second->owner != p.slot_->owner))
    return ImportProgress{};
  slots[id] = p.slot_;
  return p;
}

void ImportProgress::phase(std::string_view name, int total) const {
  if (!slot_) return;
  std::lock_guard lock(board_mutex);
  slot_->phase = std::string(name);
  slot_->done = 0;
  slot_->total = total;
  slot_->touched = Clock::now();
}

void ImportProgress::advance(int done, int total) const {
  if (!slot_) return;
  std::lock_guard lock(board_mutex);
  slot_->done = done;
  slot_->total = total;
  slot_->touched = Clock::now();
}

void ImportProgress::finish() const {
  if (!slot_) return;
  std::lock_guard lock(board_mutex);
  slot_->finished = true;
  slot_->touched = Clock::now();
}

void install_import_progress(Router& r) { r.get("/imports/progress", progress_answer, {signed_in()}); }

}  // namespace qb::imports
