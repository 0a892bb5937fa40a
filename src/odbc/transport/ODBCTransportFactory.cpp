#include "odbc/transport/ODBCTransportFactory.h"

#include "http/RkVioHttp.h"
#include "odbc/transport/ODBC_SSLIOHandler.h"

namespace qn {

namespace {

// TUnavailableHandler: a handler for a channel this build cannot open; connecting through
// it fails with a clear message instead of an internal error.
class TUnavailableHandler final : public TRkIOHandler {
 public:
  explicit TUnavailableHandler(const char *AWhat) : FWhat(AWhat) {}
  std::unique_ptr<TRkIOHandle> Connect(const String &, Integer, THttpOptions *, TProxyOptions *, TSSLOptions *,
                                       TSSHOptions *, TIPVersion) override {
    throw SocketException(String(Utf8ToString(FWhat)) + u" is not available in this driver build");
  }

 private:
  const char *FWhat;
};

}  // namespace

void TODBCTransportFactory::Install() {
  static TODBCTransportFactory Factory;
  TPgSQLProtocol::SetDefaultIOHandlerFactory(&Factory);
}

std::unique_ptr<TRkIOHandler> TODBCTransportFactory::CreateSSLHandler(std::unique_ptr<TRkIOHandler> SSHHandler) {
  return std::make_unique<TODBCSSLIOHandler>(std::move(SSHHandler));
}

std::unique_ptr<TRkIOHandler> TODBCTransportFactory::CreateSSHHandler() {
  return std::make_unique<TUnavailableHandler>("SSH");
}

std::unique_ptr<TRkVio> TODBCTransportFactory::CreateHttpVio(TRkIOHandler &Handler, const THttpOptions *HttpOptions,
                                                             const TProxyOptions *ProxyOptions, const String &Server,
                                                             Integer Port, TIPVersion IPVersion) {
  return std::make_unique<TRkVioHttp>(&Handler, HttpOptions, ProxyOptions, Server, Port, IPVersion);
}

}  // namespace qn
