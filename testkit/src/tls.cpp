#include "kestrival/testkit/tls.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <system_error>

#include "kestrival/base/process.hpp"
#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"

namespace kestrival::testkit {
namespace {

namespace stdfs = std::filesystem;

// Waits at most 60 seconds. A command that could not be run and one that ended unsuccessfully both
// become an exception, the latter with the tool's stderr in its message.
void run_openssl(std::vector<std::string> args) {
  process::Command command("openssl");
  command.args(std::move(args));
  sync::Context ctx(sync::system_clock());
  auto out = command.output(ctx.child(std::chrono::seconds(60)), 1 << 16);
  if (!out || !out->status.success()) {
    throw std::runtime_error("openssl failed: " + (out ? out->stderr_bytes : std::string()));
  }
}

// Returns a descriptor that the caller must close: listening on the port when listen_on is set,
// else connected to it.
int loopback_socket(std::uint16_t port, bool listen_on) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int rc = listen_on ? ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)
                           : ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 || (listen_on && ::listen(fd, 64) != 0)) {
    // close() may overwrite errno, so the cause is saved first.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "loopback socket");
  }
  return fd;
}

// Loops because send() may take only part of the data: if it takes 60 of 100 bytes, the next call
// starts at offset 60 with 40 left. MSG_NOSIGNAL turns a vanished peer into a false result instead
// of a SIGPIPE.
bool write_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// The three openssl runs depend on each other: the last one signs the request of the second with
// the key and certificate of the first. The folder must already exist; ca.key, server.csr and
// server.ext stay in it beside the returned files.
TestCertificateAuthority TestCertificateAuthority::create(const stdfs::path& folder) {
  TestCertificateAuthority out{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  const auto ca_key = (folder / "ca.key").string();
  const auto csr = (folder / "server.csr").string();
  const auto ext = folder / "server.ext";
  {
    auto file = std::fopen(ext.c_str(), "w");
    if (!file) throw std::runtime_error("cannot write " + ext.string());
    std::fputs(
        "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
        "extendedKeyUsage=serverAuth\n",
        file);
    std::fclose(file);
  }
  // -nodes leaves the private keys unencrypted, so neither openssl nor the server asks for a
  // passphrase.
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                       "-nodes"};
  std::vector<std::string> ca = {"req", "-x509"};
  ca.insert(ca.end(), ec.begin(), ec.end());
  ca.insert(ca.end(), {"-keyout", ca_key, "-out", out.ca_cert.string(), "-days", "2", "-subj",
                       "/CN=Kestrival Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                       "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  run_openssl(ca);
  std::vector<std::string> request = {"req"};
  request.insert(request.end(), ec.begin(), ec.end());
  request.insert(request.end(),
                 {"-keyout", out.server_key.string(), "-out", csr, "-subj", "/CN=127.0.0.1"});
  run_openssl(request);
  run_openssl({"x509", "-req", "-in", csr, "-CA", out.ca_cert.string(), "-CAkey", ca_key,
               "-CAcreateserial", "-out", out.server_cert.string(), "-days", "2", "-extfile",
               ext.string()});
  return out;
}

// SSL_CTX_free ignores null, so this also holds when SSL_CTX_new failed and the TlsFront
// constructor throws.
struct TlsFront::Context {
  SSL_CTX* ctx = nullptr;
  ~Context() { SSL_CTX_free(ctx); }
};

TlsFront::TlsFront(const TestCertificateAuthority& authority, std::uint16_t upstream_port)
    : tls_(std::make_unique<Context>()), upstream_port_(upstream_port) {
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  if (!tls_->ctx ||
      SSL_CTX_use_certificate_chain_file(tls_->ctx, authority.server_cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_->ctx, authority.server_key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("cannot load the test server certificate");
  }
  // Port 0 lets the kernel pick a free port; getsockname then reads back the number that url()
  // needs.
  listen_fd_ = loopback_socket(0, true);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  // Started last, because accept_loop() uses both descriptors and tls_ straight away.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined before the list is taken, so no relay can be added afterwards. The
// descriptors are closed only once no thread polls them any more.
TlsFront::~TlsFront() {
  // Neither loop reads the counter back, so the eventfd stays readable and one write reaches every
  // thread, even one that polls later.
  const std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections)
    t.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
}

std::string TlsFront::url(std::string_view path_and_query) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path_and_query);
}

void TlsFront::accept_loop() {
  while (true) {
    std::array<pollfd, 2> fds{{{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno == EINTR) continue;
    if (fds[1].revents != 0) return;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, client] { relay(client); });
  }
}

// Serves one client on its own thread, copying both ways until either side ends, a transfer fails
// or the stop is signalled.
void TlsFront::relay(int client_fd) {
  SSL* ssl = SSL_new(tls_->ctx);
  SSL_set_fd(ssl, client_fd);
  // A failed handshake is only counted; the upstream port sees no connection for it.
  if (SSL_accept(ssl) != 1) {
    ++failed_handshakes_;
    SSL_free(ssl);
    ::close(client_fd);
    return;
  }
  const int upstream = loopback_socket(upstream_port_, false);
  std::array<char, 16384> buffer;
  bool open = true;
  while (open) {
    std::array<pollfd, 3> fds{
        {{client_fd, POLLIN, 0}, {upstream, POLLIN, 0}, {stop_fd_, POLLIN, 0}}};
    // Decrypted bytes may wait inside the SSL object, where poll() on the socket cannot see them,
    // so polling could sleep on data already here. With bytes pending the poll is skipped, revents
    // stay zero and only the client branch runs.
    if (SSL_pending(ssl) == 0 && ::poll(fds.data(), fds.size(), -1) < 0) {
      // An interrupted poll is retried; any other error ends the loop.
      open = errno == EINTR;
      continue;
    }
    if (fds[2].revents != 0) break;
    if (SSL_pending(ssl) > 0 || fds[0].revents != 0) {
      const int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
      open = n > 0 && write_all(upstream, buffer.data(), static_cast<std::size_t>(n));
    }
    // The end of the upstream's stream gives n == 0, which closes the client's side too.
    if (open && fds[1].revents != 0) {
      const ssize_t n = ::recv(upstream, buffer.data(), buffer.size(), 0);
      open = n > 0 && SSL_write(ssl, buffer.data(), static_cast<int>(n)) == n;
    }
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  ::close(upstream);
  ::close(client_fd);
}

}  // namespace kestrival::testkit
