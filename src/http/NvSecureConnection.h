// The connections of the HTTP client: one plain or TLS channel to a host and port, and a
// process-wide pool of idle connections per parameter set with a validation thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "http/RkWebHandler.h"
#include "net/RkVioHandler.h"
#include "net/RkVioOptions.h"

namespace qn {

// TNvSecureConnectionParameters: what a connection connects to and how its pool behaves.
class TNvSecureConnectionParameters {
 public:
  TNvSecureConnectionParameters() = default;
  TNvSecureConnectionParameters(const TNvSecureConnectionParameters &) = default;
  TNvSecureConnectionParameters &operator=(const TNvSecureConnectionParameters &) = default;

  // Equals: the same pool. Text fields compare without regard to case. The read/write
  // time-out and the TLS options count too: a connection opened with relaxed trust must
  // never serve a request that asks for verification.
  bool Equals(const TNvSecureConnectionParameters *Other) const;

  TProxyOptions ProxyOptions;
  TSSLOptions SSLOptions;
  Integer MinPoolSize = 0;
  Integer MaxPoolSize = 100;
  // ConnectionLifeTime: milliseconds; 0 = unlimited.
  Integer ConnectionLifeTime = 0;
  String ConnectionGroupName;
  String ProviderName;
  String BindAddress;
  String Hostname;
  Integer Port = 0;
  TIPVersion IPVersion = TIPVersion::ivIPv4;
  // Timeout: read/write time-out in seconds.
  Integer Timeout = 0;
  bool IsSecure = false;
  // IOHandler: runs TLS for secure connections; not owned, not part of Equals.
  TRkIOHandler *IOHandler = nullptr;
};

class TNvConnectionPool;

// TNvSecureConnection: a reference-counted client connection. A plain one runs over a TCP
// transport; a secure one over a transport of the parameters' I/O handler, switched to TLS
// by SetIsSecure(true) once the channel (or a proxy tunnel) is open.
class TNvSecureConnection final : public TRkWebHandler {
 public:
  TNvSecureConnection() = default;
  ~TNvSecureConnection() override;

  // CreateVio: builds the transport; connects nothing. Raises "Secure connection is already
  // created" the second time, "Secure connection is not available" for a secure set without
  // I/O handler.
  void CreateVio(const TNvSecureConnectionParameters &Params);
  // InitVio: adopts an already open TCP transport instead.
  void InitVio(const TNvSecureConnectionParameters &Params, std::unique_ptr<TRkVio> AVio);
  void Connect(const TNvCancellationToken *Token = nullptr);
  // Disconnect: acts once; a connection lent out by a pool is handed back (and discarded).
  void Disconnect();
  void Abort() override;
  bool CheckIsConnected();
  void TryReturnToPool() override;

  Integer InternalWrite(const Byte *Buffer, Integer Offset, Integer Count) override;
  bool IsValid() override;
  [[noreturn]] void RaiseLastError() override;
  Integer ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) override;
  bool WaitForData(Integer MillisecondsTimeout) override;
  bool IsSecure() override;
  void SetIsSecure(bool Value);
  void SetReadWriteTimeout(Integer Value);

  bool IsConnected() const noexcept { return FIsConnected.load(); }
  TRkVio *Vio() const noexcept { return FVio.get(); }

 private:
  friend class TNvConnectionPool;
  void CloseTransport() noexcept;

  std::mutex FLock;
  std::unique_ptr<TRkVio> FVio;
  bool FIsSecure = false;
  Cardinal FConnectionTime = 0;
  Integer FPoolVersion = 0;
  std::atomic<TNvConnectionPool *> FPool{nullptr};
  std::atomic<bool> FIsConnected{false};
  std::atomic<bool> FIsDisconnected{false};
};

class TNvConnectionPoolManager;

// TNvConnectionPool: idle connections of one parameter set in a ring of MaxPoolSize slots.
class TNvConnectionPool {
 public:
  static constexpr Integer BusyWaitMs = 30000;

