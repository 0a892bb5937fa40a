// TPgSQLNotificationsHandler: callbacks for LISTEN/NOTIFY channels. The handler listens on a
// second connection made with the settings of a base connection; a waiting thread reads its
// NotificationResponse messages and queues them, and one process-wide notification thread
// runs the registered callbacks, so callbacks never run on the waiting thread and never
// block it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/System.h"

namespace qn {

class TPgSQLConnection;

// TPgSQLNotificationEvent: one callback; Owner identifies it for UnregisterEvents.
struct TPgSQLNotificationEvent {
  const void *Owner = nullptr;
  std::function<void(const String &Name, Integer PID, const String &Message)> Call;
};

struct TPgSQLNotification {
  Integer PID = 0;
  String Name;
  String Message;
};

class TPgSQLNotificationsHandler {
 public:
  explicit TPgSQLNotificationsHandler(TPgSQLConnection &BaseConnection);
  ~TPgSQLNotificationsHandler();
  TPgSQLNotificationsHandler(const TPgSQLNotificationsHandler &) = delete;
  TPgSQLNotificationsHandler &operator=(const TPgSQLNotificationsHandler &) = delete;

  // RegisterEvents: Callback for each channel (names are identifiers: unquoted ones fold to
  // lower case); the first callback of a channel sends its LISTEN.
  void RegisterEvents(const std::vector<String> &Events, const TPgSQLNotificationEvent &Callback);
  // UnregisterEvents: removes Owner's callback from each channel; a channel left without
  // callbacks is unlistened, and with no channel left the listening connection closes.
  void UnregisterEvents(const std::vector<String> &Events, const void *Owner);

  // Listening: the own connection is open and its waiting thread runs.
  bool Listening() const;
  // Connection: the listening connection (for its backend process id).
  TPgSQLConnection &Connection() noexcept { return *FConnection; }

  // DispatchNotification: runs the channel's callbacks in registration order; an unknown
  // channel is ignored. Called on the notification thread.
  void DispatchNotification(Integer PID, const String &Name, const String &Message);

 private:
  struct TEventInfo {
    String EventName;
    std::vector<TPgSQLNotificationEvent> Callbacks;
  };

  std::ptrdiff_t IndexOfEvent(const String &Name) const;
  void Start();
  void Stop();
  void Listen(const String &Name);
  void Unlisten(const String &Name);
  void LockConnection();
  void ReleaseConnection();
  void ThreadBody();
  void Receive(const String &Name, Integer PID, const String &Message);
  static String Normalize(const String &Name);
  static String QuoteChannel(const String &Name);

  TPgSQLConnection &FBaseConnection;
  std::unique_ptr<TPgSQLConnection> FConnection;
  // FEventsLock guards FEvents: the notification thread reads them while callers change them.
  mutable std::mutex FEventsLock;
  std::vector<TEventInfo> FEvents;
  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  // FLockConnection: held by whoever uses the listening connection (the waiting thread,
  // or a caller sending LISTEN or UNLISTEN).
  std::mutex FLockConnection;
  bool FConnectionIsLocked = false;
  // FAllowLock: false while a caller takes the connection away from the waiting thread.
  std::mutex FAllowLockMutex;
  std::condition_variable FAllowLockChanged;
  bool FAllowLock = true;
  // FInLoop: the waiting thread runs, or is about to run, its message loop.
  bool FInLoop = false;
  bool FUsesDispatcher = false;
};

}  // namespace qn
