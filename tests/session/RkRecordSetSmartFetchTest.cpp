// The window merge of smart fetch over a synthetic provider whose table lives in memory:
// the data-by-key statement asks for the rows of the key parameters the generator added,
// and the provider answers them in any order, with rows missing or doubled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "rowstore/MemData.h"
#include "runtime/SysUtils.h"
#include "session/RkProps.h"
#include "session/RkRecordSet.h"
#include "session/RkSQLGenerator.h"

namespace qn::test {
namespace {

class TTableCommand : public TRkCommand {
 public:
  TTableCommand() : TRkCommand(RkCommandClass<TTableCommand>()) {}
  static const TSQLParserClass *GetParserClass() { return SQLParserClass<TSQLParser>(); }

  void Prepare() override {
    TRkCommand::Prepare();
    SetCommandType(TCommandType::ctCursor);
  }
  bool GetPrepared() override { return FState == TCursorState::csPrepared; }
  void Execute() override {
    FState = TCursorState::csExecuted;
    SetCommandType(TCommandType::ctCursor);
  }
  TCursorState GetCursorState() override { return FState; }
  void SetCursorState(TCursorState Value) override { FState = Value; }
  String CreateProcCall(const String &, bool, bool) override { return String(); }

 private:
  TCursorState FState = TCursorState::csInactive;
};

// TTableRecordSet: rows (ID, VAL) of Table; the key-only statement reads every ID, a
// data-by-key statement the rows of its key parameters, in the order Answer gives.
class TTableRecordSet : public TRkRecordSet {
 public:
  TTableRecordSet() : TRkRecordSet(RkCommandClass<TTableCommand>()) {
    SetProp(prFetchRows, Integer{4});
    SetProp(prKeyFields, u"ID");
  }
  ~TTableRecordSet() override { Close(); }

  Integer Id(PItemHeader Item) { return Value(Item, 0); }
  Integer Val(PItemHeader Item) { return Value(Item, 1); }
  PItemHeader Item(Integer No) {
    PItemHeader I = GetFirstItem();
    for (Integer K = 1; I != nullptr && K < No; ++K) {
      I = I->Next();
    }
    return I;
  }
  std::vector<Integer> Ids() {
    std::vector<Integer> Out;
    for (PItemHeader I = GetFirstItem(); I != nullptr; I = I->Next()) {
      Out.push_back(Id(I));
    }
    return Out;
  }

  std::map<Integer, Integer> Table;
  // Answer: the ids of a data-by-key answer from the ids asked for.
  std::function<std::vector<Integer>(std::vector<Integer>)> Answer = [](std::vector<Integer> Asked) {
    std::reverse(Asked.begin(), Asked.end());
    return Asked;
  };
  std::vector<std::vector<Integer>> Asked;
  Integer KeysServed = 0;

 protected:
  std::unique_ptr<TDASQLGenerator> CreateSQLGenerator() override {
    TDASQLGenerator Prototype(SQLGeneratorServiceClass<TRecordSetGeneratorService>());
    Prototype.SetIRecordSet(this);
    return Prototype.CloneGenerator();
  }
  void CreateFieldDescs() override {
    const bool KeyOnly = SmartFetchState() == TSmartFetchState::sfKeyOnly;
    const char16_t *const Names[] = {u"ID", u"VAL"};
    for (Integer I = 0; I < (KeyOnly ? 1 : 2); ++I) {
      std::unique_ptr<TFieldDesc> Fd = CreateFieldDesc();
      Fd->SetName(Names[I]);
      Fd->SetActualName(Names[I]);
      Fd->SetDataType(dtInt32);
      Fd->SetSize(GetBufferSize(dtInt32, 0));
      Fd->SetFieldNo(static_cast<Word>(I + 1));
      Fd->SetActualFieldNo(I);
      Fields().Add(std::move(Fd));
    }
  }
  void FetchToBlock(PBlockHeader Block, bool, Integer &RowsObtained) override {
    std::vector<Integer> Rows;
    switch (SmartFetchState()) {
      case TSmartFetchState::sfKeyOnly: {
        // The keys come a block at a time.
        Integer N = 0;
        for (const auto &Row : Table) {
          if (N++ >= KeysServed && static_cast<Integer>(Rows.size()) < Block->ItemCount()) {
            Rows.push_back(Row.first);
          }
        }
        KeysServed += static_cast<Integer>(Rows.size());
        if (KeysServed < static_cast<Integer>(Table.size())) {
          Copy(Block, Rows);
          RowsObtained = static_cast<Integer>(Rows.size());
          return;
        }
        break;
      }
      case TSmartFetchState::sfDataByKey: {
        std::vector<Integer> Keys;
        for (Integer I = 0; I < GetCommand().Params().Count(); ++I) {
          Keys.push_back(GetCommand().Params()[I]->GetValue().AsInteger());
        }
        Asked.push_back(Keys);
        for (Integer K : Answer(Keys)) {
          if (Table.count(K) != 0) {
            Rows.push_back(K);
          }
        }
        break;
      }
      default:
        break;
    }
    Copy(Block, Rows);
    RowsObtained = std::min<Integer>(static_cast<Integer>(Rows.size()), Block->ItemCount());
    GetCommand().SetCursorState(TCursorState::csFetched);
  }

