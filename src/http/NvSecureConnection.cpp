/*
 * Opens plain TCP or TLS connections and reuses them through pools that are told apart by their
 * parameters. A request enters at the manager's static GetConnection, which finds or adds the
 * matching pool; that pool lends an idle connection or builds a new one, without calling Connect
 * on it. PutConnection takes a connection back into a ring of idle ones or closes it. A thread of
 * the manager runs Validate on the pools to drop idle and surplus connections. Where locks nest,
 * ManagerLock comes first, then FLockList, FLockPooled and FLockTaken.
 */
#include "http/NvSecureConnection.h"

#include <algorithm>
#include <chrono>

#include "base/RkFunctions.h"
#include "net/RkVioTcp.h"
#include "runtime/SyncObjs.h"

namespace qn {

// ---- TNvSecureConnectionParameters ---------------------------------------------------

bool TNvSecureConnectionParameters::Equals(const TNvSecureConnectionParameters *Other) const {
  if (Other == nullptr) {
    return false;
  }
  // Decides which requests share a pool: a different Timeout alone already leads to a second pool.
  const TProxyOptions &P = ProxyOptions;
  const TProxyOptions &Q = Other->ProxyOptions;
  // Passwords and user names are secrets and identities: they compare exactly.
  return MinPoolSize == Other->MinPoolSize && MaxPoolSize == Other->MaxPoolSize &&
         ConnectionLifeTime == Other->ConnectionLifeTime && Port == Other->Port && IPVersion == Other->IPVersion &&
         P.Port() == Q.Port() && P.SocksVersion() == Q.SocksVersion() && IsSecure == Other->IsSecure &&
         Timeout == Other->Timeout && SameText(ConnectionGroupName, Other->ConnectionGroupName) &&
         SameText(BindAddress, Other->BindAddress) && SameText(Hostname, Other->Hostname) &&
         SameText(P.Hostname(), Q.Hostname()) && P.Username() == Q.Username() && P.Password() == Q.Password() &&
         SameText(ProviderName, Other->ProviderName) && SSLOptions.Equals(&Other->SSLOptions);
}

// ---- TNvSecureConnection --------------------------------------------------------------

TNvSecureConnection::~TNvSecureConnection() {
  // An exception leaving a destructor would end the process, so errors of closing are dropped.
  try {
    Disconnect();
  } catch (...) {
  }
}

// Builds the transport without connecting it. A second call throws, as FVio is already set.
void TNvSecureConnection::CreateVio(const TNvSecureConnectionParameters &Params) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FVio != nullptr) {
    throw Exception("Secure connection is already created");
  }
  FIsDisconnected = false;
  FIsSecure = Params.IsSecure;
  if (FIsSecure) {
    // A secure request without an IOHandler fails here rather than falling back to plain TCP.
    if (Params.IOHandler == nullptr) {
      throw Exception("Secure connection is not available");
    }
    FVio = std::make_unique<TRkVioHandler>(Params.Hostname, Params.Port, Params.IOHandler, nullptr,
                                           &Params.ProxyOptions, &Params.SSLOptions, nullptr, Params.IPVersion);
  } else {
    auto Tcp = std::make_unique<TRkVioTcp>(&Params.ProxyOptions, Params.ProviderName, Params.Hostname, Params.Port,
                                           Params.IPVersion);
    if (!Params.BindAddress.empty()) {
      Tcp->SetBindAddress(Params.BindAddress);
    }
    FVio = std::move(Tcp);
  }
  FVio->SetTimeout(Params.Timeout);
}

// Takes ownership of AVio in any case: when a check throws, the transport is destroyed with the
// parameter.
void TNvSecureConnection::InitVio(const TNvSecureConnectionParameters &Params, std::unique_ptr<TRkVio> AVio) {
  if (AVio == nullptr) {
    throw Exception("Invalid input arguments");
  }
  std::lock_guard<std::mutex> Guard(FLock);
  if (FVio != nullptr) {
    throw Exception("Secure connection is already created");
  }
  if (Params.IsSecure) {
    // TLS over an adopted transport needs a TLS client that can run over it.
    throw Exception("Secure connection is not available");
  }
  FIsDisconnected = false;
  FIsSecure = false;
  FVio = std::move(AVio);
}

