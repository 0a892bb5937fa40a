/*
 * Implements what SSH connections and channels share: a table of live channels, the reading and
 * checking of the peer's version line, and each channel's ready signal. A channel enters the table
 * in its constructor and gets an identifier; afterwards channel and connection each hold a pointer
 * to the other, and either side may end the link. FLockChannel guards the table and
 * FLockConnection a channel's pointer back. Where both are held, FLockChannel is taken first; the
 * channel's own paths release FLockConnection before they touch the table, which avoids a
 * deadlock.
 */
#include "ssh/SSHConnection.h"

#include <cstring>

#include "ssh/PlainSocket.h"

namespace qn {

namespace {

constexpr size_t kMaxVersionBytes = 32768;

size_t HostKeySlot(TNvAsymmetricAlgorithm Index) {
  switch (Index) {
    case TNvAsymmetricAlgorithm::aaDSA:
      return 0;
    case TNvAsymmetricAlgorithm::aaRSA:
      return 1;
    case TNvAsymmetricAlgorithm::aaEC:
      return 2;
    default:
      break;
  }
  throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
}

[[noreturn]] void InvalidVersion(AnsiStringView Line) {
  throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seInvalidServerVersion), {Utf8ToString(Line)},
                            TNvErrorCode::seInvalidServerVersion);
}

