// The connection's catalog cache: which completion tags may change what it keeps, and that
// answers read before a change are neither kept nor given out after it.
#include <gtest/gtest.h>

#include <string>

#include "pg/PgCatalogCache.h"

namespace qn {
namespace {

// Checks which completion tags count as catalog changes and how the cache's generation numbers
// work. The first test passes tags to ClassifyCommandTag as raw bytes, through the helper here,
// and compares the kind. The second fills a cache under generation 1, reads the entries back,
// moves it to generation 2 with Sync and expects misses, even after late stores stamped 1. The
// returned span points into the string and must not outlive it; a temporary built from a literal
// lasts until the full expression ends.
std::span<const uint8_t> Bytes(const std::string &S) {
  return {reinterpret_cast<const uint8_t *>(S.data()), S.size()};
}

TEST(PgCatalogCache, CommandTagsThatMayChangeTheCatalog) {
  // "CREATED" and "DOS" are near misses of CREATE and DO: a tag matches by its whole first word,
  // not by a prefix. An empty tag is tkOther too.
  const struct {
    const char *Tag;
    TPgCommandTagKind Kind;
  } Cases[] = {
      {"CREATE TABLE", TPgCommandTagKind::tkCatalog},  {"ALTER TABLE", TPgCommandTagKind::tkCatalog},
      {"DROP VIEW", TPgCommandTagKind::tkCatalog},     {"TRUNCATE TABLE", TPgCommandTagKind::tkCatalog},
      {"SET", TPgCommandTagKind::tkCatalog},           {"RESET", TPgCommandTagKind::tkCatalog},
      {"DISCARD ALL", TPgCommandTagKind::tkCatalog},   {"CALL", TPgCommandTagKind::tkCatalog},
      {"DO", TPgCommandTagKind::tkCatalog},            {"ROLLBACK", TPgCommandTagKind::tkRollback},
      {"SELECT 5", TPgCommandTagKind::tkOther},        {"INSERT 0 1", TPgCommandTagKind::tkOther},
      {"UPDATE 2", TPgCommandTagKind::tkOther},        {"COMMIT", TPgCommandTagKind::tkOther},
      {"BEGIN", TPgCommandTagKind::tkOther},           {"CREATED", TPgCommandTagKind::tkOther},
      {"", TPgCommandTagKind::tkOther},                {"DOS", TPgCommandTagKind::tkOther},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Tag);
    EXPECT_EQ(ClassifyCommandTag(Bytes(C.Tag)), C.Kind);
  }
}

TEST(PgCatalogCache, AnswersHoldForTheirGenerationOnly) {
  TPgCatalogCache Cache;
  Cache.Sync(1);
  TPgExtInfoRows Rows(1);
  Rows[0].AttName = u"id";
  // The last argument of each store is the generation under which the answer was read, here the
  // cache's own.
  Cache.StoreTable(u"t", Rows, 1);
  Cache.StoreValue(u"k", u"v", 1);
  Cache.MarkAbsent(42, 1, 1);
  TPgExtInfoRows Found;
  String Value;
  ASSERT_TRUE(Cache.FindTable(u"t", Found));
  EXPECT_EQ(Found[0].AttName, u"id");
  EXPECT_TRUE(Cache.FindValue(u"k", Value));
  EXPECT_TRUE(Cache.IsAbsent(42, 1));
  // Read before a change, stored after it: not kept.
  Cache.Sync(2);
  EXPECT_FALSE(Cache.FindTable(u"t", Found));
  EXPECT_FALSE(Cache.FindValue(u"k", Value));
  EXPECT_FALSE(Cache.IsAbsent(42, 1));
  Cache.StoreTable(u"t", Rows, 1);
  Cache.StoreValue(u"k", u"v", 1);
  Cache.MarkAbsent(42, 1, 1);
  EXPECT_FALSE(Cache.FindTable(u"t", Found));
  EXPECT_FALSE(Cache.FindValue(u"k", Value));
  EXPECT_FALSE(Cache.IsAbsent(42, 1));
}

}  // namespace
}  // namespace qn
