/*
 * Brings up one SSH session from stored settings and takes it down again. Connect calls DoConnect,
 * which opens the TCP transport, has MakeParameters turn settings, keys and event handlers into
 * connection parameters, and publishes the connection once its own connect has succeeded. The
 * connection calls back through those parameters, for instance with a server key to judge or a
 * forwarded channel to relay. FLockConnection guards the transport and the connection,
 * FLockChannels the list of registered channels. Relay threads take the connection lock, so they
 * must be ended before a disconnect holds it.
 */
#include "ssh/NvSSHClient.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

#include "crypto/Random.h"
#include "ssh/NvSSHChannel.h"
#include "ssh/SSHKnownHosts.h"

namespace qn {

namespace {

// One generator serves the clients of the whole process. C++ constructs the static once, on the
// first call, even when several threads arrive together.
INvRandom &ClientRandom() {
  static TNvRandomLFSR Random;
  return Random;
}

// SSH takes the first name in the client's list that the server also has. csAllowed therefore
// settles on none with a server that offers it, while csRequired leaves none out, so negotiation
// fails with a server that cannot compress.
String CompressionList(TNvSSHCompression C) {
  switch (C) {
    case TNvSSHCompression::csNone:
      return u"none";
    case TNvSSHCompression::csRequired:
      return u"zlib,zlib@openssh.com";
    case TNvSSHCompression::csAllowed:
      break;
  }
  return u"none,zlib,zlib@openssh.com";
}

// Null stays null, which is how the key setters clear a key.
std::unique_ptr<TNvKey> CopyOf(const TNvKey *Key) {
  if (Key == nullptr) {
    return nullptr;
  }
  auto Copy = std::make_unique<TNvKey>();
  Copy->Assign(*Key);
  return Copy;
}

}  // namespace

TNvSSHClient::TNvSSHClient() {
  TSshUtils::DefaultCiphers(FClientInfo.CiphersClient());
  TSshUtils::DefaultCiphers(FClientInfo.CiphersServer());
  TSshUtils::DefaultHMACAlgorithms(FClientInfo.HMACAlgorithms());
  TSshUtils::DefaultKeyExchangeAlgorithms(FKeyExchangeAlgorithms);
  TSshUtils::DefaultHostKeyAlgorithms(FHostKeyAlgorithms);
}

// The relay threads go first because they use the channels and the connection. The channel list is
// swapped out and its lock released before the detaching, as FLockChannels is not recursive and a
// channel that unregisters itself would block on it.
TNvSSHClient::~TNvSSHClient() {
  FFlows.FreeAllThreads();
  std::vector<TNvSSHChannel *> Channels;
  {
    std::lock_guard<std::mutex> G(FLockChannels);
    Channels.swap(FChannels);
  }
  for (TNvSSHChannel *C : Channels) {
    C->DetachClient();
  }
  try {
    DoDisconnect();
  } catch (...) {
  }
}

// Connected() takes FLockConnection, so a setter called from another thread during Connect waits
// for that attempt to end and raises if it succeeded.
void TNvSSHClient::CheckInactive() {
  if (Connected()) {
    throw ENvError(TNvErrorCode::seClientOpened);
  }
}

// The value is transformed before it is compared, so setting " host " over a stored "host" counts
// as no change and passes even while connected. Only a real change reaches CheckInactive, and the
// field is written after that check, so a raise leaves the old value.
#define QN_SSH_SETTER(Name, Type, Field, Transform) \
  void TNvSSHClient::Set##Name(Type Value) {        \
    auto V = Transform(Value);                      \
    if (V == Field) {                               \
      return;                                       \
    }                                               \
    CheckInactive();                                \
    Field = std::move(V);                           \
  }

namespace {
template <class T>
T Same(const T &V) {
  return V;
}
String Trimmed(const String &V) { return Trim(V); }
}  // namespace

