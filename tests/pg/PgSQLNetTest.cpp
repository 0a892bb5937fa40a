// The message buffer over an in-memory transport: exact bytes written, nested length
// blocks, one transport write per flush, reads across refill boundaries, the string reads
// and the receive errors.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "pg/PgSQLNet.h"
#include "pg/support/MemoryVio.h"

namespace qn {
namespace {

using test::Hex;
using test::TMemoryVio;
using test::ToHex;

// Returns a copy, so later writes or a flush do not change what was captured.
std::string Buffered(const TPgSQLNet &Net) { return std::string(Net.WriteBuffer().begin(), Net.WriteBuffer().end()); }

// Net takes ownership of the transport. The returned reference stays usable only as long as Net
// keeps that transport, so it must not be used after a second Attach on the same Net.
TMemoryVio &Attach(TPgSQLNet &Net) {
  auto Vio = std::make_unique<TMemoryVio>();
  TMemoryVio &Ref = *Vio;
  Net.SetVio(std::move(Vio));
  return Ref;
}

TEST(PgSQLNet, WritesValuesBigEndian) {
  struct TCase {
    const char *Name;
    std::function<void(TPgSQLNet &)> Write;
    const char *Bytes;
  };
  // Expected bytes follow from the values: 16909060 is 0x01020304, and -2 is all ones but for the
  // last bit. The second Int64 has eight different bytes, which would expose swapped halves. The
  // last case copies three bytes from offset 2 of "abcdef", which gives "cde".
  const TCase Cases[] = {
      {"Int32", [](TPgSQLNet &N) { N.WriteInt32(16909060); }, "01 02 03 04"},
      {"Int16", [](TPgSQLNet &N) { N.WriteInt16(-2); }, "ff fe"},
      {"Word", [](TPgSQLNet &N) { N.WriteWord(0xABCD); }, "ab cd"},
      {"Cardinal", [](TPgSQLNet &N) { N.WriteCardinal(0xFFFFFFFEu); }, "ff ff ff fe"},
      {"Int64", [](TPgSQLNet &N) { N.WriteInt64(-2); }, "ff ff ff ff ff ff ff fe"},
      {"Int64 halves", [](TPgSQLNet &N) { N.WriteInt64(0x0102030405060708); }, "01 02 03 04 05 06 07 08"},
      {"Double", [](TPgSQLNet &N) { N.WriteDouble(1.0); }, "3f f0 00 00 00 00 00 00"},
      {"Single", [](TPgSQLNet &N) { N.WriteSingle(1.0f); }, "3f 80 00 00"},
      {"Byte", [](TPgSQLNet &N) { N.WriteByte(0x80); }, "80"},
      {"AnsiString", [](TPgSQLNet &N) { N.WriteAnsiString("ab"); }, "61 62 00"},
      {"empty AnsiString", [](TPgSQLNet &N) { N.WriteAnsiString(""); }, "00"},
      {"String in UTF-8", [](TPgSQLNet &N) { N.WriteString(u"\u00e9x"); }, "c3 a9 78 00"},
      {"empty String", [](TPgSQLNet &N) { N.WriteString(u""); }, "00"},
      {"String after other bytes, a pair and a lone surrogate",
       [](TPgSQLNet &N) {
         N.WriteByte(0x51);
         // The surrogate pair becomes one four-byte sequence, the lone surrogate becomes U+FFFD
         // (ef bf bd), and the euro sign takes three bytes. The byte written before and the string
         // written after show that encoding appends at the right place.
         N.WriteString(u"\U0001F600\xD800\u20AC");
         N.WriteString(u"a");
       },
       "51 f0 9f 98 80 ef bf bd e2 82 ac 00 61 00"},
      {"StringAsBytes",
       [](TPgSQLNet &N) {
         // A zero inside the value is written as it is, and the terminator still follows it.
         N.WriteStringAsBytes({1, 0, 2});
       },
       "01 00 02 00"},
      {"Bytes range", [](TPgSQLNet &N) { N.WriteBytes("abcdef", 2, 3); }, "63 64 65"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A fresh Net without a transport: nothing is sent, so the buffer holds exactly this case's
    // bytes.
    TPgSQLNet Net;
    C.Write(Net);
    EXPECT_EQ(ToHex(Buffered(Net)), C.Bytes);
  }
}

TEST(PgSQLNet, LengthBlocksCountThemselvesAndNest) {
  TPgSQLNet Net;
  Net.WriteByte('Q');
  // The block reserves four bytes that LeaveSizeBlock fills in. The type byte written before it is
  // not counted: 4 for the length itself plus 2 for "x" and its terminator gives 6.
  Net.EnterSizeBlock();
  Net.WriteString(u"x");
  Net.LeaveSizeBlock(true);
  EXPECT_EQ(ToHex(Buffered(Net)), "51 00 00 00 06 78 00");

  Net.ClearWriteBuffer();
  Net.EnterSizeBlock();  // outer: 4 + 1 + (4 + 2) = 11
  Net.WriteByte(0xAA);
  Net.EnterSizeBlock();  // inner, without its own room: 2
  Net.WriteWord(0x0102);
  Net.LeaveSizeBlock(false);
  // Blocks close in reverse order of opening, so leaving the inner one keeps the outer one open.
  EXPECT_EQ(Net.OpenSizeBlocks(), 1);
  Net.LeaveSizeBlock(true);
  EXPECT_EQ(ToHex(Buffered(Net)), "00 00 00 0b aa 00 00 00 02 01 02");
  // Leaving with no block open raises, as there is no reserved length to fill in.
  EXPECT_THROW(Net.LeaveSizeBlock(true), EAssertionFailed);
}

TEST(PgSQLNet, FlushSendsEverythingInOneWrite) {
  TPgSQLNet Net;
  TMemoryVio &Vio = Attach(Net);
  // The result is false when there was nothing to send.
  EXPECT_FALSE(Net.FlushSend());
  EXPECT_EQ(Vio.Writes(), 0) << "an empty buffer makes no transport call";

  // Three complete messages, each a type byte and a length of 4, wait in the buffer until the one
  // flush below.
  for (char Type : {'P', 'D', 'S'}) {
    Net.WriteByte(static_cast<Byte>(Type));
    Net.EnterSizeBlock();
    Net.LeaveSizeBlock(true);
  }
  EXPECT_TRUE(Net.FlushSend());
  EXPECT_EQ(Vio.Writes(), 1);
  EXPECT_EQ(ToHex(Vio.Written()), "50 00 00 00 04 44 00 00 00 04 53 00 00 00 04");
  EXPECT_EQ(Net.GetWriteBufferSize(), 0);
}

TEST(PgSQLNet, ShortWriteRaisesFatalAndKeepsTheBuffer) {
  TPgSQLNet Net;
  TMemoryVio &Vio = Attach(Net);
  // The transport takes only two of the four bytes; a partial write counts as a failure and is not
  // continued.
  Vio.SetWriteLimit(2);
  Net.WriteInt32(7);
  try {
    Net.FlushSend();
    FAIL() << "no error";
  } catch (const EPgError &E) {
    EXPECT_EQ(E.Severity(), TPgSeverity::sFatal);
    EXPECT_EQ(E.IntErrorCode(), 32);
    // A broken pipe: the server closed the connection.
    EXPECT_EQ(E.ErrorCode(), u"08S01");
    EXPECT_EQ(E.Message(), u"The server closed the connection (Broken pipe)");
  }
  // All four bytes are still held, including the two the transport took, and the object is marked
  // as failed.
  EXPECT_EQ(Net.GetWriteBufferSize(), 4);
  EXPECT_TRUE(Net.Failed());
}

TEST(PgSQLNet, FlushWithoutTransportDiscards) {
  TPgSQLNet Net;
  Net.WriteInt32(1);
  // Without a transport the flush still reports true for a filled buffer, and the bytes are
  // dropped.
  EXPECT_TRUE(Net.FlushSend());
  EXPECT_EQ(Net.GetWriteBufferSize(), 0);
}

// Every value of a fixed byte sequence, read back with the stream cut into two receives at
// every possible place: a value across a refill reads as one received whole.
TEST(PgSQLNet, ReadsAcrossEveryRefillBoundary) {
  const std::string Bytes =
      Hex("ab 01 02 ff fe 01 02 03 04 ff ff ff ff ff ff ff fe 3f f0 00 00 00 00 00 00"
          "3f 80 00 00 68 c3 a9 00 7a 7a 78 79 00");
  // Cuts at 0 and at the full size deliver everything in one receive. The two guards below keep an
  // empty chunk from being fed in those cases.
  for (size_t Cut = 0; Cut <= Bytes.size(); ++Cut) {
    SCOPED_TRACE(Cut);
    TPgSQLNet Net;
    TMemoryVio &Vio = Attach(Net);
    if (Cut > 0) {
      Vio.Feed(Bytes.substr(0, Cut));
    }
    if (Cut < Bytes.size()) {
      Vio.Feed(Bytes.substr(Cut));
    }
    EXPECT_EQ(Net.ReadByte(), 0xAB);
    EXPECT_EQ(Net.ReadWord(), 0x0102);
    EXPECT_EQ(Net.ReadInt16(), -2);
    EXPECT_EQ(Net.ReadInt32(), 16909060);
    EXPECT_EQ(Net.ReadInt64(), -2);
    EXPECT_EQ(Net.ReadDouble(), 1.0);
    EXPECT_EQ(Net.ReadSingle(), 1.0f);
    // A count of -1 reads up to the terminator. One of the cuts falls between c3 and a9, so the
    // text may only be decoded once all its bytes are there.
    EXPECT_EQ(Net.ReadString(-1), u"h\u00e9");
    // Count goes in as the wanted length and comes back as the delivered one. Only that many bytes
    // at the start of the returned array belong to the value.
    Integer Count = 2;
    const TBytes &B = Net.ReadStringAsBytes(Count);
    ASSERT_EQ(Count, 2);
    EXPECT_EQ(std::string(B.begin(), B.begin() + 2), "zz");
    EXPECT_EQ(Net.ReadAnsiString(), "xy");
    // The count covers all bytes taken from the transport, terminators included.
    EXPECT_EQ(Net.ReceivedCount(), static_cast<Int64>(Bytes.size()));
  }
}

TEST(PgSQLNet, StringReadsStopWhereTheyShould) {
  struct TCase {
    const char *Input;
    Integer Count;
    Integer Delivered;
    std::string Text;
    Byte Next;
  };
  const TCase Cases[] = {
      {"61 62 00 63", -1, 2, "ab", 0x63},                   // the terminator is consumed
      {"61 62 63", 2, 2, "ab", 0x63},                       // a counted read stops after Count
      {"61 00 62 63", 3, 3, std::string("a\0b", 3), 0x63},  // a zero inside a counted value is part of it
      {"00 63", -1, 0, "", 0x63},                           // an empty zero-terminated string
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Input);
    TPgSQLNet Net;
    Attach(Net);
    static_cast<TMemoryVio *>(Net.Vio())->Feed(Hex(C.Input));
    Integer Count = C.Count;
    const TBytes &B = Net.ReadStringAsBytes(Count);
    // The delivered count leaves out the terminator, so "ab" read with -1 gives 2.
    EXPECT_EQ(Count, C.Delivered);
    EXPECT_EQ(std::string(B.begin(), B.begin() + Count), C.Text);
    // The following byte shows where the read stopped: past the terminator for -1, right after
    // Count bytes otherwise.
    EXPECT_EQ(Net.ReadByte(), C.Next);
  }
}

TEST(PgSQLNet, LongZeroTerminatedStringIsReadWhole) {
  // Longer than the receive buffer and the scratch array: all of it is delivered and the
  // next read starts right after its terminator.
  const std::string Long(3 * TPgSQLNet::ReadBufferSize + 123, 'q');
  TPgSQLNet Net;
  TMemoryVio &Vio = Attach(Net);
  std::string Stream = Long + std::string(1, '\0') + Hex("00 00 00 2a");
  // Three full chunks are followed by one of 128 bytes: the last 123 letters, the terminator and
  // the four-byte integer. The string therefore spans four receives.
  for (size_t I = 0; I < Stream.size(); I += TPgSQLNet::ReadBufferSize) {
    Vio.Feed(Stream.substr(I, TPgSQLNet::ReadBufferSize));
  }
  EXPECT_EQ(Net.ReadAnsiString(), Long);
  EXPECT_EQ(Net.ReadInt32(), 42);

  // A counted read longer than the scratch array too.
  Vio.Feed(Long);
  // There is no terminator in this input, so the read must end by its count alone.
  Integer Count = static_cast<Integer>(Long.size());
  const TBytes &B = Net.ReadStringAsBytes(Count);
  ASSERT_EQ(Count, static_cast<Integer>(Long.size()));
  EXPECT_EQ(std::string(B.begin(), B.begin() + Count), Long);
}

TEST(PgSQLNet, ReceivesAreOf64KiBAndOnlyWhenNeeded) {
  TPgSQLNet Net;
  TMemoryVio &Vio = Attach(Net);
  Vio.Feed(Hex("01 02 03 04 05"));
  EXPECT_EQ(Net.ReadInt32(), 0x01020304);
  // The receive asks for a full 64 KiB even though four bytes were wanted. Five arrived, so one
  // stays buffered.
  EXPECT_EQ(Vio.LargestReceive(), 65536);
  EXPECT_EQ(Net.GetReadBufferAvailable(), 1);
  Integer Zero = 0;
  Net.ReadStringAsBytes(Zero);
  // With a count of zero the null target is never written to.
  Net.ReadBytes(nullptr, 0, 0);
  EXPECT_EQ(Net.ReadByte(), 5);
  Net.ReadStringAsBytes(Zero);  // nothing left: a read of nothing must not wait or fail
  // Everything so far came out of the first receive.
  EXPECT_EQ(Vio.Receives(), 1);

  Vio.Feed(std::string(10, 'a'));
  Vio.Feed(std::string(10, 'b'));
  // Skipping 15 bytes uses up the ten a's and five of the b's, so it has to cross from one receive
  // into the next.
  Net.FlushReceive(15);
  EXPECT_EQ(Net.ReadByte(), 'b');
}

TEST(PgSQLNet, EndOfStreamRaisesFatalWithTheTransportError) {
  struct TCase {
    const char16_t *Text;
    Integer Code;
    const char16_t *Message;
    const char16_t *State;
  };
  // With an error code from the transport, its text becomes the message and the code, written as
  // text, becomes the state.
  const TCase Cases[] = {
      // An end of stream without an error: the server closed the connection.
      {u"", 0, u"The server closed the connection", u"08S01"},
      {u"Connection reset by peer", 10054, u"Connection reset by peer", u"10054"},
  };
  for (const TCase &C : Cases) {
    TPgSQLNet Net;
    TMemoryVio &Vio = Attach(Net);
    // Only one of the four bytes arrives, so the stream ends in the middle of a value.
    Vio.Feed(Hex("01"));
    Vio.SetEndError(C.Text, C.Code);
    try {
      Net.ReadInt32();
      FAIL() << "no error";
    } catch (const EPgError &E) {
      EXPECT_EQ(E.Severity(), TPgSeverity::sFatal);
      EXPECT_EQ(E.Message(), C.Message);
      EXPECT_EQ(E.IntErrorCode(), C.Code);
      EXPECT_EQ(E.ErrorCode(), C.State);
    }
    EXPECT_TRUE(Net.Failed());
    // The lone byte is discarded, so a later read cannot return part of a broken value.
    EXPECT_EQ(Net.GetReadBufferAvailable(), 0);
  }
}

TEST(PgSQLNet, ATransportWhoseWaitAnswersAtOnceStillRunsOutOfTime) {
  // No data and a wait that answers "nothing" without waiting: each pass uses up time, so
  // the time limit ends the receive instead of the loop spinning for ever.
  TPgSQLNet Net;
  Attach(Net);
  // The limit is in seconds. The lower bound below shows that the time was really used up, with a
  // little slack for clock granularity.
  Net.SetTimeLimit(1);
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_THROW(Net.ReadByte(), ERkTimeoutError);
  const double Took = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  EXPECT_GE(Took, 0.9);
  EXPECT_LT(Took, 5.0);
}

TEST(PgSQLNet, NewTransportStartsAfresh) {
  TPgSQLNet Net;
  TMemoryVio &Old = Attach(Net);
  Old.Feed(Hex("01 02 03 04 05"));
  EXPECT_EQ(Net.ReadByte(), 1);
  // Leaves an unsent value and an open size block behind, along with four unread bytes; the new
  // transport must inherit none of them.
  Net.WriteInt32(9);
  Net.EnterSizeBlock();
  TMemoryVio &New = Attach(Net);
  New.Feed(Hex("aa"));
  EXPECT_EQ(Net.ReadByte(), 0xAA) << "the old stream's unread bytes are gone";
  EXPECT_EQ(Net.GetWriteBufferSize(), 0);
  EXPECT_EQ(Net.OpenSizeBlocks(), 0);
}

TEST(PgSQLNet, ProviderReadsThroughTheBuffer) {
  TPgSQLNet Net;
  TMemoryVio &Vio = Attach(Net);
  Vio.Feed(Hex("00 2a 61 62 63 64 00 00 00"));
  TPgNetBufferProvider P(Net);
  EXPECT_EQ(P.ReadInt16(), 42);
  char Buf[8] = {};
  EXPECT_EQ(P.ReadAnsiString(Buf, 2, true), 2);
  EXPECT_STREQ(Buf, "ab");
  // The array is filled with x so that comparing it as a string only succeeds if a terminator was
  // written after "cd". The result 4 counts bytes: two characters of two bytes each.
  char16_t Wide[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(P.ReadWideString(Wide, 2, true), 4);
  EXPECT_EQ(String(Wide), u"cd");
}

TEST(PgSQLNet, ByteOrderSwaps) {
  EXPECT_EQ(SwapWord(0x1234), 0x3412);
  // -2 is 0xFFFE, which swaps to 0xFEFF; the cast makes that a negative SmallInt for the
  // comparison.
  EXPECT_EQ(SwapInt16(-2), static_cast<SmallInt>(0xFEFF));
  EXPECT_EQ(SwapCardinal(0x01020304u), 0x04030201u);
  EXPECT_EQ(SwapInt32(1), 16777216);
}

}  // namespace
}  // namespace qn
