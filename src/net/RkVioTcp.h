// The TCP client and server transport, with connect time-outs and proxy handshakes.
#pragma once

#include <memory>

#include "net/RkVioOptions.h"
#include "net/RkVioSocket.h"

namespace qn {

enum class TRkConnectMode : uint8_t { cmBind = 0, cmConnect = 1 };

// TConnector: one connect (or bind) in progress, shared between the transport and the
// thread that runs a timed connect; see RkVioTcp.cpp.
class TConnector;

// IsIPv6Address: every character is a digit, an ASCII letter, "%", "/" or ":", and at least
// one ":" occurs.
bool IsIPv6Address(StringView Text) noexcept;

// WaitForConnectors: asks every running connector to stop and waits up to
// MillisecondsTimeout for them to end; answers whether none is left. Connectors still inside
// name resolution (which cannot be interrupted) stay detached: they hold only their own
// shared state and end on their own.
bool WaitForConnectors(Integer MillisecondsTimeout);

// RunningConnectors: connector threads that have not ended yet.
Integer RunningConnectors();

class TRkVioTcp : public TRkVioSocket {
 public:
  // Product name sent as the User-Agent of an HTTP CONNECT request when not blank.
  TRkVioTcp();
  TRkVioTcp(const TProxyOptions *ProxyOptions, String ProviderName, String Hostname, Integer Port,
            TIPVersion IPVersion);
  ~TRkVioTcp() override;

  // GetAvailable: bytes readable without waiting; raises "Socket not connected" without one.
  Integer GetAvailable() override;
  // TryConnect: connects (or binds) without raising for network failures: False with the
  // failure in LastError. A ConnectionTimeout of 1 or more runs the connect, name
  // resolution included, on a connector thread and gives up after that many seconds.
  bool TryConnect() override;
  // Connect: TryConnect, then the proxy handshake when the proxy options name a host.
  // Raises SocketException.
  void Connect() override;
  // Close: abandons a connect in progress ("Socket was aborted"), then closes.
  void Close() override;
  Integer ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) override;
  Integer WriteNoWait(const Byte *Buffer, Integer Offset, Integer Count) override;
  Integer Write(const Byte *Buffer, Integer Offset, Integer Count) override;
  void AbortSocket() override;

  // Server side.
  bool TryBind();
  void Bind();
  void Listen(Integer Backlog);
  // Accept: waits for a connection; NewSd belongs to the caller (see CreateNew).
  void Accept(TSocketHandle &NewSd, std::unique_ptr<TSockAddrBlock> &From);
  // CreateNew: a transport over an accepted socket; takes ownership of NewSd and From.
  std::unique_ptr<TRkVioTcp> CreateNew(TSocketHandle NewSd, std::unique_ptr<TSockAddrBlock> From);
  void ShutDown(int How);

  Integer GetSocketOption(Integer OptionLevel, Integer OptionName);
  void SetSocketOption(Integer OptionLevel, Integer OptionName, Integer OptionValue);
  String GetLocalIP();
  String GetRemoteIP();
  Integer GetLocalPort();
  Integer GetRemotePort();
  // LocalSockAddr / RemoteSockAddr: copies; "Socket not connected" without one.
  TSockAddrBlock LocalSockAddr();
  TSockAddrBlock RemoteSockAddr();

  const String &ProviderName() const noexcept { return FProviderName; }
  TProxyOptions &ProxyOptions() noexcept { return FProxyOptions; }

  // Proxy handshakes (client side), run by Connect on the connection to the proxy.
  void HttpConnect();
  void Socks4Connect();
  void Socks5Connect();
  // Server side of SOCKS4 and SOCKS5 on an accepted connection.
  void ReadSocksRequest(String &AHostname, Integer &APort);
  void WriteSocksResponse(const String &AHostname, Integer APort);

 protected:
  // WaitForConnect: whether the connector delivered (or was let go) within the time.
  virtual bool WaitForConnect(const std::shared_ptr<TConnector> &AConnector, Integer AConnectionTimeoutMSec,
                              String &AErrorDesc);
  void ReleaseConnector();

 private:
  bool TakeConnectResult(TConnector &C);
  TBytes SocksAddress(const String &Host, Integer Port);
  void SendAll(const TBytes &Data);
  void ReceiveExactly(Byte *Buffer, Integer Count);
  AnsiString ReadHttpResponse();
  Integer ReceiveMore(TBytes &Buffer, Integer Have);

  String FProviderName;
  TProxyOptions FProxyOptions;
  std::shared_ptr<TConnector> FConnector;           // guarded by FLockSd
  std::unique_ptr<TSockAddrBlock> FLocalSockAddr;   // guarded by FLockSd
  std::unique_ptr<TSockAddrBlock> FRemoteSockAddr;  // guarded by FLockSd
  TRkConnectMode FConnectMode = TRkConnectMode::cmConnect;
  TRkSocksVersion FSocksVersion = TRkSocksVersion::svNoSocks;
};

}  // namespace qn
