// Authentication against the fake server: the exact answers to each request, the SASL
// mechanism choice, every SCRAM failure, the requests the client does not serve and the
// errors that end the exchange.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/Base64.h"
#include "crypto/Hashes.h"
#include "pg/PgCrypt.h"
#include "pg/support/MemoryVio.h"
#include "pg/support/PgTestClient.h"

namespace qn {
namespace {

using namespace test;

// The script sends one authentication request, records the client's reply with its type byte in
// front, and then plays a whole session start. Comparing in hex keeps zero and non-ASCII bytes
// visible when a row fails.
TEST(PgAuthentication, PasswordAnswersAreExact) {
  struct TCase {
    const char *Name;
    int32_t Code;
    std::string Extra;
    std::string Answer;  // body of the client's "p" message
  };
  // The umlaut must travel as the UTF-8 bytes C3 A4. In the md5 row the salt 0x01020304 goes out
  // big-endian, so the client has to hash with 1, 2, 3, 4 in that order; the 35 bytes are the
  // prefix md5 and 32 hex digits.
  const TCase Cases[] = {
      {"cleartext", 3, "", CStr("p\xc3\xa4ss")},
      {"crypt", 4, "ab", CStr("abJnggxhB/yWI")},
      {"md5", 5, Int32BE(0x01020304),
       CStr(std::string(reinterpret_cast<const char *>(
                            TPgSQLProtocol30::ComputeMD5Password(u"user", u"p\u00e4ss", {1, 2, 3, 4}).data()),
                        35))},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Seen;
    TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
      Conn.ReadStartup();
      Conn.Send(AuthRequest(C.Code, C.Extra));
      TFrontendMessage M = Conn.ReadMessage();
      Seen = std::string(1, M.Type) + M.Body;
      Conn.Send(SessionStart());
      // Connecting includes a query after the session start, so the script must answer it before
      // ConnectTo can return.
      Conn.ReadQuery();
      Conn.Send(QueryResult({"version"}, {{"PostgreSQL 8.0.2 on x, Redshift 1.0"}}));
    });
    TPgSQLProtocol30 P;
    TConnectArgs Args;
    // The expected crypt text belongs to the password "password" with salt "ab"; the other two
    // rows use the one with the umlaut.
    Args.Password = C.Code == 4 ? u"password" : u"p\u00e4ss";
    ConnectTo(P, Server.Port(), Args);
    // The script fills Seen, so it has to finish before Seen is read.
    Server.Join();
    EXPECT_EQ(Server.Error(), "");
    EXPECT_EQ(ToHex(Seen), ToHex("p" + C.Answer));
    EXPECT_EQ(P.ProtocolState(), TPgProtocolState::psIsReadyForQuery);
  }
}

// The reply in each row is the only thing the server sends, and the connect must raise exactly
// that row's message. SSPI without a package fails with a different exception type, which is why
// the severity is compared for Pg errors only.
TEST(PgAuthentication, RequestsNotServedEndTheConnect) {
  struct TCase {
    const char *Name;
    std::string Reply;
    String Message;
    bool IsPgError;
  };
  const TCase Cases[] = {
      {"Kerberos V5", AuthRequest(2), u"Unknown auth method", true},
      {"SCM credentials", AuthRequest(6), u"Unknown auth method", true},
      {"GSSAPI", AuthRequest(7), u"Unknown auth method", true},
      {"GSS continue", AuthRequest(8, "tok"), u"Unknown auth method", true},
      {"SASL continue first", AuthRequest(11, "x"), u"Unknown auth method", true},
      {"unknown code", AuthRequest(99), u"Unknown auth method", true},
      {"SSPI without a security package", AuthRequest(9), TRkNTLMAuth::ErrorText(SecurityLibraryMissing), false},
      {"SASL with unknown mechanisms", AuthRequest(10, CStr("SCRAM-SHA-1") + CStr("OTHER") + CStr("")),
       u"Unknown auth method", true},
      {"not an authentication message", ReadyForQuery(), u"Unexpected server response", true},
      {"server error", ServerError("FATAL", "28P01", "password authentication failed for user \"user\""),
       u"password authentication failed for user \"user\"", true},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
      Conn.ReadStartup();
      Conn.Send(C.Reply);
      // Holding the connection open until the client closes it makes sure the error comes from the
      // reply and not from a dropped connection.
      Conn.WaitClosed();
    });
    TPgSQLProtocol30 P;
    TCaught E = Catch([&] { ConnectTo(P, Server.Port()); });
    EXPECT_TRUE(E.Raised);
    EXPECT_EQ(E.Message, C.Message);
    EXPECT_EQ(E.IsPgError, C.IsPgError);
    if (E.IsPgError) {
      EXPECT_EQ(E.Severity, TPgSeverity::sFatal);
    }
  }
}