// An empty string fails too, so a version such as "2." with nothing behind the dot is rejected.
bool AllDigits(AnsiStringView S) {
  if (S.empty()) {
    return false;
  }
  for (char C : S) {
    if (C < '0' || C > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- Parameters -------------------------------------------------------------------------------

TNvKey *TSshConnectionParameters::GetHostKeys(TNvAsymmetricAlgorithm Index) const {
  return FHostKeys[HostKeySlot(Index)];
}

void TSshConnectionParameters::SetHostKeys(TNvAsymmetricAlgorithm Index, TNvKey *Value) {
  // Resolved before any check, so an unsupported Index raises even for a null Value, and a failed
  // call leaves the stored keys as they were.
  const size_t Slot = HostKeySlot(Index);
  if (Value != nullptr) {
    Value->CheckReady();
    if (Value->Algorithm() != Index) {
      throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seBadKeyAlgorithm),
                                {Value->KeyName(), Utf8ToString(TSshNames::PublicKeyAlgorithmToSSH2Name(Index))},
                                TNvErrorCode::seBadKeyAlgorithm);
    }
  }
  FHostKeys[Slot] = Value;
}

// ---- Connection base ------------------------------------------------------------------------------

TSshConnection::TSshConnection(const TSshConnectionParameters &AParams) : FParams(AParams) {}

TSshConnection::~TSshConnection() {
  try {
    // Exceptions are swallowed because one leaving a destructor would end the program.
    TSshConnection::Dispose();
  } catch (...) {
  }
}

void TSshConnection::Dispose() {
  if (FDisposed) {
    return;
  }
  FDisposed = true;
  {
    TCriticalSectionGuard G(FLockChannel);
    // Set under the table lock: a channel registering at the same time is either already in the
    // table and gets closed below, or sees FClosed and receives 0.
    FClosed = true;
  }
  CloseAllChannels();
  // A channel detaching itself on another thread holds the count up until it has left.
  while (FLockChannelWaitCount.load() > 0) {
    { TCriticalSectionGuard G(FLockChannel); }
    Sleep(10);
  }
}

bool TSshConnection::IsClosed() { return !FStream || FClosed || FStream->Closed(); }

Integer TSshConnection::RegisterChannel(TSshChannel &Channel) {
  TCriticalSectionGuard G(FLockChannel);
  if (FClosed) {
    return 0;
  }
  // Counting starts at 1, which leaves 0 free to mean refused.
  const Integer ID = ++FChannelSequence;
  FChannelList[ID] = &Channel;
  return ID;
}

// The lock ends with the return, so a caller that goes on using the channel must hold FLockChannel
// itself.
TSshChannel *TSshConnection::FindChannel(Integer LocalID) {
  TCriticalSectionGuard G(FLockChannel);
  if (FClosed) {
    return nullptr;
  }
  auto It = FChannelList.find(LocalID);
  return It == FChannelList.end() ? nullptr : It->second;
}

// Runs the channel's callbacks under the table lock, which CloseAllChannels already holds, so the
// lock must be re-enterable by its thread. The first exception kept is rethrown only after the
// channel is detached and erased; the loop in CloseAllChannels depends on that to end.
void TSshConnection::RemoveChannel(Integer LocalID, bool CloseFirst) {
  TCriticalSectionGuard G(FLockChannel);
  auto It = FChannelList.find(LocalID);
  if (It == FChannelList.end()) {
    return;
  }
  TSshChannel *Channel = It->second;
  std::exception_ptr Pending;
  if (CloseFirst) {
    try {
      Channel->Close();
    } catch (const SocketException &) {
    } catch (...) {
      Pending = std::current_exception();
    }
  }
  try {
    Channel->AfterChannelClosed();
  } catch (...) {
    if (!Pending) {
      Pending = std::current_exception();
    }
  }
  {
    TCriticalSectionGuard C(Channel->FLockConnection);
    Channel->FConnection = nullptr;
  }
  // Erased by identifier, not through It, since the callbacks above may have changed the table.
  FChannelList.erase(LocalID);
  if (Pending) {
    std::rethrow_exception(Pending);
  }
}

void TSshConnection::CloseAllChannels() {
  TCriticalSectionGuard G(FLockChannel);
  while (!FChannelList.empty()) {
    try {
      RemoveChannel(FChannelList.begin()->first, true);
    } catch (...) {
      // The channel has left the table; closing the others goes on.
    }
  }
}

void TSshConnection::AdjustChannelWindows() {
  TCriticalSectionGuard G(FLockChannel);
  if (FClosed) {
    return;
  }
  for (auto &[ID, Channel] : FChannelList) {
    Channel->SendWindowAdjust();
  }
}

Integer TSshConnection::ChannelCount() {
  TCriticalSectionGuard G(FLockChannel);
  return static_cast<Integer>(FChannelList.size());
}

// ---- Version exchange (RFC 4253 section 4.2) -------------------------------------------------------

void TSshConnection::WriteClientVersion() {
  AnsiString Line = StringToUtf8(FParams.ClientVersion);
  Line += "\r\n";
  FStream->Write({reinterpret_cast<const uint8_t *>(Line.data()), Line.size()});
}

AnsiString TSshConnection::ReadServerVersion() {
  TDataPacket *Buffer = &ReceiveData(0);
  size_t LineStart = Buffer->ReadOffset;
  size_t Scanned = LineStart;
  const size_t Start = LineStart;
  for (;;) {
    // Fetched anew on each pass, because receiving may reallocate the storage.
    const uint8_t *Data = Buffer->Data.data();
    const void *LF =
        Scanned < Buffer->WriteOffset ? std::memchr(Data + Scanned, '\n', Buffer->WriteOffset - Scanned) : nullptr;
    if (LF != nullptr) {
      const size_t End = static_cast<size_t>(static_cast<const uint8_t *>(LF) - Data) + 1;
      AnsiString Line(reinterpret_cast<const char *>(Data + LineStart), End - LineStart);
      Buffer->ReadOffset = End;
      // Lines before the version line are allowed (RFC 4253 section 4.2); they are skipped.
      if (Line.starts_with("SSH-")) {
        Buffer->ReduceBuffer();
        return Line;
      }
      LineStart = Scanned = End;
      continue;
    }
    // Counted from Start, so skipped lines use up the allowance too. The error text quotes at most
    // 255 bytes of the unfinished line.
    if (Buffer->WriteOffset - Start > kMaxVersionBytes) {
      InvalidVersion(AnsiStringView(reinterpret_cast<const char *>(Data + LineStart),
                                    std::min<size_t>(Buffer->WriteOffset - LineStart, 255)));
    }
    // The next search starts behind the bytes already scanned. LineStart and Scanned are kept as
    // offsets across ReceiveData, so the received bytes must stay where they are in the buffer.
    Scanned = Buffer->WriteOffset;
    Buffer->ReadOffset = Buffer->WriteOffset;
    Buffer = &ReceiveData(0);
  }
}

// Cuts the protocol version out between the first two hyphens: "SSH-2.0-abc" gives "2.0", Major
// "2" and Minor "0". With Major "2" any numeric Minor passes; "1.99" passes as well, while "1.5"
// is well formed but raises seNotCompatibleServerVersion.
AnsiString TSshConnection::CheckServerVersion(AnsiStringView Line) {
  if (Line.ends_with("\n")) {
    Line.remove_suffix(1);
    if (Line.ends_with("\r")) {
      Line.remove_suffix(1);
    }
  }
  const size_t First = Line.find('-');
  if (First == AnsiStringView::npos) {
    InvalidVersion(Line);
  }
  const size_t Second = Line.find('-', First + 1);
  if (Second == AnsiStringView::npos) {
    InvalidVersion(Line);
  }
  const AnsiStringView Proto = Line.substr(First + 1, Second - First - 1);
  const size_t Dot = Proto.find('.');
  if (Dot == AnsiStringView::npos || !AllDigits(Proto.substr(0, Dot)) || !AllDigits(Proto.substr(Dot + 1))) {
    InvalidVersion(Line);
  }
  const AnsiStringView Major = Proto.substr(0, Dot);
  const AnsiStringView Minor = Proto.substr(Dot + 1);
  const bool Two = Major == "2";
  const bool OneNinetyNine = Major == "1" && Minor == "99";
  if (!Two && !OneNinetyNine) {
    throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seNotCompatibleServerVersion), {2},
                              TNvErrorCode::seNotCompatibleServerVersion);
  }
  return AnsiString(Line);
}

