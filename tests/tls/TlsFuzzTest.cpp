// The fuzz checks on real messages and records and on damaged variants of them, in every mode.
#include <gtest/gtest.h>

#include "tls/support/TlsFuzz.h"
#include "tls/support/TlsTestSupport.h"

namespace qn {
namespace {

using test::Hex;

std::vector<TBytes> Damaged(const TBytes &Seed) {
  std::vector<TBytes> R = {Seed, TBytes()};
  for (size_t Cut = 1; Cut < Seed.size(); Cut += 5) {
    R.emplace_back(Seed.begin(), Seed.begin() + static_cast<std::ptrdiff_t>(Cut));
  }
  for (size_t Pos = 0; Pos < Seed.size(); Pos += 3) {
    TBytes Flip = Seed;
    Flip[Pos] ^= 0x81;
    R.push_back(Flip);
    TBytes Big = Seed;
    Big[Pos] = 0xFF;
    R.push_back(Big);
  }
  return R;
}

TEST(TlsFuzz, MessageSeedsHoldTheRules) {
  // A ClientHello of the shape this driver sends, a ServerHello with extensions, a Certificate
  // message and a CertificateRequest.
  const std::vector<TBytes> Seeds = {
      Hex("01000061 0303 " + std::string(64, 'a') +
          " 00 0004 c02f 00ff 01 00 0034"
          "0000 000e 000c 00 0009 6c6f63616c686f7374"
          "0017 0000 ff01 0001 00 000b 0002 0100 000a 0006 0004 001d 0017 000d 0008 0006 0401 0804 0201"),
      Hex("02000046 0303 " + std::string(64, 'b') +
          " 00 c02f 00 001e"
          "ff01 0001 00 0017 0000 000b 0002 0100 0010 0005 0003 026832 002b 0002 0304"),
      Hex("0b00000f 00000c 000004 30020500 000002 3000"),
      Hex("0d00000d 02 0140 0004 0401 0804 0003 300100"),
  };
  for (const TBytes &Seed : Seeds) {
    for (const TBytes &Body : Damaged(Seed)) {
      for (unsigned Sel = 0; Sel < 256; Sel += 11) {
        TBytes In{static_cast<uint8_t>(Sel)};
        In.insert(In.end(), Body.begin(), Body.end());
        EXPECT_EQ(test::CheckTlsMessage(In.data(), In.size()), "") << test::ToHex(In);
      }
    }
  }
  EXPECT_EQ(test::CheckTlsMessage(nullptr, 0), "");
}

TEST(TlsFuzz, RecordSeedsHoldTheRules) {
  const std::vector<TBytes> Seeds = {
      Hex("160303000a 0b000006 000003 010203 1503030002 015a 1703030003 616263"),
      Hex("1703030043a23f7054b62c94d0affafe8228ba55cbefacea42f914aa66bcab3f2b9819a8a5b46b395bd54a9a20441e2b62974e1f5a62"
          "92a2977014bd1e3deae63aeebb21694915e4"),
      Hex("1403030001 01 1503030002 0100"),
      Hex("1703030030 " + std::string(96, '5')),
      Hex("00 0005 68656c6c6f 01 0010 00000000000000000000000000000000 00 4100 " + std::string(200, 'c')),
  };
  for (const TBytes &Seed : Seeds) {
    for (const TBytes &Body : Damaged(Seed)) {
      for (unsigned Mode = 0; Mode < 256; Mode += 13) {
        for (uint8_t Cut : {uint8_t{3}, uint8_t{0x90}}) {
          TBytes In{static_cast<uint8_t>(Mode), Cut};
          In.insert(In.end(), Body.begin(), Body.end());
          EXPECT_EQ(test::CheckTlsRecords(In.data(), In.size()), "") << test::ToHex(In);
        }
      }
    }
  }
}

TEST(TlsFuzz, ClientHandshakeSeedsHoldTheRules) {
  // A ServerHello (ECDHE-RSA GCM, renegotiation info, extended master secret), then a
  // Certificate, a ServerKeyExchange and a ServerHelloDone in one record.
  const std::vector<TBytes> Seeds = {
      Hex("160303003a 02000036 0303 " + std::string(64, 'b') +
          " 00 c02f 00 000e ff01 0001 00 0017 0000 000b 0002 0100"),
      Hex("160303003a 02000036 0302 " + std::string(64, 'c') +
          " 00 002f 00 000e ff01 0001 00 0017 0000 000b 0002 0100"
          "1603020018 0b00000a 000007 000004 30020500 0c000004 03001741 0e000000"),
      // TLS 1.3: a ServerHello with supported_versions and an X25519 share, then a
      // HelloRetryRequest asking for P-256 with a cookie.
      Hex("160303007a 02000076 0303 " + std::string(64, 'd') + " 20 " + std::string(64, '7') +
          " 1301 00 002e 002b 0002 0304 0033 0024 001d 0020 " + std::string(62, '0') + "09"),
      Hex("1603030062 0200005e 0303 cf21ad74e59a6111be1d8c021e65b891c2a211167abb8c5e079e09e2c8a8339c 20 " +
          std::string(64, '7') + " 1301 00 0016 002b 0002 0304 0033 0002 0017 002c 0006 0004 01020304"),
  };
  for (const TBytes &Seed : Seeds) {
    for (const TBytes &Body : Damaged(Seed)) {
      for (uint8_t Mode = 0; Mode < 8; ++Mode) {
        TBytes In{Mode};
        In.insert(In.end(), Body.begin(), Body.end());
        EXPECT_EQ(test::CheckTlsClientHandshake(In.data(), In.size()), "") << test::ToHex(In);
      }
    }
  }
}

TEST(TlsFuzz, ServerHandshakeSeedsHoldTheRules) {
  // ClientHellos: one with supported groups, point formats, signature algorithms, extended
  // master secret, renegotiation info and an empty ticket; one of TLS 1.0 with the
  // renegotiation SCSV and no extensions; then a hello followed by a ClientKeyExchange.
  const std::vector<TBytes> Seeds = {
      Hex("1603010054 01000050 0303 " + std::string(64, 'a') +
          " 00 0004 c02b c009 01 00 0023 000a 0004 0002 0017 000b 0002 0100 000d 0004 0002 0403 0017 0000"
          " ff01 0001 00 0023 0000"),
      Hex("160301002f 0100002b 0301 " + std::string(64, 'b') + " 00 0004 c009 00ff 01 00"),
      // TLS 1.3: supported_versions, groups, signature algorithms and an X25519 share.
      Hex("1603010070 0100006c 0303 " + std::string(64, 'd') + " 00 0002 1301 01 00 0041 002b 0003 020304" +
          " 000a 0004 0002 001d 000d 0004 0002 0403 0033 0026 0024 001d 0020 " + std::string(64, '7')),
      // The same with psk_dhe_ke and a pre_shared_key offering one (unknown) ticket and its binder.
      Hex("16030100a9 010000a5 0303 " + std::string(64, 'd') + " 00 0002 1301 01 00 007a 002b 0003 020304" +
          " 000a 0004 0002 001d 000d 0004 0002 0403 0033 0026 0024 001d 0020 " + std::string(64, '7') +
          " 002d 0002 0101 0029 002f 000a 0004 abcdabcd 00000000 0021 20 " + std::string(64, '5')),
      Hex("1603010037 01000033 0303 " + std::string(64, 'c') + " 00 0002 c02b 01 00 0008 000a 0004 0002 001d" +
          " 1603030025 10000021 20 " + std::string(64, '9')),
  };
  for (const TBytes &Seed : Seeds) {
    for (const TBytes &Body : Damaged(Seed)) {
      for (uint8_t Mode = 0; Mode < 32; Mode += 3) {
        TBytes In{Mode};
        In.insert(In.end(), Body.begin(), Body.end());
        EXPECT_EQ(test::CheckTlsServerHandshake(In.data(), In.size()), "") << test::ToHex(In);
      }
    }
  }
}

TEST(TlsFuzz, Tls13ExtensionSeedsHoldTheRules) {
  const char *Seeds[] = {
      "00"
      "0024001d002099381de560e4bd43d23d8e435a7dbafeb3c06e51c13cae4d5413691e529aaf2c",  // key share, client's
      "01"
      "001d0020c9828876112095fe66762bdbf7c672e156d6cc253b833df1dd69b1b04e751f0f",  // key share, server's
      "00"
      "0017",  // HelloRetryRequest
      "03"
      "000b0005c0ffee00010000000100000020"
      "2111111111111111111111111111111111111111111111111111111111111111",
      "04"
      "0304",
      "05"
      "020304",
      "06"
      "0101",
      "09"
      "00000400",
      "0b"
      "0002abcd",
      "0d"
      "",
  };
  for (const char *Seed : Seeds) {
    for (TBytes Case : Damaged(Hex(Seed))) {
      for (uint8_t Pick = 0; Pick < 14; ++Pick) {
        if (Case.empty())
          Case.push_back(Pick);
        Case[0] = Pick;
        EXPECT_EQ(test::CheckTls13Extension(Case.data(), Case.size()), "") << test::ToHex(Case);
      }
    }
  }
}

}  // namespace
}  // namespace qn