// The server side of SCRAM-SHA-256 for one password, computed independently of the client
// class from the primitives (so a fault in the client's message handling shows).
struct TScramServer {
  std::string Password = "pencil";
  std::string Salt = "0123456789abcdef";
  int Iterations = 64;  // few: the exchange, not the key stretching, is under test
  // Both texts must be kept byte for byte as they were exchanged, because Final builds the signed
  // message from them.
  std::string ServerFirst;
  std::string ClientFirstBare;

  static std::string Text(const TBytes &B) { return std::string(B.begin(), B.end()); }
  static TBytes Bytes(const std::string &S) { return TBytes(S.begin(), S.end()); }

  // The server nonce must begin with the client's. For the client nonce AB the result is
  // r=ABSRV,s=MDEyMzQ1Njc4OWFiY2RlZg==,i=64, followed by Extra if given.
  std::string First(const std::string &ClientNonce, const std::string &Extra = "") {
    ServerFirst =
        "r=" + ClientNonce + "SRV,s=" + Text(TBase64::Encode(Bytes(Salt))) + ",i=" + std::to_string(Iterations) + Extra;
    return ServerFirst;
  }
  // Final: the verifier for the client's final message, and whether the proof is right.
  std::string Final(const std::string &ClientFinal, bool &ProofOk) {
    // The proof is the last attribute and base64 has no comma, so the last ",p=" marks where the
    // signed part ends.
    size_t P = ClientFinal.rfind(",p=");
    std::string WithoutProof = ClientFinal.substr(0, P);
    std::string AuthMessage = ClientFirstBare + "," + ServerFirst + "," + WithoutProof;
    TBytes Salted = PBKDF2HMACSHA256(Bytes(Password), Bytes(Salt), Iterations);
    TBytes ClientKey = HMACSHA256(Salted, "Client Key", 10);
    // The signature is keyed with the SHA-256 hash of the client key, not with the key itself. XOR
    // with the client key then turns it, in place, into the proof the client should have sent.
    TBytes Signature = HMACSHA256(THash_SHA2_256().ComputeHash(ClientKey), AuthMessage.data(), AuthMessage.size());
    for (size_t I = 0; I < Signature.size(); ++I) {
      Signature[I] ^= ClientKey[I];
    }
    // P + 3 skips ",p=". Comparing the base64 text also checks the client's encoding of the proof.
    ProofOk = Text(TBase64::Encode(Signature)) == ClientFinal.substr(P + 3);
    TBytes ServerKey = HMACSHA256(Salted, "Server Key", 10);
    // The verifier signs the same message under a key derived with another label, which lets the
    // client check that the server knows the password too.
    return "v=" + Text(TBase64::Encode(HMACSHA256(ServerKey, AuthMessage.data(), AuthMessage.size())));
  }
};

// ReadSASLInitial: the mechanism and the client-first-message of a SASLInitialResponse.
bool ReadSASLInitial(TPgFakeConnection &Conn, std::string &Mechanism, std::string &ClientFirst) {
  TFrontendMessage M = Conn.ReadMessage();
  size_t Zero = M.Body.find('\0');
  // The body is the mechanism name, a zero, a four-byte length and the text. For SCRAM-SHA-256 the
  // zero is at 13, the length at 14 to 17 and the text starts at 18, so a body shorter than Zero +
  // 5 cannot hold the length.
  if (M.Type != 'p' || Zero == std::string::npos || M.Body.size() < Zero + 5) {
    return false;
  }
  Mechanism = M.Body.substr(0, Zero);
  // Read as unsigned: a plain char of 0x80 or more could be negative and would spoil the shifted
  // sum.
  const auto *L = reinterpret_cast<const unsigned char *>(M.Body.data() + Zero + 1);
  size_t Len = (size_t(L[0]) << 24) | (size_t(L[1]) << 16) | (size_t(L[2]) << 8) | L[3];
  ClientFirst = M.Body.substr(Zero + 5);
  // A wrong length gives false, but both outputs are already filled by then.
  return ClientFirst.size() == Len;
}

