#include "sync/http.hpp"

#include <curl/curl.h>

#ifdef __linux__
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <mutex>
#include <utility>
#include <vector>

#include "base/ending.hpp"
#include "build_config.hpp"

namespace zarvelon::sync {
namespace {

std::atomic<std::int64_t> read_timeout_ms{std::chrono::milliseconds(read_timeout).count()};
std::atomic<std::size_t> gathered_limit{gathered_reply_limit};
std::atomic<std::uint64_t> total_requests{0};
std::atomic<std::int64_t> total_wait_ns{0};
std::mutex trusted_mutex;
std::string trusted_pem;

constexpr std::string_view no_client_text = "the HTTP client could not be started";
constexpr std::string_view no_scheme_text = "not an http or https URL: ";
constexpr std::string_view cut_head_text = "the connection closed inside the reply's head";
constexpr std::string_view superseded_text = "the agent went on to another request";
constexpr std::string_view downgrade_text = "redirect from https to http refused";
constexpr std::string_view gave_way_text = "the program is ending";

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool is_https(std::string_view url) { return starts_with_nocase(url, "https://"); }

// curl guesses a scheme for a URL without one; a site base is taken only as written.
bool has_web_scheme(std::string_view url) { return starts_with_nocase(url, "http://") || is_https(url); }

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The sockets an agent has open, and how many bytes have moved on them: received (head bytes
// count as much as body bytes against the read time-out, also before a head line is complete) and
// taken by the site (a request body that curl handed to the system goes on moving while the site
// reads it).
struct Sockets {
  std::vector<curl_socket_t> open;

  std::uint64_t bytes_moved() const {
    std::uint64_t total = 0;
#ifdef __linux__
    for (const curl_socket_t fd : open) {
      tcp_info info{};
      socklen_t size = sizeof info;
      if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
        total += info.tcpi_bytes_received + info.tcpi_bytes_acked;
    }
#endif
    return total;
  }
};

int on_socket_opened(void* user, curl_socket_t fd, curlsocktype) {
  static_cast<Sockets*>(user)->open.push_back(fd);
  return CURL_SOCKOPT_OK;
}

int on_socket_closing(void* user, curl_socket_t fd) {
  std::erase(static_cast<Sockets*>(user)->open, fd);
  return ::close(fd);
}

// What the callbacks learn about one request while curl runs it.
struct Exchange {
  CURL* curl = nullptr;
  const Sockets* sockets = nullptr;
  std::uint16_t read_body_of = 0;
  bool posting = false;
  std::size_t body_limit = 0;  // 0: a streamed body, handed on as it comes
  // The head of the reply being read: its status, whether it is complete, where it redirects.
  long status = 0;
  bool head_complete = false;
  bool redirects = false;
  std::string location;
  std::string body;
  std::size_t received = 0;  // bytes of heads and bodies so far
  // The head ended the request: an error status whose body is not wanted, or a redirect
  // that would turn a POST into a bodiless GET.
  bool stopped_at_head = false;
  bool refused_redirect = false;
  bool too_large = false;
  // The read time-out: the last time a byte moved.
  std::chrono::milliseconds silence_limit{};
  std::chrono::steady_clock::time_point last_activity;
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  std::size_t last_received = 0;
  std::uint64_t last_wire = 0;
  bool timed_out = false;
  bool gave_way = false;  // the program is ending, and this transfer is not to be finished

  // A complete head that curl does not follow elsewhere: the reply of the request.
  bool has_final_head() const { return head_complete && status >= 200 && !redirects; }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  ex.received += length;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    ex.status = 0;
    ex.head_complete = false;
    ex.redirects = false;
    ex.location.clear();
    const std::size_t blank = line.find(' ');
    if (blank != std::string_view::npos) {
      const std::string_view rest = line.substr(blank + 1);
      std::from_chars(rest.data(), rest.data() + rest.size(), ex.status);
    }
  } else if (starts_with_nocase(line, "location:")) {
    ex.location = trim(line.substr(9));
  } else if (trim(line).empty()) {
    ex.head_complete = true;
    ex.redirects = ex.status >= 300 && ex.status < 400 && !ex.location.empty();
    if (ex.redirects) {
      const char* current = nullptr;
      curl_easy_getinfo(ex.curl, CURLINFO_EFFECTIVE_URL, &current);
      if (current && !redirect_allowed(current, ex.location)) {
        ex.refused_redirect = true;
        return 0;
      }
      // curl would follow these with a GET: the reply to that is no answer to the POST.
      if (ex.posting && (ex.status == 301 || ex.status == 302 || ex.status == 303)) {
        ex.stopped_at_head = true;
        return 0;
      }
    } else if (ex.status >= 400 && ex.status != ex.read_body_of) {
      // The body of an error status is not read, nor waited for.
      ex.stopped_at_head = true;
      return 0;
    }
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (ex.body_limit != 0 && length > ex.body_limit - ex.body.size()) {
    ex.too_large = true;
    return 0;
  }
  ex.body.append(data, length);
  ex.received += length;
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
  auto& ex = *static_cast<Exchange*>(user);
  if (base::should_give_way()) {
    ex.gave_way = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  // A request body that goes out moves too; one that stops going out (the site reads no more of it)
  // is silence like any other: an upload that keeps moving has no limit, one that stalls does.
  bool moved = down_now != ex.last_down || up_now != ex.last_up || ex.received != ex.last_received;
  // The sockets' own counters (a system call each) are asked only when curl saw nothing move: a
  // head that arrives a byte at a time, a request body the site is still reading. While data flows
  // the stored count may fall behind; the first quiet tick after it then counts as movement once.
  if (!moved && ex.sockets) {
    const std::uint64_t wire = ex.sockets->bytes_moved();
    moved = wire != ex.last_wire;
    ex.last_wire = wire;
  }
  if (moved) {
    ex.last_down = down_now;
    ex.last_up = up_now;
    ex.last_received = ex.received;
    ex.last_activity = now;
    return 0;
  }
  if (now - ex.last_activity >= ex.silence_limit) {
    ex.timed_out = true;
    return 1;
  }
  return 0;
}

std::string format_timeout(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " seconds";
  return std::to_string(limit.count()) + " milliseconds";
}

}  // namespace

struct HttpAgent::Handle {
  struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  };
  struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
  };
  Sockets sockets;  // outlives the handles, which close their sockets through it
  std::unique_ptr<CURL, CurlDeleter> curl;
  std::unique_ptr<CURLM, MultiDeleter> multi;
  char error[CURL_ERROR_SIZE] = {};
  // The request under way.
  Exchange ex;
  Slist headers;
  bool posting = false;  // the next request is a POST
  bool attached = false;
  std::uint64_t generation = 0;  // which request this is; an older stream must not read a newer body
  bool done = false;
  CURLcode result = CURLE_OK;

