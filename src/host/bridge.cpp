/*
 * Builds and reads both sides of the page–host channel. bridge_user_script puts a token from
 * new_bridge_token into the injected script, which wraps each posted message as {token, page,
 * message}. read_page_call checks that envelope and yields a PageCall or an UnreadableCall. The
 * host then routes the call with route_of and reads its own commands' arguments with the
 * read_*_args functions and read_dialog_options. It answers through reply_script or event_script,
 * each behind page_guard, so a script that reaches a later document does nothing. Listeners keeps
 * the event subscriptions of one page at a time.
 */
#include "host/bridge.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>

#include "base/hex.hpp"
#include "commands/arguments.hpp"
#include "config/app_context.hpp"

namespace zarvelon::host {
namespace {

using nlohmann::json;

// Must match the quoted placeholder in the template below, which bridge_user_script replaces with
// the token.
constexpr std::string_view token_mark = "@TOKEN@";

// Runs before any script of the page. `window.webkit` cannot be replaced, but the channel
// object takes an own `postMessage` that shadows the one every frame shares. WebKit makes a new
// channel object once the old one is collected, so the window holds on to this one.
constexpr std::string_view user_script_template = R"js((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!channel) return;
  const post = channel.postMessage;
  const token = '@TOKEN@';
  const page = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join('-');
  Object.defineProperty(window, '__zarvelonDocument', { value: page, writable: false, configurable: false });
  Object.defineProperty(window, '__zarvelonChannel', { value: channel, writable: false, configurable: false });
  Object.defineProperty(channel, 'postMessage', {
    value: function postMessage(message) { return post.call(channel, { token, page, message }); },
    writable: false,
    configurable: false,
  });
})();
)js";

using config::host_listen_cmd;
using config::host_open_dialog_cmd;
using config::host_unlisten_cmd;

}  // namespace

std::string bridge_user_script(std::string_view token) {
  std::string script(user_script_template);
  // Only the first mark is replaced; the template holds one, inside a single-quoted JavaScript
  // string, where a token of hex digits needs no escaping.
  script.replace(script.find(token_mark), token_mark.size(), token);
  return script;
}

std::string new_bridge_token() {
  std::random_device device;
  std::string token;
  constexpr char digits[] = "0123456789abcdef";
  // Four 32-bit words from the random device, each written as 8 lowercase hex digits with the most
  // significant first: the word 0x1a2b3c4d gives "1a2b3c4d", and the four words give 32 digits.
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t word = device();
    for (int shift = 28; shift >= 0; shift -= 4) token += digits[(word >> shift) & 0xfu];
  }
  return token;
}

namespace {

// The first four texts are never answered, since read_page_call leaves their page empty or their
// id null; no_command_text and no_id_text reach the page when its id is a number or text.
constexpr std::string_view not_an_object_text = "the message is not an object";
constexpr std::string_view foreign_text = "the message does not come from the page's bridge";
constexpr std::string_view no_page_text = "the message names no page";
constexpr std::string_view no_call_text = "the message holds no call";
constexpr std::string_view no_command_text = "the call has no command name";
constexpr std::string_view no_id_text = "the call has no id";
// Put in place of a lone surrogate's six-character escape; the JSON reader then decodes it to
// U+FFFD.
constexpr std::string_view replacement_escape = "\\ufffd";

// The code unit of the escape "\uXXXX" at `at`, if there is one.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = base::hex_digit_value(text[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

// A high unit (0xd800–0xdbff) is valid only when a low unit (0xdc00–0xdfff) follows it at once.
bool is_high_surrogate(unsigned unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

}  // namespace

std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t slash = text.find('\\', at);
    if (slash == std::string_view::npos) break;
    out.append(text.substr(at, slash - at));
    const std::optional<unsigned> unit = escaped_unit(text, slash);
    if (!unit) {  // another escape (or a stray backslash): copied with the character it escapes
      out.append(text.substr(slash, std::min<std::size_t>(2, text.size() - slash)));
      at = slash + 2;
      continue;
    }
    if (is_high_surrogate(*unit)) {
      const std::optional<unsigned> next = escaped_unit(text, slash + 6);
      // Only a high unit directly followed by a low one is kept, all twelve characters of it. A
      // high unit followed by another high one is replaced, and the second is then examined on its
      // own.
      if (next && is_low_surrogate(*next)) {
        out.append(text.substr(slash, 12));
        at = slash + 12;
        continue;
      }
    }
    out.append(is_high_surrogate(*unit) || is_low_surrogate(*unit) ? replacement_escape : text.substr(slash, 6));
    at = slash + 6;
  }
  // Copies the text after the last backslash, since the loop breaks with `at` still inside the
  // text once no backslash is left.
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

