// A one-time TCP listener on 127.0.0.1 and the connections it accepts, for
// the browser's redirect at the end of Google sign-in. Every descriptor is
// close-on-exec (a browser started meanwhile must not inherit it) and writes
// never raise SIGPIPE. Failures carry the system's text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace velmar {

// An owned socket descriptor, closed on destruction.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  ~Socket();
  int fd() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
};

class LoopbackListener {
 public:
  // Binds 127.0.0.1 with a port chosen by the system and listens.
  static Result<LoopbackListener> bind();
  Result<std::uint16_t> port() const;
  Status set_nonblocking();
  // A waiting connection (in blocking mode), none when none is waiting.
  Result<std::optional<Socket>> accept();
  void close() { socket_.close(); }

 private:
  Socket socket_;
};

// Sets the connection's receive or send time-out.
Status set_read_timeout(const Socket& socket, std::chrono::milliseconds timeout);
Status set_write_timeout(const Socket& socket, std::chrono::milliseconds timeout);

// Reads until the first line feed has arrived, `limit` bytes have been read,
// or the peer has closed; never past `limit`. A read failure (the time-out
// included) or running past `deadline` fails with the system's text.
Result<std::string> read_first_line(const Socket& socket, std::size_t limit,
                                    std::chrono::steady_clock::time_point deadline);

// Writes all of `bytes`; false when the peer is gone or a write failed.
bool write_all(const Socket& socket, std::string_view bytes);

}  // namespace velmar
