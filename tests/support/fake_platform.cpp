#include "support/fake_platform.hpp"

#include <httplib.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace vantrel::testing {
namespace {

// cpp-httplib listens with a queue of 5 pending connections: a burst of new connections (a test or a
// benchmark with hundreds of requests at once) would see some refused by the kernel and retried a
// second later. Listening again on the same socket only changes the queue's length.
void widen_accept_queue(std::uint16_t port) {
  for (int fd = 0; fd < 4096; ++fd) {
    int listening = 0;
    socklen_t length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening) continue;
    sockaddr_in address{};
    socklen_t address_length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_length) != 0) continue;
    if (address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
      ::listen(fd, 1024);
      return;
    }
  }
}


// A self-signed certificate and key for 127.0.0.1, made once per test run with the openssl tool and
// removed when the run ends. It also names the document-store hosts, so that a test can resolve one of
// them to the fake and reach it over TLS.
struct TestCertificate {
  std::filesystem::path folder;
  std::string cert_file;
  std::string key_file;

  TestCertificate() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vantrel-cert-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("could not make a folder for the certificate");
    folder = pattern;
    cert_file = (folder / "cert.pem").string();
    key_file = (folder / "key.pem").string();
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
        "/CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1,DNS:storage.googleapis.com,DNS:drive.google.com,"
        "DNS:doc.googleusercontent.com,DNS:example.com -keyout '" +
        key_file + "' -out '" + cert_file + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
      throw std::runtime_error("openssl could not make a test certificate");
  }
  ~TestCertificate() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

bool is_content_type(std::string_view name) {
  constexpr std::string_view wanted = "content-type";
  return name.size() == wanted.size() && std::ranges::equal(name, wanted, [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

const TestCertificate& test_certificate() {
  static const TestCertificate certificate;
  return certificate;
}

}  // namespace

struct FakePlatform::Exchange {
  std::thread thread;
  std::atomic<bool> finished{false};
};

void FakeStream::push(std::string piece, std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(Item{Item::Kind::piece, std::move(piece), delay});
  }
  changed_.notify_all();
}

void FakeStream::finish() {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(Item{Item::Kind::finish});
  }
  changed_.notify_all();
}

void FakeStream::break_off() {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(Item{Item::Kind::break_off});
  }
  changed_.notify_all();
}

std::size_t FakeStream::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

FakeStream::Item FakeStream::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return abandoned_ || !items_.empty(); });
  if (abandoned_) return Item{Item::Kind::break_off};
  Item item = std::move(items_.front());
  items_.pop_front();
  if (item.delay.count() > 0) {
    changed_.wait_for(lock, item.delay, [this] { return abandoned_; });
    if (abandoned_) return Item{Item::Kind::break_off};
  }
  return item;
}

void FakeStream::written_one() {
  {
    std::lock_guard lock(mutex_);
    ++written_;
  }
  changed_.notify_all();
}

bool FakeStream::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void FakeStream::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

void FakeStream::abandon() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  changed_.notify_all();
}

FakeRoute::Stage& FakeRoute::last() {
  if (state_->stages.empty()) state_->stages.push_back(Stage{});
  return state_->stages.back();
}

FakeRoute& FakeRoute::reply(int status, std::string body) & {
  std::lock_guard guard(owner_->mutex_);
  Stage stage;
  stage.reply.status = status;
  stage.reply.body = std::move(body);
  state_->stages.push_back(std::move(stage));
  return *this;
}

FakeRoute& FakeRoute::header(std::string name, std::string value) & {
  std::lock_guard guard(owner_->mutex_);
  last().reply.headers.add(std::move(name), std::move(value));
  return *this;
}

FakeRoute& FakeRoute::delay(std::chrono::milliseconds delay) & {
  std::lock_guard guard(owner_->mutex_);
  last().reply.delay = delay;
  return *this;
}

FakeRoute& FakeRoute::times(int count) & {
  std::lock_guard guard(owner_->mutex_);
  last().remaining = count;
  return *this;
}

FakeRoute& FakeRoute::stream(int status, std::shared_ptr<FakeStream> stream) & {
  std::lock_guard guard(owner_->mutex_);
  owner_->streams_.push_back(stream);
  Stage stage;
  stage.reply.status = status;
  stage.reply.stream = std::move(stream);
  state_->stages.push_back(std::move(stage));
  return *this;
}

FakeRoute& FakeRoute::handle(std::function<FakeReply(const RecordedRequest&)> handler) & {
  std::lock_guard guard(owner_->mutex_);
  Stage stage;
  stage.handler = std::move(handler);
  state_->stages.push_back(std::move(stage));
  return *this;
}

void FakePlatform::set_idle_limit(std::chrono::seconds limit) {
  server_->set_keep_alive_timeout(limit.count());
  server_->set_read_timeout(limit);
}

