/*
 * Creates the objects that carry a database connection's bytes and hands their ownership to the
 * caller; SSH and TLS combine by passing the first handler into the second.
 */
#include "odbc/transport/ODBCTransportFactory.h"

#include "http/RkVioHttp.h"
#include "odbc/transport/ODBC_SSHIOHandler.h"
#include "odbc/transport/ODBC_SSLIOHandler.h"

namespace qn {

void TODBCTransportFactory::Install() {
  // Static because only its address is registered, so it must outlive this call.
  static TODBCTransportFactory Factory;
  TPgSQLProtocol::SetDefaultIOHandlerFactory(&Factory);
}

std::unique_ptr<TRkIOHandler> TODBCTransportFactory::CreateSSLHandler(std::unique_ptr<TRkIOHandler> SSHHandler) {
  // With a null SSHHandler, Connect lets the TLS client connect itself instead of running inside a
  // tunnel.
  return std::make_unique<TODBCSSLIOHandler>(std::move(SSHHandler));
}

std::unique_ptr<TRkIOHandler> TODBCTransportFactory::CreateSSHHandler() {
  return std::make_unique<TODBCSSHIOHandler>();
}

std::unique_ptr<TRkVio> TODBCTransportFactory::CreateHttpVio(TRkIOHandler &Handler, const THttpOptions *HttpOptions,
                                                             const TProxyOptions *ProxyOptions, const String &Server,
                                                             Integer Port, TIPVersion IPVersion) {
  // Handler is lent as a plain pointer; ownership does not move.
  return std::make_unique<TRkVioHttp>(&Handler, HttpOptions, ProxyOptions, Server, Port, IPVersion);
}

}  // namespace qn
