// The SSH connection parameters and the protocol-neutral bases of the connection (the channel
// table, the session identifier, the socket, the parameters) and of the channel (identifiers,
// ready signal, receive buffer).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "keys/Key.h"
#include "net/RkVio.h"
#include "nvbase/NvReceiveBuffer.h"
#include "runtime/SyncObjs.h"
#include "ssh/SSH2Packet.h"
#include "ssh/SSHUtils.h"

namespace qn {

class INvRandom;
class TPlainSocket;
class TSshChannel;
class TSshConnection;

enum class TNvSSHAuthentication : uint8_t { atPassword, atPublicKey, atKeyboardInteractive };
using TNvSSHAuthentications = uint8_t;  // bit n: member n

enum class TNvChannelType : uint8_t { ctForwardedLocalToRemote, ctForwardedRemoteToLocal, ctSession };

// Event signatures; Sender is the object that raises the event.
using TNvBannerEvent = std::function<void(void *Sender, const String &Banner)>;
// TNvServerKeyValidationEvent: Accept starts False; the handler copies the key to keep it.
using TNvServerKeyValidationEvent = std::function<void(void *Sender, TNvKey &NewServerKey, bool &Accept)>;
using TNvErrorEvent = std::function<void(void *Sender, const std::exception_ptr &E)>;
using TNvSshNotifyEvent = std::function<void(void *Sender)>;
using TNvAuthenticationPromptEvent =
    std::function<void(void *Sender, const String &Name, const String &Instruction, const std::vector<String> &Prompts,
                       std::vector<String> &Responses)>;

// TChannelRequest: a channel the server opened, as the channel events see it. Host and Port
// are the forwarding target for a forwarded channel.
struct TChannelRequest {
  TNvChannelType ChannelType = TNvChannelType::ctForwardedRemoteToLocal;
  String Host;
  Integer Port = 0;
  Integer RemoteChannelID = 0;
  Cardinal RemoteWindowSize = 0;
  Cardinal RemoteMaxPacketSize = 0;
};

using TNvOnEstablishPortForwarding = std::function<void(const TChannelRequest &ChannelRequest)>;
using TNvOnRemotePortForwardingRequest =
    std::function<void(void *Sender, TNvSSHClientInfo *ConnectionInfo, const String &Host, Integer Port, bool &Allow)>;
using TNvOnCancelRemotePortForwardingRequest =
    std::function<void(void *Sender, TNvSSHClientInfo *ConnectionInfo, const String &Host, Integer Port)>;
using TNvOnEstablishRemotePortForwarding = std::function<void(const String &Host, Integer Port)>;

// The events of the server role: carried with the parameters, never called by this client.
// TNvCheckUserPass / TNvCheckUserKey: whether a user's password or public key is accepted.
using TNvCheckUserPass =
    std::function<void(void *Sender, TNvSSHClientInfo *ClientInfo, const String &Password, bool &Accept)>;
using TNvCheckUserKey = std::function<void(void *Sender, TNvSSHClientInfo *ClientInfo, TNvKey *Key, bool &Accept)>;
// TNvOnEstablishSession: a session channel the peer opened is to be served.
using TNvOnEstablishSession = std::function<void(const TChannelRequest &ChannelRequest)>;
// TNvOnOpenSession: whether a session channel the peer asks for may open.
using TNvOnOpenSession = std::function<void(void *Sender, const TChannelRequest &ChannelRequest, bool &Allow)>;
// TNvOnGetDHEGroup: the group of a Diffie-Hellman group exchange (RFC 4419) for the sizes
// in bits the peer asks for; Prime and Generator as unsigned big-endian bytes.
using TNvOnGetDHEGroup =
    std::function<void(void *Sender, Integer Min, Integer Preferred, Integer Max, TBytes &Prime, TBytes &Generator)>;

// TSshConnectionParameters: what the client hands to a connection; the connection keeps its
// own copy. Keys, the random generator, the connection information and the events are shared
// references (not owned, not copied).
class TSshConnectionParameters {
 public:
  TSshConnectionParameters() = default;
  TSshConnectionParameters(const TSshConnectionParameters &) = default;
  TSshConnectionParameters &operator=(const TSshConnectionParameters &) = default;
  // Assign: copies every value and every reference of Source.
  void Assign(const TSshConnectionParameters &Source) { *this = Source; }

