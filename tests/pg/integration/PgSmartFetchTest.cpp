// Smart fetch of the PostgreSQL record set against the test server (the Redshift pose):
// the open reads the keys of every row, a row's data comes with a window of FetchRows
// rows by key when it is first needed, windows merge into the items they match, a live
// window gives its data back when the next one comes, rows gone from the server leave,
// a refresh reads a window again, and a query without a key fails before any row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLRecordSet.h"
#include "rowstore/MemData.h"
#include "runtime/SysUtils.h"
#include "session/RkProps.h"
#include "session/RkSQLGenerator.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

constexpr Integer Window = 25;
constexpr int Rows = 1000;

class PgSmartFetch : public test::TTestServerTest {
 protected:
  void SetUp() override {
    test::TTestServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    C = std::make_unique<TPgSQLConnection>();
    C->SetServer(Utf8ToString(Server().Host));
    C->SetProp(prPort, static_cast<Integer>(Server().Port));
    C->SetProp(prDatabase, Utf8ToString(Server().Database));
    C->SetUsername(Utf8ToString(Server().Scram.User));
    C->SetPassword(Utf8ToString(Server().Scram.Password));
    C->SetProp(prUseUnicode, true);
    C->SetProp(prCharset, u"UTF8");
    C->SetProp(prAutoCommit, true);
    C->SetProp(prRedshiftConnection, true);
    C->SetProp(prProtocolVersion, static_cast<Integer>(TProtocolVersion::pv30));
    C->Connect(String());
    T = "sf_rs_" + std::to_string(getpid());
    Psql("DROP TABLE IF EXISTS " + T + "; CREATE TABLE " + T +
         " (id int PRIMARY KEY, t varchar(20), n numeric(12,2)); INSERT INTO " + T +
         " SELECT g, 'r' || g, g / 4.0 FROM generate_series(1, " + std::to_string(Rows) + ") g");
  }
  void TearDown() override {
    R.reset();
    if (C != nullptr) {
      C->Disconnect();
      Psql("DROP TABLE IF EXISTS " + T);
    }
  }
  void Psql(const std::string &SQL) {
    const test::TPsqlResult Res = test::RunPsql(Server(), Server().Scram, SQL);
    ASSERT_EQ(Res.ExitCode, 0) << Res.Err << "\n" << SQL;
  }
  // Open: a smart fetch over SQL, keyed by the catalog's key of the table, with the named
  // prefetched fields.
  void Open(const std::string &SQL, bool LiveBlock, const String &Prefetched = String()) {
    R = std::make_unique<TPgSQLRecordSet>();
    R->SetConnection(C.get());
    R->SetProp(prExtendedFieldsInfo, true);
    R->SetProp(prFetchRows, Window);
    R->SetProp(prLiveBlockOnSmartFetch, LiveBlock);
    R->SetProp(prPrefetchedFields, Prefetched);
    const std::string Table = T;
    R->SetGetDBKeyList([Table](const String &Name, const String &) {
      return SameText(Name, Utf8ToString(Table)) ? String(u"id") : String();
    });
    R->SetOnDataChanged([this] { ++DataChanged; });
    R->SetSQL(Utf8ToString(SQL));
    R->SetSmartFetchState(TSmartFetchState::sfMetaInfo);
    R->Open();
  }
  // Item: the item of row No (1-based) in list order.
  PItemHeader Item(int No) const {
    PItemHeader I = R->GetFirstItem();
    for (int K = 1; I != nullptr && K < No; ++K) {
      I = I->Next();
    }
    return I;
  }
  int Int(PItemHeader I, const char *Name) const {
    Variant V;
    R->GetFieldAsVariant(*R->FieldByName(Utf8ToString(Name)), I->RecordData(), V);
    return V.AsInteger();
  }
  std::string Text(PItemHeader I, const char *Name) const {
    Variant V;
    R->GetFieldAsVariant(*R->FieldByName(Utf8ToString(Name)), I->RecordData(), V);
    return StringToUtf8(VarToStr(V));
  }
  // Fetched: the ids of the rows whose data is at hand.
  std::vector<int> Fetched() const {
    std::vector<int> Out;
    for (PItemHeader I = R->GetFirstItem(); I != nullptr; I = I->Next()) {
      if (R->GetFetchState(I->RecordData()) == 1) {
        Out.push_back(Int(I, "id"));
      }
    }
    return Out;
  }
  static std::vector<int> Range(int From, int Count) {
    std::vector<int> Out;
    for (int K = 0; K < Count; ++K) {
      Out.push_back(From + K);
    }
    return Out;
  }

  std::unique_ptr<TPgSQLConnection> C;
  std::unique_ptr<TPgSQLRecordSet> R;
  std::string T;
  int DataChanged = 0;
};

