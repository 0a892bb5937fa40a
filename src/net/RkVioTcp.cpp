/*
 * Opens, binds and accepts TCP connections, and lets another thread abandon a connect that is
 * still running. TryConnect puts the target into a TConnector and runs RunConnect on it, on the
 * calling thread or on a detached one when a time-out is set; ConnectOrBind leaves the socket or
 * the error in the connector, and TakeConnectResult moves the socket into FSocket. FDelivered and
 * FReleased, under the connector's lock, settle who owns the result. Connect adds the proxy
 * handshake. A server calls Bind, Listen and Accept in that order and wraps an accepted socket
 * with CreateNew.
 */
#include "net/RkVioTcp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "net/internal.h"

namespace qn {

using namespace net_internal;

namespace {

const char16_t *const SSocketWasAborted = u"Socket was aborted";

// Set when the unit is finalized (library unload or process exit); from then on failed
// transfers compose no error text. Trivially destructible, so connectors that outlive the
// static destructors may still read it.
std::atomic<bool> GTcpFinalized{false};

}  // namespace

// ---------------------------------------------------------------------------------------
// TConnector: the shared state of one connect. The transport and the connector thread each
// hold a reference, so neither frees anything under the other; the transport never touches
// the connector's socket, it only asks the connector to stop (Aborted and Wake).

class TConnector {
 public:
  TConnector(String HostText, Integer Port, TIPVersion IPVersion, TRkConnectMode Mode, String LocalBind = {})
      : FHostText(std::move(HostText)), FHost(StringToUtf8(FHostText)), FPort(Port), FIPVersion(IPVersion), FMode(Mode),
        FLocalBind(std::move(LocalBind)) {}
  // Closes a socket that nobody took. Whoever takes or closes it earlier sets FSd to invalid, so
  // it is not closed twice.
  ~TConnector() {
    if (FSd >= 0) {
      CloseSocket(FSd);
    }
  }
  TConnector(const TConnector &) = delete;
  TConnector &operator=(const TConnector &) = delete;

  // Stop: asks the connect to end at its next step; a connect inside connect() ends now.
  void Stop() noexcept {
    FAborted = true;
    FWake.Signal();
  }

  const String FHostText;
  // Built from FHostText, because the constructor argument has been moved from by then; it must
  // stay declared after that field.
  const AnsiString FHost;
  const Integer FPort;
  const TIPVersion FIPVersion;
  const TRkConnectMode FMode;
  // FLocalBind: a connect first binds the socket to this local address (any port); empty:
  // the system chooses.
  const String FLocalBind;
  std::atomic<bool> FAborted{false};
  TWakeEvent FWake;

  std::mutex FLock;
  std::condition_variable FDone;
  bool FDelivered = false;  // the result is handed over (under FLock)
  bool FReleased = false;   // the transport let go; the result is dropped (under FLock)

  // Result, written by the connecting thread before it hands over.
  TSocketHandle FSd = InvalidSocketHandle;
  TSockAddrBlock FAddr;
  String FError;
  Integer FErrorCode = 0;
};

namespace {

// The connector threads still running, so unloading can stop and wait for them. Never
// destroyed: a detached connector may end after the static destructors.
class TConnectorRegistry {
 public:
  static TConnectorRegistry &Instance() {
    static TConnectorRegistry *R = new TConnectorRegistry();
    return *R;
  }

  void Add(const std::shared_ptr<TConnector> &C) {
    std::lock_guard<std::mutex> L(FLock);
    FRunning.push_back(C);
  }

  void Remove(const TConnector *C) {
    {
      std::lock_guard<std::mutex> L(FLock);
      auto It = std::find_if(FRunning.begin(), FRunning.end(), [C](const auto &P) { return P.get() == C; });
      if (It != FRunning.end()) {
        FRunning.erase(It);
      }
    }
    FChanged.notify_all();
  }

