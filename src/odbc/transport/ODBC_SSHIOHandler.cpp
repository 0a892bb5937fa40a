#include "odbc/transport/ODBC_SSHIOHandler.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "base/RkError.h"
#include "platform/KnownFolders.h"
#include "ssh/SSHKnownHosts.h"

namespace qn {

namespace {

constexpr Integer LongestWait = std::numeric_limits<Integer>::max();

// Guarded: runs F; every failure but a transport one becomes a SocketException with the
// same text, which the engine reports as a connection failure.
template <class F>
auto Guarded(F &&Body) -> decltype(Body()) {
  try {
    return Body();
  } catch (const SocketException &) {
    throw;
  } catch (const ERkTimeoutError &) {
    throw;
  } catch (const Exception &E) {
    throw SocketException(E.Message());
  }
}

// InFolder: a relative Name under the key folder; without one (no home folder) only full
// paths are taken, so that the process's current folder is never searched.
String InFolder(const String &Folder, const String &Name) {
  if (Name.empty() || Name.front() == u'/') {
    return Name;
  }
  if (Folder.empty()) {
    throw SocketException(u"There is no key folder for \"" + Name +
                          u"\": name the file with its full path or set SSH Storage Path");
  }
  return Folder + u"/" + Name;
}

// ImportKeyFile: a key file, tried again for a while when it cannot be opened (a file
// being written by another program). A private key file must be its owner's alone.
void ImportKeyFile(TNvKey &Key, const String &FileName, StringView Password, bool Private) {
  for (int Attempt = 1;; ++Attempt) {
    try {
      Key.ImportFrom(FileName, Password, Private);
      return;
    } catch (const ENvError &E) {
      if (E.ErrorCode() != TNvErrorCode::seObjectNotFound) {
        throw;
      }
      if (Attempt == 10) {
        throw SocketException(u"Cannot open the key file \"" + FileName + u"\"");
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// THostTrust: the host keys the user named, and what the last check saw.
struct THostTrust {
  std::unique_ptr<TSshHostKeyPin> Pin;
  std::unique_ptr<TSshKnownHosts> Known;
  String KnownFile;
  bool FileKey = false;
  String Host;
  Integer Port = 22;
  String Presented;  // "type SHA256:..." of the refused key
  TKnownHostAnswer Answer = TKnownHostAnswer::khUnknown;

  bool Any() const { return Pin || Known || FileKey; }

  bool Accepts(const TNvKey &Key) {
    Presented = TSshHostKeys::KeyTypeName(Key) + u" " + TSshHostKeys::Fingerprint(Key);
    if (Known) {
      Answer = Known->Check(Host, Port, Key);
      if (Answer == TKnownHostAnswer::khRevoked) {
        return false;
      }
      if (Answer == TKnownHostAnswer::khMatch) {
        return true;
      }
    }
    return Pin && Pin->Matches(Key);
  }

  String RefusalText() const {
    const String Name = TSshHostKeys::HostName(Host, Port);
    if (Answer == TKnownHostAnswer::khRevoked) {
      return u"The host key of the SSH server " + Name + u" (" + Presented + u") is marked revoked in " + KnownFile;
    }
    if (!Any()) {
      return u"The host key of the SSH server " + Name + u" is not trusted: " + Presented +
             u". Check it with the server's administrator, then pin it with SSH Host Key=" +
             Presented.substr(Presented.find(u' ') + 1) + u" or name a known-hosts file in SSH Known Hosts";
    }
    return u"The host key of the SSH server " + Name + u" (" + Presented +
           u") is not the expected one: the connection was refused (the server's key changed, or another host answers "
           u"in its place)";
  }
};

}  // namespace

TODBCSSHHandle::~TODBCSSHHandle() {
  FChannel.reset();
  FClient.reset();
}

String TODBCSSHIOHandler::KeyFolder(const TSSHOptions &Options) {
  if (!Options.Path().empty()) {
    return Options.Path();
  }
  const AnsiString Data = UserAppDataFolder();
  return Data.empty() ? String() : Utf8ToString(Data) + u"/ssh";
}

TODBCSSHHandle &TODBCSSHIOHandler::Of(TRkIOHandle &Handle) {
  auto *H = dynamic_cast<TODBCSSHHandle *>(&Handle);
  if (H == nullptr || !H->FChannel) {
    throw EInvalidCast(u"Invalid class typecast");
  }
  return *H;
}

std::unique_ptr<TRkIOHandle> TODBCSSHIOHandler::Connect(const String &Server, Integer Port, THttpOptions *,
                                                        TProxyOptions *ProxyOptions, TSSLOptions *,
                                                        TSSHOptions *SSHOptions, TIPVersion) {
  if (SSHOptions == nullptr) {
    throw SocketException(u"The SSH tunnel has no SSH settings");
  }
  return Guarded([&]() -> std::unique_ptr<TRkIOHandle> {
    const TSSHOptions &O = *SSHOptions;
    auto Handle = std::make_unique<TODBCSSHHandle>();
    Handle->FClient = std::make_unique<TNvSSHClient>();
    TNvSSHClient &Client = *Handle->FClient;
    const String Folder = KeyFolder(O);

    auto Trust = std::make_shared<THostTrust>();
    if (ConnectTimeout() > 0) {
      // The connection time-out bounds the SSH connect and login too.
      Client.SetTimeout(ConnectTimeout());
    }
    Client.SetLoginUntil(ConnectUntil());
    Client.SetHostName(O.Hostname());
    Client.SetPort(O.Port() == 0 ? 22 : O.Port());
    Client.SetUser(O.Username());
    Client.SetPassword(O.Password());
    if (ProxyOptions != nullptr) {
      Client.ProxyOptions().Assign(ProxyOptions);
    }
    Trust->Host = Client.HostName().empty() ? String(u"localhost") : Client.HostName();
    Trust->Port = Client.Port();
    if (!O.HostKey().empty()) {
      Trust->Pin = std::make_unique<TSshHostKeyPin>(O.HostKey());
    }
    if (!O.KnownHosts().empty()) {
      Trust->KnownFile = InFolder(Folder, O.KnownHosts());
      Trust->Known = std::make_unique<TSshKnownHosts>();
      Trust->Known->LoadFromFile(Trust->KnownFile);
    }
    if (!O.ServerKey().empty()) {
      TNvKey Key;
      ImportKeyFile(Key, InFolder(Folder, O.ServerKey()), StringView(), false);
      Client.SetHostKey(&Key);
      Trust->FileKey = true;
    }
    if (!O.ClientKey().empty()) {
      // The private key stays in this process's memory; it is never written anywhere.
      TNvKey Key;
      ImportKeyFile(Key, InFolder(Folder, O.ClientKey()), O.ClientKeyPassword(), true);
      Client.SetClientKey(&Key);
      Client.SetAuthentication(TNvSSHAuthentication::atPublicKey);
    } else {
      Client.SetAuthentication(TNvSSHAuthentication::atPassword);
    }
    // As OpenSSH does, the host-key types the user trusts for this host are asked for first,
    // so a server that also has another key shows the one the user named.
    std::vector<AnsiString> Trusted;
    if (Trust->Pin && !Trust->Pin->KeyType().empty()) {
      Trusted.push_back(Trust->Pin->KeyType());
    }
    if (Trust->Known) {
      for (AnsiString &Type : Trust->Known->KeyTypes(Trust->Host, Trust->Port)) {
        Trusted.push_back(std::move(Type));
      }
    }
    Client.SetHostKeyTypes(Trusted);
    Client.OnServerKeyValidate = [Trust](TNvSSHClient &, TNvKey &Key, bool &Accept) { Accept = Trust->Accepts(Key); };
    Client.OnAuthenticationPrompt = [](TNvSSHClient &Sender, const String &, const String &,
                                       const std::vector<String> &, std::vector<String> &Responses) {
      if (!Responses.empty()) {
        Responses[0] = Sender.Password();
      }
    };

    // A fingerprint names no key type: when the server showed a key of another type, the
    // connect is tried again without that type, until the server has no other one.
    const bool FingerprintOnly = Trust->Pin && Trust->Pin->KeyType().empty() && !Trust->FileKey;
    std::vector<AnsiString> Refused;
    String FirstRefusal;
    for (;;) {
      try {
        try {
          Client.Connect();
        } catch (const ENvError &E) {
          if (E.ErrorCode() != TNvErrorCode::seAuthenticationFailed ||
              Client.Authentication() != TNvSSHAuthentication::atPassword) {
            throw;
          }
          Client.SetAuthentication(TNvSSHAuthentication::atKeyboardInteractive);
          Client.Connect();
        }
        break;
      } catch (const ENvError &E) {
        if (E.ErrorCode() == TNvErrorCode::seHostKeyNotVerifed && !Trust->Presented.empty()) {
          const AnsiString Type = StringToUtf8(Trust->Presented.substr(0, Trust->Presented.find(u' ')));
          if (FirstRefusal.empty()) {
            FirstRefusal = Trust->RefusalText();
          }
          if (FingerprintOnly && Trust->Answer != TKnownHostAnswer::khRevoked &&
              std::find(Refused.begin(), Refused.end(), Type) == Refused.end()) {
            Refused.push_back(Type);
            Client.SetHostKeyTypes(Trusted, Refused);
            continue;
          }
          throw SocketException(FirstRefusal);
        }
        if (!FirstRefusal.empty()) {
          // the server has no key of another type (or gave up): the refusal is the answer
          throw SocketException(FirstRefusal);
        }
        throw;
      }
    }

    Handle->FChannel = std::make_unique<TNvSSHChannel>();
    TNvSSHChannel &Channel = *Handle->FChannel;
    Channel.SetClient(&Client);
    Channel.SetDestHost(Server);
    Channel.SetDestPort(Port);
    Channel.SetTimeout(Client.Timeout());
    Channel.Connect();
    return Handle;
  });
}

void TODBCSSHIOHandler::Disconnect(TRkIOHandle &Handle) {
  auto *H = dynamic_cast<TODBCSSHHandle *>(&Handle);
  if (H == nullptr) {
    return;
  }
  if (H->FChannel) {
    // The server's sshd drops data it has not yet passed on when the session ends: the
    // channel is ended first, so a cancel request or a farewell reaches the database. A
    // server that let the last wait run out is not waited for once more.
    H->FChannel->Shutdown(H->FStalled ? 0 : 5000);
  }
  H->FClient.reset();
}

Integer TODBCSSHIOHandler::ReadNoWait(TRkIOHandle &Handle, Byte *Buffer, Integer Offset, Integer Count) {
  return Guarded([&] { return Of(Handle).Channel().ReadNoWait(Buffer + Offset, Count); });
}

Integer TODBCSSHIOHandler::Read(TRkIOHandle &Handle, Byte *Buffer, Integer Offset, Integer Count) {
  return Guarded([&] { return Of(Handle).Channel().ReadBuffer(Buffer + Offset, Count); });
}

Integer TODBCSSHIOHandler::Write(TRkIOHandle &Handle, const Byte *Buffer, Integer Offset, Integer Count) {
  return Guarded([&] {
    const Integer N = Of(Handle).Channel().WriteBuffer(Buffer + Offset, Count);
    if (N <= 0 && Count > 0) {
      throw SocketException(u"The SSH channel to the database server is closed");
    }
    return N;
  });
}

bool TODBCSSHIOHandler::WaitForData(TRkIOHandle &Handle, Integer MillisecondsTimeout) {
  const Integer Ms = MillisecondsTimeout < 0 ? LongestWait : MillisecondsTimeout;
  return Guarded([&] {
    TODBCSSHHandle &H = Of(Handle);
    // A channel whose data ended is readable, as a closed socket is: the next read reports
    // the end at once instead of a caller waiting (or spinning) for data that cannot come.
    const bool Ready = H.Channel().Readable(1, static_cast<Cardinal>(Ms)) || H.Channel().DataEnded();
    if (MillisecondsTimeout > 0) {
      H.FStalled = !Ready;
    }
    return Ready;
  });
}

Integer TODBCSSHIOHandler::GetTimeout(TRkIOHandle &Handle) { return Of(Handle).Channel().Timeout(); }

void TODBCSSHIOHandler::SetTimeout(TRkIOHandle &Handle, Integer Value) {
  Of(Handle).Channel().SetTimeout(Value == 0 ? LongestWait : Value);
}

}  // namespace qn
