/*
 * Plays the server side of the PostgreSQL protocol on a fake connection. A session first runs the
 * start-up and authentication; only if that succeeds does the message loop begin. Each statement
 * is answered by the test's responder or, failing that, by a default chosen from its first word.
 * Simple queries are answered at once, while extended-query answers gather in a pending buffer
 * until Sync, Flush or an answer that has to go out directly. The server object runs one session
 * per connection and collects what the sessions recorded.
 */
#include "pg/support/PgFakeScenario.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace qn::test {

const std::string FakeRedshiftVersion =
    "PostgreSQL 8.0.2 on i686-pc-linux-gnu, compiled by GCC gcc (GCC) 3.4.2 20041017 (Red Hat 3.4.2-6.fc3), "
    "Redshift 1.0.77467";

namespace {

// TBodyReader: the fields of a frontend message body.
struct TBodyReader {
  const std::string &B;
  size_t At = 0;
  std::string CStr() {
    size_t End = B.find('\0', At);
    if (End == std::string::npos) {
      throw std::runtime_error("malformed frontend message");
    }
    std::string S = B.substr(At, End - At);
    // The cursor moves past the terminating zero, so the next field starts right after it.
    At = End + 1;
    return S;
  }
  char Char() {
    if (At >= B.size()) {
      throw std::runtime_error("malformed frontend message");
    }
    return B[At++];
  }
  int16_t Int16() {
    // The two bytes are read in separate statements because the order of evaluation inside one
    // expression is not fixed.
    auto Hi = static_cast<unsigned char>(Char());
    auto Lo = static_cast<unsigned char>(Char());
    return static_cast<int16_t>((Hi << 8) | Lo);
  }
  int32_t Int32() {
    // The halves go through uint16_t to stop sign extension: with 00 00 80 00 a negative low half
    // would overwrite the upper bits instead of giving 32768.
    auto Hi = static_cast<uint16_t>(Int16());
    auto Lo = static_cast<uint16_t>(Int16());
    return static_cast<int32_t>((uint32_t(Hi) << 16) | Lo);
  }
  void Skip(size_t N) {
    // N is compared with what is left, since At + N could wrap around for a huge N.
    if (N > B.size() - At) {
      throw std::runtime_error("malformed frontend message");
    }
    At += N;
  }
};

std::string Upper(std::string S) {
  for (char &C : S) {
    C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  }
  return S;
}

std::string FirstWord(const std::string &SQL) {
  // Opening parentheses are skipped like blanks, so "(SELECT 1)" yields SELECT, and a semicolon
  // ends the word, so "commit;" yields COMMIT.
  size_t Start = SQL.find_first_not_of(" \t\r\n(");
  if (Start == std::string::npos) {
    return std::string();
  }
  size_t End = SQL.find_first_of(" \t\r\n;(", Start);
  return Upper(SQL.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
}

// ParameterCount: the highest $n marker of the text.
int16_t ParameterCount(const std::string &SQL) {
  int Max = 0;
  for (size_t I = 0; I + 1 < SQL.size(); ++I) {
    if (SQL[I] == '$' && std::isdigit(static_cast<unsigned char>(SQL[I + 1])) != 0) {
      int N = 0;
      size_t J = I + 1;
      while (J < SQL.size() && std::isdigit(static_cast<unsigned char>(SQL[J])) != 0) {
        N = N * 10 + (SQL[J++] - '0');
      }
      // The highest number counts, not the number of markers: "$2, $1, $2" gives 2.
      Max = std::max(Max, N);
    }
  }
  return static_cast<int16_t>(Max);
}

// RowBytes: row Index of A with the column formats Formats.
std::string RowBytes(const TFakeAnswer &A, size_t Index, const std::vector<int16_t> &Formats) {
  const auto &Row = A.Rows[Index];
  std::vector<std::pair<bool, std::string>> V;
  for (size_t I = 0; I < Row.size(); ++I) {
    // Binary bytes are used only if the format asks for them and the answer has a binary value at
    // this place; otherwise the text value is sent.
    const bool Binary =
        I < Formats.size() && Formats[I] == 1 && Index < A.BinaryRows.size() && I < A.BinaryRows[Index].size();
    const std::optional<std::string> &C = Binary ? A.BinaryRows[Index][I] : Row[I];
    // The flag keeps NULL apart from an empty string, as both carry empty bytes.
    V.emplace_back(C.has_value(), C.value_or(std::string()));
  }
  return DataRow(V);
}

std::vector<int16_t> ReadFormatCodes(TBodyReader &R) {
  // A negative count is taken as zero; converted to size_t it would ask for an enormous vector.
  std::vector<int16_t> Codes(static_cast<size_t>(std::max<int16_t>(R.Int16(), 0)));
  for (int16_t &C : Codes) {
    C = R.Int16();
  }
  return Codes;
}

std::string DefaultTag(const TFakeAnswer &A) {
  return A.Tag.empty() ? "SELECT " + std::to_string(A.Rows.size()) : A.Tag;
}

}  // namespace

bool SendPaced(TPgFakeConnection &Conn, const std::string &Bytes, int DelayMs, size_t Piece,
               const std::function<bool()> &Stop) {
  // A piece of zero bytes would never advance the loop.
  Piece = std::max<size_t>(Piece, 1);
  for (size_t At = 0; At < Bytes.size(); At += Piece) {
    if (Stop && Stop()) {
      return false;
    }
    // The pause falls between pieces only: 10 bytes in pieces of 4 go out as 4, 4 and 2 with two
    // pauses.
    if (At > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
    }
    Conn.Send(Bytes.substr(At, Piece));
  }
  return true;
}

TFakeAnswer TFakeAnswer::Command(std::string Tag) {
  TFakeAnswer A;
  A.Tag = std::move(Tag);
  return A;
}

TFakeAnswer TFakeAnswer::Result(std::vector<std::string> Columns,
                                std::vector<std::vector<std::optional<std::string>>> Rows) {
  TFakeAnswer A;
  A.Columns = std::move(Columns);
  A.Rows = std::move(Rows);
  return A;
}

TFakeAnswer TFakeAnswer::Bytes(std::string Raw) {
  TFakeAnswer A;
  A.Raw = std::move(Raw);
  return A;
}

std::vector<int16_t> ResultFormats(const TFakeAnswer &A, const std::vector<int16_t> &Asked) {
  std::vector<int16_t> Formats(A.Columns.size(), 0);
  for (size_t I = 0; I < Formats.size(); ++I) {
    // A format fixed by the answer's column type wins over the client's wish. After that a single
    // code applies to all columns, and several apply by position, with text for the rest: {0, 1}
    // for three columns gives {0, 1, 0}.
    if (I < A.Types.size() && A.Types[I].Format >= 0) {
      Formats[I] = A.Types[I].Format;
    } else if (Asked.size() == 1) {
      Formats[I] = Asked[0];
    } else if (I < Asked.size()) {
      Formats[I] = Asked[I];
    }
  }
  return Formats;
}

std::string Description(const TFakeAnswer &A, const std::vector<int16_t> &Formats) {
  if (A.Types.empty()) {
    return RowDescription(A.Columns);
  }
  std::vector<TFakeColumnDesc> Columns;
  for (size_t I = 0; I < A.Columns.size(); ++I) {
    // Columns beyond the end of Types get a default column type.
    const TFakeColumnType T = I < A.Types.size() ? A.Types[I] : TFakeColumnType();
    Columns.push_back({A.Columns[I], T.Oid, T.TypeSize, T.TypeModifier, I < Formats.size() ? Formats[I] : int16_t{0}});
  }
  return TypedRowDescription(Columns);
}

// ExecuteBytes: what follows the RowDescription, the columns in Formats.
std::string ExecuteBytes(const TFakeAnswer &A, const std::vector<int16_t> &Formats) {
  // Raw bytes replace both the rows and the CommandComplete.
  if (A.Raw) {
    return *A.Raw;
  }
  std::string Out;
  for (size_t I = 0; I < A.Rows.size(); ++I) {
    Out += RowBytes(A, I, Formats);
  }
  return Out + CommandComplete(DefaultTag(A));
}

std::string ResultBytes(const TFakeAnswer &A) {
  const std::vector<int16_t> Formats = ResultFormats(A, {});
  return (A.Columns.empty() ? std::string() : Description(A, Formats)) + ExecuteBytes(A, Formats);
}

TFakeSession::TFakeSession(TPgFakeConnection &Conn, TFakeStartup Startup) : FConn(Conn), FStartup(std::move(Startup)) {}

// True means the client is ready for Serve; false means that it went away or that authentication
// ended in a refusal.
bool TFakeSession::Start() {
  if (FConn.ReadStartup().empty()) {
    return false;
  }
  switch (FStartup.Auth) {
    case TFakeAuth::Ok:
      break;
    case TFakeAuth::CleartextPassword:
    case TFakeAuth::Md5Password: {
      bool Md5 = FStartup.Auth == TFakeAuth::Md5Password;
      // Code 3 asks for a clear password and 5 for an MD5 one, whose salt must be exactly four
      // bytes. The reply only has to be a password message; its content is not examined.
      FConn.Send(AuthRequest(Md5 ? 5 : 3, Md5 ? std::string("salt") : std::string()));
      if (FConn.ReadMessage().Type != 'p') {
        return false;
      }
      break;
    }
    case TFakeAuth::Scram: {
      // The list of mechanisms ends with an empty name, hence the extra zero after the one from
      // CStr.
      FConn.Send(AuthRequest(10, CStr("SCRAM-SHA-256") + std::string(1, '\0')));
      TFrontendMessage First = FConn.ReadMessage();
      if (First.Type != 'p') {
        return false;
      }
      size_t Nonce = First.Body.find("r=");
      if (Nonce == std::string::npos) {
        throw std::runtime_error("no client nonce");
      }
      // The server's nonce has to begin with the client's, or the client rejects the exchange
      // before computing its proof.
      std::string ClientNonce = First.Body.substr(Nonce + 2);
      FConn.Send(
          AuthRequest(11, "r=" + ClientNonce + "server,s=c2FsdHNhbHQ=,i=" + std::to_string(FStartup.ScramIterations)));
      if (FConn.ReadMessage().Type != 'p') {
        return false;
      }
      // The proof is not checked: this server has no password to check it with.
      FConn.Send(ServerError("FATAL", "28P01", "password authentication failed"));
      return false;
    }
  }
  // Everything up to ReadyForQuery is gathered first, so it leaves in one Send or, when paced,
  // byte by byte.
  std::string Answer = AuthRequest(0) + FStartup.AfterAuthOk;
  for (const auto &P : FStartup.Parameters) {
    Answer += ParameterStatus(P.first, P.second);
  }
  if (FStartup.BackendKeyData) {
    Answer += BackendKeyData(FStartup.Pid, FStartup.Key);
  }
  Answer += ReadyForQuery();
  if (FStartup.PaceMs > 0) {
    SendPaced(FConn, Answer, FStartup.PaceMs, 1, [this] {
      // A client that gave up has closed: nothing more is sent.
      return FConn.PeerClosed();
    });
    return !FConn.PeerClosed();
  }
  FConn.Send(Answer);
  return true;
}

TFakeAnswer TFakeSession::DefaultAnswer(const std::string &SQL) const {
  const std::string Word = FirstWord(SQL);
  // This test must come before the one on the first word, or "SELECT version()" would be answered
  // with 0.
  if (Upper(SQL).find("VERSION()") != std::string::npos) {
    return TFakeAnswer::Result({"version"}, {{FStartup.Version}});
  }
  if (Word == "SELECT" || Word == "SHOW" || Word == "WITH" || Word == "FETCH") {
    return TFakeAnswer::Result({"value"}, {{std::string("0")}});
  }
  if (Word.empty()) {
    // Text without a word is answered with EmptyQueryResponse, which stands in place of
    // CommandComplete.
    return TFakeAnswer::Bytes(PgMessage('I', ""));
  }
  return TFakeAnswer::Command(Word);
}

TFakeAnswer TFakeSession::AnswerFor(const std::string &SQL, const TResponder &Responder) {
  // The statement is recorded and the transaction state changed before the responder is asked, so
  // both happen whoever supplies the answer.
  Queries.push_back(SQL);
  const std::string Word = FirstWord(SQL);
  if (Word == "BEGIN" || Word == "START") {
    FTransaction = 'T';
  } else if (Word == "COMMIT" || Word == "ROLLBACK" || Word == "END" || Word == "ABORT") {
    FTransaction = 'I';
  }
  if (Responder) {
    if (std::optional<TFakeAnswer> A = Responder(SQL)) {
      return *A;
    }
  }
  return DefaultAnswer(SQL);
}

// Returns false when the session is to end. Pending holds earlier extended-query answers and goes
// out ahead of this one, to keep the protocol's order.
bool TFakeSession::SendAnswer(const TFakeAnswer &A, std::string Pending, bool Extended,
                              const std::vector<int16_t> &Formats) {
  const std::string Answer = Extended ? ExecuteBytes(A, Formats) : ResultBytes(A);
  // 'G' is CopyInResponse. The client now sends data, so ReadyForQuery is held back until the copy
  // ends, and the protocol in use is remembered for that moment.
  if (!Answer.empty() && Answer[0] == 'G') {
    FInCopyIn = true;
    FCopyExtended = Extended;
  }
  std::string Bytes = std::move(Pending) + Answer;
  // A stalled answer never completes: the session sends what it has, then collects cancel requests
  // until the client closes or 60 seconds pass.
  if (A.Stall) {
    FConn.Send(Bytes);
    TPgFakeServer *Server = FConn.Server();
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!FConn.PeerClosed() && std::chrono::steady_clock::now() < Until) {
      int32_t Pid = 0;
      int32_t Key = 0;
      if (Server != nullptr && Server->AcceptCancelRequest(100, Pid, Key)) {
        Cancels.push_back(Pid);
      }
    }
    return false;
  }
  // In the extended protocol ReadyForQuery belongs to Sync, so only a simple query gets it here.
  if (!A.Close && !Extended && !FInCopyIn) {
    Bytes += Ready();
  }
  if (A.PaceMs > 0) {
    SendPacedAnswer(Bytes, A.PaceMs, Extended);
  } else {
    FConn.Send(Bytes);
  }
  return !A.Close;
}

