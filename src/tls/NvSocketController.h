// The controller of a TLS connection over a socket transport: the handshake runs on the
// thread that starts TLS. Afterwards either one asynchronous receive stays armed on the
// transport and the transport's receive thread decrypts what arrives, while readers wait on
// the buffer of decrypted data; or each read and wait decrypts on its own thread.
#pragma once

#include "net/RkVio.h"
#include "tls/RecordLayer.h"

namespace qn {

class TSecureSocketController final : public TSecureController {
 public:
  // Vio: the transport (not owned); it must outlive the controller or be replaced first.
  // ReceiveThread: the transport's receive thread decrypts; false: the readers do.
  TSecureSocketController(TNvSecurityOptions &Options, const THandshakeLayerClass &HandshakeLayerClass, TRkVio *Vio,
                          bool ReceiveThread = true);
  // ~TSecureSocketController: no receive callback runs into the controller once it is gone.
  ~TSecureSocketController() override;

  // StartTLS: the handshake; then, with a receive thread, reads switch to waiting for
  // decrypted data and the receive is armed. An error disposes the controller with it and
  // propagates.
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
  bool FReceiveThread;
};

}  // namespace qn
