/*
 * Runs the client side of an SSH-2 connection over one socket. Connect exchanges versions, agrees
 * the first keys and logs in while SyncReceivePacket pulls packets on the calling thread; after
 * that the socket reads asynchronously and HandlePacket sorts the packets between the key
 * exchanger, the channels and the global requests. Outgoing messages share FLockPacket, one
 * sequence counter and a queue that holds back what may not be sent during a key exchange.
 * Forwarding requests, cancels and keep-alives wait in one list in sending order, because their
 * replies carry no identifier. InternalClose ends channels and waiters, and the socket is closed
 * separately.
 */
#include "ssh/SSH2Connection.h"

#include <chrono>

#include "crypto/Random.h"
#include "keys/AlgorithmFactory.h"
#include "keys/KeyUtils.h"
#include "ssh/SSH2Channel.h"
#include "ssh/SSHData.h"
#include "ssh/internal.h"

namespace qn {

namespace {

// IsTransportMessage: may be sent while this side's key exchange runs (RFC 4253 section 7.1).
bool IsTransportMessage(Byte Type) { return (Type >= 1 && Type <= 4) || (Type >= 20 && Type <= 49); }

// Takes in SSH_MSG_KEXINIT (20), SSH_MSG_NEWKEYS (21) and the numbers of the key exchange methods.
// The strict check in SyncReceivePacket and the routing in DispatchPacket both rest on this range.
bool IsKexMessage(Byte Type) { return Type >= 20 && Type <= 49; }

constexpr Cardinal kDisconnectByApplication = 11;  // RFC 4250 section 4.2.2

}  // namespace

// ---- Data handler ---------------------------------------------------------------------------------

void TCallbackSsh2PacketHandler::OnPacket(TSsh2Packet &Packet) { FConnection.HandlePacket(Packet); }

void TCallbackSsh2PacketHandler::OnError(const std::exception_ptr &E) { FConnection.DoError(E); }

void TCallbackSsh2PacketHandler::OnClosed() {
  try {
    // A failure while closing is swallowed so that the notification below still goes out.
    FConnection.InternalClose();
  } catch (...) {
  }
  // AfterDisconnect is raised just for a connection whose login had finished; a failure before
  // that reaches the caller of Connect as an exception.
  if (FConnection.FConnected) {
    FConnection.DoAfterDisconnect();
  }
}

// ---- Life ---------------------------------------------------------------------------------------------

TSsh2Connection::TSsh2Connection(const TSshConnectionParameters &AParams)
    : TSshConnection(AParams), FDataHandler(*this) {}

TSsh2Connection::~TSsh2Connection() {
  // An exception that left a destructor would end the program.
  try {
    Dispose();
  } catch (...) {
  }
}

void TSsh2Connection::Dispose() {
  if (FDisposed) {
    return;
  }
  // Trouble while closing must not stop the release of the timer, the socket and the exchanger.
  try {
    CloseConnection();
  } catch (...) {
  }
  // The timer goes first: its tick may still be sending.
  FTimer.reset();
  // The socket goes first: freeing it waits for a receive completion still running.
  FStream.reset();
  {
    // Reexchange and DispatchPacket use the exchanger under this same lock.
    TCriticalSectionGuard G(FLockKex);
    FAsyncKeyExchanger.reset();
  }
  TSshConnection::Dispose();
}

// Sets the first sequence number of each direction. The receiving one is also kept, so that
// SyncReceivePacket can tell how many packets came before the server's SSH_MSG_KEXINIT.
void TSsh2Connection::SetSequences(uint32_t Send, uint32_t Receive) noexcept {
  FSequence = Send;
  FDataHandler.SetSequence(Receive);
  FStartReceiveSequence = Receive;
}

// ---- Connect ------------------------------------------------------------------------------------------

void TSsh2Connection::Connect(TRkVio &Vio) {
  // WriteLocked dereferences Random for each packet, so a missing generator is refused before
  // there is a socket to clean up.
  if (FParams.Random == nullptr) {
    throw ENvError(TNvErrorCode::seInternalError);
  }
  FStream = std::make_unique<TPlainSocket>(Vio, FDataHandler);
  try {
    // Zero or a negative LoginTimeout sets no limit at all.
    if (FParams.LoginTimeout > 0) {
      // The limit bounds the whole login: a server that keeps sending (ignored messages,
      // prompt after prompt) cannot stretch it.
      FStream->SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(FParams.LoginTimeout));
    }
    ExchangeVersions();
    {
      // The empty session ID marks the first exchange; later exchanges are given FSessionID, which
      // SendNewKeys has stored by then.
      TKeyExchanger First(*this, TBytes());
      First.SyncKeyExchange();
    }
    RequestService("ssh-userauth");
    Authenticate();
    // Both flags must stand before asynchronous reading starts: HandlePacket drops packets while
    // FClosed is set, and WritePacket starts a re-exchange by volume only once FConnected is set.
    FClosed = false;
    FConnected = true;
    if (FParams.AliveInterval >= 1) {
      if (!FTimer) {
        FTimer = std::make_unique<TNvIntervalProcessor>();
      }
      // AliveInterval is in seconds and the timer takes milliseconds: 30 becomes 30000.
      FTimer->SetInterval(static_cast<Cardinal>(FParams.AliveInterval) * 1000);
      FTimer->SetOnTimer([this](TNvIntervalProcessor &) { OnAliveTimer(); });
      FTimer->SetEnabled(true);
    }
    // The deadline is meant for the login alone; left in place, it would also cut off the
    // established session.
    FStream->ClearDeadline();
    // From here packets reach HandlePacket through FDataHandler, and SyncReceivePacket has no
    // further part to play.
    FStream->RepeatAsyncRead();
  } catch (...) {
    // A second failure while closing is dropped, so that the caller sees the error that broke the
    // login.
    try {
      FStream->Close();
    } catch (...) {
    }
    FStream.reset();
    throw;
  }
  // Runs after the try block: an exception from this handler reaches the caller of Connect, but
  // the connection stays up.
  if (FParams.AfterConnect) {
    FParams.AfterConnect(this);
  }
}

// Sends this side's version line first, then reads the server's. ConnectionInfo gets the line
// without its line end, so "SSH-2.0-X\r\n" is stored as "SSH-2.0-X", while CheckServerVersion is
// given the line as it was read.
void TSsh2Connection::ExchangeVersions() {
  if (FParams.ClientVersion.empty()) {
    FParams.ClientVersion = TSshUtils::ClientVersionString(FParams.Protocol);
  }
  WriteClientVersion();
  const AnsiString Line = ReadServerVersion();
  AnsiStringView Stripped(Line);
  while (!Stripped.empty() && (Stripped.back() == '\n' || Stripped.back() == '\r')) {
    Stripped.remove_suffix(1);
  }
  if (FParams.ConnectionInfo != nullptr) {
    TNvSSHConnectionInfoUtils::SetVersion(*FParams.ConnectionInfo, Utf8ToString(Stripped));
  }
  FParams.ServerVersion = Utf8ToString(CheckServerVersion(Line));
}

// Turns a socket failure into the library's own error with seSocketClosed and keeps its text, so
// callers can tell cases apart by error code.
TDataPacket &TSsh2Connection::ReceiveData(Integer NeedBytes) {
  try {
    return FStream->SyncRead(NeedBytes);
  } catch (const SocketException &E) {
    throw ssh_detail::NvError(E.Message(), TNvErrorCode::seSocketClosed);
  }
}

