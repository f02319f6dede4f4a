#include "net/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "core/padded_buffer.hpp"
#include "core/text.hpp"
#include "net/connection_rules.hpp"
#include "net/content_coding.hpp"

namespace vantrel::net {
namespace {

using text::iequals;

void ensure_curl_initialised() {
  // curl_global_init is not thread-safe on its own; the function-local static runs it exactly once.
  static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  if (!initialised) std::abort();
}

// The certificates a client trusts, loaded once per process for each source (the system's store, or
// one PEM file) and handed to every TLS context libcurl makes. libcurl would otherwise read the whole
// bundle again for each new connection: its own cache is kept per easy handle, and not used at all
// while a CA folder is set, as Debian's libcurl sets one by default. Null when the source does not
// load; libcurl then loads it itself and reports what is wrong with it.
X509_STORE* trust_store(const std::optional<std::string>& ca_file) {
  static std::mutex lock;  // guards `stores`
  // Never destroyed: a connection may still be made while the process exits, and the stores stay
  // reachable to the end, so a leak check at exit does not take them for lost.
  static auto& stores = *new std::map<std::string, X509_STORE*>;
  std::lock_guard guard(lock);
  const std::string key = ca_file.value_or("");
  if (auto found = stores.find(key); found != stores.end()) return found->second;

  std::string file;
  std::string folder;
  if (ca_file) {
    file = *ca_file;
  } else {
    // The bundle and folder this libcurl was built to use, as it would use them itself.
    std::unique_ptr<CURL, void (*)(CURL*)> probe(curl_easy_init(), &curl_easy_cleanup);
    char* value = nullptr;
    if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &value) == CURLE_OK && value) file = value;
    value = nullptr;
    if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &value) == CURLE_OK && value) folder = value;
  }
  X509_STORE* store = X509_STORE_new();
  bool loaded = false;
  if (store != nullptr) {
    if (!file.empty()) loaded = X509_STORE_load_file(store, file.c_str()) == 1;
    // A folder is looked up by hash when a chain needs it, as libcurl does with it.
    if (!folder.empty()) loaded = X509_STORE_load_path(store, folder.c_str()) == 1 || loaded;
    // As libcurl sets on the stores it loads: a trusted intermediate ends the chain.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  }
  if (!loaded) {
    X509_STORE_free(store);
    store = nullptr;
  }
  stores.emplace(key, store);
  return store;
}

CURLcode install_trust_store(CURL*, void* ssl_ctx, void* store) {
  auto* trusted = static_cast<X509_STORE*>(store);
  // The context takes one reference and drops it when libcurl frees the context.
  if (X509_STORE_up_ref(trusted) != 1) return CURLE_OUT_OF_MEMORY;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), trusted);
  return CURLE_OK;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// How far ahead of the bytes received the collected body's pages are mapped.
constexpr std::size_t kMapAhead = std::size_t{8} << 20;

// What one read from a connection takes at most.
constexpr long kReceiveStep = 512L << 10;

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Builds the header lines curl sends, in the caller's order, or the sentence that refuses one of them.
TransportResult<Slist> header_lines(const Headers& headers) {
  Slist list;
  auto append = [&list](const std::string& line) -> bool {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    list.release();
    list.reset(grown);
    return true;
  };
  for (const Header& h : headers) {
    if (h.name.empty() || has_line_break(h.name) || h.name.find(':') != std::string::npos ||
        h.name.find('\0') != std::string::npos) {
      return std::unexpected(
          TransportError{TransportErrorKind::invalid_request, "A header name is not one HTTP can carry."});
    }
    if (has_line_break(h.value)) {
      return std::unexpected(
          TransportError{TransportErrorKind::invalid_request,
                         "The " + h.name + " header holds a line break, so it was not sent."});
    }
    // "Name:" with nothing after it would tell curl to drop the header; "Name;" sends it empty.
    if (!append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
      return std::unexpected(TransportError{TransportErrorKind::other, "out of memory"});
    }
  }
  // Only what the caller set goes out: curl would add a form Content-Type to every POST and an
  // Expect: 100-continue (an extra round trip) to large bodies.
  if (!headers.contains("Content-Type")) append("Content-Type:");
  if (!headers.contains("Expect")) append("Expect:");
  if (!headers.contains("Accept-Encoding")) append(fmt::format("Accept-Encoding: {}", kAcceptedCodings));
  return list;
}

TransportErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportErrorKind::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportErrorKind::dns;
    case CURLE_COULDNT_CONNECT:
      return TransportErrorKind::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return TransportErrorKind::tls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return TransportErrorKind::invalid_request;
    default:
      return TransportErrorKind::other;
  }
}

constexpr std::string_view kNoMemory = "There was not enough memory to receive the answer.";
// How much is decoded between two looks at the clock and the cap: a few milliseconds of work.
constexpr std::size_t kDecodeStep = std::size_t{4} << 20;

// What one transfer gathers while curl runs it.
struct Transfer {
  CURL* easy = nullptr;
  const StreamHandlers* stream = nullptr;  // null: the body is collected into `body`
  std::optional<std::uint64_t> max_body_bytes;
  std::optional<std::uint64_t> max_error_body_bytes;
  std::uint64_t max_decoded_bytes = 0;
  bool body_cut = false;  // an error answer's body reached its cap: the answer stands as read so far
  ResponseHead head;
  bool head_done = false;
  PaddedBuffer body;
  std::size_t mapped_to = 0;    // the collected body's storage is mapped up to here
  std::uint64_t received = 0;  // body bytes handed on, decoded
  std::uint64_t arrived = 0;   // body bytes as they came, before decoding
  std::unique_ptr<ContentDecoder> decoder;  // set for an answer in a content coding
  std::optional<TransportErrorKind> stopped;  // set when a callback ended the transfer on purpose
  std::string stop_detail;                    // its sentence, where the kind alone does not give one
  std::optional<std::chrono::milliseconds> read_timeout;
  // The request's overall time limit, looked at here rather than by curl, whose clock also runs while
  // the program is stopped: an answer that came meanwhile would be dropped unread. It is looked at
  // between two pieces of the body too, as one piece of a compressed answer can take long to decode.
  std::optional<std::chrono::milliseconds> limit;
  // How long the transfer has run, as running_time counts it, and how long it had when the last byte
  // came.
  std::chrono::steady_clock::duration ran{};
  std::chrono::steady_clock::duration ran_at_last_byte{};
  std::chrono::steady_clock::time_point last_look = std::chrono::steady_clock::now();
  bool looked = false;

  bool failed_status() const { return head.status < 200 || head.status > 299; }
  void stop(TransportErrorKind kind, std::string_view detail = {}) {
    stopped = kind;
    stop_detail = detail;
  }
};

// Beyond this a stated length is not believed in advance: a head that claims more gets its memory only
// as the bytes really come. Memory reserved and never written costs no page.
constexpr std::uint64_t kLargestReservation = std::uint64_t{1} << 30;
// A compressed answer's decoded size is guessed from its compressed one: JSON rows shrink about this
// much. The guess is a reservation only; the buffer grows fourfold when it is passed.
constexpr std::uint64_t kCompressionGuess = 8;
constexpr std::uint64_t kSmallestGuess = std::uint64_t{256} << 10;