void TNvSecureConnection::Connect(const TNvCancellationToken *Token) {
  QN_ASSERT(FVio != nullptr, u"Vio");
  // Starts the age that CheckLifeTime measures; the time spent connecting counts in it.
  FConnectionTime = GetTickCount();
  TRkVio *Vio = FVio.get();
  // Cancelling the token closes the transport while Connect is under way. Closer lives in this
  // stack frame, so the callback must be unregistered on the normal and on the throwing path.
  struct TCloser {
    TRkVio *V;
    void Run() { V->Close(); }
  } Closer{Vio};
  const TNotifyMethod Cancel = TNotifyMethod::Of<&TCloser::Run>(&Closer);
  if (Token != nullptr) {
    const_cast<TNvCancellationToken *>(Token)->Register(Cancel);
  }
  try {
    Vio->Connect();
  } catch (...) {
    if (Token != nullptr) {
      const_cast<TNvCancellationToken *>(Token)->Unregister(Cancel);
    }
    throw;
  }
  if (Token != nullptr) {
    const_cast<TNvCancellationToken *>(Token)->Unregister(Cancel);
  }
  FIsDisconnected = false;
  FIsConnected = true;
}

void TNvSecureConnection::CloseTransport() noexcept {
  try {
    if (FVio != nullptr) {
      FVio->Close();
    }
  } catch (...) {
  }
}

void TNvSecureConnection::Disconnect() {
  {
    // Flag and test share FLock, so only one of several callers closes the transport. The lock
    // must be free before the pool is called: PutConnection can lead through ReleaseConnection
    // back into Disconnect, which locks FLock again.
    std::lock_guard<std::mutex> Guard(FLock);
    if (FIsDisconnected) {
      return;
    }
    FIsDisconnected = true;
    FIsConnected = false;
  }
  CloseTransport();
  if (TNvConnectionPool *Pool = FPool.load()) {
    // The pool checks its idle connections before it lends them out again; this one it
    // discards, freeing its slot.
    Pool->Invalidate();
    // The pool may drop the last reference here, so nothing may touch this object afterwards.
    Pool->PutConnection(this);
  }
}

// Unlike Disconnect, leaves FPool and the taken slot as they are: the holder still has to hand the
// connection back.
void TNvSecureConnection::Abort() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FIsDisconnected) {
      return;
    }
    FIsDisconnected = true;
    FIsConnected = false;
  }
  CloseTransport();
}

bool TNvSecureConnection::CheckIsConnected() {
  // After Disconnect or Abort the answer is false without asking the transport.
  const bool Connected = !FIsDisconnected && FVio != nullptr && FVio->Connected();
  FIsConnected = Connected;
  return Connected;
}

void TNvSecureConnection::TryReturnToPool() {
  if (TNvConnectionPool *Pool = FPool.load()) {
    Pool->PutConnection(this);
  }
}

bool TNvSecureConnection::IsValid() { return !FIsDisconnected && FVio != nullptr; }

Integer TNvSecureConnection::InternalWrite(const Byte *Buffer, Integer Offset, Integer Count) {
  if (FVio == nullptr) {
    throw SocketException("Connection is not created");
  }
  const Integer Written = FVio->Write(Buffer, Offset, Count);
  // A short write alone is no failure: 60 of 100 bytes with no error code or text returns 60, and
  // the rest is left to the caller.
  if (FVio->LastErrorCode() != 0 || (Written < Count && !FVio->LastError().empty())) {
    throw SocketException(FVio->LastError(), FVio->LastErrorCode());
  }
  return Written;
}

Integer TNvSecureConnection::ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) {
  return FVio != nullptr ? FVio->ReadNoWait(Buffer, Offset, Count) : 0;
}

bool TNvSecureConnection::WaitForData(Integer MillisecondsTimeout) {
  // Asks the base class first, without waiting; the transport is waited on only if that reports
  // nothing.
  if (TRkWebHandler::WaitForData(0)) {
    return true;
  }
  return FVio != nullptr && FVio->Connected() && FVio->WaitForData(MillisecondsTimeout);
}