// Blocks until a packet arrives that the caller has to deal with. Ignore and debug messages are
// skipped, a disconnect becomes an exception, and everything else is returned for the caller to
// check its type.
TSsh2Packet &TSsh2Connection::SyncReceivePacket() {
  for (;;) {
    // Read before parsing, so that it is the number of the packet about to come; DispatchPacket
    // asks after parsing and has to subtract 1.
    const uint32_t Sequence = FDataHandler.Sequence();
    Integer Need = 0;
    // The buffer is tried before the socket, since one read may have brought several packets. A
    // null result means the packet is incomplete, and Need tells ReceiveData how much to ask for.
    TSsh2Packet *Packet = FDataHandler.ProcessData(FStream->Buffer(), Need);
    while (Packet == nullptr) {
      ReceiveData(Need);
      Packet = FDataHandler.ProcessData(FStream->Buffer(), Need);
    }
    const Byte Type = Packet->PacketType();
    // During a strict first exchange only its own messages may come (the strict key
    // exchange of OpenSSH, against prefix truncation).
    if (FStrictKex && FKeyExchangeCount.load() == 0 && !IsKexMessage(Type)) {
      // FKeyExchangeCount leaves 0 when InstallIncomingKeys runs; until then even an ignore or
      // debug message is fatal in strict mode, afterwards it is skipped below.
      throw ENvError(TNvErrorCode::seUnexpectedPacketType);
    }
    switch (Type) {
      case ssh::MsgIgnore:
      case ssh::MsgDebug:
        continue;
      case ssh::MsgDisconnect: {
        TSSH2DataReader R(Packet->Payload());
        R.ReadByte();
        R.ReadUInt32();
        const TBytes Text = R.ReadString();
        // ProcessAuthReply looks for this very error code to treat a disconnect during the login
        // as a failed authentication.
        throw ENvError::CreateFmt(
            NvErrorMessage(TNvErrorCode::seConnectionClosedWithMessage),
            {Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(Text.data()), Text.size()))},
            TNvErrorCode::seConnectionClosedWithMessage);
      }
      case ssh::MsgKexInit:
        // A negative value means that none has been seen yet, so later ones do not overwrite it.
        // With a start number of 3, an SSH_MSG_KEXINIT numbered 3 gives 0, and one that follows a
        // single ignored message gives 1.
        if (FKexInitSequence < 0) {
          FKexInitSequence = static_cast<int64_t>(Sequence) - FStartReceiveSequence;
        }
        return *Packet;
      default:
        return *Packet;
    }
  }
}

// Walks the name and value pairs of SSH_MSG_EXT_INFO. The value is read even for an unknown name,
// or the reader would not stand at the next pair. The kept list guides SendAuthRequest in choosing
// an RSA signature algorithm.
void TSsh2Connection::ReadExtInfo(TSsh2Packet &Packet) {
  TSSH2DataReader R(Packet.Payload());
  R.ReadByte();
  const Cardinal Count = R.ReadUInt32();
  for (Cardinal I = 0; I < Count; ++I) {
    const TBytes Name = R.ReadString();
    const TBytes Value = R.ReadString();
    if (AnsiStringView(reinterpret_cast<const char *>(Name.data()), Name.size()) == "server-sig-algs") {
      FAllowedHostKeyAlgorithms =
          Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(Value.data()), Value.size()));
    }
  }
}

void TSsh2Connection::RequestService(const AnsiString &Name) {
  TSSH2DataStream S;
  S.WritePacketType(ssh::MsgServiceRequest);
  S.WriteAStr(Utf8ToString(Name));
  TransmitPacket(S.Written());
  TSsh2Packet *Packet = &SyncReceivePacket();
  // The server may put one extension message before its answer; a second one fails the type check
  // below.
  if (Packet->PacketType() == ssh::MsgExtInfo) {
    ReadExtInfo(*Packet);
    Packet = &SyncReceivePacket();
  }
  if (Packet->PacketType() != ssh::MsgServiceAccept) {
    throw ENvError(TNvErrorCode::seUnexpectedPacketType);
  }
  TSSH2DataReader R(Packet->Payload());
  R.ReadByte();
  const TBytes Accepted = R.ReadString();
  // The accepted service must be the one asked for, byte for byte.
  if (AnsiStringView(reinterpret_cast<const char *>(Accepted.data()), Accepted.size()) != Name) {
    throw ENvError(TNvErrorCode::seInvalidMessage);
  }
}

// ---- Sending ----------------------------------------------------------------------------------------

void TSsh2Connection::WriteLocked(std::span<const uint8_t> Payload) {
  // The caller must hold FLockPacket: the number used here, the protection in force and the place
  // on the wire have to agree, because the peer counts packets for itself and never sees the
  // number.
  FTransmitPacket.InitWithPayload(Payload, FSequence, *FParams.Random);
  ++FSequence;  // wraps at 2^32 (RFC 4253 section 6.4)
  FTransmitPacket.WriteTo(*FStream);
}

// Sends one message or queues it while keys are being exchanged. With no socket, a closed socket
// or an empty payload it returns without an error, so callers on the closing paths need no check
// of their own.
void TSsh2Connection::WritePacket(std::span<const uint8_t> Payload) {
  if (!FStream || FStream->Closed() || Payload.empty()) {
    return;
  }
  bool Rekey = false;
  {
    TCriticalSectionGuard G(FLockPacket);
    if (FSendingKex && !IsTransportMessage(Payload[0])) {
      // The payload is copied because the caller's buffer need not outlive this call. SendNewKeys
      // sends the queue in order, under the new keys.
      FHeldBack.emplace_back(Payload.begin(), Payload.end());
      return;
    }
    WriteLocked(Payload);
    FAllDataCount += static_cast<Int64>(Payload.size());
    // Payload bytes are counted, without padding or MAC. With a limit of 1000 and 900 already
    // counted, a payload of 150 makes 1050 and triggers the exchange. The counter is cleared under
    // the lock, so two threads cannot both trigger on the same overrun.
    if (FConnected && FParams.RekeyLimitSize > 0 && FAllDataCount >= FParams.RekeyLimitSize) {
      FAllDataCount = 0;
      Rekey = true;
    }
  }
  // Done after FLockPacket is released, since Reexchange takes FLockKex and starts an exchange
  // that sends messages of its own.
  if (Rekey) {
    Reexchange();
  }
}

// Makes up the count for messages that were held back: WritePacket returned before counting them,
// so SendNewKeys reports them here once they are sent.
void TSsh2Connection::CountSentData(size_t Count) {
  bool Rekey = false;
  {
    TCriticalSectionGuard G(FLockPacket);
    FAllDataCount += static_cast<Int64>(Count);
    if (FConnected && FParams.RekeyLimitSize > 0 && FAllDataCount >= FParams.RekeyLimitSize) {
      FAllDataCount = 0;
      Rekey = true;
    }
  }
  if (Rekey) {
    Reexchange();
  }
}

// WritePacket plus, at random, an SSH_MSG_IGNORE that carries the same bytes and so blurs the
// traffic pattern. No such message is added before encryption is on, and the extra one goes
// through WritePacket so that it cannot draw another.
void TSsh2Connection::TransmitPacket(std::span<const uint8_t> Payload) {
  WritePacket(Payload);
  if (FParams.MsgIgnoreRate > 0 && FIsEncrypted && !Payload.empty() && Payload[0] != ssh::MsgIgnore) {
    uint8_t R = 0;
    FParams.Random->Random(&R, 0, 1);
    // R % 101 lies between 0 and 100, so a rate of 100 adds a message each time. A rate of 1
    // accepts the remainders 0 and 1, which 6 of the 256 byte values give, or about 2.3 percent.
    if (R % 101 <= FParams.MsgIgnoreRate) {
      SendIgnorableData(Payload);
    }
  }
}

void TSsh2Connection::SendIgnorableData(const String &Msg) {
  TSSH2DataStream S;
  S.WritePacketType(ssh::MsgIgnore);
  S.WriteAStr(Msg);
  WritePacket(S.Written());
}

