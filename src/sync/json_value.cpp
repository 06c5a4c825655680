#include "sync/json_value.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "sync/http.hpp"

namespace zarvelon::sync {
namespace {

using Json = nlohmann::json;

// Builds the value as the reader hands its pieces on, keeping the open arrays and objects on
// a stack of its own, and stops the reader at the first one past the limit. (The reader's
// own callback parser could refuse the depth too, but it scans an array's members each time
// one of its objects closes, which makes a long list of objects quadratic.)
class DepthLimitedBuilder final : public nlohmann::json_sax<Json> {
 public:
  Json value;
  std::optional<std::string> failure;

  bool null() override { return place(nullptr); }
  bool boolean(bool v) override { return place(v); }
  bool number_integer(number_integer_t v) override { return place(v); }
  bool number_unsigned(number_unsigned_t v) override { return place(v); }
  bool number_float(number_float_t v, const string_t&) override { return place(v); }
  bool string(string_t& v) override { return place(std::move(v)); }
  bool binary(binary_t& v) override { return place(std::move(v)); }
  bool start_object(std::size_t) override { return open(Json::value_t::object); }
  bool key(string_t& k) override {
    // A repeated key keeps the last of its values, as the reader's own building does.
    member_ = &open_.back()->get_ref<Json::object_t&>()[std::move(k)];
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::value_t::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception& fault) override {
    failure = fault.what();
    return false;
  }

 private:
  // Where the next value goes: the whole value, the end of the open array, or the member
  // whose key came last. Only the innermost open value grows, so the pointers to the
  // others stay valid.
  Json* put(Json v) {
    if (open_.empty()) {
      value = std::move(v);
      return &value;
    }
    if (open_.back()->is_array()) {
      auto& members = open_.back()->get_ref<Json::array_t&>();
      members.push_back(std::move(v));
      return &members.back();
    }
    *member_ = std::move(v);
    return member_;
  }
  bool place(Json v) {
    put(std::move(v));
    return true;
  }
  bool open(Json::value_t kind) {
    if (open_.size() >= static_cast<std::size_t>(max_json_depth)) {
      failure = nested_too_deep_text();
      return false;
    }
    open_.push_back(put(Json(kind)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<Json*> open_;
  Json* member_ = nullptr;
};

}  // namespace

std::string nested_too_deep_text() {
  return "the value is nested deeper than " + std::to_string(max_json_depth) + " levels";
}

std::expected<Json, std::string> parse_json(std::string_view text) {
  DepthLimitedBuilder builder;
  try {
    if (Json::sax_parse(text, &builder)) return std::move(builder.value);
  } catch (const Json::exception& fault) {
    return std::unexpected(std::string(fault.what()));
  }
  return std::unexpected(builder.failure.value_or(std::string()));
}

std::expected<Json, std::string> read_json(std::string_view body) {
  auto value = parse_json(body);
  if (!value) return std::unexpected(std::string(json_failure_prefix) + value.error());
  return value;
}

std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace zarvelon::sync
