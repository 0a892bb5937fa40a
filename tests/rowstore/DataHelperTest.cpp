// The data helper fills a row store row by row through its one buffer and reads it back;
// value objects of a row that was never appended are released with the buffer.
#include <gtest/gtest.h>

#include "rowstore/DataHelper.h"
#include "rowstore/support/TestMemData.h"
#include "runtime/ListError.h"

namespace qn::test {
namespace {

std::vector<TMemFieldSpec> Specs() { return {{u"ID", dtInt32}, {u"NAME", dtWStr, 20}, {u"NOTE", dtWideMemo}}; }

TEST(DataHelper, RowsWrittenThroughTheBufferReadBackInOrder) {
  TTestMemData D(Specs());
  D.Open();
  struct TRow {
    Integer Id;
    const char16_t *Name;  // nullptr: NULL
    const char16_t *Note;
  };
  const TRow Rows[] = {{1, u"one", u"a long note"}, {2, nullptr, u""}, {3, u"three", nullptr}};
  {
    TDataHelper W(D);
    W.AllocBuffer();
    for (const TRow &R : Rows) {
      W.InitRecord();
      W.SetFieldValue(1, Variant(R.Id));
      if (R.Name != nullptr) {
        W.SetFieldValue(2, Variant(String(R.Name)));
      }
      if (R.Note != nullptr) {
        W.SetFieldValue(3, Variant(String(R.Note)));
      }
      W.AppendRecord();
    }
  }
  ASSERT_EQ(D.GetRecordCount(), 3);
  TDataHelper Rd(D);
  Rd.AllocBuffer();
  D.SetToBegin();
  for (const TRow &R : Rows) {
    SCOPED_TRACE(R.Id);
    ASSERT_TRUE(Rd.NextRecord());
    EXPECT_EQ(Rd.GetFieldValue(1).AsInteger(), R.Id);
    const Variant Name = Rd.GetFieldValue(2);
    if (R.Name == nullptr) {
      EXPECT_TRUE(Name.IsNull());
    } else {
      EXPECT_EQ(Name.AsString(), R.Name);
    }
    const Variant Note = Rd.GetFieldValue(3);
    if (R.Note == nullptr) {
      EXPECT_TRUE(Note.IsNull());
    } else {
      EXPECT_EQ(Note.AsString(), R.Note);
    }
  }
  EXPECT_FALSE(Rd.NextRecord());
}

TEST(DataHelper, NextRecordOnAnEmptyStoreIsFalse) {
  TTestMemData D(Specs());
  D.Open();
  TDataHelper H(D);
  H.AllocBuffer();
  D.SetToBegin();
  EXPECT_FALSE(H.NextRecord());
}

// A started row that is abandoned (or started again) gives its value objects back: the
// leak checker of the sanitizer build sees any that stay.
TEST(DataHelper, AnAbandonedRowReleasesItsValueObjects) {
  TTestMemData D(Specs());
  D.Open();
  ASSERT_TRUE(D.HasComplexFields());
  {
    TDataHelper H(D);
    H.AllocBuffer();
    H.InitRecord();
    H.SetFieldValue(3, Variant(String(u"first")));
    H.InitRecord();
    H.SetFieldValue(3, Variant(String(u"second")));
    H.AllocBuffer();
    H.InitRecord();
    H.SetFieldValue(3, Variant(String(u"third")));
  }
  EXPECT_EQ(D.FreeComplexCalls, 3);
  EXPECT_EQ(D.GetRecordCount(), 0);
}

TEST(DataHelper, FieldNumbersCountFromOne) {
  TTestMemData D(Specs());
  D.Open();
  TDataHelper H(D);
  H.AllocBuffer();
  H.InitRecord();
  H.SetFieldValue(1, Variant(Integer{7}));
  EXPECT_EQ(H.GetFieldValue(1).AsInteger(), 7);
  EXPECT_THROW(H.GetFieldValue(0), EListError);
  EXPECT_THROW(H.SetFieldValue(4, Variant(Integer{1})), EListError);
}

}  // namespace
}  // namespace qn::test
