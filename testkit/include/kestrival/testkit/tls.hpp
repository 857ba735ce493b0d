// TLS for loopback tests: a certificate authority made for the test with the `openssl` program,
// and a TLS front that relays each connection to a plain loopback server (HttpServer), so that a
// client can be tested against https while verifying peers as it always does.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrival::testkit {

// A fresh CA (ca.pem) in `folder` and a server certificate it signed (server.pem, server.key)
// for the names 127.0.0.1 and localhost, valid for two days. Throws std::runtime_error when the
// openssl program fails.
struct TestCertificateAuthority {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;

  static TestCertificateAuthority create(const std::filesystem::path& folder);
};

// Accepts TLS on an ephemeral port of 127.0.0.1 with the authority's server certificate and
// relays the bytes of every connection to 127.0.0.1:<upstream_port>, until destroyed.
class TlsFront {
 public:
  TlsFront(const TestCertificateAuthority& authority, std::uint16_t upstream_port);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by `path_and_query`.
  std::string url(std::string_view path_and_query = "/") const;
  // Connections whose handshake failed (the client refused the certificate, for one).
  std::size_t failed_handshakes() const { return failed_handshakes_; }

 private:
  struct Context;
  void accept_loop();
  void relay(int client_fd);

  std::unique_ptr<Context> tls_;
  std::uint16_t upstream_port_ = 0;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::atomic<std::size_t> failed_handshakes_{0};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace kestrival::testkit
