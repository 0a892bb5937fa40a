// A small scriptable PostgreSQL server on 127.0.0.1 for what a real server cannot be made
// to do: other authentication requests, odd errors and protocol faults. Each accepted
// connection runs the test's script on the server thread; the script reads what the client
// sends and answers with the message builders below.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qn::test {

// ---- Backend message builders (PostgreSQL protocol 3.0, "Message Formats").
std::string Int16BE(int16_t V);
std::string Int32BE(int32_t V);
std::string CStr(const std::string &S);
// PgMessage: the type byte, the length counting itself, the body.
std::string PgMessage(char Type, const std::string &Body);
std::string AuthRequest(int32_t Code, const std::string &Extra = std::string());
std::string ParameterStatus(const std::string &Name, const std::string &Value);
std::string BackendKeyData(int32_t Pid, int32_t Key);
std::string ReadyForQuery(char Status = 'I');
// ErrorFields: an ErrorResponse ('E') or NoticeResponse ('N') from (code, value) pairs.
std::string ErrorFields(char Type, const std::vector<std::pair<char, std::string>> &Fields);
// ServerError: S, C and M fields.
std::string ServerError(const std::string &Severity, const std::string &SqlState, const std::string &Message);
// RowDescription of text columns (type OID 25).
std::string RowDescription(const std::vector<std::string> &Names);
// TFakeColumnDesc: a column of a RowDescription with its type.
struct TFakeColumnDesc {
  std::string Name;
  int32_t TypeOid = 25;
  int16_t TypeSize = -1;
  int32_t TypeModifier = -1;
  int16_t Format = 0;
};
std::string TypedRowDescription(const std::vector<TFakeColumnDesc> &Columns);
// DataRow: values; an entry without a value is NULL.
std::string DataRow(const std::vector<std::pair<bool, std::string>> &Values);
std::string TextRow(const std::vector<std::string> &Values);
std::string CommandComplete(const std::string &Tag);
// SessionStart: AuthenticationOk, one ParameterStatus, BackendKeyData and ReadyForQuery.
std::string SessionStart(int32_t Pid = 4242, int32_t Key = 777);
// QueryResult: RowDescription, the rows, CommandComplete "SELECT n" and ReadyForQuery.
std::string QueryResult(const std::vector<std::string> &Names, const std::vector<std::vector<std::string>> &Rows);

// TFrontendMessage: one message from the client; Type 0 when the client closed.
struct TFrontendMessage {
  char Type = 0;
  std::string Body;
};

class TPgFakeServer;

class TPgFakeConnection {
 public:
  explicit TPgFakeConnection(int Fd, TPgFakeServer *Server = nullptr) : FFd(Fd), FServer(Server) {}
  // Server: the server serving this connection (null for a connection made without one).
  TPgFakeServer *Server() const { return FServer; }

  // ReadStartupPacket: the body of an untyped packet (after its length); empty when the
  // client closed.
  std::string ReadStartupPacket();
  // ReadStartup: the parameters of a StartupMessage (answering an SSLRequest first with
  // SSLAnswer when one comes and SSLAnswer is not 0); records whether one came. Empty when
  // the client closed.
  std::map<std::string, std::string> ReadStartup(char SSLAnswer = 'N');
  bool SawSSLRequest() const { return FSawSSLRequest; }
  TFrontendMessage ReadMessage();
  // ReadQuery: the text of the next Query message (empty when another message came).
  std::string ReadQuery();
  void Send(const std::string &Bytes);
  // Handshake: reads the startup, answers SessionStart, then the version query with Version.
  void Handshake(const std::string &Version = "PostgreSQL 8.0.2 on i686-pc-linux-gnu, Redshift 1.0.77467");
  // WaitClosed: whether the client closes within TimeoutMs (bytes before that are kept in
  // Trailing).
  bool WaitClosed(int TimeoutMs = 5000);
  const std::string &Trailing() const { return FTrailing; }
  // PeerClosed: whether the client has closed its side (bytes it sent stay unread).
  bool PeerClosed();
  int Fd() const { return FFd; }

 private:
  bool RecvExactly(std::string &Out, size_t N);

  int FFd;
  TPgFakeServer *FServer;
  bool FSawSSLRequest = false;
  std::string FTrailing;
};

class TPgFakeServer {
 public:
  using TScript = std::function<void(TPgFakeConnection &Conn, int Index)>;

  // TPgFakeServer: serves Connections connections one after another with Script.
  explicit TPgFakeServer(TScript Script, int Connections = 1);
  ~TPgFakeServer();
  TPgFakeServer(const TPgFakeServer &) = delete;
  TPgFakeServer &operator=(const TPgFakeServer &) = delete;

  int Port() const { return FPort; }
  // Join: waits for the scripts; answers the connections accepted.
  int Join();
  // Error: what a script threw, empty when none.
  std::string Error();
  // AcceptCancelRequest: from a script, whether a CancelRequest comes on another
  // connection within TimeoutMs; its process id and key go to Pid and Key.
  bool AcceptCancelRequest(int TimeoutMs, int32_t &Pid, int32_t &Key);

 private:
  void Run(TScript Script, int Connections);

  int FListenFd = -1;
  int FPort = 0;
  std::atomic<int> FAccepted{0};
  std::mutex FLock;
  std::string FError;
  std::thread FThread;
};

}  // namespace qn::test
