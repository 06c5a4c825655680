#include "sync/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <mutex>

#include "build_config.hpp"

namespace zarvelon::sync {
namespace {

std::atomic<std::int64_t> read_timeout_ms{std::chrono::milliseconds(read_timeout).count()};
std::mutex trusted_mutex;
std::string trusted_pem;

constexpr std::string_view no_client_text = "the HTTP client could not be started";
constexpr std::string_view no_scheme_text = "not an http or https URL: ";
constexpr std::string_view cut_head_text = "the connection closed inside the reply's head";
constexpr std::string_view downgrade_text = "redirect from https to http refused";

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

// What the callbacks learn about one request while curl runs it.
struct Exchange {
  CURL* curl = nullptr;
  std::uint16_t read_body_of = 0;
  // The head of the reply being read: its status, whether it is complete, where it redirects.
  long status = 0;
  bool head_complete = false;
  bool redirects = false;
  std::string location;
  std::string body;
  bool stopped_for_status = false;
  bool refused_redirect = false;
  // The read time-out: the last time a byte moved.
  std::chrono::milliseconds silence_limit{};
  std::chrono::steady_clock::time_point last_activity;
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  bool timed_out = false;

  // A complete head that curl does not follow elsewhere: the reply of the request.
  bool has_final_head() const { return head_complete && status >= 200 && !redirects; }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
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
    }
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  if (ex.status >= 400 && ex.status != ex.read_body_of) {
    ex.stopped_for_status = true;
    return 0;
  }
  ex.body.append(data, size * count);
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t up_total, curl_off_t up_now) {
  auto& ex = *static_cast<Exchange*>(user);
  const auto now = std::chrono::steady_clock::now();
  // While the request body is still going out the wait is a write, which has no time-out.
  const bool uploading = up_total > 0 && up_now < up_total;
  if (down_now != ex.last_down || up_now != ex.last_up || uploading) {
    ex.last_down = down_now;
    ex.last_up = up_now;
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
  std::unique_ptr<CURL, CurlDeleter> curl;
  char error[CURL_ERROR_SIZE] = {};

  Outcome perform(const std::string& url, Exchange& ex, curl_slist* headers);
};

HttpAgent::HttpAgent() : handle_(std::make_unique<Handle>()) {
  global_init_once();
  handle_->curl.reset(curl_easy_init());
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
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

HttpAgent::HttpAgent(HttpAgent&&) noexcept = default;
HttpAgent& HttpAgent::operator=(HttpAgent&&) noexcept = default;
HttpAgent::~HttpAgent() = default;

HttpAgent http_agent() { return HttpAgent(); }

Outcome HttpAgent::Handle::perform(const std::string& url, Exchange& ex, curl_slist* headers) {
  CURL* handle = curl.get();
  if (!handle) return TransportFailure{std::string(no_client_text)};
  if (!has_web_scheme(url)) return TransportFailure{std::string(no_scheme_text) + url};
  ex.curl = handle;
  ex.silence_limit = std::chrono::milliseconds(read_timeout_ms.load());
  ex.last_activity = std::chrono::steady_clock::now();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, is_https(url) ? "https" : "http,https");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &ex);
  error[0] = '\0';
  const CURLcode code = curl_easy_perform(handle);
  // The header list and the exchange die with this call; curl must not keep them.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);

  const std::string failure = ex.timed_out ? read_timeout_text()
                              : error[0]   ? std::string(error)
                                           : std::string(curl_easy_strerror(code));
  if (ex.refused_redirect) return TransportFailure{std::string(downgrade_text)};
  // curl takes a connection closed inside the head for a reply; it is none.
  if (code == CURLE_OK && !ex.head_complete) return TransportFailure{std::string(cut_head_text)};
  if (code == CURLE_OK || ex.stopped_for_status || ex.has_final_head()) {
    long status = ex.status;
    if (code == CURLE_OK) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
      ErrorStatus result{static_cast<std::uint16_t>(status), std::nullopt};
      if (code == CURLE_OK && status == ex.read_body_of) result.body = std::move(ex.body);
      return result;
    }
    if (code == CURLE_OK) return Reply{static_cast<std::uint16_t>(status), std::move(ex.body)};
    return Reply{static_cast<std::uint16_t>(status), std::unexpected(failure)};
  }
  return TransportFailure{failure};
}

Outcome HttpAgent::get(const std::string& url) {
  if (CURL* curl = handle_->curl.get()) curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  Exchange ex;
  return handle_->perform(url, ex, nullptr);
}

Outcome HttpAgent::post(const std::string& url, std::string_view content_type, std::string_view body,
                        std::uint16_t read_body_of) {
  if (CURL* curl = handle_->curl.get()) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  }
  const std::string type_header = "Content-Type: " + std::string(content_type);
  Slist headers;
  for (const char* line : {type_header.c_str(), "Accept: application/json", "Expect:"}) {
    curl_slist* head = curl_slist_append(headers.get(), line);
    if (!head) return TransportFailure{std::string(no_client_text)};
    if (!headers) headers.reset(head);
  }
  Exchange ex;
  ex.read_body_of = read_body_of;
  return handle_->perform(url, ex, headers.get());
}

std::expected<nlohmann::json, std::string> read_json(std::string_view body) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(json_failure_prefix) + e.what());
  }
}

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string read_timeout_text() {
  return "timed out: no data from the site for " + format_timeout(std::chrono::milliseconds(read_timeout_ms.load()));
}

void set_read_timeout(std::chrono::milliseconds timeout) { read_timeout_ms.store(timeout.count()); }

void set_trusted_certificates(std::string pem) {
  std::lock_guard lock(trusted_mutex);
  trusted_pem = std::move(pem);
}

bool redirect_allowed(std::string_view from_url, std::string_view location) {
  return !(is_https(from_url) && starts_with_nocase(trim(location), "http:"));
}

}  // namespace zarvelon::sync