QN_SSH_SETTER(HostName, const String &, FHostName, Trimmed)
QN_SSH_SETTER(Port, Integer, FPort, Same)
QN_SSH_SETTER(User, const String &, FUser, Trimmed)
QN_SSH_SETTER(Password, const String &, FPassword, Trimmed)
QN_SSH_SETTER(Timeout, Integer, FTimeout, Same)
QN_SSH_SETTER(Authentication, TNvSSHAuthentication, FAuthentication, Same)
QN_SSH_SETTER(CompressionClient, TNvSSHCompression, FCompressionClient, Same)
QN_SSH_SETTER(CompressionServer, TNvSSHCompression, FCompressionServer, Same)

#undef QN_SSH_SETTER

void TNvSSHClient::SetHostKeyTypes(std::vector<AnsiString> Preferred, std::vector<AnsiString> Excluded) {
  if (Preferred == FPreferredHostKeyTypes && Excluded == FExcludedHostKeyTypes) {
    return;
  }
  CheckInactive();
  FPreferredHostKeyTypes = std::move(Preferred);
  FExcludedHostKeyTypes = std::move(Excluded);
}

// The text is parsed before CheckInactive, so malformed text raises its conversion error whether
// or not the client is connected.
void TNvSSHClient::SetRekeyLimit(const String &Value) {
  if (Value == FOptions.RekeyLimit) {
    return;
  }
  String Text = UpperCase(Trim(Value));
  // The parse gets its own copy, so whatever it does to its argument, Text is stored just as
  // normalised here.
  String Parsed = Text;
  (void)ParseRekeyLimit(Parsed);  // raises for text that is not a size
  // Catches spellings that differ only in case or outer blanks: " 1g " over a stored "1G" is no
  // change.
  if (Text == FOptions.RekeyLimit) {
    return;
  }
  CheckInactive();
  FOptions.RekeyLimit = std::move(Text);
}

void TNvSSHClient::SetMsgIgnoreRate(Integer Value) {
  // Widening to Int64 keeps the absolute value of the smallest Integer representable. The
  // remainder gives 0 to 100: 100 stays 100, -20 becomes 20, 101 becomes 0 and 150 becomes 49.
  const Integer Rate = static_cast<Integer>(std::abs(static_cast<Int64>(Value)) % 101);
  if (Rate == FOptions.MsgIgnoreRate) {
    return;
  }
  CheckInactive();
  FOptions.MsgIgnoreRate = Rate;
}

void TNvSSHClient::SetBindAddress(const String &Value) {
  String Text = Trim(Value);
  if (Text == FOptions.BindAddress) {
    return;
  }
  CheckInactive();
  FOptions.BindAddress = std::move(Text);
}

// Keys are not compared with the stored one, so this raises while connected even for the same key.
void TNvSSHClient::SetHostKey(const TNvKey *Value) {
  CheckInactive();
  FHostKey = CopyOf(Value);
}

void TNvSSHClient::SetClientKey(const TNvKey *Value) {
  CheckInactive();
  FClientKey = CopyOf(Value);
}

String TNvSSHClient::TargetHost() const { return FHostName.empty() ? String(u"localhost") : FHostName; }

// The mutex has to be recursive: Connect holds it when it calls this, and so may a handler that
// Connect runs.
bool TNvSSHClient::Connected() {
  std::lock_guard<std::recursive_mutex> G(FLockConnection);
  return FConnection && !FConnection->IsClosed();
}

TSsh2Connection *TNvSSHClient::Connection() {
  std::lock_guard<std::recursive_mutex> G(FLockConnection);
  return FConnection.get();
}

// A connection that closed by itself is still held, so its version stays readable until a
// disconnect or a new connect resets it.
String TNvSSHClient::ServerVersion() {
  std::lock_guard<std::recursive_mutex> G(FLockConnection);
  return FConnection ? FConnection->Params().ServerVersion : String();
}

