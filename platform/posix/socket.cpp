/*
 * Wraps IPv4 UDP and TCP sockets, with time limits built on poll. Calls that can be interrupted or
 * find nothing after a wake-up loop until their deadline, which is fixed once at the start.
 * Addresses are in network byte order throughout. Ports are too, except in parameters named
 * port_host and in the result of local_port, which are in host order; mixing the two sends to the
 * wrong port.
 */
#include "platform/socket.h"

#include "platform/platform.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace plat {

namespace {

int fd(socket_t s) { return static_cast<int>(s); }

sockaddr_in ipv4(std::uint32_t addr, std::uint16_t port_net) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr;
  sa.sin_port = port_net;
  return sa;
}

// Close-on-exec from the start, so a program started by exec does not inherit the socket and keep
// its port in use.
socket_t make_socket(int type, int& err) {
  int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  err = s < 0 ? errno : 0;
  return s < 0 ? no_socket : s;
}

// A time limit that a signal neither shortens nor lengthens.
struct time_limit {
  bool forever;
  std::uint64_t deadline;
  // Gives the value poll expects: -1 waits without end, 0 returns at once. The comparison comes
  // first because the unsigned subtraction would wrap once the deadline has passed.
  int left() const {
    if (forever) return -1;
    std::uint64_t now = monotonic_ms();
    return now >= deadline ? 0 : static_cast<int>(deadline - now);
  }
};

// A negative timeout means no limit. With the clock at 10000, limit(500) sets the deadline to
// 10500, and at 10200 left() gives 300.
time_limit limit(int timeout_ms) {
  return {timeout_ms < 0,
          monotonic_ms() + static_cast<std::uint64_t>(timeout_ms < 0 ? 0 : timeout_ms)};
}