  Handle() : curl(curl_easy_init()), multi(curl_multi_init()) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { detach(); }

  // `body_limit`: the most of the body that is gathered, 0 for a streamed body.
  std::optional<TransportFailure> start(const std::string& url, std::uint16_t read_body_of, std::size_t body_limit);
  void pump();
  void detach();
  bool head_decided() const { return done || ex.has_final_head(); }
  std::string failure_text() const;
  std::string body_failure_text() const;
  Outcome outcome();
};

std::optional<TransportFailure> HttpAgent::Handle::start(const std::string& url, std::uint16_t read_body_of,
                                                         std::size_t body_limit) {
  CURL* handle = curl.get();
  if (!handle || !multi) return TransportFailure{std::string(no_client_text)};
  if (!has_web_scheme(url)) return TransportFailure{std::string(no_scheme_text) + url};
  detach();
  ++generation;
  ex = Exchange{};
  ex.curl = handle;
  ex.sockets = &sockets;
  ex.read_body_of = read_body_of;
  ex.posting = posting;
  ex.body_limit = body_limit;
  ex.silence_limit = std::chrono::milliseconds(read_timeout_ms.load());
  ex.last_activity = std::chrono::steady_clock::now();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, is_https(url) ? "https" : "http,https");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &ex);
  error[0] = '\0';
  done = false;
  result = CURLE_OK;
  if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) return TransportFailure{std::string(no_client_text)};
  attached = true;
  total_requests.fetch_add(1);
  return std::nullopt;
}

