#include "ssh/SSH2Connection.h"

#include "crypto/Random.h"
#include "ssh/SSHData.h"
#include "ssh/internal.h"

namespace qn {

namespace {

// IsTransportMessage: may be sent while this side's key exchange runs (RFC 4253 section 7.1).
bool IsTransportMessage(Byte Type) { return (Type >= 1 && Type <= 4) || (Type >= 20 && Type <= 49); }

bool IsKexMessage(Byte Type) { return Type >= 20 && Type <= 49; }

constexpr Cardinal kDisconnectByApplication = 11;  // RFC 4250 section 4.2.2

}  // namespace

// ---- Data handler ---------------------------------------------------------------------------------

void TCallbackSsh2PacketHandler::OnPacket(TSsh2Packet &Packet) { FConnection.HandlePacket(Packet); }

void TCallbackSsh2PacketHandler::OnError(const std::exception_ptr &E) { FConnection.DoError(E); }

void TCallbackSsh2PacketHandler::OnClosed() {
  try {
    FConnection.InternalClose();
  } catch (...) {
  }
  if (FConnection.FConnected) {
    FConnection.DoAfterDisconnect();
  }
}

// ---- Life ---------------------------------------------------------------------------------------------

TSsh2Connection::TSsh2Connection(const TSshConnectionParameters &AParams)
    : TSshConnection(AParams), FDataHandler(*this) {}

TSsh2Connection::~TSsh2Connection() {
  try {
    Dispose();
  } catch (...) {
  }
}

void TSsh2Connection::Dispose() {
  if (FDisposed) {
    return;
  }
  try {
    CloseConnection();
  } catch (...) {
  }
  // The socket goes first: freeing it waits for a receive completion still running.
  FStream.reset();
  {
    TCriticalSectionGuard G(FLockKex);
    FAsyncKeyExchanger.reset();
  }
  TSshConnection::Dispose();
}

void TSsh2Connection::SetSequences(uint32_t Send, uint32_t Receive) noexcept {
  FSequence = Send;
  FDataHandler.SetSequence(Receive);
  FStartReceiveSequence = Receive;
}

// ---- Connect ------------------------------------------------------------------------------------------

void TSsh2Connection::Connect(TRkVio &Vio) {
  if (FParams.Random == nullptr) {
    throw ENvError(TNvErrorCode::seInternalError);
  }
  FStream = std::make_unique<TPlainSocket>(Vio, FDataHandler);
  try {
    ExchangeVersions();
    {
      TKeyExchanger First(*this, TBytes());
      First.SyncKeyExchange();
    }
    RequestService("ssh-userauth");
    Authenticate();
    FClosed = false;
    FConnected = true;
    FStream->RepeatAsyncRead();
  } catch (...) {
    try {
      FStream->Close();
    } catch (...) {
    }
    FStream.reset();
    throw;
  }
  if (FParams.AfterConnect) {
    FParams.AfterConnect(this);
  }
}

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

TDataPacket &TSsh2Connection::ReceiveData(Integer NeedBytes) {
  try {
    return FStream->SyncRead(NeedBytes);
  } catch (const SocketException &E) {
    throw ssh_detail::NvError(E.Message(), TNvErrorCode::seSocketClosed);
  }
}

TSsh2Packet &TSsh2Connection::SyncReceivePacket() {
  for (;;) {
    const uint32_t Sequence = FDataHandler.Sequence();
    Integer Need = 0;
    TSsh2Packet *Packet = FDataHandler.ProcessData(FStream->Buffer(), Need);
    while (Packet == nullptr) {
      ReceiveData(Need);
      Packet = FDataHandler.ProcessData(FStream->Buffer(), Need);
    }
    const Byte Type = Packet->PacketType();
    // During a strict first exchange only its own messages may come (the strict key
    // exchange of OpenSSH, against prefix truncation).
    if (FStrictKex && FKeyExchangeCount.load() == 0 && !IsKexMessage(Type)) {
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
        throw ssh_detail::NvError(NvErrorMessage(TNvErrorCode::seConnectionClosedWithMessage) + u"\r\n" +
                           Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(Text.data()), Text.size())),
                       TNvErrorCode::seConnectionClosedWithMessage);
      }
      case ssh::MsgKexInit:
        if (FKexInitSequence < 0) {
          FKexInitSequence = static_cast<int64_t>(Sequence) - FStartReceiveSequence;
        }
        return *Packet;
      default:
        return *Packet;
    }
  }
}

void TSsh2Connection::ReadExtInfo(TSsh2Packet &Packet) {
  TSSH2DataReader R(Packet.Payload());
  R.ReadByte();
  const Cardinal Count = R.ReadUInt32();
  for (Cardinal I = 0; I < Count; ++I) {
    const TBytes Name = R.ReadString();
    const TBytes Value = R.ReadString();
    if (AnsiStringView(reinterpret_cast<const char *>(Name.data()), Name.size()) == "server-sig-algs") {
      FAllowedHostKeyAlgorithms = Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(Value.data()), Value.size()));
    }
  }
}