// The client must answer SCRAM-SHA-256 whatever the order of the offer, even when only the PLUS
// variant is listed. The script reads the first SASL message and then stops the connect with an
// error of its own, since nothing later matters here.
TEST(PgAuthentication, SaslChoosesScramSha256WithoutChannelBinding) {
  struct TCase {
    const char *Name;
    std::vector<std::string> Offered;
  };
  const TCase Cases[] = {
      {"plain only", {"SCRAM-SHA-256"}},
      {"PLUS first, as over TLS", {"SCRAM-SHA-256-PLUS", "SCRAM-SHA-256"}},
      {"PLUS only", {"SCRAM-SHA-256-PLUS"}},
      {"an unknown one first", {"SCRAM-SHA-512", "SCRAM-SHA-256"}},
      {"an unknown one second", {"SCRAM-SHA-256", "SCRAM-SHA-512"}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Mechanism;
    std::string ClientFirst;
    TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
      Conn.ReadStartup();
      std::string List;
      for (const std::string &N : C.Offered) {
        List += CStr(N);
      }
      // The names are followed by an empty one, which ends the list.
      Conn.Send(AuthRequest(10, List + CStr("")));
      ReadSASLInitial(Conn, Mechanism, ClientFirst);
      Conn.Send(ServerError("FATAL", "28000", "stop here"));
    });
    TPgSQLProtocol30 P;
    TCaught E = Catch([&] { ConnectTo(P, Server.Port()); });
    Server.Join();
    EXPECT_EQ(E.Message, u"stop here");
    EXPECT_EQ(Mechanism, "SCRAM-SHA-256");
    // Three characters for the header "n,,", five for "n=,r=" and 24 for the nonce, which must be
    // upper-case hex digits. The leading n declares that the client does no channel binding.
    ASSERT_EQ(ClientFirst.size(), 3u + 5u + 24u) << ClientFirst;
    EXPECT_EQ(ClientFirst.substr(0, 8), "n,,n=,r=");
    EXPECT_EQ(ClientFirst.find_first_not_of("0123456789ABCDEF", 8), std::string::npos);
  }
}