// The open reads every key and no data; a row's data comes with the window around it,
// backwards from the end when too few rows follow.
TEST_F(PgSmartFetch, RowsComeByKeyInWindowsOfFetchRows) {
  Open("SELECT id, t, n FROM " + T + " ORDER BY id", false);
  EXPECT_EQ(R->SmartFetchState(), TSmartFetchState::sfDataByKey);
  EXPECT_EQ(R->RecordCount(), Rows);
  EXPECT_EQ(Fetched(), std::vector<int>{});
  struct TCase {
    const char *Name;
    int Row;
    std::vector<int> NewlyFetched;
  };
  const TCase Cases[] = {
      {"from the first row", 1, Range(1, Window)},
      {"inside a fetched window: nothing", 10, {}},
      {"from the middle", 500, Range(500, Window)},
      {"just before a fetched window: backwards", 490, Range(475, Window)},
      {"near the end: backwards", 990, Range(Rows - Window + 1, Window)},
  };
  std::vector<int> Expected;
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    PItemHeader I = Item(Case.Row);
    ASSERT_TRUE(R->EnsureItemFetched(I));
    EXPECT_EQ(Int(I, "id"), Case.Row);
    EXPECT_EQ(Text(I, "t"), "r" + std::to_string(Case.Row));
    Expected.insert(Expected.end(), Case.NewlyFetched.begin(), Case.NewlyFetched.end());
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Fetched(), Expected);
  }
  // Every fetched row holds its own values, numerics included.
  for (PItemHeader I = R->GetFirstItem(); I != nullptr; I = I->Next()) {
    if (R->GetFetchState(I->RecordData()) == 1) {
      const int Id = Int(I, "id");
      ASSERT_EQ(Text(I, "t"), "r" + std::to_string(Id));
      Variant N;
      R->GetFieldAsVariant(*R->FieldByName(u"n"), I->RecordData(), N);
      ASSERT_DOUBLE_EQ(N.AsDouble(), Id / 4.0);
    }
  }
  // Reading a value of a row that holds its keys only fetches its window first.
  EXPECT_EQ(Text(Item(700), "t"), "r700");
  EXPECT_EQ(R->GetFetchState(Item(724)->RecordData()), 1);
  EXPECT_EQ(R->GetFetchState(Item(725)->RecordData()), 0);
  EXPECT_EQ(DataChanged, 0);
  // The command shows the user's query again, with no parameter of its own left.
  EXPECT_EQ(R->GetCommand().Params().Count(), 0);
  EXPECT_EQ(StringToUtf8(R->GetCommand().UserSQL()), "SELECT id, t, n FROM " + T + " ORDER BY id");
}

// A live window gives its data back when the next one is fetched, so the rows in memory
// stay within one window however far the reading goes.
TEST_F(PgSmartFetch, ALiveWindowReleasesThePreviousOne) {
  Open("SELECT id, t, n FROM " + T + " ORDER BY id", true);
  for (int Row = 1; Row <= Rows; Row += 7) {
    PItemHeader I = Item(Row);
    ASSERT_TRUE(R->EnsureItemFetched(I));
    ASSERT_EQ(Int(I, "id"), Row);
    ASSERT_LE(Fetched().size(), static_cast<size_t>(Window)) << "row " << Row;
  }
  // A released row is fetched again when read again.
  PItemHeader First = Item(1);
  EXPECT_EQ(R->GetFetchState(First->RecordData()), 0);
  ASSERT_TRUE(R->EnsureItemFetched(First));
  EXPECT_EQ(Text(First, "t"), "r1");
}

