/*
 * Wraps POSIX TCP sockets on the IPv4 loopback address. Socket owns one descriptor and closes it
 * when destroyed or move-assigned over. LoopbackListener::bind listens on port 0 so the kernel
 * picks a free port, which port() then reads back. After set_nonblocking, accept() returns an
 * empty optional when nothing is waiting, while accepted connections stay blocking. The free
 * functions then serve a connection: they set per-socket time-outs, read up to a first line under
 * a deadline, and write a whole buffer.
 */
#include "platform/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace velmar {

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this check, a self-move would close the descriptor and then keep the dead number.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket::~Socket() { close(); }

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 makes a second close, or the destructor after it, do nothing.
  fd_ = -1;
}

Result<LoopbackListener> LoopbackListener::bind() {
  LoopbackListener listener;
  listener.socket_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.socket_.fd() < 0) return fail(os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 asks the kernel for any free port.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.socket_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail(os_error_text(errno));
  if (::listen(listener.socket_.fd(), 128) != 0) return fail(os_error_text(errno));
  return listener;
}

Result<std::uint16_t> LoopbackListener::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(os_error_text(errno));
  return ntohs(address.sin_port);
}

Status LoopbackListener::set_nonblocking() {
  int flags = ::fcntl(socket_.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(socket_.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(os_error_text(errno));
  return {};
}

Result<std::optional<Socket>> LoopbackListener::accept() {
  // accept4 without SOCK_NONBLOCK: the connection is in blocking mode
  // whatever the listener's mode.
  int fd = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) return std::optional<Socket>(Socket(fd));
  // These mean no connection can be taken right now (ECONNABORTED: the peer gave up first), so the
  // caller sees an empty optional and can try again.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
    return std::optional<Socket>();
  return fail(os_error_text(errno));
}

namespace {

Status set_timeout(const Socket& socket, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  // For example, 2500 ms gives tv_sec 2 and tv_usec 500000.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(socket.fd(), SOL_SOCKET, option, &tv, sizeof tv) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace

Status set_read_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
  return set_timeout(socket, SO_RCVTIMEO, timeout);
}

Status set_write_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
  return set_timeout(socket, SO_SNDTIMEO, timeout);
}

Result<std::string> read_first_line(const Socket& socket, std::size_t limit,
                                    std::chrono::steady_clock::time_point deadline) {
  std::string data;
  // Stops at the limit or once any newline is held; the result is not cut at the newline and may
  // hold bytes past it.
  while (data.size() < limit && data.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{socket.fd(), POLLIN, 0};
    // Once the deadline has passed, poll is skipped and the read fails as a time-out.
    int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return fail(os_error_text(errno));
    if (polled == 0) return fail(os_error_text(EAGAIN));  // as a timed-out read reports it
    char buffer[4096];
    // Capping the read at what the limit leaves means data never grows beyond limit bytes.
    std::size_t want = std::min(sizeof buffer, limit - data.size());
    ssize_t got = ::recv(socket.fd(), buffer, want, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // On the peer's close, whatever was read is returned, possibly empty or without a newline.
    if (got == 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  return data;
}

bool write_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a partial send loops on the bytes not
    // yet sent.
    ssize_t sent = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace velmar
