#include "ssh/SSH2Channel.h"

#include <algorithm>

#include "ssh/SSH2Connection.h"
#include "ssh/internal.h"

namespace qn {

namespace {

constexpr Int64 kAdjustThreshold = 16384;
// The largest data chunk this side puts in one packet, whatever the peer allows: it keeps
// each packet well inside the packet layer's limit.
constexpr Cardinal kMaxDataChunk = 65536;
constexpr Integer kDefaultTimeout = 30000;

String OpenFailureText(Cardinal Reason, const String &Description) {
  if (!Description.empty()) {
    return Description;
  }
  switch (Reason) {
    case 1:
      return u"Opening channel is administratively prohibited";
    case 2:
      return u"Opening channel failed - connection failed";
    case 3:
      return u"Opening channel failed - unknown channel type";
    default:
      return Format(u"Opening channel failed with error code %d", {static_cast<Integer>(Reason)});
  }
}

String ReadUtf8(TSSH2DataReader &Reader) {
  const std::span<const uint8_t> V = Reader.ReadStringView();
  return Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(V.data()), V.size()));
}

String ReadAnsi(TSSH2DataReader &Reader) { return ReadUtf8(Reader); }

String Lower(String S) {
  for (char16_t &C : S) {
    if (C >= u'A' && C <= u'Z') {
      C = static_cast<char16_t>(C - u'A' + u'a');
    }
  }
  return S;
}

}  // namespace

TSsh2Channel::TSsh2Channel(TSsh2Connection &Connection, TNvChannelType ChannelType, Integer RemoteID,
                           Cardinal InitWindowSize, Cardinal MaxPacketSize)
    : TSshChannel(Connection, ChannelType),
      FInitRecvWindowSize(std::max<Integer>(Connection.Params().WindowSize, 2 * kAdjustThreshold)),
      FRecvWindowSize(FInitRecvWindowSize), FSendWindowSize(InitWindowSize),
      FSendMaxPacketSize(std::min(MaxPacketSize, kMaxDataChunk)) {
  FTimeout = kDefaultTimeout;
  FRemoteID = RemoteID;
}

TSsh2Channel::~TSsh2Channel() {
  try {
    Dispose();
  } catch (...) {
  }
}

// ---- Sending ------------------------------------------------------------------------------------------

void TSsh2Channel::Send(TSSH2DataStream &Stream) {
  TCriticalSectionGuard G(FLockConnection);
  if (FConnection == nullptr) {
    Stream.Clear();
    throw ENvError(TNvErrorCode::seConnectionNotDefined);
  }
  try {
    static_cast<TSsh2Connection *>(FConnection)->TransmitPacket(Stream.Written());
  } catch (...) {
    Stream.Clear();
    throw;
  }
  Stream.Clear();
}

Integer TSsh2Channel::Transmit(std::span<const uint8_t> Data) {
  if (IsClosed()) {
    return 0;
  }
  size_t Sent = 0;
  while (Sent < Data.size()) {
    Cardinal Window;
    for (;;) {
      {
        TCriticalSectionGuard G(FLockSendData);
        Window = FSendWindowSize;
      }
      if (Window > 0) {
        break;
      }
      if (IsClosed()) {
        return static_cast<Integer>(Sent);
      }
      if (FNewWindowAdjust.WaitFor(static_cast<Cardinal>(FTimeout)) != TWaitResult::wrSignaled) {
        throw ENvError(TNvErrorCode::seTimeoutSession);
      }
      FNewWindowAdjust.ResetEvent();
    }
    const size_t Chunk = std::min<size_t>({Window, FSendMaxPacketSize, Data.size() - Sent});
    FTransmitStream.WritePacketType(ssh::MsgChannelData);
    FTransmitStream.WriteUInt32(static_cast<Cardinal>(FRemoteID));
    FTransmitStream.WriteAsString(Data.subspan(Sent, Chunk));
    try {
      Send(FTransmitStream);
    } catch (const SocketException &) {
      return static_cast<Integer>(Sent);
    }
    {
      TCriticalSectionGuard G(FLockSendData);
      FSendWindowSize -= static_cast<Cardinal>(Chunk);
    }
    Sent += Chunk;
  }
  return static_cast<Integer>(Sent);
}

