/*
 * Delivers the server's LISTEN notifications to registered callbacks over a separate connection
 * that each handler keeps for this purpose. The handler's own thread waits on that connection and
 * posts what arrives to a dispatcher thread shared by the process, which looks up the callbacks
 * and runs them. FLockConnection decides who uses the connection: the waiting loop, or a caller
 * that interrupts the loop to run LISTEN or UNLISTEN and then gives the connection back.
 * Registering the first name starts the connection and its thread, and removing the last name
 * stops them.
 */
#include "pg/PgSQLNotifications.h"

#include <algorithm>
#include <deque>

#include "pg/PgSQLConnection.h"
#include "pg/PgSQLInfo.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

// The notification thread: one per process, started by the first listening handler and
// ended with the last. Handlers post what their waiting threads receive; the thread runs
// the callbacks in the order the notifications came.
class TNotificationDispatcher {
 public:
  // The generation tells a running thread whether it is still wanted. The first AddUser moves it
  // from 0 to 1 and starts Run(1); the last ReleaseUser moves it to 2, so Run(1) returns, and the
  // next AddUser starts Run(3).
  void AddUser() {
    std::lock_guard<std::mutex> L(FMutex);
    if (FUsers++ == 0) {
      const UInt64 Gen = ++FGeneration;
      // A thread of an earlier generation ended by its own callback may still be
      // finishing: it was detached and leaves on its own.
      if (FThread.joinable()) {
        FThread.detach();
      }
      FThread = std::thread([this, Gen] { Run(Gen); });
    }
  }

  void ReleaseUser() {
    std::thread Old;
    {
      std::lock_guard<std::mutex> L(FMutex);
      if (FUsers == 0) {
        return;
      }
      if (--FUsers > 0) {
        return;
      }
      // Queued notifications die with the thread.
      ++FGeneration;
      FQueue.clear();
      FChanged.notify_all();
      Old = std::move(FThread);
    }
    // Joined only after FMutex is released, because Run needs that mutex to notice the new
    // generation. When the last user leaves from inside a callback, this is the notification
    // thread itself, which cannot join itself and is detached instead.
    if (Old.joinable()) {
      if (Old.get_id() == std::this_thread::get_id()) {
        Old.detach();
      } else {
        Old.join();
      }
    }
  }

  void Post(TPgSQLNotificationsHandler *Handler, TPgSQLNotification &&N) {
    std::lock_guard<std::mutex> L(FMutex);
    if (FUsers == 0) {
      return;
    }
    FQueue.push_back({Handler, std::move(N)});
    // Purge waits on the same condition variable as Run, so waking a single waiter could pick the
    // wrong one.
    FChanged.notify_all();
  }

  // Purge: drops what is queued for Handler and waits until no callback of it runs (unless
  // called from such a callback).
  void Purge(TPgSQLNotificationsHandler *Handler) {
    std::unique_lock<std::mutex> L(FMutex);
    std::erase_if(FQueue, [Handler](const TItem &I) { return I.Handler == Handler; });
    // A callback that stops its own handler gets here on the notification thread; waiting for
    // FCurrent to change would then be waiting for itself.
    if (FCurrentThread == std::this_thread::get_id()) {
      return;
    }
    FChanged.wait(L, [&] { return FCurrent != Handler; });
  }

 private:
  // The handler is a plain pointer, not owned, so a handler must be purged before it is destroyed.
  struct TItem {
    TPgSQLNotificationsHandler *Handler;
    TPgSQLNotification N;
  };

  void Run(UInt64 Gen) {
    std::unique_lock<std::mutex> L(FMutex);
    for (;;) {
      FChanged.wait(L, [&] { return Gen != FGeneration || !FQueue.empty(); });
      if (Gen != FGeneration) {
        return;
      }
      TItem Item = std::move(FQueue.front());
      FQueue.pop_front();
      // Set under the same lock that took the item off the queue, so Purge finds a notification
      // either still queued or as the current one, never in between.
      FCurrent = Item.Handler;
      FCurrentThread = std::this_thread::get_id();
      L.unlock();
      try {
        Item.Handler->DispatchNotification(Item.N.PID, Item.N.Name, Item.N.Message);
      } catch (...) {
        // A failing callback must not end the thread that serves every handler.
      }
      L.lock();
      FCurrent = nullptr;
      FCurrentThread = std::thread::id();
      FChanged.notify_all();
    }
  }

  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<TItem> FQueue;
  std::thread FThread;
  Integer FUsers = 0;
  UInt64 FGeneration = 0;
  TPgSQLNotificationsHandler *FCurrent = nullptr;
  std::thread::id FCurrentThread;
};

// Never destroyed: a detached notification thread may still be leaving at process exit.
TNotificationDispatcher &Dispatcher() {
  static TNotificationDispatcher *D = new TNotificationDispatcher();
  return *D;
}

}  // namespace