// A copy of a record holds the row's data through the record's reference slot: a live
// window released meanwhile keeps the row (fetch state 2) until the copy lets go; a copy
// of a key-only record read fetches its row and shares the slot.
TEST_F(PgSmartFetch, ACopyKeepsItsRowThroughAReleasedWindow) {
  Open("SELECT id, t, n FROM " + T + " ORDER BY id", true);
  PItemHeader Five = Item(5);
  ASSERT_TRUE(R->EnsureItemFetched(Five));
  EXPECT_EQ(R->RefSlotCount(Five->RecordData()), 101);
  void *Copy = R->AllocRecBuf();
  std::memcpy(Copy, Five->RecordData(), static_cast<size_t>(R->RecordSize()));
  R->AddRef(Copy);
  EXPECT_EQ(R->RefSlotCount(Five->RecordData()), 102);

  PItemHeader Far = Item(100);
  ASSERT_TRUE(R->EnsureItemFetched(Far));
  EXPECT_EQ(R->GetFetchState(Five->RecordData()), 2);
  EXPECT_EQ(R->GetFetchState(Item(6)->RecordData()), 0);
  Variant N;
  R->GetFieldAsVariant(*R->FieldByName(u"n"), Copy, N);
  EXPECT_DOUBLE_EQ(N.AsDouble(), 1.25);
  EXPECT_EQ(Text(Five, "t"), "r5");

  R->ReleaseRef(Copy, false, true);
  EXPECT_EQ(R->GetFetchState(Five->RecordData()), 0);
  EXPECT_EQ(R->RefSlotCount(Five->RecordData()), 0);
  TData::FreeRecBuf(Copy);
  // Read again, the row comes back by key.
  EXPECT_EQ(Text(Five, "t"), "r5");
  EXPECT_EQ(R->GetFetchState(Five->RecordData()), 1);

  // A copy of a key-only record: reading through it fetches the row into both.
  PItemHeader Key = Item(300);
  void *KeyCopy = R->AllocRecBuf();
  std::memcpy(KeyCopy, Key->RecordData(), static_cast<size_t>(R->RecordSize()));
  R->EnsureRecordFetched(KeyCopy, nullptr);
  R->GetFieldAsVariant(*R->FieldByName(u"n"), KeyCopy, N);
  EXPECT_DOUBLE_EQ(N.AsDouble(), 75.0);
  EXPECT_EQ(R->RefSlotCount(Key->RecordData()), 102);
  R->ReleaseRef(KeyCopy, false, true);
  EXPECT_EQ(R->RefSlotCount(Key->RecordData()), 101);
  TData::FreeRecBuf(KeyCopy);
}

// Rows deleted on the server after the open leave when their window comes; the row asked
// for moves to its neighbour and the data-changed event fires. A refresh reads a window
// again by key.
TEST_F(PgSmartFetch, VanishedRowsLeaveAndARefreshReadsAgain) {
  Open("SELECT id, t, n FROM " + T + " ORDER BY id", false);
  PItemHeader First = Item(100);
  ASSERT_TRUE(R->EnsureItemFetched(First));
  EXPECT_EQ(Text(First, "t"), "r100");
  Psql("DELETE FROM " + T + " WHERE id IN (200, 201, 205); UPDATE " + T + " SET t = 'changed' WHERE id = 101");
  PItemHeader I = Item(200);
  ASSERT_TRUE(R->EnsureItemFetched(I));
  EXPECT_EQ(Int(I, "id"), 202);
  EXPECT_EQ(R->RecordCount(), Rows - 3);
  EXPECT_EQ(DataChanged, 1);
  // Record numbers follow the list again.
  EXPECT_EQ(I->Order(), 200);
  EXPECT_EQ(Item(Rows - 3)->Order(), Rows - 3);
  // The fetched row keeps its old value until it is refreshed.
  PItemHeader Changed = Item(101);
  EXPECT_EQ(Text(Changed, "t"), "r101");
  R->RefreshByKey(Changed, 1);
  EXPECT_EQ(Text(Changed, "t"), "changed");
  EXPECT_EQ(Text(Item(102), "t"), "r102");

  // A refresh over several windows reads each again; a row gone there leaves.
  Psql("UPDATE " + T + " SET t = 'x' || id WHERE id IN (103, 140, 160); DELETE FROM " + T + " WHERE id = 150");
  PItemHeader From = Item(100);
  R->RefreshByKey(From, 70);
  EXPECT_EQ(Int(From, "id"), 100);
  EXPECT_EQ(R->RecordCount(), Rows - 4);
  std::vector<std::string> Seen;
  for (PItemHeader I = From; Seen.size() < 70; I = I->Next()) {
    Seen.push_back(Text(I, "t"));
  }
  EXPECT_EQ(Seen[3], "x103");
  EXPECT_EQ(Seen[40], "x140");
  EXPECT_EQ(Seen[49], "r149");
  EXPECT_EQ(Seen[50], "r151");
  EXPECT_EQ(Seen[59], "x160");
}

// Prefetched fields come with the keys: reading one fetches nothing, reading another field
// fetches the window; a row gone from the server is then an error, not its neighbour.
TEST_F(PgSmartFetch, PrefetchedFieldsComeWithTheKeys) {
  Open("SELECT id, t, n FROM " + T + " ORDER BY id", false, u"t");
  ASSERT_EQ(R->SmartFetchState(), TSmartFetchState::sfDataByKey);
  EXPECT_EQ(R->RecordCount(), Rows);
  EXPECT_EQ(Text(Item(50), "t"), "r50");
  EXPECT_EQ(Text(Item(900), "t"), "r900");
  EXPECT_EQ(Fetched(), std::vector<int>{});
  Variant N;
  R->GetFieldAsVariant(*R->FieldByName(u"n"), Item(50)->RecordData(), N);
  EXPECT_DOUBLE_EQ(N.AsDouble(), 50 / 4.0);
  EXPECT_EQ(Fetched(), Range(50, Window));

  Psql("DELETE FROM " + T + " WHERE id = 300");
  PItemHeader Gone = Item(300);
  try {
    R->GetFieldAsVariant(*R->FieldByName(u"n"), Gone->RecordData(), N);
    ADD_FAILURE() << "no exception";
  } catch (const Exception &E) {
    EXPECT_EQ(StringToUtf8(E.Message()), "Record is not found");
  }
  EXPECT_EQ(R->RecordCount(), Rows - 1);
  EXPECT_EQ(Int(Item(300), "id"), 301);

  // With prefetched fields named, the key fields count as prefetched as well.
  EXPECT_EQ(Int(Item(700), "id"), 701);
  const std::vector<int> After = Fetched();
  EXPECT_EQ(std::find(After.begin(), After.end(), 701), After.end());
}

