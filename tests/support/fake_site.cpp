/*
 * Test doubles for the sync client's web site, each listening on a free port of 127.0.0.1.
 * FakeSite puts cpp-httplib behind one catch-all GET route and one catch-all POST route, and turns
 * each request into a Received. Impl::serve then logs it and picks the test's handler by exact
 * path, both under one mutex; over https the site shows a certificate made on the spot. RawSite
 * and UploadSite share SocketServer, a bare listening socket whose thread polls it together with a
 * wake pipe and ends once stop() writes to that pipe. Each constructor starts serving before it
 * points the site variable at itself, and each destructor restores the variable before it stops
 * the thread.
 */
#include "support/fake_site.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sync/site.hpp"

namespace zarvelon::testing {
namespace {

// Local servers must be reached directly, whatever proxy the environment names.
void bypass_proxies() {
  // Both spellings are overwritten, since clients differ in which one they read; the setting is
  // process-wide and stays after the site goes.
  for (const char* name : {"no_proxy", "NO_PROXY"}) setenv(name, "127.0.0.1,localhost", 1);
}

// Header names compare without case, so "Content-Type" matches "content-type", and a different
// length fails at once. The cast to unsigned char keeps tolower defined for bytes above 127.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Owns the key and the certificate through their OpenSSL free functions; pem holds the certificate
// alone, as text.
struct Certificate {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
  std::string pem;
};

// Subject and issuer are the same certificate because it signs itself. X509_add_ext stores a copy,
// so the extension made here is freed here; a value OpenSSL cannot parse throws.
void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!extension) throw std::runtime_error("certificate extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A self-signed certificate for 127.0.0.1, valid for a day.
Certificate make_certificate() {
  Certificate made;
  // A fresh P-256 key on every call, so each https site has a certificate of its own.
  made.key.reset(EVP_EC_gen("P-256"));
  made.cert.reset(X509_new());
  X509* cert = made.cert.get();
  if (!made.key || !cert) throw std::runtime_error("certificate key");
  // Version numbers count from 0, so 2 makes an X.509 v3 certificate, which the extensions below
  // need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago until a day (86400 s) from now, so a clock a little behind still
  // accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, made.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1");
  if (X509_sign(cert, made.key.get(), EVP_sha256()) == 0) throw std::runtime_error("certificate signature");
  // The PEM is read back out of a memory BIO whose data is not NUL-terminated, hence the explicit
  // size.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  made.pem.assign(data, static_cast<std::size_t>(size));
  return made;
}

}  // namespace

// Saves the previous value, if any, before changing it, so that the destructor can put it back.
SiteVariable::SiteVariable(std::optional<std::string> value) {
  if (const char* old = std::getenv(sync::site_variable)) saved_ = old;
  if (value) {
    setenv(sync::site_variable, value->c_str(), 1);
  } else {
    unsetenv(sync::site_variable);
  }
}

// Restores the saved value, or unsets the variable when it was unset before.
SiteVariable::~SiteVariable() {
  if (saved_) {
    setenv(sync::site_variable, saved_->c_str(), 1);
  } else {
    unsetenv(sync::site_variable);
  }
}

// The first match wins; a missing header and an empty one both give "".
std::string Received::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

Canned json_reply(std::string body, int status) { return Canned{status, std::move(body), "application/json"}; }

Canned redirect_reply(std::string location) {
  return Canned{302, "", "text/plain", {{"Location", std::move(location)}}};
}

struct FakeSite::Impl {
  // Declared before the server: making the server sets them.
  std::string scheme;
  std::string certificate_pem;
  std::unique_ptr<httplib::Server> server_holder;
  // Refers to *server_holder, whether that is a plain Server or an SSLServer; it is bound after
  // the holder because members initialize in declaration order.
  httplib::Server& server;
  int port = 0;

  explicit Impl(Scheme kind) : server_holder(make_server(kind)), server(*server_holder) {}