void TSsh2Connection::SendIgnorableData(std::span<const uint8_t> Data) {
  TSSH2DataStream S(Data.size() + 16);
  S.WritePacketType(ssh::MsgIgnore);
  S.WriteAsString(Data);
  WritePacket(S.Written());
}

// ---- Keys ---------------------------------------------------------------------------------------------

void TSsh2Connection::BeginKeyExchange() {
  // Under the lock another thread's message falls clearly on one side: it is either already
  // written or goes to FHeldBack until SendNewKeys.
  TCriticalSectionGuard G(FLockPacket);
  FSendingKex = true;
}

// Switches the sending direction to new keys in one locked step, then sends what was held back.
// The order inside matters: SSH_MSG_NEWKEYS still goes out under the old protection, and
// everything after it under the new one.
void TSsh2Connection::SendNewKeys(const TBytes &SessionID, TSshDirectionKeys Keys) {
  std::deque<TBytes> Waiting;
  {
    // No other packet may come between SSH_MSG_NEWKEYS and the new keys.
    TCriticalSectionGuard G(FLockPacket);
    const uint8_t NewKeys = ssh::MsgNewKeys;
    if (FStream && !FStream->Closed()) {
      WriteLocked({&NewKeys, 1});
    }
    FSessionID = SessionID;
    FTransmitPacket.SetProtection(std::move(Keys.Protection));
    // Delayed compression starts after authentication (StartDelayedCompression).
    const bool Delayed = Keys.CompressionAlgorithm == TNvCompressionAlgorithm::csaZLibOpenSSH && !FDelayedStarted;
    FTmpClientCompression = Delayed ? Keys.Compression : nullptr;
    FTransmitPacket.SetCompression(Delayed ? nullptr : Keys.Compression);
    // In strict mode the count restarts with each new set of keys: SSH_MSG_NEWKEYS may be number
    // 7, and the next packet is then number 0.
    if (FStrictKex) {
      FSequence = 0;
    }
    FIsEncrypted = true;
    // Cleared under the same lock that sends the queue, so no other thread's message can overtake
    // the older ones waiting in it.
    FSendingKex = false;
    Waiting.swap(FHeldBack);
    for (const TBytes &Payload : Waiting) {
      if (FStream && !FStream->Closed()) {
        // WriteLocked rather than WritePacket, as the lock is already held and counting could
        // start another exchange from in here.
        WriteLocked(Payload);
      }
    }
  }
  // Counted only now that FLockPacket is free, because CountSentData may call Reexchange.
  for (const TBytes &Payload : Waiting) {
    CountSentData(Payload.size());
  }
}

// The receiving counterpart of SendNewKeys: protection, compression and, in strict mode, the
// sequence number change together, before the next packet is parsed.
void TSsh2Connection::InstallIncomingKeys(TSshDirectionKeys Keys) {
  FDataHandler.SetProtection(std::move(Keys.Protection));
  const bool Delayed = Keys.CompressionAlgorithm == TNvCompressionAlgorithm::csaZLibOpenSSH && !FDelayedStarted;
  FTmpServerCompression = Delayed ? Keys.Compression : nullptr;
  FDataHandler.SetCompression(Delayed ? nullptr : Keys.Compression);
  if (FStrictKex) {
    FDataHandler.ResetSequence();
  }
  // Ends the strict first-exchange check in SyncReceivePacket, which applies while this count is
  // 0.
  FKeyExchangeCount.fetch_add(1);
}

void TSsh2Connection::StartDelayedCompression() {
  FDelayedStarted = true;
  {
    // Other threads may be sending, and a packet must be built with one compressor from start to
    // end.
    TCriticalSectionGuard G(FLockPacket);
    if (FTmpClientCompression) {
      FTransmitPacket.SetCompression(std::move(FTmpClientCompression));
      FTmpClientCompression = nullptr;
    }
  }
  // The receive side changes between two packets: this runs on the reading thread.
  if (FTmpServerCompression) {
    FDataHandler.SetCompression(std::move(FTmpServerCompression));
    FTmpServerCompression = nullptr;
  }
}

// Turns on strict key exchange, which restarts the sequence numbers in both directions at each
// change of keys. It is refused when another packet came before the server's SSH_MSG_KEXINIT,
// since an inserted packet would have gone unnoticed otherwise.
void TSsh2Connection::SetStrictKex(bool KexInitCameFirst) {
  if (!KexInitCameFirst) {
    throw ENvError(TNvErrorCode::seUnexpectedPacketType);
  }
  FStrictKex = true;
}

// Decides in three steps: a key already accepted on this connection passes without asking again,
// then the configured ServerKey is compared, and last the validation handler is asked. Returning
// means accepted; refusal is an exception.
void TSsh2Connection::AcceptHostKey(const TNvKey &Key, void *Sender) {
  if (FAcceptedHostKey && FAcceptedHostKey->Equals(Key)) {
    return;
  }
  bool Equal = false;
  if (FParams.ServerKey != nullptr) {
    try {
      FParams.ServerKey->CheckReady();
      Equal = FParams.ServerKey->Equals(Key);
    } catch (...) {
      // A configured key that is not ready or cannot be compared counts as no match, so the
      // handler still gets to decide.
      Equal = false;
    }
  }
  if (!Equal) {
    // Refusal is the default: without a handler, or with one that leaves Accept alone, the key is
    // rejected.
    bool Accept = false;
    if (FParams.OnServerKeyValidation) {
      // The handler works on a copy, so nothing it does to that object changes the key being
      // judged.
      auto Copy = std::make_unique<TNvKey>();
      Copy->Assign(Key);
      FParams.OnServerKeyValidation(Sender, *Copy, Accept);
    }
    if (!Accept) {
      throw ENvError(TNvErrorCode::seHostKeyNotVerifed);
    }
  }
  // The copy is completed before it replaces the old one; if Assign throws, FAcceptedHostKey is
  // unchanged.
  auto Accepted = std::make_unique<TNvKey>();
  Accepted->Assign(Key);
  FAcceptedHostKey = std::move(Accepted);
}

// Starts a key exchange from this side. While one is running, whoever began it, or after closing,
// the call does nothing, so callers may ask freely.
void TSsh2Connection::Reexchange() {
  TCriticalSectionGuard G(FLockKex);
  if (FAsyncKeyExchanger || IsClosed()) {
    return;
  }
  FAsyncKeyExchanger = std::make_unique<TKeyExchanger>(*this, FSessionID);
  try {
    FAsyncKeyExchanger->StartReexchange();
  } catch (...) {
    // A failed start must not leave the exchanger behind: ReexchangingKeys would go on answering
    // true, and each later call would return at once.
    FAsyncKeyExchanger.reset();
    throw;
  }
}

bool TSsh2Connection::ReexchangingKeys() {
  TCriticalSectionGuard G(FLockKex);
  return FAsyncKeyExchanger != nullptr;
}

// ---- Receiving after connect ------------------------------------------------------------------------

void TSsh2Connection::HandlePacket(TSsh2Packet &Packet) {
  // Packets may still be in the buffer after InternalClose; they are dropped here.
  if (FClosed) {
    return;
  }
  // An error in one packet is reported through OnError and the connection goes on. The exception
  // is a failed key exchange, for which DispatchPacket closes the socket itself.
  try {
    DispatchPacket(Packet);
  } catch (...) {
    if (!IsClosed()) {
      DoError(std::current_exception());
    }
  }
}