void TFakeSession::SendPacedAnswer(const std::string &Bytes, int PaceMs, bool Extended) {
  TPgFakeServer *Server = FConn.Server();
  size_t MessageEnd = 0;
  for (size_t At = 0; At < Bytes.size(); ++At) {
    if (At == MessageEnd && At + 5 <= Bytes.size()) {
      const auto *P = reinterpret_cast<const unsigned char *>(Bytes.data() + At + 1);
      // The length word counts itself but not the type byte: a message at 0 with length 13 ends at
      // 14. The end is worked out before the cancel check, so a message about to start is still
      // sent whole.
      MessageEnd = At + 1 + ((size_t(P[0]) << 24) | (size_t(P[1]) << 16) | (size_t(P[2]) << 8) | P[3]);
    }
    int32_t Pid = 0;
    int32_t Key = 0;
    if (Server != nullptr && Server->AcceptCancelRequest(0, Pid, Key)) {
      Cancels.push_back(Pid);
      // Ended at the next message boundary, with the cancel's error.
      FConn.Send(Bytes.substr(At, MessageEnd > At ? MessageEnd - At : 0) +
                 ServerError("ERROR", "57014", "canceling statement due to user request") +
                 (Extended ? std::string() : Ready()));
      return;
    }
    if (FConn.PeerClosed()) {
      return;
    }
    if (At > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(PaceMs));
    }
    FConn.Send(Bytes.substr(At, 1));
  }
}