void TSsh2Connection::RequestService(const AnsiString &Name) {
  TSSH2DataStream S;
  S.WritePacketType(ssh::MsgServiceRequest);
  S.WriteAStr(Utf8ToString(Name));
  TransmitPacket(S.Written());
  TSsh2Packet *Packet = &SyncReceivePacket();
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
  if (AnsiStringView(reinterpret_cast<const char *>(Accepted.data()), Accepted.size()) != Name) {
    throw ENvError(TNvErrorCode::seInvalidMessage);
  }
}

// ---- Sending ----------------------------------------------------------------------------------------

void TSsh2Connection::WriteLocked(std::span<const uint8_t> Payload) {
  FTransmitPacket.InitWithPayload(Payload, FSequence, *FParams.Random);
  ++FSequence;  // wraps at 2^32 (RFC 4253 section 6.4)
  FTransmitPacket.WriteTo(*FStream);
}

void TSsh2Connection::WritePacket(std::span<const uint8_t> Payload) {
  if (!FStream || FStream->Closed() || Payload.empty()) {
    return;
  }
  bool Rekey = false;
  {
    TCriticalSectionGuard G(FLockPacket);
    if (FSendingKex && !IsTransportMessage(Payload[0])) {
      FHeldBack.emplace_back(Payload.begin(), Payload.end());
      return;
    }
    WriteLocked(Payload);
    FAllDataCount += static_cast<Int64>(Payload.size());
    if (FConnected && FParams.RekeyLimitSize > 0 && FAllDataCount >= FParams.RekeyLimitSize) {
      FAllDataCount = 0;
      Rekey = true;
    }
  }
  if (Rekey) {
    Reexchange();
  }
}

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

void TSsh2Connection::TransmitPacket(std::span<const uint8_t> Payload) {
  WritePacket(Payload);
  if (FParams.MsgIgnoreRate > 0 && FIsEncrypted && !Payload.empty() && Payload[0] != ssh::MsgIgnore) {
    uint8_t R = 0;
    FParams.Random->Random(&R, 0, 1);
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
  TCriticalSectionGuard G(FLockPacket);
  FSendingKex = true;
}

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
    if (FStrictKex) {
      FSequence = 0;
    }
    FIsEncrypted = true;
    FSendingKex = false;
    Waiting.swap(FHeldBack);
    for (const TBytes &Payload : Waiting) {
      if (FStream && !FStream->Closed()) {
        WriteLocked(Payload);
      }
    }
  }
  for (const TBytes &Payload : Waiting) {
    CountSentData(Payload.size());
  }
}

void TSsh2Connection::InstallIncomingKeys(TSshDirectionKeys Keys) {
  FDataHandler.SetProtection(std::move(Keys.Protection));
  const bool Delayed = Keys.CompressionAlgorithm == TNvCompressionAlgorithm::csaZLibOpenSSH && !FDelayedStarted;
  FTmpServerCompression = Delayed ? Keys.Compression : nullptr;
  FDataHandler.SetCompression(Delayed ? nullptr : Keys.Compression);
  if (FStrictKex) {
    FDataHandler.ResetSequence();
  }
  FKeyExchangeCount.fetch_add(1);
}

void TSsh2Connection::StartDelayedCompression() {
  FDelayedStarted = true;
  {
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

void TSsh2Connection::SetStrictKex(bool KexInitCameFirst) {
  if (!KexInitCameFirst) {
    throw ENvError(TNvErrorCode::seUnexpectedPacketType);
  }
  FStrictKex = true;
}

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
      Equal = false;
    }
  }
  if (!Equal) {
    bool Accept = false;
    if (FParams.OnServerKeyValidation) {
      auto Copy = std::make_unique<TNvKey>();
      Copy->Assign(Key);
      FParams.OnServerKeyValidation(Sender, *Copy, Accept);
    }
    if (!Accept) {
      throw ENvError(TNvErrorCode::seHostKeyNotVerifed);
    }
  }
  auto Accepted = std::make_unique<TNvKey>();
  Accepted->Assign(Key);
  FAcceptedHostKey = std::move(Accepted);
}

void TSsh2Connection::Reexchange() {
  TCriticalSectionGuard G(FLockKex);
  if (FAsyncKeyExchanger || IsClosed()) {
    return;
  }
  FAsyncKeyExchanger = std::make_unique<TKeyExchanger>(*this, FSessionID);
  try {
    FAsyncKeyExchanger->StartReexchange();
  } catch (...) {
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
  if (FClosed) {
    return;
  }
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
      TCriticalSectionGuard G(FLockKex);
      try {
        if (!FAsyncKeyExchanger) {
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
      InternalClose();
      return;
    }
    case ssh::MsgIgnore:
    case ssh::MsgDebug:
    case ssh::MsgUnimplemented:
    case ssh::MsgExtInfo:
      return;
    default:
      break;
  }
  // RFC 4253 section 11.4: an unrecognised message is answered with its sequence number.
  TSSH2DataStream S;
  S.WritePacketType(ssh::MsgUnimplemented);
  S.WriteUInt32(FDataHandler.Sequence() - 1);
  WritePacket(S.Written());
}

// ---- Closing ------------------------------------------------------------------------------------------

void TSsh2Connection::InternalClose() {
  if (FClosed) {
    return;
  }
  CloseAllChannels();
  FClosed = true;
}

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