// 1 ready, 0 timed out, -1 failed (errno set).
int wait_for(socket_t s, short events, const time_limit& t) {
  for (;;) {
    pollfd p{fd(s), events, 0};
    int rc = ::poll(&p, 1, t.left());
    // A result of 1 can also mean POLLERR or POLLHUP without the wanted event; the caller learns
    // the cause from its next call on the socket.
    if (rc >= 0) return rc;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

int socket_startup() { return 0; }

int socket_error() { return errno; }

// No SO_REUSEADDR: a second instance must fail to bind the same port.
socket_t udp_create(int& err) { return make_socket(SOCK_DGRAM, err); }

bool udp_bind(socket_t s, std::uint16_t port_host, int& err) {
  sockaddr_in sa = ipv4(htonl(INADDR_ANY), htons(port_host));
  bool ok = ::bind(fd(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  err = ok ? 0 : errno;
  return ok;
}

bool udp_allow_broadcast(socket_t s, int& err) {
  int on = 1;
  bool ok = ::setsockopt(fd(s), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
  err = ok ? 0 : errno;
  return ok;
}

// Returns the port in host order, which tells the caller what the system picked after a bind to
// port 0. The result is 0 on failure or while the socket is unbound.
std::uint16_t local_port(socket_t s) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

// Takes the port in network order, as udp_receive hands it out, so a reply can use the received
// pair unchanged.
bool udp_send_to(socket_t s, std::uint32_t addr, std::uint16_t port, const void* data,
                 std::size_t size) {
  sockaddr_in sa = ipv4(addr, port);
  ssize_t n;
  do {
    n = ::sendto(fd(s), data, size, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } while (n < 0 && errno == EINTR);
  return n >= 0 && static_cast<std::size_t>(n) == size;
}

send_result udp_send_wait(socket_t s, std::uint32_t addr, std::uint16_t port, const void* data,
                          std::size_t size, int timeout_ms) {
  sockaddr_in sa = ipv4(addr, port);
  time_limit t = limit(timeout_ms);
  for (;;) {
    ssize_t n =
        ::sendto(fd(s), data, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (n >= 0)
      return static_cast<std::size_t>(n) == size ? send_result::sent : send_result::failed;
    // Kept at once, since the calls that follow may change errno before the last test of it.
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EAGAIN && e != EWOULDBLOCK && e != ENOBUFS) return send_result::failed;
    // Checked only after a send has been tried, so a timeout of 0 still makes one attempt.
    if (t.left() == 0) return send_result::timed_out;
    // ENOBUFS does not show in poll: wait a little and try again.
    int ready = e == ENOBUFS ? ::poll(nullptr, 0, t.forever ? 10 : std::min(t.left(), 10))
                             : wait_for(s, POLLOUT, t);
    // A ready of 0 is not an end here: the loop sends once more, and left() then decides whether
    // time is up.
    if (ready < 0 && errno != EINTR) return send_result::failed;
  }
}

// Returns the datagram's length, which may be 0 for an empty one. One longer than cap is cut to
// cap, as no flag asks for its full length. The sender's address and port are set only on success.
int udp_receive(socket_t s, void* buf, std::size_t cap, std::uint32_t& addr, std::uint16_t& port,
                int timeout_ms) {
  time_limit t = limit(timeout_ms);
  for (;;) {
    int ready = wait_for(s, POLLIN, t);
    if (ready < 0) return recv_error;
    if (ready == 0) return recv_timeout;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // Non-blocking: a datagram that poll saw may be gone (bad checksum).
    ssize_t n = ::recvfrom(fd(s), buf, cap, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n >= 0) {
      addr = sa.sin_addr.s_addr;
      port = sa.sin_port;
      return static_cast<int>(n);
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return recv_error;
  }
}

// Returns the size read back from the socket, not the size asked for, because the system may cap
// or adjust it; 0 means it could not be read.
int udp_set_receive_buffer(socket_t s, int bytes) {
  auto current = [s] {
    int size = 0;
    socklen_t len = sizeof size;
    return ::getsockopt(fd(s), SOL_SOCKET, SO_RCVBUF, &size, &len) == 0 ? size : 0;
  };
  ::setsockopt(fd(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  int got = current();
#ifdef SO_RCVBUFFORCE
  // Past net.core.rmem_max only with CAP_NET_ADMIN; others keep what they got.
  if (got < bytes && ::setsockopt(fd(s), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0)
    got = current();
#endif
  return got;
}

// Waits for the first datagram only, then takes what is already queued, up to count. The result is
// the number of slots filled, so a caller must not read beyond it.
int udp_receive_batch(socket_t s, datagram_slot* slots, std::size_t count, int timeout_ms) {
  if (count == 0) return 0;
  time_limit t = limit(timeout_ms);
  for (;;) {
    int ready = wait_for(s, POLLIN, t);
    if (ready < 0) return recv_error;
    if (ready == 0) return recv_timeout;
    int n;
#ifdef __linux__
    // On the stack; callers take batches of fewer than this.
    constexpr std::size_t most = 64;
    mmsghdr msgs[most];
    iovec iov[most];
    sockaddr_in from[most];
    // The arrays hold 64 entries; a larger count fills at most 64 slots in one call.
    if (count > most) count = most;
    for (std::size_t i = 0; i < count; ++i) {
      iov[i] = {slots[i].buf, slots[i].cap};
      // Set up anew in each round, because recvmmsg overwrites fields such as msg_namelen.
      msgs[i] = {};
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_namelen = sizeof from[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // One call for the whole queue; MSG_DONTWAIT as in udp_receive.
    n = ::recvmmsg(fd(s), msgs, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    for (int i = 0; i < n; ++i) {
      slots[i].size = msgs[i].msg_len;
      slots[i].addr = from[i].sin_addr.s_addr;
      slots[i].port = from[i].sin_port;
    }
#else
    n = 0;
    while (static_cast<std::size_t>(n) < count) {
      sockaddr_in sa{};
      socklen_t len = sizeof sa;
      ssize_t r = ::recvfrom(fd(s), slots[n].buf, slots[n].cap, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&sa), &len);
      // Datagrams already taken in this round are still returned; an error is looked at only when
      // there are none.
      if (r < 0) break;
      slots[n].size = static_cast<std::size_t>(r);
      slots[n].addr = sa.sin_addr.s_addr;
      slots[n].port = sa.sin_port;
      ++n;
    }
    // Makes an empty round look like a failed recvmmsg, so that the errno test below serves both
    // branches.
    if (n == 0) n = -1;
#endif
    if (n > 0) return n;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return recv_error;
  }
}

void socket_close(socket_t s) { ::close(fd(s)); }

socket_t tcp_create(int& err) { return make_socket(SOCK_STREAM, err); }

// Connects in non-blocking mode so that poll can limit the wait, then puts the saved flags back
// whatever the outcome. After a failure or a timeout err holds the reason, and the socket stays
// open for the caller to close.
connect_result tcp_connect(socket_t s, std::uint32_t addr, std::uint16_t port_host, int timeout_ms,
                           int& err) {
  int flags = ::fcntl(fd(s), F_GETFL);
  if (flags < 0 || ::fcntl(fd(s), F_SETFL, flags | O_NONBLOCK) < 0) {
    err = errno;
    return connect_result::failed;
  }
  sockaddr_in sa = ipv4(addr, htons(port_host));
  connect_result result = connect_result::ok;
  err = 0;
  if (::connect(fd(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // After EINPROGRESS or EINTR the connection goes on being set up in the background, so it is
    // waited for and connect is not called again.
    if (errno != EINPROGRESS && errno != EINTR) {
      err = errno;
      result = connect_result::failed;
    } else {
      int ready = wait_for(s, POLLOUT, limit(timeout_ms));
      // Writable means only that the attempt has ended. SO_ERROR, read into err, tells whether it
      // succeeded.
      socklen_t len = sizeof err;
      if (ready < 0) {
        err = errno;
        result = connect_result::failed;
      } else if (ready == 0) {
        err = ETIMEDOUT;
        result = connect_result::timed_out;
      } else if (::getsockopt(fd(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        // Still 0 here means getsockopt itself failed, so errno has the reason.
        if (err == 0) err = errno;
        result = connect_result::failed;
      }
    }
  }
  ::fcntl(fd(s), F_SETFL, flags);
  return result;
}

// send may take only part of the data: of 1000 bytes it may accept 600, and the next round sends
// the 400 left. On false, some of the data may already have gone out.
bool tcp_send(socket_t s, const void* data, std::size_t size, int& err) {
  const char* p = static_cast<const char*>(data);
  err = 0;
  while (size > 0) {
    // MSG_NOSIGNAL: a peer that has gone must give an error, not SIGPIPE.
    ssize_t n = ::send(fd(s), p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Returns as soon as some bytes are there, not when cap is filled. With a cap above 0, a result of
// 0 means the peer has closed its side.
int tcp_receive(socket_t s, void* buf, std::size_t cap, int timeout_ms, int& err) {
  err = 0;
  int ready = wait_for(s, POLLIN, limit(timeout_ms));
  if (ready == 0) return recv_timeout;
  // Stays -1 when the wait itself failed, so poll's errno is reported by the same branch as an
  // error from recv.
  ssize_t n = -1;
  if (ready > 0) {
    do {
      n = ::recv(fd(s), buf, cap, 0);
    } while (n < 0 && errno == EINTR);
  }
  if (n < 0) {
    err = errno;
    return recv_error;
  }
  return static_cast<int>(n);
}

socket_t tcp_listen(std::uint16_t port_host, int backlog, int& err) {
  socket_t s = make_socket(SOCK_STREAM, err);
  if (s == no_socket) return no_socket;
  // A restart must not wait for the old connections' TIME_WAIT to end.
  int on = 1;
  sockaddr_in sa = ipv4(htonl(INADDR_ANY), htons(port_host));
  if (::setsockopt(fd(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(fd(s), backlog) != 0) {
    // Saved before the close, which may change errno.
    err = errno;
    ::close(fd(s));
    return no_socket;
  }
  err = 0;
  return s;
}

socket_t tcp_accept(socket_t listener, int timeout_ms, std::uint32_t& addr, std::uint16_t& port,
                    int& err) {
  time_limit t = limit(timeout_ms);
  for (;;) {
    int ready = wait_for(listener, POLLIN, t);
    if (ready < 0) {
      err = errno;
      return no_socket;
    }
    if (ready == 0) {
      // no_socket with err 0 is how a caller tells a timeout from a failure.
      err = 0;
      return no_socket;
    }
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // Non-blocking on the listener's side: a connection that poll saw may
    // have been reset before it was taken.
    int c = ::accept4(fd(listener), reinterpret_cast<sockaddr*>(&sa), &len,
                      SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c >= 0) {
      // Puts the accepted socket into blocking mode, which tcp_send counts on: it treats EAGAIN as
      // an error.
      int flags = ::fcntl(c, F_GETFL);
      if (flags >= 0) ::fcntl(c, F_SETFL, flags & ~O_NONBLOCK);
      addr = sa.sin_addr.s_addr;
      port = sa.sin_port;
      err = 0;
      return c;
    }
    // These concern one interrupted or vanished connection, not the listener, so the wait goes on
    // within the same deadline.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
      continue;
    err = errno;
    return no_socket;
  }
}

void socket_shutdown(socket_t s) { ::shutdown(fd(s), SHUT_RDWR); }

void tcp_tune(socket_t s, int bytes, int send_timeout_ms) {
  int on = 1;
  ::setsockopt(fd(s), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  ::setsockopt(fd(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  ::setsockopt(fd(s), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Splits milliseconds into seconds and microseconds: 1500 gives 1 and 500000. A timeout of 0
  // means sends wait without limit.
  timeval tv{send_timeout_ms / 1000, static_cast<suseconds_t>(send_timeout_ms % 1000) * 1000};
  ::setsockopt(fd(s), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Appends to out without clearing it. An interface with several IPv4 addresses gives one entry for
// each.
bool list_interfaces(std::vector<interface_address>& out, int& err) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    err = errno;
    return false;
  }
  err = 0;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // ifa_addr may be null for an interface without an address, so it is tested before its family
    // is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    std::uint32_t mask = 0;
    if (i->ifa_netmask) mask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
    out.push_back({reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr, mask,
                   (i->ifa_flags & IFF_LOOPBACK) != 0});
  }
  ::freeifaddrs(list);
  return true;
}

}  // namespace plat
