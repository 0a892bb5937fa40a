// One SSH-2 channel (RFC 4254): its identifiers, both flow-control windows and the peer's
// packet limit; it sends data, end-of-file, close, window adjustments and channel requests,
// and handles every channel message the connection routes to it.
#pragma once

#include <atomic>
#include <functional>

#include "ssh/SSHConnection.h"
#include "ssh/SSHData.h"

namespace qn {

class TSsh2Connection;

namespace ssh {
constexpr Byte MsgChannelOpenConfirmation = 91;
constexpr Byte MsgChannelOpenFailure = 92;
constexpr Byte MsgChannelWindowAdjust = 93;
constexpr Byte MsgChannelData = 94;
constexpr Byte MsgChannelExtendedData = 95;
constexpr Byte MsgChannelEOF = 96;
constexpr Byte MsgChannelClose = 97;
constexpr Byte MsgChannelRequest = 98;
constexpr Byte MsgChannelSuccess = 99;
constexpr Byte MsgChannelFailure = 100;
}  // namespace ssh

class TSsh2Channel : public TSshChannel {
 public:
  using TNotifyEvent = std::function<void(TSsh2Channel &Sender)>;
  using TWaitProc = std::function<void()>;
  using TGetExitCodeProc = std::function<void(Cardinal &ExitCode)>;

  // The window granted to the peer starts at the parameters' WindowSize; a channel this side
  // opens passes RemoteID -1 and 0 for both sizes and learns them from the confirmation.
  TSsh2Channel(TSsh2Connection &Connection, TNvChannelType ChannelType, Integer RemoteID, Cardinal InitWindowSize,
               Cardinal MaxPacketSize);
  ~TSsh2Channel() override;

  // Transmit: sends Data in packets that fit the peer's window and packet limit, waiting up
  // to Timeout ms for window each time it is used up (seTimeoutSession). Answers the bytes
  // sent: fewer when the channel closed or the transport failed meanwhile, 0 when closed.
  Integer Transmit(std::span<const uint8_t> Data) override;
  // Close: sends SSH_MSG_CHANNEL_CLOSE once, then the channel reads as ended.
  void Close() override;
  // SendWindowAdjust: reopens the receive window by the initial size while 16 KiB or less
  // of it is left; nothing while the keys are being re-exchanged.
  void SendWindowAdjust() override;
  void AfterChannelClosed() override;
  void SendEOF();

  void SendEnvironmentVariable(const String &Name, const String &Value);
  void SendBreak(Cardinal Milliseconds);
  void SendAlive();
  void SendTerminalReq(const TNvTerminalInfo &Info);
  void SendWindowChangeReq(const TNvTerminalInfo &Info);
  void SendShell();
  void SendExec(const String &Command);
  void SendSubsystem(const String &Subsystem);
  void SendExitStatus(Cardinal Status);

  // ProcessPacket: one channel message; Reader stands after the recipient channel.
  void ProcessPacket(Byte MessageType, TSSH2DataReader &Reader);

  // GetRemainedWindowSize: the low 32 bits of the receive window still open to the peer.
  Integer GetRemainedWindowSize();
  Cardinal SendWindowSize();
  Cardinal SendMaxPacketSize();
  Cardinal ExitStatusCode() const noexcept { return FExitStatusCode; }
  // PeerEOF: the peer sent SSH_MSG_CHANNEL_EOF.
  bool PeerEOF() const noexcept { return FPeerEOF; }
  const TNvTerminalInfo &TerminalInfo() const noexcept { return FTerminalInfo; }

  void SetTimeout(Integer Milliseconds) noexcept { FTimeout = Milliseconds; }
  void SetOnDisconnect(TNotifyEvent Handler) { FOnDisconnect = std::move(Handler); }
  void SetOnWaitForClose(TWaitProc Handler) { FOnWaitForClose = std::move(Handler); }
  void SetOnGetExitCode(TGetExitCodeProc Handler) { FOnGetExitCode = std::move(Handler); }
  void SetOnReceiveData(TReceiveBuffer::TNotifyEvent Handler) { FReceiveBuffer.SetOnReceiveData(std::move(Handler)); }

 private:
  // Send: one message through the connection; seConnectionNotDefined without one.
  void Send(TSSH2DataStream &Stream);
  void SendRequest(StringView Name, bool WantReply, const std::function<void(TSSH2DataStream &)> &Fields);
  void ProcessOpenAnswer(Byte MessageType, TSSH2DataReader &Reader);
  void ReceiveData(TSSH2DataReader &Reader, bool Extended);
  void ProcessRequest(TSSH2DataReader &Reader);
  void ShellCheck(const String &Name, bool &MarkClose);

  Int64 FInitRecvWindowSize;
  Int64 FRecvWindowSize;
  Cardinal FSendWindowSize;
  Cardinal FSendMaxPacketSize;
  TSSH2DataStream FTransmitStream{256};
  TSSH2DataStream FWindowAdjustStream{32};
  TEvent FNewWindowAdjust{true, false};
  TCriticalSection FLockSendData;
  TCriticalSection FLockReadData;
  TNvTerminalInfo FTerminalInfo;
  std::atomic<Cardinal> FExitStatusCode{0};
  std::atomic<bool> FPeerEOF{false};
  TNotifyEvent FOnDisconnect;
  TWaitProc FOnWaitForClose;
  TGetExitCodeProc FOnGetExitCode;
};

}  // namespace qn