  bool StopAndWait(Integer MillisecondsTimeout) {
    std::unique_lock<std::mutex> L(FLock);
    // FLock stays held during the loop, so no connector leaves the list under it; wait_for then
    // releases the lock, which lets Remove run. A negative time-out counts as 0 and only checks
    // the present state.
    for (const auto &C : FRunning) {
      C->Stop();
    }
    return FChanged.wait_for(L, std::chrono::milliseconds(std::max<Integer>(0, MillisecondsTimeout)),
                             [this] { return FRunning.empty(); });
  }

  Integer Count() {
    std::lock_guard<std::mutex> L(FLock);
    return static_cast<Integer>(FRunning.size());
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::shared_ptr<TConnector>> FRunning;
};

// Finalization of the unit: stop the connectors and give them a moment to end.
struct TTcpUnitFinalizer {
  ~TTcpUnitFinalizer() {
    GTcpFinalized = true;
    WaitForConnectors(1000);
  }
} GTcpUnitFinalizer;

void SetPort(TSockAddrBlock &A, Integer Port) {
  // The address structures hold the port in network byte order: 3306 is stored as the bytes 0C EA.
  // The cast keeps 16 bits, so Port must lie in 0 to 65535.
  uint16_t P = htons(static_cast<uint16_t>(Port));
  if (A.Family() == AF_INET6) {
    reinterpret_cast<sockaddr_in6 *>(&A.Addr)->sin6_port = P;
  } else {
    reinterpret_cast<sockaddr_in *>(&A.Addr)->sin_port = P;
  }
}

// BindLocal: binds Sd to the connector's local address (port 0) before it connects; the
// failure goes to C.
bool BindLocal(TConnector &C, int Family, TSocketHandle Sd) {
  TAddrInfoList Local;
  const TIPVersion Version = Family == AF_INET6 ? TIPVersion::ivIPv6 : TIPVersion::ivIPv4;
  // Resolves for the family of the remote address, since a socket of one family cannot be bound to
  // an address of the other; the check before bind covers a result of another family.
  int R = ResolveHost(C.FLocalBind, Version, Local);
  if (R != 0) {
    C.FErrorCode = R;
    C.FError = UnknownHostText(C.FLocalBind, R);
    return false;
  }
  const addrinfo *A = Local.First();
  TSockAddrBlock Addr;
  const size_t Len = std::min<size_t>(A->ai_addrlen, sizeof Addr.Addr);
  std::memcpy(&Addr.Addr, A->ai_addr, Len);
  Addr.Len = static_cast<socklen_t>(Len);
  SetPort(Addr, 0);
  if (A->ai_family != Family || bind(Sd, Addr.Get(), Addr.Len) != 0) {
    C.FErrorCode = A->ai_family != Family ? EAFNOSUPPORT : SocketLastError();
    C.FError = ErrorWithCode(u"Cannot bind to address '" + C.FLocalBind + u"'", C.FErrorCode);
    return false;
  }
  return true;
}

// ConnectOrBind: resolves, creates the socket and connects or binds it, checking between the
// steps whether the connect was stopped. Only the first resolved address is tried. Answers
// success; the socket, address and error are left in C.
bool ConnectOrBind(TConnector &C) {
  TAddrInfoList List;
  int R = ResolveHost(C.FHostText, C.FIPVersion, List);
  if (R != 0) {
    C.FErrorCode = R;
    C.FError = UnknownHostText(C.FHostText, R);
    return false;
  }
  // Resolution cannot be interrupted, so a stop requested meanwhile is noticed only here, before a
  // socket is created.
  if (C.FAborted) {
    C.FError = SSocketWasAborted;
    return false;
  }
  const addrinfo *First = List.First();
  int Err = 0;
  TSocketHandle Sd = CreateStreamSocket(First->ai_family, Err);
  if (Sd == InvalidSocketHandle) {
    C.FErrorCode = Err;
    C.FError = ErrorWithCode(u"Cannot create TCP/IP socket", Err);
    return false;
  }
  SetSocketKeepAlive(Sd, true);
  TSockAddrBlock Addr;
  const size_t Len = std::min<size_t>(First->ai_addrlen, sizeof Addr.Addr);
  std::memcpy(&Addr.Addr, First->ai_addr, Len);
  Addr.Len = static_cast<socklen_t>(Len);
  SetPort(Addr, C.FPort);

  int Code = 0;
  String Failure;
  if (C.FAborted) {
    Failure = SSocketWasAborted;
  } else if (C.FMode == TRkConnectMode::cmConnect && !C.FLocalBind.empty() && !BindLocal(C, First->ai_family, Sd)) {
    // BindLocal has already stored its error in C, so only the socket is left to close.
    CloseSocket(Sd);
    return false;
  } else if (C.FMode == TRkConnectMode::cmConnect) {
    Code = ConnectSocket(Sd, Addr.Get(), Addr.Len, &C.FWake);
    // ECANCELED together with FAborted is an abort, reported with code 0 like the other aborts;
    // ECANCELED without FAborted is treated as a plain connect failure.
    if (Code == ECANCELED && C.FAborted) {
      Failure = SSocketWasAborted;
      Code = 0;
    } else if (Code != 0) {
      Failure = ErrorWithCode(u"Cannot connect to server on host '" + C.FHostText + u"'", Code);
    }
  } else {
    (void)SetSocketIntOption(Sd, SOL_SOCKET, SO_REUSEADDR, 1);
    if (bind(Sd, Addr.Get(), Addr.Len) != 0) {
      Code = SocketLastError();
      Failure = ErrorWithCode(u"Cannot bind to address '" + C.FHostText + u"'", Code);
    }
  }
  if (Failure.empty() && C.FAborted) {
    // Stopped right after it succeeded: nobody takes this socket.
    Failure = SSocketWasAborted;
  }
  if (!Failure.empty()) {
    CloseSocket(Sd);
    C.FErrorCode = Code;
    C.FError = std::move(Failure);
    return false;
  }
  C.FSd = Sd;
  C.FAddr = Addr;
  return true;
}

// RunConnect: ConnectOrBind, then the hand-over: a transport that let go gets nothing and
// the socket is closed here.
void RunConnect(TConnector &C) noexcept {
  try {
    // The answer is ignored because the outcome travels in C: after a failure or an exception FSd
    // is still invalid, which TakeConnectResult reads as an error.
    ConnectOrBind(C);
  } catch (const Exception &E) {
    C.FError = E.Message();
  } catch (const std::exception &E) {
    C.FError = Utf8ToString(E.what());
  } catch (...) {
    C.FError = u"Unknown socket error";
  }
  {
    std::lock_guard<std::mutex> L(C.FLock);
    // FReleased is set under this same lock, so a transport that let go before the hand-over is
    // sure to be noticed here.
    if (C.FReleased) {
      if (C.FSd >= 0) {
        CloseSocket(C.FSd);
        C.FSd = InvalidSocketHandle;
      }
    } else {
      C.FDelivered = true;
    }
  }
  C.FDone.notify_all();
}

// StartConnector: runs the connect on its own detached thread; false when no thread could
// be started.
bool StartConnector(const std::shared_ptr<TConnector> &C) {
  TConnectorRegistry &Registry = TConnectorRegistry::Instance();
  // Registered before the thread starts: a quick connector could otherwise call Remove before Add,
  // and its entry would stay for good, making each later StopAndWait run to its time-out.
  Registry.Add(C);
  try {
    std::thread([C] {
      RunConnect(*C);
      // The captured C keeps the connector alive past this call, so dropping the registry's
      // reference does not destroy it while the registry is locked.
      TConnectorRegistry::Instance().Remove(C.get());
    }).detach();
  } catch (...) {
    Registry.Remove(C.get());
    return false;
  }
  return true;
}

String AddressText(const TSockAddrBlock &A) {
  char Buf[64];
  if (A.Family() == AF_INET6) {
    const auto *In6 = reinterpret_cast<const sockaddr_in6 *>(&A.Addr);
    const uint8_t *B = In6->sin6_addr.s6_addr;
    // Two bytes form each group: hex 20 and 01 give 2001. Groups are neither shortened nor left
    // out, so ::1 reads 0000:0000:0000:0000:0000:0000:0000:0001; these 39 characters and the
    // terminator fit into Buf.
    std::snprintf(Buf, sizeof Buf, "%.4X:%.4X:%.4X:%.4X:%.4X:%.4X:%.4X:%.4X", (B[0] << 8) | B[1], (B[2] << 8) | B[3],
                  (B[4] << 8) | B[5], (B[6] << 8) | B[7], (B[8] << 8) | B[9], (B[10] << 8) | B[11],
                  (B[12] << 8) | B[13], (B[14] << 8) | B[15]);
    return AsciiToString(Buf);
  }
  if (A.Family() == AF_INET) {
    const auto *In = reinterpret_cast<const sockaddr_in *>(&A.Addr);
    const auto *B = reinterpret_cast<const uint8_t *>(&In->sin_addr);
    std::snprintf(Buf, sizeof Buf, "%u.%u.%u.%u", B[0], B[1], B[2], B[3]);
    return AsciiToString(Buf);
  }
  throw SocketException("Unknown socket error");
}

Integer AddressPort(const TSockAddrBlock &A) {
  if (A.Family() == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6 *>(&A.Addr)->sin6_port);
  }
  if (A.Family() == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in *>(&A.Addr)->sin_port);
  }
  throw SocketException("Unknown socket error");
}

}  // namespace

