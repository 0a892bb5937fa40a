// User authentication against the tests' own server, for what the test sshd cannot show:
// successful password and keyboard-interactive logins (the machine's account has no
// password), the order of RSA signature names, the fallback after a refused signature,
// banners, password-change requests and a disconnect in the middle.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/RkError.h"
#include "keys/AlgorithmFactory.h"
#include "ssh/SSH2Connection.h"
#include "ssh/SSHData.h"
#include "ssh/support/SshClient.h"
#include "ssh/support/SshTestServer.h"
#include "ssh/support/Sshd.h"

namespace qn {
namespace {

using test::TServerLink;
using test::TServerScript;
using test::TSshClientSetup;
using test::TSshTestServer;

std::string Str(std::span<const uint8_t> B) { return std::string(B.begin(), B.end()); }

// TAuthRequest: one SSH_MSG_USERAUTH_REQUEST as the server reads it.
struct TAuthRequest {
  std::string User, Service, Method;
  bool Flag = false;
  std::string Password;              // "password"
  std::string Algorithm;             // "publickey"
  TBytes KeyBlob, SignatureBlob;     // "publickey"
  std::string Language, Submethods;  // "keyboard-interactive"
  TBytes Raw;
};

// Reads the common fields first, then those that the method name calls for. A "none" request has
// no more fields, so the rest of the result keeps its defaults.
TAuthRequest ReadRequest(TServerLink &L) {
  TAuthRequest Q;
  // The raw message is stored before the reader is made, because the reader works on these bytes.
  Q.Raw = L.Expect(ssh::MsgUserAuthRequest);
  TSSH2DataReader R(Q.Raw);
  // Skips the message type, which Expect has already matched.
  R.ReadByte();
  Q.User = Str(R.ReadStringView());
  Q.Service = Str(R.ReadStringView());
  Q.Method = Str(R.ReadStringView());
  if (Q.Method == "password") {
    // In a password request the flag is true when the client sends a new password along with the
    // old one.
    Q.Flag = R.ReadBool();
    Q.Password = Str(R.ReadStringView());
  } else if (Q.Method == "publickey") {
    Q.Flag = R.ReadBool();
    Q.Algorithm = Str(R.ReadStringView());
    Q.KeyBlob = R.ReadString();
    // Without the flag the request only asks whether the key would do, and carries no signature.
    if (Q.Flag) {
      Q.SignatureBlob = R.ReadString();
    }
  } else if (Q.Method == "keyboard-interactive") {
    Q.Language = Str(R.ReadStringView());
    Q.Submethods = Str(R.ReadStringView());
  }
  return Q;
}

// Methods is the comma-separated list of methods that can continue. The final false is the
// partial-success flag: the refused request did not count as one step of several.
void SendFailure(TServerLink &L, const char *Methods) {
  TSSH2DataStream S;
  S.WriteByte(ssh::MsgUserAuthFailure);
  S.WriteAStr(Utf8ToString(Methods));
  S.WriteBool(false);
  L.Send(S.Written());
}

// Sends a message made of its type byte alone, such as SSH_MSG_USERAUTH_SUCCESS.
void SendByte(TServerLink &L, uint8_t Type) { L.Send({&Type, 1}); }

void SendBanner(TServerLink &L, const char *Text) {
  TSSH2DataStream S;
  S.WriteByte(ssh::MsgUserAuthBanner);
  S.WriteWStr(Utf8ToString(Text));
  // The language tag, which the message must carry even when empty.
  S.WriteAStr(u"");
  L.Send(S.Written());
}

// An empty Prompts gives a valid request with a count of 0, which the client must still answer.
void SendInfoRequest(TServerLink &L, const std::vector<std::string> &Prompts) {
  TSSH2DataStream S;
  // Number 60 means different things under different methods: an information request here, a key
  // acceptance in SendPkOk, and a password-change request after a password. The client has to read
  // it by the method it is using.
  S.WriteByte(ssh::MsgUserAuth60);
  S.WriteWStr(u"Login");
  S.WriteWStr(u"Answer the questions");
  S.WriteAStr(u"");
  S.WriteUInt32(static_cast<Cardinal>(Prompts.size()));
  for (const std::string &P : Prompts) {
    S.WriteWStr(Utf8ToString(P));
    // Echo off for the answer to this prompt.
    S.WriteBool(false);
  }
  L.Send(S.Written());
}

std::vector<std::string> ReadInfoResponse(TServerLink &L) {
  const TBytes P = L.Expect(ssh::MsgUserAuthInfoResponse);
  TSSH2DataReader R(P);
  R.ReadByte();
  // The count comes first, so the vector is sized from it and then filled in order. An answer to a
  // request without prompts gives an empty vector.
  std::vector<std::string> Out(R.ReadUInt32());
  for (std::string &S : Out) {
    S = Str(R.ReadStringView());
  }
  return Out;
}

// VerifySignature: the signed request's signature, checked as a server would.
bool VerifySignature(const TAuthRequest &Q, const TBytes &SessionID, TNvKey &Public) {
  // The signature covers the session ID as a string, followed by the request from its type byte up
  // to and including the key blob. Field order and encoding must match the client's byte for byte,
  // or a good signature fails to verify. The session ID ties the signature to this one connection.
  TSSH2DataStream Signed;
  Signed.WriteAsString(SessionID);
  Signed.WriteByte(ssh::MsgUserAuthRequest);
  Signed.WriteWStr(Utf8ToString(Q.User));
  Signed.WriteAStr(u"ssh-connection");
  Signed.WriteAStr(u"publickey");
  Signed.WriteBool(true);
  Signed.WriteAStr(Utf8ToString(Q.Algorithm));
  Signed.WriteAsString(Q.KeyBlob);
  // The signature blob holds two strings, the algorithm name and the signature bytes. The name
  // must repeat the one in the request.
  TSSH2DataReader R(Q.SignatureBlob);
  if (Str(R.ReadStringView()) != Q.Algorithm) {
    return false;
  }
  const TBytes Signature = R.ReadString();
  // The hash follows from the signature name, since one RSA key can sign under several names.
  return Public.VerifySign(Signed.Written(), Signature, CipherFactory::SSH2NameToHashAlgorithm(Q.Algorithm),
                           TNvPaddingMode::pmPKCS1);
}

// One client login attempt with its outcome. The caller fills in the method and credentials in
// Client before Connect; Connect adds the server key, the user name and the banner handler.
struct TRun {
  TSshClientSetup Client;
  std::exception_ptr Error;
  std::vector<String> Banners;

