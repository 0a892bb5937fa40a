// The SSH channel component: one direct channel ("direct-tcpip", or a session when no
// destination is set) through a client's session, read and written as a byte stream.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "nvbase/NvThread.h"
#include "nvbase/NvUtils.h"
#include "ssh/SSH2Channel.h"

namespace qn {

class TNvSSHClient;

class TNvSSHChannel {
 public:
  using TAsyncReceiveEvent = std::function<void(TNvSSHChannel &Sender)>;
  using TAsyncErrorEvent = std::function<void(TNvSSHChannel &Sender, const std::exception &E)>;
  using TNotifyEvent = std::function<void(TNvSSHChannel &Sender)>;
  using TChannelEvent = std::function<void(TNvSSHChannel &Sender, TNvSSHChannelInfo &Info)>;
  // Direct arrives False; what the handler leaves becomes the channel information's flag.
  using TBeforeChannelConnect = std::function<void(TNvSSHChannel &Sender, TNvSSHChannelInfo &Info, bool &Direct)>;
  using TDataEvent = std::function<void(TNvSSHChannel &Sender, TNvSSHChannelInfo &Info, std::span<const Byte> Data)>;

  TNvSSHChannel();
  ~TNvSSHChannel();
  TNvSSHChannel(const TNvSSHChannel &) = delete;
  TNvSSHChannel &operator=(const TNvSSHChannel &) = delete;

  // Client: the session the channel runs in; changing it disconnects the channel.
  TNvSSHClient *Client() const noexcept { return FClient; }
  void SetClient(TNvSSHClient *Value);

  // Settings; changing them while connected raises seClientOpened.
  const String &DestHost() const noexcept { return FDestHost; }
  void SetDestHost(const String &Value);
  Integer DestPort() const noexcept { return FDestPort; }
  void SetDestPort(Integer Value);
  // Timeout: seconds; the wait for the open's answer, for data and for the server's window.
  // Takes effect at once.
  Integer Timeout() const noexcept { return FTimeout; }
  void SetTimeout(Integer Value);

  // Connect: connects the client first when needed, then opens the channel and waits for
  // the answer: seClientNotDefined without a client, seConnectionTimeout without an answer,
  // seOpenChannelError with the server's reason when refused. With a channel request of the
  // server stored, it confirms that channel instead (once).
  void Connect();
  // SetChannelRequest: a channel the server opened (a forwarded connection) that the next
  // Connect is to confirm.
  void SetChannelRequest(const TChannelRequest &Request);
  void Disconnect();
  // Shutdown: ends this side's data (end of file) and waits up to Milliseconds for the
  // server to end its side, so that what was written reaches the destination before the
  // channel (and with it, perhaps, the session) goes; then disconnects. Data that still
  // comes meanwhile is dropped.
  void Shutdown(Cardinal Milliseconds);
  // SendEOF: ends this side's data (half-close); reading goes on until the server closes.
  void SendEOF();
  // Connected: the channel is open (not closed by either side).
  bool Connected();
  // DataEnded: the server's data ended (its EOF or close, or no channel): what is buffered
  // is all that is left to read.
  bool DataEnded();

  // ReadBuffer: waits until Count bytes are buffered, the server ends the data, or Timeout
  // passes; then copies what is there (possibly fewer bytes, 0 at the end of data).
  Integer ReadBuffer(void *Buffer, Integer Count);
  // ReadNoWait: as ReadBuffer, but the wait ends at the first byte.
  Integer ReadNoWait(void *Buffer, Integer Count);
  // WriteBuffer: sends all Count bytes within the server's window (blocking while it is
  // closed); the count sent, 0 when the channel is not open.
  Integer WriteBuffer(const void *Buffer, Integer Count);
  // Readable: DataLen bytes are buffered within Milliseconds (0: asks once); False at once
  // once the server's data ended and fewer wait.
  bool Readable(Integer DataLen, Cardinal Milliseconds);
  // InCount: bytes waiting to be read. OutCount: always 0 (writes do not queue).
  Integer InCount();
  Integer OutCount() const noexcept { return 0; }
  // SkipBuffer: waits like ReadNoWait, then drops up to Count buffered bytes; how many.
  Integer SkipBuffer(Integer Count);
  // ReadString: every byte waiting, as text; WriteString: the text's bytes, all of them or
  // seCannotSendData. Text is UTF-8 either way: the process's code page is UTF-8, so
  // UseUnicode changes nothing here but is kept for the settings it travels with.
  String ReadString();
  void WriteString(const String &Text);
  bool UseUnicode() const noexcept { return FUseUnicode; }
  void SetUseUnicode(bool Value) noexcept { FUseUnicode = Value; }
  // GetRemainedWindowSize: the receive window still open to the server; 0 without a channel.
  Integer GetRemainedWindowSize();
  // ExitStatusCode: the exit status the server reported (session channels); 0 without one.
  Cardinal ExitStatusCode();
  // Environment: "Name=Value" lines sent as environment requests once the channel is open
  // (names and values trimmed; a line without "=" sends an empty value; empty names are
  // skipped). Servers take them on session channels only, and only names they accept.
  std::vector<String> &Environment() noexcept { return FEnvironment; }
  // ChannelInfo: what the events are told about the channel; filled at each open.
  TNvSSHChannelInfo &ChannelInfo() noexcept { return FChannelInfo; }

