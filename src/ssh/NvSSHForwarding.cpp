/*
 * Relays bytes between TCP sockets and SSH channels for port forwarding. A flow pairs one socket
 * with one channel and runs two threads, one for each direction; the reader also runs the Prepare
 * step that connects the two ends while the writer waits. Either thread can call Stop, which wakes
 * the other, and Finish counts them out so that Purge can join and free the flow. A local forward
 * accepts connections and keeps its own flows, while a remote forward only asks the client to
 * listen and leaves the flows to it. FLock guards the flow list and the events for new flows;
 * within a flow the threads coordinate through atomics.
 */
#include "ssh/NvSSHForwarding.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "ssh/NvSSHClient.h"

namespace qn {

namespace {

constexpr Integer BufferSize = 32768;
// Each blocking wait of a transfer is cut into slices this long, so a stop is seen soon.
constexpr Integer SliceMs = 100;

}  // namespace

// The list holds flows by pointer, so the reference each thread keeps stays valid when the vector
// grows. A flow may be destroyed only after both threads are joined, since destroying a joinable
// std::thread terminates the program.
struct TListRWFlows::TFlow {
  std::unique_ptr<TNvSSHChannel> Channel;
  std::unique_ptr<TRkVioTcp> Vio;
  TPrepare Prepare;
  TNvFlowEvents Events;
  // The socket's peer, set once by the socket thread before Announced.
  String PeerHost;
  Integer PeerPort = 0;
  std::atomic<bool> Announced{false};
  std::atomic<bool> Stopping{false};
  // Holds the writer back until both ends are connected.
  std::atomic<bool> Prepared{false};
  // How many of the two threads are done; at 2 the flow can be purged.
  std::atomic<int> Ended{0};
  std::once_flag Stopped;
  std::thread Reader;  // socket to channel
  std::thread Writer;  // channel to socket
};

TListRWFlows::TListRWFlows() = default;
TListRWFlows::~TListRWFlows() { FreeAllThreads(); }

// Stopping is set before the wake-ups, so the errors they cause in the other thread are recognised
// by Failed and kept quiet. Both threads and FreeAllThreads may get here, and the once flag lets
// one of them do the closing. The two closings are guarded separately, so a socket error does not
// skip the channel.
void TListRWFlows::Stop(TFlow &F) {
  F.Stopping = true;
  // Wakes the peer thread: a shut-down socket reads its end at once; a disconnected channel
  // reports its end to the next wait.
  std::call_once(F.Stopped, [&F] {
    try {
      F.Vio->ShutDown(SHUT_RDWR);
    } catch (...) {
    }
    try {
      F.Channel->Disconnect();
    } catch (...) {
    }
  });
}

// Called before and after Prepare. An accepted local socket is already connected at the first
// call; the socket of a remote forward connects inside Prepare and is announced by the second. A
// failed address lookup still announces the flow.
void TListRWFlows::Announce(TFlow &F) {
  if (F.Announced || !F.Vio->Connected()) {
    return;
  }
  try {
    F.PeerHost = F.Vio->GetRemoteIP();
    F.PeerPort = F.Vio->GetRemotePort();
  } catch (...) {
  }
  F.Announced = true;
  if (F.Events.OnSocketConnect) {
    try {
      F.Events.OnSocketConnect(F.PeerHost, F.PeerPort);
    } catch (...) {
    }
  }
}

// Must be called from inside a catch block, as it passes on the exception being handled.
void TListRWFlows::Failed(TFlow &F) {
  // A failure after a stop was asked for is the stop's doing, not news.
  if (F.Stopping || !F.Events.OnError) {
    return;
  }
  try {
    F.Events.OnError(std::current_exception());
  } catch (...) {
  }
}

// fetch_add returns the old count, so exactly one thread sees 1 + 1 == 2. A flow that was never
// announced reports no disconnect either.
void TListRWFlows::Finish(TFlow &F) {
  // The thread that ends last reports the flow's end; Purge frees it only after both ended.
  if (F.Ended.fetch_add(1) + 1 == 2 && F.Announced && F.Events.OnSocketDisconnect) {
    try {
      F.Events.OnSocketDisconnect(F.PeerHost, F.PeerPort);
    } catch (...) {
    }
  }
}

void TListRWFlows::SetEvents(const TNvFlowEvents &Events) {
  std::lock_guard<std::mutex> L(FLock);
  FEvents = Events;
}

void TListRWFlows::SocketToChannel(TFlow &F) {
  try {
    Announce(F);
    if (F.Prepare) {
      F.Prepare(*F.Channel, *F.Vio);
    }
    Announce(F);
    // Reached only if Prepare did not throw. Otherwise the Stop below releases the waiting writer.
    F.Prepared = true;
    std::vector<Byte> Buf(BufferSize);
    while (!F.Stopping) {
      if (!F.Vio->WaitForData(SliceMs)) {
        if (!F.Vio->Connected()) {
          break;
        }
        continue;
      }
      const Integer N = F.Vio->ReadNoWait(Buf.data(), 0, BufferSize);
      // After a stop the shut-down socket also reads as ended; without this test that would pass
      // for the local side finishing its data.
      if (F.Stopping) {
        break;
      }
      if (N == 0 && F.Vio->LastErrorCode() == 0) {
        // The local side ended its data but may still read: half-close the channel and
        // leave the flow to the other direction, which ends it once the far side closes.
        F.Channel->SendEOF();
        // Finishes without Stop, so the count is 1 and the writer keeps relaying replies until it
        // ends the flow itself.
        Finish(F);
        return;
      }
      if (N <= 0) {
        break;
      }
      if (F.Channel->WriteBuffer(Buf.data(), N) != N) {
        break;
      }
    }
  } catch (...) {
    // A failing side ends the flow; nothing leaves the thread.
    Failed(F);
  }
  Stop(F);
  Finish(F);
}

void TListRWFlows::ChannelToSocket(TFlow &F) {
  try {
    // Polls for the end of Prepare; Stopping covers a Prepare that failed.
    while (!F.Prepared && !F.Stopping) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<Byte> Buf(BufferSize);
    while (!F.Stopping) {
      if (!F.Channel->Readable(1, SliceMs)) {
        // A closed channel may still hold received bytes, so the loop ends only once these are
        // drained.
        if (F.Channel->InCount() == 0 && !F.Channel->Connected()) {
          break;
        }
        continue;
      }
      const Integer N = F.Channel->ReadNoWait(Buf.data(), BufferSize);
      if (N <= 0) {
        if (!F.Channel->Connected()) {
          break;
        }
        continue;
      }
      Integer Sent = 0;
      // A write may take only part: if 20000 of 32768 bytes go out, the next call sends 12768 from
      // offset 20000.
      while (Sent < N) {
        const Integer W = F.Vio->Write(Buf.data(), Sent, N - Sent);
        if (W <= 0) {
          throw SocketException(F.Vio->LastError(), F.Vio->LastErrorCode());
        }
        Sent += W;
      }
    }
  } catch (...) {
    // Must come before Stop, which sets the flag that silences Failed.
    Failed(F);
  }
  Stop(F);
  Finish(F);
}

void TListRWFlows::CreateSocketToChannelTransferring(std::unique_ptr<TNvSSHChannel> Channel,
                                                     std::unique_ptr<TRkVioTcp> Vio, TPrepare Prepare) {
  auto F = std::make_unique<TFlow>();
  F->Prepare = std::move(Prepare);
  {
    std::lock_guard<std::mutex> L(FLock);
    // The flow gets its own copy, so its threads read the events without the lock and a later
    // SetEvents leaves it unchanged.
    F->Events = FEvents;
  }
  F->Channel = std::move(Channel);
  F->Vio = std::move(Vio);
  // Moving F into the list moves only the pointer, so R stays valid.
  TFlow &R = *F;
  {
    std::lock_guard<std::mutex> L(FLock);
    FFlows.push_back(std::move(F));
  }
  try {
    R.Reader = std::thread(SocketToChannel, std::ref(R));
  } catch (...) {
    // Neither thread exists, so both are counted as done and a later Purge can drop the flow.
    R.Ended = 2;
    Stop(R);
    throw;
  }
  try {
    R.Writer = std::thread(ChannelToSocket, std::ref(R));
  } catch (...) {
    // Counts the missing writer as done; Stop then ends the running reader, whose Finish brings
    // the count to 2.
    ++R.Ended;
    Stop(R);
    throw;
  }
  Purge();
}

// Finished flows are moved out under the lock but joined after it is released, because a thread
// still in its last event handler may call Count or Running, which need the lock.
void TListRWFlows::Purge() {
  std::vector<std::unique_ptr<TFlow>> Done;
  {
    std::lock_guard<std::mutex> L(FLock);
    for (auto It = FFlows.begin(); It != FFlows.end();) {
      if ((*It)->Ended.load() == 2) {
        Done.push_back(std::move(*It));
        It = FFlows.erase(It);
      } else {
        ++It;
      }
    }
  }
  for (auto &F : Done) {
    if (F->Reader.joinable()) {
      F->Reader.join();
    }
    if (F->Writer.joinable()) {
      F->Writer.join();
    }
  }
}

// Stops every flow before joining one, so they wind down side by side. Must not run on a flow's
// own thread, which would then join itself.
void TListRWFlows::FreeAllThreads() {
  std::vector<std::unique_ptr<TFlow>> All;
  {
    std::lock_guard<std::mutex> L(FLock);
    All.swap(FFlows);
  }
  for (auto It = All.rbegin(); It != All.rend(); ++It) {
    Stop(**It);
  }
  for (auto It = All.rbegin(); It != All.rend(); ++It) {
    if ((*It)->Reader.joinable()) {
      (*It)->Reader.join();
    }
    if ((*It)->Writer.joinable()) {
      (*It)->Writer.join();
    }
  }
}

// Includes finished flows not yet purged, which Running leaves out.
Integer TListRWFlows::Count() {
  std::lock_guard<std::mutex> L(FLock);
  return static_cast<Integer>(FFlows.size());
}

Integer TListRWFlows::Running() {
  std::lock_guard<std::mutex> L(FLock);
  Integer N = 0;
  for (const auto &F : FFlows) {
    N += F->Ended.load() < 2 ? 1 : 0;
  }
  return N;
}

TNvSSHLocalForward::~TNvSSHLocalForward() {
  try {
    Stop();
  } catch (...) {
  }
}

// The acceptor thread reads the settings without a lock, so they may change only while the forward
// is inactive.
void TNvSSHLocalForward::CheckInactive() const {
  if (Active()) {
    throw ENvError(TNvErrorCode::seClientOpened);
  }
}

void TNvSSHLocalForward::SetClient(TNvSSHClient *Value) {
  CheckInactive();
  FClient = Value;
}
void TNvSSHLocalForward::SetSourcePort(Integer Value) {
  CheckInactive();
  FSourcePort = Value;
}
void TNvSSHLocalForward::SetDestHost(const String &Value) {
  CheckInactive();
  FDestHost = Value;
}
void TNvSSHLocalForward::SetDestPort(Integer Value) {
  CheckInactive();
  FDestPort = Value;
}
void TNvSSHLocalForward::SetGatewayPorts(bool Value) {
  CheckInactive();
  FGatewayPorts = Value;
}
void TNvSSHLocalForward::SetDynamic(bool Value) {
  CheckInactive();
  FDynamic = Value;
}
void TNvSSHLocalForward::SetTimeout(Integer Value) {
  CheckInactive();
  FTimeout = Value;
}
void TNvSSHLocalForward::SetEvents(const TNvFlowEvents &Events) {
  CheckInactive();
  FFlows.SetEvents(Events);
}

void TNvSSHLocalForward::Start() {
  if (Active()) {
    return;
  }
  if (FClient == nullptr) {
    throw ENvError(TNvErrorCode::seClientNotDefined);
  }
  FClient->Connect();
  // Loopback unless asked otherwise: a forward must not open the destination to the network.
  auto L = std::make_unique<TRkVioTcp>(nullptr, u"", u"", FSourcePort, TIPVersion::ivIPv4);
  L->SetBindAddress(FGatewayPorts ? u"0.0.0.0" : u"127.0.0.1");
  L->Bind();
  L->Listen(3);
  // Asks the socket for its port, since a source port of 0 lets the system choose one.
  FListenedPort = L->GetLocalPort();
  FListener = std::move(L);
  // Cleared before the thread starts; left set by an earlier Stop, it would end the loop at once.
  FStop = false;
  FAcceptor = std::thread([this] { AcceptLoop(); });
}

void TNvSSHLocalForward::Stop() {
  if (!Active()) {
    return;
  }
  FStop = true;
  // The acceptor goes first so that no new flow appears while the flows are freed, and the
  // listener is closed only when nothing waits on it. An idle acceptor notices FStop within one
  // slice.
  if (FAcceptor.joinable()) {
    FAcceptor.join();
  }
  FFlows.FreeAllThreads();
  FListener->Close();
  FListener.reset();
  FListenedPort = -1;
}

void TNvSSHLocalForward::AcceptLoop() {
  while (!FStop) {
    try {
      if (!FListener->WaitForData(SliceMs)) {
        continue;
      }
      if (FStop) {
        break;
      }
      TSocketHandle Sd = InvalidSocketHandle;
      std::unique_ptr<TSockAddrBlock> From;
      FListener->Accept(Sd, From);
      FFlows.Purge();
      Forward(FListener->CreateNew(Sd, std::move(From)));
    } catch (...) {
      // One failed connection does not end the listener.
    }
    if (!FClient->Connected()) {
      break;
    }
  }
  // Also covers a loop that ended by itself. The list is then empty, so the same call in Stop
  // finds nothing to do.
  FFlows.FreeAllThreads();
}

void TNvSSHLocalForward::Forward(std::unique_ptr<TRkVioTcp> Peer) {
  if (FFlows.Running() >= MaxFlows || !FClient->Connected()) {
    Peer->Close();
    return;
  }
  auto Channel = std::make_unique<TNvSSHChannel>();
  Channel->SetClient(FClient);
  Channel->SetTimeout(FTimeout);
  // The SOCKS request and the channel's open wait for the peers; they run on the flow's own
  // thread so that a slow or silent connection holds neither the listener nor its stop.
  FFlows.CreateSocketToChannelTransferring(
      std::move(Channel), std::move(Peer),
      [Dynamic = FDynamic, Host = FDestHost, Port = FDestPort](TNvSSHChannel &C, TRkVioTcp &Vio) {
        // Fresh copies for this connection, because a SOCKS request replaces them with the target
        // the peer asks for.
        String H = Host;
        Integer P = Port;
        if (Dynamic) {
          Vio.ReadSocksRequest(H, P);
        }
        C.SetDestHost(H);
        C.SetDestPort(P);
        C.Connect();
        // Sent after the channel's connect, so the SOCKS peer hears of success only when the
        // channel is up.
        if (Dynamic) {
          Vio.WriteSocksResponse(H, P);
        }
      });
}

TNvSSHRemoteForward::~TNvSSHRemoteForward() {
  try {
    Stop();
  } catch (...) {
  }
}

void TNvSSHRemoteForward::CheckInactive() const {
  if (FActive) {
    throw ENvError(TNvErrorCode::seClientOpened);
  }
}

void TNvSSHRemoteForward::SetClient(TNvSSHClient *Value) {
  CheckInactive();
  FClient = Value;
}
void TNvSSHRemoteForward::SetSourcePort(Integer Value) {
  CheckInactive();
  FSourcePort = Value;
}
void TNvSSHRemoteForward::SetDestHost(const String &Value) {
  CheckInactive();
  FDestHost = Value;
}
void TNvSSHRemoteForward::SetDestPort(Integer Value) {
  CheckInactive();
  FDestPort = Value;
}
void TNvSSHRemoteForward::SetGatewayPorts(bool Value) {
  CheckInactive();
  FGatewayPorts = Value;
}
void TNvSSHRemoteForward::SetTimeout(Integer Value) {
  CheckInactive();
  FTimeout = Value;
}

void TNvSSHRemoteForward::Start() {
  if (FActive) {
    return;
  }
  if (FClient == nullptr) {
    throw ENvError(TNvErrorCode::seClientNotDefined);
  }
  FClient->Connect();
  // Converts seconds to milliseconds within the Integer range: 30 gives 30000, -5 gives 0, and
  // 3000000 is capped at 2147483647.
  const Int64 Ms = std::clamp<Int64>(static_cast<Int64>(FTimeout) * 1000, 0, std::numeric_limits<Integer>::max());
  // Starts as the requested port, so it holds a sensible value if the call does not set it.
  Integer Bound = FSourcePort;
  if (!FClient->OpenForwardedPort(ListenHost(), FSourcePort, FDestHost, FDestPort, static_cast<Cardinal>(Ms), &Bound)) {
    throw ENvError(TNvErrorCode::seCannotListenPF);
  }
  FBoundPort = Bound;
  FActive = true;
}

// Ends only the listening. Connections already forwarded run on the client's flows and are not
// stopped here.
void TNvSSHRemoteForward::Stop() {
  if (!FActive) {
    return;
  }
  // Cleared first, so a cancel that throws is not tried again by the destructor.
  FActive = false;
  if (FClient->Connected()) {
    // Cancels by the bound port: a request for port 0 that was given 40001 must be cancelled as
    // 40001.
    FClient->CancelForwardedPort(ListenHost(), FBoundPort);
  }
  FBoundPort = -1;
}

}  // namespace qn
