#pragma once
// The HTTP agent of one site operation, and the three ways a request can end.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace zarvelon::sync {

inline constexpr std::string_view user_agent_prefix = "zarvelon-desktop/";
inline constexpr std::chrono::seconds connect_timeout{6};
inline constexpr std::chrono::seconds read_timeout{60};
inline constexpr long max_redirects = 5;
// The most of a reply body that a gathered request holds; far above any real reply.
inline constexpr std::size_t gathered_reply_limit = 64 * 1024 * 1024;

// No HTTP reply arrived: the URL was not valid, the host did not resolve, connecting or
// the TLS handshake failed, a time-out ran out, the connection broke before the reply's
// head, or the redirects went too far or from https to http.
struct TransportFailure {
  std::string text;
};

// A reply of 400 or above; its body is read only when the request asked for it, and is
// absent when that reading failed. Also a POST's redirect by 301, 302 or 303, which is not
// followed: curl would follow it with a GET that leaves the body behind.
struct ErrorStatus {
  std::uint16_t code = 0;
  std::optional<std::string> body;
};

// A reply below 400, after redirects. The body, or the text of the failure that cut its
// reading short: the time-out's text for a stall, else "Failed to read JSON: " and the
// cause (a connection closed mid-body, a body beyond the gathered limit).
struct Reply {
  std::uint16_t code = 0;
  std::expected<std::string, std::string> body;
};

using Outcome = std::variant<TransportFailure, ErrorStatus, Reply>;

class BodyStream;
using StreamOutcome = std::variant<TransportFailure, ErrorStatus, BodyStream>;

// One agent per site operation: its requests share the agent's idle connections.
class HttpAgent {
 public:
  HttpAgent();
  HttpAgent(HttpAgent&&) noexcept;
  HttpAgent& operator=(HttpAgent&&) noexcept;
  ~HttpAgent();

  Outcome get(const std::string& url);
  // `read_body_of`: the one error status whose body is read as well (0 for none).
  Outcome post(const std::string& url, std::string_view content_type, std::string_view body,
               std::uint16_t read_body_of = 0);
  // A GET whose reply body is handed on as it arrives, through the stream.
  StreamOutcome get_streamed(const std::string& url);

  struct Handle;

 private:
  Outcome run(const std::string& url, std::uint16_t read_body_of);
  std::shared_ptr<Handle> handle_;
};

// The body of a reply below 400, handed on as it arrives. It keeps its agent's transfer
// alive; the agent sends nothing else while the stream is open.
class BodyStream {
 public:
  BodyStream() = default;
  BodyStream(BodyStream&& other) noexcept;
  BodyStream& operator=(BodyStream&&) = delete;
  ~BodyStream();

  // The next bytes of the body (0 at its end), or the text of the failure that cut it
  // short: a stall past the read time-out, a connection closed mid-body.
  std::expected<std::size_t, std::string> read(std::span<char> buffer);
  // Whether read has answered a failure.
  bool failed() const { return failed_; }

 private:
  friend class HttpAgent;
  std::shared_ptr<HttpAgent::Handle> live_;  // the transfer while it runs
  std::uint64_t generation_ = 0;
  std::string pending_;
  std::size_t consumed_ = 0;
  std::optional<std::string> failure_;
  bool failed_ = false;
};

HttpAgent http_agent();

// The start of the reading error's text of a reply whose body could not be read as JSON.
inline constexpr std::string_view json_failure_prefix = "Failed to read JSON: ";

// The text of a body that stalled past the read time-out.
std::string read_timeout_text();

// The read time-out of every agent made from now on. Tests shorten it instead of waiting.
void set_read_timeout(std::chrono::milliseconds timeout);

// The text of a gathered body that went past the limit.
std::string reply_too_large_text();
// The limit of gathered bodies for requests from now on. Tests lower it.
void set_gathered_reply_limit(std::size_t bytes);

// What every agent of the process has done so far; for measuring, never for logic.
struct RequestTotals {
  std::uint64_t requests = 0;
  std::chrono::nanoseconds waited{};  // from sending a request to the end of its reply
};
RequestTotals request_totals();

// Certificates (PEM) that agents made from now on trust in place of the system's store;
// empty for the system's store. Tests trust their own https site this way.
void set_trusted_certificates(std::string pem);

// Whether a redirect from `from_url` to `location` keeps to the rules: never from https to http.
bool redirect_allowed(std::string_view from_url, std::string_view location);

}  // namespace zarvelon::sync
