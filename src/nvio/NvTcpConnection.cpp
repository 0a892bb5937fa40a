/*
 * Wraps a transport so that its single close handler becomes a chain, and runs a listening socket
 * on its own thread. The connection forwards its I/O to the transport; a close comes back through
 * a handler that shares TCloseLink with the connection and ends in DoClose. The server thread
 * binds and listens in its constructor, then waits in Execute until StartListen or the destructor
 * sets FStartWaiter. After that it accepts in a loop, handing new transports to AfterAccept, until
 * NeedStop, Terminate or a closed socket ends it.
 */
#include "nvio/NvTcpConnection.h"

#include <sys/socket.h>

#include "net/RkVio.h"
#include "nvbase/NvConsts.h"

namespace qn {

// The close handler installed in the transport reaches the connection through this link,
// which the connection's destructor cuts: a borrowed transport closing later never calls
// into a freed connection.
struct TNvTCPConnection::TCloseLink {
  // Held while the close handlers run, so a destructor on another thread waits for them to finish;
  // recursive, so that a handler may lock it again on its own thread.
  std::recursive_mutex Lock;
  TNvTCPConnection *Connection = nullptr;
  TVioNotifyEvent OldOnClose;
  // The transport fires a handler once per assignment: after that, it holds none.
  bool Fired = false;
};

TNvTCPConnection::TNvTCPConnection() : FVio(new TRkVioTcp), FIsVioOwner(true) { Attach(); }

TNvTCPConnection::TNvTCPConnection(TRkVioTcp *VioTcp, bool IsVioOwner) : FVio(VioTcp), FIsVioOwner(IsVioOwner) {
  if (VioTcp == nullptr) {
    throw ENvError(TNvErrorCode::seInvalidInputArgs);
  }
  Attach();
}

void TNvTCPConnection::Attach() {
  RegisterTransportExceptionClasses();
  FLink = std::make_shared<TCloseLink>();
  FLink->Connection = this;
  // Read before SetOnClose replaces it, or the former handler would be lost.
  FLink->OldOnClose = FVio->OnClose();
  // The lambda shares the link instead of capturing this, so it stays valid after the connection
  // is gone and then runs just the former handler.
  FVio->SetOnClose([Link = FLink](TRkVio &Sender) {
    std::lock_guard<std::recursive_mutex> Guard(Link->Lock);
    Link->Fired = true;
    if (Link->Connection != nullptr) {
      Link->Connection->DoClose(Sender, Link->OldOnClose);
    } else if (Link->OldOnClose) {
      Link->OldOnClose(Sender);
    }
  });
}

TNvTCPConnection::~TNvTCPConnection() {
  bool Fired;
  {
    // Once Connection is null the handler can no longer reach this object. The lock is released
    // before the transport is touched below.
    std::lock_guard<std::recursive_mutex> Guard(FLink->Lock);
    FLink->Connection = nullptr;
    Fired = FLink->Fired;
  }
  if (FIsVioOwner) {
    delete FVio;
  } else if (!Fired) {
    // Give the borrowed transport its former handler back; once fired it ran already.
    FVio->SetOnClose(FLink->OldOnClose);
  }
}

bool TNvTCPConnection::IsClosed() { return !FVio->Connected(); }

Integer TNvTCPConnection::Read(void *Buffer, Integer Count) {
  return FVio->ReadNoWait(static_cast<Byte *>(Buffer), 0, Count);
}

Integer TNvTCPConnection::Read(TBytes &Buffer, Integer Offset, Integer Count) {
  return FVio->ReadNoWait(Buffer.data(), Offset, Count);
}

Integer TNvTCPConnection::Write(const void *Buffer, Integer Count) {
  return FVio->Write(static_cast<const Byte *>(Buffer), 0, Count);
}

Integer TNvTCPConnection::Write(const TBytes &Buffer, Integer Offset, Integer Count) {
  return FVio->Write(Buffer.data(), Offset, Count);
}

void TNvTCPConnection::SetOnClose(TNotifyEvent Handler) {
  std::lock_guard<std::mutex> Guard(FHandlerLock);
  FOnClose = std::move(Handler);
}

void TNvTCPConnection::SetOnInternalClose(TNotifyEvent Handler) {
  std::lock_guard<std::mutex> Guard(FHandlerLock);
  FOnInternalClose = std::move(Handler);
}

void TNvTCPConnection::DoClose(TRkVio &Sender, const TVioNotifyEvent &OldOnClose) {
  TNotifyEvent Internal;
  TNotifyEvent External;
  {
    // Copied under the lock but called outside it: FHandlerLock is not recursive, so a handler
    // calling SetOnClose would otherwise deadlock.
    std::lock_guard<std::mutex> Guard(FHandlerLock);
    Internal = FOnInternalClose;
    External = FOnClose;
  }
  std::exception_ptr First;
  // Keeps the first exception: if Internal raises A and External raises B, OldOnClose still runs
  // and A is raised again at the end.
  auto Run = [&](const auto &Step) {
    try {
      Step();
    } catch (...) {
      if (!First) {
        First = std::current_exception();
      }
    }
  };
  if (Internal) {
    Run([&] { Internal(*this); });
  }
  if (External) {
    Run([&] { External(*this); });
  }
  if (OldOnClose) {
    Run([&] { OldOnClose(Sender); });
  }
  if (First) {
    std::rethrow_exception(First);
  }
}

// ---- TNvTCPServerThread --------------------------------------------------------------------

TNvTCPServerThread::TNvTCPServerThread(const TNvTCPServerThreadEvents &ThreadEvents, const String &ListenAddress,
                                       Integer Port, TIPVersion IPVersion, Integer Timeout, bool TCPKeepAlive,
                                       Integer ListenBacklog, Integer MaxAcceptedConnections)
    : FEvents(ThreadEvents), FMaxAcceptedConnections(MaxAcceptedConnections) {
  RegisterTransportExceptionClasses();
  FListenSocket = std::make_unique<TRkVioTcp>();
  FListenSocket->SetBindAddress(ListenAddress);
  FListenSocket->SetPort(Port);
  FListenSocket->SetIPVersion(IPVersion);
  FListenSocket->SetReceiveTimeout(Timeout);
  // Runs on the constructing thread, before the listening thread exists, while the socket is still
  // unbound.
  if (FEvents.BeforeBind) {
    FEvents.BeforeBind(*this);
  }
  FListenSocket->Bind();
  FListenSocket->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, TCPKeepAlive ? 1 : 0);
  FListenSocket->Listen(ListenBacklog);
  // Started last, so an exception above leaves no thread to join.
  FThread = std::thread([this] { Execute(); });
}