  // Fills scheme and, over https, certificate_pem as a side effect of the constructor's
  // initializer list.
  std::unique_ptr<httplib::Server> make_server(Scheme kind) {
    if (kind == Scheme::http) {
      scheme = "http";
      return std::make_unique<httplib::Server>();
    }
    scheme = "https";
    const Certificate made = make_certificate();
    certificate_pem = made.pem;
    return std::make_unique<httplib::SSLServer>(made.cert.get(), made.key.get());
  }

  std::thread thread;
  mutable std::mutex mutex;
  // Keyed by the path without its query; routes and log are touched only under mutex.
  std::map<std::string, Handler> routes;
  std::vector<Received> log;

  // Every request is logged, answered or not. The handler is copied under the lock and called
  // after it is released, so a handler may itself call answer() or requests() without locking the
  // non-recursive mutex twice.
  void serve(Received received, httplib::Response& res) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      log.push_back(received);
      if (auto it = routes.find(received.path); it != routes.end()) handler = it->second;
    }
    if (!handler) {
      res.status = 404;
      return;
    }
    const Canned canned = handler(received);
    res.status = canned.status;
    // Headers first, then the body; set_content also sets Content-Type from the canned reply.
    for (const auto& [name, value] : canned.headers) res.set_header(name.c_str(), value);
    res.set_content(canned.body, canned.content_type.c_str());
  }
};

namespace {

Received received_from(const httplib::Request& req) {
  Received received;
  received.method = req.method;
  received.target = req.target;
  // Cuts at the first '?': "/pack?since=1" gives "/pack"; with no '?', find returns npos and
  // substr keeps the whole target.
  received.path = req.target.substr(0, req.target.find('?'));
  received.remote_port = req.remote_port;
  for (const auto& [key, value] : req.headers) received.headers.emplace_back(key, value);
  return received;
}

}  // namespace

