// The client end of one SSH-2 connection: the transport layer (version exchange, binary
// packets, the first key exchange and every re-exchange) and the "ssh-userauth" service
// request, then the packet dispatch on the transport's receive thread.
#pragma once

#include <atomic>
#include <deque>
#include <list>
#include <memory>

#include "nvbase/NvThread.h"
#include "ssh/KeyExchanger.h"
#include "ssh/PlainSocket.h"
#include "ssh/SSHConnection.h"
#include "ssh/SSHData.h"

namespace qn {

namespace ssh {
constexpr Byte MsgDisconnect = 1;
constexpr Byte MsgIgnore = 2;
constexpr Byte MsgUnimplemented = 3;
constexpr Byte MsgDebug = 4;
constexpr Byte MsgServiceRequest = 5;
constexpr Byte MsgServiceAccept = 6;
constexpr Byte MsgExtInfo = 7;
constexpr Byte MsgGlobalRequest = 80;
constexpr Byte MsgRequestSuccess = 81;
constexpr Byte MsgRequestFailure = 82;
constexpr Byte MsgUserAuthRequest = 50;
constexpr Byte MsgUserAuthFailure = 51;
constexpr Byte MsgUserAuthSuccess = 52;
constexpr Byte MsgUserAuthBanner = 53;
// 60 is SSH_MSG_USERAUTH_PK_OK for "publickey", SSH_MSG_USERAUTH_INFO_REQUEST for
// "keyboard-interactive".
constexpr Byte MsgUserAuth60 = 60;
constexpr Byte MsgUserAuthInfoResponse = 61;
constexpr Byte MsgChannelOpen = 90;
constexpr Byte MsgChannelFirst = 91;
constexpr Byte MsgChannelLast = 100;
}  // namespace ssh

class TSsh2Channel;
class TSsh2Connection;

enum class TUserAuthenticationRequest : uint8_t {
  arGetBanner,
  arAuthentication,
  arSignKey,
  arReAuthentication,
  arFinish
};

// TPortForwardingEvent: one global request of this side that wants a reply, in the order
// sent; the server answers them in that order. A "tcpip-forward" (FForward) has a waiter,
// which may give up (FWithdrawn): the entry still takes its reply, so that a late answer is
// never taken for the next request's.
struct TPortForwardingEvent {
  bool FSuccess = false;
  bool FAnswered = false;
  bool FForward = false;
  bool FWithdrawn = false;
  String FListenHost;
  Integer FListenPort = 0;
  // FBoundPort: the port the server listens on (its choice when FListenPort is 0).
  Integer FBoundPort = 0;
  String FToHost;
  Integer FToPort = 0;
  TEvent FEvent{true, false};
};

struct TForwardedPort {
  Integer ListenPort = 0;
  String ToHost;
  Integer ToPort = 0;
};

// TCallbackSsh2PacketHandler: the data handler of one connection.
class TCallbackSsh2PacketHandler final : public TSsh2DataHandler {
 public:
  explicit TCallbackSsh2PacketHandler(TSsh2Connection &Connection) : FConnection(Connection) {}
  void OnPacket(TSsh2Packet &Packet) override;
  void OnError(const std::exception_ptr &E) override;
  void OnClosed() override;

 private:
  friend class TSsh2Connection;
  TSsh2Connection &FConnection;
};

class TSsh2Connection : public TSshConnection {
 public:
  explicit TSsh2Connection(const TSshConnectionParameters &AParams);
  ~TSsh2Connection() override;

  // Connect: the version exchange, the first key exchange and the "ssh-userauth" service
  // request on the calling thread, then the asynchronous receive. Raises on any failure,
  // leaving the socket closed and freed. Vio (connected, not owned) must outlive the
  // connection.
  void Connect(TRkVio &Vio) override;
  // Disconnect: SSH_MSG_DISCONNECT with Msg, then the socket closes; nothing when closed.
  void Disconnect(const String &Msg) override;
  // SendIgnorableData: SSH_MSG_IGNORE with the text or bytes as its data.
  void SendIgnorableData(const String &Msg) override;
  void SendIgnorableData(std::span<const uint8_t> Data) override;
  void Dispose() override;

