// Helpers for engine tests: connecting to a fake server, catching an error's text, and a
// pass-through transport handler standing in for the TLS and SSH handlers.
#pragma once

#include <memory>
#include <string>

#include "net/RkVioHandler.h"
#include "net/RkVioTcp.h"
#include "pg/PgSQLProtocol30.h"
#include "pg/support/PgFakeServer.h"

namespace qn::test {

struct TConnectArgs {
  String Database = u"db";
  String User = u"user";
  String Password = u"pw";
  String ApplicationName;
};

void ConnectTo(TPgSQLProtocol &P, int Port, const TConnectArgs &Args = TConnectArgs());

// TCaught: what a call raised.
struct TCaught {
  bool Raised = false;
  bool IsPgError = false;
  String Message;
  TPgSeverity Severity = TPgSeverity::sUnknown;
  String SqlState;
};

template <class F>
TCaught Catch(F &&Call) {
  TCaught C;
  try {
    Call();
  } catch (const EPgError &E) {
    C.Raised = true;
    C.IsPgError = true;
    C.Message = E.Message();
    C.Severity = E.Severity();
    C.SqlState = E.ErrorCode();
  } catch (const Exception &E) {
    C.Raised = true;
    C.Message = E.Message();
  }
  return C;
}

// TPassthroughHandler: a "TLS" handler that keeps the bytes plain, so the SSL request and
// the handler-based transports can be tested without TLS; records the secure switch.
class TPassthroughHandler : public TRkIOHandler {
 public:
  std::unique_ptr<TRkIOHandle> Connect(const String &Server, Integer Port, THttpOptions *, TProxyOptions *,
                                       TSSLOptions *, TSSHOptions *, TIPVersion IPVersion) override;
  void Disconnect(TRkIOHandle &Handle) override;
  Integer ReadNoWait(TRkIOHandle &Handle, Byte *Buffer, Integer Offset, Integer Count) override;
  Integer Read(TRkIOHandle &Handle, Byte *Buffer, Integer Offset, Integer Count) override;
  Integer Write(TRkIOHandle &Handle, const Byte *Buffer, Integer Offset, Integer Count) override;
  bool WaitForData(TRkIOHandle &Handle, Integer MillisecondsTimeout) override;
  Integer GetTimeout(TRkIOHandle &Handle) override;
  void SetTimeout(TRkIOHandle &Handle, Integer Value) override;
  void SetIsSecure(TRkIOHandle &Handle, bool Value) override;
  bool GetIsSecure(TRkIOHandle &Handle) override;

  int SecureSwitches = 0;
  int Connects = 0;
};

class TPassthroughFactory : public TPgIOHandlerFactory {
 public:
  std::unique_ptr<TRkIOHandler> CreateSSLHandler(std::unique_ptr<TRkIOHandler> SSHHandler) override;
  std::unique_ptr<TRkIOHandler> CreateSSHHandler() override;
  std::unique_ptr<TRkVio> CreateHttpVio(TRkIOHandler &, const THttpOptions *, const TProxyOptions *, const String &,
                                        Integer, TIPVersion) override;

  TPassthroughHandler *Last = nullptr;  // the handler made last (owned by the engine)
  int SSLHandlers = 0;
  int SSHHandlers = 0;
};

}  // namespace qn::test