void TSsh2Channel::Close() {
  TCriticalSectionGuard G(FLockSendData);
  if (FClosed) {
    return;
  }
  bool ConnectionOpen;
  {
    TCriticalSectionGuard C(FLockConnection);
    ConnectionOpen = FConnection != nullptr && !FConnection->IsClosed();
  }
  std::exception_ptr Failed;
  if (ConnectionOpen && FReady) {
    TSSH2DataStream S(16);
    S.WritePacketType(ssh::MsgChannelClose);
    S.WriteUInt32(static_cast<Cardinal>(FRemoteID));
    try {
      Send(S);
    } catch (...) {
      Failed = std::current_exception();
    }
  }
  FClosed = true;
  SetEOF();
  FNewWindowAdjust.SetEvent();
  if (Failed) {
    std::rethrow_exception(Failed);
  }
}

void TSsh2Channel::SendEOF() {
  if (FClosed) {
    return;
  }
  TSSH2DataStream S(16);
  S.WritePacketType(ssh::MsgChannelEOF);
  S.WriteUInt32(static_cast<Cardinal>(FRemoteID));
  Send(S);
}

void TSsh2Channel::SendWindowAdjust() {
  TCriticalSectionGuard G(FLockReadData);
  {
    TCriticalSectionGuard C(FLockConnection);
    if (FConnection == nullptr || static_cast<TSsh2Connection *>(FConnection)->ReexchangingKeys()) {
      return;
    }
  }
  while (FRecvWindowSize <= kAdjustThreshold) {
    FWindowAdjustStream.WritePacketType(ssh::MsgChannelWindowAdjust);
    FWindowAdjustStream.WriteUInt32(static_cast<Cardinal>(FRemoteID));
    FWindowAdjustStream.WriteUInt32(static_cast<Cardinal>(FInitRecvWindowSize));
    Send(FWindowAdjustStream);
    FRecvWindowSize += FInitRecvWindowSize;
  }
}

Integer TSsh2Channel::GetRemainedWindowSize() {
  TCriticalSectionGuard G(FLockReadData);
  return static_cast<Integer>(static_cast<uint32_t>(FRecvWindowSize));
}

Cardinal TSsh2Channel::SendWindowSize() {
  TCriticalSectionGuard G(FLockSendData);
  return FSendWindowSize;
}

Cardinal TSsh2Channel::SendMaxPacketSize() {
  TCriticalSectionGuard G(FLockSendData);
  return FSendMaxPacketSize;
}

void TSsh2Channel::AfterChannelClosed() {
  if (FOnDisconnect) {
    FOnDisconnect(*this);
  }
}

// ---- Requests sent ------------------------------------------------------------------------------

void TSsh2Channel::SendRequest(StringView Name, bool WantReply, const std::function<void(TSSH2DataStream &)> &Fields) {
  TSSH2DataStream S(64);
  S.WritePacketType(ssh::MsgChannelRequest);
  S.WriteUInt32(static_cast<Cardinal>(FRemoteID));
  S.WriteAStr(Name);
  S.WriteBool(WantReply);
  if (Fields) {
    Fields(S);
  }
  Send(S);
}

void TSsh2Channel::SendEnvironmentVariable(const String &Name, const String &Value) {
  SendRequest(u"env", false, [&](TSSH2DataStream &S) {
    S.WriteWStr(Name);
    S.WriteWStr(Value);
  });
}

void TSsh2Channel::SendBreak(Cardinal Milliseconds) {
  SendRequest(u"break", true, [&](TSSH2DataStream &S) { S.WriteUInt32(Milliseconds); });
}

void TSsh2Channel::SendAlive() { SendRequest(u"keepalive@com", true, nullptr); }

void TSsh2Channel::SendTerminalReq(const TNvTerminalInfo &Info) {
  SendRequest(u"pty-req", false, [&](TSSH2DataStream &S) {
    S.WriteAStr(Info.TerminalType);
    S.WriteUInt32(static_cast<Cardinal>(Info.Cols));
    S.WriteUInt32(static_cast<Cardinal>(Info.Rows));
    S.WriteUInt32(static_cast<Cardinal>(Info.Width));
    S.WriteUInt32(static_cast<Cardinal>(Info.Height));
    S.WriteAStr(u"");
  });
}

