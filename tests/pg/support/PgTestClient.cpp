/*
 * Connects engines to a local server and provides an IO handler that forwards to a plain TCP
 * transport while counting what was asked of it. The factory creates such handlers where an SSL or
 * SSH one is requested, the handler's Connect makes a handle that owns the transport, and later
 * calls reach the transport through that handle. Tests can thus see which path the engine took
 * from the counters and the secure flag, with no encryption involved.
 */
#include "pg/support/PgTestClient.h"

namespace qn::test {

// The IPv4 loopback address is fixed, so the server under test has to listen there.
void ConnectTo(TPgSQLProtocol &P, int Port, const TConnectArgs &Args) {
  P.Connect(u"127.0.0.1", Port, 30, Args.Database, Args.User, Args.Password, Args.ApplicationName, TIPVersion::ivIPv4);
}

namespace {

struct TPassthroughHandle : TRkIOHandle {
  std::unique_ptr<TRkVioTcp> Vio;
  bool Secure = false;
};

// The cast is unchecked, so a handle must be one that TPassthroughHandler::Connect made.
TPassthroughHandle &H(TRkIOHandle &Handle) { return static_cast<TPassthroughHandle &>(Handle); }

}  // namespace

std::unique_ptr<TRkIOHandle> TPassthroughHandler::Connect(const String &Server, Integer Port, THttpOptions *,
                                                          TProxyOptions *, TSSLOptions *, TSSHOptions *,
                                                          TIPVersion IPVersion) {
  auto Handle = std::make_unique<TPassthroughHandle>();
  Handle->Vio = std::make_unique<TRkVioTcp>(nullptr, String(), Server, Port, IPVersion);
  // If this throws, the handle and its transport are freed on the way out and Connects stays as it
  // was, so the counter holds successful connections only.
  Handle->Vio->Connect();
  ++Connects;
  return Handle;
}

// Closes the transport but leaves the handle object to its owner; Connects is not lowered.
void TPassthroughHandler::Disconnect(TRkIOHandle &Handle) { H(Handle).Vio->Close(); }

Integer TPassthroughHandler::ReadNoWait(TRkIOHandle &Handle, Byte *Buffer, Integer Offset, Integer Count) {
  return H(Handle).Vio->ReadNoWait(Buffer, Offset, Count);
}

Integer TPassthroughHandler::Read(TRkIOHandle &Handle, Byte *Buffer, Integer Offset, Integer Count) {
  return H(Handle).Vio->Read(Buffer, Offset, Count);
}

Integer TPassthroughHandler::Write(TRkIOHandle &Handle, const Byte *Buffer, Integer Offset, Integer Count) {
  return H(Handle).Vio->Write(Buffer, Offset, Count);
}

bool TPassthroughHandler::WaitForData(TRkIOHandle &Handle, Integer MillisecondsTimeout) {
  return H(Handle).Vio->WaitForData(MillisecondsTimeout);
}

Integer TPassthroughHandler::GetTimeout(TRkIOHandle &Handle) { return H(Handle).Vio->GetTimeout(); }

void TPassthroughHandler::SetTimeout(TRkIOHandle &Handle, Integer Value) { H(Handle).Vio->SetTimeout(Value); }

// Only the flag changes and the traffic goes on as before. Every call counts, including one that
// sets the value already held.
void TPassthroughHandler::SetIsSecure(TRkIOHandle &Handle, bool Value) {
  H(Handle).Secure = Value;
  ++SecureSwitches;
}

bool TPassthroughHandler::GetIsSecure(TRkIOHandle &Handle) { return H(Handle).Secure; }

// The handler passed in is not kept or wrapped; it is destroyed with the parameter.
std::unique_ptr<TRkIOHandler> TPassthroughFactory::CreateSSLHandler(std::unique_ptr<TRkIOHandler>) {
  auto Handler = std::make_unique<TPassthroughHandler>();
  // Last does not own the handler: it is usable only while the caller keeps the returned pointer
  // alive, and the next handler created, SSL or SSH, replaces it.
  Last = Handler.get();
  ++SSLHandlers;
  return Handler;
}

std::unique_ptr<TRkIOHandler> TPassthroughFactory::CreateSSHHandler() {
  auto Handler = std::make_unique<TPassthroughHandler>();
  Last = Handler.get();
  ++SSHHandlers;
  return Handler;
}

std::unique_ptr<TRkVio> TPassthroughFactory::CreateHttpVio(TRkIOHandler &, const THttpOptions *, const TProxyOptions *,
                                                           const String &, Integer, TIPVersion) {
  // Throwing makes an unexpected attempt at a tunnel visible at once.
  throw Exception("no HTTP tunnel in this test");
}

}  // namespace qn::test