std::optional<std::uint64_t> stated_length(const Headers& headers) {
  const auto value = headers.find("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

// The most decoded bytes the collected body may hold, or none.
std::optional<std::uint64_t> body_cap(const Transfer& t) {
  if (t.stream) return t.max_body_bytes;
  if (t.failed_status()) return t.max_error_body_bytes;
  if (t.decoder) return t.max_decoded_bytes;
  return std::nullopt;
}

// Sizes the collected body once from the stated length (plus the scanner's padding), so that a large
// answer is written once as it arrives; a compressed one from its compressed length times a guess.
void reserve_body(Transfer& t) {
  if (t.stream) return;
  std::uint64_t wanted = 0;
  if (t.decoder) {
    const auto compressed = stated_length(t.head.headers);
    wanted = compressed ? std::max(*compressed * kCompressionGuess, kSmallestGuess) : kSmallestGuess;
  } else {
    // The coding is already known to be none: the stated length is the body's.
    const auto declared = stated_length(t.head.headers);
    if (!declared) return;
    wanted = std::min(*declared, kLargestReservation);
  }
  // One byte past the cap shows that an answer went over it.
  if (const auto cap = body_cap(t)) wanted = std::min(wanted, *cap + 1);
  // A refusal here is not a failure yet: the bytes may still fit as they come.
  (void)t.body.reserve(static_cast<std::size_t>(wanted));
}

// While a transfer runs, curl calls back at least once a second (its progress calls, every piece of
// the answer), each a look at the clock here. A longer gap between two looks is time the program did
// not run (stopped by Ctrl-Z or SIGSTOP), in which no answer was kept waiting: it does not count, so
// an answer that came meanwhile is read once the program runs again. The first look counts whole, as
// curl may not call back before its connection is made.
constexpr auto kLongestGapBetweenLooks = std::chrono::seconds(3);

std::chrono::steady_clock::duration running_time(Transfer& t) {
  const auto now = std::chrono::steady_clock::now();
  const auto gap = now - t.last_look;
  t.ran += std::exchange(t.looked, true)
               ? std::min<std::chrono::steady_clock::duration>(gap, kLongestGapBetweenLooks)
               : gap;
  t.last_look = now;
  return t.ran;
}

void note_bytes(Transfer& t) {
  if (t.read_timeout) t.ran_at_last_byte = running_time(t);
}

// The final head is in: picks the decoder its coding needs. A coding that is refused ends a success
// answer with its sentence; a failed answer keeps its status and loses only its body.
bool start_body(Transfer& t) {
  auto coding = content_coding(t.head.headers);
  if (!coding) {
    if (!t.failed_status() || t.stream) {
      t.stop(TransportErrorKind::other, coding.error());
      return false;
    }
    t.body_cut = true;
    return true;
  }
  if (*coding != ContentCoding::identity) t.decoder = std::make_unique<ContentDecoder>(*coding);
  reserve_body(t);
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) try {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  note_bytes(*t);
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim 1xx answer came before, or this is the first one.
    t->head = ResponseHead{};
    t->head_done = false;
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !t->head_done) {
      t->head.status = static_cast<int>(status);
      t->head_done = true;
      if (!start_body(*t)) return 0;
      if (t->stream && t->stream->on_head && !t->stream->on_head(t->head)) {
        t->stopped = TransportErrorKind::aborted;
        return 0;
      }
    }
    return n;
  }
  if (t->head_done) return n;  // trailers are not part of the head
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  t->head.headers.add(std::string(trim_ows(line.substr(0, colon))),
                      std::string(trim_ows(line.substr(colon + 1))));
  return n;
} catch (const std::bad_alloc&) {
  static_cast<Transfer*>(user)->stop(TransportErrorKind::other, kNoMemory);
  return 0;
}

// An answer decoded past its cap, an inflating one stopped there rather than by the system's memory.
std::string too_large_decoded(const Transfer& t) {
  const std::uint64_t cap = t.max_decoded_bytes;
  return cap % (1u << 20) == 0
             ? fmt::format("The answer is larger than {} MiB once decompressed, so it was not read.", cap >> 20)
             : fmt::format("The answer is larger than {} bytes once decompressed, so it was not read.", cap);
}

// Hands `piece` of the decoded body on: into the collected body or to the stream's handler. False
// stops the transfer (the reason is in `t`), or, for a failed answer at its cap, ends the body there.
bool take_plain(Transfer& t, std::string_view piece) {
  t.received += piece.size();
  const auto cap = body_cap(t);
  const bool over = cap && t.received > *cap;
  if (t.stream) {
    if (over) {
      t.stop(TransportErrorKind::too_large);
      return false;
    }
    if (t.stream->on_chunk && !t.stream->on_chunk(piece)) {
      t.stopped = TransportErrorKind::aborted;
      return false;
    }
    return true;
  }
  if (over && t.failed_status()) {
    if (!t.body.append(piece.substr(0, piece.size() - static_cast<std::size_t>(t.received - *cap)))) {
      t.stop(TransportErrorKind::other, kNoMemory);
      return false;
    }
    t.body_cut = true;
    return false;
  }
  if (!t.body.append(piece)) {
    t.stop(TransportErrorKind::other, kNoMemory);
    return false;
  }
  // The pages the next bytes go to are mapped a step ahead of them, one request a step: faulted in
  // one at a time as the bytes arrive, a large answer's pages cost far more on a virtual machine.
  if (t.body.size() + kMapAhead / 2 > t.mapped_to) {
    t.mapped_to = t.body.size() + kMapAhead;
    t.body.map_ahead_to(t.mapped_to);
  }
  return true;
}

