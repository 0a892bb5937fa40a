// The SSH client component: one SSH-2 session to one server. It opens the TCP transport
// (possibly through a proxy), turns its settings and keys into connection parameters, runs
// the SSH-2 connection over the transport and serves the open session to the channel
// components registered with it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "keys/Key.h"
#include "net/RkVioOptions.h"
#include "net/RkVioTcp.h"
#include "ssh/NvSSHForwarding.h"
#include "ssh/SSH2Connection.h"

namespace qn {

class TNvSSHChannel;

enum class TNvSSHCompression : uint8_t { csNone, csAllowed, csRequired };

class TNvSSHClient;

// TNvSSHClientOptions: the less common settings of a client.
struct TNvSSHClientOptions {
  // RekeyLimit: bytes sent before this side re-keys, as a number with an optional G, M or K
  // suffix (a bare number counts kilobytes); empty: the connection's own limit.
  String RekeyLimit;
  // BindAddress: the local address the TCP socket takes before connecting; empty: any.
  String BindAddress;
  // MsgIgnoreRate: percent (0 to 100) of packets followed by an ignore message of random
  // bytes, to blur the traffic's shape.
  Integer MsgIgnoreRate = 0;
  Integer ServerAliveCountMax = 3;
  Integer ServerAliveInterval = 0;  // seconds; 0: no keep-alive
  bool TCPKeepAlive = true;
  TIPVersion IPVersion = TIPVersion::ivIPv4;
  String ClientVersion;  // empty: the library's identification
  Integer SocketReceiveBufferSize = 32768;
  Integer SocketSendBufferSize = 32768;
};

class TNvSSHClient {
 public:
  // Accept starts False: the handler sets it to trust NewServerKey for this connect.
  using TServerKeyValidate = std::function<void(TNvSSHClient &Sender, TNvKey &NewServerKey, bool &Accept)>;
  using TAuthenticationPrompt = std::function<void(TNvSSHClient &Sender, const String &Name, const String &Instruction,
                                                   const std::vector<String> &Prompts, std::vector<String> &Responses)>;
  using TBanner = std::function<void(TNvSSHClient &Sender, const String &Banner)>;

  TNvSSHClient();
  // The destructor detaches every registered channel (which disconnects it), then closes.
  ~TNvSSHClient();
  TNvSSHClient(const TNvSSHClient &) = delete;
  TNvSSHClient &operator=(const TNvSSHClient &) = delete;

  // Connect: does nothing when connected. Raises seEmptyUsername for an empty user, the
  // transport's and the connection's errors otherwise; nothing stays open after a failure.
  void Connect();
  void Disconnect();
  bool Connected();

  // Settings; each raises seClientOpened while connected when the value changes. HostName,
  // User and Password are stored trimmed.
  const String &HostName() const noexcept { return FHostName; }
  void SetHostName(const String &Value);
  Integer Port() const noexcept { return FPort; }
  void SetPort(Integer Value);
  const String &User() const noexcept { return FUser; }
  void SetUser(const String &Value);
  const String &Password() const noexcept { return FPassword; }
  void SetPassword(const String &Value);
  // Timeout: seconds, for the transport's connect and receive, and for the whole login.
  Integer Timeout() const noexcept { return FTimeout; }
  void SetTimeout(Integer Value);
  // SetLoginUntil: the login ends by Value too, whatever the time-out (none: the time-out
  // from the start of the login).
  void SetLoginUntil(std::optional<std::chrono::steady_clock::time_point> Value) noexcept { FLoginUntil = Value; }
  TNvSSHAuthentication Authentication() const noexcept { return FAuthentication; }
  void SetAuthentication(TNvSSHAuthentication Value);
  TNvSSHCompression CompressionClient() const noexcept { return FCompressionClient; }
  void SetCompressionClient(TNvSSHCompression Value);
  TNvSSHCompression CompressionServer() const noexcept { return FCompressionServer; }
  void SetCompressionServer(TNvSSHCompression Value);
  TNvSSHKeyExchangeAlgorithms &KeyExchangeAlgorithms() { return FKeyExchangeAlgorithms; }
  TNvSSHHostKeyAlgorithms &HostKeyAlgorithms() { return FHostKeyAlgorithms; }
  TNvSSHCiphers &CiphersClient() { return FClientInfo.CiphersClient(); }
  TNvSSHCiphers &CiphersServer() { return FClientInfo.CiphersServer(); }
  TNvSSHHMacAlgorithms &HMACAlgorithms() { return FClientInfo.HMACAlgorithms(); }
  TNvSSHClientOptions &Options() { return FOptions; }
  // SetRekeyLimit: trims and upper-cases the text and checks it parses (EConvertError leaves
  // the old text); SetMsgIgnoreRate keeps |Value| mod 101; SetBindAddress trims.
  void SetRekeyLimit(const String &Value);
  void SetMsgIgnoreRate(Integer Value);
  void SetBindAddress(const String &Value);
  TProxyOptions &ProxyOptions() { return FProxyOptions; }

