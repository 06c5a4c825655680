#include "host/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/end_signals.hpp"
#include "base/error_line.hpp"
#include "base/exit_code.hpp"
#include "base/main_loop.hpp"
#include "config/page_files.hpp"
#include "host/bridge.hpp"
#include "host/end_signals.hpp"
#include "host/file_dialog.hpp"
#include "host/find_bar.hpp"
#include "host/glib_handles.hpp"
#include "host/history_keys.hpp"
#include "host/key_events.hpp"
#include "host/page_server.hpp"
#include "host/page_zoom.hpp"
#include "host/reply_sink.hpp"
#include "host/start_failure_dialog.hpp"
#include "host/view_guard.hpp"
#include "paths/paths.hpp"

namespace zarvelon::host {
namespace {

using nlohmann::json;

constexpr const char* scheme = "app";
constexpr const char* message_handler = "ipc";
constexpr const char* message_signal = "script-message-received::ipc";
constexpr int start_failed = base::exit_status(base::ExitCode::unexpected);
constexpr std::string_view start_failed_text = "zarvelon: the window application did not start: ";
// WebKitWebDriver starts the program with this variable set; automation is allowed only then.
constexpr const char* driver_variable = "WEBKIT_INSPECTOR_SERVER";

void report_start_failure(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  base::write_error_line(std::string(start_failed_text) + text);
}

// The exception being handled, as ": what it says" (nothing for one that says nothing). Only
// called inside a catch block.
std::string fault_detail() {
  try {
    throw;
  } catch (const std::exception& fault) {
    return std::string(": ") + fault.what();
  } catch (...) {
    return {};
  }
}

// A fault that reached a GTK callback: it must not unwind into GLib.
void report_callback_fault(std::string_view callback) noexcept {
  try {
    std::string text = "zarvelon: a fault in the window's ";
    text += callback;
    text += fault_detail();
    base::write_error_line(text);
  } catch (...) {
    // Nothing more can be said.
  }
}

using Task = std::move_only_function<void()>;

// Runs `task` on the main loop's thread later; callable from any thread.
void post_to_main_loop(Task task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) noexcept -> gboolean {
        try {
          (*static_cast<Task*>(data))();
        } catch (...) {
          report_callback_fault("posted task");
        }
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) noexcept { delete static_cast<Task*>(data); });
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

class WindowHost final : public commands::Host {
 public:
  WindowHost(const config::AppContext& context, app::Application& app) : context_(context), app_(app) {}
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;
  ~WindowHost() override = default;

  int run();
  // Why the start failed, once it has.
  const std::optional<std::string>& start_failure() const { return start_failure_; }

  std::shared_ptr<base::MainLoop> main_loop() override { return main_loop_; }
  void emit(std::string_view event, std::string_view payload_json) override;
  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return paths::data_dir(); }
  std::expected<std::filesystem::path, std::string> resource_dir() const override;
  void exit(int code) override;

 private:
  bool build_window();
  void quit(int code);
  void fail_start(std::string text);
  void setup();
  void on_message(std::string_view message_json);
  void on_message_without_json(JSCValue* envelope);
  void dispatch(PageCall call);
  void route(PageCall call);
  void run_host_command(PageCall call);
  commands::Reply::Sink reply_sink(const std::string& page, const json& id);
  void send_reply(const std::string& page, const json& id, bool ok, std::string_view payload);
  void evaluate(const std::string& script);
  void serve(WebKitURISchemeRequest* request) const;
  void start_automation(WebKitAutomationSession* session);
  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) const;

  static void on_app_request(WebKitURISchemeRequest* request, gpointer self) noexcept;
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) noexcept;
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  bool allows_navigation(WebKitNavigationAction* action, std::string_view target) const;
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept;
  static void on_view_close(WebKitWebView*, gpointer self) noexcept;
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static gboolean on_window_key(GtkWidget*, GdkEventKey* event, gpointer self) noexcept;
  static void on_gdk_event(GdkEvent* event, gpointer self) noexcept;
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) noexcept;
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self) noexcept;

  const config::AppContext& context_;
  app::Application& app_;
  // Every other thread's way to the host; marked dead when the loop has ended.
  const std::shared_ptr<base::MainLoop> main_loop_ = base::MainLoop::make(&post_to_main_loop);
  const std::string token_ = new_bridge_token();
  bool automated_ = std::getenv(driver_variable) != nullptr;
  bool ready_ = false;  // setup has succeeded; calls are dispatched
  bool quitting_ = false;
  bool page_shown_ = false;  // the page's one document has been committed to the top frame
  int exit_code_ = 0;
  std::optional<std::string> start_failure_;
  Listeners listeners_;
  std::vector<PageCall> waiting_;  // calls that came before setup ended

  GMainLoopPtr loop_{g_main_loop_new(nullptr, FALSE)};
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  // Each disconnects its handlers when it goes, before or after the widgets.
  std::unique_ptr<PageZoom> zoom_;
  std::unique_ptr<FindBar> find_bar_;
  std::unique_ptr<GtkWidget, WidgetDestroy> window_;  // destroyed first: it holds the view
  WebKitWebView* view_ = nullptr;                     // owned by window_
};

