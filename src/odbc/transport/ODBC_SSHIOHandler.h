// The database connection's SSH tunnel: a login to an SSH server and a direct-tcpip
// channel from there to the database server, carried as the connection's byte stream (on
// its own, or under the TLS handler so that TLS runs inside the channel).
#pragma once

#include <atomic>
#include <memory>

#include "net/RkVioHandler.h"
#include "ssh/NvSSHChannel.h"
#include "ssh/NvSSHClient.h"

namespace qn {

// TODBCSSHHandle: one tunnel: its own SSH session and channel. Every connection of the
// handler (the cancel request's too) gets one of its own.
class TODBCSSHHandle final : public TRkIOHandle {
 public:
  ~TODBCSSHHandle() override;
  TNvSSHChannel &Channel() const noexcept { return *FChannel; }
  TNvSSHClient &Client() const noexcept { return *FClient; }

 private:
  friend class TODBCSSHIOHandler;
  std::unique_ptr<TNvSSHClient> FClient;
  std::unique_ptr<TNvSSHChannel> FChannel;
  // FStalled: the last timed wait ran out without data from the server.
  std::atomic<bool> FStalled{false};
};

class TODBCSSHIOHandler final : public TRkIOHandler {
 public:
  String GetHandlerType() override { return u"ssh"; }
  // Connect: logs in to the SSH server of SSHOptions and opens a channel to Server:Port.
  // The server's host key must be one the user named: the SSH Host Key (fingerprint or
  // key line), a key in the SSH Known Hosts file, or the SSH Server Key file; without any,
  // the connect is refused with the key's fingerprint so the user can pin it. Failures are
  // SocketExceptions (the engine reports them as connection failures).
  std::unique_ptr<TRkIOHandle> Connect(const String &Server, Integer Port, THttpOptions *HttpOptions,
                                       TProxyOptions *ProxyOptions, TSSLOptions *SSLOptions, TSSHOptions *SSHOptions,
                                       TIPVersion IPVersion) override;
  void Disconnect(TRkIOHandle &Handle) override;
  Integer ReadNoWait(TRkIOHandle &Handle, Byte *Buffer, Integer Offset, Integer Count) override;
  Integer Read(TRkIOHandle &Handle, Byte *Buffer, Integer Offset, Integer Count) override;
  Integer Write(TRkIOHandle &Handle, const Byte *Buffer, Integer Offset, Integer Count) override;
  // WaitForData: -1 waits without limit; a channel whose data ended answers True at once.
  bool WaitForData(TRkIOHandle &Handle, Integer MillisecondsTimeout) override;
  // GetTimeout / SetTimeout: seconds; 0 sets the longest wait.
  Integer GetTimeout(TRkIOHandle &Handle) override;
  void SetTimeout(TRkIOHandle &Handle, Integer Value) override;

  // KeyFolder: where relative key and known-hosts file names are found: Path when given,
  // else the user's data folder (never the process's current folder).
  static String KeyFolder(const TSSHOptions &Options);

 private:
  static TODBCSSHHandle &Of(TRkIOHandle &Handle);
};

}  // namespace qn