// ---- Channel base -----------------------------------------------------------------------------------

TSshChannel::TSshChannel(TSshConnection &Connection, TNvChannelType ChannelType)
    : FType(ChannelType), FConnection(&Connection) {
  FLocalID = Connection.RegisterChannel(*this);
  if (FLocalID == 0) {
    // A refused channel keeps no connection, so Dispose returns at once and IsClosed reports true.
    FConnection = nullptr;
  }
}

TSshChannel::~TSshChannel() {
  // A descendant disposes from its own destructor; here its overrides are gone, so a channel
  // still in the table only leaves it.
  TSshConnection *Connection;
  {
    TCriticalSectionGuard G(FLockConnection);
    Connection = FConnection;
    FConnection = nullptr;
  }
  if (Connection != nullptr) {
    TCriticalSectionGuard G(Connection->FLockChannel);
    // Erases directly, because RemoveChannel would call AfterChannelClosed, which is pure virtual
    // at this point.
    Connection->FChannelList.erase(FLocalID);
  }
}

void TSshChannel::Dispose() {
  TSshConnection *Connection;
  {
    TCriticalSectionGuard G(FLockConnection);
    Connection = FConnection;
    if (Connection != nullptr) {
      // Raised under the same lock that RemoveChannel needs to clear FConnection. Once the
      // connection has detached its channels, no new count can appear, and its Dispose waits for
      // those already taken.
      Connection->FLockChannelWaitCount.fetch_add(1);
    }
  }
  if (Connection == nullptr) {
    return;
  }
  try {
    Connection->RemoveChannel(FLocalID, false);
  } catch (...) {
    Connection->FLockChannelWaitCount.fetch_sub(1);
    throw;
  }
  // The connection may be destroyed as soon as the count drops, so nothing after this may use it.
  Connection->FLockChannelWaitCount.fetch_sub(1);
}

TSshConnection *TSshChannel::Connection() {
  TCriticalSectionGuard G(FLockConnection);
  return FConnection;
}

void TSshChannel::SetReady() {
  FErrorMsg.clear();
  FReady = true;
  FevReady.SetEvent();
}

void TSshChannel::OnError(const String &Msg) {
  FErrorMsg = Msg;
  FReady = false;
  FevReady.SetEvent();
}

// True means only that the event was signaled, which OnError does as well; callers check Ready()
// to tell success from failure.
bool TSshChannel::WaitForReady(Cardinal MillisecondsTimeout) {
  return FevReady.WaitFor(MillisecondsTimeout) == TWaitResult::wrSignaled;
}

void TSshChannel::SetEOF() {
  // Set before the buffer closes, so whoever finds it closed also sees IsEOF.
  FIsEOF = true;
  FReceiveBuffer.CloseBuffer();
}

bool TSshChannel::IsClosed() {
  // Held throughout, so RemoveChannel cannot clear FConnection between the null test and the call.
  TCriticalSectionGuard G(FLockConnection);
  return FClosed || FConnection == nullptr || FConnection->IsClosed();
}

}  // namespace qn