void TNvSecureConnection::RaiseLastError() {
  if (FVio != nullptr && !FVio->LastError().empty()) {
    throw SocketException(FVio->LastError(), FVio->LastErrorCode());
  }
  throw SocketException(
      u"Error on data reading from the connection: \r\n"
      u"An existing connection was forcibly closed by the remote host");
}

// Having asked for TLS is not enough: the transport must be a TRkVioHandler that reports it as on.
bool TNvSecureConnection::IsSecure() {
  auto *H = dynamic_cast<TRkVioHandler *>(FVio.get());
  return FIsSecure && H != nullptr && H->IsSecure();
}

void TNvSecureConnection::SetIsSecure(bool Value) {
  if (!FIsSecure) {
    return;
  }
  auto *H = dynamic_cast<TRkVioHandler *>(FVio.get());
  QN_ASSERT(H != nullptr, u"TLS transport");
  H->SetIsSecure(Value);
}

void TNvSecureConnection::SetReadWriteTimeout(Integer Value) {
  if (FVio != nullptr) {
    FVio->SetTimeout(Value);
  }
}

// ---- TNvConnectionPool ------------------------------------------------------------------

TNvConnectionPool::TNvConnectionPool(TNvConnectionPoolManager *Manager, const TNvSecureConnectionParameters &Params)
    : FManager(Manager), FParams(Params) {
  // FPooled and FVersions are parallel rings. At least one slot keeps the modulo by their size
  // from dividing by zero.
  const Integer Size = std::max<Integer>(FParams.MaxPoolSize, 1);
  FPooled.assign(Size, nullptr);
  FVersions.assign(Size, 0);
}

TNvConnectionPool::~TNvConnectionPool() { ReleaseAll(); }

Integer TNvConnectionPool::PooledConnectionsCount() {
  std::lock_guard<std::mutex> Guard(FLockPooled);
  return FPooledCount;
}

Integer TNvConnectionPool::TotalConnectionsCount() {
  std::lock_guard<std::mutex> G1(FLockPooled);
  std::lock_guard<std::mutex> G2(FLockTaken);
  return FPooledCount + FTakenCount;
}

// The caller must hold FLockTaken.
void TNvConnectionPool::IncTakenCount() { ++FTakenCount; }

void TNvConnectionPool::SetBusy(bool /*Free*/) { FBusyChanged.notify_all(); }

TNvSecureConnection *TNvConnectionPool::GetConnection() {
  {
    // Reserves a slot before looking for a connection, so the limit also covers those still being
    // built. With MaxPoolSize 5 and 5 taken, the caller sleeps until the count falls to 4, then
    // raises it to 5; after FBusyWaitMs it gives up.
    std::unique_lock<std::mutex> Lock(FLockTaken);
    if (!FBusyChanged.wait_for(Lock, std::chrono::milliseconds(FBusyWaitMs),
                               [this] { return FTakenCount < FParams.MaxPoolSize; })) {
      throw Exception("Maximum connections reached in pool");
    }
    IncTakenCount();
  }
  TNvSecureConnection *Connection = nullptr;
  for (;;) {
    Integer Version = 0;
    Connection = TakeFromPool(Version, false);
    if (Connection == nullptr) {
      break;
    }
    if (Connection->FPoolVersion >= FInvalidateVersion || CheckConnection(*Connection)) {
      break;
    }
    // True keeps the slot reserved above for the next candidate or the new connection.
    ReleaseConnection(Connection, true);
  }
  if (Connection == nullptr) {
    auto *New = new TNvSecureConnection();
    try {
      New->CreateVio(FParams);
    } catch (...) {
      // The slot must be given back too, or each failed creation would shrink the pool by one.
      TRkWebHandler::Release(New);
      std::lock_guard<std::mutex> Guard(FLockTaken);
      --FTakenCount;
      SetBusy(true);
      throw;
    }
    Connection = New;
  }
  Connection->FPool = this;
  // Lets PutConnection see whether FInvalidateVersion rose while the connection was lent.
  Connection->FPoolVersion = FInvalidateVersion;
  return Connection;
}