bool WaitForConnectors(Integer MillisecondsTimeout) {
  return TConnectorRegistry::Instance().StopAndWait(MillisecondsTimeout);
}

Integer RunningConnectors() { return TConnectorRegistry::Instance().Count(); }

bool IsIPv6Address(StringView Text) noexcept {
  bool Colon = false;
  for (char16_t Ch : Text) {
    bool Ok = (Ch >= u'0' && Ch <= u'9') || (Ch >= u'a' && Ch <= u'z') || (Ch >= u'A' && Ch <= u'Z') || Ch == u'%' ||
              Ch == u'/' || Ch == u':';
    if (!Ok) {
      return false;
    }
    Colon = Colon || Ch == u':';
  }
  return Colon;
}

// ---------------------------------------------------------------------------------------
// TRkVioTcp

TRkVioTcp::TRkVioTcp() = default;

TRkVioTcp::TRkVioTcp(const TProxyOptions *ProxyOptions, String ProviderName, String Hostname, Integer Port,
                     TIPVersion IPVersion)
    : TRkVioSocket(std::move(Hostname), Port, IPVersion), FProviderName(std::move(ProviderName)) {
  if (ProxyOptions != nullptr) {
    FProxyOptions.Assign(ProxyOptions);
  }
}

TRkVioTcp::~TRkVioTcp() {
  ReleaseConnector();
  DestroyTransport();
}

