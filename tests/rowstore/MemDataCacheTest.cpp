// Cached updates of the row store: recording, applying with suspended and retried chains,
// committing, cancelling and restoring.
#include <gtest/gtest.h>

#include "rowstore/MemDataStore.h"
#include "support/TestMemData.h"

namespace qn::test {
namespace {

// Each test starts with four rows, IDs 1 to 4, and changes them under cached updates. Handlers run
// inside ApplyUpdates and decide the result for each row.
class MemDataCache : public testing::Test {
 protected:
  TTestMemData D{{{u"ID", dtInt32}, {u"NAME", dtExtAStr, 20}}};
  void SetUp() override {
    D.Open();
    for (Integer I = 1; I <= 4; ++I) {
      D.Append(I, "base");
    }
    // Caching is switched on only after the rows are appended; otherwise they would count as
    // pending inserts themselves.
    D.SetCachedUpdates(true);
  }
  // Makes the row current, and the edits that follow act on the current row. Numbers start at 1
  // and count visible rows, so a delete shifts those after it.
  PItemHeader Row(Integer RecNo) {
    D.SetRecordNo(RecNo);
    return D.GetCurrentItem();
  }
  Integer OldId() {
    std::vector<uint8_t> Buf(size_t(D.RecordSize()));
    D.GetOldRecord(Buf.data());
    Integer V = 0;
    // The ID sits at a byte offset in a raw buffer, so it is copied out rather than read through a
    // cast pointer.
    std::memcpy(&V, Buf.data() + D.F(0).DataOffset(), sizeof(V));
    return V;
  }
  std::vector<TUpdateRecKind> Applied;
};

TEST_F(MemDataCache, UpdateThenDeleteLeavesTheOldValuesDeleted) {
  PItemHeader Item = Row(2);
  D.Update(20, "new");
  EXPECT_EQ(D.GetUpdateStatus(), TItemStatus::isUpdated);
  EXPECT_EQ(OldId(), 2);
  EXPECT_TRUE(D.UpdatesPending());
  EXPECT_TRUE(D.HasUpdatedOrDeletedRecords());
  // Deleting an updated row first undoes the update: the ID goes from 20 back to 2 and the
  // rollback copy is gone. The item itself stays linked as deleted, so the pointer can still be
  // used.
  D.DeleteRecord();
  EXPECT_EQ(ItemStatus(Item), TItemStatus::isDeleted);
  EXPECT_EQ(D.IdOf(Item), 2);
  EXPECT_EQ(Item->Rollback(), nullptr);
  EXPECT_EQ(D.RecordCount(), 3);
  EXPECT_EQ(D.VisibleIds(), (std::vector<Integer>{1, 3, 4}));
  // Deleting it again changes nothing.
  D.SetToItem(Item);
  D.DeleteRecord();
  EXPECT_EQ(D.RecordCount(), 3);
}

TEST_F(MemDataCache, InsertThenDeleteLeavesNoTrace) {
  Row(2);
  D.Insert(10, "ins");
  EXPECT_EQ(D.GetUpdateStatus(), TItemStatus::isAppended);
  EXPECT_EQ(D.RecordCount(), 5);
  // An update of an unapplied insert keeps it an insert.
  D.Update(11, "ins2");
  EXPECT_EQ(D.GetUpdateStatus(), TItemStatus::isAppended);
  // The row never existed outside the cache, so nothing is left to apply, unlike the delete of a
  // base row.
  D.DeleteRecord();
  EXPECT_EQ(D.RecordCount(), 4);
  EXPECT_FALSE(D.UpdatesPending());
  EXPECT_EQ(D.VisibleIds(), (std::vector<Integer>{1, 2, 3, 4}));
}

TEST_F(MemDataCache, CancelRestoresEveryRow) {
  int Canceled = 0;
  int Changed = 0;
  D.SetOnCacheCanceled([&] { ++Canceled; });
  D.SetOnCacheChanged([&] { ++Changed; });
  D.CancelUpdates();
  EXPECT_EQ(Canceled, 0);  // nothing pending: no event
  Row(1);
  D.Update(100, "x");
  Row(3);
  D.DeleteRecord();
  D.Append(50, "app");
  EXPECT_EQ(D.VisibleIds(), (std::vector<Integer>{100, 2, 4, 50}));
  D.CancelUpdates();
  EXPECT_EQ(Canceled, 1);
  // The total covers one update, one delete and one append; neither cancel adds to it.
  EXPECT_EQ(Changed, 3);
  EXPECT_EQ(D.VisibleIds(), (std::vector<Integer>{1, 2, 3, 4}));
  EXPECT_EQ(D.RecordCount(), 4);
  EXPECT_FALSE(D.UpdatesPending());
}

TEST_F(MemDataCache, ApplyWithSuspendedChainRecordsTheClosingResult) {
  Row(1);
  D.Update(10, "a");
  Row(2);
  D.Update(20, "b");
  Row(3);
  D.DeleteRecord();
  int Calls = 0;
  D.SetOnApplyRecord([&](TUpdateRecKind Kind, TUpdateRecAction &Action, bool) {
    Applied.push_back(Kind);
    // The first two rows are suspended and the third is applied. That closing result holds for the
    // whole chain, so nothing remains pending.
    Action = ++Calls < 3 ? TUpdateRecAction::urSuspended : TUpdateRecAction::urApplied;
  });
  D.ApplyUpdates({TUpdateRecKind::ukUpdate, TUpdateRecKind::ukInsert, TUpdateRecKind::ukDelete});
  EXPECT_EQ(Applied, (std::vector<TUpdateRecKind>{TUpdateRecKind::ukUpdate, TUpdateRecKind::ukUpdate,
                                                  TUpdateRecKind::ukDelete}));
  EXPECT_FALSE(D.UpdatesPending());
  // Applied updates become the new base; commit then drops the deleted row.
  Row(1);
  EXPECT_EQ(OldId(), 10);
  D.CommitUpdates();
  EXPECT_EQ(D.VisibleIds(), (std::vector<Integer>{10, 20, 4}));
  Integer Rows = 0;
  // Walks the linked items instead of the visible rows, since a deleted row that was still linked
  // would not show in VisibleIds.
  for (PItemHeader I = D.GetFirstItem(); I != nullptr; I = I->Next()) {
    ++Rows;
    EXPECT_EQ(ItemStatus(I), TItemStatus::isUnmodified);
  }
  EXPECT_EQ(Rows, 3);
}

TEST_F(MemDataCache, RetryRepeatsTheRowOrTheChain) {
  Row(1);
  D.Update(10, "a");
  Row(2);
  D.Update(20, "b");
  std::vector<Integer> Seen;
  int Calls = 0;
  D.SetOnApplyRecord([&](TUpdateRecKind, TUpdateRecAction &Action, bool) {
    // During the call the row being applied is current and shows its new values, hence 10 and 20
    // rather than 1 and 2.
    Seen.push_back(D.CurrentId());
    ++Calls;
    // 10 suspended, 20 retried (the chain again), then 10 suspended, 20 applied.
    Action = Calls == 2 ? TUpdateRecAction::urRetry
                        : (Calls % 2 == 1 ? TUpdateRecAction::urSuspended : TUpdateRecAction::urApplied);
  });
  D.ApplyUpdates({TUpdateRecKind::ukUpdate});
  // Retrying 20 starts again at 10, because 10 was suspended ahead of it and still waits for a
  // result.
  EXPECT_EQ(Seen, (std::vector<Integer>{10, 20, 10, 20}));
  EXPECT_FALSE(D.UpdatesPending());
}

TEST_F(MemDataCache, KindsNotRequestedFailAndStayPending) {
  Row(1);
  D.DeleteRecord();
  D.SetOnApplyRecord([&](TUpdateRecKind Kind, TUpdateRecAction &Action, bool) {
    Applied.push_back(Kind);
    Action = TUpdateRecAction::urApplied;
  });
  // Only updates are requested, so the handler is not called for the pending delete.
  D.ApplyUpdates({TUpdateRecKind::ukUpdate});
  EXPECT_TRUE(Applied.empty());
  EXPECT_TRUE(D.UpdatesPending());
}

TEST_F(MemDataCache, HandlerErrorLeavesTheFailingRowCurrent) {
  Row(1);
  D.Update(10, "a");
  Row(3);
  D.Update(30, "c");
  // Moves away from the row that will fail, so that finding 30 current afterwards can only be the
  // work of ApplyUpdates.
  Row(4);
  D.SetOnApplyRecord([&](TUpdateRecKind, TUpdateRecAction &Action, bool) {
    if (D.CurrentId() == 30) {
      throw Exception(u"refused");
    }
    Action = TUpdateRecAction::urApplied;
  });
  EXPECT_THROW(D.ApplyUpdates({TUpdateRecKind::ukUpdate}), Exception);
  EXPECT_EQ(D.CurrentId(), 30);
  // The processing state must end even when the handler throws, and the exception still reaches
  // the caller.
  EXPECT_FALSE(D.InCacheProcessing());
  EXPECT_TRUE(D.UpdatesPending());
}

TEST_F(MemDataCache, RestoreMakesAppliedUpdatesPendingAgain) {
  Row(2);
  D.Update(20, "b");
  D.SetOnApplyRecord([](TUpdateRecKind, TUpdateRecAction &Action, bool) { Action = TUpdateRecAction::urApplied; });
  D.ApplyUpdates({TUpdateRecKind::ukUpdate});
  EXPECT_FALSE(D.UpdatesPending());
  // No commit has taken place, so the old values can be brought back: the old ID is 2 again, not
  // the applied 20.
  D.RestoreUpdates();
  EXPECT_TRUE(D.UpdatesPending());
  Row(2);
  EXPECT_EQ(D.GetUpdateResult(), TUpdateRecAction::urNone);
  EXPECT_EQ(OldId(), 2);
  // With the update pending again, reverting the single row restores ID 2 and leaves nothing to
  // apply.
  D.RevertRecord();
  EXPECT_EQ(D.CurrentId(), 2);
  EXPECT_FALSE(D.UpdatesPending());
}

}  // namespace
}  // namespace qn::test