// Lets curl move what it can, waiting up to a moment for the sockets when nothing moved.
void HttpAgent::Handle::pump() {
  const auto started = std::chrono::steady_clock::now();
  const std::size_t received = ex.received;
  int running = 0;
  if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
    done = true;
    result = CURLE_FAILED_INIT;
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
    if (message->msg == CURLMSG_DONE) {
      done = true;
      result = message->data.result;
    }
  }
  if (!done && ex.received == received) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  total_wait_ns.fetch_add(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
}

// Ends the transfer, finished or not; the connection stays with the agent when it can.
void HttpAgent::Handle::detach() {
  if (!attached) return;
  curl_multi_remove_handle(multi.get(), curl.get());
  attached = false;
}

std::string HttpAgent::Handle::failure_text() const {
  if (ex.gave_way) return std::string(gave_way_text);
  if (ex.timed_out) return read_timeout_text();
  if (error[0]) return std::string(error);
  return std::string(curl_easy_strerror(result));
}

// A body that did not come whole is a reading error: a stall is told by the time-out's
// own text, anything else as a reply that does not read.
std::string HttpAgent::Handle::body_failure_text() const {
  if (ex.timed_out) return read_timeout_text();
  if (ex.too_large) return reply_too_large_text();
  return std::string(json_failure_prefix) + failure_text();
}

// How a finished request ended.
Outcome HttpAgent::Handle::outcome() {
  const CURLcode code = result;
  if (ex.refused_redirect) return TransportFailure{std::string(downgrade_text)};
  // curl takes a connection closed inside the head for a reply; it is none.
  if (code == CURLE_OK && !ex.head_complete) return TransportFailure{std::string(cut_head_text)};
  if (ex.stopped_at_head) return ErrorStatus{static_cast<std::uint16_t>(ex.status), std::nullopt};
  if (code == CURLE_OK || ex.has_final_head()) {
    long status = ex.status;
    if (code == CURLE_OK) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
      ErrorStatus error_status{static_cast<std::uint16_t>(status), std::nullopt};
      if (code == CURLE_OK && status == ex.read_body_of) error_status.body = std::move(ex.body);
      return error_status;
    }
    if (code == CURLE_OK) return Reply{static_cast<std::uint16_t>(status), std::move(ex.body)};
    return Reply{static_cast<std::uint16_t>(status), std::unexpected(body_failure_text())};
  }
  return TransportFailure{failure_text()};
}

HttpAgent::HttpAgent() : handle_(nullptr) {
  global_init_once();
  handle_ = std::make_shared<Handle>();
  CURL* curl = handle_->curl.get();
  if (!curl) return;
  static const std::string agent = std::string(user_agent_prefix) + build::version;
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(connect_timeout).count()));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, max_redirects);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->error);
  {
    std::lock_guard lock(trusted_mutex);
    if (!trusted_pem.empty()) {
      curl_blob blob{trusted_pem.data(), trusted_pem.size(), CURL_BLOB_COPY};
      curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
  }
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, on_socket_opened);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &handle_->sockets);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, on_socket_closing);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &handle_->sockets);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

HttpAgent::HttpAgent(HttpAgent&&) noexcept = default;
HttpAgent& HttpAgent::operator=(HttpAgent&&) noexcept = default;
HttpAgent::~HttpAgent() = default;

HttpAgent http_agent() { return HttpAgent(); }

Outcome HttpAgent::run(const std::string& url, std::uint16_t read_body_of) {
  Handle& h = *handle_;
  if (auto refused = h.start(url, read_body_of, gathered_limit.load())) return *refused;
  while (!h.done) h.pump();
  h.detach();
  return h.outcome();
}

Outcome HttpAgent::get(const std::string& url) {
  handle_->headers.reset();
  handle_->posting = false;
  if (CURL* curl = handle_->curl.get()) curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  return run(url, 0);
}

Outcome HttpAgent::post(const std::string& url, std::string_view content_type, std::string_view body,
                        std::uint16_t read_body_of) {
  if (CURL* curl = handle_->curl.get()) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  }
  handle_->posting = true;
  const std::string type_header = "Content-Type: " + std::string(content_type);
  Slist& headers = handle_->headers;
  headers.reset();
  for (const char* line : {type_header.c_str(), "Accept: application/json", "Expect:"}) {
    curl_slist* head = curl_slist_append(headers.get(), line);
    if (!head) return TransportFailure{std::string(no_client_text)};
    if (!headers) headers.reset(head);
  }
  return run(url, read_body_of);
}