void TSsh2Channel::SendWindowChangeReq(const TNvTerminalInfo &Info) {
  SendRequest(u"window-change", false, [&](TSSH2DataStream &S) {
    S.WriteUInt32(static_cast<Cardinal>(Info.Cols));
    S.WriteUInt32(static_cast<Cardinal>(Info.Rows));
    S.WriteUInt32(static_cast<Cardinal>(Info.Width));
    S.WriteUInt32(static_cast<Cardinal>(Info.Height));
  });
}

void TSsh2Channel::SendShell() { SendRequest(u"shell", false, nullptr); }

void TSsh2Channel::SendExec(const String &Command) {
  SendRequest(u"exec", false, [&](TSSH2DataStream &S) { S.WriteWStr(Command); });
}

void TSsh2Channel::SendSubsystem(const String &Subsystem) {
  SendRequest(u"subsystem", true, [&](TSSH2DataStream &S) { S.WriteAStr(Subsystem); });
}

void TSsh2Channel::SendExitStatus(Cardinal Status) {
  SendRequest(u"exit-status", false, [&](TSSH2DataStream &S) { S.WriteUInt32(Status); });
  if (FExitStatusCode == 0) {
    FExitStatusCode = Status;
  }
}

// ---- Receiving ----------------------------------------------------------------------------------

void TSsh2Channel::ProcessPacket(Byte MessageType, TSSH2DataReader &Reader) {
  if (!FReady && !FClosed) {
    ProcessOpenAnswer(MessageType, Reader);
    return;
  }
  switch (MessageType) {
    case ssh::MsgChannelWindowAdjust: {
      const Cardinal Grant = Reader.ReadUInt32();
      {
        TCriticalSectionGuard G(FLockSendData);
        // The window never passes 2^32 - 1 (RFC 4254 section 5.2).
        FSendWindowSize = static_cast<Cardinal>(std::min<uint64_t>(uint64_t{FSendWindowSize} + Grant, 0xFFFFFFFFu));
      }
      FNewWindowAdjust.SetEvent();
      return;
    }
    case ssh::MsgChannelData:
      ReceiveData(Reader, false);
      return;
    case ssh::MsgChannelExtendedData:
      ReceiveData(Reader, true);
      return;
    case ssh::MsgChannelEOF:
      FPeerEOF = true;
      if (FType == TNvChannelType::ctSession) {
        if (FOnWaitForClose) {
          FOnWaitForClose();
        }
        Cardinal Code = 0;
        if (FOnGetExitCode) {
          FOnGetExitCode(Code);
        }
        SendExitStatus(Code);
      }
      Close();
      return;
    case ssh::MsgChannelClose:
      Close();
      Dispose();
      return;
    case ssh::MsgChannelRequest:
      ProcessRequest(Reader);
      return;
    case ssh::MsgChannelFailure:
      if (FType == TNvChannelType::ctSession) {
        Close();
      }
      return;
    default:
      return;
  }
}

void TSsh2Channel::ProcessOpenAnswer(Byte MessageType, TSSH2DataReader &Reader) {
  if (MessageType == ssh::MsgChannelOpenConfirmation) {
    const Cardinal Remote = Reader.ReadUInt32();
    const Cardinal Window = Reader.ReadUInt32();
    const Cardinal MaxPacket = Reader.ReadUInt32();
    {
      TCriticalSectionGuard G(FLockSendData);
      FRemoteID = static_cast<Integer>(Remote);
      FSendWindowSize = Window;
      FSendMaxPacketSize = std::min(MaxPacket, kMaxDataChunk);
    }
    if (MaxPacket == 0) {
      // Nothing could ever be sent on it: the server's end is closed again at once.
      TSSH2DataStream S(16);
      S.WritePacketType(ssh::MsgChannelClose);
      S.WriteUInt32(Remote);
      try {
        Send(S);
      } catch (...) {
      }
      Close();
      TSshChannel::OnError(u"Opening channel failed: the server allows no data in a packet");
      return;
    }
    SetReady();
    FNewWindowAdjust.SetEvent();
    return;
  }
  String Text;
  if (MessageType == ssh::MsgChannelOpenFailure) {
    const Cardinal Reason = Reader.ReadUInt32();
    Text = OpenFailureText(Reason, ReadUtf8(Reader));
  } else {
    Text = Format(u"Opening channel failed; packet type = %d", {static_cast<Integer>(MessageType)});
  }
  // Closed before the waiter wakes, so that it finds the channel closed.
  Close();
  TSshChannel::OnError(Text);
}

