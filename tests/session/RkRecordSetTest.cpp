// The database-neutral record set over a synthetic provider: life cycle, record layout,
// properties, block fetch, forward-only reading, filters and failures while fetching.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "convert/DBTypeInfos.h"
#include "convert/MapRules.h"
#include "rowstore/Marshal.h"
#include "runtime/SysUtils.h"
#include "session/RkEncryptor.h"
#include "session/RkProps.h"
#include "session/RkRecordSet.h"
#include "session/support/RkAccessFakes.h"

namespace qn::test {
namespace {

// The converter registry of the tests' rule lists.
TConverterManager &TestConverters() {
  // Built on first use and shared by all tests of the process, so a converter registered by one
  // test stays for the later ones.
  static TConverterManager Manager;
  return Manager;
}

// Rules made by this list look for their converters in the shared test registry. TSynthCommand
// names this class in GetMapRulesClass, which is how the record set comes to use it.
class TTestMapRules : public TRkMapRules {
 public:
  const TConverterManager &GetConverterManager() const override { return TestConverters(); }
};

// A command without a server: it just moves a cursor state along. Execute sets csExecuted, and the
// record set's FetchToBlock sets csFetched when the last row has been handed out.
class TSynthCommand : public TRkCommand {
 public:
  TSynthCommand() : TRkCommand(RkCommandClass<TSynthCommand>()) {}
  static const TSQLParserClass *GetParserClass() { return SQLParserClass<TSQLParser>(); }
  static TRkMapRulesClass GetMapRulesClass() { return RkMapRulesClass<TTestMapRules>(); }

  void Prepare() override {
    // Fails before the base class prepares anything, so this method leaves the cursor state as it
    // was.
    if (FailPrepare) {
      throw Exception(u"prepare failed");
    }
    TRkCommand::Prepare();
    SetCommandType(TCommandType::ctCursor);
  }
  bool GetPrepared() override { return FState == TCursorState::csPrepared; }
  void Execute() override {
    // Counts executions so that a test can tell a repeated execution from a mere rewind.
    ++Executions;
    FState = TCursorState::csExecuted;
    SetCommandType(TCommandType::ctCursor);
  }
  TCursorState GetCursorState() override { return FState; }
  void SetCursorState(TCursorState Value) override { FState = Value; }
  String CreateProcCall(const String &, bool, bool) override { return String(); }

  bool FailPrepare = false;
  Integer Executions = 0;

 private:
  TCursorState FState = TCursorState::csInactive;
};

// A provider whose rows are 1, 2, 3, ... in field ID; FLAG and NAME stay NULL.
class TSynthRecordSet : public TRkRecordSet {
 public:
  // Blocks hold 25 rows unless a test sets another number; the expected counts of 25 and the block
  // limits 25, 50 and 75 below follow from this.
  TSynthRecordSet() : TRkRecordSet(RkCommandClass<TSynthCommand>()) { SetProp(prFetchRows, Integer{25}); }
  // Closing has to happen here: once this destructor has ended, virtual calls from the base class
  // no longer reach the overrides of this class.
  ~TSynthRecordSet() override {
    Close();
    FreeFetchBuffer();
  }

  // The cast holds because the constructor gives TSynthCommand as the command class.
  TSynthCommand &Cmd() { return static_cast<TSynthCommand &>(GetCommand()); }
  TFieldDesc &F(Integer I) { return *Fields()[I]; }
  Integer IdOf(PItemHeader Item) {
    Integer V = 0;
    // Copies the bytes because a record is raw memory and the field lies at a computed offset in
    // it.
    std::memcpy(&V, Item->RecordData() + F(0).DataOffset(), sizeof(V));
    return V;
  }
  // Needs a current row: before the first row and after the last one GetCurrentItem is null, and
  // IdOf would read through it.
  Integer CurrentId() { return IdOf(GetCurrentItem()); }
  Integer BlockCount() {
    Integer N = 0;
    for (PBlockHeader B = BlockManager().FirstBlock; B != nullptr; B = B->Next()) {
      ++N;
    }
    return N;
  }
  // ReadAll: the ids met moving forward from the current place; tracks the most blocks
  // held at once.
  std::vector<Integer> ReadAll() {
    std::vector<Integer> Ids;
    // Moves before it reads, so the row that is current at the call is left out: called on row 35
    // of 50 it returns 36 to 50. To read everything again, call SetToBegin first.
    for (GetNextRecord(nullptr); !Eof(); GetNextRecord(nullptr)) {
      Ids.push_back(CurrentId());
      MaxBlocks = std::max(MaxBlocks, BlockCount());
      // Counts the rows read while the first item still points back to a predecessor. In a
      // forward-only set such a link would lead into a released block.
      if (GetFirstItem()->Prev() != nullptr) {
        ++FirstWithPrev;
      }
    }
    return Ids;
  }
  using TRkRecordSet::FetchBlock;

  // When Served reaches this number the cursor is marked as fetched, so with 0 the first fetch
  // call already ends it.
  Integer Total = 0;       // rows the provider has
  Integer BlockLimit = 0;  // most rows per block (0: the block's size)
  // Counted from 1 like the ids; -1 matches no row and so switches the failure off.
  Integer FailAtRow = -1;  // the row whose reading fails
  // The answer of ProcessFetchError: true makes a failed Fetch return false, false lets the
  // exception through.
  bool SwallowErrors = false;
  bool Described = false;
  // Rows handed out since the last open. It moves on only after a whole block has succeeded, so a
  // failed block is served again from its first row.
  Integer Served = 0;
  Integer FetchCalls = 0;
  Integer MaxBlocks = 0;
  Integer FirstWithPrev = 0;
  // The types of the fields by position. DBTypes and ActualNames run in parallel and may be
  // shorter: a missing database type counts as 0, a missing column name as the field's own name.
  std::vector<Word> Types{dtInt32, dtInt8, dtWStr};
  std::vector<Word> DBTypes;
  std::vector<String> ActualNames;                  // where not empty, a field's column name differs from its name
  Word TextLength = 3;                              // of the UTF-16 fields
  Word AnsiLength = 0;                              // of the 8-bit fields
  // Called after the id has been stored, with the record already initialised; may stay empty.
  std::function<void(void *Rec, Integer Id)> Fill;  // the other values of row Id