  INvRandom *Random = nullptr;
  TNvSSHProtocol Protocol = TNvSSHProtocol::pSSH2;
  // KeyExchangeAlgorithms: offered in SSH_MSG_KEXINIT; the key exchange appends the
  // extension markers it announces.
  String KeyExchangeAlgorithms;
  bool AllowedShell = true;
  String PreferableHostKeyAlgorithms;
  String CompressionClientAlgorithms;
  String CompressionServerAlgorithms;
  TNvSSHAuthentication AuthenticationType = TNvSSHAuthentication::atPassword;
  TNvSSHAuthentications ServerAuthenticationsType = 0;
  String UserName;
  String Password;
  String TerminalName = u"vt100";
  Integer TerminalWidth = 80;
  Integer TerminalHeight = 25;
  Integer TerminalPixelWidth = 640;
  Integer TerminalPixelHeight = 480;
  bool CheckMACError = true;
  Integer WindowSize = 1048576;
  Integer MaxPacketSize = 131072;
  // RekeyLimitSize: payload bytes sent before this side starts a re-exchange; 0 or less:
  // never.
  Int64 RekeyLimitSize = 1073741824;
  Integer AliveCountMax = 3;
  Integer AliveInterval = 0;
  // LoginTimeout: milliseconds the whole login (versions, key exchange, authentication) may
  // take, however much the server sends meanwhile; 0: no limit.
  Integer LoginTimeout = 0;
  String Banner;
  TNvBannerEvent OnBanner;
  // OnServerKeyValidation: asked when the host key differs from ServerKey or none is stored.
  TNvServerKeyValidationEvent OnServerKeyValidation;
  TNvKey *ClientKey = nullptr;
  TNvKey *ServerKey = nullptr;
  TNvSSHClientInfo *ConnectionInfo = nullptr;
  String ClientVersion;
  String ServerVersion;
  Integer MsgIgnoreRate = 0;
  TIPVersion IPVersion = TIPVersion::ivIPv4;
  TNvSshNotifyEvent AfterConnect;
  TNvSshNotifyEvent AfterDisconnect;
  TNvErrorEvent OnError;
  TNvAuthenticationPromptEvent OnAuthenticationPrompt;
  // The server opened a forwarded channel that was asked for: the handler opens the local end
  // and confirms the channel.
  TNvOnEstablishPortForwarding OnEstablishPortForwarding;
  TNvOnRemotePortForwardingRequest OnRemotePortForwardingRequest;
  TNvOnCancelRemotePortForwardingRequest OnCancelRemotePortForwardingRequest;
  TNvOnEstablishRemotePortForwarding OnEstablishRemotePortForwarding;
  TNvOnEstablishRemotePortForwarding OnCancelRemotePortForwarding;
  // Server role only (never called here).
  TNvCheckUserPass OnCheckUserPass;
  TNvCheckUserKey OnCheckUserKey;
  TNvOnEstablishSession OnEstablishSession;
  TNvOnOpenSession OnOpenSession;
  TNvOnGetDHEGroup OnGetDHEGroup;

  // HostKeys: the host keys of the server role, by algorithm (DSA, RSA, EC).
  TNvKey *GetHostKeys(TNvAsymmetricAlgorithm Index) const;
  // SetHostKeys: the key must be ready and of the algorithm Index, else ENvError
  // seBadKeyAlgorithm; null is stored without checks.
  void SetHostKeys(TNvAsymmetricAlgorithm Index, TNvKey *Value);

 private:
  TNvKey *FHostKeys[3] = {nullptr, nullptr, nullptr};
};

// TSshConnection: the base of a connection. Channels register here and are looked up by their
// local identifier; the table lock is held while a channel handles a message, so a channel
// never leaves the table in the middle of it.
class TSshConnection {
 public:
  explicit TSshConnection(const TSshConnectionParameters &AParams);
  virtual ~TSshConnection();
  TSshConnection(const TSshConnection &) = delete;
  TSshConnection &operator=(const TSshConnection &) = delete;

  virtual void Connect(TRkVio &Vio) = 0;
  virtual void Disconnect(const String &Msg) = 0;
  virtual void SendIgnorableData(const String &Msg) = 0;
  virtual void SendIgnorableData(std::span<const uint8_t> Data) = 0;
  // Dispose: closed for good; every channel is closed and detached. Runs once; descendants
  // call it from their own destructor.
  virtual void Dispose();