// Takes the entry at the head of the ring, with its stamp in Version. CountAsTaken also moves it
// into the taken count; GetConnection passes false because it has counted already. Null means an
// empty ring or, when counting, no free slot.
TNvSecureConnection *TNvConnectionPool::TakeFromPool(Integer &Version, bool CountAsTaken) {
  std::lock_guard<std::mutex> G1(FLockPooled);
  std::unique_lock<std::mutex> G2(FLockTaken, std::defer_lock);
  if (CountAsTaken) {
    G2.lock();
    if (FTakenCount >= FParams.MaxPoolSize) {
      return nullptr;
    }
  }
  if (FPooledCount == 0) {
    return nullptr;
  }
  TNvSecureConnection *C = FPooled[FHead];
  Version = FVersions[FHead];
  FPooled[FHead] = nullptr;
  FHead = (FHead + 1) % static_cast<Integer>(FPooled.size());
  --FPooledCount;
  if (CountAsTaken) {
    IncTakenCount();
  }
  return C;
}

void TNvConnectionPool::PutToPool(TNvSecureConnection *Connection, Integer Version) {
  {
    // The connection enters the ring before its taken slot is freed. The other way round, a waiter
    // could get the slot, find the ring empty and open one connection too many.
    std::lock_guard<std::mutex> Guard(FLockPooled);
    FPooled[FTail] = Connection;
    FVersions[FTail] = Version;
    // With 4 slots, FTail goes from 3 back to 0.
    FTail = (FTail + 1) % static_cast<Integer>(FPooled.size());
    ++FPooledCount;
  }
  std::lock_guard<std::mutex> Guard(FLockTaken);
  --FTakenCount;
  SetBusy(true);
}

void TNvConnectionPool::ReleaseConnection(TNvSecureConnection *&Connection, bool KeepTakenCount) {
  try {
    // Cleared first, so that Disconnect does not hand the connection to the pool again.
    Connection->FPool = nullptr;
    Connection->Disconnect();
  } catch (...) {
  }
  // A block of its own, so the reference is dropped even if the block above threw.
  try {
    TRkWebHandler::Release(Connection);
  } catch (...) {
  }
  Connection = nullptr;
  if (!KeepTakenCount) {
    std::lock_guard<std::mutex> Guard(FLockTaken);
    --FTakenCount;
    SetBusy(true);
  }
}

bool TNvConnectionPool::CheckLifeTime(const TNvSecureConnection &Connection) const {
  // A limit of 0 means none. An age equal to the limit still passes: with 30000, an interval of
  // 30000 is kept and 30001 is not.
  return FParams.ConnectionLifeTime == 0 || GetTickInterval(Connection.FConnectionTime, GetTickCount()) <=
                                                static_cast<Cardinal>(FParams.ConnectionLifeTime);
}

bool TNvConnectionPool::CheckConnection(TNvSecureConnection &Connection) {
  const bool Ok = Connection.CheckIsConnected();
  // Marks the connection as checked, so it is not tested again until FInvalidateVersion moves on.
  // Callers release one that failed.
  Connection.FPoolVersion = FInvalidateVersion;
  return Ok;
}

bool TNvConnectionPool::PutConnection(TNvSecureConnection *Connection) {
  QN_ASSERT(Connection != nullptr && Connection->FPool.load() == this, u"Connection of this pool");
  Connection->FPool = nullptr;
  // Expired or closed connections are released; one lent before FInvalidateVersion rose must also
  // pass CheckConnection.
  if (!CheckLifeTime(*Connection) || !Connection->IsConnected() ||
      (Connection->FPoolVersion < FInvalidateVersion && !CheckConnection(*Connection))) {
    ReleaseConnection(Connection, false);
    return false;
  }
  Integer Stamp;
  {
    std::lock_guard<std::mutex> Guard(FLockVersion);
    // Each return gets the next number, so Validate can tell recent returns from old ones without
    // a clock.
    Stamp = ++FVersion;
  }
  PutToPool(Connection, Stamp);
  return true;
}

