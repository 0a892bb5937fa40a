/*
 * Checks the mapping between SSH algorithm names and enum values, the collections that hold the
 * choices, and the text and default helpers around them. Names go through TSshNames and
 * CipherFactory, whose failures are told apart by error code. The collections are filled from
 * defaults or from comma-separated text and read back as text, so the order of their items is
 * tested as well. The last test follows the host key items into the list that is offered to a
 * server, with key types moved to the front or left out.
 */
#include <gtest/gtest.h>

#include "nvbase/NvConsts.h"
#include "ssh/SSHUtils.h"

namespace qn {
namespace {

TEST(SSHUtils, AlgorithmNamesMapBothWays) {
  // Walks the enum by number from 0, so its values must have no gaps. A value added behind the one
  // named here would not be tested until the bound is moved.
  for (int I = 0; I <= static_cast<int>(TNvHMACAlgorithm::hmacSHA2_512_etm); ++I) {
    const auto A = static_cast<TNvHMACAlgorithm>(I);
    EXPECT_EQ(TSshNames::SSH2NameToHMACAlgorithm(TSshNames::HMACAlgorithmToSSH2Name(A)), A);
    EXPECT_EQ(TSshNames::IsEtm(A), TSshNames::HMACAlgorithmToSSH2Name(A).find("-etm@") != AnsiString::npos);
  }
  for (int I = 0; I <= static_cast<int>(TNvKeyExchangeAlgorithm::keDHExchSha1); ++I) {
    const auto A = static_cast<TNvKeyExchangeAlgorithm>(I);
    const AnsiString Names = TSshNames::KeyExchangeAlgorithmToSSH2Name(A);
    // Every name of a method (the Curve25519 one has two) maps back to it.
    size_t Start = 0;
    // The bound is inclusive, and End + 1 steps past it to finish. For "a,b" the pieces are [0,1)
    // and [2,3), then Start is 4 and the loop ends.
    while (Start <= Names.size()) {
      size_t End = std::min(Names.find(',', Start), Names.size());
      EXPECT_EQ(TSshNames::SSH2NameToKeyExchangeAlgorithm(Names.substr(Start, End - Start)), A) << Names;
      Start = End + 1;
    }
  }
  EXPECT_EQ(TSshNames::KeyExchangeAlgorithmToSSH2Name(TNvKeyExchangeAlgorithm::keCurve25519Sha256),
            "curve25519-sha256,curve25519-sha256@libssh.org");
  EXPECT_EQ(TSshNames::GetHMACSize(TNvHMACAlgorithm::hmacSHA2_512_etm), 64);
  EXPECT_EQ(TSshNames::KeyExchangeHashAlgorithm(TNvKeyExchangeAlgorithm::keECDHSha2Nistp384),
            TNvHashAlgorithm::haSHA384);
  EXPECT_EQ(TSshNames::SSH2NameToCompressionAlgorithm("zlib@openssh.com"), TNvCompressionAlgorithm::csaZLibOpenSSH);
  struct TBad {
    const char *Name;
    TNvErrorCode Code;
    std::function<void(AnsiStringView)> Map;
  };
  // One unknown name for each mapping. The errors share one exception class, so the code is what
  // tells a caller which list held the bad name.
  const TBad Bad[] = {
      {"hmac-md5", TNvErrorCode::seInvalidHashAlgorithm,
       [](AnsiStringView N) { TSshNames::SSH2NameToHMACAlgorithm(N); }},
      {"sntrup761x25519-sha512@openssh.com", TNvErrorCode::seInvalidKeyExchangeAlgorithm,
       [](AnsiStringView N) { TSshNames::SSH2NameToKeyExchangeAlgorithm(N); }},
      {"zlib9", TNvErrorCode::seInvalidCompressionAlgorithm,
       [](AnsiStringView N) { TSshNames::SSH2NameToCompressionAlgorithm(N); }},
      {"twofish-cbc", TNvErrorCode::seInvalidCipherAlgorithm,
       [](AnsiStringView N) { CipherFactory::SSH2NameToCipherAlgorithm(N); }},
  };
  for (const TBad &B : Bad) {
    try {
      B.Map(B.Name);
      ADD_FAILURE() << B.Name;
    } catch (const ENvError &E) {
      EXPECT_EQ(E.ErrorCode(), B.Code) << B.Name;
    }
  }
}

TEST(SSHUtils, CollectionsReadAndWriteNameLists) {
  TNvSSHKeyExchangeAlgorithms Kex;
  TSshUtils::DefaultKeyExchangeAlgorithms(Kex);
  EXPECT_EQ(Kex.AsString(),
            u"curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp521,ecdh-sha2-nistp384,ecdh-sha2-nistp256,"
            u"diffie-hellman-group-exchange-sha256,diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,"
            u"diffie-hellman-group14-sha256");
  TNvSSHHostKeyAlgorithms HostKeys;
  TSshUtils::DefaultHostKeyAlgorithms(HostKeys);
  // These are item names and not yet what is sent: the two items expand to six algorithm names in
  // the offer below.
  EXPECT_EQ(HostKeys.AsString(), u"ssh-rsa,ecdsa");
  // No "ssh-rsa" (SHA-1 signatures) is offered.
  EXPECT_EQ(TSshUtils::HostKeyAlgorithmList(HostKeys),
            u"rsa-sha2-256,rsa-sha2-512,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,ssh-ed25519");

  // Writing: trimmed, lower-cased, empty pieces dropped; the same text changes nothing.
  TNvSSHCiphers Ciphers;
  // Counts notifications. How many the first write causes is left open; the check further down
  // only asks that the same text adds none.
  int Changes = 0;
  Ciphers.SetOnChanged([&](TNvCollection &) { ++Changes; });
  Ciphers.SetAsString(u" AES128-CTR ,, chacha20-poly1305@openssh.com,aes256-gcm@openssh.com");
  ASSERT_EQ(Ciphers.Count(), 3);
  EXPECT_EQ(Ciphers.Items(0).Algorithm, TNvSymmetricAlgorithm::saAES128_ctr);
  EXPECT_EQ(Ciphers.Items(1).Algorithm, TNvSymmetricAlgorithm::saChaCha20Poly1305);
  EXPECT_EQ(Ciphers.Items(2).Algorithm, TNvSymmetricAlgorithm::saAES256_gcm);
  const int After = Changes;
  Ciphers.SetAsString(Ciphers.AsString());
  EXPECT_EQ(Changes, After);
  TNvSSHHMacAlgorithms Macs;
  // The first name is known and the second is not; one unknown name is enough to fail the call.
  EXPECT_THROW(Macs.SetAsString(u"hmac-sha2-256,umac-64@openssh.com"), ENvError);

  TNvSSHConnectionInfo Info;
  EXPECT_EQ(Info.SSHChannelPermissions(), AllSSHChannelPermissions);
  // A new connection info starts with an empty client list until the setter fills it from another
  // collection.
  EXPECT_EQ(Info.CiphersClient().Count(), 0);
  TNvSSHConnectionInfoUtils::SetCiphersClient(Info, Ciphers);
  EXPECT_EQ(Info.CiphersClient().AsString(), Ciphers.AsString());
}

// A limit is a number with an optional unit, and a bare number counts in K: 100 is 100 * 1024 =
// 102400 bytes. 1.5M is 1.5 * 1048576 = 1572864, and 4G is 4294967296, which no longer fits 32
// bits. Units are upper case, so 2g is refused, as are negative values and results too large for
// Int64.
TEST(SSHUtils, RekeyLimitText) {
  struct TCase {
    const char16_t *Text;
    Int64 Bytes;  // -1: conversion error
    // What the argument holds after the call: "4Gtail" is shortened to "4G", while "10 M" keeps
    // its blank.
    const char16_t *Left;
  };
  const TCase Cases[] = {
      {u"", 0, u""},
      {u"1G", 1073741824, u"1G"},
      {u"512K", 524288, u"512K"},
      {u"100", 102400, u"100"},
      {u"1.5M", 1572864, u"1.5M"},
      {u"10 M", 10485760, u"10 M"},
      {u"4Gtail", 4294967296, u"4G"},
      {u"2g", -1, nullptr},
      {u"abc", -1, nullptr},
      {u"-1K", -1, nullptr},
      {u"1e30G", -1, nullptr},
  };
  for (const TCase &C : Cases) {
    // ParseRekeyLimit changes its argument, so each case works on its own copy.
    String Text = C.Text;
    SCOPED_TRACE(StringToUtf8(Text));
    if (C.Bytes < 0) {
      EXPECT_THROW(ParseRekeyLimit(Text), EConvertError);
      continue;
    }
    EXPECT_EQ(ParseRekeyLimit(Text), C.Bytes);
    EXPECT_EQ(Text, C.Left);
  }
}

TEST(SSHUtils, VersionStringsAndTerminalDefaults) {
  EXPECT_EQ(TSshUtils::ClientVersionString(TNvSSHProtocol::pSSH2), u"SSH-2.0-Mavrel_10.5");
  // Nothing is set here, so the values are the type's own defaults.
  const TNvTerminalInfo T;
  EXPECT_EQ(T.Cols, 80);
  EXPECT_EQ(T.Rows, 25);
  EXPECT_EQ(T.Width, 640);
  EXPECT_EQ(T.Height, 480);
  EXPECT_EQ(T.TerminalType, u"vt100");
}

// The whole text is compared because order matters: in SSH the first cipher of the client's list
// that the server also supports is the one used.
TEST(SSHUtils, DefaultCiphersAreThoseOpenSSHAcceptsByDefault) {
  TNvSSHCiphers Ciphers;
  TSshUtils::DefaultCiphers(Ciphers);
  EXPECT_EQ(Ciphers.AsString(),
            u"aes256-ctr,aes192-ctr,aes128-ctr,aes256-gcm@openssh.com,aes128-gcm@openssh.com,"
            u"chacha20-poly1305@openssh.com");
}

// Preferred types come first in the order given, and the rest keep their default order behind
// them. The key type ssh-rsa stands for both RSA signature names, so preferring P-256 and then RSA
// gives nistp256, the two rsa-sha2 names, then the other three. A type that is not on offer is
// passed over, and a type named twice appears once. Exclusion beats preference, as the last row
// shows, and may leave an empty offer.
TEST(SSHUtils, HostKeyOfferPutsTheTrustedKeyTypesFirst) {
  TNvSSHHostKeyAlgorithms HostKeys;
  TSshUtils::DefaultHostKeyAlgorithms(HostKeys);
  struct TCase {
    const char *Name;
    std::vector<AnsiString> Preferred;
    std::vector<AnsiString> Excluded;
    const char16_t *Offer;
  } Cases[] = {
      {"nothing known",
       {},
       {},
       u"rsa-sha2-256,rsa-sha2-512,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,ssh-ed25519"},
      {"an Ed25519 key",
       {"ssh-ed25519"},
       {},
       u"ssh-ed25519,rsa-sha2-256,rsa-sha2-512,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256"},
      {"a P-256 key, then an RSA key",
       {"ecdsa-sha2-nistp256", "ssh-rsa"},
       {},
       u"ecdsa-sha2-nistp256,rsa-sha2-256,rsa-sha2-512,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ssh-ed25519"},
      {"a type offered by no item, then Ed25519",
       {"ssh-dss", "ssh-ed25519", "ssh-ed25519"},
       {},
       u"ssh-ed25519,rsa-sha2-256,rsa-sha2-512,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256"},
      {"RSA and P-256 refused",
       {},
       {"ssh-rsa", "ecdsa-sha2-nistp256"},
       u"ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ssh-ed25519"},
      {"every type refused",
       {"ssh-ed25519"},
       {"ssh-rsa", "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp256", "ssh-ed25519"},
       u""},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(TSshUtils::HostKeyAlgorithmList(HostKeys, C.Preferred, C.Excluded), C.Offer);
  }
}

}  // namespace
}  // namespace qn
