// The read-ahead stream on its own: page filling and boundaries, values and sizes that span
// pages, the string reads of its buffer provider, and the end of a result.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "pg/PgBinaryConverter.h"
#include "pg/PgSQLProtocol30.h"
#include "pg/PgSQLReader.h"
#include "pg/support/MemoryVio.h"
#include "pg/support/PgFakeServer.h"

namespace qn {
namespace {

constexpr Integer Data = TPgSQLReadStream::PageDataSize;

std::string Value(const std::string &Bytes) {
  uint32_t L = static_cast<uint32_t>(Bytes.size());
  std::string H = {static_cast<char>(L >> 24), static_cast<char>(L >> 16), static_cast<char>(L >> 8),
                   static_cast<char>(L)};
  return H + Bytes;
}

void Write(TPgSQLReadStream &S, const std::string &Bytes) {
  S.WriteBytes(Bytes.data(), static_cast<Integer>(Bytes.size()));
}

TEST(PgSQLReadStream, PagesFillToTheirDataSizeBeforeANewOne) {
  TPgSQLStatement Stmt;
  TPgSQLReadStream &S = Stmt.ReadStream();
  EXPECT_FALSE(S.HasData());
  Write(S, std::string(static_cast<size_t>(Data - 1), 'a'));
  Write(S, "b");
  EXPECT_EQ(S.PageCount(), 1) << "exactly full";
  Write(S, "c");
  EXPECT_EQ(S.PageCount(), 2);
  Write(S, std::string(static_cast<size_t>(Data) * 2, 'd'));
  EXPECT_EQ(S.PageCount(), 4);
  std::string Back(static_cast<size_t>(Data) * 3 + 1, '\0');
  S.ReadBuffer(Back.data(), static_cast<Integer>(Back.size()));
  EXPECT_EQ(Back.substr(static_cast<size_t>(Data) - 2, 4), "abcd");
  EXPECT_FALSE(S.HasData());
  S.Clear();
  EXPECT_EQ(S.PageCount(), 1);
  EXPECT_FALSE(S.HasData());
}

// Described: a statement with Columns text columns, described over an in-memory transport.
void Described(TPgSQLProtocol30 &P, TPgSQLStatement &Stmt, size_t Columns) {
  auto V = std::make_unique<test::TMemoryVio>();
  V->Feed(test::PgMessage('1', "") + test::PgMessage('t', test::Int16BE(0)) +
          test::RowDescription(std::vector<std::string>(Columns, "c")) + test::ReadyForQuery());
  P.Net().SetVio(std::move(V));
  P.PrepareStmt(Stmt, u"X", TParsedSQLType::qtUnknown, {});
  ASSERT_EQ(Stmt.FieldsCount(), static_cast<Integer>(Columns));
}

TEST(PgSQLReadStream, RowsAreDeliveredAcrossPageBoundaries) {
  // The first row ends Shift bytes before the page end, so the next size field or value
  // straddles the boundary.
  for (Integer Shift : {0, 1, 2, 3, 4, 5, 100}) {
    SCOPED_TRACE(Shift);
    TPgSQLProtocol30 P;
    TPgSQLStatement Stmt;
    Described(P, Stmt, 2);
    TPgSQLReadStream &S = Stmt.ReadStream();
    const std::string First(static_cast<size_t>(Data - Shift - 4 - 8 - 4), 'x');
    Write(S, Value("12345678") + Value(First));
    Write(S, Value("abcdefghij") + Value(std::string(70000, 'z')));
    Write(S, std::string("\xff\xff\xff\xff", 4) + Value(std::string(1, '\0') + "after"));
    S.SetIsLastRow(true);
    std::vector<std::string> Got;
    auto Take = [&](TPgBufferProvider &Src, Integer Size, void *, Integer Row, Integer Col) {
      if (Size < 0) {
        Got.push_back("<null>");
        return;
      }
      Integer N = Size;
      const TBytes &B = Src.ReadStringAsBytes(N);
      std::string V(B.begin(), B.begin() + N);
      if (N < Size) {  // stopped at a zero byte: the rest is still there
        Integer Rest = Size - N;
        std::string More(static_cast<size_t>(Rest), '\0');
        Src.ReadBytes(More.data(), 0, Rest);
        V += "|" + More.substr(1);
      }
      Got.push_back(std::to_string(Row) + ":" + std::to_string(Col) + ":" +
                    (V.size() > 12 ? std::to_string(V.size()) + V.substr(V.size() - 1) : V));
    };
    EXPECT_EQ(S.FetchStmt(P, 10, nullptr, Take), 3);
    EXPECT_EQ(Got,
              (std::vector<std::string>{"0:0:12345678", "0:1:" + std::to_string(First.size()) + "x", "1:0:abcdefghij",
                                        "1:1:70000z", "<null>", "2:1:" + std::string("\0after", 6)}))
        << "a zero byte inside a value is part of it";
    EXPECT_EQ(S.FetchStmt(P, 10, nullptr, Take), 0);
  }
}

TEST(PgSQLReadStream, AValueReadAtAnotherSizeFailsAloneAndTheRowsGoOn) {
  // Readers that take less than the value's bytes, or fail, on the first column of row 0.
  for (bool Throws : {false, true}) {
    SCOPED_TRACE(Throws);
    TPgSQLProtocol30 P;
    TPgSQLStatement Stmt;
    Described(P, Stmt, 2);
    TPgSQLReadStream &S = Stmt.ReadStream();
    Write(S, Value("abcdef") + Value("xyz"));
    Write(S, Value("3") + Value("4"));
    S.SetIsLastRow(true);
    std::vector<std::string> Got;
    bool First = true;
    auto Misread = [&](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer) {
      if (std::exchange(First, false)) {
        Src.ReadByte();
        if (Throws) {
          throw EConvertError("bad");
        }
        return;
      }
      Got.push_back(StringToUtf8(Src.ReadString(Size)));
    };
    EXPECT_ANY_THROW(S.FetchStmt(P, 1, nullptr, Misread));
    EXPECT_EQ(S.FetchStmt(P, 10, nullptr, Misread), 1);
    EXPECT_EQ(Got, (std::vector<std::string>{"3", "4"}));
  }
}

// Rows read ahead are read by each value's own length, like the first block: a 3-byte
// int4 in row 100 of 120 is refused, not read with a byte of the next value.
TEST(PgSQLReadStream, AShortBinaryValueInALaterRowIsRefused) {
  TPgSQLProtocol30 P;
  TPgSQLStatement Stmt;
  Described(P, Stmt, 2);
  TPgSQLReadStream &S = Stmt.ReadStream();
  for (int Row = 0; Row < 120; ++Row) {
    const std::string Int = Row == 99 ? std::string("\x00\x01\x00", 3) : test::Int32BE(Row);
    Write(S, Value(Int) + Value("after"));
  }
  S.SetIsLastRow(true);
  std::vector<Integer> Ints;
  auto Take = [&](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer Col) {
    alignas(8) Byte Buf[16] = {};
    TPgBinaryConverter::ReadValue(Src, Size, Buf, Col == 0 ? dtInt32 : dtAStr, 0, false, TPgWireSettings());
    if (Col == 0) {
      Integer V = 0;
      std::memcpy(&V, Buf, 4);
      Ints.push_back(V);
    }
  };
  EXPECT_EQ(S.FetchStmt(P, 25, nullptr, Take), 25) << "the first block";
  EXPECT_EQ(S.FetchStmt(P, 25, nullptr, Take), 25);
  EXPECT_EQ(S.FetchStmt(P, 25, nullptr, Take), 25);
  EXPECT_EQ(S.FetchStmt(P, 24, nullptr, Take), 24);
  try {
    S.FetchStmt(P, 25, nullptr, Take);
    ADD_FAILURE() << "the short value was read";
  } catch (const EPgError &E) {
    EXPECT_EQ(E.ErrorCode(), u"08P01");
    EXPECT_EQ(E.Message(), u"Malformed integer value of 3 bytes from the server");
  }
  ASSERT_EQ(Ints.size(), 99u);
  EXPECT_EQ(Ints.back(), 98);
}

TEST(PgSQLReadStream, ProviderReadsValuesAndStrings) {
  TPgSQLStatement Stmt;
  TPgSQLReadStream &S = Stmt.ReadStream();
  // A zero-terminated text put across the page boundary, then typed values.
  Write(S, std::string(static_cast<size_t>(Data - 3), '-'));
  Write(S, std::string("abcdef\0", 7) + std::string("\x01\x02\xff\xfe\x00\x00\x00\x00\x00\x00\x00\x07", 12));
  float F = 1.5f;
  Cardinal FB;
  std::memcpy(&FB, &F, 4);
  FB = SwapCardinal(FB);
  S.WriteBytes(&FB, 4);
  S.SetIsLastRow(true);
  TPgBufferProvider &B = S.BufferProvider();
  Integer Skip = Data - 3;
  B.ReadStringAsBytes(Skip);
  EXPECT_EQ(Skip, Data - 3);
  Integer Zero = 0;
  EXPECT_TRUE(B.ReadStringAsBytes(Zero).empty());
  EXPECT_EQ(Zero, 0) << "a count of 0 reads nothing";
  EXPECT_EQ(B.ReadString(-1), u"abcdef") << "up to the zero byte, which is consumed";
  EXPECT_EQ(B.ReadWord(), 0x0102);
  EXPECT_EQ(B.ReadInt16(), -2);
  EXPECT_EQ(B.ReadInt64(), 7);
  EXPECT_EQ(B.ReadSingle(), 1.5f);
  EXPECT_FALSE(S.HasData());
  EXPECT_THROW(B.ReadByte(), EPgError) << "the result has ended";
}

TEST(PgSQLReadStream, PrefetchOnAnEngineThatIsNotFetchingMarksTheLastRow) {
  TPgSQLProtocol30 P;
  TPgSQLStatement Stmt;
  TPgSQLReadStream &S = Stmt.ReadStream();
  EXPECT_EQ(S.PrefetchStmt(P), 0);
  EXPECT_TRUE(S.IsLastRow());
  S.Reset(&P);
  EXPECT_FALSE(S.IsLastRow());
  P.Reader().CheckLastError();
  EXPECT_TRUE(P.Reader().IsStopped());
}

// A DataRow reaches the stream exactly as its columns came (sizes big-endian), whether it
// is short or long; a bad row is refused and, when short, leaves nothing in the stream.
TEST(PgSQLReadStream, DataRowsReachTheStreamAsReceivedOrAreRefused) {
  const std::string Null("\xff\xff\xff\xff", 4);
  const std::string Long(70000, 'L');
  struct TCase {
    const char *Name;
    std::string Body;  // the message body after the column count of 2
    bool Good;
    bool Short;  // within the size checked in one piece
  };
  const TCase Cases[] = {
      {"text and null", Value("abc") + Null, true, true},
      {"empty and text", Value("") + Value("x"), true, true},
      {"a long value", Value(Long) + Value("y"), true, false},
      {"a long value and null", Null + Value(Long), true, false},
      {"size beyond the row", Value("ab") + test::Int32BE(10) + "abc", false, true},
      {"bytes after the last column", Value("ab") + Value("c") + "z", false, true},
      {"size field cut short", Value("ab") + "\x00\x00", false, true},
      {"size below -1", Value("ab") + test::Int32BE(-2), false, true},
      {"one column missing", Value("ab"), false, true},
      {"a long row with a size beyond it", Value(Long) + test::Int32BE(100000) + "abc", false, false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TPgSQLProtocol30 P;
    TPgSQLStatement Stmt;
    Described(P, Stmt, 2);
    auto V = std::make_unique<test::TMemoryVio>();
    // The type byte is read by the caller, as the message loop does.
    V->Feed(test::PgMessage('D', test::Int16BE(2) + C.Body).substr(1) + test::ReadyForQuery());
    P.Net().SetVio(std::move(V));
    TPgSQLReadStream &S = Stmt.ReadStream();
    if (C.Good) {
      P.ReadDataRowToStream(Stmt, S);
      std::string Got(C.Body.size(), '\0');
      S.ReadBuffer(Got.data(), static_cast<Integer>(Got.size()));
      EXPECT_EQ(Got, C.Body);
      EXPECT_FALSE(S.HasData());
      continue;
    }
    String Message;
    try {
      P.ReadDataRowToStream(Stmt, S);
    } catch (const Exception &E) {
      Message = E.Message();
    }
    EXPECT_EQ(Message, u"Malformed server message : D");
    if (C.Short) {
      EXPECT_FALSE(S.HasData()) << "nothing of a refused row is handed on";
    }
  }
}

}  // namespace
}  // namespace qn