  // IsClosed: no socket, or closed, or the socket reports closed.
  virtual bool IsClosed();
  const TBytes &SessionID() const noexcept { return FSessionID; }
  TSshConnectionParameters &Params() noexcept { return FParams; }

  // RegisterChannel: the next local identifier (from 1, never reused), or 0 when closed.
  Integer RegisterChannel(TSshChannel &Channel);
  // FindChannel: the channel, or null when unknown or closed.
  TSshChannel *FindChannel(Integer LocalID);
  // RemoveChannel: detaches a channel (unknown identifiers do nothing); with CloseFirst its
  // Close runs first (a SocketException there is swallowed, others continue afterwards).
  void RemoveChannel(Integer LocalID, bool CloseFirst);
  void CloseAllChannels();
  // AdjustChannelWindows: every channel sends the window adjustment it held back.
  void AdjustChannelWindows();
  Integer ChannelCount();

 protected:
  friend class TSshChannel;

  virtual void ExchangeVersions() = 0;
  virtual TDataPacket &ReceiveData(Integer NeedBytes) = 0;
  virtual void CloseConnection() = 0;

  // The version exchange (RFC 4253 section 4.2).
  void WriteClientVersion();
  AnsiString ReadServerVersion();
  // CheckServerVersion: the line without its line end when it is an SSH 2.0 (or 1.99)
  // version line; raises seInvalidServerVersion or seNotCompatibleServerVersion.
  static AnsiString CheckServerVersion(AnsiStringView Line);

  std::map<Integer, TSshChannel *> FChannelList;
  Integer FChannelSequence = 0;
  bool FDisposed = false;
  TCriticalSection FLockChannel;
  std::atomic<Integer> FLockChannelWaitCount{0};
  std::atomic<bool> FClosed{true};
  TBytes FSessionID;
  std::unique_ptr<TPlainSocket> FStream;
  TSshConnectionParameters FParams;
};

// TSshChannel: the base of a channel. It registers with the connection when made and leaves
// the table when disposed or when the connection removes it.
class TSshChannel {
 public:
  TSshChannel(TSshConnection &Connection, TNvChannelType ChannelType);
  virtual ~TSshChannel();
  TSshChannel(const TSshChannel &) = delete;
  TSshChannel &operator=(const TSshChannel &) = delete;

  virtual Integer Transmit(std::span<const uint8_t> Data) = 0;
  virtual void Close() = 0;
  virtual void SendWindowAdjust() = 0;
  virtual void AfterChannelClosed() = 0;
  // Dispose: leaves the connection's table; a connection being disposed waits for it.
  void Dispose();

  void SetReady();
  void OnError(const String &Msg);
  bool WaitForReady(Cardinal MillisecondsTimeout);
  void SetEOF();
  bool IsClosed();
  Integer Read(void *Data, Integer Count) { return FReceiveBuffer.Read(Data, 0, Count); }
  bool Readable(Integer DataLen, Cardinal MillisecondsTimeout) {
    return FReceiveBuffer.WaitForData(DataLen, MillisecondsTimeout);
  }
  Integer DataLength() { return FReceiveBuffer.DataLength(); }

  Integer LocalID() const noexcept { return FLocalID; }
  Integer RemoteID() const noexcept { return FRemoteID; }
  bool Ready() const noexcept { return FReady; }
  bool IsEOF() const noexcept { return FIsEOF; }
  const String &ErrorMsg() const noexcept { return FErrorMsg; }
  TNvChannelType ChannelType() const noexcept { return FType; }
  TSshConnection *Connection();

 protected:
  friend class TSshConnection;

  Integer FTimeout = 0;
  // Written on the receive thread, read on the caller's.
  std::atomic<bool> FIsEOF{false};
  TEvent FevReady{true, false};
  std::atomic<bool> FReady{false};
  String FErrorMsg;
  TNvChannelType FType;
  Integer FLocalID = 0;
  Integer FRemoteID = 0;
  std::atomic<bool> FClosed{false};
  TSshConnection *FConnection;
  TCriticalSection FLockConnection;
  TReceiveBuffer FReceiveBuffer{65536};
};

}  // namespace qn