void TNvConnectionPool::Validate() {
  Integer Current;
  {
    std::lock_guard<std::mutex> Guard(FLockVersion);
    Current = FVersion;
  }
  // FStatistics holds FVersion as earlier passes saw it: entry 0 from the last pass, entry 7 from
  // eight passes ago.
  const Integer Recent = FStatistics[0];
  const Integer Old = FStatistics[7];
  std::move_backward(FStatistics.begin(), FStatistics.end() - 1, FStatistics.end());
  FStatistics[0] = Current;
  // Closes about an eighth of the surplus over MinPoolSize found last time, so the pool shrinks
  // gradually. With 12 idle, MinPoolSize 0 and FDoomedCount 10, Close is 16 / 8 = 2 and the new
  // FDoomedCount is 12 - 0 - 2 = 10.
  const Integer Close = (FDoomedCount + 6) / 8;
  FDoomedCount = PooledConnectionsCount() - FParams.MinPoolSize - Close;
  Integer Closed = 0;
  // One look at each connection idle when the pass began; kept ones go back to the tail.
  for (Integer N = PooledConnectionsCount(); N > 0; --N) {
    Integer Version = 0;
    TNvSecureConnection *C = TakeFromPool(Version, true);
    if (C == nullptr) {
      break;
    }
    // With Old 20 and Recent 50, stamp 20 is closed as unused for eight passes, 35 must pass
    // CheckConnection, and 51 is kept unasked if its FPoolVersion is current. CheckLifeTime
    // applies to all that are newer than Old.
    const bool Keep = Version > Old && CheckLifeTime(*C) &&
                      ((Version > Recent && C->FPoolVersion >= FInvalidateVersion) || CheckConnection(*C));
    if (Keep) {
      // The old stamp goes back with it, so a pass does not make the connection look freshly used.
      PutToPool(C, Version);
    } else {
      ReleaseConnection(C, false);
      ++Closed;
    }
  }
  // Connections closed above count towards Close; only the remainder is closed here.
  while (Closed < Close) {
    Integer Version = 0;
    TNvSecureConnection *C = TakeFromPool(Version, true);
    if (C == nullptr) {
      break;
    }
    ReleaseConnection(C, false);
    ++Closed;
  }
}

void TNvConnectionPool::ReleaseAll() {
  for (;;) {
    Integer Version = 0;
    TNvSecureConnection *C = TakeFromPool(Version, true);
    if (C == nullptr) {
      return;
    }
    ReleaseConnection(C, false);
  }
}

// ---- TNvConnectionPoolManager -------------------------------------------------------------

namespace {

std::mutex &ManagerLock() {
  static std::mutex Lock;
  return Lock;
}

std::unique_ptr<TNvConnectionPoolManager> &ManagerInstance() {
  static std::unique_ptr<TNvConnectionPoolManager> Instance;
  return Instance;
}

}  // namespace

TNvConnectionPoolManager::TNvConnectionPoolManager() {
  FValidateThread = std::thread([this] { ValidateLoop(); });
}

TNvConnectionPoolManager::~TNvConnectionPoolManager() {
  {
    // Setting the flag under FEventLock keeps the thread from missing the wake-up between its test
    // and its sleep.
    std::lock_guard<std::mutex> Guard(FEventLock);
    FTerminated = true;
  }
  FEvent.notify_all();
  if (FValidateThread.joinable()) {
    FValidateThread.join();
  }
  ClearPools();
}

void TNvConnectionPoolManager::ValidateLoop() {
  // An exception leaving a thread function would end the process; here it ends the loop.
  try {
    Integer Elapsed = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> Lock(FEventLock);
        // The duration of the last pass is taken off the wait: 200 ms of work leaves
        // ValidateInterval - 200. A pass longer than the interval skips the wait, hence the
        // separate test of FTerminated below.
        if (Elapsed < ValidateInterval && FEvent.wait_for(Lock, std::chrono::milliseconds(ValidateInterval - Elapsed),
                                                          [this] { return FTerminated; })) {
          return;
        }
        if (FTerminated) {
          return;
        }
      }
      const Cardinal Start = GetTickCount();
      {
        std::lock_guard<std::mutex> Guard(FLockList);
        // Runs backwards so that erasing a pool does not shift those still to be visited.
        for (size_t I = FPools.size(); I-- > 0;) {
          FPools[I]->Validate();
          if (FPools[I]->FBusyCount == 0 && FPools[I]->TotalConnectionsCount() == 0) {
            FPools.erase(FPools.begin() + static_cast<std::ptrdiff_t>(I));
          }
        }
      }
      Elapsed = static_cast<Integer>(GetTickInterval(Start, GetTickCount()));
    }
  } catch (...) {
  }
}