TPgSQLNotificationsHandler::TPgSQLNotificationsHandler(TPgSQLConnection &BaseConnection)
    : FBaseConnection(BaseConnection), FConnection(std::make_unique<TPgSQLConnection>()) {}

TPgSQLNotificationsHandler::~TPgSQLNotificationsHandler() {
  try {
    if (FThread.joinable() || FUsesDispatcher) {
      Stop();
    }
  } catch (...) {
    // Closing a broken listening connection may fail; the thread is gone either way.
  }
  if (FThread.joinable()) {
    FThread.join();
  }
  // While other handlers keep the dispatcher running, the listening thread can still post after
  // the purge in Stop. With that thread joined nothing more can arrive, so this purge is final.
  Dispatcher().Purge(this);
}

String TPgSQLNotificationsHandler::Normalize(const String &Name) {
  return PgSQLInfo().NormalizeName(Name, false, true);
}

// Doubles embedded quotes so the name stays one quoted identifier: a"b becomes "a""b".
String TPgSQLNotificationsHandler::QuoteChannel(const String &Name) {
  String Result = u"\"";
  for (WideChar C : Name) {
    if (C == u'"') {
      Result += u'"';
    }
    Result += C;
  }
  return Result + u"\"";
}

// The comparison is exact, so Name must already be normalized, and the caller holds FEventsLock.
// Answers -1 when the name is not registered.
std::ptrdiff_t TPgSQLNotificationsHandler::IndexOfEvent(const String &Name) const {
  for (size_t I = 0; I < FEvents.size(); ++I) {
    if (FEvents[I].EventName == Name) {
      return static_cast<std::ptrdiff_t>(I);
    }
  }
  return -1;
}

bool TPgSQLNotificationsHandler::Listening() const { return FThread.joinable() && FConnection->GetConnected(); }

void TPgSQLNotificationsHandler::RegisterEvents(const std::vector<String> &Events,
                                                const TPgSQLNotificationEvent &Callback) {
  try {
    for (const String &Event : Events) {
      const String Name = Normalize(Event);
      std::ptrdiff_t Index;
      {
        std::lock_guard<std::mutex> L(FEventsLock);
        Index = IndexOfEvent(Name);
      }
      if (Index < 0) {
        // Runs without FEventsLock, so dispatching goes on during the round trip. The name is
        // added only after LISTEN succeeds; if it throws, FEvents has no entry for it.
        Listen(Name);
        std::lock_guard<std::mutex> L(FEventsLock);
        FEvents.push_back({Name, {}});
        Index = static_cast<std::ptrdiff_t>(FEvents.size()) - 1;
      }
      std::lock_guard<std::mutex> L(FEventsLock);
      FEvents[static_cast<size_t>(Index)].Callbacks.push_back(Callback);
    }
  } catch (...) {
    ReleaseConnection();
    throw;
  }
  ReleaseConnection();
}

void TPgSQLNotificationsHandler::UnregisterEvents(const std::vector<String> &Events, const void *Owner) {
  try {
    std::vector<String> Removed;
    bool NoneLeft;
    {
      std::lock_guard<std::mutex> L(FEventsLock);
      for (const String &Event : Events) {
        const String Name = Normalize(Event);
        const std::ptrdiff_t Index = IndexOfEvent(Name);
        if (Index < 0) {
          continue;
        }
        TEventInfo &Info = FEvents[static_cast<size_t>(Index)];
        auto It = std::find_if(Info.Callbacks.begin(), Info.Callbacks.end(),
                               [Owner](const TPgSQLNotificationEvent &E) { return E.Owner == Owner; });
        if (Info.Callbacks.size() < 2) {
          FEvents.erase(FEvents.begin() + Index);
          Removed.push_back(Name);
        } else if (It != Info.Callbacks.end()) {
          Info.Callbacks.erase(It);
        }
      }
      NoneLeft = FEvents.empty();
    }
    // UNLISTEN is sent only while other names remain; with none left, closing the connection ends
    // the listening.
    if (!NoneLeft) {
      for (const String &Name : Removed) {
        Unlisten(Name);
      }
    } else if (FThread.joinable()) {
      Stop();
    }
  } catch (...) {
    ReleaseConnection();
    throw;
  }
  ReleaseConnection();
}

void TPgSQLNotificationsHandler::ReleaseConnection() {
  if (FConnectionIsLocked) {
    FConnectionIsLocked = false;
    FLockConnection.unlock();
  }
}

void TPgSQLNotificationsHandler::Start() {
  FConnection->Assign(FBaseConnection);
  FConnection->SetOnNotification(
      [this](const String &Name, Integer PID, const String &Message) { Receive(Name, PID, Message); });
  FConnection->Connect(String());
  if (FConnection->GetProtocol() == nullptr) {
    throw EAssertionFailed("The listening connection has no protocol engine");
  }
  // Taken before the thread exists, so the new loop blocks on it until the caller has sent its
  // LISTEN and calls ReleaseConnection.
  FLockConnection.lock();
  FConnectionIsLocked = true;
  Dispatcher().AddUser();
  FUsesDispatcher = true;
  FTerminated = false;
  FThread = std::thread([this] { ThreadBody(); });
}

