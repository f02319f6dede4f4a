#pragma once

// A net::Transport that passes every request on to a real client and keeps a copy of it, so a test can
// check what the code under test put on the wire, headers in their order (the fake platform's server
// loses that order).

#include <memory>
#include <mutex>
#include <vector>

#include "net/http_client.hpp"

namespace vantrel::testing {

class RecordingTransport final : public net::Transport {
 public:
  explicit RecordingTransport(std::shared_ptr<net::Transport> inner = std::make_shared<net::HttpClient>())
      : inner_(std::move(inner)) {}

  net::TransportResult<net::Response> send(const net::Request& request) override {
    remember(request);
    return inner_->send(request);
  }
  net::TransportResult<net::ResponseHead> send_streaming(const net::Request& request,
                                                         const net::StreamHandlers& handlers) override {
    remember(request);
    return inner_->send_streaming(request, handlers);
  }

  std::vector<net::Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void remember(const net::Request& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  std::shared_ptr<net::Transport> inner_;
  mutable std::mutex mutex_;  // guards requests_
  std::vector<net::Request> requests_;
};

}  // namespace vantrel::testing