void TFakeSession::Serve(const TResponder &Responder) {
  std::string Pending;  // extended-query answers up to the next Sync or Flush
  for (;;) {
    TFrontendMessage M = FConn.ReadMessage();
    TBodyReader R{M.Body};
    // After a failed copy of the extended protocol the client's messages are dropped until Sync.
    // Terminate and the end of the connection still have to be seen, or the loop would not finish.
    if (FDiscardUntilSync && M.Type != 'S' && M.Type != 'X' && M.Type != 0) {
      continue;
    }
    switch (M.Type) {
      case 0:
        return;
      case 'X':
        Terminated = true;
        return;
      case 'Q':
        if (!SendAnswer(AnswerFor(R.CStr(), Responder), std::string(), false, {})) {
          return;
        }
        break;
      case 'P': {
        std::string Name = R.CStr();
        std::string SQL = R.CStr();
        // A new Parse under the same name also clears the cached answer, so the responder is asked
        // again.
        FStatements[Name] = TPrepared{SQL, std::nullopt};
        Pending += PgMessage('1', "");
        break;
      }
      case 'B': {
        std::string Portal = R.CStr();
        std::string Statement = R.CStr();
        FPortals[Portal] = Statement;
        // Binding restarts the portal at its first row.
        FPortalRow[Portal] = 0;
        // The parameter formats are not used but must be read to bring the cursor to the values.
        ReadFormatCodes(R);
        const int16_t Values = R.Int16();
        for (int16_t I = 0; I < Values; ++I) {
          const int32_t Size = R.Int32();
          // NULL has size -1 and no bytes after it.
          R.Skip(Size > 0 ? static_cast<size_t>(Size) : 0);
        }
        FPortalFormats[Portal] = ReadFormatCodes(R);
        Pending += PgMessage('2', "");
        break;
      }
      case 'D': {
        char Kind = R.Char();
        std::string Name = R.CStr();
        std::string Statement = Kind == 'S' ? Name : FPortals[Name];
        TPrepared &S = FStatements[Statement];
        // The answer is cached in the statement by whichever of Describe and Execute comes first,
        // so the responder runs, and the query is recorded, once per Parse.
        if (!S.Answer) {
          S.Answer = AnswerFor(S.SQL, Responder);
        }
        if (Kind == 'S') {
          int16_t N = ParameterCount(S.SQL);
          std::string Types = Int16BE(N);
          for (int16_t I = 0; I < N; ++I) {
            // Every parameter is described as text, type OID 25.
            Types += Int32BE(25);
          }
          Pending += PgMessage('t', Types);
        }
        // A statement's columns are described as text: only Bind chooses formats.
        const std::vector<int16_t> Formats =
            ResultFormats(*S.Answer, Kind == 'S' ? std::vector<int16_t>() : FPortalFormats[Name]);
        Pending += S.Answer->Columns.empty() ? PgMessage('n', "") : Description(*S.Answer, Formats);
        break;
      }
      case 'E': {
        std::string Portal = R.CStr();
        TPrepared &S = FStatements[FPortals[Portal]];
        if (!S.Answer) {
          S.Answer = AnswerFor(S.SQL, Responder);
        }
        const TFakeAnswer &A = *S.Answer;
        const std::vector<int16_t> Formats = ResultFormats(A, FPortalFormats[Portal]);
        // These answers cannot wait in Pending: they are sent now, with the pending bytes in
        // front.
        if (A.Raw || A.PaceMs > 0 || A.Close) {
          // ReadyForQuery follows the Sync.
          if (!SendAnswer(A, std::move(Pending), true, Formats)) {
            return;
          }
          Pending.clear();
          break;
        }
        int32_t MaxRows = 0;
        if (R.At + 4 <= M.Body.size()) {
          const auto *P = reinterpret_cast<const unsigned char *>(M.Body.data() + R.At);
          MaxRows =
              static_cast<int32_t>((uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | P[3]);
        }
        // From refers to the stored position, so the next Execute goes on where this one stopped.
        // With 5 rows and a limit of 2, three calls send rows 0-1, 2-3 and 4; the first two end in
        // PortalSuspended, the last in CommandComplete.
        size_t &From = FPortalRow[Portal];
        size_t To = MaxRows > 0 ? std::min(A.Rows.size(), From + static_cast<size_t>(MaxRows)) : A.Rows.size();
        for (; From < To; ++From) {
          Pending += RowBytes(A, From, Formats);
        }
        Pending += From < A.Rows.size() ? PgMessage('s', "") : CommandComplete(DefaultTag(A));
        break;
      }
      case 'C':
        Pending += PgMessage('3', "");
        break;
      case 'f':  // CopyFail: the copy ends with an error, as a server ends it
        CopyFailures.push_back(R.CStr());
        FInCopyIn = false;
        // Only the extended protocol discards up to Sync; a simple copy gets its ReadyForQuery
        // right here.
        FDiscardUntilSync = FCopyExtended;
        FConn.Send(ServerError("ERROR", "57014", "COPY from stdin failed: " + CopyFailures.back()) +
                   (FCopyExtended ? std::string() : Ready()));
        break;
      case 'c':
        FInCopyIn = false;
        FConn.Send(CommandComplete("COPY 0") + (FCopyExtended ? std::string() : Ready()));
        break;
      case 'd':
        break;
      case 'H':
        // Flush sends what is pending without ReadyForQuery, and has no effect during a copy.
        if (!FInCopyIn) {
          FConn.Send(Pending);
          Pending.clear();
        }
        break;
      case 'S':
        // Ignored in copy-in mode; after a failed copy of the extended protocol it ends
        // the discarding.
        if (!FInCopyIn) {
          FDiscardUntilSync = false;
          FConn.Send(Pending + Ready());
          Pending.clear();
        }
        break;
      default:
        throw std::runtime_error(std::string("unexpected frontend message ") + M.Type);
    }
  }
}

// The handler captures this, so the object must stay in place while connections are served. Each
// connection gets a fresh session with its own copy of Startup.
TFakeServer::TFakeServer(TFakeSession::TResponder Responder, TFakeStartup Startup, int Connections)
    : Server(
          [this, Responder = std::move(Responder), Startup = std::move(Startup)](TPgFakeConnection &Conn, int) {
            TFakeSession S(Conn, Startup);
            if (S.Start()) {
              S.Serve(Responder);
            }
            // The records are appended only once the session has ended normally; an exception from
            // Start or Serve passes these lines by.
            Queries.insert(Queries.end(), S.Queries.begin(), S.Queries.end());
            Cancels.insert(Cancels.end(), S.Cancels.begin(), S.Cancels.end());
            CopyFailures.insert(CopyFailures.end(), S.CopyFailures.begin(), S.CopyFailures.end());
          },
          Connections) {}

}  // namespace qn::test