  bool Connect(TSshTestServer &Server) {
    // Only a pointer is stored, so Server has to outlive the attempt.
    Client.Params.ServerKey = &Server.HostKey();
    Client.Params.UserName = u"alice";
    // The handler captures this, so the TRun must stay where it is while the connection is in use.
    Client.Params.OnBanner = [this](void *, const String &B) { Banners.push_back(B); };
    auto Vio = test::NewLoopbackVio(Server.Port(), 10);
    // Outside the try block, so a failed TCP connection leaves Connect as an exception and isn't
    // recorded as a refused login.
    Vio->Connect();
    // Declared after Vio, and so destroyed before it.
    TSsh2Connection Connection(Client.Params);
    try {
      Connection.Connect(*Vio);
      LastAlg = Connection.CurPublicKeyAlg();
      Connection.Disconnect(u"done");
      return true;
    } catch (...) {
      Error = std::current_exception();
      // Read on failure too, so LastAlg is set whichever way the login ends.
      LastAlg = Connection.CurPublicKeyAlg();
      return false;
    }
  }
  // Valid only after Connect has returned false, since it rethrows the stored error to get at its
  // message. An error not derived from Exception passes on to the caller.
  String ErrorText() const {
    try {
      std::rethrow_exception(Error);
    } catch (const Exception &E) {
      return E.Message();
    }
  }
  // Needs a stored error, as ErrorText does. Errors other than ENvError are reported as
  // seInternalError, so they can't pass for one of the codes the cases expect.
  TNvErrorCode ErrorCode() const {
    try {
      std::rethrow_exception(Error);
    } catch (const ENvError &E) {
      return E.ErrorCode();
    } catch (...) {
      return TNvErrorCode::seInternalError;
    }
  }
  String LastAlg;
};

// Given to the client, compared by the server scripts and searched for in the error texts.
const char *const kPassword = "Correct horse 42";

// Runs each row's Script as the server's side of a login and compares the client's result, error
// code, error text and number of banners with the row.
TEST(SSH2UserAuth, PasswordAndKeyboardInteractiveConversations) {
  struct TCase {
    const char *Name;
    TNvSSHAuthentication Method;
    bool PromptHandler;  // OnAuthenticationPrompt answers instead of the password
    std::function<void(TServerLink &)> Script;
    bool LogsIn;
    TNvErrorCode Code;     // when it does not
    const char16_t *Text;  // the error text, when set
    size_t Banners;
  };
  // The client opens with a "none" request, and the refusal tells it which methods the server
  // takes. Most scripts start with this exchange.
  auto NoneRefused = [](TServerLink &L, const char *Methods) {
    const TAuthRequest Q = ReadRequest(L);
    EXPECT_EQ(Q.Method, "none");
    EXPECT_EQ(Q.User, "alice");
    EXPECT_EQ(Q.Service, "ssh-connection");
    SendFailure(L, Methods);
  };
  const TCase Cases[] = {
      {"password accepted",
       TNvSSHAuthentication::atPassword,
       false,
       [&](TServerLink &L) {
         NoneRefused(L, "publickey,password");
         const TAuthRequest Q = ReadRequest(L);
         EXPECT_EQ(Q.Method, "password");
         // A plain login, not a password change.
         EXPECT_FALSE(Q.Flag);
         SendByte(L, Q.Password == kPassword ? ssh::MsgUserAuthSuccess : ssh::MsgUserAuthFailure);
       },
       true,
       {},
       nullptr,
       0},
      {"banner before the first reply",
       TNvSSHAuthentication::atPassword,
       false,
       [&](TServerLink &L) {
         // Sent before the first request is even read, so the client meets the banner while it
         // waits for the reply to "none".
         SendBanner(L, "Welcome");
         NoneRefused(L, "password");
         const TAuthRequest Q = ReadRequest(L);
         SendByte(L, Q.Password == kPassword ? ssh::MsgUserAuthSuccess : ssh::MsgUserAuthFailure);
       },
       true,
       {},
       nullptr,
       1},
      {"server takes none",
       TNvSSHAuthentication::atPassword,
       false,
       [&](TServerLink &L) {
         // The login succeeds here without any password being sent.
         EXPECT_EQ(ReadRequest(L).Method, "none");
         SendByte(L, ssh::MsgUserAuthSuccess);
       },
       true,
       {},
       nullptr,
       0},
      {"wrong password", TNvSSHAuthentication::atPassword, false,
       [&](TServerLink &L) {
         NoneRefused(L, "password");
         ReadRequest(L);
         // This list differs from the first one on purpose of the check: the error text must end
         // in "publickey,password", the list from the latest refusal, and not in "password".
         SendFailure(L, "publickey,password");
       },
       false, TNvErrorCode::seAuthenticationFailed, u"Authentication failed \r\npublickey,password", 0},
      {"password change asked for", TNvSSHAuthentication::atPassword, false,
       [&](TServerLink &L) {
         NoneRefused(L, "password");
         ReadRequest(L);
         TSSH2DataStream S;
         // After a password request the client has to take 60 as an unexpected packet and stop
         // with seUnexpectedPacketType.
         S.WriteByte(60);  // SSH_MSG_USERAUTH_PASSWD_CHANGEREQ
         S.WriteWStr(u"Password expired");
         S.WriteAStr(u"");
         L.Send(S.Written());
       },
       false, TNvErrorCode::seUnexpectedPacketType, nullptr, 0},
      {"disconnect in the middle", TNvSSHAuthentication::atPassword, false,
       [&](TServerLink &L) {
         NoneRefused(L, "password");
         ReadRequest(L);
         TSSH2DataStream S;
         S.WriteByte(ssh::MsgDisconnect);
         S.WriteUInt32(14);
         // This text does not show up in the expected error, which still names "password", the
         // list from the last refusal.
         S.WriteWStr(u"No more authentication methods available");
         S.WriteAStr(u"");
         L.Send(S.Written());
       },
       false, TNvErrorCode::seAuthenticationFailed, u"Authentication failed \r\npassword", 0},
      // One prompt takes the password; a round without prompts is answered with none.
      {"keyboard-interactive, one prompt then none",
       TNvSSHAuthentication::atKeyboardInteractive,
       false,
       [&](TServerLink &L) {
         NoneRefused(L, "keyboard-interactive");
         const TAuthRequest Q = ReadRequest(L);
         EXPECT_EQ(Q.Method, "keyboard-interactive");
         EXPECT_EQ(Q.Language, "");
         EXPECT_EQ(Q.Submethods, "");
         SendInfoRequest(L, {"Password: "});
         const auto First = ReadInfoResponse(L);
         // A second round without prompts, to which the client must send a response with zero
         // answers before the server goes on.
         SendInfoRequest(L, {});
         const auto Second = ReadInfoResponse(L);
         EXPECT_TRUE(Second.empty());
         SendByte(L, First == std::vector<std::string>{kPassword} ? ssh::MsgUserAuthSuccess : ssh::MsgUserAuthFailure);
       },
       true,
       {},
       nullptr,
       0},
      {"keyboard-interactive, two prompts for the handler",
       TNvSSHAuthentication::atKeyboardInteractive,
       true,
       [&](TServerLink &L) {
         NoneRefused(L, "keyboard-interactive");
         ReadRequest(L);
         SendInfoRequest(L, {"One: ", "Two: "});
         const auto Answers = ReadInfoResponse(L);
         // The handler puts the prompt's number in front of its text, so the comparison shows that
         // the prompts arrive unchanged and the answers go back in order.
         SendByte(L, Answers == std::vector<std::string>{"1:One: ", "2:Two: "} ? ssh::MsgUserAuthSuccess
                                                                               : ssh::MsgUserAuthFailure);
       },
       true,
       {},
       nullptr,
       0},
      {"keyboard-interactive, two prompts without a handler", TNvSSHAuthentication::atKeyboardInteractive, false,
       [&](TServerLink &L) {
         NoneRefused(L, "keyboard-interactive");
         ReadRequest(L);
         SendInfoRequest(L, {"One: ", "Two: "});
         const auto Answers = ReadInfoResponse(L);
         // The password is filled in for a single prompt only. With two prompts and no handler
         // both answers are empty, so the password goes to neither.
         EXPECT_EQ(Answers, (std::vector<std::string>{"", ""}));
         SendFailure(L, "keyboard-interactive");
       },
       false, TNvErrorCode::seAuthenticationFailed, u"Authentication failed \r\nkeyboard-interactive", 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TServerScript Script;
    Script.AfterAccept = [&](TServerLink &L) {
      C.Script(L);
      // A successful client ends with Disconnect, so the script waits for that message. After a
      // failed login the script simply ends.
      if (C.LogsIn) {
        L.Expect(ssh::MsgDisconnect);
      }
    };
    TSshTestServer Server(Script);
    TRun Run;
    Run.Client.Params.AuthenticationType = C.Method;
    Run.Client.Params.Password = Utf8ToString(kPassword);
    if (C.PromptHandler) {
      // Writes by index without resizing, so it relies on Responses already being as long as
      // Prompts.
      Run.Client.Params.OnAuthenticationPrompt = [](void *, const String &, const String &,
                                                    const std::vector<String> &Prompts,
                                                    std::vector<String> &Responses) {
        for (size_t I = 0; I < Prompts.size(); ++I) {
          Responses[I] = Utf8ToString(std::to_string(I + 1)) + u":" + Prompts[I];
        }
      };
    }
    const bool LoggedIn = Run.Connect(Server);
    Server.Wait();
    EXPECT_EQ(Server.Error(), "");
    // ErrorText rethrows the stored error, so it is called only when there is one.
    ASSERT_EQ(LoggedIn, C.LogsIn) << (LoggedIn ? "" : StringToUtf8(Run.ErrorText()));
    EXPECT_EQ(Run.Banners.size(), C.Banners);
    if (!LoggedIn) {
      EXPECT_EQ(Run.ErrorCode(), C.Code);
      if (C.Text != nullptr) {
        EXPECT_EQ(Run.ErrorText(), C.Text);
      }
      // The password must not appear in the error text, whatever the reason for the failure.
      EXPECT_EQ(Run.ErrorText().find(Utf8ToString(kPassword)), String::npos);
    }
  }
}

// Accepts a key query by repeating its algorithm name and key blob, after which the client sends
// the signed request.
void SendPkOk(TServerLink &L, const TAuthRequest &Q) {
  TSSH2DataStream S;
  S.WriteByte(ssh::MsgUserAuth60);
  S.WriteAStr(Utf8ToString(Q.Algorithm));
  S.WriteAsString(Q.KeyBlob);
  L.Send(S.Written());
}

// KeyFromKeygen: a user key made by ssh-keygen; null (with the test skipped or failed) when
// ssh-keygen is missing.
std::unique_ptr<TNvKey> KeyFromKeygen(const std::vector<std::string> &Type) {
  if (test::FindSshKeygen().empty()) {
    return nullptr;
  }
  test::TClientKeyFile File(Type, "");
  if (!File.Made()) {
    return nullptr;
  }
  auto Key = std::make_unique<TNvKey>();
  // Imported while File is still in scope, since the key is read from its path.
  Key->ImportFrom(Utf8ToString(File.Path()), u"");
  return Key;
}

// The server records each algorithm name the client asks about and accepts at most one. The list
// of names must match the row exactly, in order, so both a skipped name and a needless extra try
// show up.
TEST(SSH2UserAuth, PublicKeySignatureNamesFollowServerSigAlgsAndStepOnWhenRefused) {
  std::unique_ptr<TNvKey> Rsa = KeyFromKeygen({"-t", "rsa", "-b", "2048"});
  std::unique_ptr<TNvKey> Ed = KeyFromKeygen({"-t", "ed25519"});
  if (!Rsa || !Ed) {
    // A missing tool fails the test under CI, where it is expected to be installed, and skips it
    // elsewhere.
    if (test::UnderCI()) {
      FAIL() << "ssh-keygen is missing (Debian package openssh-client)";
    }
    GTEST_SKIP() << "ssh-keygen is missing";
  }
  struct TCase {
    const char *Name;
    TNvKey *Key;
    // With nullopt the server sends no list at all, which is different from a list that names no
    // RSA algorithm.
    std::optional<std::string> SigAlgs;
    std::string Accepted;  // the one name the server takes; empty: none
    std::vector<std::string> Queried;
  };
  const TCase Cases[] = {
      {"rsa without the extension", Rsa.get(), std::nullopt, "ssh-rsa", {"ssh-rsa"}},
      {"rsa, only rsa-sha2-512 listed", Rsa.get(), "ssh-ed25519,rsa-sha2-512", "rsa-sha2-512", {"rsa-sha2-512"}},
      {"rsa, both listed, 512 taken",
       Rsa.get(),
       "rsa-sha2-256,rsa-sha2-512",
       "rsa-sha2-512",
       {"rsa-sha2-256", "rsa-sha2-512"}},
      {"rsa, extension lists neither", Rsa.get(), "ssh-ed25519", "rsa-sha2-256", {"ssh-rsa", "rsa-sha2-256"}},
      {"rsa refused under every name", Rsa.get(), std::nullopt, "", {"ssh-rsa", "rsa-sha2-256", "rsa-sha2-512"}},
      {"ed25519 refused once is final", Ed.get(), "rsa-sha2-256", "", {"ssh-ed25519"}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Queried;
    bool SignatureGood = false;
    TServerScript Script;
    Script.SigAlgs = C.SigAlgs;
    Script.AfterAccept = [&](TServerLink &L) {
      EXPECT_EQ(ReadRequest(L).Method, "none");
      SendFailure(L, "publickey");
      // Takes queries until one name is accepted and its signed request arrives, or until the
      // expected number of names has been refused.
      for (;;) {
        const TAuthRequest Q = ReadRequest(L);
        EXPECT_EQ(Q.Method, "publickey");
        EXPECT_TRUE(Q.KeyBlob == C.Key->ExportSSHPublicKey());
        if (!Q.Flag) {
          Queried.push_back(Q.Algorithm);
          // An empty Accepted equals no name the client sends, so every query is refused.
          if (Q.Algorithm == C.Accepted) {
            SendPkOk(L, Q);
          } else {
            SendFailure(L, "publickey");
            // A client that has run out of names sends no further request, so without this return
            // the script would wait in ReadRequest for one.
            if (Queried.size() == C.Queried.size() && C.Accepted.empty()) {
              return;
            }
          }
          continue;
        }
        // The signed request must use the name just accepted, not one refused earlier.
        EXPECT_EQ(Q.Algorithm, C.Accepted);
        SignatureGood = VerifySignature(Q, L.SessionID(), *C.Key);
        SendByte(L, SignatureGood ? ssh::MsgUserAuthSuccess : ssh::MsgUserAuthFailure);
        L.Expect(ssh::MsgDisconnect);
        return;
      }
    };
    TSshTestServer Server(Script);
    TRun Run;
    Run.Client.Params.AuthenticationType = TNvSSHAuthentication::atPublicKey;
    Run.Client.Params.ClientKey = C.Key;
    const bool LoggedIn = Run.Connect(Server);
    Server.Wait();
    EXPECT_EQ(Server.Error(), "");
    EXPECT_EQ(Queried, C.Queried);
    if (C.Accepted.empty()) {
      ASSERT_FALSE(LoggedIn);
      EXPECT_EQ(Run.ErrorText(), u"Authentication failed \r\npublickey");
    } else {
      ASSERT_TRUE(LoggedIn) << StringToUtf8(Run.ErrorText());
      EXPECT_TRUE(SignatureGood);
      // The connection must report the name that worked, for instance "rsa-sha2-512" after
      // "rsa-sha2-256" was refused.
      EXPECT_EQ(Run.LastAlg, Utf8ToString(C.Accepted));
    }
  }
}

// The key query is accepted but the signed request is refused, and the client must go on with a
// method from the list in that refusal. The rows show that "publickey", already used, is passed
// over and that method names are matched without regard to case.
TEST(SSH2UserAuth, RefusedSignatureFallsBackToTheMethodTheServerNames) {
  struct TCase {
    const char *Methods;  // the list sent after the refused signature
    const char *Next;     // the method the client must try then
  };
  const TCase Cases[] = {
      {"keyboard-interactive", "keyboard-interactive"},
      {"Keyboard-Interactive", "keyboard-interactive"},
      {"publickey,password", "password"},
      {"password", "password"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Methods);
    std::string Tried;
    TServerScript Script;
    Script.AfterAccept = [&](TServerLink &L) {
      ReadRequest(L);
      SendFailure(L, "publickey");
      const TAuthRequest Query = ReadRequest(L);
      SendPkOk(L, Query);
      // Only the flag is checked, because this signature is refused whether or not it is good.
      EXPECT_TRUE(ReadRequest(L).Flag);
      SendFailure(L, C.Methods);
      const TAuthRequest Next = ReadRequest(L);
      Tried = Next.Method;
      if (Next.Method == "password") {
        EXPECT_EQ(Next.Password, kPassword);
        SendByte(L, ssh::MsgUserAuthSuccess);
      } else {
        SendInfoRequest(L, {"Password: "});
        SendByte(L, ReadInfoResponse(L) == std::vector<std::string>{kPassword} ? ssh::MsgUserAuthSuccess
                                                                               : ssh::MsgUserAuthFailure);
      }
      L.Expect(ssh::MsgDisconnect);
    };
    TSshTestServer Server(Script);
    TRun Run;
    TNvKey Key;
    // Generated in the test, so this one runs without ssh-keygen.
    Key.GenerateEd25519();
    Run.Client.Params.AuthenticationType = TNvSSHAuthentication::atPublicKey;
    Run.Client.Params.ClientKey = &Key;
    // Set next to the key, because both fallback methods answer with it.
    Run.Client.Params.Password = Utf8ToString(kPassword);
    EXPECT_TRUE(Run.Connect(Server));
    Server.Wait();
    EXPECT_EQ(Server.Error(), "");
    EXPECT_EQ(Tried, C.Next);
  }
}

// Checks only the method name, while the NoneRefused lambda above also checks the user and the
// service.
void NoneRefusedWith(TServerLink &L, const char *Methods) {
  EXPECT_EQ(ReadRequest(L).Method, "none");
  SendFailure(L, Methods);
}

void SendGlobalRequest(TServerLink &L, const char *Name, bool WantReply) {
  TSSH2DataStream S;
  S.WriteByte(ssh::MsgGlobalRequest);
  S.WriteAStr(Utf8ToString(Name));
  S.WriteBool(WantReply);
  // This request carries data after the reply flag; the others sent here end at the flag.
  if (std::string(Name) == "hostkeys-00@openssh.com") {
    S.WriteAsString(TBytes(51, 7));  // a host key blob, never parsed
  }
  L.Send(S.Written());
}

// Global requests may arrive at any time, so the client has to deal with them while it waits for a
// login reply. Answers collects the type of each reply it sends.
TEST(SSH2UserAuth, GlobalRequestsDuringTheLoginAreAnsweredAndTheLoginGoesOn) {
  struct TCase {
    const char *Name;
    TNvSSHAuthentication Method;
  };
  const TCase Cases[] = {{"password", TNvSSHAuthentication::atPassword},
                         {"keyboard-interactive", TNvSSHAuthentication::atKeyboardInteractive}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<int> Answers;
    TServerScript Script;
    Script.AfterAccept = [&](TServerLink &L) {
      // As OpenSSH does: requests of its own between the login's messages, one wanting an
      // answer; a refusal (SSH_MSG_REQUEST_FAILURE) comes for that one only.
      EXPECT_EQ(ReadRequest(L).Method, "none");
      // Wants no reply. If the client sent one anyway, it would turn up where the script expects
      // the next login request.
      SendGlobalRequest(L, "hostkeys-00@openssh.com", false);
      SendGlobalRequest(L, "keepalive@openssh.com", true);
      SendFailure(L, C.Name);
      // The keepalive was sent ahead of the refusal, so its answer must come before the client's
      // next login request.
      Answers.push_back(L.Receive()[0]);
      const TAuthRequest Q = ReadRequest(L);
      EXPECT_EQ(Q.Method, C.Name);
      SendGlobalRequest(L, "keepalive@openssh.com", true);
      if (C.Method == TNvSSHAuthentication::atKeyboardInteractive) {
        Answers.push_back(L.Receive()[0]);
        SendInfoRequest(L, {"Password: "});
        // Sent after the prompts, so the client answers the prompts first and the keepalive
        // second; the reads below follow that order.
        SendGlobalRequest(L, "keepalive@openssh.com", true);
        EXPECT_EQ(ReadInfoResponse(L), std::vector<std::string>{kPassword});
        Answers.push_back(L.Receive()[0]);
      } else {
        Answers.push_back(L.Receive()[0]);
        EXPECT_EQ(Q.Password, kPassword);
      }
      SendByte(L, ssh::MsgUserAuthSuccess);
      L.Expect(ssh::MsgDisconnect);
    };
    TSshTestServer Server(Script);
    TRun Run;
    Run.Client.Params.AuthenticationType = C.Method;
    Run.Client.Params.Password = Utf8ToString(kPassword);
    const bool LoggedIn = Run.Connect(Server);
    Server.Wait();
    EXPECT_EQ(Server.Error(), "");
    EXPECT_TRUE(LoggedIn) << (LoggedIn ? "" : StringToUtf8(Run.ErrorText()));
    // One keepalive before the chosen method starts and one after its request make 2. The prompt
    // round adds a third.
    const size_t Expected = C.Method == TNvSSHAuthentication::atKeyboardInteractive ? 3 : 2;
    // Parentheses matter here: they give Expected copies of the type, where braces would make a
    // list of two numbers.
    EXPECT_EQ(Answers, std::vector<int>(Expected, ssh::MsgRequestFailure));
  }
}

// LoginTimeout has to bound the login as a whole. In both scripts the client keeps receiving
// messages, so a limit that started again with each one would never run out.
TEST(SSH2UserAuth, TheLoginLimitHoldsWhileTheServerKeepsSending) {
  struct TCase {
    const char *Name;
    TNvSSHAuthentication Method;
    std::function<void(TServerLink &)> Script;
  };
  // Bounds the server's loop at 30 seconds, far beyond the client's limit of 2, so the script
  // still ends if the client never gives up.
  auto Until = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(30); };
  const TCase Cases[] = {
      {"a flood of SSH_MSG_IGNORE", TNvSSHAuthentication::atPassword,
       [&](TServerLink &L) {
         ReadRequest(L);
         // A complete message: the type, a string length of 1 and the single byte 'x'.
         const uint8_t Ignore[] = {ssh::MsgIgnore, 0, 0, 0, 1, 'x'};
         for (const auto End = Until(); std::chrono::steady_clock::now() < End;) {
           L.Send(Ignore);
           // One message each 5 ms makes at most about 400 within the 2 second limit, so the
           // client is never idle for long.
           std::this_thread::sleep_for(std::chrono::milliseconds(5));
         }
       }},
      {"endless keyboard-interactive rounds", TNvSSHAuthentication::atKeyboardInteractive,
       [&](TServerLink &L) {
         NoneRefusedWith(L, "keyboard-interactive");
         ReadRequest(L);
         for (const auto End = Until(); std::chrono::steady_clock::now() < End;) {
           // Each round is valid and gets a proper answer, so only the time limit can end the
           // exchange.
           SendInfoRequest(L, {"Password: "});
           ReadInfoResponse(L);
         }
       }},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TServerScript Script;
    Script.AfterAccept = C.Script;
    TSshTestServer Server(Script);
    TRun Run;
    Run.Client.Params.AuthenticationType = C.Method;
    Run.Client.Params.Password = Utf8ToString(kPassword);
    // In milliseconds, as the bounds of 1.8 and 4.0 seconds below show.
    Run.Client.Params.LoginTimeout = 2000;
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Run.Connect(Server));
    // Measured before Server.Wait, so the time the server takes to finish isn't counted.
    const double Took = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    Server.Wait();
    // The lower bound rules out a login that failed early for some other reason; the upper one
    // leaves room for a slow machine.
    EXPECT_GE(Took, 1.8);
    EXPECT_LT(Took, 4.0);
    bool TimedOut = false;
    try {
      // Rethrown to tell the error's type: only ERkTimeoutError counts, and any other error leaves
      // TimedOut false.
      std::rethrow_exception(Run.Error);
    } catch (const ERkTimeoutError &) {
      TimedOut = true;
    } catch (...) {
    }
    EXPECT_TRUE(TimedOut) << StringToUtf8(Run.ErrorText());
  }
}

}  // namespace
}  // namespace qn