  TNvConnectionPool(TNvConnectionPoolManager *Manager, const TNvSecureConnectionParameters &Params);
  ~TNvConnectionPool();
  TNvConnectionPool(const TNvConnectionPool &) = delete;
  TNvConnectionPool &operator=(const TNvConnectionPool &) = delete;

  // GetConnection: an idle connection (probed first when the pool was invalidated since it
  // was last checked) or a new one, not yet connected. Waits up to BusyWaitMs for a free
  // slot, then raises "Maximum connections reached in pool".
  TNvSecureConnection *GetConnection();
  // PutConnection: keeps a connected, young enough connection for reuse (true) or releases it.
  bool PutConnection(TNvSecureConnection *Connection);
  void Invalidate() { ++FInvalidateVersion; }
  // Validate: one validation pass (the manager's thread runs one every 30 s).
  void Validate();

  const TNvSecureConnectionParameters &ConnectionParameters() const noexcept { return FParams; }
  std::mutex &LockGet() noexcept { return FLockGet; }
  Integer BusyCount() const noexcept { return FBusyCount; }
  Integer PooledConnectionsCount();
  Integer TotalConnectionsCount();
  void SetBusyWait(Integer Milliseconds) noexcept { FBusyWaitMs = Milliseconds; }

 private:
  friend class TNvConnectionPoolManager;
  void ReleaseAll();
  TNvSecureConnection *TakeFromPool(Integer &Version, bool CountAsTaken);
  void PutToPool(TNvSecureConnection *Connection, Integer Version);
  void ReleaseConnection(TNvSecureConnection *&Connection, bool KeepTakenCount);
  bool CheckLifeTime(const TNvSecureConnection &Connection) const;
  bool CheckConnection(TNvSecureConnection &Connection);
  void IncTakenCount();
  void SetBusy(bool Free);

  TNvConnectionPoolManager *FManager;
  TNvSecureConnectionParameters FParams;
  std::mutex FLockGet;
  Integer FBusyCount = 0;
  std::vector<TNvSecureConnection *> FPooled;
  std::vector<Integer> FVersions;
  Integer FPooledCount = 0;
  Integer FHead = 0;
  Integer FTail = 0;
  Integer FVersion = 0;
  std::array<Integer, 8> FStatistics{};
  Integer FDoomedCount = 0;
  std::atomic<Integer> FInvalidateVersion{0};
  std::mutex FLockPooled;
  std::mutex FLockTaken;
  std::condition_variable FBusyChanged;
  std::mutex FLockVersion;
  Integer FTakenCount = 0;
  Integer FBusyWaitMs = BusyWaitMs;
};

// TNvConnectionPoolManager: the process-wide set of pools, created by the first pooled
// request, with a thread validating every pool every ValidateInterval milliseconds.
class TNvConnectionPoolManager {
 public:
  static constexpr Integer ValidateInterval = 30000;

  // GetConnection: a connection from the pool of Params (created on first use).
  static TNvSecureConnection *GetConnection(const TNvSecureConnectionParameters &Params);
  // Clear: frees every pool no caller is inside of.
  static void Clear();
  // Shutdown: stops the validation thread and frees the manager with its pools.
  static void Shutdown();
  // Pool: the pool of Params, or null (for inspection).
  static TNvConnectionPool *FindPool(const TNvSecureConnectionParameters &Params);
  static Integer PoolCount();

  TNvConnectionPoolManager();
  ~TNvConnectionPoolManager();

 private:
  TNvConnectionPool *GetPool(const TNvSecureConnectionParameters &Params);
  void ReleasePool(TNvConnectionPool *Pool);
  void ClearPools();
  void ValidateLoop();

  std::vector<std::unique_ptr<TNvConnectionPool>> FPools;
  std::mutex FLockList;
  std::mutex FEventLock;
  std::condition_variable FEvent;
  bool FTerminated = false;
  std::thread FValidateThread;
};

}  // namespace qn