void TSsh2Connection::DispatchPacket(TSsh2Packet &Packet) {
  const Byte Type = Packet.PacketType();
  if (IsKexMessage(Type)) {
    bool Finished = false;
    {
      // Held for the whole step, so that a sender reaching its volume limit cannot create a second
      // exchanger in Reexchange meanwhile.
      TCriticalSectionGuard G(FLockKex);
      try {
        if (!FAsyncKeyExchanger) {
          // With no exchange running, the server can begin one only with SSH_MSG_KEXINIT.
          if (Type != ssh::MsgKexInit) {
            throw ENvError(TNvErrorCode::seUnexpectedPacketType);
          }
          FAsyncKeyExchanger = std::make_unique<TKeyExchanger>(*this, FSessionID);
        }
        FAsyncKeyExchanger->AsyncProcessPacket(Packet);
      } catch (...) {
        // Keys that cannot be agreed end the connection: the host key, its signature or
        // the negotiation failed, or the peer broke the exchange's order.
        DoError(std::current_exception());
        FAsyncKeyExchanger.reset();
        if (FStream) {
          FStream->Close();
        }
        return;
      }
      if (FAsyncKeyExchanger->Status() == TKeyExchangeStatus::sFINISHED) {
        FAsyncKeyExchanger.reset();
        Finished = true;
      }
    }
    // Per TSsh2Channel, no window adjustment is sent while keys are being re-exchanged, so windows
    // that ran low meanwhile are reopened now. This happens after FLockKex is released.
    if (Finished) {
      AdjustChannelWindows();
    }
    return;
  }
  switch (Type) {
    case ssh::MsgDisconnect: {
      TSSH2DataReader R(Packet.Payload());
      R.ReadByte();
      R.ReadUInt32();
      // Ends the channels and the waiting requests and makes HandlePacket drop later packets; the
      // socket is not closed here.
      InternalClose();
      return;
    }
    case ssh::MsgIgnore:
    case ssh::MsgDebug:
    case ssh::MsgUnimplemented:
    case ssh::MsgExtInfo:
      return;
    case ssh::MsgChannelOpen: {
      TSSH2DataReader R(Packet.Payload());
      R.ReadByte();
      ProcessChannelOpen(R);
      return;
    }
    case ssh::MsgGlobalRequest: {
      TSSH2DataReader R(Packet.Payload());
      R.ReadByte();
      ProcessGlobalRequest(R);
      return;
    }
    case ssh::MsgRequestSuccess:
    case ssh::MsgRequestFailure: {
      TSSH2DataReader R(Packet.Payload());
      R.ReadByte();
      // The reply does not say which request it answers; OnForwardingReply gives it to the oldest
      // one waiting.
      OnForwardingReply(Type == ssh::MsgRequestSuccess, R);
      return;
    }
    default:
      break;
  }
  // The recipient is the LocalID this side announced in SendChannelOpen or ConfirmChannel.
  // ProcessPacket gets the reader standing right behind it.
  if (Type >= ssh::MsgChannelFirst && Type <= ssh::MsgChannelLast) {
    TSSH2DataReader R(Packet.Payload());
    R.ReadByte();
    const Integer Recipient = static_cast<Integer>(R.ReadUInt32());
    TCriticalSectionGuard G(FLockChannel);
    // An unknown recipient is ignored.
    if (auto *Channel = dynamic_cast<TSsh2Channel *>(FindChannel(Recipient))) {
      Channel->ProcessPacket(Type, R);
    }
    return;
  }
  // RFC 4253 section 11.4: an unrecognised message is answered with its sequence number.
  TSSH2DataStream S;
  S.WritePacketType(ssh::MsgUnimplemented);
  // The counter has already moved past this packet: for packet 42 it stands at 43. The subtraction
  // is unsigned, so it also holds when the counter has just wrapped to 0.
  S.WriteUInt32(FDataHandler.Sequence() - 1);
  WritePacket(S.Written());
}

// ---- Closing ------------------------------------------------------------------------------------------

void TSsh2Connection::InternalClose() {
  if (FClosed) {
    return;
  }
  if (FTimer) {
    // No new keep-alive tick should start while the connection is being taken down.
    FTimer->SetEnabled(false);
  }
  CloseAllChannels();
  // From here HandlePacket drops what arrives and a repeated call returns at once. Disconnect can
  // still send its message, because WritePacket looks at the socket and not at this flag.
  FClosed = true;
  // No reply comes any more: the waiting forwarding requests fail now, not at their time-out.
  TCriticalSectionGuard G(FLockForwarding);
  // Marking the entry answered and failed makes OpenForwardedPort return false. Its own shared
  // pointer keeps the entry alive after the list is cleared.
  for (auto &E : FRemotePortForwardingRequestList) {
    E->FAnswered = true;
    E->FSuccess = false;
    E->FEvent.SetEvent();
  }
  FRemotePortForwardingRequestList.clear();
}

// Closes without a disconnect message. The socket is closed even if InternalClose had nothing left
// to do, as after a disconnect received from the server.
void TSsh2Connection::CloseConnection() {
  InternalClose();
  if (FStream) {
    FStream->Close();
  }
}

void TSsh2Connection::Disconnect(const String &Msg) {
  if (FClosed) {
    return;
  }
  // The channels are ended first, so the disconnect message is the last thing this method sends.
  InternalClose();
  TSSH2DataStream S;
  S.WritePacketType(ssh::MsgDisconnect);
  S.WriteUInt32(kDisconnectByApplication);
  S.WriteWStr(Msg);
  S.WriteAStr(u"");
  WritePacket(S.Written());
  if (FStream) {
    FStream->Close();
  }
}

// Often called from inside a catch block on the receiving side, so an exception from the user's
// handler must not leave it.
void TSsh2Connection::DoError(const std::exception_ptr &E) {
  if (FParams.OnError) {
    try {
      FParams.OnError(this, E);
    } catch (...) {
    }
  }
}

void TSsh2Connection::DoAfterDisconnect() {
  if (FParams.AfterDisconnect) {
    try {
      FParams.AfterDisconnect(this);
    } catch (...) {
    }
  }
}

}  // namespace qn

// ---- User authentication (RFC 4252, RFC 4256) ----------------------------------------------------

namespace qn {

namespace {

String ReadText(TSSH2DataReader &R) {
  const std::span<const uint8_t> V = R.ReadStringView();
  return Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(V.data()), V.size()));
}

// Changes A to Z alone, independent of the locale, which is enough for comparing SSH method names.
String LowerAscii(String S) {
  for (char16_t &C : S) {
    if (C >= u'A' && C <= u'Z') {
      C = static_cast<char16_t>(C - u'A' + u'a');
    }
  }
  return S;
}

// TWipedStream: a writer whose bytes are wiped when it goes, for messages carrying a
// password or a prompt's response.
class TWipedStream : public TSSH2DataStream {
 public:
  using TSSH2DataStream::TSSH2DataStream;
  // Runs before the base class releases the buffer, while the bytes can still be reached.
  ~TWipedStream() override { Wipe(); }
  void Wipe() noexcept {
    std::span<const uint8_t> D = Data();
    // Writing through a volatile pointer keeps the compiler from dropping the loop as dead stores
    // to memory about to be freed.
    volatile uint8_t *P = const_cast<uint8_t *>(D.data());
    for (size_t I = 0; I < D.size(); ++I) {
      P[I] = 0;
    }
  }
};

}  // namespace