Integer TNvSSHClient::ChannelCount() {
  std::lock_guard<std::mutex> G(FLockChannels);
  return static_cast<Integer>(FChannels.size());
}

// The list does not own the channels. A second registration adds nothing, so a single unregister
// is enough.
void TNvSSHClient::RegisterChannel(TNvSSHChannel *Channel) {
  std::lock_guard<std::mutex> G(FLockChannels);
  if (std::find(FChannels.begin(), FChannels.end(), Channel) == FChannels.end()) {
    FChannels.push_back(Channel);
  }
}

void TNvSSHClient::UnregisterChannel(TNvSSHChannel *Channel) {
  std::lock_guard<std::mutex> G(FLockChannels);
  FChannels.erase(std::remove(FChannels.begin(), FChannels.end(), Channel), FChannels.end());
}

void TNvSSHClient::Connect() {
  std::lock_guard<std::recursive_mutex> G(FLockConnection);
  if (Connected()) {
    return;
  }
  // The client is not connected yet and the lock is held by this same thread, so the handler may
  // still change settings for this attempt.
  if (BeforeConnect) {
    BeforeConnect(*this);
  }
  // Makes the first attempt expect FHostKey, not a key accepted during an earlier Connect.
  FServerPublicKeyChanged = false;
  try {
    DoConnect();
  } catch (const ENvError &E) {
    // A key the application accepted during a failed attempt is tried once more as the
    // expected one (a server that changed its key between two exchanges, say).
    if (Connected() || !FServerPublicKeyChanged || E.ErrorCode() == TNvErrorCode::seAuthenticationFailed) {
      throw;
    }
    // The flag is still set, so MakeParameters now passes FNewServerKey as the expected key. A
    // second failure goes to the caller.
    DoConnect();
  }
  if (AfterConnect) {
    AfterConnect(*this);
  }
}

void TNvSSHClient::Disconnect() {
  // The flows first, outside the connection lock: their threads take it.
  FFlows.FreeAllThreads();
  std::lock_guard<std::recursive_mutex> G(FLockConnection);
  // The handler runs only for an open connection, but DoDisconnect runs regardless, to release
  // what a dropped connection left behind.
  if (BeforeDisconnect && Connected()) {
    BeforeDisconnect(*this);
  }
  DoDisconnect();
}

bool TNvSSHClient::OpenForwardedPort(const String &ListenHost, Integer ListenPort, const String &ToHost, Integer ToPort,
                                     Cardinal MillisecondsTimeout, Integer *BoundPort) {
  TSsh2Connection *C = Connected() ? Connection() : nullptr;
  if (C == nullptr) {
    throw ENvError(TNvErrorCode::seConnectionNotDefined);
  }
  return C->OpenForwardedPort(ListenHost, ListenPort, ToHost, ToPort, MillisecondsTimeout, BoundPort);
}

void TNvSSHClient::CancelForwardedPort(const String &ListenHost, Integer ListenPort) {
  TSsh2Connection *C = Connected() ? Connection() : nullptr;
  if (C == nullptr) {
    throw ENvError(TNvErrorCode::seConnectionNotDefined);
  }
  C->CancelForwardedPort(ListenHost, ListenPort);
}