 private:
  void Copy(PBlockHeader Block, const std::vector<Integer> &Rows) {
    const Integer Count = std::min<Integer>(static_cast<Integer>(Rows.size()), Block->ItemCount());
    for (Integer I = 0; I < Count; ++I) {
      void *Rec = BlockManager().Slot(Block, static_cast<size_t>(I))->RecordData();
      for (Integer F = 0; F < Fields().Count(); ++F) {
        TFieldDesc &Field = *Fields()[F];
        if (Field.ActualFieldNo() < 0) {
          continue;
        }
        const Integer V = Field.ActualFieldNo() == 0 ? Rows[size_t(I)] : Table[Rows[size_t(I)]];
        std::memcpy(static_cast<uint8_t *>(Rec) + Field.DataOffset(), &V, sizeof(V));
        SetNull(Field, Rec, false);
      }
    }
  }
  Integer Value(PItemHeader Item, Integer Field) {
    Integer V = 0;
    std::memcpy(&V, Item->RecordData() + Fields()[Field]->DataOffset(), sizeof(V));
    return V;
  }
};

class RkRecordSetSmartFetch : public ::testing::Test {
 protected:
  void OpenTable(Integer Rows) {
    for (Integer I = 1; I <= Rows; ++I) {
      R.Table[I * 10] = I * 100;
    }
    // Fetched windows stay, so that each case shows its own window.
    R.SetProp(prLiveBlockOnSmartFetch, false);
    R.SetSQL(u"SELECT ID, VAL FROM T");
    R.SetSmartFetchState(TSmartFetchState::sfMetaInfo);
    R.Open();
    ASSERT_EQ(R.SmartFetchState(), TSmartFetchState::sfDataByKey);
  }
  TTableRecordSet R;
};

// Rows of a window come back in any order and still land in their own items; a key
// asked for that does not come back takes its item out, and the window goes on.
TEST_F(RkRecordSetSmartFetch, AWindowMergesRowsByTheirKeys) {
  OpenTable(10);
  ASSERT_EQ(R.Ids(), (std::vector<Integer>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  struct TCase {
    const char *Name;
    std::function<std::vector<Integer>(std::vector<Integer>)> Answer;
    std::vector<Integer> Erased;  // rows gone from the table before the window
    Integer Row;                  // the row read
    std::vector<Integer> Asked;   // keys of the statement
    Integer Expected;             // the id the row read has then
  };
  const TCase Cases[] = {
      {"reversed", nullptr, {}, 1, {10, 20, 30, 40}, 10},
      {"doubled rows: each item takes one",
       [](std::vector<Integer> A) {
         A.insert(A.end(), A.begin(), A.end());
         return A;
       },
       {},
       5,
       {50, 60, 70, 80},
       50},
      {"the row read is gone: its neighbour", nullptr, {90}, 9, {90, 100}, 100},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    if (Case.Answer) {
      R.Answer = Case.Answer;
    }
    for (Integer K : Case.Erased) {
      R.Table.erase(K);
    }
    R.Asked.clear();
    PItemHeader I = R.Item(Case.Row);
    ASSERT_TRUE(R.EnsureItemFetched(I));
    ASSERT_EQ(R.Asked.size(), 1u);
    std::vector<Integer> Asked = R.Asked[0];
    std::sort(Asked.begin(), Asked.end());
    std::vector<Integer> Want = Case.Asked;
    std::sort(Want.begin(), Want.end());
    EXPECT_EQ(Asked, Want);
    EXPECT_EQ(R.Id(I), Case.Expected);
    for (PItemHeader P = R.GetFirstItem(); P != nullptr; P = P->Next()) {
      if (R.GetFetchState(P->RecordData()) == 1) {
        EXPECT_EQ(R.Val(P), R.Id(P) * 10) << "row " << R.Id(P);
      }
    }
  }
  EXPECT_EQ(R.Ids(), (std::vector<Integer>{10, 20, 30, 40, 50, 60, 70, 80, 100}));
  EXPECT_EQ(R.RecordCount(), 9);
  // The window's key parameters are gone again.
  EXPECT_EQ(R.GetCommand().Params().Count(), 0);
}

}  // namespace
}  // namespace qn::test