void TSsh2Channel::ReceiveData(TSSH2DataReader &Reader, bool Extended) {
  TCriticalSectionGuard G(FLockReadData);
  if (Extended) {
    Reader.ReadUInt32();  // data type code
  }
  const std::span<const uint8_t> Data = Reader.ReadStringView();
  const Int64 Length = static_cast<Int64>(Data.size());
  if (Length > FRecvWindowSize) {
    // More than the window granted: the peer broke the flow control, so the stream can no
    // longer be trusted; it ends here instead of growing without bound.
    FErrorMsg = u"The server sent more channel data than the window allows";
    Close();
    return;
  }
  if (!Extended && !FClosed) {
    FReceiveBuffer.Write(Data.data(), 0, static_cast<Integer>(Length));
  }
  FRecvWindowSize -= Length;
  if (FRecvWindowSize <= kAdjustThreshold && !FClosed) {
    SendWindowAdjust();
  }
}

void TSsh2Channel::ShellCheck(const String &Name, bool &MarkClose) {
  TSshConnection *Connection = FConnection;
  if (Connection == nullptr) {
    throw ENvError(TNvErrorCode::seConnectionNotDefined);
  }
  if (!Connection->Params().AllowedShell) {
    throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seUnsupportedRequestType), {Name},
                              TNvErrorCode::seUnsupportedRequestType);
  }
  const TNvSSHClientInfo *Info = Connection->Params().ConnectionInfo;
  if (Info != nullptr &&
      (Info->SSHChannelPermissions() & (1u << static_cast<unsigned>(TNvSSHChannelPermission::cpShell))) == 0) {
    MarkClose = true;
    throw ENvError(TNvErrorCode::seChannelFailedAdministrativelyProhibited);
  }
}

void TSsh2Channel::ProcessRequest(TSSH2DataReader &Reader) {
  const String Name = Lower(ReadAnsi(Reader));
  const bool WantReply = Reader.ReadBool();
  Byte Reply = ssh::MsgChannelFailure;
  bool MarkClose = false;
  std::exception_ptr Escaped;
  try {
    if (Name == u"exit-status") {
      FExitStatusCode = Reader.ReadUInt32();
    } else if (Name.starts_with(u"keepalive@") || Name == u"simple@putty.projects.tartarus.org") {
      Reply = ssh::MsgChannelSuccess;
    } else if (Name == u"pty-req") {
      ShellCheck(Name, MarkClose);
      FTerminalInfo.TerminalType = ReadAnsi(Reader);
      FTerminalInfo.Cols = static_cast<Integer>(Reader.ReadUInt32());
      FTerminalInfo.Rows = static_cast<Integer>(Reader.ReadUInt32());
      FTerminalInfo.Width = static_cast<Integer>(Reader.ReadUInt32());
      FTerminalInfo.Height = static_cast<Integer>(Reader.ReadUInt32());
      Reply = ssh::MsgChannelSuccess;
    } else if (Name == u"env") {
      // A client never lets the server set variables of its own process: refused.
      ShellCheck(Name, MarkClose);
    } else if (FType == TNvChannelType::ctSession) {
      if (Name == u"shell" || Name == u"exec") {
        ShellCheck(Name, MarkClose);
      } else if (Name == u"subsystem") {
        const String Subsystem = ReadAnsi(Reader);
        if (Subsystem != u"sftp") {
          throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seUnsupportedSessionType), {Name + u" : " + Subsystem},
                                    TNvErrorCode::seUnsupportedSessionType);
        }
      } else {
        throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seUnsupportedSessionType), {Name},
                                  TNvErrorCode::seUnsupportedSessionType);
      }
      // The client serves no sessions: the request fails and the session ends.
      MarkClose = true;
    }
  } catch (...) {
    Escaped = std::current_exception();
  }
  if (WantReply) {
    TSSH2DataStream S(16);
    S.WritePacketType(Reply);
    S.WriteUInt32(static_cast<Cardinal>(FRemoteID));
    Send(S);
  }
  if (MarkClose) {
    Close();
  }
  if (Escaped) {
    std::rethrow_exception(Escaped);
  }
}

}  // namespace qn
