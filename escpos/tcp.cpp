// Raw TCP to a network receipt printer (port 9100 by convention), POSIX sockets.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "escpos/deadline.h"
#include "escpos/text.h"
#include "escpos/transport.h"

namespace qb::escpos {

namespace {

// Owns one descriptor and closes it on destruction when it is not negative, so a failed ::socket()
// (-1) is held without being closed. Copying is deleted so no descriptor is closed twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class NetworkTransport : public Transport {
 public:
  NetworkTransport(NetworkTarget target, double timeout) : target_(std::move(target)), timeout_(timeout) {}

  std::string description() const override { return "network " + where(); }

  // Addresses from the lookup are tried in order, and the first that connects receives every byte.
  // The one Deadline is passed to each connect wait and each write wait, across all addresses.
  void send(std::string_view bytes) override {
    Deadline deadline(timeout_);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as decimal digits, so no service-name lookup is done.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(target_.host.c_str(), std::to_string(target_.port).c_str(), &hints, &found);
    if (rc != 0)
      throw PrintError(kNetworkError, "cannot find printer host '" + target_.host + "': " + ::gai_strerror(rc));
    // Frees the address chain on every exit from here on, throws included.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);

    // Holds the failure of the last address tried; "no address" remains only when the list is
    // empty.
    std::string last_error = "no address";
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
      // The socket is non-blocking so that connect can be bounded by wait_for. SOCK_CLOEXEC keeps
      // the descriptor out of child processes. Leaving the loop body closes the socket through its
      // owner.
      auto sock = std::make_unique<Socket>(
          ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
      if (sock->get() < 0) {
        last_error = std::strerror(errno);
        continue;
      }
      if (::connect(sock->get(), ai->ai_addr, ai->ai_addrlen) != 0) {
        // EINPROGRESS means the connection is still pending. Any other errno moves on to the next
        // address.
        if (errno != EINPROGRESS) {
          last_error = std::strerror(errno);
          continue;
        }
        // A connect that times out throws at once; the remaining addresses are not tried.
        if (!wait_for(sock->get(), POLLOUT, deadline))
          throw PrintError(kTimeout, "printer at " + where() + " did not answer within " + qty(timeout_) + " s");
        // Once the socket is writable, SO_ERROR holds the outcome of the pending connect; 0 means
        // it connected.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(sock->get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
          last_error = std::strerror(err);
          continue;
        }
      }
      // Once connected, a failed write throws; other addresses are not tried.
      write_all(sock->get(), bytes, deadline);
      return;
    }
    throw PrintError(kNetworkError, "cannot connect to printer at " + where() + ": " + last_error);
  }

 private:
  std::string where() const {
    // A host holding a colon is taken as an IPv6 literal and bracketed: "::1" and 9100 give
    // "[::1]:9100".
    bool v6 = target_.host.find(':') != std::string::npos;
    return (v6 ? "[" + target_.host + "]" : target_.host) + ":" + std::to_string(target_.port);
  }

  void write_all(int fd, std::string_view bytes, const Deadline& deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE. A
      // short send just advances `sent`.
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The send buffer is full: wait until writable, then retry. On time-out the message
        // reports progress, e.g. "after 4096 of 10000 bytes".
        if (!wait_for(fd, POLLOUT, deadline))
          throw PrintError(kTimeout, "printer at " + where() + " stopped taking data after " +
                                         std::to_string(sent) + " of " + std::to_string(bytes.size()) + " bytes");
      } else {
        throw PrintError(kNetworkError, "sending to printer at " + where() + " failed: " + std::strerror(errno));
      }
    }
    ::shutdown(fd, SHUT_WR);
    // Anything the printer said (status bytes) is read away: closing over unread data resets
    // the connection, which can drop the tail of the receipt.
    char sink[256];
    // At most 64 non-blocking reads of 256 bytes (16 KiB). The loop stops at the first read that
    // returns nothing or fails, so it never waits.
    for (int i = 0; i < 64 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
  }

  NetworkTarget target_;
  double timeout_;
};

}  // namespace

std::unique_ptr<Transport> make_network_transport(const NetworkTarget& target, double timeout_seconds) {
  return std::make_unique<NetworkTransport>(target, timeout_seconds);
}

}  // namespace qb::escpos