// Each row breaks one step of the exchange. Faults in the server's first message must stop the
// client before it sends a proof; faults in the verifier, or a refusal by the server, come after
// it, so there ProofSent is true and the proof itself must still be right.
TEST(PgAuthentication, ScramFailuresEndInAuthenticationFailed) {
  enum class TFault {
    None,
    NonceNotExtended,
    EmptySalt,
    ZeroIterations,
    UnknownAttribute,
    WrongVerifier,
    ExtraAttributeAfterVerifier,
    ServerRejectsProof
  };
  struct TCase {
    const char *Name;
    TFault Fault;
    String Message;
    bool ProofSent;
  };
  const TCase Cases[] = {
      {"a good exchange", TFault::None, u"", true},
      {"server nonce not extending the client's", TFault::NonceNotExtended, u"Authentication failed", false},
      {"empty salt", TFault::EmptySalt, u"Authentication failed", false},
      {"zero iterations", TFault::ZeroIterations, u"Authentication failed", false},
      {"unknown attribute", TFault::UnknownAttribute, u"Unexpected server response", false},
      {"wrong server signature", TFault::WrongVerifier, u"Authentication failed", true},
      {"attribute after the verifier", TFault::ExtraAttributeAfterVerifier, u"Authentication failed", true},
      // The server's own refusal names the cause and passes on unchanged.
      {"server rejects the proof", TFault::ServerRejectsProof, u"password authentication failed for user \"user\"",
       true},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    bool ProofSent = false;
    bool ProofOk = false;
    TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
      TScramServer Scram;
      Conn.ReadStartup();
      Conn.Send(AuthRequest(10, CStr("SCRAM-SHA-256") + CStr("")));
      std::string Mechanism;
      std::string ClientFirst;
      if (!ReadSASLInitial(Conn, Mechanism, ClientFirst)) {
        return;
      }
      // The three characters "n,," are the channel-binding header, which is not part of the signed
      // message.
      Scram.ClientFirstBare = ClientFirst.substr(3);
      std::string Nonce = ClientFirst.substr(ClientFirst.find(",r=") + 3);
      std::string First;
      switch (C.Fault) {
        case TFault::NonceNotExtended:
          // Change the first character: a fixed "0" would still match a nonce starting with "0".
          First = std::string("r=") + (Nonce[0] == '0' ? '1' : '0') + Nonce.substr(1) + "SRV,s=QUJD,i=4096";
          break;
        case TFault::EmptySalt:
          First = "r=" + Nonce + "SRV,s=,i=4096";
          break;
        // QUJD is valid base64 (for ABC), so the zero count is the only thing wrong in this
        // message.
        case TFault::ZeroIterations:
          First = "r=" + Nonce + "SRV,s=QUJD,i=0";
          break;
        case TFault::UnknownAttribute:
          First = "m=ext,r=" + Nonce + "SRV,s=QUJD,i=4096";
          break;
        default:
          First = Scram.First(Nonce);
      }
      // The faulty texts are built without Scram.First, so the one really sent is stored here for
      // Final to sign.
      Scram.ServerFirst = First;
      // A notice before the continue message is handled on the way.
      Conn.Send(ErrorFields('N', {{'S', "NOTICE"}, {'M', "on the way"}}) + AuthRequest(11, First));
      TFrontendMessage Final = Conn.ReadMessage();
      // Anything but a p message means the client gave up, and ProofSent stays false.
      if (Final.Type != 'p') {
        return;
      }
      ProofSent = true;
      std::string Verifier = Scram.Final(Final.Body, ProofOk);
      switch (C.Fault) {
        case TFault::WrongVerifier:
          // Index 3 is the second base64 character after "v=". Swapping it for A, or for B where
          // it is A already, always changes the signature but leaves valid base64, so the
          // comparison is what fails and not the decoding.
          Verifier[3] = Verifier[3] == 'A' ? 'B' : 'A';
          break;
        case TFault::ExtraAttributeAfterVerifier:
          Verifier += ",x=1";
          break;
        case TFault::ServerRejectsProof:
          Conn.Send(ServerError("FATAL", "28P01", "password authentication failed for user \"user\""));
          return;
        default:
          break;
      }
      Conn.Send(AuthRequest(12, Verifier));
      // Only the good exchange goes on to a session; after a bad verifier the client is expected
      // to leave.
      if (C.Fault == TFault::None) {
        Conn.Send(SessionStart());
        Conn.ReadQuery();
        Conn.Send(QueryResult({"version"}, {{"PostgreSQL 8.0.2 on x, Redshift 1.0"}}));
      }
    });
    // Held by pointer so that it can be destroyed before the server is joined: the script may
    // still be waiting in ReadMessage for a client that has given up.
    auto P = std::make_unique<TPgSQLProtocol30>();
    TConnectArgs Args;
    Args.Password = u"pencil";
    TCaught E = Catch([&] { ConnectTo(*P, Server.Port(), Args); });
    P.reset();  // closes the connection the failed connect left open
    Server.Join();
    EXPECT_EQ(Server.Error(), "");
    EXPECT_EQ(E.Message, C.Message);
    // An empty message in the table stands for a connect that succeeds.
    EXPECT_EQ(E.Raised, !C.Message.empty());
    // Failures found by the client during SCRAM are not Pg errors, not even the unknown attribute,
    // although its text is the one that RequestsNotServedEndTheConnect sees as a Pg error. Only
    // the server's own refusal is.
    EXPECT_EQ(E.IsPgError, C.Fault == TFault::ServerRejectsProof);
    EXPECT_EQ(ProofSent, C.ProofSent);
    if (C.ProofSent) {
      EXPECT_TRUE(ProofOk) << "the client's proof must verify";
    }
  }
}

// A scripted security package: two tokens, checking the server's challenge.
class TTwoTokenPackage : public TSecurityFunctions {
 public:
  // The tokens below are copied without a length check, so they must fit into these 64 bytes; the
  // test's two need 9 and 14.
  int32_t QueryPackageMaxToken(const String &, uint32_t &MaxToken) override {
    MaxToken = 64;
    return SEC_E_OK;
  }
  int32_t AcquireCredentials(const String &, TSecHandle &Credentials) override {
    Credentials.Lower = 1;
    return SEC_E_OK;
  }
  int32_t InitializeContext(const TSecHandle &, const TSecHandle *Context, const TBytes *Input, TSecHandle *NewContext,
                            uint8_t *Output, uint32_t &OutputLen) override {
    // A null Context marks the first call, which ignores Input and asks for another round. Later
    // calls need Input: the challenge CHALLENGE gives AUTH:CHALLENGE and ends the negotiation with
    // SEC_E_OK.
    std::string Token = Context == nullptr ? "NEGOTIATE" : "AUTH:" + std::string(Input->begin(), Input->end());
    if (NewContext != nullptr) {
      NewContext->Lower = 2;
    }
    std::memcpy(Output, Token.data(), Token.size());
    OutputLen = static_cast<uint32_t>(Token.size());
    return Context == nullptr ? SEC_I_CONTINUE_NEEDED : SEC_E_OK;
  }
  int32_t FreeCredentials(TSecHandle &) override { return SEC_E_OK; }
  int32_t DeleteContext(TSecHandle &) override { return SEC_E_OK; }
};