int WindowHost::run() {
  if (!build_window()) return start_failed;
  // A close request reaches the program before GTK sorts it: GTK drops one that comes while a
  // grab is held (a popup of the page, a drag), or one sent to the program's group leader
  // (a hidden window that also takes WM_DELETE_WINDOW), and the user's click on the close
  // button must end the program every time.
  gdk_event_handler_set(&WindowHost::on_gdk_event, this, nullptr);
  // Setup runs once the loop turns, before any call is dispatched; calls that arrive first wait.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) noexcept -> gboolean {
        auto* host = static_cast<WindowHost*>(self);
        try {
          host->setup();
        } catch (...) {
          try {
            host->fail_start("a fault in the window's setup" + fault_detail());
          } catch (...) {
            report_callback_fault("setup");
            host->quit(start_failed);
          }
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  // A signal to end the program closes the window, as the close button does.
  const EndSignalWatch end_signals([this] { quit(0); });
  g_main_loop_run(loop_.get());
  gdk_event_handler_set([](GdkEvent* event, gpointer) noexcept { gtk_main_do_event(event); }, nullptr, nullptr);
  // From here on no other thread reaches this host, and no task posted earlier runs.
  main_loop_->mark_dead();
  app_.on_exit();
  return exit_code_;
}

bool WindowHost::build_window() {
  const config::WindowConfig& config = context_.config.window;

  web_context_ = adopt(webkit_web_context_new_ephemeral());
  webkit_web_context_register_uri_scheme(web_context_.get(), scheme, &WindowHost::on_app_request, this, nullptr);
  if (automated_) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(&WindowHost::on_automation_started), this);
  }

  content_manager_ = adopt(webkit_user_content_manager_new());
  g_signal_connect(content_manager_.get(), message_signal, G_CALLBACK(&WindowHost::on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler(content_manager_.get(), message_handler)) {
    fail_start("the page's message channel could not be registered");
    return false;
  }
  const std::string script = bridge_user_script(token_);
  const std::unique_ptr<WebKitUserScript, UserScriptUnref> user_script(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content_manager_.get(), user_script.get());

  const auto settings = adopt(webkit_settings_new());
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  // The page opens no connection of its own: no name looked up ahead of a link. (Set by name: the
  // engine keeps this setting only as a property now. A ping on a click cannot be switched off here;
  // the page drops `ping` from article bodies.)
  g_object_set(settings.get(), "enable-dns-prefetching", FALSE, nullptr);

  // Automation must be known when the view is made; it cannot be switched on later.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                                       content_manager_.get(), "settings", settings.get(),
                                       "is-controlled-by-automation", automated_ ? TRUE : FALSE, nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WindowHost::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WindowHost::on_load_changed), this);
  g_signal_connect(view_, "create", G_CALLBACK(&WindowHost::on_create), this);
  g_signal_connect(view_, "close", G_CALLBACK(&WindowHost::on_view_close), this);
  connect_history_keys(view_);
  guard_view(web_context_.get(), view_);

  window_.reset(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = GTK_WINDOW(window_.get());
  gtk_window_set_title(window, std::string(config.title).c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);

  // A window icon that does not load leaves the window without one.
  const auto icon = config::page_files::window_icon_png;
  const auto loader = adopt(gdk_pixbuf_loader_new());
  const bool written = gdk_pixbuf_loader_write(loader.get(), icon.data(), icon.size(), nullptr);
  if (gdk_pixbuf_loader_close(loader.get(), nullptr) && written)
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_icon(window, pixbuf);

  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(&WindowHost::on_delete), this);
  zoom_ = std::make_unique<PageZoom>(view_);
  find_bar_ = std::make_unique<FindBar>(view_);
  g_signal_connect(window_.get(), "key-press-event", G_CALLBACK(&WindowHost::on_window_key), this);
  gtk_container_add(GTK_CONTAINER(window), find_bar_->column());
  // The page starts loading (and its processes starting) while the window is realised.
  const std::string start_uri = std::string(app_origin) + "/" + std::string(config.page);
  webkit_web_view_load_uri(view_, start_uri.c_str());
  gtk_widget_show_all(window_.get());
  return true;
}

