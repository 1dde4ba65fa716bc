#include "frame/throttle.h"

#include <chrono>

namespace qb {

bool Throttle::hit(const std::string& key, int limit, double window) {
  using namespace std::chrono;
  double now = duration<double>(system_clock::now().time_since_epoch()).count();
  return hit(key, limit, window, now);
}

bool Throttle::hit(const std::string& key, int limit, double window, double now) {
  std::lock_guard lk(mu_);
  Entry& e = map_[key];
  e.window = window;
  while (!e.times.empty() && e.times.front() <= now - window) e.times.pop_front();
  if (static_cast<int>(e.times.size()) >= limit) return false;
  e.times.push_back(now);
  if (map_.size() > prune_threshold) {
    // Each key is judged by its own window: a short-window call must not drop a long-window key's history.
    for (auto it = map_.begin(); it != map_.end();) {
      const Entry& x = it->second;
      if (x.times.empty() || x.times.back() <= now - x.window) it = map_.erase(it);
      else ++it;
    }
  }
  return true;
}

std::size_t Throttle::size() const {
  std::lock_guard lk(mu_);
  return map_.size();
}

}  // namespace qb