bool past_deadline(Transfer& t) {
  if (!t.limit || running_time(t) < *t.limit) return false;
  // The sentence curl gives when its own overall limit ends a transfer.
  t.stop(TransportErrorKind::timeout, "The request took too long to complete.");
  return true;
}

// Decodes `input` straight into the collected body, which grows in large steps, never past one byte
// over its cap.
bool decode_into_body(Transfer& t, std::string_view input) {
  const auto cap = body_cap(t);
  for (;;) {
    if (past_deadline(t)) return false;
    if (t.body.room() == 0) {
      std::uint64_t grown = std::max<std::uint64_t>(std::uint64_t{t.body.size()} * 4, kSmallestGuess);
      if (cap) grown = std::min(grown, *cap + 1);
      if (!t.body.reserve(static_cast<std::size_t>(grown))) {
        t.stop(TransportErrorKind::other, kNoMemory);
        return false;
      }
    }
    std::size_t room = std::min(t.body.room(), kDecodeStep);
    if (cap) room = static_cast<std::size_t>(std::min<std::uint64_t>(room, *cap + 1 - t.body.size()));
    std::size_t written = 0;
    ContentDecoder::Step step = ContentDecoder::Step::more;
    t.body.append_with(room, [&](char* at, std::size_t space) {
      step = t.decoder->step(input, at, space, written);
      return written;
    });
    t.received += written;
    if (cap && t.body.size() > *cap) {
      if (t.failed_status()) {
        t.body.cut(static_cast<std::size_t>(*cap));
        t.body_cut = true;
      } else {
        t.stop(TransportErrorKind::too_large, too_large_decoded(t));
      }
      return false;
    }
    if (step == ContentDecoder::Step::failed) {
      // A failed answer keeps what was decoded of its body; a success answer is not one.
      if (t.failed_status()) {
        t.body_cut = true;
      } else {
        t.stop(TransportErrorKind::other, t.decoder->error());
      }
      return false;
    }
    if (input.empty() && written < room) return true;
  }
}

// The same for a stream: decoded a step at a time into a scratch buffer handed to the handler.
bool decode_into_stream(Transfer& t, std::string_view input) {
  thread_local std::unique_ptr<char[]> scratch(new char[kDecodeStep / 16]);
  const std::size_t room = kDecodeStep / 16;
  for (;;) {
    if (past_deadline(t)) return false;
    std::size_t written = 0;
    const ContentDecoder::Step step = t.decoder->step(input, scratch.get(), room, written);
    if (written > 0 && !take_plain(t, std::string_view(scratch.get(), written))) return false;
    if (step == ContentDecoder::Step::failed) {
      t.stop(TransportErrorKind::other, t.decoder->error());
      return false;
    }
    if (input.empty() && written < room) return true;
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) try {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  note_bytes(*t);
  if (t->body_cut) return 0;
  t->arrived += n;
  const std::string_view piece(data, n);
  const bool ok = !t->decoder ? take_plain(*t, piece)
                  : t->stream ? decode_into_stream(*t, piece)
                              : decode_into_body(*t, piece);
  return ok ? n : 0;
} catch (const std::bad_alloc&) {
  static_cast<Transfer*>(user)->stop(TransportErrorKind::other, kNoMemory);
  return 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stream && t->stream->cancelled && t->stream->cancelled()) {
    t->stopped = TransportErrorKind::aborted;
    return 1;
  }
  // curl's low-speed limit averages over its window, so a stream that sends a few bytes a minute could
  // pass it; the gap since the last byte is what counts here.
  if (t->read_timeout && running_time(*t) - t->ran_at_last_byte > *t->read_timeout) {
    t->stopped = TransportErrorKind::timeout;
    return 1;
  }
  return past_deadline(*t) ? 1 : 0;
}

