// Authentication after the startup message: one step per protocol message, driven by a
// loop that alone reads and sends. Requests are AuthenticationXXX messages ("R", protocol
// 3.0 "Message Formats"); SASL follows RFC 5802 and RFC 7677.
#include <optional>

#include "crypto/Random.h"
#include "pg/PgCrypt.h"
#include "pg/PgSQLProtocol.h"

namespace qn {

namespace {

// Request codes of AuthenticationXXX.
constexpr int32_t AuthOk = 0;
constexpr int32_t AuthCleartextPassword = 3;
constexpr int32_t AuthCryptPassword = 4;
constexpr int32_t AuthMD5Password = 5;
constexpr int32_t AuthSSPI = 9;
constexpr int32_t AuthSASL = 10;

constexpr std::string_view ScramPlus = "SCRAM-SHA-256-PLUS";

[[noreturn]] void UnknownAuthMethod() { throw EPgError(TPgSeverity::sFatal, u"Unknown auth method"); }

}  // namespace

const char *StateName(TPgAuthState State) noexcept {
  switch (State) {
    case TPgAuthState::ReadRequest:
      return "ReadRequest";
    case TPgAuthState::AnswerRequest:
      return "AnswerRequest";
    case TPgAuthState::ReadSASLContinue:
      return "ReadSASLContinue";
    case TPgAuthState::AnswerSASLContinue:
      return "AnswerSASLContinue";
    case TPgAuthState::ReadSASLFinal:
      return "ReadSASLFinal";
    case TPgAuthState::CheckSASLFinal:
      return "CheckSASLFinal";
    case TPgAuthState::ReadSSPIContinue:
      return "ReadSSPIContinue";
    case TPgAuthState::AnswerSSPIContinue:
      return "AnswerSSPIContinue";
  }
  return "?";
}

struct TPgSQLProtocol::TAuthContext {
  TAuthContext(const String &AUserName, const String &APassword) : UserName(AUserName), Password(APassword) {}
  const String &UserName;
  const String &Password;
  TPgAuthState State = TPgAuthState::ReadRequest;
  // The request being answered: its code and the bytes after it.
  int32_t Code = -1;
  TByteReader Data;
  std::optional<TPgScramSha256> Scram;
};

void TPgSQLProtocol::Authenticate(const String &UserName, const String &Password) {
  SetProtocolState(TPgProtocolState::psAuthenticating);
  TAuthContext Ctx(UserName, Password);
  for (;;) {
    TPgAuthWait Wait = TPgAuthWait::Done;
    switch (Ctx.State) {
      case TPgAuthState::ReadRequest:
        Wait = DoReadRequest(Ctx);
        break;
      case TPgAuthState::AnswerRequest:
        Wait = DoAnswerRequest(Ctx);
        break;
      case TPgAuthState::ReadSASLContinue:
        Wait = DoReadSASLContinue(Ctx);
        break;
      case TPgAuthState::AnswerSASLContinue:
        Wait = DoAnswerSASLContinue(Ctx);
        break;
      case TPgAuthState::ReadSASLFinal:
        Wait = DoReadSASLFinal(Ctx);
        break;
      case TPgAuthState::CheckSASLFinal:
        Wait = DoCheckSASLFinal(Ctx);
        break;
      case TPgAuthState::ReadSSPIContinue:
        Wait = DoReadSSPIContinue(Ctx);
        break;
      case TPgAuthState::AnswerSSPIContinue:
        Wait = DoAnswerSSPIContinue(Ctx);
        break;
    }
    switch (Wait) {
      case TPgAuthWait::Request:
        ReadAuthenticationRequest(Ctx);
        break;
      case TPgAuthWait::Messages:
        ProcessMessageQueue('R', false, false);
        TakeAuthenticationRequest(Ctx);
        break;
      case TPgAuthWait::FinalMessages:
        // The server rejects a wrong proof with its own error here, which names the cause
        // (a wrong password) and passes on as it is; any other failure tells no more.
        try {
          ProcessMessageQueue('R', false, false);
        } catch (const EPgError &) {
          throw;
        } catch (const Exception &) {
          throw Exception("Authentication failed");
        }
        TakeAuthenticationRequest(Ctx);
        break;
      case TPgAuthWait::Write:
        FlushMessage();
        break;
      case TPgAuthWait::Nothing:
        break;
      case TPgAuthWait::Done:
        return;
    }
  }
}

void TPgSQLProtocol::ReadAuthenticationRequest(TAuthContext &Ctx) {
  AnsiChar Type = FNet->ReadAnsiChar();
  if (Type == 'E') {
    std::unique_ptr<EPgError> E = ReadError(true, false);
    SetProtocolState(TPgProtocolState::psError);
    throw EPgError(*E);
  }
  if (Type != 'R') {
    throw EPgError(TPgSeverity::sFatal, u"Unexpected server response");
  }
  ReadMessageBody(Type);
  TakeAuthenticationRequest(Ctx);
}

void TPgSQLProtocol::TakeAuthenticationRequest(TAuthContext &Ctx) {
  Ctx.Data = LastMessageBody();
  if (!Ctx.Data.I32BE(Ctx.Code)) {
    Malformed('R');
  }
}

TPgAuthWait TPgSQLProtocol::DoReadRequest(TAuthContext &Ctx) {
  Ctx.State = TPgAuthState::AnswerRequest;
  return TPgAuthWait::Request;
}

TPgAuthWait TPgSQLProtocol::DoAnswerRequest(TAuthContext &Ctx) {
  switch (Ctx.Code) {
    case AuthOk:
      ExpectEnd(true, Ctx.Data, 'R');
      SetProtocolState(TPgProtocolState::psAuthenticated);
      return TPgAuthWait::Done;
    case AuthCleartextPassword:
      ExpectEnd(true, Ctx.Data, 'R');
      SendPassword(Ctx.Password);
      Ctx.State = TPgAuthState::ReadRequest;
      return TPgAuthWait::Write;
    case AuthCryptPassword:
    case AuthMD5Password: {
      std::span<const uint8_t> Salt;
      ExpectEnd(Ctx.Data.Bytes(Ctx.Code == AuthCryptPassword ? 2 : 4, Salt), Ctx.Data, 'R');
      if (Ctx.Code == AuthCryptPassword) {
        SendCryptPassword(Ctx.Password, Salt);
      } else {
        SendMD5Password(Ctx.UserName, Ctx.Password, Salt);
      }
      Ctx.State = TPgAuthState::ReadRequest;
      return TPgAuthWait::Write;
    }
    case AuthSSPI:
      ExpectEnd(true, Ctx.Data, 'R');
      StartSSPI();
      Ctx.State = TPgAuthState::ReadSSPIContinue;
      return TPgAuthWait::Write;
    case AuthSASL: {
      // The mechanism list: names ending with an empty one. No transport here offers the
      // channel binding of SCRAM-SHA-256-PLUS, so a server offering either form gets
      // SCRAM-SHA-256 (GS2 flag "n").
      bool Known = false;
      for (;;) {
        std::span<const uint8_t> Name;
        if (!Ctx.Data.CString(Name)) {
          Malformed('R');
        }
        if (Name.empty()) {
          break;
        }
        std::string_view N(reinterpret_cast<const char *>(Name.data()), Name.size());
        Known = Known || N == TPgScramSha256::MechanismName || N == ScramPlus;
      }
      ExpectEnd(true, Ctx.Data, 'R');
      if (!Known) {
        UnknownAuthMethod();
      }
      TNvRandomLFSR Random;
      Ctx.Scram.emplace(TPgScramSha256::NewClientNonce(Random));
      SendSASLInitialResponse(*Ctx.Scram);
      Ctx.State = TPgAuthState::ReadSASLContinue;
      return TPgAuthWait::Write;
    }
    default:
      UnknownAuthMethod();
  }
}

TPgAuthWait TPgSQLProtocol::DoReadSASLContinue(TAuthContext &Ctx) {
  Ctx.State = TPgAuthState::AnswerSASLContinue;
  return TPgAuthWait::Messages;
}

TPgAuthWait TPgSQLProtocol::DoAnswerSASLContinue(TAuthContext &Ctx) {
  // The request code (AuthenticationSASLContinue) is not examined; the rest is
  // server-first-message.
  std::string_view ServerFirst(reinterpret_cast<const char *>(Ctx.Data.Data()), Ctx.Data.Remaining());
  Ctx.Scram->ParseServerFirst(ServerFirst);
  // The key derivation runs as many rounds as the server asks: the login's time limit
  // bounds it.
  SendSASLResponse(Ctx.Scram->ClientFinalMessage(Ctx.Password, [this] { FNet->CheckDeadline(); }));
  Ctx.State = TPgAuthState::ReadSASLFinal;
  return TPgAuthWait::Write;
}

TPgAuthWait TPgSQLProtocol::DoReadSASLFinal(TAuthContext &Ctx) {
  Ctx.State = TPgAuthState::CheckSASLFinal;
  return TPgAuthWait::FinalMessages;
}

TPgAuthWait TPgSQLProtocol::DoCheckSASLFinal(TAuthContext &Ctx) {
  // A server that cannot prove it knows the password is not the server we mean to talk to.
  std::string_view ServerFinal(reinterpret_cast<const char *>(Ctx.Data.Data()), Ctx.Data.Remaining());
  if (!Ctx.Scram->VerifyServerFinal(ServerFinal)) {
    throw Exception("Authentication failed");
  }
  Ctx.Scram.reset();
  Ctx.State = TPgAuthState::ReadRequest;
  return TPgAuthWait::Nothing;
}

TPgAuthWait TPgSQLProtocol::DoReadSSPIContinue(TAuthContext &Ctx) {
  Ctx.State = TPgAuthState::AnswerSSPIContinue;
  return TPgAuthWait::Messages;
}

TPgAuthWait TPgSQLProtocol::DoAnswerSSPIContinue(TAuthContext &Ctx) {
  ContinueSSPI(std::span<const uint8_t>(Ctx.Data.Data(), Ctx.Data.Remaining()));
  Ctx.State = TPgAuthState::ReadRequest;
  return TPgAuthWait::Write;
}

}  // namespace qn