void TRkVioTcp::ReleaseConnector() {
  std::shared_ptr<TConnector> C;
  {
    // The two locks are taken one after the other, never nested, here and in TakeConnectResult, so
    // these methods cannot deadlock against each other.
    std::lock_guard<std::mutex> L(FLockSd);
    C = std::move(FConnector);
  }
  if (!C) {
    return;
  }
  bool LetGo = false;
  {
    std::lock_guard<std::mutex> L(C->FLock);
    // A delivered result is left alone: the thread in TryConnect is about to take it, and FAborted
    // decides there whether it is kept.
    if (!C->FDelivered && !C->FReleased) {
      C->FReleased = true;
      LetGo = true;
    }
  }
  if (LetGo) {
    C->Stop();
    C->FDone.notify_all();
    SetLastError(SSocketWasAborted, 0);
  }
}

bool TRkVioTcp::WaitForConnect(const std::shared_ptr<TConnector> &AConnector, Integer AConnectionTimeoutMSec,
                               String &AErrorDesc) {
  // Answers false only when the time runs out. A true answer may also mean the connector was
  // released, so TakeConnectResult looks at FDelivered again. The predicate makes a delivery that
  // came before the wait count at once.
  AErrorDesc.clear();
  std::unique_lock<std::mutex> L(AConnector->FLock);
  return AConnector->FDone.wait_for(L, std::chrono::milliseconds(std::max<Integer>(0, AConnectionTimeoutMSec)),
                                    [&] { return AConnector->FDelivered || AConnector->FReleased; });
}

