// Local port forwarding over an SSH client: a listener on this machine whose accepted TCP
// connections each get a direct channel to a fixed destination, with the bytes relayed both
// ways by two transfer threads per connection (the flow list).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/RkVioTcp.h"
#include "ssh/NvSSHChannel.h"

namespace qn {

class TNvSSHClient;

// TListRWFlows: the relays of forwarded sockets. Each flow owns its socket and its channel;
// one thread moves socket bytes into the channel, the other channel bytes into the socket.
// The socket's end of data half-closes the channel (end of file) and the other direction
// goes on; the channel's end, or a failure on either side, stops both: the socket is shut
// down and the channel disconnected. Finished flows are freed by Purge; FreeAllThreads stops
// and frees them all.
class TListRWFlows {
 public:
  TListRWFlows();
  // Destroy: stops every flow still running.
  ~TListRWFlows();
  TListRWFlows(const TListRWFlows &) = delete;
  TListRWFlows &operator=(const TListRWFlows &) = delete;

  // TPrepare: runs on the flow's socket thread before any byte is relayed, typically to
  // open the channel; raising ends the flow (the socket is closed).
  using TPrepare = std::function<void(TNvSSHChannel &Channel, TRkVioTcp &Vio)>;
  // CreateSocketToChannelTransferring: starts the relay of a connected socket and a channel
  // (open, or opened by Prepare), taking both; then purges finished flows.
  void CreateSocketToChannelTransferring(std::unique_ptr<TNvSSHChannel> Channel, std::unique_ptr<TRkVioTcp> Vio,
                                         TPrepare Prepare = {});
  // Purge: frees the flows whose both threads ended.
  void Purge();
  void FreeAllThreads();
  // Count: flows not yet freed (running or finished but not purged).
  Integer Count();
  // Running: flows whose threads still run.
  Integer Running();

 private:
  struct TFlow;
  static void SocketToChannel(TFlow &F);
  static void ChannelToSocket(TFlow &F);
  static void Stop(TFlow &F);
  std::mutex FLock;  // FFlows
  std::vector<std::unique_ptr<TFlow>> FFlows;
};

// TNvSSHLocalForward: the listener. Start binds SourcePort (0: any free port) on the
// loopback host (all interfaces only with GatewayPorts) and accepts on a thread of its own;
// Stop ends the listener and every flow. Each connection goes to DestHost:DestPort, or, with
// Dynamic, to the destination its SOCKS 4 or 5 CONNECT request names. The client must
// outlive the forward (or see Stop first): the flows' channels run in its session.
class TNvSSHLocalForward {
 public:
  // At most this many connections are relayed at once; more are closed at once.
  static constexpr Integer MaxFlows = 32;

  TNvSSHLocalForward() = default;
  ~TNvSSHLocalForward();
  TNvSSHLocalForward(const TNvSSHLocalForward &) = delete;
  TNvSSHLocalForward &operator=(const TNvSSHLocalForward &) = delete;

  // Settings; changing them while the listener runs raises seClientOpened.
  void SetClient(TNvSSHClient *Value);
  void SetSourcePort(Integer Value);
  void SetDestHost(const String &Value);
  void SetDestPort(Integer Value);
  void SetGatewayPorts(bool Value);
  void SetDynamic(bool Value);
  // Timeout: seconds, handed to each forwarded connection's channel.
  void SetTimeout(Integer Value);

  // Start: connects the client when needed (seClientNotDefined without one), then listens.
  // A bind or listen failure raises SocketException.
  void Start();
  void Stop();
  bool Active() const noexcept { return FListener != nullptr; }
  // ListenedPort: the listening socket's port, -1 without a listener.
  Integer ListenedPort() const noexcept { return FListenedPort; }
  // FlowCount: forwarded connections still relayed.
  Integer FlowCount() { return FFlows.Running(); }

 private:
  void CheckInactive() const;
  void AcceptLoop();
  void Forward(std::unique_ptr<TRkVioTcp> Peer);

  TNvSSHClient *FClient = nullptr;
  Integer FSourcePort = 0;
  String FDestHost;
  Integer FDestPort = 0;
  bool FGatewayPorts = false;
  bool FDynamic = false;
  Integer FTimeout = 30;
  Integer FListenedPort = -1;
  std::unique_ptr<TRkVioTcp> FListener;
  std::atomic<bool> FStop{false};
  std::thread FAcceptor;
  TListRWFlows FFlows;
};

}  // namespace qn
