// The baseline of the file benchmark: a file copied over one plain TCP
// connection, blocks read and sent, received and written, with the block
// size and socket buffers the transfer uses, nothing sealed or hashed.
//   plain_copy recv PORT FILE [BLOCK]       takes one connection, writes FILE
//   plain_copy send HOST PORT FILE [BLOCK]  sends FILE
// Each side prints "bytes N seconds S" when done (the receiver from its
// first byte to the last written).
#include <fcntl.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int buffer_bytes = 4 << 20;

int fail(const char* what) {
  std::perror(what);
  return 1;
}

void tune(int s) {
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, &buffer_bytes, sizeof buffer_bytes);
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof buffer_bytes);
  const int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int receive(int port, const char* path, std::size_t block) {
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  tune(l);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fail("bind");
  if (listen(l, 1) != 0) return fail("listen");
  std::printf("listening\n");
  std::fflush(stdout);
  const int c = accept(l, nullptr, nullptr);
  if (c < 0) return fail("accept");
  close(l);
  const int f = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (f < 0) return fail("open");
  std::vector<char> buf(block);
  unsigned long long total = 0;
  std::chrono::steady_clock::time_point t0;
  for (;;) {
    // A block is filled before it is written, as the transfer writes
    // whole frames.
    std::size_t have = 0;
    while (have < block) {
      const ssize_t n = recv(c, buf.data() + have, block - have, 0);
      if (n < 0) return fail("recv");
      if (n == 0) break;
      if (total == 0 && have == 0) t0 = std::chrono::steady_clock::now();
      have += static_cast<std::size_t>(n);
    }
    if (have == 0) break;
    for (std::size_t w = 0; w < have;) {
      const ssize_t n = write(f, buf.data() + w, have - w);
      if (n < 0) return fail("write");
      w += static_cast<std::size_t>(n);
    }
    total += have;
    if (have < block) break;
  }
  if (close(f) != 0) return fail("close");
  std::printf("bytes %llu seconds %.6f\n", total, since(t0));
  close(c);
  return 0;
}

int send_file(const char* host, int port, const char* path, std::size_t block) {
  const int f = open(path, O_RDONLY);
  if (f < 0) return fail("open");
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  tune(s);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, host, &a.sin_addr) != 1) return fail("address");
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fail("connect");
  std::vector<char> buf(block);
  unsigned long long total = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    const ssize_t n = read(f, buf.data(), block);
    if (n < 0) return fail("read");
    if (n == 0) break;
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t m =
          send(s, buf.data() + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
      if (m < 0) return fail("send");
      sent += m;
    }
    total += static_cast<unsigned long long>(n);
  }
  shutdown(s, SHUT_WR);
  // The peer closes once everything is written: the time covers it.
  char end;
  while (recv(s, &end, 1, 0) > 0) {
  }
  std::printf("bytes %llu seconds %.6f\n", total, since(t0));
  close(s);
  close(f);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "recv" && (argc == 4 || argc == 5))
    return receive(std::atoi(argv[2]), argv[3],
                   argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 256 << 10);
  if (mode == "send" && (argc == 5 || argc == 6))
    return send_file(argv[2], std::atoi(argv[3]), argv[4],
                     argc == 6 ? std::strtoul(argv[5], nullptr, 10) : 256 << 10);
  std::fprintf(stderr,
               "usage: plain_copy recv PORT FILE [BLOCK] | plain_copy send HOST PORT FILE "
               "[BLOCK]\n");
  return 2;
}