  // TransmitPacket: sends one payload (message number first). While this side's key
  // exchange runs, messages outside the transport's own (1 to 49, the service messages
  // excepted) wait until SSH_MSG_NEWKEYS is out (RFC 4253 section 7.1).
  void TransmitPacket(std::span<const uint8_t> Payload);
  // SyncReceivePacket: the next significant packet, read on the calling thread (during
  // Connect only); SSH_MSG_IGNORE and SSH_MSG_DEBUG are dropped, SSH_MSG_DISCONNECT raises
  // seConnectionClosedWithMessage.
  TSsh2Packet &SyncReceivePacket();
  // Reexchange: starts a key re-exchange from this side unless one runs.
  void Reexchange();
  // ReexchangingKeys: a re-exchange is in progress.
  bool ReexchangingKeys();
  // KeyExchangeCount: the key exchanges completed on this connection.
  Integer KeyExchangeCount() const noexcept { return FKeyExchangeCount.load(); }
  // AllowedHostKeyAlgorithms: the server's "server-sig-algs" extension, empty without one.
  const String &AllowedHostKeyAlgorithms() const noexcept { return FAllowedHostKeyAlgorithms; }
  bool AllowExtInfoC() const noexcept { return FAllowExtInfoC; }
  // StrictKex: both sides agreed on the strict key exchange in the first exchange.
  bool StrictKex() const noexcept { return FStrictKex; }
  // SendSequence / ReceiveSequence: the sequence numbers of the next packets; wrap at 2^32.
  uint32_t SendSequence() const noexcept { return FSequence; }
  uint32_t ReceiveSequence() const noexcept { return FDataHandler.Sequence(); }

  // ForwardPort: opens a "direct-tcpip" channel to RemoteHost:RemotePort; the caller waits
  // for the answer on the channel (WaitForReady) and owns it.
  std::unique_ptr<TSsh2Channel> ForwardPort(const String &RemoteHost, Integer RemotePort, const String &OriginatorHost,
                                            Integer OriginatorPort);
  // OpenSession: opens a "session" channel.
  std::unique_ptr<TSsh2Channel> OpenSession();
  // ConfirmChannel: accepts a channel the server opened.
  std::unique_ptr<TSsh2Channel> ConfirmChannel(const TChannelRequest &ChannelRequest);
  // OpenForwardedPort: asks the server to listen on ListenHost:ListenPort ("tcpip-forward";
  // port 0: the server picks one, given in BoundPort) and waits for the answer; False on
  // refusal, time-out or the connection's end. Forwarded channels for the port are matched
  // from the moment the server accepts. A request that timed out and is accepted later is
  // cancelled at once.
  bool OpenForwardedPort(const String &ListenHost, Integer ListenPort, const String &ToHost, Integer ToPort,
                         Cardinal MillisecondsTimeout, Integer *BoundPort = nullptr);
  // CancelForwardedPort: "cancel-tcpip-forward"; channels the server opens for the port
  // afterwards are refused. The reply is not awaited.
  void CancelForwardedPort(const String &ListenHost, Integer ListenPort);
  // RefuseChannel: answers a channel the server opened with SSH_MSG_CHANNEL_OPEN_FAILURE
  // (RFC 4254 reason code), for a handler that took the open and then could not serve it.
  void RefuseChannel(Integer RemoteChannelID, Cardinal Reason);
  // SendKeepAlive: a "keepalive@com" global request that wants a reply.
  void SendKeepAlive();
  Integer ServerAliveCount() const noexcept { return FServerAliveCount.load(); }
  // UserAuthFailureError: the method list of the server's last SSH_MSG_USERAUTH_FAILURE.
  const String &UserAuthFailureError() const noexcept { return FUserAuthFailureError; }
  // CurPublicKeyAlg: the signature name of the last public-key attempt.
  const String &CurPublicKeyAlg() const noexcept { return FCurPublicKeyAlg; }

  // StartDelayedCompression: the zlib@openssh.com compression negotiated for either
  // direction starts with the next packet; called once the user is authenticated.
  void StartDelayedCompression();

  // For the key exchanger.
  void BeginKeyExchange();
  void SendNewKeys(const TBytes &SessionID, TSshDirectionKeys Keys);
  void InstallIncomingKeys(TSshDirectionKeys Keys);
  // AcceptHostKey: the host key of an exchange is the stored ServerKey, the one accepted
  // earlier on this connection, or one that OnServerKeyValidation accepts; otherwise
  // ENvError seHostKeyNotVerifed.
  void AcceptHostKey(const TNvKey &Key, void *Sender);
  void SetStrictKex(bool KexInitCameFirst);
  bool FirstPacketWasKexInit() const noexcept { return FKexInitSequence == 0; }

 protected:
  friend class TCallbackSsh2PacketHandler;

