#pragma once

// Transports for the assistant's tests: one that shortens the longest allowed silence of a stream, so
// a test can reach the idle time-out without waiting minutes for it.

#include <chrono>
#include <memory>

#include "net/http_client.hpp"

namespace vantrel::features::assistant::testing {

class ShortSilence final : public net::Transport {
 public:
  explicit ShortSilence(std::chrono::milliseconds silence) : silence_(silence) {}

  net::TransportResult<net::Response> send(const net::Request& request) override { return inner_->send(request); }
  net::TransportResult<net::ResponseHead> send_streaming(const net::Request& request,
                                                         const net::StreamHandlers& handlers) override {
    net::Request shortened = request;
    shortened.read_timeout = silence_;
    return inner_->send_streaming(shortened, handlers);
  }

 private:
  std::chrono::milliseconds silence_;
  std::shared_ptr<net::Transport> inner_ = std::make_shared<net::HttpClient>();
};

}  // namespace vantrel::features::assistant::testing