std::expected<PageCall, UnreadableCall> read_page_call(std::string_view message_json, std::string_view token) {
  // Parsed without exceptions: bad JSON gives a discarded value, which fails the is_object check
  // below.
  json envelope = json::parse(message_json, nullptr, false);
  // The page's engine escapes a lone half of a surrogate pair, which the JSON reader refuses.
  if (envelope.is_discarded() && message_json.find("\\u") != std::string_view::npos)
    envelope = json::parse(replace_lone_surrogates(message_json), nullptr, false);
  // A refusal with no page and a null id, so UnreadableCall::answerable is false and the sender
  // gets no reply.
  const auto refuse = [](std::string_view text) {
    return std::unexpected(UnreadableCall{{}, nullptr, std::string(text)});
  };
  if (!envelope.is_object()) return refuse(not_an_object_text);
  const auto sent_token = envelope.find("token");
  if (sent_token == envelope.end() || !sent_token->is_string() || sent_token->get_ref<const std::string&>() != token)
    return refuse(foreign_text);
  // The page name must be a non-empty string, since an empty page is what marks a refusal that is
  // never answered.
  const auto page = envelope.find("page");
  if (page == envelope.end() || !page->is_string() || page->get_ref<const std::string&>().empty())
    return refuse(no_page_text);
  const auto message = envelope.find("message");
  if (message == envelope.end() || !message->is_object())
    return std::unexpected(UnreadableCall{page->get<std::string>(), nullptr, std::string(no_call_text)});
  // Any number or text the page sent as the id is enough to answer it, even one that no call can have.
  const auto id = message->find("id");
  json answer_id = id != message->end() && (id->is_number() || id->is_string()) ? *id : json();
  // Captures answer_id by reference and moves it out; each path below calls it at most once.
  const auto unreadable = [&](std::string_view text) {
    return std::unexpected(UnreadableCall{page->get<std::string>(), std::move(answer_id), std::string(text)});
  };
  const auto cmd = message->find("cmd");
  if (cmd == message->end() || !cmd->is_string()) return unreadable(no_command_text);
  // The call itself needs an integer or text id. An id of 1.5 passes the check above and is
  // answered with no_id_text, while an id of true, or none at all, gives a null answer_id and no
  // reply.
  if (id == message->end() || !(id->is_number_integer() || id->is_string())) return unreadable(no_id_text);
  // Moved, not copied: the arguments are the page's and may be large or deep.
  PageCall call{page->get<std::string>(), cmd->get<std::string>(), std::move(*id), json::object()};
  // The arguments stay an empty object when the page sends none.
  if (const auto args = message->find("args"); args != message->end()) call.args = std::move(*args);
  return call;
}

std::optional<json> call_id_of_number(double id) {
  if (!std::isfinite(id)) return std::nullopt;
  return json(id);
}