  void ExchangeVersions() override;
  TDataPacket &ReceiveData(Integer NeedBytes) override;
  void CloseConnection() override;
  // RequestService: asks for the service and takes the server's SSH_MSG_EXT_INFO before the
  // answer.
  virtual void RequestService(const AnsiString &Name);
  // Authenticate: the step of Connect between the accepted "ssh-userauth" service and the
  // asynchronous receive, still reading with SyncReceivePacket. The transport itself needs
  // nothing there; the user authentication of the connection protocol takes this place.
  virtual void Authenticate() { AuthenticateUser(); }
  // AuthenticateUser: "none", then the parameters' method; raises seAuthenticationFailed
  // with the server's method list when the last attempt is refused.
  virtual void AuthenticateUser();
  virtual bool IsSessionAllowed() { return false; }
  virtual bool FindForwardedPort(bool IsForwarded, const String &Host, Integer Port, String &ToHost, Integer &ToPort);
  // SetSequences: the sequence numbers to start with (tests start near the wrap).
  void SetSequences(uint32_t Send, uint32_t Receive) noexcept;

  void HandlePacket(TSsh2Packet &Packet);
  virtual void DispatchPacket(TSsh2Packet &Packet);
  void InternalClose();
  void DoError(const std::exception_ptr &E);
  void DoAfterDisconnect();
  void WritePacket(std::span<const uint8_t> Payload);
  void CountSentData(size_t Count);

 private:
  void WriteLocked(std::span<const uint8_t> Payload);
  void ReadExtInfo(TSsh2Packet &Packet);
  void SendAuthRequest();
  bool ProcessAuthReply();
  void SendInfoResponse(const std::vector<String> &Responses);
  void ProcessInfoRequest(TSSH2DataReader &Reader);
  void WriteAuthHeader(TSSH2DataStream &S);
  void WritePasswordRequest(TSSH2DataStream &S);
  void WriteKeyboardInteractiveRequest(TSSH2DataStream &S);
  void SendChannelOpen(TSsh2Channel &Channel, StringView Type, const String *Host, Integer Port,
                       const String *Originator, Integer OriginatorPort);
  void ProcessChannelOpen(TSSH2DataReader &Reader);
  void ProcessGlobalRequest(TSSH2DataReader &Reader);
  void OnForwardingReply(bool Success, TSSH2DataReader &Reader);
  // SendGlobalRequest: queues Entry for the reply and sends Payload (a global request that
  // wants one), in one step so that the queue keeps the order sent.
  void SendGlobalRequest(std::span<const uint8_t> Payload, std::shared_ptr<TPortForwardingEvent> Entry, bool Transmit);
  void SendCancelForward(const String &ListenHost, Integer ListenPort);
  void OnAliveTimer();
  void ResetAliveCount() noexcept { FServerAliveCount = 0; }

  std::atomic<uint32_t> FSequence{0};  // read by other threads (SendSequence)
  std::atomic<bool> FIsEncrypted{false};
  std::unique_ptr<TKeyExchanger> FAsyncKeyExchanger;
  Int64 FAllDataCount = 0;
  TCriticalSection FLockPacket;
  bool FConnected = false;
  bool FAllowExtInfoC = true;
  String FAllowedHostKeyAlgorithms;
  TSsh2Packet FTransmitPacket;
  TCallbackSsh2PacketHandler FDataHandler;
  std::atomic<Integer> FKeyExchangeCount{0};
  // This side's key exchange is between its SSH_MSG_KEXINIT and its SSH_MSG_NEWKEYS; what it
  // may not send meanwhile waits in FHeldBack.
  bool FSendingKex = false;
  std::deque<TBytes> FHeldBack;
  bool FStrictKex = false;
  int64_t FKexInitSequence = -1;
  uint32_t FStartReceiveSequence = 0;
  std::unique_ptr<TNvKey> FAcceptedHostKey;
  // The delayed compression objects, held back until authentication (outgoing, incoming).
  std::shared_ptr<INvCompression> FTmpClientCompression;
  std::shared_ptr<INvCompression> FTmpServerCompression;
  // Set once delayed compression started: later exchanges switch it on with their keys.
  std::atomic<bool> FDelayedStarted{false};
  TCriticalSection FLockKex;
  // User authentication.
  TUserAuthenticationRequest FCurAuthenticationRequest = TUserAuthenticationRequest::arGetBanner;
  String FUserAuthFailureError;
  String FCurPublicKeyAlg;
  // Remote forwarding and keep-alive.
  TCriticalSection FLockForwarding;
  TCriticalSection FLockGlobalSend;  // taken before FLockForwarding
  std::deque<std::shared_ptr<TPortForwardingEvent>> FRemotePortForwardingRequestList;
  std::vector<TForwardedPort> FForwardedPorts;
  std::atomic<Integer> FServerAliveCount{0};
  std::unique_ptr<TNvIntervalProcessor> FTimer;
};

}  // namespace qn