void TPgSQLNotificationsHandler::Listen(const String &Name) {
  if (!FConnection->GetConnected()) {
    Start();
  } else if (!FConnectionIsLocked) {
    LockConnection();
  }
  FConnection->ExecuteSQL(u"LISTEN " + QuoteChannel(Name));
}

void TPgSQLNotificationsHandler::Unlisten(const String &Name) {
  if (!FConnectionIsLocked) {
    LockConnection();
  }
  FConnection->ExecuteSQL(u"UNLISTEN " + QuoteChannel(Name));
}

// Clearing FAllowLock keeps the loop from taking the connection again once it has been woken.
// After the lock is won the flag is set back, and the thread then blocks on FLockConnection itself
// until ReleaseConnection.
void TPgSQLNotificationsHandler::LockConnection() {
  bool InLoop;
  {
    std::lock_guard<std::mutex> L(FAllowLockMutex);
    FAllowLock = false;
    InLoop = FInLoop;
  }
  // Only a loop that runs, or is about to, is woken: a wake-up nobody reads would leave
  // its answer in the stream for the next statement.
  if (InLoop) {
    FConnection->GetProtocol()->TerminateMessageLoop();
  }
  FLockConnection.lock();
  {
    std::lock_guard<std::mutex> L(FAllowLockMutex);
    FAllowLock = true;
  }
  FAllowLockChanged.notify_all();
  FConnectionIsLocked = true;
}

void TPgSQLNotificationsHandler::Stop() {
  if (FUsesDispatcher) {
    FUsesDispatcher = false;
    Dispatcher().Purge(this);
    Dispatcher().ReleaseUser();
  }
  FTerminated = true;
  try {
    if (!FConnectionIsLocked && FThread.joinable()) {
      LockConnection();
    }
    FConnection->Disconnect();
  } catch (...) {
    ReleaseConnection();
    {
      // LockConnection may have thrown while FAllowLock was still false; the thread could be
      // asleep on that condition and must be woken before the join.
      std::lock_guard<std::mutex> L(FAllowLockMutex);
      FAllowLock = true;
    }
    FAllowLockChanged.notify_all();
    if (FThread.joinable()) {
      FThread.join();
    }
    throw;
  }
  // The thread may be blocked on FLockConnection, so it is released before the join.
  ReleaseConnection();
  if (FThread.joinable()) {
    FThread.join();
  }
}

void TPgSQLNotificationsHandler::ThreadBody() {
  TPgSQLProtocol *Protocol = FConnection->GetProtocol();
  while (!FTerminated) {
    {
      std::unique_lock<std::mutex> L(FAllowLockMutex);
      FAllowLockChanged.wait(L, [&] { return FAllowLock || FTerminated; });
    }
    if (FTerminated) {
      break;
    }
    std::lock_guard<std::mutex> Own(FLockConnection);
    {
      // LockConnection may have cleared FAllowLock while this thread waited for FLockConnection,
      // hence the second check. FInLoop is set under the same mutex, so a locker either stops the
      // loop here or sees that it must wake it.
      std::lock_guard<std::mutex> L(FAllowLockMutex);
      if (!FAllowLock || FTerminated || !FConnection->GetConnected()) {
        continue;
      }
      FInLoop = true;
    }
    try {
      Protocol->ProcessMessageQueue(0, false, true);
    } catch (...) {
      // The thread ends after a failed read; FInLoop is cleared first so that a later
      // LockConnection sends no wake-up.
      std::lock_guard<std::mutex> L(FAllowLockMutex);
      FInLoop = false;
      return;
    }
    std::lock_guard<std::mutex> L(FAllowLockMutex);
    FInLoop = false;
  }
}

void TPgSQLNotificationsHandler::Receive(const String &Name, Integer PID, const String &Message) {
  Dispatcher().Post(this, TPgSQLNotification{PID, Name, Message});
}

void TPgSQLNotificationsHandler::DispatchNotification(Integer PID, const String &Name, const String &Message) {
  std::vector<TPgSQLNotificationEvent> Callbacks;
  {
    std::lock_guard<std::mutex> L(FEventsLock);
    const std::ptrdiff_t Index = IndexOfEvent(Name);
    if (Index < 0) {
      return;
    }
    // Copied so the callbacks run without FEventsLock and may register or unregister events
    // themselves. A callback removed after the copy is still called for this notification.
    Callbacks = FEvents[static_cast<size_t>(Index)].Callbacks;
  }
  for (const TPgSQLNotificationEvent &E : Callbacks) {
    if (E.Call) {
      E.Call(Name, PID, Message);
    }
  }
}

}  // namespace qn