TNvTCPServerThread::~TNvTCPServerThread() {
  // The flag is set before the event, so a thread still waiting to start wakes up, sees it and
  // skips the accept loop.
  Terminate();
  FStartWaiter.SetEvent();
  try {
    FListenSocket->Close();
  } catch (...) {
  }
  if (FThread.joinable()) {
    FThread.join();
  }
}

bool TNvTCPServerThread::NeedStop() {
  // With a limit of 2, the test after the second accept ends the loop without asking
  // OnCheckIfStopListen.
  if (FMaxAcceptedConnections >= 1 && FAcceptedCount.load() >= FMaxAcceptedConnections) {
    return true;
  }
  bool Stop = false;
  if (FEvents.OnCheckIfStopListen) {
    FEvents.OnCheckIfStopListen(*this, Stop);
  }
  return Stop;
}

void TNvTCPServerThread::Execute() {
  try {
    FStartWaiter.WaitFor(INFINITE);
    if (!Terminated()) {
      if (FEvents.BeforeExecute) {
        FEvents.BeforeExecute(*this);
      }
      while (!Terminated() && !NeedStop()) {
        try {
          if (!FListenSocket->Connected()) {
            break;  // closed by the owner
          }
          if (!FListenSocket->WaitForData(-1) || Terminated()) {
            continue;
          }
          TSocketHandle NewSd;
          std::unique_ptr<TSockAddrBlock> From;
          FListenSocket->Accept(NewSd, From);
          // Counted before CreateNew and AfterAccept, so a connection that fails in either still
          // uses up the limit.
          FAcceptedCount.fetch_add(1);
          std::unique_ptr<TRkVioTcp> Vio = FListenSocket->CreateNew(NewSd, std::move(From));
          if (FEvents.AfterAccept) {
            FEvents.AfterAccept(*this, std::move(Vio));
          }
        } catch (const Exception &E) {
          if (Terminated()) {
            break;  // the owner closed the socket under a pending accept: not an error
          }
          if (FEvents.OnError) {
            FEvents.OnError(*this, E);
          }
        }
      }
    }
    FListenSocket->Close();
  } catch (...) {
    // Nothing may leave the thread; the events below still run.
  }
  try {
    if (FEvents.AfterExecute) {
      FEvents.AfterExecute(*this);
    }
  } catch (...) {
  }
  // Set after AfterExecute and before the event, so a waiter woken in WaitFinished finds Finished
  // true and AfterExecute done.
  FFinished.store(true);
  FFinishedEvent.SetEvent();
}

}  // namespace qn