void WindowHost::setup() {
  if (quitting_) return;
  if (auto done = app_.setup(*this); !done) {
    fail_start(std::move(done.error()));
    return;
  }
  ready_ = true;
  for (PageCall& call : std::exchange(waiting_, {})) dispatch(std::move(call));
}

void WindowHost::quit(int code) {
  if (quitting_) return;
  quitting_ = true;
  exit_code_ = code;
  g_main_loop_quit(loop_.get());
}

// Every way the start can fail ends here: the error line for a terminal, the same text in a
// dialog once the window has gone for a user who started the program from the desktop.
void WindowHost::fail_start(std::string text) {
  report_start_failure(text);
  start_failure_ = std::move(text);
  quit(start_failed);
}

void WindowHost::exit(int code) { quit(code); }

std::expected<std::filesystem::path, std::string> WindowHost::resource_dir() const {
  auto folder = paths::executable_dir();
  if (!folder) return std::unexpected("the program's folder is unknown: " + folder.error());
  return folder;
}

void WindowHost::emit(std::string_view event, std::string_view payload_json) {
  if (quitting_) return;
  const std::string payload = json::accept(payload_json) ? std::string(payload_json) : std::string("null");
  for (const auto& [listener, handler] : listeners_.of(event))
    evaluate(event_script(listeners_.page(), handler, event, listener, payload));
}

void WindowHost::on_message(std::string_view message_json) {
  // Only the page this host serves may call, and only from the top frame (the token).
  const gchar* uri = webkit_web_view_get_uri(view_);
  if (!uri || !is_app_uri(uri)) return;
  auto call = read_page_call(message_json, token_);
  if (!call) {
    // Every call of the page is answered, one the host cannot read included, when it can be named.
    if (call.error().answerable()) send_reply(call.error().page, call.error().id, false, call.error().text);
    return;
  }
  if (!ready_) {
    waiting_.push_back(std::move(*call));
    return;
  }
  dispatch(std::move(*call));
}

void WindowHost::dispatch(PageCall call) {
  // A fault on the way rejects the call instead of unwinding into GLib.
  const std::string page = call.page;
  const json id = call.id;
  const std::string cmd = call.cmd;
  try {
    route(std::move(call));
  } catch (const std::exception& fault) {
    send_reply(page, id, false, "the window host failed on the command " + cmd + ": " + fault.what());
  } catch (...) {
    send_reply(page, id, false, "the window host failed on the command " + cmd);
  }
}

void WindowHost::route(PageCall call) {
  switch (route_of(call.cmd, context_.allowed_host_commands)) {
    case Route::refused:
      send_reply(call.page, call.id, false, refused_text(call.cmd));
      return;
    case Route::host:
      run_host_command(std::move(call));
      return;
    case Route::application: {
      commands::CommandMessage message{call.cmd, std::move(call.args), commands::Reply(reply_sink(call.page, call.id))};
      // Not one of the application's: the message is still ours, and so is the answer.
      if (!app_.invoke(std::move(message))) message.reply.reject(unknown_command_text(call.cmd));
      return;
    }
  }
}

void WindowHost::run_host_command(PageCall call) {
  const std::string& page = call.page;
  if (call.cmd == config::host_app_version_cmd) {
    send_reply(page, call.id, true, json_string(context_.package.version));
  } else if (call.cmd == config::host_listen_cmd) {
    auto args = read_listen_args(call.args);
    if (!args) return send_reply(page, call.id, false, args.error());
    const std::uint64_t listener = listeners_.add(page, std::move(args->event), args->handler);
    send_reply(page, call.id, true, std::to_string(listener));
  } else if (call.cmd == config::host_unlisten_cmd) {
    auto args = read_unlisten_args(call.args);
    if (!args) return send_reply(page, call.id, false, args.error());
    listeners_.remove(page, args->event, args->listener_id);
    send_reply(page, call.id, true, "null");
  } else if (call.cmd == config::host_open_dialog_cmd) {
    auto options = read_dialog_options(call.args);
    if (!options) return send_reply(page, call.id, false, options.error());
    open_file_dialog(GTK_WINDOW(window_.get()), *options,
                     [this, loop = main_loop_, page, id = call.id](const std::string& chosen) {
                       if (loop->alive()) send_reply(page, id, true, chosen);
                     });
  } else {
    // Allowed by the configuration but not one this host knows.
    send_reply(page, call.id, false, unknown_command_text(call.cmd));
  }
}