// Drives the login as a small state machine: SendAuthRequest sends the request for the current
// state and sets the next, and ProcessAuthReply may correct it. With a password, the "none"
// request is refused, the password request moves the state to arFinish, and the reply to it
// decides. If "none" is accepted, the loop ends after one round.
void TSsh2Connection::AuthenticateUser() {
  FUserAuthFailureError.clear();
  FCurPublicKeyAlg.clear();
  FCurAuthenticationRequest = TUserAuthenticationRequest::arGetBanner;
  bool Failed = false;
  do {
    SendAuthRequest();
    Failed = ProcessAuthReply();
  } while (FCurAuthenticationRequest != TUserAuthenticationRequest::arFinish);
  // Failed comes from the last reply, so refusals along the way do not count. The appended text is
  // the server's latest list of methods that may continue.
  if (Failed) {
    throw ssh_detail::NvError(NvErrorMessage(TNvErrorCode::seAuthenticationFailed) + u"\r\n" + FUserAuthFailureError,
                              TNvErrorCode::seAuthenticationFailed);
  }
}

void TSsh2Connection::WriteAuthHeader(TSSH2DataStream &S) {
  S.WritePacketType(ssh::MsgUserAuthRequest);
  S.WriteWStr(FParams.UserName);
  S.WriteAStr(u"ssh-connection");
}

void TSsh2Connection::WritePasswordRequest(TSSH2DataStream &S) {
  S.WriteAStr(u"password");
  // False says that this is a plain login and not a change of password.
  S.WriteBool(false);
  S.WriteWStr(FParams.Password);
}

void TSsh2Connection::WriteKeyboardInteractiveRequest(TSSH2DataStream &S) {
  S.WriteAStr(u"keyboard-interactive");
  // The two empty strings are the language tag and the submethods, so the server chooses how to
  // ask.
  S.WriteAStr(u"");
  S.WriteAStr(u"");
}

void TSsh2Connection::SendAuthRequest() {
  using AR = TUserAuthenticationRequest;
  // The wiping writer is used for all methods, since the message may hold the password.
  TWipedStream S(512);
  WriteAuthHeader(S);
  switch (FCurAuthenticationRequest) {
    case AR::arGetBanner:
      S.WriteAStr(u"none");
      // The state now names the next step, not the one being sent; a refusal of "none" leaves it
      // here and the configured method follows.
      FCurAuthenticationRequest = AR::arAuthentication;
      break;
    case AR::arAuthentication:
      switch (FParams.AuthenticationType) {
        case TNvSSHAuthentication::atPassword:
          WritePasswordRequest(S);
          // Set before the reply is known: there is one attempt, and success and failure both end
          // the loop.
          FCurAuthenticationRequest = AR::arFinish;
          break;
        case TNvSSHAuthentication::atKeyboardInteractive:
          WriteKeyboardInteractiveRequest(S);
          FCurAuthenticationRequest = AR::arFinish;
          break;
        case TNvSSHAuthentication::atPublicKey: {
          TNvKey *Key = FParams.ClientKey;
          if (Key == nullptr) {
            throw ENvError(TNvErrorCode::sePrivateKeyNotFound);
          }
          const TBytes Blob = TNvKeyUtils::GetSSHKeyData(*Key);
          // Chosen on the first round only; when the server refuses an algorithm, ProcessAuthReply
          // puts the next one here.
          if (FCurPublicKeyAlg.empty()) {
            if (Key->Algorithm() == TNvAsymmetricAlgorithm::aaRSA && !FAllowedHostKeyAlgorithms.empty()) {
              // For an RSA key the server's list from ReadExtInfo decides, with SHA-256 preferred
              // when both are offered. If neither is listed, the key's own algorithm name is used.
              if (FAllowedHostKeyAlgorithms.find(u"rsa-sha2-256") != String::npos) {
                FCurPublicKeyAlg = u"rsa-sha2-256";
              } else if (FAllowedHostKeyAlgorithms.find(u"rsa-sha2-512") != String::npos) {
                FCurPublicKeyAlg = u"rsa-sha2-512";
              }
            }
            if (FCurPublicKeyAlg.empty()) {
              FCurPublicKeyAlg =
                  Utf8ToString(CipherFactory::PublicKeyAlgorithmToSSH2FullName(Key->Algorithm(), Key->ECData().ECName));
            }
          }
          S.WriteAStr(u"publickey");
          // False makes this a question whether the key would be accepted, without a signature.
          // The state stays at arAuthentication, so a refusal can lead to another algorithm and a
          // positive answer moves on to arSignKey.
          S.WriteBool(false);
          S.WriteAStr(FCurPublicKeyAlg);
          S.WriteAsString(Blob);
          break;
        }
      }
      break;
    case AR::arSignKey: {
      TNvKey *Key = FParams.ClientKey;
      if (Key == nullptr) {
        throw ENvError(TNvErrorCode::sePrivateKeyNotFound);
      }
      // The query in arAuthentication sets the algorithm; an empty name means that the steps ran
      // out of order.
      if (FCurPublicKeyAlg.empty()) {
        throw ENvError(TNvErrorCode::seInternalError);
      }
      if (Key->Algorithm() == TNvAsymmetricAlgorithm::aaEC) {
        Key->SetSSHFormat(true);
      }
      const TBytes Blob = TNvKeyUtils::GetSSHKeyData(*Key);
      const AnsiString AlgName = StringToUtf8(FCurPublicKeyAlg);
      // The hash follows from the name sent to the server, so rsa-sha2-256 is signed with SHA-256
      // and the two cannot disagree.
      const TNvHashAlgorithm Hash = CipherFactory::SSH2NameToHashAlgorithm(AlgName);
      TSSH2DataStream Signed(512);
      // The signature covers the session ID and then the request's fields exactly as they are
      // written to S. A field changed or reordered in one place must be changed in the other, or
      // the server rejects the signature. The session ID ties it to this connection.
      Signed.WriteAsString(FSessionID);
      Signed.WriteByte(ssh::MsgUserAuthRequest);
      Signed.WriteWStr(FParams.UserName);
      Signed.WriteAStr(u"ssh-connection");
      Signed.WriteAStr(u"publickey");
      Signed.WriteBool(true);
      Signed.WriteAStr(FCurPublicKeyAlg);
      Signed.WriteAsString(Blob);
      const TBytes Signature = Key->Sign(Signed.Written(), Hash, TNvPaddingMode::pmPKCS1);
      TSSH2DataStream SigBlob(Signature.size() + 64);
      // The signature travels as a string that itself holds two strings, the algorithm name and
      // the raw signature.
      SigBlob.WriteAStr(FCurPublicKeyAlg);
      SigBlob.WriteAsString(Signature);
      S.WriteAStr(u"publickey");
      S.WriteBool(true);
      S.WriteAStr(FCurPublicKeyAlg);
      S.WriteAsString(Blob);
      S.WriteAsString(SigBlob.Written());
      // A refusal after this step is taken as a call for a second method, which ProcessAuthReply
      // then selects.
      FCurAuthenticationRequest = AR::arReAuthentication;
      break;
    }
    case AR::arReAuthentication:
      if (FParams.AuthenticationType == TNvSSHAuthentication::atKeyboardInteractive) {
        WriteKeyboardInteractiveRequest(S);
      } else {
        WritePasswordRequest(S);
      }
      FCurAuthenticationRequest = AR::arFinish;
      break;
    case AR::arFinish:
      return;
  }
  TransmitPacket(S.Written());
}

