/*
 * Tests the pieces of SSH key exchange and connection setup that can be called without a server:
 * algorithm negotiation, key derivation, prime checks, the server's version line and the
 * connection parameters. Tables pair an input with the expected result or TNvErrorCode, and
 * refusals arrive as a thrown ENvError whose code is compared. The parameter tests check that
 * Assign carries host keys and event handlers over to the copy.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/Hashes.h"
#include "nvbase/NvConsts.h"
#include "ssh/DHGroups.h"
#include "ssh/KeyExchanger.h"
#include "ssh/SSHConnection.h"
#include "support/Hex.h"

namespace qn {
namespace {

TEST(KeyExchanger, NegotiationTakesTheClientsFirstNameTheServerHas) {
  struct TCase {
    const char *Client;
    const char *Server;
    const char *Chosen;  // null: no match
  };
  // In the first row the server prefers AES256-CTR, yet the client's first name wins. Empty names
  // between commas are skipped, ext-info-c is passed over although both sides list it, and a
  // trailing space makes a different name.
  const TCase Cases[] = {
      {"aes128-ctr,aes256-ctr", "AES256-CTR,aes128-ctr", "aes128-ctr"},
      {"aes256-ctr,aes128-ctr", "aes128-ctr,aes256-ctr", "aes256-ctr"},
      {",,aes128-ctr,", "aes128-ctr", "aes128-ctr"},
      {"ext-info-c,curve25519-sha256", "ext-info-c,curve25519-sha256", "curve25519-sha256"},
      {"aes128-ctr", "aes128-ctr ", nullptr},
      {"aes128-ctr", "", nullptr},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Client);
    if (C.Chosen != nullptr) {
      EXPECT_EQ(TKeyExchanger::NegotiateAlgorithm(C.Client, C.Server, TNvErrorCode::seVerifyEncAlgFailed), C.Chosen);
      continue;
    }
    try {
      TKeyExchanger::NegotiateAlgorithm(C.Client, C.Server, TNvErrorCode::seVerifyEncAlgFailed);
      ADD_FAILURE();
    } catch (const ENvError &E) {
      EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seVerifyEncAlgFailed);
      EXPECT_EQ(E.Message(), NvErrorMessage(TNvErrorCode::seVerifyEncAlgFailed) + u" (" + Utf8ToString(C.Client) +
                                 u" <-> " + Utf8ToString(C.Server) + u")");
    }
  }
}

TEST(KeyExchanger, KeysAreDerivedAsRfc4253Says) {
  // K is already in wire form, a four-byte length of 1 and then the value 5, and is hashed with
  // that length in front.
  const TBytes K = test::Hex("00000001 05");
  const TBytes Hash(32, 0x33);
  const TBytes Session(32, 0x44);
  auto Sha256 = [](const TBytes &In) { return THash_SHA2_256().ComputeHash(In); };
  // The first block hashes K, the exchange hash, the key letter and the session id, in that order.
  TBytes First = K;
  First.insert(First.end(), Hash.begin(), Hash.end());
  First.push_back('C');
  First.insert(First.end(), Session.begin(), Session.end());
  const TBytes Block1 = Sha256(First);
  // A further block hashes K, the exchange hash and the key material made so far; the letter and
  // the session id drop out.
  TBytes Second = K;
  Second.insert(Second.end(), Hash.begin(), Hash.end());
  Second.insert(Second.end(), Block1.begin(), Block1.end());
  const TBytes Block2 = Sha256(Second);
  // SHA-256 yields 32 bytes a block, so 64 bytes need two. A request for 20 cuts the first block
  // short, and 40 takes all of it and 8 bytes of the second.
  TBytes Expected64 = Block1;
  Expected64.insert(Expected64.end(), Block2.begin(), Block2.end());
  EXPECT_EQ(TKeyExchanger::DeriveKey(TNvHashAlgorithm::haSHA256, K, Hash, 'C', Session, 64).Bytes(), Expected64);
  EXPECT_EQ(TKeyExchanger::DeriveKey(TNvHashAlgorithm::haSHA256, K, Hash, 'C', Session, 20).Bytes(),
            TBytes(Block1.begin(), Block1.begin() + 20));
  EXPECT_EQ(TKeyExchanger::DeriveKey(TNvHashAlgorithm::haSHA256, K, Hash, 'C', Session, 40).Bytes(),
            TBytes(Expected64.begin(), Expected64.begin() + 40));
}

TEST(KeyExchanger, FixedGroupsAreSafePrimesOfTheirSize) {
  struct TCase {
    TDHGroup Group;
    Integer Bits;
  };
  for (const TCase &C :
       {TCase{TDHGroup::Group1, 1024}, TCase{TDHGroup::Group14, 2048}, TCase{TDHGroup::Group16, 4096}}) {
    const TBigInteger &P = DHGroupPrime(C.Group);
    EXPECT_EQ(P.BitCount(), C.Bits);
    EXPECT_TRUE(P.IsProbablePrime(4));
    // P is odd, so shifting right by one gives (P - 1) / 2, which must be prime as well for P to
    // be a safe prime.
    EXPECT_TRUE(P.ShiftRight(1).IsProbablePrime(4));
  }
  EXPECT_EQ(DHGroupPrime(TDHGroup::Group18).BitCount(), 8192);
}

TEST(KeyExchanger, GroupExchangePrimeIsCheckedBeforeUse) {
  const TBigInteger &P14 = DHGroupPrime(TDHGroup::Group14);
  const TBigInteger &P16 = DHGroupPrime(TDHGroup::Group16);
  const TBigInteger Two(2);
  const TBigInteger One(1);
  // (p16 - 1) / 2 is a prime of 4095 bits, but not a safe one; p14 + 2 is composite.
  const TBigInteger NotSafe = P16.ShiftRight(1);
  // P14 is odd, so adding 2 keeps it odd; this row therefore gets past a mere test for evenness
  // and needs a real primality check.
  const TBigInteger NotPrime = P14.Add(Two);
  struct TCase {
    const char *Name;
    TBigInteger P;
    TBigInteger G;
    TNvErrorCode Code;
  };
  // Size is reported with its own error code, everything else as an invalid message. The 9000 bits
  // are 1125 bytes of 0xff. The generator must lie above 1 and below p - 1, so 0, 1 and p - 1 are
  // all refused.
  const TCase Cases[] = {
      {"group 14, g 2", P14, Two, TNvErrorCode::seSuccess},
      {"group 16, g 5", P16, TBigInteger(5), TNvErrorCode::seSuccess},
      {"1024 bits", DHGroupPrime(TDHGroup::Group1), Two, TNvErrorCode::seErrorDiffieHelmanKeyLength},
      {"9000 bits", TBigInteger(TBytes(1125, 0xff)), Two, TNvErrorCode::seErrorDiffieHelmanKeyLength},
      {"prime, not safe", NotSafe, Two, TNvErrorCode::seInvalidMessage},
      {"even", P14.Add(One), Two, TNvErrorCode::seInvalidMessage},
      {"composite", NotPrime, Two, TNvErrorCode::seInvalidMessage},
      {"g 1", P14, One, TNvErrorCode::seInvalidMessage},
      {"g p-1", P14, P14.Subtract(One), TNvErrorCode::seInvalidMessage},
      {"g 0", P14, TBigInteger(Int64{0}), TNvErrorCode::seInvalidMessage},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Stays at seSuccess when CheckGroup returns without throwing, which lets one comparison serve
    // both good and bad rows.
    TNvErrorCode Code = TNvErrorCode::seSuccess;
    try {
      TKeyExchanger::CheckGroup(C.P, C.G);
    } catch (const ENvError &E) {
      Code = E.ErrorCode();
    }
    EXPECT_EQ(Code, C.Code);
  }
}

TEST(SSHConnection, ServerVersionLines) {
  struct TCase {
    const char *Line;
    TNvErrorCode Code;
  };
  // Version 1.99 is how a server says it speaks both 1.x and 2.0, so it passes. A well-formed line
  // with another version is incompatible, while a line that cannot be parsed, such as SSH-2.0
  // without its second dash, is invalid.
  const TCase Cases[] = {
      {"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n", TNvErrorCode::seSuccess},
      {"SSH-2.0-x\n", TNvErrorCode::seSuccess},
      {"SSH-1.99-OpenSSH_3.9\r\n", TNvErrorCode::seSuccess},
      {"SSH-1.5-Old\r\n", TNvErrorCode::seNotCompatibleServerVersion},
      {"SSH-3.0-Future\r\n", TNvErrorCode::seNotCompatibleServerVersion},
      {"SSH-2.0\r\n", TNvErrorCode::seInvalidServerVersion},
      {"SSH-20-x\r\n", TNvErrorCode::seInvalidServerVersion},
      {"SSH-2.a-x\r\n", TNvErrorCode::seInvalidServerVersion},
      {"garbage\r\n", TNvErrorCode::seInvalidServerVersion},
  };
  // The using-declaration makes CheckServerVersion callable from the test; no connection object is
  // needed for it.
  struct TProbe : TSshConnection {
    using TSshConnection::CheckServerVersion;
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Line);
    TNvErrorCode Code = TNvErrorCode::seSuccess;
    try {
      const AnsiString Stripped = TProbe::CheckServerVersion(C.Line);
      EXPECT_FALSE(Stripped.ends_with("\n"));
    } catch (const ENvError &E) {
      Code = E.ErrorCode();
    }
    EXPECT_EQ(Code, C.Code);
  }
}

TEST(SSHConnection, HostKeysOfTheServerRoleMustMatchTheirSlot) {
  TNvKey Ec;
  Ec.GenerateEC(TNvECName::secp256r1);
  TSshConnectionParameters P;
  P.SetHostKeys(TNvAsymmetricAlgorithm::aaEC, &Ec);
  EXPECT_EQ(P.GetHostKeys(TNvAsymmetricAlgorithm::aaEC), &Ec);
  try {
    P.SetHostKeys(TNvAsymmetricAlgorithm::aaRSA, &Ec);
    ADD_FAILURE();
  } catch (const ENvError &E) {
    EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seBadKeyAlgorithm);
  }
  // Null is accepted for a slot, with no check of the algorithm.
  P.SetHostKeys(TNvAsymmetricAlgorithm::aaRSA, nullptr);
  // A copy shares the keys but not the values.
  TSshConnectionParameters Copy;
  Copy.Assign(P);
  Copy.WindowSize = 5;
  EXPECT_EQ(P.WindowSize, 1048576);
  EXPECT_EQ(Copy.GetHostKeys(TNvAsymmetricAlgorithm::aaEC), &Ec);
}

TEST(SSHConnection, ServerRoleEventsStartEmptyAndTravelWithACopy) {
  TSshConnectionParameters P;
  EXPECT_FALSE(P.OnCheckUserPass || P.OnCheckUserKey || P.OnEstablishSession || P.OnOpenSession || P.OnGetDHEGroup);
  std::vector<std::string> Called;
  // The handlers capture Called by reference, so a call made through the copy is recorded in the
  // same list.
  P.OnCheckUserPass = [&](void *, TNvSSHClientInfo *, const String &, bool &Accept) {
    Called.push_back("pass");
    Accept = true;
  };
  P.OnCheckUserKey = [&](void *, TNvSSHClientInfo *, TNvKey *, bool &) { Called.push_back("key"); };
  P.OnEstablishSession = [&](const TChannelRequest &) { Called.push_back("establish"); };
  P.OnOpenSession = [&](void *, const TChannelRequest &, bool &) { Called.push_back("open"); };
  P.OnGetDHEGroup = [&](void *, Integer, Integer, Integer, TBytes &, TBytes &) { Called.push_back("group"); };
  TSshConnectionParameters Copy;
  Copy.Assign(P);
  // Just the password handler sets this, so it also proves that the flag is passed by reference
  // through the copied handler.
  bool Accept = false;
  TChannelRequest R;
  TBytes Prime, Generator;
  Copy.OnCheckUserPass(nullptr, nullptr, u"pw", Accept);
  Copy.OnCheckUserKey(nullptr, nullptr, nullptr, Accept);
  Copy.OnEstablishSession(R);
  Copy.OnOpenSession(nullptr, R, Accept);
  Copy.OnGetDHEGroup(nullptr, 2048, 3072, 8192, Prime, Generator);
  EXPECT_TRUE(Accept);
  EXPECT_EQ(Called, (std::vector<std::string>{"pass", "key", "establish", "open", "group"}));
}

}  // namespace
}  // namespace qn
