#pragma once

// A small HTTP/1.1 listener on 127.0.0.1 with a port the system picks, for hand-backs from the user's
// browser. One thread of its own serves every open connection side by side until it is stopped or
// destroyed; each connection carries one request and is closed after its answer. Only requests whose
// Host is "127.0.0.1:{port}" or "localhost:{port}" reach the handler (others get 403), heads and bodies
// are capped at a few KiB (413 beyond), and a body is handed over as sent, never decoded.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "net/http_client.hpp"

namespace vantrel::net {

struct LoopbackRequest {
  std::string method;
  std::string target;  // the raw request target, e.g. "/oauth/return?code=a%20b"
  std::string path;    // the target before its first "?"
  std::string query;   // the target after its first "?", still encoded; empty without one
  Headers headers;
  std::string body;
};

struct LoopbackReply {
  int status = 200;
  std::string content_type = "text/plain";
  std::string body;
};

class LoopbackServer {
 public:
  using Handler = std::function<LoopbackReply(const LoopbackRequest&)>;

  // Binds 127.0.0.1:0 and starts serving with `handler`. A failure to bind gives the system's own
  // description of the error.
  static Result<std::unique_ptr<LoopbackServer>> open(Handler handler);

  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Stops listening and waits for the serving thread; the port is free afterwards. Safe to call twice.
  void stop();

 private:
  struct Impl;
  LoopbackServer(std::unique_ptr<Impl> impl, std::uint16_t port);
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_;
};

}  // namespace vantrel::net
