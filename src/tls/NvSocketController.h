// The controller of a TLS connection over a socket transport: the handshake runs on the
// thread that starts TLS; afterwards one asynchronous receive stays armed on the transport
// and the transport's receive thread decrypts what arrives, while readers wait on the
// buffer of decrypted data.
#pragma once

#include "net/RkVio.h"
#include "tls/RecordLayer.h"

namespace qn {

class TSecureSocketController final : public TSecureController {
 public:
  // Vio: the transport (not owned); it must outlive the controller or be replaced first.
  TSecureSocketController(TNvSecurityOptions &Options, const THandshakeLayerClass &HandshakeLayerClass, TRkVio *Vio);
  // ~TSecureSocketController: no receive callback runs into the controller once it is gone.
  ~TSecureSocketController() override;

  // StartTLS: reads switch to waiting for decrypted data; the handshake; then the receive
  // is armed. An error disposes the controller with it and propagates.
  void StartTLS() override;
  // SetVio: the transport the next receive is armed on.
  void SetVio(TRkVio *Vio) noexcept { FVio = Vio; }

 private:
  void BeginReceive();
  void AsyncReceiveCallback(const std::shared_ptr<INvAsyncResult> &AsyncResult);
  // AfterProcessing: what the processed bytes' status means for the receiving: end it, or
  // arm the next receive.
  void AfterProcessing(Integer Status);

  TRkVio *FVio;
};

}  // namespace qn