  // HostKey: the server key this client expects (a copy is kept), or null for none; a
  // server presenting another key goes to OnServerKeyValidate.
  const TNvKey *HostKey() const noexcept { return FHostKey.get(); }
  void SetHostKey(const TNvKey *Value);
  // SetHostKeyTypes: the key types (SSH key names) whose host-key algorithms are offered
  // first, the types of the keys the caller trusts for this host, and those not offered at
  // all. The type of HostKey comes first by itself.
  void SetHostKeyTypes(std::vector<AnsiString> Preferred, std::vector<AnsiString> Excluded = {});
  // ClientKey: the private key of public-key login (a copy is kept, in memory only).
  const TNvKey *ClientKey() const noexcept { return FClientKey.get(); }
  void SetClientKey(const TNvKey *Value);

  TServerKeyValidate OnServerKeyValidate;
  TAuthenticationPrompt OnAuthenticationPrompt;
  TBanner OnBanner;
  // BeforeConnect, AfterConnect, BeforeDisconnect run on the thread that connects or
  // disconnects. AfterDisconnect runs when the connection sees its transport close after a
  // successful connect, on the thread that saw it (often the receive thread): it must not
  // connect or disconnect this client.
  using TNotify = std::function<void(TNvSSHClient &Sender)>;
  TNotify BeforeConnect;
  TNotify AfterConnect;
  TNotify BeforeDisconnect;
  TNotify AfterDisconnect;

  // Remote forwarding. OpenForwardedPort asks the server to listen on ListenHost:ListenPort
  // (0: a port of its choosing, given in BoundPort) and waits up to Timeout seconds: False
  // when refused or unanswered. Each connection the server then forwards is relayed to
  // ToHost:ToPort as seen from this machine, on flows of the client's own (at most
  // TNvSSHLocalForward::MaxFlows at once; more are refused); Disconnect ends them.
  // seConnectionNotDefined while not connected.
  bool OpenForwardedPort(const String &ListenHost, Integer ListenPort, const String &ToHost, Integer ToPort,
                         Cardinal MillisecondsTimeout, Integer *BoundPort = nullptr);
  void CancelForwardedPort(const String &ListenHost, Integer ListenPort);
  // SetForwardingEvents: the events of the remote forwarding flows created from now on.
  void SetForwardingEvents(const TNvFlowEvents &Events) { FFlows.SetEvents(Events); }
  // ForwardedFlowCount: remote forwarding flows still relaying.
  Integer ForwardedFlowCount() { return FFlows.Running(); }

  TNvSSHClientInfo &ClientInfo() noexcept { return FClientInfo; }
  // ServerVersion: the server's identification while a connection object exists.
  String ServerVersion();
  Integer ChannelCount();

 private:
  friend class TNvSSHChannel;
  void CheckInactive();
  void DoConnect();
  void DoDisconnect();
  String TargetHost() const;
  TSshConnectionParameters MakeParameters();
  // DoRemotePortForwarding: the server opened a channel for an accepted forwarding (on the
  // receive thread); the destination is connected and the channel confirmed or refused on
  // the new flow's own thread, so that a slow destination holds up no other packet.
  void DoRemotePortForwarding(const TChannelRequest &Request);
  void RegisterChannel(TNvSSHChannel *Channel);
  void UnregisterChannel(TNvSSHChannel *Channel);
  // Connection: the current connection, or null; guarded by FLockConnection.
  TSsh2Connection *Connection();

  String FHostName;
  Integer FPort = 22;
  String FUser;
  String FPassword;
  Integer FTimeout = 30;
  std::optional<std::chrono::steady_clock::time_point> FLoginUntil;
  TNvSSHAuthentication FAuthentication = TNvSSHAuthentication::atPassword;
  TNvSSHCompression FCompressionClient = TNvSSHCompression::csAllowed;
  TNvSSHCompression FCompressionServer = TNvSSHCompression::csAllowed;
  TNvSSHKeyExchangeAlgorithms FKeyExchangeAlgorithms;
  TNvSSHHostKeyAlgorithms FHostKeyAlgorithms;
  std::vector<AnsiString> FPreferredHostKeyTypes;
  std::vector<AnsiString> FExcludedHostKeyTypes;
  TNvSSHClientOptions FOptions;
  TProxyOptions FProxyOptions;
  TNvSSHClientInfo FClientInfo;
  std::unique_ptr<TNvKey> FHostKey;
  std::unique_ptr<TNvKey> FClientKey;
  // The key the application accepted during this connect (a copy), and whether it did.
  std::unique_ptr<TNvKey> FNewServerKey;
  bool FServerPublicKeyChanged = false;

  std::recursive_mutex FLockConnection;  // the connection and transport; connect and disconnect
  std::unique_ptr<TRkVioTcp> FVio;
  std::unique_ptr<TSsh2Connection> FConnection;
  std::mutex FLockChannels;
  std::vector<TNvSSHChannel *> FChannels;
  // Last: the flows go first, while the client they use is whole.
  TListRWFlows FFlows;
};

}  // namespace qn