std::string json_string(std::string_view text) {
  // Compact output (indent -1) that keeps non-ASCII as UTF-8. error_handler_t::replace writes
  // U+FFFD for invalid bytes where the default handler would throw. For example, a"b gives "a\"b"
  // with its quotes.
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Scripts for the page run only while the document that made the call is still shown.
std::string page_guard(std::string_view page) {
  // For page "1-2-3-4" this gives if(window.__zarvelonDocument==="1-2-3-4"&&window.__zarvelonIpc),
  // followed by the statement it guards; the name goes through json_string, so it is always a
  // string literal.
  return "if(window.__zarvelonDocument===" + json_string(page) + "&&window.__zarvelonIpc)";
}

std::string reply_script(std::string_view page, const json& id, bool ok, std::string_view payload) {
  std::string script = page_guard(page) + "window.__zarvelonIpc.reply(";
  // The id goes in as the JSON the page sent, a number or a string, so the page can match it to
  // its call as it is.
  script += id.dump(-1, ' ', false, json::error_handler_t::replace);
  // Both go as string literals: a result's JSON text is parsed by the page (JSON.parse reads a
  // large result about twice as fast as the engine compiles it as a literal), and no payload can
  // change what the script does.
  script += ok ? ",true," : ",false,";
  script += json_string(payload);
  script += ");";
  return script;
}

// payload_json is inserted as it stands and must already be the text of one JSON value; the event
// name goes through json_string and the two numbers through to_string. For example, handler 3,
// event "done", listener 5 and payload 1 give callback(3,{"event":"done","id":5,"payload":1}).
std::string event_script(std::string_view page, std::int64_t handler, std::string_view event, std::uint64_t listener_id,
                         std::string_view payload_json) {
  std::string script = page_guard(page) + "window.__zarvelonIpc.callback(";
  script += std::to_string(handler);
  script += ",{\"event\":";
  script += json_string(event);
  script += ",\"id\":";
  script += std::to_string(listener_id);
  script += ",\"payload\":";
  script += payload_json;
  script += "});";
  return script;
}

Route route_of(std::string_view cmd, std::span<const std::string_view> allowed_host_commands) {
  // Only names with the prefix are checked against the list. With host:listen allowed,
  // "host:listen" routes to host, "host:other" is refused and "search" goes to the application.
  if (!cmd.starts_with(host_command_prefix)) return Route::application;
  return std::ranges::find(allowed_host_commands, cmd) != allowed_host_commands.end() ? Route::host : Route::refused;
}

std::string refused_text(std::string_view cmd) {
  return "the window host does not allow the command " + std::string(cmd);
}

std::string unknown_command_text(std::string_view cmd) { return "command " + std::string(cmd) + " not found"; }

std::uint64_t Listeners::add(std::string_view page, std::string event, std::int64_t handler) {
  // A call from another page means the one before is gone, and its subscriptions with it.
  if (page != page_) {
    listeners_.clear();
    page_ = page;
  }
  // next_id_ is not reset when the page changes, so an id from an earlier page never names a
  // listener of the new one.
  const std::uint64_t id = next_id_++;
  listeners_.emplace(id, Listener{std::move(event), handler});
  return id;
}

bool Listeners::remove(std::string_view page, std::string_view event, std::uint64_t id) {
  // A wrong page, an unknown id, or an id that belongs to another event leaves the listeners
  // unchanged and returns false.
  if (page != page_) return false;
  const auto it = listeners_.find(id);
  if (it == listeners_.end() || it->second.event != event) return false;
  listeners_.erase(it);
  return true;
}

std::vector<std::pair<std::uint64_t, std::int64_t>> Listeners::of(std::string_view event) const {
  std::vector<std::pair<std::uint64_t, std::int64_t>> found;
  // listeners_ is ordered by id, and ids grow with each add, so the map's order is the order of
  // adding.
  for (const auto& [id, listener] : listeners_)
    if (listener.event == event) found.emplace_back(id, listener.handler);
  return found;
}

std::expected<ListenArgs, std::string> read_listen_args(const json& args) {
  const commands::Arguments call(host_listen_cmd, args);
  auto event = call.text("event");
  if (!event) return std::unexpected(event.error());
  // The text itself was read fine; an empty event name is refused here on its own.
  if (event->empty())
    return std::unexpected(commands::argument_fault(host_listen_cmd, "event", "the event name is empty"));
  auto handler = call.integer("handler");
  if (!handler) return std::unexpected(handler.error());
  return ListenArgs{std::move(*event), *handler};
}

std::expected<UnlistenArgs, std::string> read_unlisten_args(const json& args) {
  const commands::Arguments call(host_unlisten_cmd, args);
  auto event = call.text("event");
  if (!event) return std::unexpected(event.error());
  auto id = call.integer("eventId");
  if (!id) return std::unexpected(id.error());
  // Checked before the cast, where -1 would otherwise become 2^64−1.
  if (*id < 0) return std::unexpected(commands::argument_fault(host_unlisten_cmd, "eventId", "expected a listener id"));
  return UnlistenArgs{std::move(*event), static_cast<std::uint64_t>(*id)};
}

namespace {

// An optional flag of the dialog: absent and null read as false.
std::expected<bool, std::string> optional_flag(const commands::Arguments& options, std::string_view key) {
  if (!options.present(key)) return false;
  return options.boolean(key);
}

// Each entry needs a text name and a list of texts. Any entry that fails gives one shared fault
// for "filters", not the entry's own error, and a missing key gives no filters.
std::expected<std::vector<FileFilter>, std::string> read_filters(const commands::Arguments& options) {
  std::vector<FileFilter> read;
  if (!options.present("filters")) return read;
  auto filters = options.value_list("filters");
  if (!filters) return std::unexpected(filters.error());
  for (const json& filter : *filters) {
    const commands::Arguments fields(host_open_dialog_cmd, filter);
    auto name = fields.text("name");
    auto extensions = fields.text_list("extensions");
    if (!name || !extensions)
      return std::unexpected(commands::argument_fault(host_open_dialog_cmd, "filters",
                                                      "expected a list of {name, extensions} with texts"));
    read.push_back(FileFilter{std::move(*name), std::move(*extensions)});
  }
  return read;
}

}  // namespace

std::expected<DialogOptions, std::string> read_dialog_options(const json& args) {
  const commands::Arguments call(host_open_dialog_cmd, args);
  DialogOptions options;
  // Arguments that are not an object lack every key, the options' too.
  if (args.is_object() && !call.present("options")) return options;
  // Reached when options is present, or when args is not an object, in which case this read fails
  // with its fault.
  auto given = call.object("options");
  if (!given) return std::unexpected(given.error());
  const commands::Arguments fields(host_open_dialog_cmd, *given);
  auto multiple = optional_flag(fields, "multiple");
  if (!multiple) return std::unexpected(multiple.error());
  auto directory = optional_flag(fields, "directory");
  if (!directory) return std::unexpected(directory.error());
  options.multiple = *multiple;
  options.directory = *directory;
  // The title stays empty when absent, which open_file_dialog passes to GTK as null for its
  // default title.
  if (fields.present("title")) {
    auto title = fields.text("title");
    if (!title) return std::unexpected(title.error());
    options.title = std::move(*title);
  }
  auto filters = read_filters(fields);
  if (!filters) return std::unexpected(filters.error());
  options.filters = std::move(*filters);
  return options;
}

// Returns JSON text. With nothing chosen it is "null"; without multiple, the first path as a
// string; with multiple, a list even of one path, so ["/a"] rather than "/a".
std::string dialog_result(const DialogOptions& options, std::span<const std::string> chosen) {
  if (chosen.empty()) return "null";
  if (!options.multiple) return json_string(chosen.front());
  json list = json::array();
  for (const std::string& path : chosen) list.push_back(path);
  return list.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace zarvelon::host
