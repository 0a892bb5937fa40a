// The server's ticket protection: tickets it issues decode again in the same process; a
// tampered, short, expired, future or foreign ticket is refused.
#include <gtest/gtest.h>

#include "tls/SessionTickets.h"
#include "tls/support/TlsTestSupport.h"

namespace qn {
namespace {

// The time is an argument of the calls under test, so expiry and key replacement are reached by
// adding seconds to this value instead of waiting.
constexpr Cardinal kNow = 1700000000;
constexpr Cardinal kLifetime = 600;

// Sets the fields that a ticket must carry through encryption and back. The repeated 0x33 of the
// secret also gives the first test a pattern to search for in the finished ticket.
void FillSession(TNvSSLSessionInfo &S) {
  S.Protocol = TNvSSLProtocol::spTls13;
  S.CipherAlgorithm = TNvSSLCipherAlgorithm::caAES_128_GCM_SHA256;
  S.SessionID = TBytes(32, 0x22);
  S.SetMasterSecret(TBytes(32, 0x33));
}

TEST(SessionTickets, IssuedTicketDecodesWithTheSession) {
  TNvTicketKeyPair Keys;
  TNvSSLSessionInfo Session;
  FillSession(Session);
  // The counter's value becomes the nonce as eight big-endian bytes, and issuing then raises it by
  // one, so the next ticket of this session gets a different nonce.
  Session.NewSessionTicketCount = 3;
  auto T = CreateNewSessionTicket(Session, kLifetime, Keys, kNow);
  ASSERT_EQ(T->Ticket.size(), 192u);
  EXPECT_EQ(test::ToHex(T->Nonce), "0000000000000003");
  EXPECT_EQ(Session.NewSessionTicketCount, 4);
  // Nothing of the session shows in clear.
  const std::string Hex = test::ToHex(T->Ticket);
  // Looks for 16 bytes, half of the secret, so even a partial copy in clear would be found.
  EXPECT_EQ(Hex.find(test::ToHex(TBytes(16, 0x33))), std::string::npos);

  TNvSSLSessionInfo Out;
  T->Lifetime = 0;
  ASSERT_TRUE(DecodeTicket(*T, Out, kLifetime, Keys, kNow + 10));
  EXPECT_EQ(Out.Protocol, TNvSSLProtocol::spTls13);
  EXPECT_EQ(Out.CipherAlgorithm, TNvSSLCipherAlgorithm::caAES_128_GCM_SHA256);
  EXPECT_EQ(Out.SessionID, Session.SessionID);
  EXPECT_EQ(Out.MasterSecret(), Session.MasterSecret());
  EXPECT_EQ(Out.TicketNonce, T->Nonce);
  EXPECT_EQ(T->CreateTime, kNow);

  // A client's obfuscated age inside the lifetime passes, one beyond it does not.
  auto Aged = [&](Cardinal Ms, Cardinal At) {
    TNvNewSessionTicketExt C;
    C.Ticket = T->Ticket;
    C.Lifetime = Ms + T->AgeAdd;  // wraps as the wire value does
    TNvSSLSessionInfo S;
    return DecodeTicket(C, S, kLifetime, Keys, At);
  };
  EXPECT_TRUE(Aged(20000, kNow + 20));
  // 600 * 1000 + 1 is 600001 ms, one more than the lifetime allows. The clock stays at 20 seconds,
  // so the refusal can come only from the age the client claims.
  EXPECT_FALSE(Aged(kLifetime * 1000 + 1, kNow + 20));
}

TEST(SessionTickets, FaultyTicketsAreRefused) {
  TNvTicketKeyPair Keys;
  TNvSSLSessionInfo Session;
  FillSession(Session);
  auto T = CreateNewSessionTicket(Session, kLifetime, Keys, kNow);
  struct TCase {
    const char *Name;
    TBytes Ticket;
    Cardinal At;
  } Cases[] = {
      {"191 bytes", TBytes(T->Ticket.begin(), T->Ticket.end() - 1), kNow},
      {"last byte changed", T->Ticket, kNow},
      {"body byte changed", T->Ticket, kNow},
      {"name changed", T->Ticket, kNow},
      {"expired", T->Ticket, kNow + kLifetime + 1},
      {"from the future", T->Ticket, kNow - 1},
  };
  // The indexes here follow the order of the table above, so a new row must not move these three.
  // Byte 191 is the last of the 192, and byte 0 belongs to the 16-byte key name that starts a
  // ticket.
  Cases[1].Ticket[191] ^= 1;
  Cases[2].Ticket[100] ^= 1;
  Cases[3].Ticket[0] ^= 1;
  for (auto &C : Cases) {
    TNvNewSessionTicketExt X;
    X.Ticket = C.Ticket;
    TNvSSLSessionInfo Out;
    EXPECT_FALSE(DecodeTicket(X, Out, kLifetime, Keys, C.At)) << C.Name;
    // A refused ticket must leave no secret in the output, even if the refusal comes late in
    // decoding.
    EXPECT_TRUE(Out.MasterSecret().empty()) << C.Name;
  }
  // Another process (another key pair) cannot read it.
  TNvTicketKeyPair Other;
  TBytes N, P;
  Other.GetTicketNameAndPassword(N, P, kNow);
  TNvSSLSessionInfo Out;
  EXPECT_FALSE(DecodeTicket(*T, Out, kLifetime, Other, kNow));
}

TEST(SessionTickets, KeyPairIsRandomAndReplacedDaily) {
  TNvTicketKeyPair A, B;
  TBytes NA, PA, NB, PB;
  A.GetTicketNameAndPassword(NA, PA, kNow);
  B.GetTicketNameAndPassword(NB, PB, kNow);
  EXPECT_NE(NA, NB);
  EXPECT_NE(PA, PB);
  TNvSSLSessionInfo Session;
  FillSession(Session);
  // Three key lifetimes keep the ticket itself unexpired at both decode times below, so a refusal
  // can come only from the loss of its key.
  const Cardinal Long = 3 * kTicketKeyLifetime;
  auto T = CreateNewSessionTicket(Session, Long, A, kNow);
  T->Lifetime = 0;  // as a TLS 1.2 ticket arrives: no obfuscated age
  TBytes N1, P1;
  // Asking for a key one second after the current one runs out makes the pair replace it. The
  // replaced key still decodes, which is why the ticket survives this step.
  A.GetTicketNameAndPassword(N1, P1, kNow + kTicketKeyLifetime + 1);  // first replacement
  EXPECT_NE(N1, NA);
  TNvSSLSessionInfo Out;
  EXPECT_TRUE(DecodeTicket(*T, Out, Long, A, kNow + kTicketKeyLifetime + 2));
  // This is again one second more than a key lifetime after the first replacement. The pair
  // remembers one earlier key, so the key of this ticket is now gone.
  A.GetTicketNameAndPassword(N1, P1, kNow + 2 * kTicketKeyLifetime + 2);  // second
  EXPECT_FALSE(DecodeTicket(*T, Out, Long, A, kNow + 2 * kTicketKeyLifetime + 3));
}

TEST(SessionTickets, TheApplicationsKeyMustBeAKeyOfTheRightSize) {
  struct TCase {
    const char *Name;
    size_t NameSize, PasswordSize;
    bool Made;
  };
  const TCase Cases[] = {
      {"16-byte name, AES-128 key", 16, 16, true},
      {"AES-256 key", 16, 32, true},
      {"15-byte name", 15, 16, false},
      {"17-byte name", 17, 16, false},
      {"empty password", 16, 0, false},
      {"20-byte password", 16, 20, false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvSecurityOptions Options;
    // The application supplies the key through this callback on issuing and through the next one
    // on decoding, where the name read from the ticket selects the password.
    Options.OnGetTicketNameAndPassword = [&](void *, TBytes &Name, TBytes &Password) {
      Name = TBytes(C.NameSize, 0x4E);
      Password = TBytes(C.PasswordSize, 0x50);
    };
    Options.OnGetPasswordByTicketName = [&](void *, const TBytes &Name, TBytes &Password, bool &Found) {
      Found = Name == TBytes(C.NameSize, 0x4E);
      Password = TBytes(C.PasswordSize, 0x50);
    };
    TNvApplicationTicketKeys Keys(Options, nullptr);
    TNvSSLSessionInfo Session;
    FillSession(Session);
    // A name that is not 16 bytes or a password of a wrong size must stop the issuing with an
    // error, not yield a ticket.
    if (!C.Made) {
      EXPECT_EQ(test::ErrorOf([&] { CreateNewSessionTicket(Session, kLifetime, Keys, kNow); }),
                TNvErrorCode::seInternalError);
      continue;
    }
    auto T = CreateNewSessionTicket(Session, kLifetime, Keys, kNow);
    EXPECT_EQ(TBytes(T->Ticket.begin(), T->Ticket.begin() + 16), TBytes(16, 0x4E));
    T->Lifetime = 0;  // no client age
    TNvSSLSessionInfo Out;
    EXPECT_TRUE(DecodeTicket(*T, Out, kLifetime, Keys, kNow + 1));
    EXPECT_EQ(Out.MasterSecret(), Session.MasterSecret());
    // The process's own pair knows nothing of the application's key.
    EXPECT_FALSE(DecodeTicket(*T, Out, kLifetime, ProcessTicketKeys(), kNow + 1));
  }
}

}  // namespace
}  // namespace qn
