#include "pack/parallel_read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/records_json.hpp"
#include "support/pack_writer.hpp"

namespace zarvelon::pack {
namespace {

using nlohmann::json;

// A pack whose rows come in both forms and whose texts hold brackets, quotes and escapes.
json pack_value(int rows) {
  json pack = testing::pack_json();
  for (int id = 1; id <= rows; ++id) {
    json row = testing::catalog_row_json(id);
    row["title"] = "\"]} [{ \\\" " + std::to_string(id);
    row["extra"] = {{"catalog", json::array({1, "]"})}, {"x", {{"y", "}"}}}};
    pack["catalog"].push_back(row);
    json body = testing::body_row_json(id);
    body["refs"].push_back({{"ref", nullptr}, {"source_text", "[\\"}, {"is_main", 0}});
    pack["bodies"].push_back(id % 2 ? body : json::array({id, "s", "<p>", "t", body["refs"], "i"}));
  }
  pack["unknown"] = {{"bodies", json::array({json::object()})}};
  return pack;
}

std::string pack_text(int rows) { return pack_value(rows).dump(); }

TEST(ParallelRead, SplitReadsWhatTheReaderReads) {
  const std::string text = pack_text(50);
  const std::string blanks = "\r\n\t " + std::string(text).insert(1, " \n ") + " \t\r\n";
  for (const std::string& t : {text, blanks, testing::pack_json().dump()}) {
    SCOPED_TRACE(t.substr(0, 60));
    auto whole = read_pack(t);
    ASSERT_TRUE(whole) << whole.error();
    std::optional<Pack> split = read_pack_split(t);
    ASSERT_TRUE(split);
    EXPECT_TRUE(*split == *whole);
    EXPECT_EQ(split->catalog.size(), t == text || t == blanks ? 50u : 0u);
  }
}

struct ShapeCase {
  const char* name;
  std::string text;
};

// Texts the split leaves to the whole read, each made from a pack_value(`rows`).
std::vector<ShapeCase> other_shapes(int rows) {
  const json pack = pack_value(rows);
  const std::string text = pack.dump();
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string out = text;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  const json array_form = json::array({pack["format"], pack["version"], pack["created"], pack["cursor"], pack["ids"],
                                       pack["catalog"], pack["bodies"], pack["meta"]});
  return {
      ShapeCase{"array form", array_form.dump()},
      ShapeCase{"escaped key", replaced("\"catalog\"", "\"catal\\u006fg\"")},
      ShapeCase{"catalog twice", replaced("\"catalog\":[", "\"catalog\":[],\"catalog\":[")},
      ShapeCase{"catalog null", replaced("\"catalog\":[", "\"catalog\":null,\"x\":[")},
      ShapeCase{"missing comma between rows", replaced("},{\"extra\"", "} {\"extra\"")},
      ShapeCase{"trailing comma", replaced("}],\"created\"", "},],\"created\"")},
      ShapeCase{"row missing a field", replaced(",\"views\":0", "")},
      ShapeCase{"body of the wrong type", replaced("\"bodies\":[", "\"bodies\":[7,")},
      ShapeCase{"form feed as a blank", replaced("\"bodies\":[", "\"bodies\":[\f")},
      ShapeCase{"second value", text + " {}"},
      ShapeCase{"cut short", text.substr(0, text.size() - 2)},
      ShapeCase{"unclosed array", text.substr(0, text.find("],\"created\""))},
  };
}

// The parallel read answers exactly what the whole read answers: the same pack, or the same text.
void expect_whole_read(const ShapeCase& c) {
  SCOPED_TRACE(c.name);
  auto whole = read_pack(c.text);
  auto parallel = read_pack_parallel(c.text);
  ASSERT_EQ(parallel.has_value(), whole.has_value());
  if (whole) {
    EXPECT_TRUE(*parallel == *whole);
  } else {
    EXPECT_EQ(parallel.error(), whole.error());
  }
  EXPECT_FALSE(read_pack_split(c.text)) << "a shape the split leaves alone";
}

// Whatever the split does not take is read whole, with the reader's own result or text.
TEST(ParallelRead, OtherShapesAndFailuresAreTheReadersOwn) {
  for (const ShapeCase& c : other_shapes(3)) expect_whole_read(c);
}

// The same from 8 MiB up, where the split is tried first and must give way to the whole read.
TEST(ParallelRead, LargeOtherShapesAndFailuresAreTheReadersOwn) {
  constexpr int rows = 25000;
  for (const ShapeCase& c : other_shapes(rows)) {
    ASSERT_GE(c.text.size(), std::size_t{8} << 20) << c.name << ": too small to be tried on threads";
    expect_whole_read(c);
  }
}

// Escaped keys inside the rows are the reader's business, on threads as well.
TEST(ParallelRead, LargePackWithEscapedKeysInRowsReadsTheSame) {
  std::string text = pack_text(25000);
  for (std::size_t at = text.find("\"views\""); at != std::string::npos; at = text.find("\"views\"", at + 1))
    text.replace(at, 7, "\"vi\\u0065ws\"");
  ASSERT_GE(text.size(), std::size_t{8} << 20);
  auto whole = read_pack(text);
  ASSERT_TRUE(whole) << whole.error();
  std::optional<Pack> split = read_pack_split(text);
  ASSERT_TRUE(split) << "the split takes a pack whose own keys are plain";
  EXPECT_TRUE(*split == *whole);
  auto parallel = read_pack_parallel(text);
  ASSERT_TRUE(parallel) << parallel.error();
  EXPECT_TRUE(*parallel == *whole);
}

TEST(ParallelRead, LargePackReadsTheSameOnThreads) {
  const std::string text = pack_text(25000);
  ASSERT_GT(text.size(), std::size_t{8} << 20);
  auto whole = read_pack(text);
  auto parallel = read_pack_parallel(text);
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_TRUE(parallel) << parallel.error();
  EXPECT_TRUE(*parallel == *whole);
}

}  // namespace
}  // namespace zarvelon::pack