// Opens the socket curl asks for, close-on-exec: a child started while a request runs (a window's
// web process among them) would otherwise hold the connection open after the request ended, and the
// platform would go on sending a stream to it. With a rule (`user`), only when the rule allows the
// address; otherwise curl reports that it could not connect.
curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  if (user != nullptr) {
    const auto rule = *static_cast<const PeerRule*>(user);
    if (purpose != CURLSOCKTYPE_IPCXN || !peer_allowed(rule, &address->addr)) return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

std::string_view method_name(Method method) {
  switch (method) {
    case Method::get:
      return "GET";
    case Method::head:
      return "HEAD";
    case Method::post:
      return "POST";
    case Method::put:
      return "PUT";
    case Method::patch:
      return "PATCH";
    case Method::del:
      return "DELETE";
  }
  return "GET";
}

bool method_sends_body(Method method) {
  return method == Method::put || method == Method::post || method == Method::patch;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<std::uint64_t> decoded_length(const Headers& headers) {
  if (auto encoding = headers.find("Content-Encoding"); encoding && !text::iequals(*encoding, "identity")) {
    return std::nullopt;
  }
  return stated_length(headers);
}

void Headers::add(std::string name, std::string value) {
  list_.push_back({std::move(name), std::move(value)});
}

void Headers::remove(std::string_view name) {
  std::erase_if(list_, [&](const Header& h) { return iequals(h.name, name); });
}

void Headers::set(std::string name, std::string value) {
  auto first = std::ranges::find_if(list_, [&](const Header& h) { return iequals(h.name, name); });
  if (first == list_.end()) {
    add(std::move(name), std::move(value));
    return;
  }
  auto at = first - list_.begin();
  remove(name);
  list_.insert(list_.begin() + at, Header{std::move(name), std::move(value)});
}

std::optional<std::string_view> Headers::find(std::string_view name) const {
  for (const Header& h : list_) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::find_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const Header& h : list_) {
    if (iequals(h.name, name)) out.emplace_back(h.value);
  }
  return out;
}

struct HttpClient::Impl {
  HttpClientOptions options;
  // The process's store for `options.ca_file`, loaded at the first https request (reading the
  // system's bundle takes tens of milliseconds, which a run that only speaks plain http to a loopback
  // service need not pay); null until then, or when it does not load. Never freed.
  std::once_flag trust_loaded;
  X509_STORE* trusted = nullptr;
  CURLSH* share = nullptr;
  // One lock per kind of shared data (DNS cache, TLS sessions, ...), indexed by curl_lock_data.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  // Guards `idle`: easy handles not in use. Each keeps its own live connections between transfers.
  std::mutex pool_lock;
  std::vector<Easy> idle;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[data].unlock();
  }

  explicit Impl(HttpClientOptions o) : options(std::move(o)) {
    ensure_curl_initialised();
    share = curl_share_init();
    if (share == nullptr) std::abort();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    // Connections stay in each pooled handle's own cache: libcurl does not support one connection cache
    // shared by transfers that run on several threads at once. A new connection still finds the host's
    // address and resumes its TLS session from here.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~Impl() {
    // The idle handles go before the share they were attached to.
    idle.clear();
    curl_share_cleanup(share);
  }

  Easy acquire() {
    {
      std::lock_guard guard(pool_lock);
      if (!idle.empty()) {
        Easy easy = std::move(idle.back());
        idle.pop_back();
        return easy;
      }
    }
    Easy easy(curl_easy_init());
    if (!easy) std::abort();
    return easy;
  }

  // Handles beyond the pool's size are cleaned up as they go out of scope here, outside the lock.
  void release(Easy easy) {
    // Reset drops the options of the last request but keeps the handle's live connections.
    curl_easy_reset(easy.get());
    const std::size_t limit =
        options.idle_limit ? std::max(options.max_idle_handles, options.idle_limit()) : options.max_idle_handles;
    std::vector<Easy> surplus;
    std::lock_guard guard(pool_lock);
    if (idle.size() < limit) idle.push_back(std::move(easy));
    // After a burst the limit falls again as threads leave; the handles above it go with them.
    while (idle.size() > limit) {
      surplus.push_back(std::move(idle.front()));
      idle.erase(idle.begin());
    }
  }

  TransportResult<void> perform(const Request& request, Transfer& t) {
    auto headers = header_lines(request.headers);
    if (!headers) return std::unexpected(headers.error());

    // Outlives the handle's use below: curl writes into it until the handle is reset.
    char error_text[CURL_ERROR_SIZE] = {};
    struct Releaser {
      Impl* impl;
      Easy handle;
      ~Releaser() { impl->release(std::move(handle)); }
    } releaser{this, acquire()};
    CURL* easy = releaser.handle.get();
    t.easy = easy;

    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    // The overall limit is this client's (Transfer::limit); the connection is made within it all the
    // same.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L);
    if (request.timeout.count() > 0) t.limit = request.timeout;
    auto connect = request.connect_timeout;
    if (t.limit) connect = connect ? std::min(*connect, *t.limit) : *t.limit;
    if (connect)
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(std::max<std::int64_t>(1, connect->count())));
    t.read_timeout = request.read_timeout;
    t.last_look = std::chrono::steady_clock::now();
    // Older versions are refused before a byte of the request goes out, to a proxy as to a server.
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (text::istarts_with(request.url, "https://")) {
      std::call_once(trust_loaded, [this] { trusted = trust_store(options.ca_file); });
    }
    if (trusted != nullptr) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &install_trust_store);
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, trusted);
    } else if (options.ca_file) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file->c_str());
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    // The body comes as it was sent and is decoded here (content_coding.hpp): libcurl's own decoding
    // has no limit on what an answer inflates to, takes codings stacked on one another, and hands on a
    // compressed stream that stopped short of its end as if it were whole. Request bodies always go
    // out as they are.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // A large answer is read from the socket in large steps: each read is a system call (and a poll
    // before it), and with curl's 16 KiB a 200 MB answer takes over twenty thousand of them.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveStep);
    Slist resolve;
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, nullptr);
    if (const ConnectionRules* rules = current_connection_rules()) {
      for (const auto& entry : rules->resolve) {
        curl_slist* grown = curl_slist_append(resolve.get(), entry.c_str());
        if (grown == nullptr) return std::unexpected(TransportError{TransportErrorKind::other, "out of memory"});
        resolve.release();
        resolve.reset(grown);
      }
      if (resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve.get());
      if (rules->peers != PeerRule::any)
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, const_cast<PeerRule*>(&rules->peers));
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers->get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    if ((t.stream && t.stream->cancelled) || t.read_timeout || t.limit) {
      curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
      curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
      curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    }

    const std::string method(method_name(request.method));
    if (request.method == Method::head) {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.body || method_sends_body(request.method)) {
      // Given before POSTFIELDS so curl takes the size as stated and never measures the text itself.
      const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view();
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
      if (request.method != Method::post) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (request.method != Method::get) {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const CURLcode code = curl_easy_perform(easy);
    if (code == CURLE_OK && t.decoder && t.arrived > 0 && !t.decoder->ended() && !t.failed_status()) {
      // Every byte came, but the compressed stream they hold stops short of its end.
      t.stop(TransportErrorKind::other, kCutCompressed);
    } else if (code == CURLE_OK || t.body_cut) {
      if (!t.head_done) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        t.head.status = static_cast<int>(status);
        t.head_done = true;
      }
      return {};
    }
    TransportError error;
    error.answer_started = t.head_done;
    if (t.stopped && !t.stop_detail.empty()) {
      error.kind = *t.stopped;
      error.detail = std::move(t.stop_detail);
    } else if (t.stopped) {
      error.kind = *t.stopped;
      switch (*t.stopped) {
        case TransportErrorKind::too_large:
          error.detail = "The answer is larger than allowed.";
          break;
        case TransportErrorKind::timeout:
          error.detail = t.read_timeout->count() % 1000 == 0
                             ? fmt::format("Nothing arrived for {} seconds.", t.read_timeout->count() / 1000)
                             : fmt::format("Nothing arrived for {} ms.", t.read_timeout->count());
          break;
        default:
          error.detail = "The transfer was stopped.";
      }
    } else {
      error.kind = kind_of(code);
      error.detail = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
    }
    return std::unexpected(std::move(error));
  }
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
HttpClient::~HttpClient() = default;

TransportResult<Response> HttpClient::send(const Request& request) {
  Transfer t;
  t.max_error_body_bytes = request.max_error_body_bytes;
  t.max_decoded_bytes = request.max_decoded_bytes;
  if (auto done = impl_->perform(request, t); !done) return std::unexpected(done.error());
  return Response{t.head.status, std::move(t.head.headers), std::move(t.body)};
}

TransportResult<ResponseHead> HttpClient::send_streaming(const Request& request,
                                                         const StreamHandlers& handlers) {
  Transfer t;
  t.stream = &handlers;
  t.max_body_bytes = handlers.max_body_bytes;
  if (auto done = impl_->perform(request, t); !done) return std::unexpected(done.error());
  return std::move(t.head);
}

}  // namespace vantrel::net