// Reads until a message settles the current request, answering banners and global requests on the
// way. The result is true when the request failed; whether the login goes on is told by
// FCurAuthenticationRequest.
bool TSsh2Connection::ProcessAuthReply() {
  using AR = TUserAuthenticationRequest;
  for (;;) {
    TSsh2Packet *Packet;
    try {
      Packet = &SyncReceivePacket();
    } catch (const ENvError &E) {
      // A disconnect sent by the server counts as a failed login; other errors, such as a lost
      // socket, go up unchanged.
      if (E.ErrorCode() != TNvErrorCode::seConnectionClosedWithMessage) {
        throw;
      }
      // The server ended the connection in the middle of the authentication.
      FCurAuthenticationRequest = AR::arFinish;
      return true;
    }
    TSSH2DataReader R(Packet->Payload());
    const Byte Type = R.ReadByte();
    switch (Type) {
      case ssh::MsgUserAuthFailure: {
        FUserAuthFailureError = ReadText(R);
        if (FParams.AuthenticationType != TNvSSHAuthentication::atPublicKey) {
          // The state already says what comes next: after "none" it is arAuthentication and the
          // real request follows, after the password it is arFinish.
          return true;
        }
        // The refusal of "none" also lands here, with FCurPublicKeyAlg still empty: nothing
        // changes and the first key query goes out. Refused queries for an RSA key then step from
        // ssh-rsa to rsa-sha2-256 to rsa-sha2-512 before giving up.
        if (FCurAuthenticationRequest == AR::arAuthentication) {
          const bool RSA =
              FParams.ClientKey != nullptr && FParams.ClientKey->Algorithm() == TNvAsymmetricAlgorithm::aaRSA;
          if (RSA && FCurPublicKeyAlg == u"ssh-rsa") {
            FCurPublicKeyAlg = u"rsa-sha2-256";
          } else if (RSA && FCurPublicKeyAlg == u"rsa-sha2-256") {
            FCurPublicKeyAlg = u"rsa-sha2-512";
          } else if (!FCurPublicKeyAlg.empty()) {
            FCurAuthenticationRequest = AR::arFinish;
          }
        } else if (FCurAuthenticationRequest == AR::arReAuthentication) {
          // Overwriting the configured type makes the next request and its reply follow the second
          // method. Just a list that is exactly "keyboard-interactive" selects it;
          // "password,keyboard-interactive" leads to the password.
          FParams.AuthenticationType = LowerAscii(FUserAuthFailureError) == u"keyboard-interactive"
                                           ? TNvSSHAuthentication::atKeyboardInteractive
                                           : TNvSSHAuthentication::atPassword;
        }
        return true;
      }
      case ssh::MsgUserAuthSuccess:
        // Must come before the next packet is read, because the server compresses from the packet
        // after this one.
        StartDelayedCompression();
        FCurAuthenticationRequest = AR::arFinish;
        return false;
      case ssh::MsgUserAuthBanner: {
        const String Banner = ReadText(R);
        if (FParams.OnBanner) {
          FParams.OnBanner(this, Banner);
        }
        continue;
      }
      case ssh::MsgGlobalRequest: {
        // RFC 4254 section 4: a server may send one at any time (OpenSSH's keepalive and
        // host-key announcements); none is granted before the login, each that wants an
        // answer is refused.
        R.ReadStringView();
        if (R.ReadBool()) {
          const uint8_t Failure = ssh::MsgRequestFailure;
          TransmitPacket({&Failure, 1});
        }
        continue;
      }
      // The number 60 has a different meaning for each method: the key is acceptable, or prompts
      // are to be answered. Only the method in use tells them apart.
      case ssh::MsgUserAuth60:
        if (FParams.AuthenticationType == TNvSSHAuthentication::atPublicKey) {
          // The algorithm name and the key blob of the reply are not compared.
          R.ReadStringView();
          R.ReadStringView();
          FCurAuthenticationRequest = AR::arSignKey;
          return false;
        }
        if (FParams.AuthenticationType == TNvSSHAuthentication::atKeyboardInteractive) {
          ProcessInfoRequest(R);
          FCurAuthenticationRequest = AR::arFinish;
          // The server may ask several rounds of prompts, so reading goes on until success or
          // failure arrives.
          continue;
        }
        throw ENvError(TNvErrorCode::seUnexpectedPacketType);
      default:
        throw ENvError(TNvErrorCode::seUnexpectedPacketType);
    }
  }
}

// Answers one round of prompts in keyboard-interactive login. The responses go back in the order
// of the prompts and are overwritten after sending.
void TSsh2Connection::ProcessInfoRequest(TSSH2DataReader &R) {
  const String Name = ReadText(R);
  const String Instruction = ReadText(R);
  R.ReadStringView();  // language tag
  const Cardinal Count = R.ReadUInt32();
  // Each prompt takes at least five bytes: a count past what is left is a broken message.
  if (Count > R.Rest() / 5) {
    // Five bytes are the prompt's length field and the echo flag. With 12 bytes left, at most 2
    // prompts can follow, and a count of 3 is refused before memory is reserved.
    throw ENvError(TNvErrorCode::seInvalidMessage);
  }
  std::vector<String> Prompts;
  Prompts.reserve(Count);
  for (Cardinal I = 0; I < Count; ++I) {
    Prompts.push_back(ReadText(R));
    R.ReadBool();  // echo
  }
  // Sized before the handler runs, so that a prompt it skips is answered with an empty string and
  // the count still matches.
  std::vector<String> Responses(Count);
  if (FParams.OnAuthenticationPrompt) {
    FParams.OnAuthenticationPrompt(this, Name, Instruction, Prompts, Responses);
  } else if (Count == 1) {
    // Without a handler, a single prompt is taken to be asking for the password; with several
    // prompts the responses stay empty.
    Responses[0] = FParams.Password;
  }
  // Also sent when there are no prompts, since the server waits for a response to each request.
  SendInfoResponse(Responses);
  for (String &Response : Responses) {
    std::fill(Response.begin(), Response.end(), u'\0');
  }
}

void TSsh2Connection::SendInfoResponse(const std::vector<String> &Responses) {
  TWipedStream S(256);
  S.WritePacketType(ssh::MsgUserAuthInfoResponse);
  S.WriteUInt32(static_cast<Cardinal>(Responses.size()));
  for (const String &Response : Responses) {
    S.WriteWStr(Response);
  }
  TransmitPacket(S.Written());
}

}  // namespace qn

// ---- Channels, server requests, remote forwarding and keep-alive (RFC 4254) ---------------------

namespace qn {

namespace {

// Reason codes of SSH_MSG_CHANNEL_OPEN_FAILURE (RFC 4254 section 5.1). ProcessChannelOpen uses 0,
// which is none of them, for a channel that is not refused.
constexpr Cardinal kOpenProhibited = 1;
constexpr Cardinal kOpenConnectFailed = 2;
constexpr Cardinal kOpenUnknownChannelType = 3;

String ReadAnsiText(TSSH2DataReader &R) {
  const std::span<const uint8_t> V = R.ReadStringView();
  return Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(V.data()), V.size()));
}

}  // namespace

void TSsh2Connection::SendChannelOpen(TSsh2Channel &Channel, StringView Type, const String *Host, Integer Port,
                                      const String *Originator, Integer OriginatorPort) {
  TSSH2DataStream S(128);
  S.WritePacketType(ssh::MsgChannelOpen);
  S.WriteAStr(Type);
  S.WriteUInt32(static_cast<Cardinal>(Channel.LocalID()));
  S.WriteUInt32(static_cast<Cardinal>(FParams.WindowSize));
  S.WriteUInt32(static_cast<Cardinal>(FParams.MaxPacketSize));
  // A session open ends after the sizes. Host and Originator belong together: a caller that gives
  // the first must give the second, as both are dereferenced.
  if (Host != nullptr) {
    S.WriteAStr(*Host);
    S.WriteUInt32(static_cast<Cardinal>(Port));
    S.WriteAStr(*Originator);
    S.WriteUInt32(static_cast<Cardinal>(OriginatorPort));
  }
  TransmitPacket(S.Written());
}

