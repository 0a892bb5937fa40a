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

// TNvFlowEvents: what the forwarded connections report, each on the flow's own threads (a
// handler must not wait for the flows to end). OnSocketConnect: the flow's socket is
// connected (an accepted connection at once, a connection to the destination once made),
// with the socket's peer. OnError: a failure ended the flow (the channel's open refused, a
// SOCKS request wrong, a socket or the session failing); a stop asked for is none.
// OnSocketDisconnect: the flow ended, after both its threads, for each flow that announced
// its socket. An exception raised by a handler is dropped.
struct TNvFlowEvents {
  std::function<void(const String &Host, Integer Port)> OnSocketConnect;
  std::function<void(const String &Host, Integer Port)> OnSocketDisconnect;
  std::function<void(const std::exception_ptr &E)> OnError;
};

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

  // SetEvents: the events of the flows created from now on.
  void SetEvents(const TNvFlowEvents &Events);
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
  static void Announce(TFlow &F);
  static void Failed(TFlow &F);
  static void Finish(TFlow &F);
  std::mutex FLock;  // FFlows, FEvents
  TNvFlowEvents FEvents;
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
  void SetEvents(const TNvFlowEvents &Events);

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

// TNvSSHRemoteForward: the server listens (RFC 4254 "tcpip-forward") on SourcePort (0: a
// port of its choosing) and each connection it accepts comes back as a channel that the
// client relays to DestHost:DestPort as seen from this machine (the client's flows). The
// listen address asked for is the server's loopback unless GatewayPorts (then all its
// interfaces; the server's own settings decide in the end). Stop cancels the forwarding: new
// connections are refused, those relayed go on until they end or the client disconnects.
// The client must outlive the forward.
class TNvSSHRemoteForward {
 public:
  TNvSSHRemoteForward() = default;
  ~TNvSSHRemoteForward();
  TNvSSHRemoteForward(const TNvSSHRemoteForward &) = delete;
  TNvSSHRemoteForward &operator=(const TNvSSHRemoteForward &) = delete;

  // Settings; changing them while forwarding raises seClientOpened.
  void SetClient(TNvSSHClient *Value);
  void SetSourcePort(Integer Value);
  void SetDestHost(const String &Value);
  void SetDestPort(Integer Value);
  void SetGatewayPorts(bool Value);
  // Timeout: seconds to wait for the server's answer.
  void SetTimeout(Integer Value);

  // Start: connects the client when needed (seClientNotDefined without one), then asks the
  // server; seCannotListenPF when it refuses or does not answer in time.
  void Start();
  void Stop();
  bool Active() const noexcept { return FActive; }
  // ListenedPort: the port the server listens on, -1 when not forwarding.
  Integer ListenedPort() const noexcept { return FActive ? FBoundPort : -1; }

 private:
  void CheckInactive() const;
  String ListenHost() const { return FGatewayPorts ? u"0.0.0.0" : u"127.0.0.1"; }

  TNvSSHClient *FClient = nullptr;
  Integer FSourcePort = 0;
  String FDestHost;
  Integer FDestPort = 0;
  bool FGatewayPorts = false;
  Integer FTimeout = 30;
  bool FActive = false;
  Integer FBoundPort = -1;
};

}  // namespace qn