// Without prefetched fields, the key fields come with the keys but count as present only
// with NotFetchPrefetchedFields; otherwise reading one fetches its window.
TEST_F(PgSmartFetch, KeyFieldsFetchNothingOnlyWhenAskedSo) {
  Open("SELECT id, t, n FROM " + T + " ORDER BY id", false);
  const auto IsFetched = [&](int Id) {
    const std::vector<int> F = Fetched();
    return std::find(F.begin(), F.end(), Id) != F.end();
  };
  R->SetNotFetchPrefetchedFields(true);
  EXPECT_EQ(Int(Item(600), "id"), 600);
  EXPECT_FALSE(IsFetched(600));
  R->SetNotFetchPrefetchedFields(false);
  EXPECT_EQ(Int(Item(700), "id"), 700);
  EXPECT_TRUE(IsFetched(700));
}

// The query's parameters go with every statement of the smart fetch; the key parameters
// of a window are numbered after them and go again before the next window.
TEST_F(PgSmartFetch, TheQueryParametersStayWithEveryWindow) {
  R = std::make_unique<TPgSQLRecordSet>();
  R->SetConnection(C.get());
  R->SetProp(prFetchRows, Window);
  R->SetProp(prKeyFields, u"id");
  R->SetSQL(Utf8ToString("SELECT id, t FROM " + T + " WHERE id > :low AND t <> :skip ORDER BY id"));
  ASSERT_EQ(R->GetCommand().Params().Count(), 2);
  R->GetCommand().Params()[0]->SetDataType(dtInt32);
  R->GetCommand().Params()[0]->SetValue(Variant(Integer{600}));
  R->GetCommand().Params()[1]->SetDataType(dtWStr);
  R->GetCommand().Params()[1]->SetValue(Variant(String(u"r650")));
  R->SetSmartFetchState(TSmartFetchState::sfMetaInfo);
  R->Open();
  EXPECT_EQ(R->RecordCount(), Rows - 600 - 1);
  for (int Row : {1, 60, 300, 399}) {
    SCOPED_TRACE(Row);
    PItemHeader I = Item(Row);
    ASSERT_TRUE(R->EnsureItemFetched(I));
    const int Id = 600 + Row + (Row >= 50 ? 1 : 0);
    EXPECT_EQ(Int(I, "id"), Id);
    EXPECT_EQ(Text(I, "t"), "r" + std::to_string(Id));
    EXPECT_EQ(R->GetCommand().Params().Count(), 2);
  }
  // A reopen runs every step again with the same parameters.
  R->Close();
  EXPECT_EQ(R->SmartFetchState(), TSmartFetchState::sfMetaInfo);
  R->Open();
  EXPECT_EQ(R->RecordCount(), Rows - 600 - 1);
  PItemHeader Last = R->GetLastItem();
  ASSERT_TRUE(R->EnsureItemFetched(Last));
  EXPECT_EQ(Int(Last, "id"), Rows);
}

// Without a key the open fails before any row is read, and the command holds the user's
// query again.
TEST_F(PgSmartFetch, AQueryWithoutAKeyFails) {
  const std::string SQL = "SELECT g, 'x' || g AS t FROM generate_series(1, 5) g";
  R = std::make_unique<TPgSQLRecordSet>();
  R->SetConnection(C.get());
  R->SetProp(prFetchRows, Window);
  R->SetGetDBKeyList([](const String &, const String &) { return String(); });
  R->SetSQL(Utf8ToString(SQL));
  R->SetSmartFetchState(TSmartFetchState::sfMetaInfo);
  try {
    R->Open();
    ADD_FAILURE() << "no error";
  } catch (const ESmartFetchError &E) {
    EXPECT_EQ(StringToUtf8(E.Message()), "Key fields not found");
  }
  EXPECT_FALSE(R->Active());
  EXPECT_EQ(StringToUtf8(R->GetCommand().UserSQL()), SQL);
  // Without smart fetch the same record set opens.
  R->SetSmartFetchState(TSmartFetchState::sfNone);
  R->Open();
  R->FetchAll();
  EXPECT_EQ(R->RecordCount(), 5);
}

}  // namespace
}  // namespace qn
