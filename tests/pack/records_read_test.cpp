#include <gtest/gtest.h>

#include "pack/records_json.hpp"

namespace zarvelon::pack {
namespace {

constexpr std::string_view kPackJson = R"({
  "format": "zarvelon-pack", "version": 2, "created": "2025-01-01T00:00:00Z", "cursor": "c-9",
  "ids": [1, 2],
  "catalog": [{"id": 1, "title": "כותרת", "type": "zarvela", "author": null, "daf_sort": 14,
               "topics": ["שבת"], "version": 3, "updated_at": "2025-01-01", "views": 7, "size": 900,
               "index": {"title": "כותרת", "body": "meta"}}],
  "bodies": [[2, "2025-01-02", "<p>גוף</p>", "גוף", [[null, "מקור", 1]], "idx"]],
  "meta": {"topics": ["שבת", "חגים"], "abbreviations": [{"abbr": "רמב\"ם", "expansion": "רבי משה", "kind": "x"}]}
})";

TEST(ReadPack, FillsEveryRecord) {
  auto pack = read_pack(kPackJson);
  ASSERT_TRUE(pack) << pack.error();
  EXPECT_EQ(pack->format, "zarvelon-pack");
  EXPECT_EQ(pack->version, 2);
  EXPECT_EQ(pack->ids, (std::vector<std::int64_t>{1, 2}));
  ASSERT_EQ(pack->catalog.size(), 1u);
  const CatalogRow& row = pack->catalog[0];
  EXPECT_EQ(row.title, "כותרת");
  EXPECT_EQ(row.author, std::nullopt);
  EXPECT_EQ(row.daf_sort, 14);
  EXPECT_EQ(row.index.body, "meta");
  ASSERT_EQ(pack->bodies.size(), 1u);
  EXPECT_EQ(pack->bodies[0].body_text, "גוף");
  ASSERT_EQ(pack->bodies[0].refs.size(), 1u);
  EXPECT_EQ(pack->bodies[0].refs[0].ref, std::nullopt);
  EXPECT_EQ(pack->bodies[0].refs[0].is_main, 1);
  EXPECT_EQ(pack->meta.abbreviations.at(0).abbr, "רמב\"ם");
}

}  // namespace
}  // namespace zarvelon::pack
