#pragma once
// Stand-ins for the web site on 127.0.0.1: an HTTP server whose routes the test sets, and
// a raw socket server for replies that break the protocol. Each points ZARVELON_SITE at
// itself while it lives and puts the old value back when it goes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarvelon::testing {

// Sets (or, with nullopt, unsets) ZARVELON_SITE until the end of the scope.
class SiteVariable {
 public:
  explicit SiteVariable(std::optional<std::string> value);
  ~SiteVariable();
  SiteVariable(const SiteVariable&) = delete;
  SiteVariable& operator=(const SiteVariable&) = delete;

 private:
  std::optional<std::string> saved_;
};

// One part of a multipart/form-data body, as the server's own parser read it.
struct FormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

// One request the fake site received.
struct Received {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::string path;    // the target's path, without the query
  std::vector<std::pair<std::string, std::string>> headers;
  int remote_port = 0;          // tells one connection from another
  std::string body;             // empty for a multipart body ...
  std::vector<FormPart> parts;  // ... which is read into its parts instead

  // The first header of that name (compared without case), or "".
  std::string header(std::string_view name) const;
};

struct Canned {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers = {};
};

class FakeSite {
 public:
  using Handler = std::function<Canned(const Received&)>;

  enum class Scheme { http, https };

  // Over https the site shows a certificate for 127.0.0.1 made for it alone, which no
  // system store trusts.
  explicit FakeSite(Scheme scheme = Scheme::http);
  ~FakeSite();
  FakeSite(const FakeSite&) = delete;
  FakeSite& operator=(const FakeSite&) = delete;

  // "http://127.0.0.1:<port>" (or https)
  std::string base() const;
  // The PEM of the https site's certificate, for an agent that is to trust it.
  std::string certificate_pem() const;

  // Requests to `path` (whatever the query or method) get `reply`, or what `handler`
  // makes of them. Paths with no answer get an empty 404.
  void answer(const std::string& path, Canned reply);
  void answer(const std::string& path, Handler handler);

  std::vector<Received> requests() const;
  std::vector<Received> requests_to(std::string_view path) const;
  void forget_requests();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<SiteVariable> variable_;
};

// Answers every connection with the same bytes once the request is in, then closes the
// connection or holds it open without another byte until the server goes.
class RawSite {
 public:
  enum class Then { close, stall };

  RawSite(std::string reply, Then then);
  ~RawSite();
  RawSite(const RawSite&) = delete;
  RawSite& operator=(const RawSite&) = delete;

  std::string base() const;
  // Each request exactly as it arrived: head and body.
  std::vector<std::string> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<SiteVariable> variable_;
};

// Takes a request's head, then reads its body `bytes_per_tick` bytes every `tick` (none at all
// with 0), then answers `reply`; one connection at a time. Its receive buffer is small, so that what
// it has not read holds the sender back, as a slow or stalled site does.
class UploadSite {
 public:
  UploadSite(std::size_t bytes_per_tick, std::chrono::milliseconds tick, std::string reply);
  // Closes the connection it holds: a sender still waiting on it fails at once.
  ~UploadSite();
  UploadSite(const UploadSite&) = delete;
  UploadSite& operator=(const UploadSite&) = delete;

  std::string base() const;
  // Connections taken so far.
  int connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<SiteVariable> variable_;
};

// A canned reply of `status` with a JSON body.
Canned json_reply(std::string body, int status = 200);
// A 302 to `location`.
Canned redirect_reply(std::string location);

}  // namespace zarvelon::testing