void TNvSSHClient::DoRemotePortForwarding(const TChannelRequest &Request) {
  if (FFlows.Running() >= TNvSSHLocalForward::MaxFlows) {
    throw ENvError(TNvErrorCode::seCannotListenPF);  // refused as prohibited
  }
  auto Channel = std::make_unique<TNvSSHChannel>();
  Channel->SetClient(this);
  Channel->SetTimeout(FTimeout);
  Channel->SetChannelRequest(Request);
  // The null proxy argument means the destination is reached directly, not through FProxyOptions.
  auto Vio = std::make_unique<TRkVioTcp>(nullptr, String(), Request.Host, Request.Port, FOptions.IPVersion);
  Vio->SetTimeout(FTimeout);
  // Runs later on the flow's thread, so it copies the channel id instead of keeping the Request
  // reference. The destination comes first, and Reached records which of the two connects failed.
  auto Setup = [this, Id = Request.RemoteChannelID](TNvSSHChannel &C, TRkVioTcp &V) {
    bool Reached = false;
    try {
      V.Connect();
      Reached = true;
      C.Connect();
    } catch (...) {
      // The server waits for an answer to its open: RFC 4254 reason 2 when the destination
      // could not be reached, 1 for anything else.
      if (!C.Connected()) {
        try {
          std::lock_guard<std::recursive_mutex> G(FLockConnection);
          // The session may have ended meanwhile. A failure to send the refusal is dropped so that
          // the original error is the one rethrown to the flow.
          if (FConnection && !FConnection->IsClosed()) {
            FConnection->RefuseChannel(Id, Reached ? 1 : 2);
          }
        } catch (...) {
        }
      }
      throw;
    }
  };
  FFlows.CreateSocketToChannelTransferring(std::move(Channel), std::move(Vio), Setup);
}

// The result points at members and its handlers capture this, so the client must outlive a
// connection built from it.
TSshConnectionParameters TNvSSHClient::MakeParameters() {
  TSshConnectionParameters P;
  TNvSSHConnectionInfoUtils::SetUser(FClientInfo, FUser);
  P.ConnectionInfo = &FClientInfo;

  P.Random = &ClientRandom();
  P.KeyExchangeAlgorithms = FKeyExchangeAlgorithms.AsString();
  P.CompressionClientAlgorithms = CompressionList(FCompressionClient);
  P.CompressionServerAlgorithms = CompressionList(FCompressionServer);
  P.AuthenticationType = FAuthentication;
  P.UserName = FUser;
  P.Password = FPassword;
  P.ServerKey = FServerPublicKeyChanged ? FNewServerKey.get() : FHostKey.get();
  P.ClientKey = FClientKey.get();
  std::vector<AnsiString> Preferred;
  // The expected key's type leads the list so that the server tends to present a key of that type,
  // which can be compared, and not a different type that would look like a changed key.
  if (const TNvKey *Expected = P.ServerKey; Expected != nullptr) {
    try {
      Preferred.push_back(StringToUtf8(TSshHostKeys::KeyTypeName(*Expected)));
    } catch (const Exception &) {
      // a key without an SSH type changes nothing in the order
    }
  }
  Preferred.insert(Preferred.end(), FPreferredHostKeyTypes.begin(), FPreferredHostKeyTypes.end());
  P.PreferableHostKeyAlgorithms = TSshUtils::HostKeyAlgorithmList(FHostKeyAlgorithms, Preferred, FExcludedHostKeyTypes);
  if (!FOptions.RekeyLimit.empty()) {
    String Text = FOptions.RekeyLimit;
    P.RekeyLimitSize = ParseRekeyLimit(Text);
  }
  P.MsgIgnoreRate = FOptions.MsgIgnoreRate;
  // Not under the connection lock: the receive thread calls it while a disconnect holding
  // the lock waits for that thread.
  P.AfterDisconnect = [this](void *) {
    if (AfterDisconnect) {
      AfterDisconnect(*this);
    }
  };
  // Takes the shorter of time-out and deadline: a time-out of 30 gives 30000 ms, and with 12.3 s
  // left until FLoginUntil the login gets about 12300. A zero or negative time-out leaves the
  // deadline alone to decide.
  Int64 LoginMs = static_cast<Int64>(std::max<Integer>(FTimeout, 0)) * 1000;
  if (FLoginUntil) {
    // What the connect has left; at least 1 ms, so that a spent limit still ends the login.
    const Int64 LeftMs = std::max<Int64>(
        1, std::chrono::ceil<std::chrono::milliseconds>(*FLoginUntil - std::chrono::steady_clock::now()).count());
    LoginMs = LoginMs > 0 ? std::min(LoginMs, LeftMs) : LeftMs;
  }
  // Caps the 64-bit figure before narrowing: 3000000 seconds would be 3000000000 ms, beyond a
  // 32-bit Integer.
  P.LoginTimeout = static_cast<Integer>(std::min<Int64>(LoginMs, 2147483647));
  P.AliveCountMax = FOptions.ServerAliveCountMax;
  P.AliveInterval = FOptions.ServerAliveInterval;
  P.ClientVersion = FOptions.ClientVersion;
  P.IPVersion = FOptions.IPVersion;
  P.OnBanner = [this](void *, const String &Banner) {
    if (OnBanner) {
      OnBanner(*this, Banner);
    }
  };
  P.OnEstablishPortForwarding = [this](const TChannelRequest &Request) { DoRemotePortForwarding(Request); };
  P.OnServerKeyValidation = [this](void *, TNvKey &NewServerKey, bool &Accept) {
    if (OnServerKeyValidate) {
      OnServerKeyValidate(*this, NewServerKey, Accept);
    }
    // The accepted key serves only the retry inside the current Connect. FHostKey is untouched, so
    // the next Connect starts from it again.
    if (Accept) {
      FNewServerKey = CopyOf(&NewServerKey);
      FServerPublicKeyChanged = true;
    }
  };
  // Looked at once, here: a prompt handler assigned later has no effect on this connection,
  // whereas the other events are looked up when they occur.
  if (OnAuthenticationPrompt) {
    P.OnAuthenticationPrompt = [this](void *, const String &Name, const String &Instruction,
                                      const std::vector<String> &Prompts, std::vector<String> &Responses) {
      OnAuthenticationPrompt(*this, Name, Instruction, Prompts, Responses);
    };
  }
  return P;
}