commands::Reply::Sink WindowHost::reply_sink(const std::string& page, const json& id) {
  return host::reply_sink(main_loop_, &on_main_thread,
                          [this, page, id](bool ok, const std::string& payload) { send_reply(page, id, ok, payload); });
}

void WindowHost::send_reply(const std::string& page, const json& id, bool ok, std::string_view payload) {
  if (quitting_) return;
  evaluate(reply_script(page, id, ok, payload));
}

void WindowHost::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WindowHost::on_app_request(WebKitURISchemeRequest* request, gpointer self) noexcept {
  try {
    static_cast<const WindowHost*>(self)->serve(request);
  } catch (...) {
    report_callback_fault("page file server");
    const GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the page file could not be served"));
    webkit_uri_scheme_request_finish_error(request, error.get());
  }
}

void WindowHost::serve(WebKitURISchemeRequest* request) const {
  const WindowHost* host = this;
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  PageResponse answer = uri && path && is_app_uri(uri) ? respond_to(host->context_, path) : PageResponse{};

  auto* body = new std::string(std::move(answer.body));
  const GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) noexcept { delete static_cast<std::string*>(data); }, body));
  const auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  const auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  const std::string mime_type(answer.mime_type);
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                        std::string(answer.reason).c_str());
  // WebKit takes the type from the headers once any are set, so it goes in both places.
  webkit_uri_scheme_response_set_content_type(response.get(), mime_type.c_str());
  std::unique_ptr<SoupMessageHeaders, MessageHeadersUnref> headers(
      soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  soup_message_headers_append(headers.get(), "Content-Type", mime_type.c_str());
  if (!answer.content_security_policy.empty()) {
    soup_message_headers_append(headers.get(), "Content-Security-Policy", answer.content_security_policy.c_str());
    // The document looks up no host name ahead of a link: such a lookup can be a read receipt.
    soup_message_headers_append(headers.get(), "X-DNS-Prefetch-Control", "off");
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());  // takes them
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void WindowHost::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) noexcept {
  try {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    auto* host = static_cast<WindowHost*>(self);
    const GCharPtr text(jsc_value_to_json(value, 0));
    if (text)
      host->on_message(text.get());
    else
      host->on_message_without_json(value);
  } catch (...) {
    report_callback_fault("message handler");
  }
}

GObjectPtr<JSCValue> property(JSCValue* object, const char* name) {
  if (!object || !jsc_value_is_object(object)) return {};
  return adopt(jsc_value_object_get_property(object, name));
}

std::string string_property(JSCValue* object, const char* name) {
  const GObjectPtr<JSCValue> value = property(object, name);
  if (!value || !jsc_value_is_string(value.get())) return {};
  const GCharPtr text(jsc_value_to_string(value.get()));
  return text ? std::string(text.get()) : std::string();
}

// A message the engine cannot write as JSON (arguments holding a BigInt, a cycle, or nested too
// deep): its envelope and id are read one by one, so that the call is still answered.
void WindowHost::on_message_without_json(JSCValue* envelope) {
  const gchar* uri = webkit_web_view_get_uri(view_);
  if (!uri || !is_app_uri(uri)) return;
  if (string_property(envelope, "token") != token_) return;
  const std::string page = string_property(envelope, "page");
  const GObjectPtr<JSCValue> message = property(envelope, "message");
  const GObjectPtr<JSCValue> id = property(message.get(), "id");
  if (page.empty() || !id || !jsc_value_is_number(id.get())) return;
  const std::optional<json> call_id = call_id_of_number(jsc_value_to_double(id.get()));
  if (call_id) send_reply(page, *call_id, false, unreadable_arguments_text);
}