// Request 9 starts the negotiation and request 8 carries the server's challenge. Each token must
// arrive as the bare body of a p message, with no terminator or length added, and the second one
// shows that the challenge reached the package unchanged.
TEST(PgAuthentication, SspiExchangesTwoTokens) {
  std::vector<std::string> Tokens;
  TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
    Conn.ReadStartup();
    Conn.Send(AuthRequest(9));
    TFrontendMessage First = Conn.ReadMessage();
    Tokens.push_back(std::string(1, First.Type) + First.Body);
    Conn.Send(AuthRequest(8, "CHALLENGE"));
    TFrontendMessage Second = Conn.ReadMessage();
    Tokens.push_back(std::string(1, Second.Type) + Second.Body);
    Conn.Send(SessionStart());
    Conn.ReadQuery();
    Conn.Send(QueryResult({"version"}, {{"PostgreSQL 8.0.2 on x, Redshift 1.0"}}));
  });
  // Declared before P so that it is destroyed after it; P is given its address.
  TTwoTokenPackage Package;
  TPgSQLProtocol30 P(&Package);
  ConnectTo(P, Server.Port());
  Server.Join();
  EXPECT_EQ(Tokens, (std::vector<std::string>{"pNEGOTIATE", "pAUTH:CHALLENGE"}));
}

TEST(PgAuthentication, ServerClosingDuringAuthenticationIsExplained) {
  struct TCase {
    String Database;
    String Message;
  };
  const TCase Cases[] = {
      {u"db", u"The server forcibly closed the connection"},
      {u"",
       u"The server forcibly closed the connection. Try to specify the database name in the connection "
       u"settings."},
  };
  for (const TCase &C : Cases) {
    // The script returns right after the startup message, so the client finds the connection
    // closed where it expects an authentication request. The hint about the database name is added
    // only when none was given.
    TPgFakeServer Server([&](TPgFakeConnection &Conn, int) { Conn.ReadStartup(); });
    TPgSQLProtocol30 P;
    TConnectArgs Args;
    Args.Database = C.Database;
    TCaught E = Catch([&] { ConnectTo(P, Server.Port(), Args); });
    EXPECT_TRUE(E.IsPgError);
    EXPECT_EQ(E.Message, C.Message);
    EXPECT_EQ(E.Severity, TPgSeverity::sFatal);
  }
}

TEST(PgAuthentication, ErrorsBeforeTheSessionUseTheMessagesCharset) {
  struct TCase {
    const char16_t *Charset;
    String Message;
  };
  const TCase Cases[] = {
      {u"WIN1251", u"\u041f\u0440\u0438"},  // the bytes read as code page 1251
      {u"", u"\ufffd\ufffd\ufffd"},         // no charset: the client encoding (UTF-8)
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Charset));
    TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
      Conn.ReadStartup();
      // These bytes are three Cyrillic letters in code page 1251. In UTF-8 each one is a lead byte
      // without its continuation, hence three replacement characters.
      Conn.Send(ServerError("FATAL", "28000", "\xcf\xf0\xe8"));
    });
    TPgSQLProtocol30 P;
    // Set before connecting, because the error arrives while the connect is still running.
    P.SetMessagesCharset(C.Charset);
    TCaught E = Catch([&] { ConnectTo(P, Server.Port()); });
    EXPECT_EQ(E.Message, C.Message);
  }
}

TEST(PgAuthentication, OldStyleErrorAtStartup) {
  TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
    Conn.ReadStartup();
    // In this old form the text follows the E directly, with no length. Taken as a length, the
    // next four bytes "FATA" would be 0x46415441, over a billion. The severity comes from the
    // prefix, and the message loses both the prefix and the line end.
    Conn.Send(CStr("EFATAL:  sorry, too many clients already\n"));
  });
  TPgSQLProtocol30 P;
  TCaught E = Catch([&] { ConnectTo(P, Server.Port()); });
  EXPECT_TRUE(E.IsPgError);
  EXPECT_EQ(E.Severity, TPgSeverity::sFatal);
  EXPECT_EQ(E.Message, u"sorry, too many clients already");
}

}  // namespace
}  // namespace qn