bool TRkVioTcp::TakeConnectResult(TConnector &C) {
  TSocketHandle Sd;
  TSockAddrBlock Addr;
  String Error;
  Integer Code;
  {
    std::lock_guard<std::mutex> L(C.FLock);
    if (!C.FDelivered) {
      SetLastError(SSocketWasAborted, 0);
      return false;
    }
    Sd = C.FSd;
    // Ownership passes to this method; without this the connector's destructor would close the
    // descriptor under the transport.
    C.FSd = InvalidSocketHandle;
    Addr = C.FAddr;
    Error = C.FError;
    Code = C.FErrorCode;
  }
  if (Sd == InvalidSocketHandle) {
    SetLastError(Error.empty() ? String(u"Unknown socket error") : std::move(Error), Code);
    return false;
  }
  {
    // FAborted and FSocket share this lock, so an abort either comes first and the socket is
    // refused, or finds it installed and shuts it down.
    std::lock_guard<std::mutex> L(FLockSd);
    if (!FAborted) {
      FSocket = std::make_shared<TSocketRef>(Sd);
      FRemoteSockAddr = std::make_unique<TSockAddrBlock>(Addr);
      Sd = InvalidSocketHandle;
    }
  }
  if (Sd != InvalidSocketHandle) {
    // Closed from another thread while the result was on its way.
    CloseSocket(Sd);
    SetLastError(SSocketWasAborted, 0);
    return false;
  }
  ClearLastError();
  return true;
}

bool TRkVioTcp::TryConnect() {
  TRkVio::TryConnect();
  ReleaseConnector();
  std::shared_ptr<TSocketRef> Old;
  {
    std::lock_guard<std::mutex> L(FLockSd);
    // Cleared before the connector starts, so an abort during the connect sets it again and
    // TakeConnectResult refuses the socket.
    FAborted = false;
    FLocalSockAddr.reset();
    FRemoteSockAddr.reset();
    // A reconnect always starts on a fresh socket.
    Old = std::move(FSocket);
  }
  if (Old) {
    ShutdownSocket(Old->Fd(), SHUT_RDWR);
    Old.reset();
  }
  ClearLastError();
  if (FHostName.empty()) {
    FHostName = u"localhost";
  }
  // With no SOCKS version and DenyHttp set, no handshake is left for the proxy, so its name is
  // cleared, and both the target below and Connect treat the connection as direct. The change
  // stays in FProxyOptions.
  if (FProxyOptions.SocksVersion() == TRkSocksVersion::svNoSocks && FProxyOptions.DenyHttp()) {
    FProxyOptions.SetHostname({});
  }
  String Target;
  Integer TargetPort = FPort;
  if (FConnectMode == TRkConnectMode::cmConnect) {
    if (!FProxyOptions.Hostname().empty()) {
      Target = FProxyOptions.Hostname();
      TargetPort = FProxyOptions.Port();
    } else {
      Target = FHostName;
    }
  } else {
    Target = FBindAddress;
  }

  auto C = std::make_shared<TConnector>(Target, TargetPort, FIPVersion, FConnectMode,
                                        FConnectMode == TRkConnectMode::cmConnect ? FBindAddress : String());
  {
    std::lock_guard<std::mutex> L(FLockSd);
    // Published under the lock so that Close on another thread can find it and stop the connect,
    // also when it runs on the calling thread.
    FConnector = C;
  }
  bool Ok;
  // A time-out below 1 sets no limit of its own: the connect runs right here and ends when the
  // system answers or Stop is called.
  if (FConnectionTimeout < 1) {
    RunConnect(*C);
    Ok = TakeConnectResult(*C);
  } else if (!StartConnector(C)) {
    SetLastError(u"Cannot connect to server on host '" + Target + u"': no thread for the connect", 0);
    Ok = false;
  } else {
    // Seconds become milliseconds in 64 bits and are then capped at the largest Integer: 15 gives
    // 15000, and a huge value waits that maximum instead of wrapping round.
    const int64_t Ms =
        std::min<int64_t>(static_cast<int64_t>(FConnectionTimeout) * 1000, std::numeric_limits<Integer>::max());
    String ErrorDesc;
    if (WaitForConnect(C, static_cast<Integer>(Ms), ErrorDesc)) {
      Ok = TakeConnectResult(*C);
    } else {
      {
        std::lock_guard<std::mutex> L(C->FLock);
        // From here on RunConnect closes the socket itself. If it delivered between the time-out
        // and this lock, the socket stays in the connector and is closed with its last reference.
        C->FReleased = true;
      }
      C->Stop();
      // A text set by an override of WaitForConnect takes precedence over the general time-out
      // message.
      SetLastError(
          !ErrorDesc.empty() ? ErrorDesc : u"Cannot connect to server on host '" + Target + u"': Connection timed out",
          0);
      Ok = false;
    }
  }
  {
    std::lock_guard<std::mutex> L(FLockSd);
    // ReleaseConnector on another thread may have taken it already, so only this call's own
    // connector is cleared.
    if (FConnector == C) {
      FConnector.reset();
    }
  }
  if (!Ok) {
    AbortSocket();
    return false;
  }
  try {
    if (FConnectMode == TRkConnectMode::cmConnect) {
      if (auto S = AcquireSocket()) {
        SetSocketNoDelay(S->Fd());
      }
    }
    ApplySocketOptions();
  } catch (...) {
    // A socket without its options is not handed out: closing here keeps GetConnected in step with
    // the exception.
    AbortSocket();
    throw;
  }
  return true;
}

