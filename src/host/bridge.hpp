#pragma once
// The wire protocol between the page's bridge module and the host, without GTK: the user
// script, the messages the page posts, and the scripts that answer them.

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvelon::host {

// The script injected at document start into the top frame only. It wraps the message channel
// so that every message carries `token`; messages without it (from any other frame) are refused.
std::string bridge_user_script(std::string_view token);

// A fresh random token (32 hex digits).
std::string new_bridge_token();

// One call of the page: {cmd, id, args}, and the document that made it (a random name the user
// script gives each document it runs in).
struct PageCall {
  std::string page;
  std::string cmd;
  nlohmann::json id;
  nlohmann::json args;
};

// A message of the page's bridge that holds no call the host can run. It is answered with `text`
// when it names its document and an id; a message without `token` (from another frame) never is.
struct UnreadableCall {
  std::string page;    // empty when the message does not come from the page's bridge
  nlohmann::json id;   // null when the message has none
  std::string text;
  bool answerable() const { return !page.empty() && (id.is_number() || id.is_string()); }
};

// The call inside a posted message, when the message carries `token` and has the call's shape. A lone
// UTF-16 surrogate escaped in a string ("\ud800") reads as U+FFFD.
std::expected<PageCall, UnreadableCall> read_page_call(std::string_view message_json, std::string_view token);

// `message_json` with every escaped lone surrogate written as U+FFFD; other text unchanged.
std::string replace_lone_surrogates(std::string_view message_json);

// The answer to a call whose arguments the page's engine could not write as JSON (a BigInt, a cycle).
inline constexpr std::string_view unreadable_arguments_text = "the call's arguments cannot be read as JSON";

// The id of such a call, read from the engine as a number: the number it is (the page's 7 and
// 7.0 are one key), or nothing for NaN and the infinities, which have no JSON form.
std::optional<nlohmann::json> call_id_of_number(double id);

// The script that settles call `id` of document `page`: `payload` is the result as JSON text
// when `ok`, else the failure text; either is handed to the page as a string. It does nothing
// once another document is shown.
std::string reply_script(std::string_view page, const nlohmann::json& id, bool ok, std::string_view payload);

// The script that runs callback `handler` of document `page` with an event.
std::string event_script(std::string_view page, std::int64_t handler, std::string_view event, std::uint64_t listener_id,
                         std::string_view payload_json);

// The JSON text of a string (invalid UTF-8 replaced), for failure texts and versions.
std::string json_string(std::string_view text);

// How a call's name is routed: one of the host's own commands, a host command the page may
// not call, or a command of the application.
enum class Route { host, refused, application };
Route route_of(std::string_view cmd, std::span<const std::string_view> allowed_host_commands);

inline constexpr std::string_view host_command_prefix = "host:";
std::string refused_text(std::string_view cmd);
std::string unknown_command_text(std::string_view cmd);

// Event subscriptions of the page that is shown now; they end with it.
class Listeners {
 public:
  struct Listener {
    std::string event;
    std::int64_t handler = 0;
  };
  // A subscription of `page`; the subscriptions of any other page are dropped.
  std::uint64_t add(std::string_view page, std::string event, std::int64_t handler);
  bool remove(std::string_view page, std::string_view event, std::uint64_t id);
  const std::string& page() const { return page_; }
  // (listener id, handler) of every listener of `event`, in the order they were added.
  std::vector<std::pair<std::uint64_t, std::int64_t>> of(std::string_view event) const;

 private:
  std::string page_;
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

// Arguments of the host's own commands.
struct ListenArgs {
  std::string event;
  std::int64_t handler = 0;
};
std::expected<ListenArgs, std::string> read_listen_args(const nlohmann::json& args);

struct UnlistenArgs {
  std::string event;
  std::uint64_t listener_id = 0;
};
std::expected<UnlistenArgs, std::string> read_unlisten_args(const nlohmann::json& args);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};
struct DialogOptions {
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::vector<FileFilter> filters;
};
std::expected<DialogOptions, std::string> read_dialog_options(const nlohmann::json& args);

// The dialog's answer: null when cancelled, one path, or a list when several were allowed.
std::string dialog_result(const DialogOptions& options, std::span<const std::string> chosen);

}  // namespace zarvelon::host