  // Events; set them before connecting. OnConnect fires as Connect starts (before the
  // client connects); BeforeChannelConnect just before the open is sent. OnDisconnect and
  // AfterChannelDisconnect fire when the channel leaves the session (closed by either
  // side, or the session ended), on the thread that saw it, possibly the receiving one:
  // they must not open, disconnect or free channels. OnDataFromClient sees each read's bytes, OnDataToClient
  // each write's before they go. None fires while the channel is being destroyed.
  TNotifyEvent OnConnect;
  TNotifyEvent OnDisconnect;
  TBeforeChannelConnect BeforeChannelConnect;
  TChannelEvent AfterChannelDisconnect;
  TDataEvent OnDataFromClient;
  TDataEvent OnDataToClient;

  // EventsCallMode: where OnAsyncReceive runs: queued to the process's event processor, on
  // its worker while the receiving thread waits, or on the receiving thread itself.
  // Changing it while connected raises seClientOpened.
  TNvEventCallMode EventsCallMode() const noexcept { return FEventsCallMode; }
  void SetEventsCallMode(TNvEventCallMode Value);
  // OnAsyncReceive runs, by EventsCallMode, whenever data is added to the channel's receive
  // buffer (a burst may come as one call). EAbort it raises is swallowed; any other
  // exception goes to OnAsyncError and is swallowed too, so none reaches the connection's
  // receive thread or the processor. Handlers may be set at any time, from any thread.
  // Synchronously or directly the handler runs while the session's receiving thread holds
  // its channel table: it may read, write and set handlers, but must not disconnect or
  // free the channel; queued (ecAsynchronous) it may do both.
  void SetOnAsyncReceive(TAsyncReceiveEvent Handler);
  void SetOnAsyncError(TAsyncErrorEvent Handler);

 private:
  friend class TNvSSHClient;
  // DetachClient: the client goes away: disconnect and forget it.
  void DetachClient();
  void DoDisconnect();
  void CheckInactive();
  Cardinal WaitLimit() const noexcept;
  // Stream: the protocol channel, kept alive for the caller while it reads or writes.
  std::shared_ptr<TSsh2Channel> Stream();
  bool ReceiveEnded(TSsh2Channel &C);
  // DispatchAsyncReceive: on the receiving thread; delivers CallAsyncReceive by the mode.
  void DispatchAsyncReceive() noexcept;
  void CallAsyncReceive();
  // ChannelLeft: the protocol channel left the session's table.
  void ChannelLeft();
  void DataFromClient(const void *Buffer, Integer Count);
  void SendEnvironment(TSsh2Channel &Channel);

  TNvSSHClient *FClient = nullptr;
  String FDestHost;
  Integer FDestPort = 0;
  Integer FTimeout = 30;
  std::optional<TChannelRequest> FChannelRequest;
  std::mutex FLock;  // FStream
  std::shared_ptr<TSsh2Channel> FStream;
  bool FUseUnicode = false;
  std::vector<String> FEnvironment;
  TNvSSHChannelInfo FChannelInfo;
  TNvEventCallMode FEventsCallMode = TNvEventCallMode::ecAsynchronous;
  std::mutex FLockEvents;  // the two handlers
  TAsyncReceiveEvent FOnAsyncReceive;
  TAsyncErrorEvent FOnAsyncError;
  // TReceiveHook: what the protocol channel's receive side calls; it outlives the channel
  // (the protocol channel may), and the channel's end withdraws it, waiting for a
  // notification being delivered.
  struct TReceiveHook {
    void Dispatch() noexcept;
    void Left() noexcept;
    void Withdraw() noexcept;
    std::mutex Lock;
    std::condition_variable Done;
    TNvSSHChannel *Owner = nullptr;
    Integer Running = 0;
  };
  std::shared_ptr<TReceiveHook> FHook;
};

// TNvSSHStream: a stream over a channel (not owned). Reads and writes follow the channel's
// rules; it has no position or size ("Seek not implemented").
class TNvSSHStream final : public TNvStream {
 public:
  // A null channel raises seNotDirectChannel.
  explicit TNvSSHStream(TNvSSHChannel *Channel);
  Int64 Size() const override;
  Int64 Position() const override;
  void SetPosition(Int64 Value) override;
  Integer Read(void *Buffer, Integer Count) override { return FChannel->ReadBuffer(Buffer, Count); }
  // WriteBuffer: seCannotSendData when the channel took fewer bytes.
  void WriteBuffer(const void *Buffer, Integer Count) override;

 private:
  TNvSSHChannel *FChannel;
};

}  // namespace qn