 protected:
  void CreateFieldDescs() override {
    static const char16_t *const Names[] = {u"ID", u"FLAG", u"NAME", u"X4",  u"X5",  u"X6",
                                            u"X7", u"X8",   u"X9",   u"X10", u"X11", u"X12"};
    // Names has twelve entries, so a test may give at most twelve types.
    for (size_t I = 0; I < Types.size(); ++I) {
      std::unique_ptr<TFieldDesc> Fd = CreateFieldDesc();
      Fd->SetName(Names[I]);
      Fd->SetActualName(I < ActualNames.size() && !ActualNames[I].empty() ? ActualNames[I] : String(Names[I]));
      Fd->SetDataType(Types[I]);
      Fd->SetLength(Types[I] == dtWStr ? TextLength : (Types[I] == dtAStr ? AnsiLength : Word{0}));
      // The size is computed from the type and the length, so the length must be set first.
      Fd->SetSize(GetBufferSize(Types[I], Fd->Length()));
      // Field numbers start at 1 while the position in the list starts at 0.
      Fd->SetFieldNo(static_cast<Word>(I + 1));
      static_cast<TRkFieldDesc &>(*Fd).SetDBType(I < DBTypes.size() ? DBTypes[I] : Word{0});
      Fields().Add(std::move(Fd));
    }
    // A test clears this flag and looks at it later to see whether the fields were described anew.
    Described = true;
  }
  void InternalOpen(bool DisableInitFields) override {
    // Rewinds the provider before the base class opens, so that a set opened again starts at row
    // 1.
    Served = 0;
    TRkRecordSet::InternalOpen(DisableInitFields);
  }
  // FetchToBlock writes straight into the records and does not use these bytes. The buffer exists
  // so that the tests can watch when the base class makes and frees it.
  void AllocFetchBuffer() override {
    FFetchBuffer = Marshal::AllocHGlobal(64);
    FFetchBufferSize = 64;
  }
  // Fills the block's records from the first slot on and reports how many it filled. With 60 rows
  // and blocks of 25, the calls give 25, 25 and 10 rows, and the third one ends the cursor.
  void FetchToBlock(PBlockHeader Block, bool, Integer &RowsObtained) override {
    ++FetchCalls;
    // The rest may be smaller than the block, and is 0 when there are no rows at all.
    Integer Rows = std::min<Integer>(Block->ItemCount(), Total - Served);
    if (BlockLimit > 0) {
      Rows = std::min(Rows, BlockLimit);
    }
    for (Integer I = 0; I < Rows; ++I) {
      void *Rec = BlockManager().Slot(Block, size_t(I))->RecordData();
      // Throws in the middle of a block, after earlier rows have been written: with 25 rows served
      // and a failure at row 30, four records are already filled. Served stays at 25.
      if (Served + I + 1 == FailAtRow) {
        throw Exception(u"read failed");
      }
      // Must come before the values, since it puts the record into its initial state, with all
      // fields null.
      InitRecord(Rec);
      const Integer Id = Served + I + 1;
      std::memcpy(static_cast<uint8_t *>(Rec) + F(0).DataOffset(), &Id, sizeof(Id));
      // Storing the bytes is not enough: the field stays null until its null mark is taken away.
      SetNull(F(0), Rec, false);
      if (Fill) {
        Fill(Rec, Id);
      }
    }
    Served += Rows;
    // Ending the cursor together with the last row keeps the record set from asking for another,
    // empty block.
    if (Served == Total) {
      FCommand->SetCursorState(TCursorState::csFetched);
    }
    RowsObtained = Rows;
  }
  bool ProcessFetchError(const std::exception &) override { return SwallowErrors; }
};

// Both ends are included. Range(1, 0) is empty, which fits a provider without rows; Range(3, 60,
// 3) gives 3, 6, up to 60.
std::vector<Integer> Range(Integer From, Integer To, Integer Step = 1) {
  std::vector<Integer> V;
  for (Integer I = From; I <= To; I += Step) {
    V.push_back(I);
  }
  return V;
}

// ResidentKiB: the process's resident memory now, from /proc (0 when unreadable).
long ResidentKiB() {
  std::FILE *F = std::fopen("/proc/self/status", "r");
  if (F == nullptr) {
    return 0;
  }
  char Line[256];
  long Value = 0;
  while (std::fgets(Line, sizeof(Line), F) != nullptr) {
    if (std::strncmp(Line, "VmRSS:", 6) == 0) {
      // The number follows the label after blanks, which strtol skips; it stops at the unit behind
      // the number.
      Value = std::strtol(Line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(F);
  return Value;
}

// The text returned when nothing is thrown equals none of the expected messages, so a missing
// exception fails the comparison.
String MessageOf(const std::function<void()> &Call) {
  try {
    Call();
  } catch (const Exception &E) {
    return E.Message();
  }
  return u"(no exception)";
}

// ---- Properties ------------------------------------------------------------------------

TEST(RkRecordSet, FetchAllFollowsUniDirectionalAndLock) {
  struct TCase {
    const char *Name;
    std::vector<std::pair<Integer, bool>> Steps;
    bool FetchAll;
  };
  static const TCase Cases[] = {
      {"fetch all alone", {{prFetchAll, true}}, true},
      {"forward-only clears it", {{prFetchAll, true}, {prUniDirectional, true}}, false},
      {"not on a forward-only set", {{prUniDirectional, true}, {prFetchAll, true}}, false},
      {"locked keeps it off", {{prLockFetchAll, true}, {prFetchAll, true}}, false},
      {"locked keeps it on", {{prFetchAll, true}, {prLockFetchAll, true}, {prFetchAll, false}}, true},
      {"unlocked again", {{prLockFetchAll, true}, {prLockFetchAll, false}, {prFetchAll, true}}, true},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TSynthRecordSet R;
    // The steps are applied in order, and the order matters: making the set forward-only clears an
    // earlier fetch-all, and a lock freezes whichever value is there at that moment.
    for (const auto &[Prop, Value] : C.Steps) {
      // SetProp reports that the property is known, not that the value took hold: it answers true
      // for a fetch-all that a lock or a forward-only set keeps off.
      EXPECT_TRUE(R.SetProp(Prop, Value));
    }
    Variant V;
    ASSERT_TRUE(R.GetProp(prFetchAll, V));
    EXPECT_EQ(V.AsBoolean(), C.FetchAll);
  }
}

TEST(RkRecordSet, PropertiesStoreAndUnknownIdsAssert) {
  TSynthRecordSet R;
  EXPECT_TRUE(R.SetProp(prReadOnly, true));
  EXPECT_TRUE(R.SetProp(prKeyFields, String(u"ID")));
  EXPECT_TRUE(R.SetProp(prFieldOrigins, Integer{2}));
  EXPECT_TRUE(R.SetProp(prInsertAllSetFields, true));
  Variant V;
  ASSERT_TRUE(R.GetProp(prReadOnly, V));
  EXPECT_TRUE(V.AsBoolean());
  ASSERT_TRUE(R.GetProp(prKeyFields, V));
  EXPECT_EQ(VarToStr(V), u"ID");
  ASSERT_TRUE(R.GetProp(prFieldOrigins, V));
  EXPECT_EQ(V.AsInteger(), 2);
  // The number 2 given to the property and this enumeration value are the same setting seen from
  // two sides.
  EXPECT_EQ(R.FieldOrigins(), TFieldOrigins::foTableAndField);
  EXPECT_TRUE(R.InsertAllSetFields());

  // 41 is taken without effect but cannot be read; unknown ids name themselves.
  EXPECT_TRUE(R.SetProp(41, true));
  EXPECT_THROW(R.GetProp(41, V), EAssertionFailed);
  for (Integer Id : {999, 10, 33}) {
    SCOPED_TRACE(Id);
    // The message has to contain the refused number; the text for "no exception" has no digits, so
    // silence would fail too.
    EXPECT_NE(MessageOf([&] { R.GetProp(Id, V); }).find(IntToStr(Id)), String::npos);
  }
  EXPECT_NE(MessageOf([&] { R.SetProp(999, true); }).find(u"999"), String::npos);
  EXPECT_THROW(R.SetProp(4242, true), EAssertionFailed);
}

TEST(RkRecordSet, NewFetchRowsFreesTheFetchBuffer) {
  TSynthRecordSet R;
  R.Total = 5;
  R.Open();
  // Every row arrived, so the buffer went at the end of the fetch; make one again.
  R.Close();
  // With 100 rows the first block of 25 leaves the cursor open, so the fetch buffer is still
  // needed after Open.
  R.Total = 100;
  R.Open();
  ASSERT_NE(R.FetchBuffer(), nullptr);
  // Setting the number of rows it already has is no change and must leave the buffer alone; the 10
  // that follows is a change and frees it.
  R.SetProp(prFetchRows, Integer{25});
  EXPECT_NE(R.FetchBuffer(), nullptr);
  R.SetProp(prFetchRows, Integer{10});
  EXPECT_EQ(R.FetchBuffer(), nullptr);
  EXPECT_EQ(R.FetchRows(), 10);
}

// ---- Record layout ---------------------------------------------------------------------

TEST(RkRecordSet, RecordLayoutWithExtraAreas) {
  struct TCase {
    const char *Name;
    std::vector<Word> Types;
    bool InsertAllSetFields;
    Integer Decryptors;
    Integer ChangedBytes;
    Integer EncryptBytes;
  };
  // The extra areas take one bit per field, rounded up to whole bytes: 3 fields need 1 byte, 9
  // fields need 2, no fields need none. The encryption area counts the fields with a decryptor
  // only.
  static const TCase Cases[] = {
      {"plain", {dtInt32, dtInt8, dtWStr}, false, 0, 0, 0},
      {"changed bits", {dtInt32, dtInt8, dtWStr}, true, 0, 1, 0},
      {"nine fields need two bytes", std::vector<Word>(9, dtInt8), true, 0, 2, 0},
      {"encrypted fields", {dtInt32, dtInt8, dtWStr}, true, 2, 1, 1},
      {"no fields", {}, true, 0, 0, 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TSynthRecordSet R;
    R.Types = C.Types;
    R.SetProp(prInsertAllSetFields, C.InsertAllSetFields);
    R.Prepare();
    ASSERT_EQ(R.Fields().Count(), Integer(C.Types.size()));
    for (Integer I = 0; I < C.Decryptors; ++I) {
      static_cast<TRkFieldDesc &>(R.F(I)).SetDecryptor([](void *, Word, Cardinal &, TRkDecryptedDataType &) {});
    }
    // The decryptors were attached after Prepare had laid out the record, so the layout has to be
    // computed again to make room for their bits.
    R.UpdateRecordSize();
    const Integer Count = R.Fields().Count();
    if (Count == 3) {
      // The UTF-16 field after the odd-sized byte field moves to an even offset.
      EXPECT_EQ(R.F(2).Offset() % 2, 0);
      // The integer takes bytes 0 to 3 and the byte field takes byte 4; offset 5 is odd, so the
      // text starts at 6.
      EXPECT_EQ(R.F(2).Offset(), 6);
    }
    // The areas follow one another: the data, one byte per field, the changed bits, then the
    // encryption bits. Each offset is checked against the end of the area before it.
    EXPECT_EQ(R.ChangedIndicatorOffset(), R.DataSize() + Count);
    EXPECT_EQ(R.EncryptStateOffset(), R.ChangedIndicatorOffset() + C.ChangedBytes);
    EXPECT_EQ(R.FetchStateOffset(), R.EncryptStateOffset() + C.EncryptBytes);
    EXPECT_EQ(R.ItemPtrOffset(), R.FetchStateOffset());
    const Integer End = R.FetchStateOffset();
    // The record size is rounded up to an even number: an end at 17 gives 18, an end at 18 stays.
    EXPECT_EQ(R.RecordSize(), End + (End & 1));
    for (Integer I = 0; I < Count; ++I) {
      const auto &Fd = static_cast<TRkFieldDesc &>(R.F(I));
      // The state packs a byte index and a bit mask into one number: 256 times the byte plus the
      // mask. The first field with a decryptor has 1, the second 2, and a ninth would have 257. A
      // field without one has -1.
      EXPECT_EQ(Fd.EncryptState(), I < C.Decryptors ? 256 * (I / 8) + (1 << (I % 8)) : -1);
    }
  }
}

TEST(RkRecordSet, ChangedBitsPerField) {
  TSynthRecordSet R;
  R.Types = std::vector<Word>(10, dtInt8);
  std::vector<uint8_t> Rec;
  for (bool All : {false, true}) {
    SCOPED_TRACE(All);
    R.SetProp(prInsertAllSetFields, All);
    // The set is prepared afresh so that the record layout follows the property just changed; only
    // then is RecordSize right for the buffer.
    R.UnPrepare();
    R.Prepare();
    // Filled with ones, so a changed bit that InitRecord failed to clear would show.
    Rec.assign(size_t(R.RecordSize()), 0xFF);
    R.InitRecord(Rec.data());
    R.SetChanged(R.F(8), Rec.data(), true);
    for (Integer I = 0; I < 10; ++I) {
      // Without InsertAllSetFields there is no room for the bits: SetChanged has no effect and
      // every field reads as unchanged.
      EXPECT_EQ(R.GetChanged(R.F(I), Rec.data()), All && I == 8) << I;
    }
    if (All) {
      // Field 8 is the ninth: 8 / 8 gives the second byte and 8 % 8 its lowest bit.
      EXPECT_EQ(Rec[size_t(R.ChangedIndicatorOffset() + 1)], 0x01);
      R.SetChanged(R.F(8), Rec.data(), false);
      EXPECT_FALSE(R.GetChanged(R.F(8), Rec.data()));
    }
  }
}

// ---- Life cycle ------------------------------------------------------------------------

TEST(RkRecordSet, PrepareDescribesAndFailureUnprepares) {
  TSynthRecordSet R;
  R.Prepare();
  EXPECT_TRUE(R.Prepared());
  EXPECT_TRUE(R.Described);
  EXPECT_EQ(R.Fields().Count(), 3);
  R.UnPrepare();
  EXPECT_FALSE(R.Prepared());
  EXPECT_EQ(R.Cmd().GetCursorState(), TCursorState::csInactive);

  R.Cmd().FailPrepare = true;
  EXPECT_THROW(R.Prepare(), Exception);
  // The failed Prepare leaves nothing half prepared behind.
  EXPECT_FALSE(R.Prepared());
}

TEST(RkRecordSet, OpenFetchesOneBlockOrAll) {
  struct TCase {
    const char *Name;
    Integer Total;
    bool FetchAll;
    Integer CountAfterOpen;
    Integer Blocks;
  };
  // With blocks of 25 rows, 60 rows fill three blocks and 50 rows exactly two, with no empty third
  // one. A provider without rows leaves no block at all.
  static const TCase Cases[] = {
      {"first block", 60, false, 25, 1}, {"all rows", 60, true, 60, 3}, {"short first block", 10, false, 10, 1},
      {"exact blocks", 50, true, 50, 2}, {"no rows", 0, false, 0, 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TSynthRecordSet R;
    R.Total = C.Total;
    R.SetProp(prFetchAll, C.FetchAll);
    // Starts as false, so a callback that is not called fails the check just as a reported failure
    // does.
    bool AfterExec = false;
    R.SetAfterExecFetch([&](bool Ok) { AfterExec = Ok; });
    R.Open();
    EXPECT_TRUE(AfterExec);
    EXPECT_EQ(R.Cmd().Executions, 1);
    EXPECT_EQ(R.RecordCount(), C.CountAfterOpen);
    EXPECT_EQ(R.BlockCount(), C.Blocks);
    if (C.Total == 0) {
      EXPECT_TRUE(R.Bof());
      EXPECT_TRUE(R.Eof());
    }
    R.SetToBegin();
    // Where Open fetched the first block only, moving forward brings in the others, so the count
    // grows from 25 to 60.
    EXPECT_EQ(R.ReadAll(), Range(1, C.Total));
    EXPECT_EQ(R.RecordCount(), C.Total);
    EXPECT_EQ(R.RowsFetched(), C.Total);
  }
}

TEST(RkRecordSet, FailedOpenReportsAndResetsTheCursor) {
  for (bool Prepared : {false, true}) {
    SCOPED_TRACE(Prepared);
    TSynthRecordSet R;
    R.Total = 10;
    // Row 5 lies in the first block, so the failure happens inside Open itself.
    R.FailAtRow = 5;
    std::vector<bool> Reports;
    R.SetAfterExecFetch([&](bool Ok) { Reports.push_back(Ok); });
    if (Prepared) {
      R.Prepare();
    }
    EXPECT_EQ(MessageOf([&] { R.Open(); }), u"read failed");
    EXPECT_EQ(Reports, std::vector<bool>{false});
    EXPECT_FALSE(R.Active());
    // A failed open undoes its own preparation but not the caller's: a set that was prepared
    // beforehand stays prepared.
    EXPECT_EQ(R.Cmd().GetCursorState(), Prepared ? TCursorState::csPrepared : TCursorState::csInactive);
    EXPECT_EQ(R.BlockCount(), 0);
    R.FailAtRow = -1;
    // The same set opens normally afterwards, from row 1, because InternalOpen sets Served back to
    // 0.
    R.Open();
    EXPECT_EQ(R.RecordCount(), 10);
  }
}

TEST(RkRecordSet, FieldDescAssignTakesOnlyItsOwnKind) {
  TSynthRecordSet R;
  TRkFieldDesc Source(&R.DataClass());
  Source.SetDBType(109);
  Source.SetDBLength(12);
  Source.SetMapLength(30);
  TRkFieldDesc Dest(&R.DataClass());
  Dest.Assign(Source);
  EXPECT_EQ(Dest.DBType(), 109);
  EXPECT_EQ(Dest.DBLength(), 12);
  // Without a converter the source reports its own length as the mapped one.
  EXPECT_EQ(Dest.GetMapLength(), Source.Length());
  TFieldDesc Plain(&R.DataClass());
  // A plain field description is refused although it shares the base class with the target.
  EXPECT_THROW(Dest.Assign(Plain), EAssertionFailed);
}

TEST(RkRecordSet, ShortBlockMakesTheCountFinal) {
  TSynthRecordSet R;
  R.Total = 30;
  R.BlockLimit = 10;  // the provider hands out less than a block each time
  R.Open();
  EXPECT_EQ(R.RecordCount(), 10);
  // A block of 10 rows where 25 fit, with the cursor still open, is taken as a sign that the total
  // is not known. From then on the count stays at 10, even when all 30 rows have been read.
  EXPECT_TRUE(R.NoCountData());
  R.SetToBegin();
  EXPECT_EQ(R.ReadAll(), Range(1, 30));
  EXPECT_EQ(R.RecordCount(), 10);
  R.Close();
  EXPECT_FALSE(R.NoCountData());
  R.BlockLimit = 0;
  R.Open();
  // Now the blocks have 25 and 5 rows. The short one also ends the cursor, so the count is a true
  // one.
  R.FetchAll();
  EXPECT_EQ(R.RecordCount(), 30);
}

TEST(RkRecordSet, FetchToOuterBufferStopsAfterExecution) {
  TSynthRecordSet R;
  R.Total = 10;
  R.SetFetchToOuterBuffer(true);
  R.Open();
  EXPECT_EQ(R.Cmd().Executions, 1);
  // The rows are meant for a buffer outside the set, so Open executes the statement and stops
  // there.
  EXPECT_EQ(R.FetchCalls, 0);
  EXPECT_EQ(R.RecordCount(), 0);
}

TEST(RkRecordSet, ReopenExecutesAgainWithTheSameFields) {
  TSynthRecordSet R;
  R.Total = 40;
  R.Open();
  int Reopens = 0;
  R.SetOnReopen([&] { ++Reopens; });
  TFieldDesc *Id = R.Fields()[0];
  // Cleared after the first open, so that a second description of the fields would set it again.
  R.Described = false;
  R.Reopen();
  EXPECT_EQ(Reopens, 1);
  EXPECT_FALSE(R.Described);
  // The same object and not merely an equal one, so pointers to fields held by a caller survive a
  // Reopen.
  EXPECT_EQ(R.Fields()[0], Id);
  EXPECT_EQ(R.Cmd().Executions, 2);
  R.SetToBegin();
  EXPECT_EQ(R.ReadAll(), Range(1, 40));
}

// ---- Forward-only reading and released blocks ------------------------------------------

TEST(RkRecordSet, ForwardOnlyKeepsOneBlock) {
  TSynthRecordSet R;
  R.Total = 103;
  R.SetProp(prUniDirectional, true);
  R.SetProp(prFetchRows, Integer{10});
  R.Open();
  // 103 rows in blocks of 10 need eleven blocks, of which one is held at a time: the next block
  // takes the place of the one before.
  EXPECT_EQ(R.ReadAll(), Range(1, 103));
  EXPECT_EQ(R.MaxBlocks, 1);
  EXPECT_EQ(R.FirstWithPrev, 0);
  EXPECT_TRUE(R.Eof());

  R.Close();
  R.Open();
  R.GetNextRecord(nullptr);
  R.GetNextRecord(nullptr);
  EXPECT_EQ(R.CurrentId(), 2);
  // A forward-only set cannot go back: on row 2 this leads to the place before the first row, not
  // to row 1.
  R.GetPriorRecord(nullptr);
  EXPECT_TRUE(R.Bof());
  EXPECT_EQ(R.GetCurrentItem(), nullptr);

  // Refused because sorting needs all rows at hand, and a forward-only set keeps one block.
  EXPECT_EQ(MessageOf([&] { R.SetProp(prIndexFieldNames, String(u"ID")); }),
            u"IndexFieldNames must be empty when UniDirectional is True");
}

TEST(RkRecordSet, ForwardOnlyDeleteMovesOn) {
  TSynthRecordSet R;
  R.Total = 30;
  R.SetProp(prUniDirectional, true);
  R.SetProp(prFetchRows, Integer{10});
  R.Open();
  // An assertion leaves the lambda only, not the test; it is here to end the loop if the row does
  // not come.
  auto MoveTo = [&](Integer Id) {
    // The null check has to come first, since CurrentId reads through the current item.
    while (R.GetCurrentItem() == nullptr || R.CurrentId() != Id) {
      R.GetNextRecord(nullptr);
      ASSERT_FALSE(R.Eof());
    }
  };
  MoveTo(3);
  R.DeleteRecord();  // inside the block
  // The row after the deleted one becomes current, so no further move is needed to reach it.
  EXPECT_EQ(R.CurrentId(), 4);
  MoveTo(10);
  R.DeleteRecord();  // the last row of the block: the next block replaces it
  EXPECT_EQ(R.CurrentId(), 11);
  EXPECT_EQ(R.BlockCount(), 1);
  MoveTo(30);
  R.DeleteRecord();  // the very last row
  EXPECT_TRUE(R.Eof());
  EXPECT_EQ(R.GetCurrentItem(), nullptr);
  R.Close();
  R.Open();
  std::vector<Integer> Expected = Range(1, 30);
  EXPECT_EQ(R.ReadAll(), Expected);  // the provider's rows are all there again
}

TEST(RkRecordSet, ForwardOnlyMillionRowsInOneBlock) {
  TSynthRecordSet R;
  R.Total = 1000000;
  R.SetProp(prUniDirectional, true);
  R.Open();
  Integer Rows = 0;
  Integer Last = 0;
  bool InOrder = true;
  Integer MaxBlocks = 0;
  long ResidentAfterFirstBlocks = 0;
  for (R.GetNextRecord(nullptr); !R.Eof(); R.GetNextRecord(nullptr)) {
    ++Rows;
    // The first memory sample is taken after 40 blocks of 25 rows, when the start-up allocations
    // are done and no longer count as growth.
    if (Rows == 1000) {
      ResidentAfterFirstBlocks = ResidentKiB();
    }
    const Integer Id = R.CurrentId();
    InOrder = InOrder && Id == Last + 1;
    Last = Id;
    // BlockCount walks the block list, so it is sampled. 997 and the block size 25 have no common
    // divisor, so the samples fall on different places within a block.
    if (Rows % 997 == 0) {
      MaxBlocks = std::max(MaxBlocks, R.BlockCount());
    }
  }
  EXPECT_EQ(Rows, 1000000);
  EXPECT_TRUE(InOrder);
  EXPECT_EQ(MaxBlocks, 1);
  // A million rows later the process holds no more than it did after the first blocks
  // (a row-count-sized store would be tens of megabytes).
  EXPECT_LT(ResidentKiB() - ResidentAfterFirstBlocks, 8 * 1024);
}

TEST(RkRecordSet, FreePrevBlocksKeepsTheCurrentBlock) {
  TSynthRecordSet R;
  R.Total = 50;
  R.SetProp(prFetchRows, Integer{10});
  R.Open();
  // The first move leads to row 1, so 35 moves end on row 35, in the fourth block, which holds
  // rows 31 to 40.
  for (Integer I = 0; I < 35; ++I) {
    R.GetNextRecord(nullptr);
  }
  ASSERT_EQ(R.CurrentId(), 35);
  EXPECT_EQ(R.BlockCount(), 4);
  // Releases the three blocks in front and keeps the current one whole, including rows 31 to 34
  // before the current row.
  R.FreePrevBlocks();
  EXPECT_EQ(R.BlockCount(), 1);
  EXPECT_EQ(R.IdOf(R.GetFirstItem()), 31);
  EXPECT_EQ(R.GetFirstItem()->Prev(), nullptr);
  // Row 35 stayed current, so reading goes on at 36 and fetches the fifth block on the way.
  EXPECT_EQ(R.ReadAll(), Range(36, 50));

  // Without a current row everything goes.
  R.SetToBegin();
  R.FreePrevBlocks();
  EXPECT_EQ(R.BlockCount(), 0);
  EXPECT_EQ(R.GetFirstItem(), nullptr);
  EXPECT_EQ(R.GetLastItem(), nullptr);
}

TEST(RkRecordSet, FilterSkipsRowsAndCountsTheOthers) {
  TSynthRecordSet R;
  R.Total = 60;
  R.SetProp(prFetchRows, Integer{25});
  // The filter gets the start of the record, not a field, so it finds the id by its offset.
  R.SetFilterFunc([&R](void *Rec) {
    Integer V = 0;
    std::memcpy(&V, static_cast<uint8_t *>(Rec) + R.F(0).DataOffset(), sizeof(V));
    return V % 3 == 0;
  });
  R.Open();
  EXPECT_EQ(R.ReadAll(), Range(3, 60, 3));
  // Counts the rows that pass: 20 of 60. The figure is complete because ReadAll has fetched every
  // block.
  EXPECT_EQ(R.RecordCount(), 20);
  std::vector<Integer> Back;
  // Starts from the place after the last row, where ReadAll ended, so the first step back lands on
  // row 60.
  for (R.GetPriorRecord(nullptr); !R.Bof(); R.GetPriorRecord(nullptr)) {
    Back.push_back(R.CurrentId());
  }
  std::vector<Integer> Expected = Range(3, 60, 3);
  std::reverse(Expected.begin(), Expected.end());
  EXPECT_EQ(Back, Expected);
}

// ---- Failures and vetoes ---------------------------------------------------------------

TEST(RkRecordSet, BreakFetchCancelsTheNextFetch) {
  TSynthRecordSet R;
  R.Total = 60;
  R.Open();
  R.BreakFetch();
  // The request does not touch the rows already held; it makes the next fetch throw, and the count
  // stays at 25.
  EXPECT_EQ(MessageOf([&] { R.Fetch(false); }), u"Query opening was canceled during data fetching");
  EXPECT_EQ(R.RecordCount(), 25);
  // A new execution clears the request.
  R.Close();
  R.Open();
  EXPECT_TRUE(R.Fetch(false));
}

TEST(RkRecordSet, FailedBlockRestoresTheRowsBefore) {
  for (bool Swallow : {false, true}) {
    SCOPED_TRACE(Swallow);
    TSynthRecordSet R;
    R.Total = 60;
    // Row 30 lies in the second block, so Open succeeds with rows 1 to 25 and the next Fetch
    // fails.
    R.FailAtRow = 30;
    R.SwallowErrors = Swallow;
    R.Open();
    PItemHeader First = R.GetFirstItem();
    PItemHeader Last = R.GetLastItem();
    if (Swallow) {
      EXPECT_FALSE(R.Fetch(false));
    } else {
      EXPECT_EQ(MessageOf([&] { R.Fetch(false); }), u"read failed");
      EXPECT_TRUE(R.Eof());
    }
    // The items are compared by address: the failed block has been taken off the list and the rows
    // before it were neither copied nor moved.
    EXPECT_EQ(R.GetFirstItem(), First);
    EXPECT_EQ(R.GetLastItem(), Last);
    // A link left here would lead into the released block.
    EXPECT_EQ(R.GetLastItem()->Next(), nullptr);
    EXPECT_EQ(R.BlockCount(), 1);
    EXPECT_EQ(R.RecordCount(), 25);
    R.SetToBegin();
    R.FailAtRow = -1;
    // Rows 1 to 25 are still in the set, so the provider has to go on with row 26 for the reading
    // to be complete.
    R.Served = 25;
    EXPECT_EQ(R.ReadAll(), Range(1, 60));
  }
}

TEST(RkRecordSet, FailedForwardOnlyBlockLeavesNoDanglingRows) {
  TSynthRecordSet R;
  R.Total = 60;
  R.FailAtRow = 30;
  R.SetProp(prUniDirectional, true);
  R.Open();
  for (Integer I = 0; I < 25; ++I) {
    R.GetNextRecord(nullptr);
  }
  // Row 25 is the last of its block, so this move needs the next block, which fails at row 30. In
  // a forward-only set the old block is not brought back, unlike in the test above: the set ends
  // up empty and at its end.
  EXPECT_THROW(R.GetNextRecord(nullptr), Exception);
  EXPECT_EQ(R.GetFirstItem(), nullptr);
  EXPECT_EQ(R.GetLastItem(), nullptr);
  EXPECT_EQ(R.BlockCount(), 0);
  EXPECT_TRUE(R.Eof());
}

TEST(RkRecordSet, BeforeFetchVetoEndsTheCursor) {
  TSynthRecordSet R;
  R.Total = 60;
  int Asked = 0;
  bool Veto = false;
  R.SetOnBeforeFetch([&](bool &Cancel) {
    ++Asked;
    Cancel = Veto;
  });
  int After = 0;
  R.SetOnAfterFetch([&] { ++After; });
  R.Open();
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(After, 1);
  Veto = true;
  // A veto is no error: Fetch answers false and the cursor counts as finished. The callback after
  // a fetch is not called, so After stays at 1.
  EXPECT_FALSE(R.Fetch(false));
  EXPECT_EQ(R.Cmd().GetCursorState(), TCursorState::csFetched);
  EXPECT_EQ(After, 1);
  // A finished cursor is not asked again.
  EXPECT_FALSE(R.Fetch(false));
  EXPECT_EQ(Asked, 2);
  EXPECT_EQ(R.RecordCount(), 25);
}

TEST(RkRecordSet, DecryptorsWaitForAnEncryptor) {
  TSynthRecordSet R;
  R.Total = 30;
  R.Prepare();
  int Calls = 0;
  // A decryptor alone does nothing: the set has no encryptor, so none of the 30 fetched rows
  // passes through it.
  static_cast<TRkFieldDesc &>(R.F(0)).SetDecryptor([&](void *, Word, Cardinal &, TRkDecryptedDataType &) { ++Calls; });
  R.Open();
  R.FetchAll();
  EXPECT_EQ(R.RecordCount(), 30);
  EXPECT_EQ(Calls, 0);
}

// ---- Data-type mapping -----------------------------------------------------------------

constexpr Word DBInt = 109;   // database type of the ID column in these tests
constexpr Word DBDate = 121;  // database type of a date column

// An empty name makes a rule for any column and database type 0 a rule for any type; length -1
// leaves the length open. The rule stays in the list, and the reference lets the caller set more
// on it.
TRkMapRule &AddRule(TRkMapRules &Rules, StringView Name, Word DBType, Word DataType, Integer Length = -1) {
  auto &R = static_cast<TRkMapRule &>(Rules.Add());
  R.SetFieldName(Name);
  R.SetDBType(DBType);
  R.SetDataType(DataType);
  R.SetFieldLength(Length);
  return R;
}

// Int32 to decimal UTF-16 text and back; the text may not exceed DestLen characters.
TConvertStatus IntToWide(TConvertInfo &I) {
  Integer V = 0;
  std::memcpy(&V, I.Source, sizeof(V));
  const std::string T = std::to_string(V);
  // DestLen comes in as the room in characters and goes out as the length written. 12345 with room
  // for 3 is refused before anything is written.
  if (Integer(T.size()) > I.DestLen) {
    return TConvertStatus::csStringTruncated;
  }
  auto *D = static_cast<char16_t *>(I.Dest);
  for (size_t K = 0; K < T.size(); ++K) {
    D[K] = char16_t(T[K]);
  }
  // The terminator is not part of DestLen, so the buffer needs room for one character more.
  D[T.size()] = 0;
  I.DestLen = Integer(T.size());
  return TConvertStatus::csSuccess;
}
// Takes plain digits only: a sign or a blank is refused like a letter. Dest is written after the
// whole text has passed, so a refused text leaves the old value in place.
TConvertStatus WideToInt(TConvertInfo &I) {
  const auto *S = static_cast<const char16_t *>(I.Source);
  Integer V = 0;
  for (Integer K = 0; K < I.SourceLen; ++K) {
    if (S[K] < u'0' || S[K] > u'9') {
      return TConvertStatus::csInvalidIntegerValue;
    }
    // For "77" the value goes from 7 to 7 * 10 + 7.
    V = V * 10 + (S[K] - u'0');
  }
  std::memcpy(I.Dest, &V, sizeof(V));
  return TConvertStatus::csSuccess;
}
Integer SeenDateSourceLen = 0;
TConvertStatus DateToInt(TConvertInfo &I) {
  std::memcpy(I.Dest, I.Source, 4);  // the day number as the converter gets it
  SeenDateSourceLen = I.SourceLen;
  return TConvertStatus::csSuccess;
}
// Stands behind the time type so that a test can see what happens when a converter reports
// failure.
TConvertStatus FailDate(TConvertInfo &) { return TConvertStatus::csInvalidDataMapping; }

void RegisterTestConverters() {
  // The registry lives as long as the process and several tests call this function, so the
  // converters are added once.
  static bool Done = false;
  if (Done) {
    return;
  }
  Done = true;
  // Integers to text come from the common pairs; these fill the gaps the tests need.
  TestConverters().AddOnDemandConverter(
      dtInt8, dtGuid, IntToWide, WideToInt, [](Integer) { return Integer{7}; }, nullptr);
  // One function serves both directions, since a day number is copied unchanged.
  TestConverters().AddOnDemandConverter(dtDate, dtInt32, DateToInt, DateToInt, nullptr, nullptr);
  TestConverters().AddOnDemandConverter(dtTime, dtInt32, FailDate, FailDate, nullptr, nullptr);
  // Found through GetMapFetchConverter, which looks for a rule and then for a fetch converter of
  // the pair.
  TestConverters().AddFetchConverter(DBInt, dtWStr);
}

TEST(RkRecordSetMapping, RulePrecedence) {
  struct TCase {
    const char *Name;
    bool OwnName, ConnName, OwnType, ConnType;
    Integer Winner;  // the FieldLength of the rule that wins, 0: none
  };
  // A rule by name beats a rule by type, and among equals the set's own rule beats the
  // connection's. The rules carry the lengths 1 to 4 as marks, so the length found tells which
  // rule won.
  static const TCase Cases[] = {
      {"own name over all", true, true, true, true, 1},
      {"connection name over own type", false, true, true, true, 2},
      {"own type over connection type", false, false, true, true, 3},
      {"connection type last", false, false, false, true, 4},
      {"none", false, false, false, false, 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Declared before the record set, so it is destroyed after it and the set's pointer to the
    // connection stays valid.
    TFakeConnection Conn;
    TSynthRecordSet R;
    R.TRkRecordSet::SetConnection(&Conn);
    if (C.OwnName) {
      // Written in lower case while the look-up asks for "ID": rule names match in any case.
      AddRule(R.DataTypeMap(), u"id", 0, dtWStr, 1);
    }
    if (C.ConnName) {
      AddRule(Conn.DataTypeMap(), u"ID", 0, dtWStr, 2);
    }
    if (C.OwnType) {
      AddRule(R.DataTypeMap(), u"", DBInt, dtWStr, 3);
    }
    if (C.ConnType) {
      AddRule(Conn.DataTypeMap(), u"", DBInt, dtWStr, 4);
    }
    TRkMapRule *Rule = R.GetMapRule(u"ID", DBInt, 0, 0);
    EXPECT_EQ(Rule != nullptr ? Rule->FieldLength() : 0, C.Winner);
    // Another column of another type meets only the name-free rules of other types.
    EXPECT_EQ(R.GetMapRule(u"OTHER", 1, 0, 0), nullptr);
  }
}

TEST(RkRecordSetMapping, ConvertersAttachedWithTheirLengths) {
  RegisterTestConverters();
  struct TCase {
    const char *Name;
    Word FieldType;
    Word RuleType;
    Integer RuleLength;
    bool Converter;
    bool Rule;
    Integer MapLength;
  };
  // The mapped length is the rule's own if it has one, otherwise what the converter's size
  // function gives (7 here), otherwise a default (20 for this pair). A rule to the same type is
  // dropped altogether; a rule whose pair has no converter stays attached but converts nothing.
  static const TCase Cases[] = {
      {"int to text of 30", dtInt32, dtWStr, 30, true, true, 30},
      {"no length, no size function", dtInt32, dtWStr, -1, true, true, 20},
      {"size function", dtInt8, dtGuid, -1, true, true, 7},
      {"same text type", dtWStr, dtWStr, -1, false, false, 3},
      {"8-bit text on a heap text column", dtExtAStr, dtAStr, -1, false, false, 0},
      {"no converter for the pair", dtInt32, dtCursor, -1, false, true, 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TSynthRecordSet R;
    R.Types = {C.FieldType};
    R.DBTypes = {DBInt};
    AddRule(R.DataTypeMap(), u"", DBInt, C.RuleType, C.RuleLength);
    R.Prepare();
    auto &F = static_cast<TRkFieldDesc &>(R.F(0));
    EXPECT_EQ(F.OnDemandConverter() != nullptr, C.Converter);
    EXPECT_EQ(F.MapRule() != nullptr, C.Rule);
    if (C.Converter) {
      EXPECT_EQ(F.GetMapLength(), C.MapLength);
      EXPECT_EQ(F.GetMapDataType(), C.RuleType);
      EXPECT_EQ(F.MapHasValueLen(), R.HasValueLen(C.RuleType));
    } else {
      // Without a converter the field goes on reporting its own type, even when a rule is
      // attached.
      EXPECT_EQ(F.GetMapDataType(), C.FieldType);
    }
  }

  // A switched-off rule list attaches nothing; the fetch-converter look-up still works.
  TSynthRecordSet R;
  R.DBTypes = {DBInt};
  AddRule(R.DataTypeMap(), u"", DBInt, dtWStr, 30);
  R.DataTypeMap().SetEnabled(false);
  R.Prepare();
  EXPECT_EQ(static_cast<TRkFieldDesc &>(R.F(0)).OnDemandConverter(), nullptr);
  EXPECT_NE(R.GetMapFetchConverter(u"ID", DBInt, 0, 0), nullptr);
  // No rule names database type 1, so there is nothing to look a converter up for.
  EXPECT_EQ(R.GetMapFetchConverter(u"ID", 1, 0, 0), nullptr);
}

TEST(RkRecordSetMapping, ReadAndWriteThroughTheConverter) {
  RegisterTestConverters();
  struct TCase {
    const char *Name;
    Integer Id;
    Integer RuleLength;
    bool IgnoreErrors;
    const char16_t *Text;  // nullptr: the read fails
  };
  static const TCase Cases[] = {
      {"fits", 42, 30, false, u"42"},
      {"too long", 12345, 3, false, nullptr},
      {"too long but ignored", 12345, 3, true, u""},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TSynthRecordSet R;
    R.DBTypes = {DBInt};
    AddRule(R.DataTypeMap(), u"", DBInt, dtWStr, C.RuleLength).SetIgnoreErrors(C.IgnoreErrors);
    // The ids count up from 1, so the last of Id rows holds the wanted value. Setting FetchRows to
    // the same number brings them all in one block.
    R.Total = C.Id;
    R.SetProp(prFetchRows, Integer{C.Id});
    R.Open();
    R.SetToEnd();
    // SetToEnd stands after the last row; one step back makes that row current.
    R.GetPriorRecord(nullptr);
    ASSERT_EQ(R.CurrentId(), C.Id);
    void *Rec = R.GetCurrentItem()->RecordData();
    void *DataBuf = static_cast<uint8_t *>(Rec) + R.F(0).DataOffset();
    std::vector<char16_t> Dest(64, u'?');
    Word Len = 0;
    if (C.Text == nullptr) {
      EXPECT_EQ(MessageOf([&] { R.GetFieldData(R.F(0), DataBuf, Len, Dest.data(), true); }),
                u"Field: ID\r\nValue is too long: 12345");
      EXPECT_EQ(Len, 0);
      continue;
    }
    R.GetFieldData(R.F(0), DataBuf, Len, Dest.data(), true);
    // With errors ignored the call must just not throw; what the buffer then holds is not checked.
    if (!C.IgnoreErrors) {
      EXPECT_EQ(String(Dest.data(), Len), C.Text);
    }
    // Without conversion the stored value comes as it is.
    Integer Raw = 0;
    // The last argument switches the conversion off, so the integer comes back although a
    // converter is attached.
    R.GetFieldData(R.F(0), DataBuf, Len, &Raw, false);
    EXPECT_EQ(Raw, C.Id);
  }

  TSynthRecordSet R;
  R.DBTypes = {DBInt};
  AddRule(R.DataTypeMap(), u"", DBInt, dtWStr, 30);
  R.Total = 1;
  R.Open();
  R.GetNextRecord(nullptr);
  void *DataBuf = R.GetCurrentItem()->RecordData() + R.F(0).DataOffset();
  char16_t In[] = u"77";
  // The length 2 counts characters, not bytes. The text passes through WideToInt and lands in the
  // record as an integer.
  R.PutFieldData(R.F(0), DataBuf, nullptr, In, 2, true);
  EXPECT_EQ(R.CurrentId(), 77);
  char16_t Bad[] = u"7x";
  EXPECT_EQ(MessageOf([&] { R.PutFieldData(R.F(0), DataBuf, nullptr, Bad, 2, true); }),
            u"Field: ID\r\n7x is an invalid integer value");

  // The mapped buffer is the caller's.
  Word Len = 0;
  Word Type = 0;
  // All three start as true, so finding them false shows that the call has set them.
  bool HasParent = true, IsFixed = true, Native = true;
  void *Mapped = R.GetMappedDataBuf(R.F(0), DataBuf, Len, Type, HasParent, IsFixed, Native);
  ASSERT_NE(Mapped, DataBuf);
  EXPECT_EQ(Type, dtWStr);
  EXPECT_EQ(String(static_cast<char16_t *>(Mapped), Len), u"77");
  EXPECT_FALSE(HasParent || IsFixed || Native);
  // The converted value lies in memory of its own, apart from the record, and is released here by
  // the caller.
  Marshal::FreeHGlobal(Mapped);
}

TEST(RkRecordSetMapping, DatesReachTheConverterAsDayNumbers) {
  RegisterTestConverters();
  for (bool Fails : {false, true}) {
    SCOPED_TRACE(Fails);
    TSynthRecordSet R;
    R.Types = {dtInt32, Fails ? dtTime : dtDate};
    // The id column has type 0, which the rule for DBDate does not match, so only the second field
    // is converted.
    R.DBTypes = {0, DBDate};
    AddRule(R.DataTypeMap(), u"", DBDate, dtInt32);
    R.Total = 1;
    R.Open();
    R.GetNextRecord(nullptr);
    TFieldDesc &F = R.F(1);
    ASSERT_NE(static_cast<TRkFieldDesc &>(F).OnDemandConverter(), nullptr);
    uint8_t *DataBuf = R.GetCurrentItem()->RecordData() + F.DataOffset();
    const double Stored = Fails ? 0.5 : 45000.0;  // a date-time number in the record
    // Written directly into the record because the provider leaves this field null; GetFieldData
    // below is handed the data address and reads from there.
    std::memcpy(DataBuf, &Stored, sizeof(Stored));
    Integer Out = 0;
    Word Len = 0;
    if (Fails) {
      EXPECT_THROW(R.GetFieldData(F, DataBuf, Len, &Out, true), EDataMappingError);
      continue;  // the converter-form buffer is released (the leak check sees it)
    }
    R.GetFieldData(F, DataBuf, Len, &Out, true);
    // The expected day number comes from the set's own date reader, so the converter path is
    // checked against a second path.
    Integer Expected = 0;
    R.GetDateFromBuf(DataBuf, &Expected, false, TDateFormat::dfDate);
    EXPECT_EQ(Out, Expected);
    // Tells the two ways of counting apart: the stored 45000 passed on unchanged would be far
    // below this bound.
    EXPECT_GT(Out, 693000);  // counted from 0001-01-01
  }
}

// ---- Encryption state ------------------------------------------------------------------

TEST(RkRecordSetEncryption, StateBitsFollowNullsAndNeedAnEncryptor) {
  TSynthRecordSet R;
  R.Types = std::vector<Word>(10, dtWStr);
  R.Prepare();
  // Nine of the ten fields get a decryptor, so the ninth needs a second state byte and the tenth
  // has no state at all.
  for (Integer I = 0; I < 9; ++I) {
    static_cast<TRkFieldDesc &>(R.F(I)).SetDecryptor([](void *, Word, Cardinal &, TRkDecryptedDataType &) {});
  }
  R.UpdateRecordSize();
  EXPECT_EQ(static_cast<TRkFieldDesc &>(R.F(8)).EncryptState(), 256 + 1);
  // Filled with ones, so the checks after InitRecord show that it really clears the encryption
  // bits.
  std::vector<uint8_t> Rec(size_t(R.RecordSize()), 0xFF);
  R.InitRecord(Rec.data());
  for (Integer I = 0; I < 10; ++I) {
    EXPECT_FALSE(R.GetEncrypted(R.F(I), Rec.data())) << I;
  }
  // Giving a field a value also marks it as encrypted if it has a decryptor; field 9 has none and
  // stays unmarked. Making the field null again takes the mark away.
  R.SetNull(R.F(8), Rec.data(), false);
  R.SetNull(R.F(9), Rec.data(), false);
  EXPECT_TRUE(R.GetEncrypted(R.F(8), Rec.data()));
  EXPECT_FALSE(R.GetEncrypted(R.F(9), Rec.data()));
  EXPECT_EQ(Rec[size_t(R.EncryptStateOffset() + 1)], 0x01);
  R.SetNull(R.F(8), Rec.data(), true);
  EXPECT_FALSE(R.GetEncrypted(R.F(8), Rec.data()));

  // Listed fields count as encrypted only with an encryptor.
  R.SetProp(prEncryptedFields, String(u"ID, NAME"));
  EXPECT_FALSE(R.IsEncryptedField(u"ID"));
  EXPECT_TRUE(R.IsEncryptableDataType(dtWideMemo));
  EXPECT_FALSE(R.IsEncryptableDataType(dtInt32));
}

TEST(RkRecordSetEncryption, ListedFieldsAreDecryptedAsTheyAreFetched) {
  TRkEncryptor Enc;
  const TBytes Key = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  Enc.SetKey(Key);
  // A value whose digest does not match is then dropped and reads as null instead of raising an
  // error; row 5 below depends on it.
  Enc.SetInvalidHashAction(TRkInvalidHashAction::ihSkipData);
  // The lambda takes the length before the type, EncryptValue the type before the length. The
  // length is in bytes.
  auto Sealed = [&](const void *Data, Cardinal Length, Word Kind) { return Enc.EncryptValue(Data, Kind, Length); };
  TSynthRecordSet R;
  // ID, FLAG, NAME (UTF-16), X4 (8-bit, column SECRET_A), X5 (UTF-16, not listed).
  R.Types = {dtInt32, dtInt8, dtWStr, dtAStr, dtWStr};
  R.ActualNames = {String(), String(), String(), u"SECRET_A", String()};
  // Encrypted values are stored as hex text, which is much longer than the clear text, so the
  // fields need this room.
  R.TextLength = 250;
  R.AnsiLength = 250;
  R.Total = 6;
  // Odd rows were stored encrypted, even rows in the clear; row 5's digest was damaged.
  R.Fill = [&](void *Rec, Integer Id) {
    const String Name = u"name " + IntToStr(Id);
    const AnsiString Ansi = "a" + std::to_string(Id);
    if (Id % 2 == 1) {
      // A UTF-16 character takes two bytes, hence twice the size; the 8-bit text below is passed
      // with its plain size.
      Variant N = Sealed(Name.data(), Cardinal(2 * Name.size()), dtWStr);
      if (Id == 5) {
        String Hex = N.AsString();
        // Replaces the last digit by another valid one, so the text can still be read as hex and
        // only the digest check fails.
        Hex.back() = Hex.back() == u'0' ? u'1' : u'0';
        N = Hex;
      }
      R.PutFieldAsVariant(R.F(2), Rec, N);
      R.PutFieldAsVariant(R.F(3), Rec, Sealed(Ansi.data(), Cardinal(Ansi.size()), dtAStr));
      R.PutFieldAsVariant(R.F(4), Rec, Sealed(Name.data(), Cardinal(2 * Name.size()), dtWStr));
    } else {
      R.PutFieldAsVariant(R.F(2), Rec, Name);
      R.PutFieldAsVariant(R.F(3), Rec, Variant(Ansi));
      R.PutFieldAsVariant(R.F(4), Rec, Name);
    }
  };
  // Set before Open, because decryptors are bound to the listed fields while the set is being
  // prepared.
  R.SetEncryptor(&Enc);
  R.SetProp(prEncryptedFields, String(u"NAME, SECRET_A"));
  R.Open();
  auto &Name = static_cast<TRkFieldDesc &>(R.F(2));
  auto &Secret = static_cast<TRkFieldDesc &>(R.F(3));
  auto &Other = static_cast<TRkFieldDesc &>(R.F(4));
  EXPECT_TRUE(Name.Decryptor() && Name.Encryptor());
  EXPECT_TRUE(Secret.Decryptor()) << "listed by its column name";
  EXPECT_FALSE(Other.Decryptor());
  EXPECT_EQ(Name.EncryptState(), 1);
  // Bits are given out among the encrypted fields only: the third and fourth fields of the set
  // have bits 0 and 1.
  EXPECT_EQ(Secret.EncryptState(), 2);
  EXPECT_EQ(Other.EncryptState(), -1);
  for (Integer Id = 1; Id <= 6; ++Id) {
    SCOPED_TRACE(Id);
    R.GetNextRecord(nullptr);
    ASSERT_FALSE(R.Eof());
    void *Rec = R.GetCurrentItem()->RecordData();
    ASSERT_EQ(R.CurrentId(), Id);
    Variant V;
    if (Id == 5) {
      EXPECT_TRUE(R.GetNull(Name, Rec)) << "a value that fails its digest reads as null";
      EXPECT_FALSE(R.GetEncrypted(Name, Rec));
    } else {
      R.GetFieldAsVariant(Name, Rec, V);
      EXPECT_EQ(StringToUtf8(V.AsString()), "name " + std::to_string(Id));
      // Clear text in a listed field is taken as it is and not marked, so encrypted and clear rows
      // can stand in one column.
      EXPECT_EQ(R.GetEncrypted(Name, Rec), Id % 2 == 1);
    }
    R.GetFieldAsVariant(Secret, Rec, V);
    // In row 5 only NAME was damaged, so this field still decrypts there: one bad value does not
    // spoil its neighbours.
    EXPECT_EQ(V.AsAnsiString(), "a" + std::to_string(Id));
    EXPECT_EQ(R.GetEncrypted(Secret, Rec), Id % 2 == 1);
    R.GetFieldAsVariant(Other, Rec, V);
    // Searching backwards from position 0 can match at the start only, so this is a test for the
    // prefix.
    EXPECT_EQ(StringToUtf8(V.AsString()).rfind(Id % 2 == 1 ? "5155494C" : "name", 0), 0u) << "not listed: as stored";
    // A new value written into the record is clear text to encrypt on its way out.
    if (Id == 2) {
      R.PutFieldAsVariant(Name, Rec, String(u"changed"));
      EXPECT_TRUE(R.GetEncrypted(Name, Rec));
    }
  }
}

TEST(RkRecordSetEncryption, OnlyTextAndBinaryFieldsCanBeListed) {
  // Gives the type a name for the error message. Where no name is known for the database type, the
  // message shows the number of the data type instead.
  DBTypeInfos().Add(60001, u"test integer", false, false);
  struct TCase {
    const char *Name;
    String Listed;
    std::vector<Word> DBTypes;
    std::string Failure;  // empty: accepted
  };
  const TCase Cases[] = {
      {"a text field", u"NAME", {}, ""},
      {"an integer of a known database type", u"ID", {60001}, "Data type can't be encrypted: test integer"},
      {"an integer of an unknown database type",
       u"FLAG",
       {},
       "Data type can't be encrypted: " + std::to_string(dtInt8)},
  };
  TRkEncryptor Enc;
  Enc.SetKey(TBytes(16, 1));
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TSynthRecordSet R;
    R.DBTypes = C.DBTypes;
    R.SetEncryptor(&Enc);
    R.SetProp(prEncryptedFields, C.Listed);
    if (C.Failure.empty()) {
      R.Prepare();
      EXPECT_TRUE(static_cast<TRkFieldDesc &>(R.F(2)).Decryptor());
    } else {
      // The list is accepted when it is set; the type check comes in Prepare, when the fields are
      // known.
      EXPECT_EQ(StringToUtf8(MessageOf([&] { R.Prepare(); })), C.Failure);
    }
  }
  // Without an encryptor the list binds nothing.
  TSynthRecordSet R;
  R.SetProp(prEncryptedFields, String(u"NAME"));
  R.Prepare();
  EXPECT_FALSE(static_cast<TRkFieldDesc &>(R.F(2)).Decryptor());
}

}  // namespace
}  // namespace qn::test