FakeSite::FakeSite(Scheme scheme) : impl_(std::make_unique<Impl>(scheme)) {
  bypass_proxies();
  Impl& impl = *impl_;
  // ".*" matches every path, so the real routing is serve()'s exact lookup in routes.
  impl.server.Get(
      ".*", [&impl](const httplib::Request& req, httplib::Response& res) { impl.serve(received_from(req), res); });
  // The POST handler takes a ContentReader so that a multipart body can be read part by part
  // rather than as one string.
  impl.server.Post(".*",
                   [&impl](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                     Received received = received_from(req);
                     if (req.is_multipart_form_data()) {
                       reader(
                           [&](const httplib::MultipartFormData& part) {
                             // Each part's header opens a new FormPart; the content callback below
                             // appends to the most recent one.
                             received.parts.push_back(FormPart{part.name, part.filename, part.content_type, {}});
                             return true;
                           },
                           [&](const char* data, std::size_t length) {
                             received.parts.back().content.append(data, length);
                             return true;
                           });
                     } else {
                       reader([&](const char* data, std::size_t length) {
                         received.body.append(data, length);
                         return true;
                       });
                     }
                     impl.serve(std::move(received), res);
                   });
  // The system picks a free port and it is returned; a failure gives a value this check rejects.
  impl.port = impl.server.bind_to_any_port("127.0.0.1");
  if (impl.port <= 0) throw std::runtime_error("the fake site could not listen");
  // The lambda captures impl by reference; the destructor joins before impl_ is freed.
  impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  // stop() does nothing to a server that is not running yet.
  while (!impl.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Set last, once the server runs, so the variable never names a site that is not listening.
  variable_ = std::make_unique<SiteVariable>(base());
}

// The variable goes back first; then stop() ends listen_after_bind, so the join can return.
FakeSite::~FakeSite() {
  variable_.reset();
  impl_->server.stop();
  impl_->thread.join();
}

std::string FakeSite::base() const { return impl_->scheme + "://127.0.0.1:" + std::to_string(impl_->port); }

std::string FakeSite::certificate_pem() const { return impl_->certificate_pem; }

void FakeSite::answer(const std::string& path, Canned reply) {
  // The reply is copied into the lambda and returned unchanged for every request to path.
  answer(path, [reply](const Received&) { return reply; });
}

void FakeSite::answer(const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  // A second answer for the same path replaces the first.
  impl_->routes[path] = std::move(handler);
}

std::vector<Received> FakeSite::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

// Filters a snapshot by exact path, for any method and any query.
std::vector<Received> FakeSite::requests_to(std::string_view path) const {
  std::vector<Received> out;
  for (Received& r : requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

// Clears only the log; the routes stay.
void FakeSite::forget_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

namespace {

// What the socket sites share: a socket listening on a free port of 127.0.0.1, the pipe that tells
// their thread to end, and the thread.
struct SocketServer {
  // These are -1 until start() opens them; the serving thread polls wake[0], and stop() writes
  // wake[1].
  int listener = -1;
  int wake[2] = {-1, -1};
  int port = 0;
  std::thread thread;

  // Listens, with a receive buffer of `receive_buffer` bytes for the connections it takes (the
  // system's when 0), and runs `serve` on the thread; `name` tells the site in a failure.
  void start(const char* name, int receive_buffer, std::function<void()> serve) {
    // The address is zeroed, so its port is 0 and bind takes any free port; getsockname then reads
    // back the one chosen.
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The receive buffer is set on the listener before listen so that the connections it accepts
    // inherit it. Any failing step throws, naming the site.
    if (listener < 0 ||
        (receive_buffer != 0 &&
         ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer) != 0) ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 || ::pipe(wake) != 0) {
      throw std::runtime_error(std::string("the ") + name + " could not listen");
    }
    port = ntohs(address.sin_port);
    thread = std::thread(std::move(serve));
  }
  // One byte in the pipe is enough: the serving thread polls wake[0] and leaves its loop when it
  // is readable.
  void stop() {
    (void)!::write(wake[1], "x", 1);
    // Joined before the descriptors close, so the thread never polls a closed one.
    thread.join();
    ::close(listener);
    ::close(wake[0]);
    ::close(wake[1]);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

}  // namespace

struct RawSite::Impl {
  std::string reply;
  // close answers and hangs up; stall keeps the descriptor in held.
  Then then = Then::close;
  SocketServer server;
  mutable std::mutex mutex;
  std::vector<std::string> log;
  std::vector<int> held;

  // Reads the head and, by its Content-Length, the body of one request.
  std::string read_request(int fd) {
    // Reads until the head and its declared body are in, or the peer closes. If the blank line
    // starts at offset 120 and Content-Length is 30, wanted is 120 + 4 + 30 = 154. The head is
    // lowered so that any casing matches, and 17 is the length of "\r\ncontent-length:"; without
    // that header the request ends with its head.
    std::string data;
    char buffer[65536];
    std::size_t wanted = std::string::npos;
    while (data.size() < wanted) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      data.append(buffer, static_cast<std::size_t>(got));
      if (wanted == std::string::npos) {
        const std::size_t end = data.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        std::size_t length = 0;
        std::string head = data.substr(0, end);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        if (const std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
          length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
        }
        wanted = end + 4 + length;
      }
    }
    return data;
  }

  void run() {
    while (true) {
      // The pipe is checked first, so stop() wins even with a connection waiting; a failed poll,
      // such as one cut by a signal, is simply retried.
      pollfd fds[2] = {{server.listener, POLLIN, 0}, {server.wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) break;
      // Connections are served one at a time, each read in full before the reply.
      const int fd = ::accept(server.listener, nullptr, nullptr);
      if (fd < 0) continue;
      std::string request = read_request(fd);
      {
        std::lock_guard lock(mutex);
        log.push_back(std::move(request));
      }
      std::size_t sent = 0;
      while (sent < reply.size()) {
        // With MSG_NOSIGNAL, a client that has hung up makes send fail instead of raising SIGPIPE;
        // the reply is then cut short.
        const ssize_t put = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) break;
        sent += static_cast<std::size_t>(put);
      }
      if (then == Then::close) {
        ::close(fd);
      } else {
        // Held descriptors are closed only after the loop, when the site stops.
        held.push_back(fd);
      }
    }
    for (int fd : held) ::close(fd);
  }
};

RawSite::RawSite(std::string reply, Then then) : impl_(std::make_unique<Impl>()) {
  bypass_proxies();
  Impl& impl = *impl_;
  impl.reply = std::move(reply);
  impl.then = then;
  // The lambda holds impl by reference; the destructor's stop() joins before impl_ is freed.
  impl.server.start("raw site", 0, [&impl] { impl.run(); });
  variable_ = std::make_unique<SiteVariable>(base());
}

RawSite::~RawSite() {
  variable_.reset();
  impl_->server.stop();
}

std::string RawSite::base() const { return impl_->server.base(); }

std::vector<std::string> RawSite::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

struct UploadSite::Impl {
  std::size_t bytes_per_tick = 0;
  std::chrono::milliseconds tick{};
  std::string reply;
  SocketServer server;
  // Atomic because the serving thread counts while the test reads.
  std::atomic<int> connections{0};

  // Waits up to `timeout` for `fd` to be readable; false once the site is going.
  bool wait_readable(int fd, int timeout_ms) const {
    // Returns false only when the wake pipe is readable; a poll failure or a timeout both give
    // true, and the caller then tries the descriptor.
    pollfd fds[2] = {{fd, POLLIN, 0}, {server.wake[0], POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) < 0) return true;
    return fds[1].revents == 0;
  }

  // The head, and the body's length by its Content-Length; the body's bytes read with the head count.
  std::size_t read_head(int fd, std::size_t& body_read) const {
    // Returns 0 when the site stops or the peer closes first. If 300 bytes arrive and the head,
    // with its blank line, ends at 250, body_read is 50.
    std::string data;
    char buffer[4096];
    while (data.find("\r\n\r\n") == std::string::npos) {
      if (!wait_readable(fd, -1)) return 0;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return 0;
      data.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t end = data.find("\r\n\r\n") + 4;
    body_read = data.size() - end;
    std::string head = data.substr(0, end);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::size_t at = head.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 17, nullptr, 10);
  }

  void serve(int fd) const {
    std::size_t body_read = 0;
    const std::size_t length = read_head(fd, body_read);
    // At least one byte, so the buffer exists even when bytes_per_tick is 0.
    std::vector<char> buffer(std::max<std::size_t>(bytes_per_tick, 1));
    while (body_read < length) {
      if (bytes_per_tick == 0) {
        wait_readable(server.wake[0], -1);  // reads nothing more until the site goes
        return;
      }
      // Waits a tick plus one second for the next bytes.
      if (!wait_readable(fd, static_cast<int>(tick.count()) + 1000)) return;
      // Never asks for more than is left of the body. At 1024 bytes every 10 ms, a 10240-byte body
      // takes ten reads and at least 100 ms.
      const ssize_t got = ::recv(fd, buffer.data(), std::min(bytes_per_tick, length - body_read), 0);
      if (got <= 0) return;
      body_read += static_cast<std::size_t>(got);
      std::this_thread::sleep_for(tick);
    }
    // Answers only once the whole body is read; with no Content-Length the length is 0, and the
    // answer comes at once.
    std::size_t sent = 0;
    while (sent < reply.size()) {
      const ssize_t put = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) break;
      sent += static_cast<std::size_t>(put);
    }
  }

  void run() {
    // Loops until the wake pipe is readable; every accepted connection is counted and is closed
    // once serve returns.
    while (wait_readable(server.listener, -1)) {
      const int fd = ::accept(server.listener, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections;
      serve(fd);
      ::close(fd);
    }
  }
};

UploadSite::UploadSite(std::size_t bytes_per_tick, std::chrono::milliseconds tick, std::string reply)
    : impl_(std::make_unique<Impl>()) {
  bypass_proxies();
  Impl& impl = *impl_;
  impl.bytes_per_tick = bytes_per_tick;
  impl.tick = tick;
  impl.reply = std::move(reply);
  // Small: what the site has not read holds the sender back at once.
  impl.server.start("upload site", 16 * 1024, [&impl] { impl.run(); });
  variable_ = std::make_unique<SiteVariable>(base());
}

UploadSite::~UploadSite() {
  // stop() wakes any wait in serve, which then returns; run closes the connection and ends.
  variable_.reset();
  impl_->server.stop();
}

std::string UploadSite::base() const { return impl_->server.base(); }

int UploadSite::connections() const { return impl_->connections.load(); }

}  // namespace zarvelon::testing
