// The wire protocol between the page and the window host.

#include "host/bridge.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace zarvelon::host {
namespace {

using nlohmann::json;

constexpr std::string_view token = "0123456789abcdef0123456789abcdef";

// Wraps a message in the outer object the bridge posts: the token, the page's document name and
// the call itself. The defaults make a well-formed envelope, so each case below changes just the
// one part it tests.
std::string envelope(const json& message, std::string_view with_token = token, std::string_view page = "p-1") {
  return json{{"token", with_token}, {"page", page}, {"message", message}}.dump();
}

// The script must hold the token inside single quotes and no leftover "@TOKEN@". A new token must
// be 32 lowercase hex digits, the same shape as the test token above. The second call to
// new_bridge_token shows that tokens are not a fixed value.
TEST(Bridge, TheUserScriptCarriesItsTokenAndNamesTheDocument) {
  const std::string script = bridge_user_script(token);
  EXPECT_NE(script.find(std::string("'") + std::string(token) + "'"), std::string::npos);
  EXPECT_NE(script.find("__zarvelonDocument"), std::string::npos);
  EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);
  const std::string first = new_bridge_token();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, new_bridge_token());
}

TEST(Bridge, ACallIsReadFromAMessageOfTheBridge) {
  const auto call = read_page_call(envelope({{"cmd", "query"}, {"id", 3}, {"args", {{"sql", "SELECT 1"}}}}), token);
  ASSERT_TRUE(call) << call.error().text;
  EXPECT_EQ(call->page, "p-1");
  EXPECT_EQ(call->cmd, "query");
  EXPECT_EQ(call->id, 3);
  EXPECT_EQ(call->args, (json{{"sql", "SELECT 1"}}));
  // Arguments are handed on as sent; none at all become an empty object.
  const auto bare = read_page_call(envelope({{"cmd", "sync_now"}, {"id", 4}}), token);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, json::object());
  // The id may be a string ("x") and the args an array ([1, 2]); both are handed on untouched.
  const auto odd = read_page_call(envelope({{"cmd", "remove"}, {"id", "x"}, {"args", {1, 2}}}), token);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->args, (json{1, 2}));
}

// Each message below fails, and its error is not answerable, so the host sends the page no reply
// for it. The rejected messages are: an empty string, text that is not JSON, an array, a call
// without the envelope, a token that differs only in its last digit (so the whole token is
// compared), an empty token, an empty document name and a missing document name.
TEST(Bridge, MessagesWithoutTheTokenAreNeverAnswered) {
  const json call = {{"cmd", "query"}, {"id", 1}, {"args", json::object()}};
  const std::vector<std::string> foreign = {
      "",
      "not json",
      "[]",
      call.dump(),                                         // posted past the wrapper
      envelope(call, "0123456789abcdef0123456789abcdee"),  // another token
      envelope(call, ""),
      envelope(call, token, ""),
      json{{"token", token}, {"message", call}}.dump(),  // no document
  };
  for (const std::string& message : foreign) {
    SCOPED_TRACE(message);
    const auto read = read_page_call(message, token);
    ASSERT_FALSE(read.has_value());
    EXPECT_FALSE(read.error().answerable());
  }
}

// A message of the bridge without the shape of a call is still answered, by whatever id it carries.
TEST(Bridge, ACallThatCannotBeReadIsAnsweredWithAText) {
  // Each case pairs a message with the id the error must carry and its text; a null id means the
  // error cannot be answered.
  struct UnreadableCase {
    json message;
    json id;  // null: nothing to answer by
    std::string_view text;
  };
  // Traced: a plain string "query" holds no call and so no id. {"id":1} lacks a command but is
  // answered by 1. {"cmd":5,"id":"x"} has a command that is not a string and is answered by "x",
  // so the command is checked before the id. An id of 1.5 is refused as an id but still kept to
  // answer by, while a null or missing id leaves nothing to answer by.
  for (const UnreadableCase& c : {
           UnreadableCase{"query", nullptr, "the message holds no call"},
           UnreadableCase{{{"id", 1}}, 1, "the call has no command name"},
           UnreadableCase{{{"cmd", 5}, {"id", "x"}}, "x", "the call has no command name"},
           UnreadableCase{{{"cmd", "query"}}, nullptr, "the call has no id"},
           UnreadableCase{{{"cmd", "query"}, {"id", 1.5}}, 1.5, "the call has no id"},
           UnreadableCase{{{"cmd", "query"}, {"id", nullptr}}, nullptr, "the call has no id"},
       }) {
    SCOPED_TRACE(c.message.dump());
    const auto read = read_page_call(envelope(c.message), token);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().page, "p-1");
    EXPECT_EQ(read.error().id, c.id);
    EXPECT_EQ(read.error().text, c.text);
    // answerable() holds exactly when the error carries a non-null id.
    EXPECT_EQ(read.error().answerable(), !c.id.is_null());
  }
}

