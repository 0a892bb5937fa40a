/*
 * Checks how row data moves through its states: preparing, opening, closing, cloning, and the
 * edit, post and cancel steps of one stored row. The tests drive a test data class that builds its
 * fields from specs and counts the internal steps it runs, so an operation that must do nothing is
 * proved by an unchanged counter. Clones share the field list and string heap of their source, and
 * closing, destroying or refreshing that source reaches them. Filters use a stub condition, so
 * opening can parse a text without a real expression parser.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "rowstore/Blob.h"
#include "rowstore/Condition.h"
#include "rowstore/Data.h"
#include "rowstore/Marshal.h"
#include "rowstore/StringHeap.h"
#include "rowstore/support/TestData.h"

namespace qn {
namespace {

using test::PutText;
using test::TRec;
using test::TTestData;

// A filter whose parse fails for the text "bad" and otherwise leaves a marker expression.
class TTestFilter : public TCondition {
 public:
  TTestFilter(TData &Data, String Text) : TCondition(Data, std::move(Text)) {}
  // The body runs before the base destructor, so the base part is destroyed with FExpression
  // already null and no pointer into this object left behind.
  ~TTestFilter() override { TTestFilter::FreeExpression(); }
  // The old expression goes first, so a throw for "bad" leaves FExpression null rather than
  // pointing at the result of an earlier parse.
  void CreateExpression() override {
    FreeExpression();
    if (Text() == u"bad") {
      throw Exception("Illegal filter expression");
    }
    // The marker's address only serves as a non-null value. It is not a real node and must not be
    // dereferenced.
    FExpression = reinterpret_cast<TExpressionNode *>(&FMarker);
  }
  // Only the pointer is reset. It refers to a member of this object, so deleting it would be an
  // error.
  void FreeExpression() override { FExpression = nullptr; }

 private:
  int FMarker = 0;
};

class TFilteredData : public TTestData {
 public:
  using TTestData::TTestData;
  // Replaces the condition and deletes the previous one; on the first call that is a delete of
  // null, which does nothing. The new text is not parsed here but by the next Open, so a bad text
  // raises its error there.
  void SetFilter(const String &Text) {
    delete FFilterCondition;
    FFilterCondition = new TTestFilter(*this, Text);
  }
};

// Follows the field list through both modes: automatic fields live from open to close, while
// prepared fields live from Prepare to UnPrepare, however often the data is opened between.
TEST(DataLifecycleTest, OpenCloseAndPrepare) {
  TTestData D({{u"A", dtInt32}, {u"B", dtAStr, 5}});
  EXPECT_TRUE(D.Bof());
  EXPECT_TRUE(D.Eof());
  EXPECT_TRUE(D.AutoInitFields());
  EXPECT_FALSE(D.Active());
  D.Open();
  EXPECT_TRUE(D.Active());
  EXPECT_EQ(D.Fields().Count(), 2);
  D.Open();  // already open: nothing
  EXPECT_EQ(D.OpenCalls, 1);
  D.Close();
  EXPECT_FALSE(D.Active());
  EXPECT_EQ(D.CloseCalls, 1);
  EXPECT_EQ(D.Fields().Count(), 0);  // automatic fields go with the close
  D.Close();                         // closed: only the cleanup again
  EXPECT_EQ(D.CloseCalls, 1);

  // A prepared data keeps its fields over a close; unpreparing clears them.
  D.Prepare();
  EXPECT_TRUE(D.Prepared());
  D.Open();
  D.Close();
  EXPECT_EQ(D.Fields().Count(), 2);
  D.UnPrepare();
  EXPECT_FALSE(D.Prepared());
  EXPECT_EQ(D.Fields().Count(), 0);
  // Two opens have happened by now, yet the count is 1: it comes from the explicit Prepare alone.
  // Opening neither counts as a prepare nor repeats one.
  EXPECT_EQ(D.PrepareCalls, 1);
  EXPECT_EQ(D.UnPrepareCalls, 1);
  D.UnPrepare();
  EXPECT_EQ(D.UnPrepareCalls, 1);

  // Reopen also works on data that is closed and unprepared; it simply opens it.
  D.Reopen();
  EXPECT_TRUE(D.Active());
  // One open with automatic fields, one while prepared and this one make 3; the repeated Open near
  // the top was not counted.
  EXPECT_EQ(D.OpenCalls, 3);
  EXPECT_TRUE(D.IsFullReopen());
  EXPECT_FALSE(D.FieldListDependsOnParams());
  EXPECT_FALSE(D.NeedConvertEOL());
}

// When the open step itself fails there is nothing to close, so only the data is freed and
// CloseCalls stays 0. Compare the filter test below, where the open succeeds before the parse
// fails and one close is due.
TEST(DataLifecycleTest, FailedOpenLeavesTheDataClosed) {
  TTestData D({{u"A", dtInt32}});
  D.FailOpen = true;
  EXPECT_THROW(D.Open(), Exception);
  EXPECT_FALSE(D.Active());
  EXPECT_EQ(D.FreeDataCalls, 1);
  EXPECT_EQ(D.CloseCalls, 0);
}

TEST(DataLifecycleTest, FilterTextIsParsedOnOpen) {
  TFilteredData D({{u"A", dtInt32}});
  D.SetFilter(u"bad");
  try {
    D.Open();
    // Reached only if Open did not throw; FAIL then ends the test at once.
    FAIL();
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"Illegal filter expression");
  }
  EXPECT_FALSE(D.Active());
  EXPECT_EQ(D.CloseCalls, 1);  // a parse error closes what was opened
  // The text "bad" is still set, but without a parsed expression the data does not count as
  // filtered.
  EXPECT_FALSE(D.IsFiltered());

  D.SetFilter(u"A > 1");
  D.Open();
  EXPECT_TRUE(D.Active());
  EXPECT_NE(D.FilterCondition()->Expression(), nullptr);
  EXPECT_TRUE(D.IsFiltered());
  D.Close();
  EXPECT_EQ(D.FilterCondition()->Expression(), nullptr);  // the text stays, the expression goes
  EXPECT_EQ(D.FilterCondition()->Text(), u"A > 1");
  D.SetFilter(u"");
  D.Open();
  EXPECT_FALSE(D.IsFiltered());
}

TEST(DataLifecycleTest, FieldsAreBuiltWithUniqueNamesAndOneChangeEvent) {
  TTestData D({{u"ID", dtInt32}, {u"ID", dtInt32}, {u"M", dtMemo}});
  int Changed = 0, Cached = 0;
  D.SetOnFieldsChanged([&] { ++Changed; });
  // The count inside the handler shows when it runs: after the whole list is built, not once for
  // each field.
  D.SetOnGetCachedFields([&] {
    ++Cached;
    EXPECT_EQ(D.Fields().Count(), 3);
  });
  D.Ready();
  EXPECT_EQ(Changed, 1);
  EXPECT_EQ(Cached, 1);
  // The second "ID" gets a suffix, so that a lookup by name can tell the two apart.
  EXPECT_EQ(D.F(1).Name(), u"ID_1");
  EXPECT_TRUE(D.HasBlobFields());
  EXPECT_TRUE(D.HasComplexFields());
  D.ExplicitInitFields();  // the old fields are cleared silently first
  // Rebuilding clears three fields and adds three, yet raises a single event: 1 becomes 2. An
  // event from the clearing would make it 3.
  EXPECT_EQ(Changed, 2);
  EXPECT_EQ(D.Fields().Count(), 3);
  TFieldTypeSet Types;
  Types.set(dtMemo);
  EXPECT_TRUE(D.HasFields(Types));
  Types.reset();
  Types.set(dtBlob);
  EXPECT_FALSE(D.HasFields(Types));
  // The lookup ignores case: "id_1" finds the field named "ID_1". An unknown name throws instead
  // of returning null.
  EXPECT_EQ(D.FieldByName(u"id_1"), &D.F(1));
  EXPECT_THROW(D.FieldByName(u"nope"), Exception);
  EXPECT_TRUE(D.IsEqualDataType(D.F(0), D.F(1)));
  EXPECT_FALSE(D.IsEqualDataType(D.F(2), D.F(2)));  // blobs never count as equal
  D.ClearFields();
  EXPECT_EQ(Changed, 3);

  // Descriptors carry the data's class.
  EXPECT_EQ(D.CreateFieldDesc()->RecordSetClass(), &D.DataClass());
}

TEST(DataLifecycleTest, ClonesShareAndNeverFree) {
  TTestData Source({{u"A", dtInt32}, {u"S", dtExtAStr, 8}});
  Source.Open();
  TStringHeap *Heap = &Source.StringHeap();
  {
    // Allocated by hand so that it can be destroyed while still bound. Its destructor must leave
    // the shared field list and heap to the source, which the checks after the block confirm.
    auto *Clone = new TTestData;
    Clone->BindData(&Source);
    EXPECT_TRUE(Clone->Cloned());
    EXPECT_EQ(&Clone->Fields(), &Source.Fields());
    EXPECT_EQ(&Clone->StringHeap(), Heap);
    EXPECT_EQ(Clone->RecordSize(), Source.RecordSize());
    EXPECT_TRUE(Clone->HasComplexFields());
    delete Clone;
  }
  EXPECT_EQ(Source.Fields().Count(), 2);
  EXPECT_EQ(&Source.StringHeap(), Heap);

  TTestData Clone;
  Clone.BindData(&Source);
  Clone.UnbindData();
  EXPECT_FALSE(Clone.Cloned());
  // Unbinding gives the clone an empty list of its own, so later changes to it cannot reach the
  // source.
  EXPECT_NE(&Clone.Fields(), &Source.Fields());
  EXPECT_EQ(Clone.Fields().Count(), 0);
  EXPECT_EQ(Source.Fields().Count(), 2);
  // A clone neither creates nor frees outside values of the shared records, and leaves
  // the shared field list alone.
  Clone.BindData(&Source);
  {
    // The filler 0xAB makes each write visible. It would also be a wild pointer if freeing
    // followed it as a reference, so the calls below must leave the field's bytes alone.
    std::vector<uint8_t> Buf(size_t(Source.RecordSize()), 0xAB);
    Clone.CreateComplexFields(Buf.data(), true);
    Clone.FreeComplexFields(Buf.data(), true);
    EXPECT_EQ(Buf[size_t(Source.F(1).DataOffset())], 0xAB);
    Clone.ClearFields();
    EXPECT_EQ(Source.Fields().Count(), 2);
  }
  Clone.UnbindData();
}

TEST(DataLifecycleTest, ClosingTheSourceClosesItsClones) {
  TTestData Source({{u"A", dtInt32}});
  Source.Open();
  TTestData First, Second;
  First.BindData(&Source);
  Second.BindData(&Source);
  int Handled = 0;
  // Second gets a close handler and First none, so one Close of the source shows both outcomes.
  Second.SetOnClose([&] { ++Handled; });
  // The clones were never opened themselves; they are marked active so that First has a state to
  // lose when the source closes.
  First.MarkActive();
  Second.MarkActive();
  Source.Close();
  EXPECT_EQ(Handled, 1);         // the handler stands in for closing the clone
  EXPECT_FALSE(First.Cloned());  // closed: unbound, with objects of its own
  EXPECT_FALSE(First.Active());
  EXPECT_TRUE(Second.Cloned());
  // The handler did not unbind Second, so it is still tied to the source and the test has to
  // release it.
  Second.UnbindData();
}

TEST(DataLifecycleTest, SourceGoingAwayUnbindsItsClones) {
  TTestData Clone;
  {
    TTestData Source({{u"A", dtInt32}});
    Source.Open();
    // The clone outlives its source: the source is destroyed at the end of this block while the
    // clone is still bound. Without the unbinding, the clone would keep pointers to a destroyed
    // field list and heap.
    Clone.BindData(&Source);
  }
  EXPECT_FALSE(Clone.Cloned());
  EXPECT_EQ(Clone.Fields().Count(), 0);
}

TEST(DataLifecycleTest, MoveDataHandsTheObjectsOver) {
  TTestData Source({{u"A", dtInt32}});
  Source.Ready();
  TFieldDescs *Fields = &Source.Fields();
  TTestData Dest;
  // The objects change owner instead of being copied, hence the same list address in Dest. The
  // source is left with a new, empty list and stays usable.
  Source.MoveData(Dest);
  EXPECT_FALSE(Dest.Cloned());
  EXPECT_EQ(&Dest.Fields(), Fields);
  EXPECT_EQ(Dest.Fields().Count(), 1);
  EXPECT_NE(&Source.Fields(), Fields);
  EXPECT_EQ(Source.Fields().Count(), 0);
}

TEST(DataLifecycleTest, RefreshFromTheSourceReachesClonesOfClones) {
  struct TCounted : TTestData {
    // Sets the inherited position state directly, so that the test needs no real records.
    void SetCounts(Integer Count, bool Bof, bool Eof) {
      FRecordCount = Count;
      FBOF = Bof;
      FEOF = Eof;
    }
  };
  TCounted Source;
  Source.SetSpecs({{u"A", dtInt32}});
  Source.Ready();
  TTestData Clone, CloneOfClone;
  Clone.BindData(&Source);
  CloneOfClone.BindData(&Clone);
  Source.SetCounts(7, false, false);
  // A single call on the source must travel two levels, from Source to Clone and on to
  // CloneOfClone. Both then report 7 records, although neither holds any.
  Source.NotifyClonedData();
  EXPECT_EQ(Clone.RecordCount(), 7);
  EXPECT_EQ(CloneOfClone.RecordCount(), 7);
  EXPECT_FALSE(CloneOfClone.Eof());
  // Bindings are undone from the end of the chain, so that no data is unbound from its source
  // while another clone still depends on it.
  CloneOfClone.UnbindData();
  Clone.UnbindData();
}

TEST(DataLifecycleTest, EventsAndDefaults) {
  TTestData D;
  int Append = 0, Delete = 0, Update = 0, Changed = 0, Applied = 0, Canceled = 0, After = 0, Applies = 0;
  D.SetOnAppend([&] { ++Append; });
  D.SetOnDelete([&] { ++Delete; });
  D.SetOnUpdate([&] { ++Update; });
  D.SetOnCacheChanged([&] { ++Changed; });
  D.SetOnCacheApplied([&] { ++Applied; });
  D.SetOnCacheCanceled([&] { ++Canceled; });
  D.SetAfterApplyUpdates([&] { ++After; });
  D.SetOnApplyRecord([&](TUpdateRecKind Kind, TUpdateRecAction &Action, bool Last) {
    ++Applies;
    EXPECT_EQ(Kind, TUpdateRecKind::ukDelete);
    EXPECT_TRUE(Last);
    Action = TUpdateRecAction::urApplied;
  });
  D.DoAppend();
  D.DoDelete();
  D.DoUpdate();
  D.DoCacheChanged();
  D.DoCacheApplied();
  D.DoCacheCanceled();
  D.DoAfterApplyUpdates();
  // Starts as urFail, so that reading urApplied afterwards proves the handler's result came back
  // through the reference.
  TUpdateRecAction Action = TUpdateRecAction::urFail;
  D.ApplyRecord(TUpdateRecKind::ukDelete, Action, true);
  EXPECT_EQ(Action, TUpdateRecAction::urApplied);
  // Eight handlers, each called once, add up to 8.
  EXPECT_EQ(Append + Delete + Update + Changed + Applied + Canceled + After + Applies, 8);

  EXPECT_EQ(D.GetRecordNo(), -1);
  D.SetToEnd();
  EXPECT_TRUE(D.Eof());
  EXPECT_FALSE(D.Bof());
  D.SetToBegin();
  EXPECT_TRUE(D.Bof());
  EXPECT_FALSE(D.Eof());
  EXPECT_EQ(D.GetUpdateStatus(), TItemStatus::isUnmodified);
  EXPECT_EQ(D.GetUpdateResult(), TUpdateRecAction::urNone);
  EXPECT_FALSE(D.UpdatesPending());
  EXPECT_FALSE(D.HasUpdatedOrDeletedRecords());
  EXPECT_FALSE(D.NeedGetRecordAfterGotoBookmark());

  // The record operations the row store fills in are abstract here.
  TData &Base = D;
  EXPECT_THROW(Base.GetNextRecord(nullptr), EAbstractError);
  EXPECT_THROW(Base.GetPriorRecord(nullptr), EAbstractError);
  EXPECT_THROW(Base.InsertRecord(nullptr), EAbstractError);
  EXPECT_THROW(Base.DeleteRecord(), EAbstractError);
}

TEST(DataLifecycleTest, Bookmarks) {
  TTestData D;
  TRecBookmark A, B;
  D.GetBookmark(A);
  // An Order of -1 marks a bookmark that points at no record, and such a bookmark is invalid, just
  // like a null one.
  EXPECT_EQ(A.Order, -1);
  EXPECT_FALSE(D.BookmarkValid(&A));
  EXPECT_FALSE(D.BookmarkValid(nullptr));
  A.Order = 3;
  B.Order = 5;
  EXPECT_TRUE(D.BookmarkValid(&A));
  // A null bookmark sorts after a real one, two nulls are equal, and two real ones compare by
  // Order: 3 before 5 gives -1.
  EXPECT_EQ(D.CompareBookmarks(nullptr, &A), 1);
  EXPECT_EQ(D.CompareBookmarks(&A, nullptr), -1);
  EXPECT_EQ(D.CompareBookmarks(nullptr, nullptr), 0);
  EXPECT_EQ(D.CompareBookmarks(&A, &B), -1);
  EXPECT_EQ(D.CompareBookmarks(&B, &A), 1);
  EXPECT_EQ(D.CompareBookmarks(&A, &A), 0);
  D.SetToBookmark(&A);  // the base keeps no position: nothing happens
}

TEST(DataLifecycleTest, CachedUpdatesSwitch) {
  TTestData D;
  EXPECT_FALSE(D.IsFiltered());
  D.SetCachedUpdates(true);
  EXPECT_TRUE(D.CachedUpdates());
  // No condition or function is set. The restriction to the item types listed below is enough to
  // make the data filtered.
  EXPECT_TRUE(D.IsFiltered());
  EXPECT_EQ(D.FilterItemTypes(),
            (TItemTypes{TItemStatus::isUnmodified, TItemStatus::isUpdated, TItemStatus::isAppended}));
  D.SetCachedUpdates(true);
  D.SetCachedUpdates(false);
  D.SetCachedUpdates(false);
  // Of the four calls only the change from on to off cancels updates; setting the value it already
  // has does nothing.
  EXPECT_EQ(D.CancelCalls, 1);
  EXPECT_FALSE(D.IsFiltered());
  D.SetFilterFunc([](void *) { return true; });
  EXPECT_TRUE(D.IsFiltered());
}

// ---- Editing -------------------------------------------------------------------------

TEST(DataLifecycleTest, EditPostAndCancelKeepTheStoredRowsValues) {
  // Walks one row with an outside string and a blob through append, edit, post, edit and cancel.
  // The record bytes hold only references to both values, so each step is judged by which object a
  // reference leads to.
  TTestData D({{u"S", dtExtAStr, 10}, {u"B", dtBlob}});
  D.Ready();
  TFieldDesc &S = D.F(0);
  TFieldDesc &B = D.F(1);

  // The stored row: "old" and blob "v1". The store owns its values from the append on.
  void *Row = D.AllocRecBuf();
  // The order matters: InitRecord clears the references, and CreateComplexFields then puts the
  // blob object in. The other way round the new blob's reference would be wiped.
  D.InitRecord(Row);
  D.CreateComplexFields(Row, true);
  PutText(D, S, Row, "old");
  D.GetBlob(B, Row)->Write(0, 2, "v1");
  // Commits "v1" so that it becomes the starting point; a later CanRollback then speaks of the
  // edit alone.
  D.GetBlob(B, Row)->Commit();
  D.AppendRecord(Row);
  // Frees the bytes only. The stored row now holds the references, so releasing the values here as
  // well would leave it with dangling ones.
  TData::FreeRecBuf(Row);

  // The caller's buffer shares the stored row's values; editing gives the stored row its
  // own copies.
  void *Edit = D.AllocRecBuf();
  D.GetRecord(Edit);
  D.EditRecord(Edit);
  void *StoredText = Marshal::ReadIntPtr(D.Stored.data() + S.DataOffset());
  void *EditText = Marshal::ReadIntPtr(static_cast<uint8_t *>(Edit) + S.DataOffset());
  EXPECT_NE(StoredText, EditText);
  EXPECT_STREQ(static_cast<char *>(StoredText), "old");

  PutText(D, S, Edit, "new");
  D.WriteBlob(B, Edit, 0, 2, "v2", false);
  EXPECT_TRUE(D.GetBlob(B, Edit)->CanRollback());
  D.PostRecord(Edit);
  // The stored row now holds the edited values and the blob change is committed.
  EXPECT_STREQ(static_cast<char *>(Marshal::ReadIntPtr(D.Stored.data() + S.DataOffset())), "new");
  // Fetched once and used again after the cancel, which must bring the contents of this same
  // object back to "v2".
  TBlob *Blob = D.GetBlob(B, D.Stored.data());
  EXPECT_FALSE(Blob->CanRollback());
  EXPECT_EQ(Blob->AsAnsiString(), "v2");

  // Cancelling an edit rolls the blob back and releases the edit's copies.
  D.GetRecord(Edit);
  D.EditRecord(Edit);
  D.WriteBlob(B, Edit, 0, 2, "v3", false);
  PutText(D, S, Edit, "cancelled");
  D.CancelRecord(Edit);
  EXPECT_EQ(Blob->AsAnsiString(), "v2");
  EXPECT_STREQ(static_cast<char *>(Marshal::ReadIntPtr(D.Stored.data() + S.DataOffset())), "new");
  // PostRecord and CancelRecord have already dealt with the values of the edit, so only the bytes
  // remain to be freed.
  TData::FreeRecBuf(Edit);
  D.FreeComplexFields(D.Stored.data(), true);
}

TEST(DataLifecycleTest, AppendBlankRecordHandsOverAnInitialisedBuffer) {
  TTestData D({{u"A", dtInt32}, {u"B", dtInt16}});
  D.Ready();
  D.AppendBlankRecord();
  ASSERT_EQ(D.Stored.size(), size_t(D.RecordSize()));
  // The null flags follow the data bytes, one for each field. Both are 1, so the blank row is NULL
  // throughout.
  EXPECT_EQ(D.Stored[size_t(D.DataSize())], 1);
  EXPECT_EQ(D.Stored[size_t(D.DataSize()) + 1], 1);
}

}  // namespace
}  // namespace qn
