// Per-process sliding-window limiter keyed by text (sign-in, sign-up, API).
#pragma once
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qb {

class Throttle {
 public:
  // True when the hit is allowed (and recorded); a refused hit is not recorded.
  bool hit(const std::string& key, int limit, double window_seconds);
  bool hit(const std::string& key, int limit, double window_seconds, double now);
  std::size_t size() const;
  std::size_t prune_threshold = 50000;

 private:
  struct Entry {
    std::deque<double> times;
    double window = 0;  // the window this key is throttled under
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> map_;
};

}  // namespace qb