void TNvSSHClient::DoConnect() {
  const String Host = TargetHost();
  // Zero stands for the standard SSH port and is written back, so Port() reports 22 afterwards.
  if (FPort == 0) {
    FPort = 22;
  }
  if (FUser.empty()) {
    throw ENvError(TNvErrorCode::seEmptyUsername);
  }
  // The connection goes before the transport it runs over.
  FConnection.reset();
  FVio.reset();
  FVio = std::make_unique<TRkVioTcp>(&FProxyOptions, String(), Host, FPort, FOptions.IPVersion);
  try {
    FVio->SetTimeout(FTimeout);
    if (!FOptions.BindAddress.empty()) {
      FVio->SetBindAddress(FOptions.BindAddress);
    }
    FVio->Connect();
    FVio->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, FOptions.TCPKeepAlive ? 1 : 0);
    if (FOptions.SocketReceiveBufferSize > 0) {
      FVio->SetSocketOption(SOL_SOCKET, SO_RCVBUF, FOptions.SocketReceiveBufferSize);
    }
    if (FOptions.SocketSendBufferSize > 0) {
      FVio->SetSocketOption(SOL_SOCKET, SO_SNDBUF, FOptions.SocketSendBufferSize);
    }
    // Kept in a local until its connect returns, so Connected() stays false during the login. On a
    // throw it is destroyed before the handler below frees the transport.
    auto Connection = std::make_unique<TSsh2Connection>(MakeParameters());
    Connection->Connect(*FVio);
    FConnection = std::move(Connection);
  } catch (...) {
    FConnection.reset();
    FVio.reset();
    throw;
  }
}

// Each step swallows its own errors, so a failed goodbye cannot keep the transport from being
// closed and freed.
void TNvSSHClient::DoDisconnect() {
  if (FConnection) {
    try {
      FConnection->Disconnect(u"");
    } catch (...) {
    }
  }
  FConnection.reset();
  if (FVio) {
    try {
      FVio->Close();
    } catch (...) {
    }
  }
  FVio.reset();
}

}  // namespace qn
