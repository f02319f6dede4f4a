/*
 * Checks that HttpClient gives up on a server limited to TLS 1.0 before any of its request gets
 * through. A throwaway server thread makes its own certificate, listens on a loopback port and
 * records handshakes and request bytes. A permissive OpenSSL client connects first and leaves one
 * handshake and the bytes "probe" behind, which proves that the server works. HttpClient then
 * posts to the same server, and the test passes only if it reports a TLS error and both records
 * still read as the probe left them.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "net/http_client.hpp"

namespace vantrel::net {
namespace {

// A TLS server on 127.0.0.1 that speaks only TLS 1.0 with RSA key exchange, the way an old appliance
// does. It counts the handshakes that succeed and keeps every byte of request that arrives over them.
class OldTlsServer {
 public:
  // Each failing step returns early and leaves port_ at 0, which is what ready() looks at. The
  // destructor copes with such a half-built server because it checks each resource before
  // releasing it.
  OldTlsServer() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-oldtls-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    cert_ = (folder_ / "cert.pem").string();
    const std::string key = (folder_ / "key.pem").string();
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1 "
        "-keyout '" +
        key + "' -out '" + cert_ + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;

    ctx_ = SSL_CTX_new(TLS_server_method());
    // OpenSSL's own floor forbids TLS 1.0 above security level 0.
    SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, TLS1_VERSION);
    if (SSL_CTX_set_cipher_list(ctx_, "AES128-SHA:@SECLEVEL=0") != 1 ||
        SSL_CTX_use_certificate_file(ctx_, cert_.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      return;
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 here, so the kernel picks a free one and getsockname reads it back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0)
      return;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OldTlsServer() {
    // The thread uses listener_ and ctx_, so it must be told to stop and joined before either is
    // released.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  bool ready() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/v1/auth/sign-in"; }
  const std::string& cert_file() const { return cert_; }
  int handshakes() const { return handshakes_; }
  std::string received() const {
    std::lock_guard guard(lock_);
    return received_;
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      // The 50 ms wait lets an idle loop look at stopping_ again; a blocking accept would leave
      // the destructor stuck in join.
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int conn = ::accept(listener_, nullptr, nullptr);
      if (conn < 0) continue;
      // There is one thread for all connections, so a client that connects and then stays silent
      // must not hold a read for longer than five seconds.
      timeval limit{5, 0};
      ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, conn);
      if (SSL_accept(ssl) == 1) {
        ++handshakes_;
        char buffer[4096];
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n > 0) {
          std::lock_guard guard(lock_);
          received_.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(ssl);
      }
      // A refused handshake leaves entries in this thread's OpenSSL error queue; they are dropped
      // so that they do not carry over to the next connection.
      ERR_clear_error();
      SSL_free(ssl);
      ::close(conn);
    }
  }

  std::filesystem::path folder_;
  std::string cert_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> handshakes_{0};
  mutable std::mutex lock_;  // guards received_
  std::string received_;
};

// A client that still allows TLS 1.0: shows that the server above really completes a handshake.
bool old_client_handshakes(std::uint16_t port) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(ctx, 0);
  // Only the lower bound is set. The server's upper bound brings the version down to TLS 1.0,
  // which SSL_version confirms below.
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_cipher_list(ctx, "AES128-SHA:@SECLEVEL=0");
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool done = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    done = SSL_connect(ssl) == 1 && SSL_version(ssl) == TLS1_VERSION;
    if (done) SSL_write(ssl, "probe", 5);
    char buffer[256];
    // The server stores the probe before it answers, so once this read has the answer, the caller
    // can compare received() without a race.
    if (done) SSL_read(ssl, buffer, sizeof buffer);
    SSL_free(ssl);
  }
  ::close(fd);
  SSL_CTX_free(ctx);
  return done;
}

TEST(HttpClient, RefusesAServerThatOnlySpeaksTls10BeforeSendingAnything) {
  OldTlsServer server;
  if (!server.ready()) GTEST_SKIP() << "could not start a TLS 1.0 server (openssl tool or TLS 1.0 missing)";
  if (!old_client_handshakes(server.port())) GTEST_SKIP() << "this OpenSSL cannot speak TLS 1.0 at all";
  ASSERT_EQ(server.handshakes(), 1);
  ASSERT_EQ(server.received(), "probe");

  // The server's self-signed certificate is passed as the CA file so that an unknown issuer is not
  // what fails the request.
  HttpClient client(HttpClientOptions{.ca_file = server.cert_file()});
  Request sign_in;
  sign_in.method = Method::post;
  sign_in.url = server.url();
  sign_in.headers.add("Content-Type", "application/json");
  sign_in.body = R"({"email":"ada@example.com","password":"secret"})";
  sign_in.timeout = std::chrono::seconds(10);
  auto answer = client.send(sign_in);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, TransportErrorKind::tls) << answer.error().detail;
  EXPECT_FALSE(answer.error().answer_started);
  // A completed second handshake would make this 2, and any request bytes would follow "probe" in
  // received().
  EXPECT_EQ(server.handshakes(), 1);
  EXPECT_EQ(server.received(), "probe");
}

}  // namespace
}  // namespace vantrel::net