void TRkVioTcp::Connect() {
  FConnectMode = TRkConnectMode::cmConnect;
  if (!TryConnect()) {
    String E = LastError();
    if (E.empty()) {
      throw SocketException("Unknown socket error");
    }
    throw SocketException(std::move(E), LastErrorCode());
  }
  if (FProxyOptions.Hostname().empty()) {
    return;
  }
  try {
    switch (FProxyOptions.SocksVersion()) {
      case TRkSocksVersion::svNoSocks:
        HttpConnect();
        break;
      case TRkSocksVersion::svSocks4:
        Socks4Connect();
        break;
      case TRkSocksVersion::svSocks5:
        Socks5Connect();
        break;
    }
  } catch (...) {
    // A handshake that stopped half way leaves the proxy in the middle of its exchange, so the
    // connection cannot serve anything else and is closed.
    AbortSocket();
    throw;
  }
}

void TRkVioTcp::Close() {
  ReleaseConnector();
  TRkVio::Close();
}

void TRkVioTcp::AbortSocket() {
  // The base class locks FLockSd itself, and std::mutex is not recursive, so this call must come
  // before the lock below.
  TRkVioSocket::AbortSocket();
  std::lock_guard<std::mutex> L(FLockSd);
  FLocalSockAddr.reset();
  FRemoteSockAddr.reset();
}

Integer TRkVioTcp::GetAvailable() {
  auto S = AcquireSocket();
  if (!S) {
    RaiseNotConnected();
  }
  int32_t N = 0;
  if (int E = SocketBytesAvailable(S->Fd(), N)) {
    SetLastError(ErrorWithCode(u"Error on retrieving socket options", E), E);
    throw SocketException(LastError(), E);
  }
  return N;
}

Integer TRkVioTcp::ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) {
  auto S = AcquireSocket();
  if (!S) {
    RaiseNotConnected();
  }
  ClearLastError();
  if (Count <= 0) {
    return 0;
  }
  ssize_t R = RecvSocket(S->Fd(), Buffer + Offset, static_cast<size_t>(Count));
  if (R < 0) {
    int Code = SocketLastError();
    // A failed receive answers 0 as well instead of raising, so a caller tells it by the last
    // error, which was cleared above.
    SetLastError(GTcpFinalized ? String() : ErrorWithCode(u"Error on data reading from the connection", Code), Code);
    return 0;
  }
  return static_cast<Integer>(R);
}