std::unique_ptr<TSsh2Channel> TSsh2Connection::ForwardPort(const String &RemoteHost, Integer RemotePort,
                                                           const String &OriginatorHost, Integer OriginatorPort) {
  if (RemoteHost.empty()) {
    throw ENvError(TNvErrorCode::seWrongHostname);
  }
  auto Channel = std::make_unique<TSsh2Channel>(*this, TNvChannelType::ctForwardedLocalToRemote, -1, 0, 0);
  // LocalID 0 stands for a channel without a connection; the check comes before the open message,
  // which would otherwise announce that number.
  if (Channel->LocalID() == 0) {
    throw ENvError(TNvErrorCode::seConnectionNotDefined);
  }
  SendChannelOpen(*Channel, u"direct-tcpip", &RemoteHost, RemotePort, &OriginatorHost, OriginatorPort);
  // Returned without waiting for the server: its confirmation or refusal arrives later through the
  // channel's ProcessPacket.
  return Channel;
}

std::unique_ptr<TSsh2Channel> TSsh2Connection::OpenSession() {
  auto Channel = std::make_unique<TSsh2Channel>(*this, TNvChannelType::ctSession, -1, 0, 0);
  if (Channel->LocalID() == 0) {
    throw ENvError(TNvErrorCode::seConnectionNotDefined);
  }
  SendChannelOpen(*Channel, u"session", nullptr, 0, nullptr, 0);
  return Channel;
}

// Accepts a channel the server asked for. Unlike in ForwardPort, the peer's number and limits are
// already known from the request and go straight into the channel.
std::unique_ptr<TSsh2Channel> TSsh2Connection::ConfirmChannel(const TChannelRequest &ChannelRequest) {
  auto Channel = std::make_unique<TSsh2Channel>(*this, ChannelRequest.ChannelType, ChannelRequest.RemoteChannelID,
                                                ChannelRequest.RemoteWindowSize, ChannelRequest.RemoteMaxPacketSize);
  if (Channel->LocalID() == 0) {
    throw ENvError(TNvErrorCode::seConnectionNotDefined);
  }
  TSSH2DataStream S(32);
  S.WritePacketType(ssh::MsgChannelOpenConfirmation);
  S.WriteUInt32(static_cast<Cardinal>(ChannelRequest.RemoteChannelID));
  S.WriteUInt32(static_cast<Cardinal>(Channel->LocalID()));
  S.WriteUInt32(static_cast<Cardinal>(FParams.WindowSize));
  S.WriteUInt32(static_cast<Cardinal>(FParams.MaxPacketSize));
  // Ready before the confirmation leaves: the server may send data the moment it reads it,
  // and the receive thread would take that data for an answer to an open of ours.
  Channel->SetReady();
  TransmitPacket(S.Written());
  return Channel;
}

bool TSsh2Connection::FindForwardedPort(bool IsForwarded, const String & /*Host*/, Integer Port, String &ToHost,
                                        Integer &ToPort) {
  ToHost.clear();
  // Only channels of type "forwarded-tcpip" can match. Ports of 0 or less are refused because
  // CancelForwardedPort marks an ended entry with -1, which a port field of 0xFFFFFFFF would equal
  // after the cast.
  if (!IsForwarded || Port <= 0) {
    return false;
  }
  TCriticalSectionGuard G(FLockForwarding);
  for (const TForwardedPort &F : FForwardedPorts) {
    if (F.ListenPort == Port) {
      ToHost = F.ToHost;
      ToPort = F.ToPort;
      return true;
    }
  }
  return false;
}

// Handles a channel opened by the server. It passes only if it belongs to a port this side asked
// to have forwarded; everything else is answered with a refusal and its reason.
void TSsh2Connection::ProcessChannelOpen(TSSH2DataReader &R) {
  const String Type = ReadAnsiText(R);
  TChannelRequest Request;
  Request.RemoteChannelID = static_cast<Integer>(R.ReadUInt32());
  Request.RemoteWindowSize = R.ReadUInt32();
  Request.RemoteMaxPacketSize = R.ReadUInt32();
  Cardinal Reason = kOpenUnknownChannelType;
  if (Type == u"direct-tcpip" || Type == u"forwarded-tcpip") {
    const String Host = ReadAnsiText(R);
    const Integer Port = static_cast<Integer>(R.ReadUInt32());
    R.ReadStringView();  // originator address
    R.ReadUInt32();      // originator port
    Request.ChannelType = TNvChannelType::ctForwardedRemoteToLocal;
    Request.Host = Host;
    Request.Port = Port;
    String ToHost;
    Integer ToPort = 0;
    if (Request.RemoteMaxPacketSize == 0) {
      Reason = kOpenProhibited;  // no data could ever come back on it
    } else if (FindForwardedPort(Type == u"forwarded-tcpip", Host, Port, ToHost, ToPort)) {
      // The address the server listened on is replaced by the local destination given to
      // OpenForwardedPort.
      Request.Host = ToHost;
      Request.Port = ToPort;
      Reason = 0;
      if (FParams.OnEstablishPortForwarding) {
        try {
          // An exception from the handler becomes a refusal to the server: a socket error means
          // that the destination could not be reached, another error that the channel is not
          // allowed.
          FParams.OnEstablishPortForwarding(Request);
        } catch (const SocketException &) {
          Reason = kOpenConnectFailed;
        } catch (...) {
          Reason = kOpenProhibited;
        }
      }
    } else {
      Reason = kOpenProhibited;
    }
  } else if (Type == u"session") {
    // A client serves no sessions (IsSessionAllowed); a descendant that does confirms them.
    Reason = kOpenProhibited;
  }
  if (Reason != 0) {
    RefuseChannel(Request.RemoteChannelID, Reason);
  }
}

// Handles a request about the connection as a whole. The answer starts as a failure and turns into
// success after the forwarding handlers have returned, so an unknown name is refused.
void TSsh2Connection::ProcessGlobalRequest(TSSH2DataReader &R) {
  const String Name = ReadAnsiText(R);
  const bool WantReply = R.ReadBool();
  Byte Answer = ssh::MsgRequestFailure;
  std::exception_ptr Escaped;
  try {
    if (Name == u"tcpip-forward" || Name == u"cancel-tcpip-forward") {
      const String Host = ReadAnsiText(R);
      const Integer Port = static_cast<Integer>(R.ReadUInt32());
      if (Name == u"tcpip-forward") {
        if (FParams.OnRemotePortForwardingRequest) {
          const TNvSSHClientInfo *Info = FParams.ConnectionInfo;
          // The client's forwarding permission is the proposal; the handler receives it in Allow
          // and may change it either way.
          bool Allow = Info != nullptr && (Info->SSHChannelPermissions() &
                                           (1u << static_cast<unsigned>(TNvSSHChannelPermission::cpForwarding))) != 0;
          FParams.OnRemotePortForwardingRequest(this, FParams.ConnectionInfo, Host, Port, Allow);
          if (Allow) {
            if (!FParams.OnEstablishRemotePortForwarding) {
              throw ENvError(TNvErrorCode::seInternalError);
            }
            FParams.OnEstablishRemotePortForwarding(Host, Port);
            Answer = ssh::MsgRequestSuccess;
          }
        }
      } else {
        if (FParams.OnCancelRemotePortForwardingRequest) {
          FParams.OnCancelRemotePortForwardingRequest(this, FParams.ConnectionInfo, Host, Port);
        }
        if (!FParams.OnCancelRemotePortForwarding) {
          throw ENvError(TNvErrorCode::seInternalError);
        }
        FParams.OnCancelRemotePortForwarding(Host, Port);
        Answer = ssh::MsgRequestSuccess;
      }
    }
  } catch (...) {
    // Kept until the reply is sent: replies are matched by order, so leaving one out would shift
    // all later ones on the other side.
    Escaped = std::current_exception();
  }
  if (WantReply) {
    const uint8_t Payload = Answer;
    TransmitPacket({&Payload, 1});
  }
  if (Escaped) {
    // HandlePacket catches it and reports it through OnError; during this the connection stays
    // open.
    std::rethrow_exception(Escaped);
  }
}