// The window loads its page once. After that a reload, a form's submission, or a step through the
// history to another document would load it again (and start a sync with it) and is refused; a new
// hash stays in the document. Frames of the page's own origin still load (the policy confines them);
// a new document in the top frame by any other way is stopped as its load starts (on_load_changed).
bool WindowHost::allows_navigation(WebKitNavigationAction* action, std::string_view target) const {
  if (!page_shown_) return true;
  const gchar* shown = webkit_web_view_get_uri(view_);
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return false;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return shown && is_same_document(shown, target);
    default:
      return true;
  }
}

void WindowHost::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept {
  auto* host = static_cast<WindowHost*>(self);
  // Only loads of a new document in the top frame come here; a new hash does not.
  if (event == WEBKIT_LOAD_COMMITTED)
    host->page_shown_ = true;
  else if (event == WEBKIT_LOAD_STARTED && host->page_shown_)
    webkit_web_view_stop_loading(view);
}

gboolean WindowHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) noexcept {
  try {
    return static_cast<WindowHost*>(self)->decide(decision, type);
  } catch (...) {
    // A decision that could not be made refuses.
    report_callback_fault("navigation policy");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
}

gboolean WindowHost::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) const {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_app_uri(uri) && allows_navigation(action, uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // The engine's default for a response it cannot show is to download it; it is refused instead.
      if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
        return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* WindowHost::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept { return nullptr; }

void WindowHost::on_view_close(WebKitWebView*, gpointer self) noexcept { static_cast<WindowHost*>(self)->quit(0); }

gboolean WindowHost::on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept {
  static_cast<WindowHost*>(self)->quit(0);
  return TRUE;  // the window goes with the host, after the application's exit step
}

// Runs before the window hands the key to the widget in focus: the window's own keys (zoom, find)
// are read once here, wherever the focus is, and the page does not see them.
gboolean WindowHost::on_window_key(GtkWidget*, GdkEventKey* event, gpointer self) noexcept {
  auto* host = static_cast<WindowHost*>(self);
  const ViewKey key = view_key_of(event);
  if (key == ViewKey::none) return GDK_EVENT_PROPAGATE;
  return host->zoom_->take(key) || host->find_bar_->take(key) ? GDK_EVENT_STOP : GDK_EVENT_PROPAGATE;
}

void WindowHost::on_gdk_event(GdkEvent* event, gpointer self) noexcept {
  auto* host = static_cast<WindowHost*>(self);
  if (event->type == GDK_DELETE && host->window_) {
    GdkWindow* target = event->any.window;
    GdkWindow* own = gtk_widget_get_window(host->window_.get());
    if (target && (target == own || target == gdk_display_get_default_group(gdk_window_get_display(target))))
      host->quit(0);
  }
  gtk_main_do_event(event);
}

void WindowHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) noexcept {
  try {
    static_cast<WindowHost*>(self)->start_automation(session);
  } catch (...) {
    report_callback_fault("automation start");
  }
}

void WindowHost::start_automation(WebKitAutomationSession* session) {
  WindowHost* host = this;
  gpointer self = this;
  const std::unique_ptr<WebKitApplicationInfo, ApplicationInfoUnref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), std::string(host->context_.config.executable_name).c_str());
  const config::PackageInfo& package = host->context_.package;
  webkit_application_info_set_version(info.get(), static_cast<guint64>(package.major),
                                      static_cast<guint64>(package.minor), static_cast<guint64>(package.patch));
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(&WindowHost::on_automation_create_view), self);
}

WebKitWebView* WindowHost::on_automation_create_view(WebKitAutomationSession*, gpointer self) noexcept {
  return static_cast<WindowHost*>(self)->view_;
}

}  // namespace

int run_window(const config::AppContext& context, app::Application& app) {
  g_set_prgname("zarvelon");
  if (!gtk_init_check(nullptr, nullptr)) {
    report_start_failure("no display to open the window on");
    return start_failed;
  }
  std::optional<std::string> start_failure;
  int code = 0;
  {
    WindowHost host(context, app);
    code = host.run();
    start_failure = host.start_failure();
  }
  // The window's destruction is only queued for the display: sent now, the window goes at once,
  // also when the process has a post to the site to end before it does.
  gdk_display_flush(gdk_display_get_default());
  // Once the window has gone, for a user who started the program from the desktop and sees no
  // error line. Nothing of the application runs then: a signal to end the program ends it at once.
  if (start_failure) {
    base::default_end_signals();
    show_start_failure(*start_failure);
  }
  return code;
}

}  // namespace zarvelon::host
