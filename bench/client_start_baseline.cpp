// The client start's baseline (client_start_bench): the least a program can do to put a first
// snapshot event before a page, and nothing else. It listens on a loopback port, prints the line
// the client prints for its main page, and answers the first connection with an event stream
// whose first event is "kestrival:snapshot". It loads no library beyond the C and C++ runtimes,
// so that the client's figure beside it exposes what the client loads and starts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

int main() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 1;
  std::printf("main: http://127.0.0.1:%u/index.html?token=baseline\n", ntohs(address.sin_port));
  std::fflush(stdout);
  const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return 1;
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const auto got = ::recv(peer, buffer, sizeof buffer, 0);
    if (got <= 0) return 1;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  constexpr std::string_view reply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n\r\n"
      "event: kestrival:snapshot\ndata: {}\n\n";
  (void)::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
  // The bench ends the program once it has read the event, as it ends the client.
  char rest = 0;
  while (::recv(peer, &rest, 1, 0) > 0) {
  }
  return 0;
}
