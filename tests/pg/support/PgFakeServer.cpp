/*
 * Builds PostgreSQL backend messages as byte strings and plays the server side of the protocol
 * over a loopback socket. The builders nest: composite answers are concatenations of framed
 * messages, and Send writes whatever bytes it is given. One background thread accepts connections
 * in turn and runs the script on each, so a script's blocking reads hold up the next client. Reads
 * report a timeout, a close and a broken length alike, as an empty or zero result, while
 * unexpected content throws and ends up in the server's error text. Join has to come before the
 * accepted count is final.
 */
#include "pg/support/PgFakeServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qn::test {

namespace {

// Limits each single wait, for more bytes or for the next connection, not a whole message or
// script.
constexpr int IoTimeoutMs = 10000;

// The bytes are read as unsigned because a plain char of 0x80 or more could sign-extend and spoil
// the higher bits. The caller must make sure that four bytes exist from At.
int32_t GetInt32(const std::string &S, size_t At) {
  const auto *P = reinterpret_cast<const unsigned char *>(S.data() + At);
  return static_cast<int32_t>((uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | P[3]);
}

}  // namespace

std::string Int16BE(int16_t V) {
  auto U = static_cast<uint16_t>(V);
  return std::string{static_cast<char>(U >> 8), static_cast<char>(U & 0xFF)};
}

std::string Int32BE(int32_t V) {
  auto U = static_cast<uint32_t>(V);
  return std::string{static_cast<char>(U >> 24), static_cast<char>((U >> 16) & 0xFF),
                     static_cast<char>((U >> 8) & 0xFF), static_cast<char>(U & 0xFF)};
}

std::string CStr(const std::string &S) { return S + std::string(1, '\0'); }

// The length counts its own four bytes but not the type byte: a body of "I" gives length 5 and six
// bytes in all.
std::string PgMessage(char Type, const std::string &Body) {
  return std::string(1, Type) + Int32BE(static_cast<int32_t>(Body.size() + 4)) + Body;
}

std::string AuthRequest(int32_t Code, const std::string &Extra) { return PgMessage('R', Int32BE(Code) + Extra); }

std::string ParameterStatus(const std::string &Name, const std::string &Value) {
  return PgMessage('S', CStr(Name) + CStr(Value));
}

std::string BackendKeyData(int32_t Pid, int32_t Key) { return PgMessage('K', Int32BE(Pid) + Int32BE(Key)); }

std::string ReadyForQuery(char Status) { return PgMessage('Z', std::string(1, Status)); }

std::string ErrorFields(char Type, const std::vector<std::pair<char, std::string>> &Fields) {
  std::string Body;
  for (const auto &F : Fields) {
    Body += std::string(1, F.first) + CStr(F.second);
  }
  // A zero byte where the next field code would stand ends the list, so it is needed even when
  // there are no fields.
  Body.push_back('\0');
  return PgMessage(Type, Body);
}

std::string ServerError(const std::string &Severity, const std::string &SqlState, const std::string &Message) {
  return ErrorFields('E', {{'S', Severity}, {'C', SqlState}, {'M', Message}});
}

std::string RowDescription(const std::vector<std::string> &Names) {
  std::string Body = Int16BE(static_cast<int16_t>(Names.size()));
  for (const std::string &N : Names) {
    // After the name come table OID, column number, type OID, type size, type modifier and format
    // code; the order and widths are fixed by the protocol.
    Body += CStr(N) + Int32BE(0) + Int16BE(0) + Int32BE(25) + Int16BE(-1) + Int32BE(-1) + Int16BE(0);
  }
  return PgMessage('T', Body);
}

std::string TypedRowDescription(const std::vector<TFakeColumnDesc> &Columns) {
  std::string Body = Int16BE(static_cast<int16_t>(Columns.size()));
  for (const TFakeColumnDesc &C : Columns) {
    Body += CStr(C.Name) + Int32BE(0) + Int16BE(0) + Int32BE(C.TypeOid) + Int16BE(C.TypeSize) +
            Int32BE(C.TypeModifier) + Int16BE(C.Format);
  }
  return PgMessage('T', Body);
}

std::string DataRow(const std::vector<std::pair<bool, std::string>> &Values) {
  std::string Body = Int16BE(static_cast<int16_t>(Values.size()));
  for (const auto &V : Values) {
    if (V.first) {
      Body += Int32BE(static_cast<int32_t>(V.second.size())) + V.second;
    } else {
      // Length -1 marks NULL and no bytes follow it, whereas an empty string is sent with length
      // 0.
      Body += Int32BE(-1);
    }
  }
  return PgMessage('D', Body);
}

std::string TextRow(const std::vector<std::string> &Values) {
  std::vector<std::pair<bool, std::string>> V;
  for (const std::string &S : Values) {
    V.emplace_back(true, S);
  }
  return DataRow(V);
}

std::string CommandComplete(const std::string &Tag) { return PgMessage('C', CStr(Tag)); }

std::string SessionStart(int32_t Pid, int32_t Key) {
  return AuthRequest(0) + ParameterStatus("server_version", "8.0.2") + BackendKeyData(Pid, Key) + ReadyForQuery();
}

std::string QueryResult(const std::vector<std::string> &Names, const std::vector<std::vector<std::string>> &Rows) {
  std::string Out = RowDescription(Names);
  for (const auto &R : Rows) {
    Out += TextRow(R);
  }
  return Out + CommandComplete("SELECT " + std::to_string(Rows.size())) + ReadyForQuery();
}

// ---- Connection ----------------------------------------------------------------------

bool TPgFakeConnection::RecvExactly(std::string &Out, size_t N) {
  Out.clear();
  while (Out.size() < N) {
    pollfd P{FFd, POLLIN, 0};
    if (poll(&P, 1, IoTimeoutMs) <= 0) {
      return false;
    }
    char Buf[65536];
    // Asking for no more than what is missing leaves the following message in the socket; nothing
    // here would keep surplus bytes for the next read.
    ssize_t Got = recv(FFd, Buf, std::min(sizeof Buf, N - Out.size()), 0);
    if (Got <= 0) {
      return false;
    }
    Out.append(Buf, static_cast<size_t>(Got));
  }
  return true;
}

std::string TPgFakeConnection::ReadStartupPacket() {
  std::string Len;
  std::string Body;
  // The smallest valid length is 8: the length word itself plus a four-byte code, which leaves a
  // body of 4.
  if (!RecvExactly(Len, 4) || GetInt32(Len, 0) < 8 || !RecvExactly(Body, static_cast<size_t>(GetInt32(Len, 0) - 4))) {
    return std::string();
  }
  return Body;
}

std::map<std::string, std::string> TPgFakeConnection::ReadStartup(char SSLAnswer) {
  std::string Body = ReadStartupPacket();
  if (Body.size() == 4 && GetInt32(Body, 0) == 80877103) {
    FSawSSLRequest = true;
    // With 0 the request stays unanswered and the script decides what happens next on the
    // connection.
    if (SSLAnswer == 0) {
      return {};
    }
    Send(std::string(1, SSLAnswer));
    Body = ReadStartupPacket();
  }
  std::map<std::string, std::string> Params;
  if (Body.empty()) {
    return Params;  // the client closed
  }
  // 196608 is 3 * 65536, protocol version 3.0; the fifth byte is at least the terminator of the
  // parameter list.
  if (Body.size() < 5 || GetInt32(Body, 0) != 196608) {
    throw std::runtime_error("no startup message");
  }
  size_t Pos = 4;
  // Name and value pairs run until an empty name. For user=bob the name ends at 8, the value at
  // 12, and the zero byte at 13 stops the loop. A repeated name keeps its last value.
  while (Pos < Body.size() && Body[Pos] != '\0') {
    size_t NameEnd = Body.find('\0', Pos);
    size_t ValueEnd = Body.find('\0', NameEnd + 1);
    if (NameEnd == std::string::npos || ValueEnd == std::string::npos) {
      throw std::runtime_error("malformed startup message");
    }
    Params[Body.substr(Pos, NameEnd - Pos)] = Body.substr(NameEnd + 1, ValueEnd - NameEnd - 1);
    Pos = ValueEnd + 1;
  }
  return Params;
}

TFrontendMessage TPgFakeConnection::ReadMessage() {
  std::string Head;
  TFrontendMessage M;
  if (!RecvExactly(Head, 5)) {
    return M;
  }
  int32_t Len = GetInt32(Head, 1);
  if (Len < 4 || !RecvExactly(M.Body, static_cast<size_t>(Len - 4))) {
    return M;
  }
  // Set only once the whole body has arrived, so a message cut short still reads as Type 0.
  M.Type = Head[0];
  return M;
}

std::string TPgFakeConnection::ReadQuery() {
  TFrontendMessage M = ReadMessage();
  if (M.Type != 'Q' || M.Body.empty()) {
    return std::string();
  }
  // Drops the terminating zero byte that the body carries after the SQL text.
  return M.Body.substr(0, M.Body.size() - 1);
}

void TPgFakeConnection::Send(const std::string &Bytes) {
  size_t Sent = 0;
  while (Sent < Bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // kill the test process. The loop is there because send may take only part of the bytes.
    ssize_t N = send(FFd, Bytes.data() + Sent, Bytes.size() - Sent, MSG_NOSIGNAL);
    if (N <= 0) {
      return;  // the client went away; the test sees that on its side
    }
    Sent += static_cast<size_t>(N);
  }
}

void TPgFakeConnection::Handshake(const std::string &Version) {
  ReadStartup();
  Send(SessionStart());
  std::string Q = ReadQuery();
  if (Q != "SELECT VERSION()") {
    throw std::runtime_error("expected the version query, got: " + Q);
  }
  Send(QueryResult({"version"}, {{Version}}));
}

// Polls with no wait and reads nothing, so a script can ask this between sends without losing
// messages still to be read.
bool TPgFakeConnection::PeerClosed() {
  pollfd P{FFd, POLLRDHUP, 0};
  return poll(&P, 1, 0) > 0 && (P.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool TPgFakeConnection::WaitClosed(int TimeoutMs) {
  for (;;) {
    pollfd P{FFd, POLLIN, 0};
    // The timeout starts anew after each chunk received. A connection reset counts as closed too,
    // since recv then fails.
    if (poll(&P, 1, TimeoutMs) <= 0) {
      return false;
    }
    char Buf[4096];
    ssize_t N = recv(FFd, Buf, sizeof Buf, 0);
    if (N <= 0) {
      return true;
    }
    FTrailing.append(Buf, static_cast<size_t>(N));
  }
}

// ---- Server --------------------------------------------------------------------------

TPgFakeServer::TPgFakeServer(TScript Script, int Connections) {
  FListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (FListenFd < 0 || bind(FListenFd, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0 || listen(FListenFd, 8) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t L = sizeof A;
  // The bind left the port at 0, so the kernel chose a free one; this fetches it for Port.
  getsockname(FListenFd, reinterpret_cast<sockaddr *>(&A), &L);
  FPort = ntohs(A.sin_port);
  // Started last, because Run uses the listening socket at once.
  FThread = std::thread([this, Script = std::move(Script), Connections] { Run(Script, Connections); });
}

TPgFakeServer::~TPgFakeServer() {
  // The thread must be finished before the listening socket it polls is closed.
  Join();
  close(FListenFd);
}

void TPgFakeServer::Run(TScript Script, int Connections) {
  for (int I = 0; I < Connections; ++I) {
    pollfd P{FListenFd, POLLIN, 0};
    if (poll(&P, 1, IoTimeoutMs) <= 0) {
      return;
    }
    int Fd = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (Fd < 0) {
      return;
    }
    ++FAccepted;
    try {
      TPgFakeConnection Conn(Fd, this);
      Script(Conn, I);
    } catch (const std::exception &E) {
      // Error may be called from another thread while scripts still run, hence the lock. Messages
      // of several failing scripts are appended to one another.
      std::lock_guard<std::mutex> G(FLock);
      FError += E.what();
    }
    // The connection object does not close its descriptor, so it is closed here, also after a
    // script threw.
    close(Fd);
  }
}

// Takes the next connection from the same listening socket as Run, which works because Run is busy
// inside the calling script. That connection is used up whatever it sends, and it does not count
// as accepted.
bool TPgFakeServer::AcceptCancelRequest(int TimeoutMs, int32_t &Pid, int32_t &Key) {
  pollfd P{FListenFd, POLLIN, 0};
  if (poll(&P, 1, TimeoutMs) <= 0) {
    return false;
  }
  int Fd = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (Fd < 0) {
    return false;
  }
  TPgFakeConnection Conn(Fd, this);
  std::string Body = Conn.ReadStartupPacket();
  close(Fd);
  // The body is three four-byte integers: request code, process id and key. Pid and Key are left
  // untouched unless all of it matches.
  if (Body.size() != 12 || GetInt32(Body, 0) != 80877102) {
    return false;
  }
  Pid = GetInt32(Body, 4);
  Key = GetInt32(Body, 8);
  return true;
}

int TPgFakeServer::Join() {
  if (FThread.joinable()) {
    FThread.join();
  }
  return FAccepted.load();
}

std::string TPgFakeServer::Error() {
  std::lock_guard<std::mutex> G(FLock);
  return FError;
}

}  // namespace qn::test
