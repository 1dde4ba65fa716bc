// Shared by the till's route files; not for other subsystems.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "frame/app.h"

namespace qb::pos {

// The display channel of this session: "shop" on a desktop installation (and for a cloud session
// without a company), "{slug}.{signature}" for a cloud company.
std::string session_channel(const Context& ctx);
// Cloud: the company slug a display channel stands for, when its signature is right.
std::optional<std::string> verify_channel(const Config& cfg, std::string_view channel);

// What the till last pushed to each display channel, in memory. A channel nobody has pushed to for
// a day is dropped, so names that come and go do not pile up for the life of the process. Versions
// only grow: a channel pushed to again after its drop continues above every version dropped.
class DisplayChannels {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::hours kIdleLimit{24};

  struct Entry {
    int64_t v = 0;  // 0: nothing pushed
    std::shared_ptr<const std::string> state;
  };

  int64_t push(const std::string& channel, std::string state, Clock::time_point now = Clock::now());
  Entry get(const std::string& channel) const;
  std::size_t size() const;

 private:
  struct Held {
    Entry entry;
    Clock::time_point pushed_at;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Held> held_;
  std::optional<Clock::time_point> last_sweep_;
  int64_t dropped_top_ = 0;  // the highest version of a dropped channel
};

void install_screen_routes(Router& r);
void install_display_routes(Router& r);
void install_customer_payment_routes(Router& r);

}  // namespace qb::pos
