#include "net/loopback_server.hpp"

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace vantrel::net {

namespace {
constexpr std::size_t kMaxRequestBody = 64 * 1024;
}  // namespace

struct LoopbackServer::Impl {
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> finished{false};
};

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::open(Handler handler) {
  auto impl = std::make_unique<Impl>();
  // One request at a time: a hand-back is read and answered before the next one is looked at.
  impl->server.new_task_queue = [] { return new httplib::ThreadPool(1); };
  // Every answer closes its connection: a browser's idle keep-alive connection would otherwise hold the
  // only worker while another request waits.
  impl->server.set_keep_alive_max_count(1);
  impl->server.set_tcp_nodelay(true);
  // A hand-back is a short GET: a larger body is refused before it is read into memory.
  impl->server.set_payload_max_length(kMaxRequestBody);
  auto serve = [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    LoopbackRequest request;
    request.method = req.method;
    request.target = req.target;
    const auto mark = req.target.find('?');
    request.path = req.target.substr(0, mark);
    if (mark != std::string::npos) request.query = req.target.substr(mark + 1);
    for (const auto& [name, value] : req.headers) {
      // cpp-httplib files the peer's address among the headers; it was never sent as one.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
        continue;
      request.headers.add(name, value);
    }
    request.body = req.body;
    LoopbackReply reply = handler(request);
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type.c_str());
  };
  impl->server.Get(".*", serve);
  impl->server.Post(".*", serve);
  impl->server.Put(".*", serve);
  impl->server.Patch(".*", serve);
  impl->server.Delete(".*", serve);
  impl->server.Options(".*", serve);
  errno = 0;
  const int port = impl->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    const int err = errno;
    return fail(err != 0 ? std::string(std::strerror(err)) : std::string("could not bind 127.0.0.1"));
  }
  impl->thread = std::thread([raw = impl.get()] {
    raw->server.listen_after_bind();
    raw->finished = true;
  });
  return std::unique_ptr<LoopbackServer>(
      new LoopbackServer(std::move(impl), static_cast<std::uint16_t>(port)));
}

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl, std::uint16_t port)
    : impl_(std::move(impl)), port_(port) {}

LoopbackServer::~LoopbackServer() {
  stop();
}

void LoopbackServer::stop() {
  if (!impl_->thread.joinable()) return;
  // The server ignores stop() until its loop has started, so wait for that first.
  while (!impl_->server.is_running() && !impl_->finished)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->server.stop();
  impl_->thread.join();
}

}  // namespace vantrel::net