// The page's engine writes a lone half of a surrogate pair as an escape, which the JSON reader
// refuses; such a call is read with U+FFFD in its place, in any key and at any depth.
TEST(Bridge, ALoneSurrogateReadsAsTheReplacementCharacter) {
  // The envelope is written out as raw text, so the escapes in each case reach read_page_call
  // exactly as the engine writes them. After the args, "}}" closes the message and then the
  // envelope.
  const std::string head = R"({"token":")" + std::string(token) + R"(","page":"p-1","message":{"cmd":"site_search","id":9,"args":)";
  struct SurrogateCase {
    std::string args;  // as the engine writes them
    json read;
  };
  // The UTF-8 bytes of U+FFFD.
  const std::string fffd = "\xEF\xBF\xBD";
  for (const SurrogateCase& c : {
           SurrogateCase{R"({"q":"\ud800"})", {{"q", fffd}}},
           SurrogateCase{R"({"q":"\uDBFF!"})", {{"q", fffd + "!"}}},
           SurrogateCase{R"({"q":"\udc00"})", {{"q", fffd}}},
           SurrogateCase{R"({"q":"\udc00\ud800"})", {{"q", fffd + fffd}}},  // the halves in the wrong order
           SurrogateCase{R"({"q":"\ud800\ud800\udc00"})", {{"q", fffd + "\xF0\x90\x80\x80"}}},
           SurrogateCase{R"({"q":"א\ud83d"})", {{"q", "א" + fffd}}},  // 199 letters and half an emoji, shortened
           SurrogateCase{R"({"q":"\ud83d\udcd6"})", {{"q", "\xF0\x9F\x93\x96"}}},  // a whole pair is untouched
           SurrogateCase{R"({"q":"\\ud800"})", {{"q", "\\ud800"}}},  // an escaped backslash, then letters
           SurrogateCase{R"({"q":"\\\ud800"})", {{"q", "\\" + fffd}}},
           SurrogateCase{R"({"ignored":["\ud800"],"q":"x"})", {{"ignored", {fffd}}, {"q", "x"}}},
           SurrogateCase{R"({"\ud800":1})", {{fffd, 1}}},  // in a key
           SurrogateCase{R"({"q":"\ud800)", nullptr},  // broken JSON stays broken
       }) {
    SCOPED_TRACE(c.args);
    const auto read = read_page_call(head + c.args + "}}", token);
    // A null expectation marks input that must fail without an answer.
    if (c.read.is_null()) {
      ASSERT_FALSE(read.has_value());
      EXPECT_FALSE(read.error().answerable());
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_EQ(read->id, 9);
    EXPECT_EQ(read->args, c.read);
  }
}

// Each script runs its call only in the document it names and only where window.__zarvelonIpc
// exists. A reply for "p-1" therefore does nothing in a page that has moved on to another
// document.
TEST(Bridge, RepliesAndEventsReachOnlyTheDocumentThatAsked) {
  EXPECT_EQ(
      reply_script("p-1", 7, true, R"([{"n":1}])"),
      R"(if(window.__zarvelonDocument==="p-1"&&window.__zarvelonIpc)window.__zarvelonIpc.reply(7,true,"[{\"n\":1}]");)");
  EXPECT_EQ(
      reply_script("p-1", "x", false, "הקובץ \"לא\" נפתח\n"),
      R"(if(window.__zarvelonDocument==="p-1"&&window.__zarvelonIpc)window.__zarvelonIpc.reply("x",false,"הקובץ \"לא\" נפתח\n");)");
  EXPECT_EQ(
      event_script("p-2", 4, "archive-changed", 9, "null"),
      R"(if(window.__zarvelonDocument==="p-2"&&window.__zarvelonIpc)window.__zarvelonIpc.callback(4,{"event":"archive-changed","id":9,"payload":null});)");
  // A failure text that is not UTF-8 still makes a script.
  EXPECT_EQ(json_string("a\xff"), "\"a\xEF\xBF\xBD\"");
  // A result is a string literal too, JSON or not: the page parses it.
  EXPECT_EQ(reply_script("p-1", 1, true, R"(1);alert(2);//)"),
            R"(if(window.__zarvelonDocument==="p-1"&&window.__zarvelonIpc)window.__zarvelonIpc.reply(1,true,"1);alert(2);//");)");
  // A document name is always a string literal in the script, whatever it holds.
  EXPECT_NE(reply_script("\");alert(1);//", 1, true, "1").find(R"(==="\");alert(1);//")"), std::string::npos);
}

// A call whose arguments the engine cannot write as JSON is answered under the id it gave, read
// as a number: never cut to another call's id, and not at all when the number has no JSON form.
TEST(Bridge, TheIdOfACallWithoutJsonIsTheNumberItGave) {
  // call_id_of_number keeps the double as a JSON number: 7.0 gives the same reply script as
  // json(7.0), and 2.5 is not cut to 2. NaN and the two infinities have no JSON form and give no
  // id.
  EXPECT_EQ(call_id_of_number(7.0), json(7.0));
  EXPECT_EQ(reply_script("p", *call_id_of_number(7.0), false, "x"), reply_script("p", json(7.0), false, "x"));
  EXPECT_EQ(call_id_of_number(2.5), json(2.5));  // not call 2
  EXPECT_EQ(call_id_of_number(-1e300), json(-1e300));
  for (const double none : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(call_id_of_number(none).has_value()) << none;
}

TEST(Bridge, RoutesByName) {
  // The route depends on the exact prefix "host:". A prefixed name in this list goes to the host;
  // any other prefixed name is refused, including a bare "host:" and "host:App_version". A name
  // without the lowercase prefix, even "Host:app_version" or an empty one, goes to the
  // application.
  const std::vector<std::string_view> allowed = {"host:app_version", "host:listen", "host:unlisten",
                                                 "host:open_dialog"};
  struct RouteCase {
    std::string_view cmd;
    Route route;
  };
  for (const RouteCase& c : {RouteCase{"host:app_version", Route::host}, RouteCase{"host:open_dialog", Route::host},
                             RouteCase{"host:save_dialog", Route::refused}, RouteCase{"host:message", Route::refused},
                             RouteCase{"host:", Route::refused}, RouteCase{"host:App_version", Route::refused},
                             RouteCase{"query", Route::application}, RouteCase{"Host:app_version", Route::application},
                             RouteCase{"", Route::application}}) {
    SCOPED_TRACE(std::string(c.cmd));
    EXPECT_EQ(route_of(c.cmd, allowed), c.route);
  }
  // The refusal names the full command, and the unknown-command text keeps the name's case as
  // given.
  EXPECT_EQ(refused_text("host:save_dialog"), "the window host does not allow the command host:save_dialog");
  EXPECT_EQ(unknown_command_text("Query"), "command Query not found");
}

TEST(Bridge, ListenersBelongToTheDocumentThatSubscribed) {
  // add returns a new listener id, and of() lists (listener id, handler) pairs for one event in
  // the order they were added.
  Listeners listeners;
  const auto first = listeners.add("p-1", "archive-changed", 3);
  const auto second = listeners.add("p-1", "archive-changed", 5);
  listeners.add("p-1", "other", 6);
  EXPECT_NE(first, second);
  EXPECT_EQ(listeners.of("archive-changed"),
            (std::vector<std::pair<std::uint64_t, std::int64_t>>{{first, 3}, {second, 5}}));
  // remove succeeds only when the document, the event and the id all match, and a second remove of
  // the same id finds nothing.
  EXPECT_FALSE(listeners.remove("p-1", "other", first));  // the id names another event
  EXPECT_TRUE(listeners.remove("p-1", "archive-changed", first));
  EXPECT_FALSE(listeners.remove("p-1", "archive-changed", first));
  EXPECT_EQ(listeners.of("archive-changed").size(), 1u);
  // A subscription from a new document ends those of the one before; ids are never reused.
  const auto fresh = listeners.add("p-2", "archive-changed", 1);
  EXPECT_EQ(listeners.page(), "p-2");
  EXPECT_EQ(listeners.of("archive-changed"), (std::vector<std::pair<std::uint64_t, std::int64_t>>{{fresh, 1}}));
  EXPECT_TRUE(listeners.of("other").empty());
  EXPECT_GT(fresh, second);
  // The earlier document cannot remove a listener of the current one.
  EXPECT_FALSE(listeners.remove("p-1", "archive-changed", fresh));
}

TEST(Bridge, ListenArguments) {
  // A listen call needs "event" as a non-empty string and "handler" as an integer. Here "target"
  // is present but nothing about it is checked. Every refusal names "host:listen" in quotes.
  const auto good = read_listen_args({{"event", "archive-changed"}, {"target", {{"kind", "Any"}}}, {"handler", 12}});
  ASSERT_TRUE(good);
  EXPECT_EQ(good->event, "archive-changed");
  EXPECT_EQ(good->handler, 12);
  for (const json& bad :
       {json::array(), json{{"handler", 1}}, json{{"event", ""}, {"handler", 1}}, json{{"event", 3}, {"handler", 1}},
        json{{"event", "e"}}, json{{"event", "e"}, {"handler", "1"}}, json{{"event", "e"}, {"handler", 1.5}}}) {
    SCOPED_TRACE(bad.dump());
    const auto read = read_listen_args(bad);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("\"host:listen\""), std::string::npos) << read.error();
  }
  const auto unlisten = read_unlisten_args({{"event", "archive-changed"}, {"eventId", 4}});
  ASSERT_TRUE(unlisten);
  EXPECT_EQ(unlisten->listener_id, 4u);
  // A negative eventId is refused, and a call without "event" is refused too.
  EXPECT_FALSE(read_unlisten_args({{"event", "archive-changed"}, {"eventId", -1}}));
  EXPECT_FALSE(read_unlisten_args({{"eventId", 1}}));
}

TEST(Bridge, DialogOptions) {
  // An empty "options" object, or no "options" key at all, gives the defaults: single choice,
  // files only, no filters.
  const auto none = read_dialog_options({{"options", json::object()}});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->multiple);
  EXPECT_FALSE(none->directory);
  EXPECT_TRUE(none->filters.empty());
  EXPECT_TRUE(read_dialog_options(json::object()));

  const auto full = read_dialog_options(
      {{"options",
        {{"multiple", true},
         {"directory", false},
         {"title", "בחירה"},
         {"filters",
          {{{"name", "מאגר"}, {"extensions", {"zarvelon", "json"}}}, {{"name", "pdf"}, {"extensions", {"pdf"}}}}}}}});
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->multiple);
  EXPECT_EQ(full->title, "בחירה");
  ASSERT_EQ(full->filters.size(), 2u);
  EXPECT_EQ(full->filters[0].name, "מאגר");
  EXPECT_EQ(full->filters[0].extensions, (std::vector<std::string>{"zarvelon", "json"}));

  struct BadCase {
    json args;
    std::string_view key;
  };
  // Each refusal names the key at fault and "host:open_dialog". A filter without "extensions", or
  // with an extension that is not a string, is reported under "filters".
  for (const BadCase& c :
       {BadCase{json::array(), "options"}, BadCase{{{"options", 1}}, "options"},
        BadCase{{{"options", {{"multiple", "yes"}}}}, "multiple"},
        BadCase{{{"options", {{"directory", 1}}}}, "directory"}, BadCase{{{"options", {{"title", 2}}}}, "title"},
        BadCase{{{"options", {{"filters", "pdf"}}}}, "filters"},
        BadCase{{{"options", {{"filters", {{{"name", "x"}}}}}}}, "filters"},
        BadCase{{{"options", {{"filters", {{{"name", "x"}, {"extensions", {1}}}}}}}}, "filters"}}) {
    SCOPED_TRACE(c.args.dump());
    const auto read = read_dialog_options(c.args);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("\"" + std::string(c.key) + "\""), std::string::npos) << read.error();
    EXPECT_NE(read.error().find("\"host:open_dialog\""), std::string::npos) << read.error();
  }
}

// No choice gives null, whatever the options say. Without multiple, only the first chosen path is
// returned, as a string; with multiple, every path comes back in a JSON array.
TEST(Bridge, TheDialogAnswersNullOnePathOrAList) {
  DialogOptions one;
  DialogOptions several;
  several.multiple = true;
  const std::vector<std::string> chosen = {"/tmp/א.zarvelon", "/tmp/b"};
  EXPECT_EQ(dialog_result(one, {}), "null");
  EXPECT_EQ(dialog_result(several, {}), "null");
  EXPECT_EQ(dialog_result(one, chosen), "\"/tmp/א.zarvelon\"");
  EXPECT_EQ(dialog_result(several, chosen), R"(["/tmp/א.zarvelon","/tmp/b"])");
}

}  // namespace
}  // namespace zarvelon::host
