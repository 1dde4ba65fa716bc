// One time budget for a whole print: connecting, writing and draining share it.
#pragma once
#include <poll.h>

#include <cerrno>
#include <chrono>

namespace qb::escpos {

class Deadline {
 public:
  explicit Deadline(double seconds)
      : end_(std::chrono::steady_clock::now() +
             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                 std::chrono::duration<double>(seconds < 86400 ? seconds : 86400))) {}
  // Milliseconds left, rounded up so a short wait is not turned into a busy loop; 0 when past.
  int remaining_ms() const {
    auto left = end_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

// Waits until fd is ready for `events` (or has failed, which the next call reports).
// False when the deadline passes first.
inline bool wait_for(int fd, short events, const Deadline& deadline) {
  for (;;) {
    int ms = deadline.remaining_ms();
    if (ms == 0) return false;
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, ms);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return true;
  }
}

}  // namespace qb::escpos