FakePlatform::FakePlatform(Scheme scheme, std::size_t workers) : scheme_(scheme), exchange_(std::make_unique<Exchange>()) {
  if (scheme == Scheme::https) {
    const auto& certificate = test_certificate();
    auto server =
        std::make_unique<httplib::SSLServer>(certificate.cert_file.c_str(), certificate.key_file.c_str());
    if (!server->is_valid()) throw std::runtime_error("the https fake could not load its certificate");
    server_ = std::move(server);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Enough workers that every connection a test keeps alive has its own.
  server_->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server_->set_keep_alive_max_count(1'000'000);
  // Short, so that a client that outlives the fake never holds up its stop for long.
  server_->set_keep_alive_timeout(1);
  // Head and body go out in two writes; without this the second waits for the client's delayed ACK.
  server_->set_tcp_nodelay(true);

  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest request;
    request.method = req.method;
    request.target = req.target;
    const auto mark = req.target.find('?');
    request.path = req.target.substr(0, mark);
    if (mark != std::string::npos) request.query = req.target.substr(mark + 1);
    for (const auto& [name, value] : req.headers) {
      // cpp-httplib adds these itself; they were never on the wire.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
        continue;
      request.headers.add(name, value);
    }
    request.body = req.body;
    request.remote_port = req.remote_port;
    // The fake never compresses on its own: cpp-httplib would compress every JSON answer for a client
    // that accepts it (brotli at its slowest setting, and streamed pieces held in the compressor until
    // the end). A test that wants a compressed answer replies with the encoded bytes and their
    // Content-Encoding. The request object is the server's own, only handed over as const.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");

    FakeReply reply = answer(request);
    wait(reply.delay);
    res.status = reply.status;
    std::string content_type = "application/json";
    for (const auto& h : reply.headers) {
      if (is_content_type(h.name)) {
        content_type = h.value;
      } else {
        res.set_header(h.name.c_str(), h.value);
      }
    }
    if (!reply.stream) {
      res.set_content(reply.body, content_type.c_str());
      return;
    }
    res.set_chunked_content_provider(content_type, [stream = reply.stream](size_t, httplib::DataSink& sink) {
      const FakeStream::Item item = stream->next();
      switch (item.kind) {
        case FakeStream::Item::Kind::piece:
          // An empty chunk would end the body.
          if (!item.bytes.empty() && !sink.write(item.bytes.data(), item.bytes.size())) return false;
          stream->written_one();
          return true;
        case FakeStream::Item::Kind::finish:
          sink.done();
          return true;
        case FakeStream::Item::Kind::break_off:
          return false;
      }
      return false;
    }, [stream = reply.stream](bool) { stream->end(); });
  };
  server_->Get(".*", serve);
  server_->Post(".*", serve);
  server_->Put(".*", serve);
  server_->Patch(".*", serve);
  server_->Delete(".*", serve);
  server_->Options(".*", serve);

  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("the fake platform could not bind 127.0.0.1");
  port_ = static_cast<std::uint16_t>(port);
  widen_accept_queue(port_);
  exchange_->thread = std::thread([this] {
    server_->listen_after_bind();
    exchange_->finished = true;
  });
}

FakePlatform::~FakePlatform() {
  stop();
}

void FakePlatform::stop() {
  if (!exchange_->thread.joinable()) return;
  std::vector<std::shared_ptr<FakeStream>> streams;
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    streams = streams_;
  }
  stopped_signal_.notify_all();
  for (const auto& stream : streams) stream->abandon();
  // The server ignores stop() until its loop has started, so wait for that first.
  while (!server_->is_running() && !exchange_->finished)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_->stop();
  exchange_->thread.join();
}

FakeRoute FakePlatform::on(std::string method, std::string path) {
  auto state = std::make_shared<FakeRoute::State>();
  std::lock_guard guard(mutex_);
  std::pair<std::string, std::string> route_key{std::move(method), std::move(path)};
  std::erase_if(routes_, [&](const auto& entry) { return entry.first == route_key; });
  routes_.emplace_back(std::move(route_key), state);
  return FakeRoute(this, state);
}

FakeReply FakePlatform::answer(const RecordedRequest& request) {
  std::function<FakeReply(const RecordedRequest&)> handler;
  FakeReply reply{404, "", {}, {}};
  {
    std::lock_guard guard(mutex_);
    requests_.push_back(request);
    recorded_signal_.notify_all();
    for (auto& [route_key, state] : routes_) {
      if (route_key.first != request.method || route_key.second != request.path) continue;
      if (state->stages.empty()) break;
      auto& stage = state->stages.front();
      handler = stage.handler;
      reply = stage.reply;
      if (stage.remaining && --*stage.remaining <= 0) state->stages.erase(state->stages.begin());
      break;
    }
  }
  // The handler runs outside the lock so that it may look at the recorded requests.
  if (handler) return handler(request);
  return reply;
}

void FakePlatform::wait(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  std::unique_lock lock(mutex_);
  stopped_signal_.wait_for(lock, delay, [this] { return stopping_; });
}

std::string FakePlatform::base_url() const {
  return std::string(scheme_ == Scheme::https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

const std::string& FakePlatform::ca_file() const {
  return test_certificate().cert_file;
}

std::vector<RecordedRequest> FakePlatform::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

std::optional<RecordedRequest> FakePlatform::last_request() const {
  std::lock_guard guard(mutex_);
  if (requests_.empty()) return std::nullopt;
  return requests_.back();
}

std::size_t FakePlatform::count(std::string_view method, std::string_view path) const {
  std::lock_guard guard(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(
      requests_, [&](const RecordedRequest& r) { return r.method == method && r.path == path; }));
}

bool FakePlatform::wait_for_count(std::string_view method, std::string_view path, std::size_t n,
                                  std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  return recorded_signal_.wait_for(lock, deadline, [&] {
    return static_cast<std::size_t>(std::ranges::count_if(requests_, [&](const RecordedRequest& r) {
             return r.method == method && r.path == path;
           })) >= n;
  });
}

void FakePlatform::clear_requests() {
  std::lock_guard guard(mutex_);
  requests_.clear();
}

}  // namespace vantrel::testing
