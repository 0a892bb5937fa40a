// The transports the driver gives its database engine: TLS, the SSH tunnel and the HTTP
// tunnel.
#pragma once

#include "pg/PgSQLProtocol.h"

namespace qn {

class TODBCTransportFactory final : public TPgIOHandlerFactory {
 public:
  // Install: makes the factory the engines' default (once per process).
  static void Install();

  std::unique_ptr<TRkIOHandler> CreateSSLHandler(std::unique_ptr<TRkIOHandler> SSHHandler) override;
  std::unique_ptr<TRkIOHandler> CreateSSHHandler() override;
  std::unique_ptr<TRkVio> CreateHttpVio(TRkIOHandler &Handler, const THttpOptions *HttpOptions,
                                        const TProxyOptions *ProxyOptions, const String &Server, Integer Port,
                                        TIPVersion IPVersion) override;
};

}  // namespace qn