Integer TRkVioTcp::WriteNoWait(const Byte *Buffer, Integer Offset, Integer Count) {
  auto S = AcquireSocket();
  if (!S) {
    RaiseNotConnected();
  }
  ClearLastError();
  if (Count <= 0) {
    return 0;
  }
  ssize_t R = SendSocket(S->Fd(), Buffer + Offset, static_cast<size_t>(Count));
  if (R < 0) {
    int Code = SocketLastError();
    SetLastError(GTcpFinalized ? String() : ErrorWithCode(u"Error on data writing to the connection", Code), Code);
    return 0;
  }
  return static_cast<Integer>(R);
}

Integer TRkVioTcp::Write(const Byte *Buffer, Integer Offset, Integer Count) {
  // Raises nothing without a socket, unlike WriteNoWait; the caller sees 0 and the last error.
  if (!GetConnected()) {
    SetLastError(u"Error on data writing to the connection: Invalid socket", 0);
    return 0;
  }
  return TRkVio::Write(Buffer, Offset, Count);
}

// ---------------------------------------------------------------------------------------
// Server side

bool TRkVioTcp::TryBind() {
  if (GetConnected()) {
    throw SocketException("Socket error");
  }
  if (FBindAddress.empty()) {
    // The wildcard address, meaning all local interfaces, stays in FBindAddress after the call.
    FBindAddress = FIPVersion == TIPVersion::ivIPv4 ? u"0.0.0.0" : u"::";
  }
  FConnectMode = TRkConnectMode::cmBind;
  try {
    bool Ok = TryConnect();
    // The mode goes back on success, failure and exception alike; otherwise a later TryConnect
    // would bind instead of connecting.
    FConnectMode = TRkConnectMode::cmConnect;
    return Ok;
  } catch (...) {
    FConnectMode = TRkConnectMode::cmConnect;
    throw;
  }
}

void TRkVioTcp::Bind() {
  if (!TryBind()) {
    String E = LastError();
    if (E.empty()) {
      throw SocketException("Unknown socket error");
    }
    throw SocketException(std::move(E), LastErrorCode());
  }
}

void TRkVioTcp::Listen(Integer Backlog) {
  auto S = AcquireSocket();
  if (!S) {
    RaiseNotConnected();
  }
  try {
    linger Linger{1, 5};
    (void)setsockopt(S->Fd(), SOL_SOCKET, SO_LINGER, &Linger, sizeof Linger);
    if (listen(S->Fd(), Backlog) != 0) {
      int Code = SocketLastError();
      SetLastError(ErrorWithCode(u"Error on listening for incoming connection", Code), Code);
      throw SocketException(LastError(), Code);
    }
  } catch (...) {
    // This reference goes first, so that AbortSocket holds the last one, unless another thread
    // uses the socket, and the descriptor closes there.
    S.reset();
    AbortSocket();
    throw;
  }
}

void TRkVioTcp::Accept(TSocketHandle &NewSd, std::unique_ptr<TSockAddrBlock> &From) {
  // A failed accept raises with NewSd still invalid and From untouched; both are filled only on
  // success.
  NewSd = InvalidSocketHandle;
  auto S = AcquireSocket();
  if (!S) {
    RaiseNotConnected();
  }
  auto Block = std::make_unique<TSockAddrBlock>();
  socklen_t Len = sizeof Block->Addr;
  TSocketHandle Sd = AcceptSocket(S->Fd(), Block->Get(), &Len);
  if (Sd < 0) {
    int Code = SocketLastError();
    SetLastError(ErrorWithCode(u"Error on accepting of incoming connection attempt", Code), Code);
    throw SocketException(LastError(), Code);
  }
  Block->Len = Len;
  NewSd = Sd;
  From = std::move(Block);
}