TNvConnectionPool *TNvConnectionPoolManager::GetPool(const TNvSecureConnectionParameters &Params) {
  std::lock_guard<std::mutex> Guard(FLockList);
  for (auto &P : FPools) {
    if (P->FParams.Equals(&Params)) {
      // Raised under the same lock as the lookup, so the pool cannot be erased before the caller
      // uses it. Each GetPool needs one ReleasePool.
      ++P->FBusyCount;
      return P.get();
    }
  }
  FPools.push_back(std::make_unique<TNvConnectionPool>(this, Params));
  ++FPools.back()->FBusyCount;
  return FPools.back().get();
}

void TNvConnectionPoolManager::ReleasePool(TNvConnectionPool *Pool) {
  std::lock_guard<std::mutex> Guard(FLockList);
  --Pool->FBusyCount;
}

void TNvConnectionPoolManager::ClearPools() {
  for (;;) {
    {
      std::lock_guard<std::mutex> Guard(FLockList);
      for (size_t I = FPools.size(); I-- > 0;) {
        if (FPools[I]->FBusyCount == 0) {
          FPools.erase(FPools.begin() + static_cast<std::ptrdiff_t>(I));
        }
      }
      if (FPools.empty()) {
        return;
      }
    }
    // Sleeps with FLockList free, so that ReleasePool can bring the remaining counts down to 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TNvSecureConnection *TNvConnectionPoolManager::GetConnection(const TNvSecureConnectionParameters &Params) {
  TNvConnectionPoolManager *M;
  {
    std::lock_guard<std::mutex> Guard(ManagerLock());
    if (ManagerInstance() == nullptr) {
      ManagerInstance() = std::make_unique<TNvConnectionPoolManager>();
    }
    M = ManagerInstance().get();
  }
  TNvConnectionPool *Pool = M->GetPool(Params);
  try {
    // Callers of one pool queue here, so a total wait can exceed FBusyWaitMs.
    std::lock_guard<std::mutex> Guard(Pool->FLockGet);
    TNvSecureConnection *C = Pool->GetConnection();
    M->ReleasePool(Pool);
    return C;
  } catch (...) {
    // Without this, a failed request would leave FBusyCount raised and ClearPools would wait
    // forever.
    M->ReleasePool(Pool);
    throw;
  }
}

void TNvConnectionPoolManager::Clear() {
  // Stays held while ClearPools waits, so new GetConnection calls block until it is done.
  std::lock_guard<std::mutex> Guard(ManagerLock());
  if (ManagerInstance() != nullptr) {
    ManagerInstance()->ClearPools();
  }
}

void TNvConnectionPoolManager::Shutdown() {
  // Declared outside the block, so the manager is destroyed after ManagerLock is released; its
  // destructor joins the thread and waits for busy pools. A later GetConnection builds a new
  // manager.
  std::unique_ptr<TNvConnectionPoolManager> M;
  {
    std::lock_guard<std::mutex> Guard(ManagerLock());
    M = std::move(ManagerInstance());
  }
}

// Creates nothing and leaves FBusyCount alone, so the result does not keep the pool alive.
TNvConnectionPool *TNvConnectionPoolManager::FindPool(const TNvSecureConnectionParameters &Params) {
  std::lock_guard<std::mutex> Guard(ManagerLock());
  if (ManagerInstance() == nullptr) {
    return nullptr;
  }
  std::lock_guard<std::mutex> G2(ManagerInstance()->FLockList);
  for (auto &P : ManagerInstance()->FPools) {
    if (P->FParams.Equals(&Params)) {
      return P.get();
    }
  }
  return nullptr;
}

Integer TNvConnectionPoolManager::PoolCount() {
  std::lock_guard<std::mutex> Guard(ManagerLock());
  if (ManagerInstance() == nullptr) {
    return 0;
  }
  std::lock_guard<std::mutex> G2(ManagerInstance()->FLockList);
  return static_cast<Integer>(ManagerInstance()->FPools.size());
}

}  // namespace qn