void TSsh2Connection::SendGlobalRequest(std::span<const uint8_t> Payload, std::shared_ptr<TPortForwardingEvent> Entry,
                                        bool Transmit) {
  // Spans both the entry in the list and the sending, so that two threads cannot enter in one
  // order and send in the other. OnForwardingReply depends on the orders being equal.
  TCriticalSectionGuard Order(FLockGlobalSend);
  {
    TCriticalSectionGuard G(FLockForwarding);
    // Entered before sending, since the reply can arrive on the receiving thread before the send
    // returns. FLockForwarding is released again so that this thread can get at the list.
    FRemotePortForwardingRequestList.push_back(Entry);
  }
  try {
    if (Transmit) {
      TransmitPacket(Payload);
    } else {
      WritePacket(Payload);
    }
  } catch (...) {
    // Not sent: no reply will come for it.
    TCriticalSectionGuard G(FLockForwarding);
    std::erase(FRemotePortForwardingRequestList, Entry);
    throw;
  }
}

// Asks the server to listen on a port and waits for its answer. False covers a refusal, a time-out
// and a connection closed meanwhile.
bool TSsh2Connection::OpenForwardedPort(const String &ListenHost, Integer ListenPort, const String &ToHost,
                                        Integer ToPort, Cardinal MillisecondsTimeout, Integer *BoundPort) {
  if (ListenHost.empty()) {
    throw ENvError(TNvErrorCode::seWrongHostname);
  }
  // Shared between this call and the waiting list, because after a time-out the entry must outlive
  // the call.
  auto Waiting = std::make_shared<TPortForwardingEvent>();
  Waiting->FForward = true;
  Waiting->FListenHost = ListenHost;
  Waiting->FListenPort = ListenPort;
  Waiting->FBoundPort = ListenPort;
  Waiting->FToHost = ToHost;
  Waiting->FToPort = ToPort;
  TSSH2DataStream S(64);
  S.WritePacketType(ssh::MsgGlobalRequest);
  S.WriteAStr(u"tcpip-forward");
  S.WriteBool(true);
  S.WriteAStr(ListenHost);
  S.WriteUInt32(static_cast<Cardinal>(ListenPort));
  SendGlobalRequest(S.Written(), Waiting, true);
  // The result of the wait is not used; FAnswered below settles a reply that arrives just at the
  // time-out.
  Waiting->FEvent.WaitFor(MillisecondsTimeout);
  // Decided under the lock the receive thread answers under: either the answer is here, or
  // the entry is withdrawn and its answer, when it comes, is dropped (a success cancelled).
  TCriticalSectionGuard G(FLockForwarding);
  if (!Waiting->FAnswered) {
    // The entry stays in the list: its reply is still to come and must not be taken for that of
    // the next request.
    Waiting->FWithdrawn = true;
    return false;
  }
  if (Waiting->FSuccess && BoundPort != nullptr) {
    *BoundPort = Waiting->FBoundPort;
  }
  return Waiting->FSuccess;
}

void TSsh2Connection::SendCancelForward(const String &ListenHost, Integer ListenPort) {
  TSSH2DataStream S(64);
  S.WritePacketType(ssh::MsgGlobalRequest);
  S.WriteAStr(u"cancel-tcpip-forward");
  S.WriteBool(true);
  S.WriteAStr(ListenHost);
  S.WriteUInt32(static_cast<Cardinal>(ListenPort));
  // The entry serves only to take up the reply, so that it is not matched with a forwarding
  // request sent later.
  SendGlobalRequest(S.Written(), std::make_shared<TPortForwardingEvent>(), true);
}

// ListenPort is the bound port: if port 0 was asked and the server chose 40001, the entry is
// stored under 40001 and has to be cancelled with it.
void TSsh2Connection::CancelForwardedPort(const String &ListenHost, Integer ListenPort) {
  if (ListenHost.empty()) {
    throw ENvError(TNvErrorCode::seWrongHostname);
  }
  {
    TCriticalSectionGuard G(FLockForwarding);
    for (TForwardedPort &F : FForwardedPorts) {
      if (F.ListenPort == ListenPort) {
        // Done before the request is sent, so that connections the server forwards in the meantime
        // are already refused.
        F.ListenPort = -1;
      }
    }
  }
  SendCancelForward(ListenHost, ListenPort);
}

void TSsh2Connection::RefuseChannel(Integer RemoteChannelID, Cardinal Reason) {
  TSSH2DataStream S(32);
  S.WritePacketType(ssh::MsgChannelOpenFailure);
  // The peer's own number for the channel, as none was created on this side.
  S.WriteUInt32(static_cast<Cardinal>(RemoteChannelID));
  S.WriteUInt32(Reason);
  S.WriteWStr(u"");
  S.WriteAStr(u"");
  TransmitPacket(S.Written());
}

void TSsh2Connection::OnForwardingReply(bool Success, TSSH2DataReader &Reader) {
  std::shared_ptr<TPortForwardingEvent> Oldest;
  {
    TCriticalSectionGuard G(FLockForwarding);
    if (FRemotePortForwardingRequestList.empty()) {
      // Nothing of ours waits: the server is alive.
      ResetAliveCount();
      return;
    }
    // Replies come in the order of the requests (RFC 4254 section 4), so this one belongs to the
    // oldest entry.
    Oldest = FRemotePortForwardingRequestList.front();
    FRemotePortForwardingRequestList.pop_front();
    if (!Oldest->FForward) {
      // The answer to a keep-alive or a cancel.
      ResetAliveCount();
      return;
    }
    // RFC 4254 section 7.1: a request for port 0 is answered with the port chosen.
    if (Success && Oldest->FListenPort == 0 && Reader.Rest() >= 4) {
      Oldest->FBoundPort = static_cast<Integer>(Reader.ReadUInt32());
    }
    if (!Oldest->FWithdrawn) {
      Oldest->FAnswered = true;
      Oldest->FSuccess = Success;
      if (Success) {
        // Entered here, before the waiter wakes: the server may forward a connection at once.
        FForwardedPorts.push_back({Oldest->FBoundPort, Oldest->FToHost, Oldest->FToPort});
      }
      Oldest->FEvent.SetEvent();
      return;
    }
  }
  // Runs with FLockForwarding released: SendGlobalRequest takes FLockGlobalSend first and
  // FLockForwarding second, and the opposite order here could deadlock with it. The bound port is
  // used, so a port chosen by the server is cancelled by its real number.
  if (Success) {
    // Nobody waits for this forwarding any more: the server is not to keep listening.
    SendCancelForward(Oldest->FListenHost, Oldest->FBoundPort);
  }
}

// Asks for a reply to a request the server need not know: a failure proves as well as a success
// that it is alive. It is sent without the random ignorable message of TransmitPacket.
void TSsh2Connection::SendKeepAlive() {
  TSSH2DataStream S(32);
  S.WritePacketType(ssh::MsgGlobalRequest);
  S.WriteAStr(u"keepalive@com");
  S.WriteBool(true);
  SendGlobalRequest(S.Written(), std::make_shared<TPortForwardingEvent>(), false);
}

void TSsh2Connection::OnAliveTimer() {
  if (IsClosed()) {
    return;
  }
  // Counts the ticks since the last sign of life, which sets the count back. With AliveCountMax 3,
  // three unanswered ticks each send a keep-alive and the fourth disconnects.
  if (FServerAliveCount.fetch_add(1) + 1 > FParams.AliveCountMax) {
    Disconnect(NvErrorMessage(TNvErrorCode::seTimeoutSession));
    ResetAliveCount();
    return;
  }
  SendKeepAlive();
}

}  // namespace qn