std::unique_ptr<TRkVioTcp> TRkVioTcp::CreateNew(TSocketHandle NewSd, std::unique_ptr<TSockAddrBlock> From) {
  auto Result = std::make_unique<TRkVioTcp>();
  {
    std::lock_guard<std::mutex> L(Result->FLockSd);
    Result->FSocket = std::make_shared<TSocketRef>(NewSd);
    Result->FRemoteSockAddr = std::move(From);
  }
  Result->FIPVersion = FIPVersion;
  // The base version is called by name: TryConnect of this class would drop the accepted socket
  // and open a new one.
  Result->TRkVio::TryConnect();
  SetSocketNoDelay(NewSd);
  // The SO_KEEPALIVE setting of the listening socket, if that is still open, is copied; a failure
  // to read or set it is ignored.
  if (auto S = AcquireSocket()) {
    int32_t KeepAlive = 0;
    if (GetSocketIntOption(S->Fd(), SOL_SOCKET, SO_KEEPALIVE, KeepAlive) == 0) {
      (void)SetSocketIntOption(NewSd, SOL_SOCKET, SO_KEEPALIVE, KeepAlive);
    }
  }
  return Result;
}

void TRkVioTcp::ShutDown(int How) {
  if (auto S = AcquireSocket()) {
    ShutdownSocket(S->Fd(), How);
  }
}

Integer TRkVioTcp::GetSocketOption(Integer OptionLevel, Integer OptionName) {
  auto S = AcquireSocket();
  if (!S) {
    RaiseNotConnected();
  }
  int32_t Value = 0;
  if (int Code = GetSocketIntOption(S->Fd(), OptionLevel, OptionName, Value)) {
    SetLastError(ErrorWithCode(u"Error on retrieving socket options", Code), Code);
    throw SocketException(LastError(), Code);
  }
  return Value;
}

void TRkVioTcp::SetSocketOption(Integer OptionLevel, Integer OptionName, Integer OptionValue) {
  auto S = AcquireSocket();
  if (!S) {
    RaiseNotConnected();
  }
  if (int Code = SetSocketIntOption(S->Fd(), OptionLevel, OptionName, OptionValue)) {
    SetLastError(ErrorWithCode(u"Error on setting socket options", Code), Code);
    throw SocketException(LastError(), Code);
  }
}

TSockAddrBlock TRkVioTcp::RemoteSockAddr() {
  std::lock_guard<std::mutex> L(FLockSd);
  // After a bind this is the requested local address: port 0 stays 0 here, while LocalSockAddr
  // answers the port the system picked.
  if (!FRemoteSockAddr) {
    RaiseNotConnected();
  }
  return *FRemoteSockAddr;
}

TSockAddrBlock TRkVioTcp::LocalSockAddr() {
  std::lock_guard<std::mutex> L(FLockSd);
  if (!FLocalSockAddr) {
    if (!FRemoteSockAddr || !FSocket) {
      RaiseNotConnected();
    }
    auto Block = std::make_unique<TSockAddrBlock>();
    socklen_t Len = sizeof Block->Addr;
    // Asked once and cached; TryConnect and AbortSocket clear the cache. The lock is held
    // throughout, so the descriptor cannot be closed during the call.
    if (getsockname(FSocket->Fd(), Block->Get(), &Len) != 0) {
      int Code = SocketLastError();
      throw SocketException(u"Socket error.\r\nSocket Error Code = " + CodeText(Code), Code);
    }
    Block->Len = Len;
    FLocalSockAddr = std::move(Block);
  }
  return *FLocalSockAddr;
}

String TRkVioTcp::GetLocalIP() { return AddressText(LocalSockAddr()); }
String TRkVioTcp::GetRemoteIP() { return AddressText(RemoteSockAddr()); }
Integer TRkVioTcp::GetLocalPort() { return AddressPort(LocalSockAddr()); }
Integer TRkVioTcp::GetRemotePort() { return AddressPort(RemoteSockAddr()); }

}  // namespace qn
