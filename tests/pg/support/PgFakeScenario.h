// Scenarios on the fake server: a session that answers the startup (with a chosen
// authentication exchange), poses as Redshift and then serves the client's simple and
// extended queries, so a test scripts only the answer it is about: raw messages (malformed
// ones included), paced sends, pauses and closes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pg/support/PgFakeServer.h"

namespace qn::test {

extern const std::string FakeRedshiftVersion;

// SendPaced: Bytes in pieces of Piece bytes, DelayMs apart; answers false when it stopped
// early because Stop said so (asked before each piece).
bool SendPaced(TPgFakeConnection &Conn, const std::string &Bytes, int DelayMs, size_t Piece = 1,
               const std::function<bool()> &Stop = {});

// TFakeAnswer: what the server answers one statement: the RowDescription of Columns (text
// columns; none: a command), then its rows (nullopt: NULL) and CommandComplete Tag ("SELECT
// n" when empty), or instead of rows and tag the bytes of Raw (up to, not including,
// ReadyForQuery). PaceMs paces the answer one byte every PaceMs; a cancel request that comes
// meanwhile ends it as a server does: the current message is finished and an error 57014
// follows. Close ends the connection after the answer. A Raw that starts with a
// CopyInResponse puts the session in copy-in mode, which the client's CopyFail or CopyDone
// ends.
//
// Types, when given, types the columns (one each): the server then sends every column in
// the format the client asked for in Bind (text for a simple query or a statement's
// description), taking a binary column's values from BinaryRows (Rows when empty), unless
// the column's Format (0 or 1) overrides it as a hostile server may.
struct TFakeColumnType {
  int32_t Oid = 25;
  int32_t TypeModifier = -1;
  int16_t TypeSize = -1;
  int16_t Format = -1;
};

struct TFakeAnswer {
  std::vector<std::string> Columns;
  std::vector<std::vector<std::optional<std::string>>> Rows;
  std::vector<TFakeColumnType> Types;
  std::vector<std::vector<std::optional<std::string>>> BinaryRows;
  std::string Tag;
  std::optional<std::string> Raw;
  int PaceMs = 0;
  bool Close = false;
  // Stall: after the answer's bytes (no ReadyForQuery) the server falls silent until the
  // client closes (60 s at most), noting cancel requests without answering them; then the
  // connection ends.
  bool Stall = false;

  static TFakeAnswer Command(std::string Tag);
  static TFakeAnswer Result(std::vector<std::string> Columns,
                            std::vector<std::vector<std::optional<std::string>>> Rows);
  static TFakeAnswer Bytes(std::string Raw);
};

// ResultBytes: the messages of an answer to a simple query, without ReadyForQuery.
std::string ResultBytes(const TFakeAnswer &A);
// ResultFormats: the format of each column of A when the client asked for Asked (the
// result format codes of a Bind: none for text, one for all, or one each).
std::vector<int16_t> ResultFormats(const TFakeAnswer &A, const std::vector<int16_t> &Asked);
// Description: the RowDescription of A with the column formats Formats.
std::string Description(const TFakeAnswer &A, const std::vector<int16_t> &Formats);

enum class TFakeAuth : uint8_t { Ok, CleartextPassword, Md5Password, Scram };

struct TFakeStartup {
  TFakeAuth Auth = TFakeAuth::Ok;
  int ScramIterations = 4096;
  bool BackendKeyData = true;
  int32_t Pid = 4242;
  int32_t Key = 777;
  // ParameterStatus messages, in order.
  std::vector<std::pair<std::string, std::string>> Parameters = {{"server_version", "8.0.2"},
                                                                 {"client_encoding", "UTF8"},
                                                                 {"DateStyle", "ISO, MDY"},
                                                                 {"TimeZone", "UTC"},
                                                                 {"integer_datetimes", "on"}};
  // PaceMs: the answer to the startup is sent one byte every PaceMs (0: at once).
  int PaceMs = 0;
  // AfterAuthOk: raw messages sent right after AuthenticationOk, before the parameters.
  std::string AfterAuthOk;
  std::string Version = FakeRedshiftVersion;
};

// TFakeSession: one connection of the fake server.
class TFakeSession {
 public:
  // TResponder: the answer to a statement's SQL; nullopt: DefaultAnswer.
  using TResponder = std::function<std::optional<TFakeAnswer>(const std::string &SQL)>;

  explicit TFakeSession(TPgFakeConnection &Conn, TFakeStartup Startup = TFakeStartup());

  // Start: the startup, authentication and session parameters; false when the client left
  // (or the exchange was cut short by a pace the client did not wait for).
  bool Start();
  // Serve: answers every message (the version query with the startup's version) until
  // the client terminates or closes, or an answer closes. Queries holds every SQL text seen.
  void Serve(const TResponder &Responder = {});

  // DefaultAnswer: what the session answers the driver's own statements: SET and other
  // commands complete, SELECT VERSION() gives the version, other queries one row of "0".
  TFakeAnswer DefaultAnswer(const std::string &SQL) const;

  std::vector<std::string> Queries;
  // CopyFailures: the messages of the CopyFail messages the client sent.
  std::vector<std::string> CopyFailures;
  // Cancels: the process ids of the cancel requests seen while a paced answer was sent.
  std::vector<int32_t> Cancels;
  bool Terminated = false;

 private:
  struct TPrepared {
    std::string SQL;
    std::optional<TFakeAnswer> Answer;
  };
  TFakeAnswer AnswerFor(const std::string &SQL, const TResponder &Responder);
  std::string Ready() const { return ReadyForQuery(FTransaction); }
  // SendAnswer: the answer's bytes; false when the connection is to close.
  bool SendAnswer(const TFakeAnswer &A, std::string Pending, bool Extended, const std::vector<int16_t> &Formats);
  void SendPacedAnswer(const std::string &Bytes, int PaceMs, bool Extended);

  TPgFakeConnection &FConn;
  TFakeStartup FStartup;
  std::map<std::string, TPrepared> FStatements;
  std::map<std::string, std::string> FPortals;                 // portal -> statement
  std::map<std::string, size_t> FPortalRow;                    // rows already sent of a suspended portal
  std::map<std::string, std::vector<int16_t>> FPortalFormats;  // result formats of the Bind
  char FTransaction = 'I';                                     // the status ReadyForQuery reports: 'T' after BEGIN
  bool FInCopyIn = false;
  bool FCopyExtended = false;
  bool FDiscardUntilSync = false;
};

// TFakeServer: a fake server for Connections connections, each a session with Startup and
// Responder; what the sessions saw is gathered once the server is joined.
struct TFakeServer {
  explicit TFakeServer(TFakeSession::TResponder Responder = {}, TFakeStartup Startup = TFakeStartup(),
                       int Connections = 1);
  int Port() const { return Server.Port(); }
  // Queries: the SQL texts seen on every connection so far (valid after Join).
  std::vector<std::string> Queries;
  std::vector<int32_t> Cancels;
  std::vector<std::string> CopyFailures;
  TPgFakeServer Server;
};

}  // namespace qn::test
