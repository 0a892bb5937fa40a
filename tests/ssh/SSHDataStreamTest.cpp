#include <gtest/gtest.h>

#include "nvbase/NvConsts.h"
#include "ssh/SSHData.h"
#include "support/Hex.h"

namespace qn {
namespace {

using test::Hex;
using test::ToHex;

TEST(SSHDataStream, WritesEveryKind) {
  TSSH2DataStream S;
  S.WritePacketType(0x14);
  S.WriteBool(true);
  S.WriteBool(false);
  S.WriteInt16(-2);
  S.WriteInt32(-2);
  S.WriteUInt32(0x80000000u);
  S.WriteInt64(0x0102030405060708LL);
  S.WriteBuf(Hex("aabb"));
  S.WriteAsString(Hex("616263"));
  S.WriteAsString(TBytes());
  S.WriteWStr(u"");
  S.WriteWStr(u"h\u00e9");
  S.WriteAStr(u"\u65e5");  // the ANSI code page is UTF-8: three bytes for one character
  EXPECT_EQ(ToHex(S.Written()),
            "14"
            "01"
            "00"
            "fffe"
            "fffffffe"
            "80000000"
            "0102030405060708"
            "aabb"
            "00000003616263"
            "00000000"
            "00000000"
            "0000000368c3a9"
            "00000003e697a5");
  EXPECT_EQ(S.DataLength(), S.ToBytes().size());
  EXPECT_EQ(S.Data().size(), S.Capacity());
  const TBytes Copy = S.ToBytes();
  S.Clear();
  EXPECT_EQ(S.DataLength(), 0u);
  EXPECT_EQ(Copy.size(), 52u);
}

// mpints of RFC 4251 section 5: no needless leading zero bytes, one zero byte in front of a
// set top bit, and zero as the empty string.
TEST(SSHDataStream, MpInts) {
  const struct {
    const char *Magnitude, *Encoded;
  } Cases[] = {
      {"80", "0000000200 80"},
      {"7f", "00000001 7f"},
      {"", "00000000"},
      {"00", "00000000"},
      {"0000", "00000000"},
      {"00007f", "00000001 7f"},
      {"00ff01", "0000000300 ff01"},
      {"09a378f9b2e332a7", "0000000809a378f9b2e332a7"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Magnitude);
    TSSHDataStream S;
    S.WriteAsBigInteger(Hex(C.Magnitude));
    EXPECT_EQ(ToHex(S.Written()), ToHex(Hex(C.Encoded)));
    TSSHDataStream B;
    B.WriteBI(TBigInteger(Hex(C.Magnitude)));
    EXPECT_EQ(ToHex(B.Written()), ToHex(Hex(C.Encoded)));
    TSSHDataReader R(S.Written());
    EXPECT_EQ(R.ReadAsBigInteger(), TBigInteger(Hex(C.Magnitude)));
  }
}

// Bit-count integers read back as written, zero included (a count of 0 and no bytes).
TEST(SSHDataStream, BitCountIntegersRoundTrip) {
  const struct {
    Int64 Value;
    const char *Encoded;
  } Cases[] = {
      {0, "00000000"}, {1, "00000001 01"}, {0x123, "00000009 0123"}, {0xFF, "00000008 ff"}, {0x100, "00000009 0100"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Value);
    TSSH2DataStream S;
    S.WriteBigIntWithBits(TBigInteger(C.Value));
    S.WriteByte(0xEE);
    EXPECT_EQ(ToHex(S.Written()), ToHex(Hex(C.Encoded)) + "ee");
    TSSH2DataReader R(S.Written());
    EXPECT_EQ(R.ReadBigIntWithBits(), TBigInteger(C.Value));
    EXPECT_EQ(R.ReadByte(), 0xEE);
  }
}

// A negative integer has no magnitude encoding: the stream refuses it and stays failed.
TEST(SSHDataStream, NegativeIntegersAreRefused) {
  TSSH2DataStream S;
  EXPECT_THROW(S.WriteBI(TBigInteger(-1)), ENvError);
  EXPECT_THROW(S.WriteByte(1), ENvError);
  S.Clear();
  S.WriteByte(1);
  EXPECT_EQ(S.DataLength(), 1u);
  EXPECT_THROW(S.WriteBigIntWithBits(TBigInteger(-5)), ENvError);
}

TEST(SSHDataStream, Growth) {
  TSSHDataStream Small(16);
  Small.WriteBuf(TBytes(17, 1));
  EXPECT_EQ(Small.Capacity(), 32u);
  TSSHDataStream Large(2048);
  Large.WriteBuf(TBytes(2049, 1));
  EXPECT_EQ(Large.Capacity(), 3072u);
  TSSHDataStream Default;
  EXPECT_EQ(Default.Capacity(), 1024u);
}

}  // namespace
}  // namespace qn