StreamOutcome HttpAgent::get_streamed(const std::string& url) {
  Handle& h = *handle_;
  h.headers.reset();
  h.posting = false;
  if (CURL* curl = h.curl.get()) curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  if (auto refused = h.start(url, 0, 0)) return *refused;
  while (!h.head_decided()) h.pump();
  if (!h.done && h.ex.status >= 400) {
    // The body of an error status is not read.
    h.detach();
    return ErrorStatus{static_cast<std::uint16_t>(h.ex.status), std::nullopt};
  }
  if (h.done) {
    h.detach();
    Outcome finished = h.outcome();
    if (auto* failure = std::get_if<TransportFailure>(&finished)) return std::move(*failure);
    if (auto* status = std::get_if<ErrorStatus>(&finished)) return std::move(*status);
    auto& reply = std::get<Reply>(finished);
    BodyStream stream;
    if (reply.body) {
      stream.pending_ = std::move(*reply.body);
    } else {
      stream.failure_ = reply.body.error();
    }
    return stream;
  }
  BodyStream stream;
  stream.live_ = handle_;
  stream.generation_ = h.generation;
  return stream;
}

BodyStream::BodyStream(BodyStream&& other) noexcept
    : live_(std::move(other.live_)),
      generation_(other.generation_),
      pending_(std::move(other.pending_)),
      consumed_(other.consumed_),
      failure_(std::move(other.failure_)),
      failed_(other.failed_) {}

BodyStream::~BodyStream() {
  if (live_ && live_->generation == generation_) live_->detach();
}

std::expected<std::size_t, std::string> BodyStream::read(std::span<char> buffer) {
  bool waiting = false;
  while (consumed_ == pending_.size()) {
    pending_.clear();
    consumed_ = 0;
    if (!live_) {
      if (!failure_) return 0;
      failed_ = true;
      return std::unexpected(*failure_);
    }
    HttpAgent::Handle& h = *live_;
    if (h.generation != generation_) {
      live_ = nullptr;
      failure_ = std::string(superseded_text);
      continue;
    }
    if (h.ex.body.empty() && !h.done) {
      // Silence counts from when the reader starts to wait, not from the last byte it took.
      if (!waiting) h.ex.last_activity = std::chrono::steady_clock::now();
      waiting = true;
      h.pump();
    }
    std::swap(pending_, h.ex.body);
    if (h.done && h.ex.body.empty()) {
      h.detach();
      const Outcome finished = h.outcome();
      const auto* reply = std::get_if<Reply>(&finished);
      if (!reply) {
        failure_ = h.failure_text();
      } else if (!reply->body) {
        failure_ = reply->body.error();
      }
      live_ = nullptr;
    }
  }
  const std::size_t count = std::min(buffer.size(), pending_.size() - consumed_);
  std::copy_n(pending_.data() + consumed_, count, buffer.data());
  consumed_ += count;
  return count;
}

std::string read_timeout_text() {
  return "timed out: no data from the site for " + format_timeout(std::chrono::milliseconds(read_timeout_ms.load()));
}

void set_read_timeout(std::chrono::milliseconds timeout) { read_timeout_ms.store(timeout.count()); }

std::string reply_too_large_text() {
  const std::size_t limit = gathered_limit.load();
  const std::string size =
      limit % (1024 * 1024) == 0 ? std::to_string(limit / (1024 * 1024)) + " MiB" : std::to_string(limit) + " bytes";
  return std::string(json_failure_prefix) + "the site's reply is larger than " + size;
}

void set_gathered_reply_limit(std::size_t bytes) { gathered_limit.store(bytes); }

RequestTotals request_totals() {
  return RequestTotals{total_requests.load(), std::chrono::nanoseconds(total_wait_ns.load())};
}

void set_trusted_certificates(std::string pem) {
  std::lock_guard lock(trusted_mutex);
  trusted_pem = std::move(pem);
}

bool redirect_allowed(std::string_view from_url, std::string_view location) {
  return !(is_https(from_url) && starts_with_nocase(trim(location), "http:"));
}

}  // namespace zarvelon::sync
