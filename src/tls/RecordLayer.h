// The TLS record layer (RFC 5246 section 6, RFC 8446 section 5): framing, compression, MAC,
// padding and encryption of outgoing fragments into a pipe; decryption, verification and
// dispatch of incoming records. TSecureController joins it to a transport through two events.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "crypto/HashAlgorithm.h"
#include "crypto/Random.h"
#include "crypto/SymmetricAlgorithm.h"
#include "nvbase/NvConsts.h"
#include "nvbase/NvReceiveBuffer.h"
#include "nvbase/NvZCompression.h"
#include "nvio/NvPipe.h"
#include "runtime/SyncObjs.h"
#include "tls/HandshakeMessage.h"
#include "tls/NvSSLExtensions.h"

namespace qn {

class THandshakeLayer;
class TRecordLayer;

// ENvAlertError: raised after this side has sent an alert; ErrorCode says why.
class ENvAlertError : public ENvError {
 public:
  explicit ENvAlertError(TNvErrorCode Code) : ENvError(Code) {}
};

// TCipherPart: the direction a change of keys applies to.
enum class TCipherPart : uint8_t { cpLocal, cpRemote, cpBoth };

// THandshakeLayerClass: makes the handshake layer of a record layer (the client or the server
// one).
using THandshakeLayerClass = std::function<std::unique_ptr<THandshakeLayer>(TRecordLayer &, TNvSecurityOptions &)>;

// ProcessRecords results.
constexpr Integer kRecordsHandled = 0;
constexpr Integer kRecordsIncomplete = 2;
constexpr Integer kRecordsClosed = 3;

class TRecordLayer {
 public:
  static constexpr Integer kMaxRecordLength = 16384;
  static constexpr Integer kAeadTagSize = 16;
  // Room reserved beyond the data of one record: header, explicit IV, MAC, padding, tag.
  static constexpr Integer kRecordOverhead = 2048;

  // TRecordLayer: the layer and its handshake layer made by HandshakeLayerClass (whose
  // errors pass on).
  TRecordLayer(TNvSecurityOptions &Options, const THandshakeLayerClass &HandshakeLayerClass);
  ~TRecordLayer();
  TRecordLayer(const TRecordLayer &) = delete;
  TRecordLayer &operator=(const TRecordLayer &) = delete;

  // Reinitialize: a fresh handshake layer, no keys, sequence numbers 0.
  void Reinitialize();

  // ChangeLocalState / ChangeRemoteState: install the keys of one direction; the layer owns
  // the cipher and hasher from here on. A null cipher raises ENvError(seInvalidInputArgs); an
  // AEAD IV outside 4 to 12 bytes sends decode_error. The hasher is null for AEAD ciphers.
  void ChangeLocalState(std::unique_ptr<TSymmetricAlgorithm> Encryptor, const TBytes &LocalIV,
                        std::unique_ptr<TKeyedHashAlgorithm> LocalHasher);
  void ChangeRemoteState(std::unique_ptr<TSymmetricAlgorithm> Decryptor, const TBytes &RemoteIV,
                         std::unique_ptr<TKeyedHashAlgorithm> RemoteHasher);

  // EncryptAndStore: Size bytes as records of ContentType (at most MaxRecordLength each; Size
  // 0 gives one empty record) into the pipe.
  void EncryptAndStore(const uint8_t *Data, Integer Size, TNvContentType ContentType);
  // EncryptAndStoreMessage: a completed handshake message as handshake records.
  void EncryptAndStoreMessage(const THandshakeMessage &Message);
  // Create...ControlBytes: the handshake layer starts a handshake, requests a renegotiation
  // or sends close_notify, under the writer lock.
  void CreateClientHelloControlBytes();
  void CreateRenegotiateControlBytes();
  void CreateShutdownControlBytes();

  // ProcessRecords: decrypts and dispatches every complete record of Message; application
  // data goes to DecryptedBuffer. Returns kRecordsHandled, kRecordsIncomplete (no complete
  // record, or the last was a ChangeCipherSpec) or kRecordsClosed (close_notify).
  // MissingCount: bytes still needed for the next record (0 with an empty buffer).
  Integer ProcessRecords(TRecordMessage &Message, TReceiveBuffer &DecryptedBuffer, Integer &MissingCount);
  // GetMissingCount: bytes missing for the record at ReadOffset (0 or less when complete). A
  // length above the limit sends record_overflow.
  Integer GetMissingCount(const TRecordMessage &Message);

  void LockWriter() { FLockWriter.lock(); }
  void UnlockWriter() { FLockWriter.unlock(); }
  void LockReader() { FLockReader.lock(); }
  void UnlockReader() { FLockReader.unlock(); }
  std::recursive_mutex &WriterLock() { return FLockWriter; }
  std::recursive_mutex &ReaderLock() { return FLockReader; }

  bool IsNegotiating() const;
  void SetIsNegotiating(bool Value);
  // WaitNegotiating: set while no handshake runs.
  TEvent &WaitNegotiating() { return FWaitNegotiating; }
  Integer MaxRecordLength() const { return FMaxRecordLength; }
  void SetMaxRecordLength(Integer Value);
  THandshakeLayer &HandshakeLayer() const { return *FHandshakeLayer; }
  TSymmetricAlgorithm *Encryptor() const { return FEncryptor.get(); }
  TSymmetricAlgorithm *Decryptor() const { return FDecryptor.get(); }
  TNvSecurityOptions &Options() const { return FOptions; }
  INvRandom &Random() const { return FRandom; }
  // Pipe: finished records waiting for the transport.
  TNvPipe &Pipe() { return *FPipe; }
  Int64 InputSequenceNumber() const { return FInputSequenceNumber; }
  Int64 OutputSequenceNumber() const { return FOutputSequenceNumber; }
  Integer ExpansionFragmentLength() const { return FExpansionFragmentLength; }
  // Protocol: the version the handshake layer runs now.
  TNvSSLProtocol Protocol() const;

 private:
  void WriteRecord(const uint8_t *Data, Integer Count);
  // PrepareLocalNonce: the explicit IV or nonce bytes of the next record into Out; their count.
  Integer PrepareLocalNonce(uint8_t *Out);
  void DecryptRecord(TRecordMessage &Message);
  void DecryptCbc(TRecordMessage &Message, uint8_t *Body, Integer Length);
  void Decompress(TRecordMessage &Message);
  void ComputeMac(TKeyedHashAlgorithm &Hasher, Int64 SequenceNumber, const uint8_t *Header, const uint8_t *Data,
                  Integer DataLength);
  bool IsTls13() const;
  bool IsSsl3() const;
  bool UsesPlaintext(TNvContentType ContentType) const;

  TNvSecurityOptions &FOptions;
  INvRandom &FRandom;
  std::unique_ptr<TNvPipe> FPipe;
  std::unique_ptr<TSymmetricAlgorithm> FEncryptor;
  std::unique_ptr<TSymmetricAlgorithm> FDecryptor;
  TBytes FLocalIV;
  TBytes FRemoteIV;
  TBytes FLocalAAD;
  TBytes FRemoteAAD;
  TBytes FRemoteMac;
  std::unique_ptr<TKeyedHashAlgorithm> FLocalHasher;
  std::unique_ptr<TKeyedHashAlgorithm> FRemoteHasher;
  std::unique_ptr<INvCompression> FLocalCompressor;
  std::unique_ptr<INvCompression> FRemoteCompressor;
  THandshakeLayerClass FHandshakeLayerClass;
  std::unique_ptr<THandshakeLayer> FHandshakeLayer;
  TRecordMessageInfo FSendMessage;
  std::recursive_mutex FLockWriter;
  std::recursive_mutex FLockReader;
  TEvent FWaitNegotiating{true, false};
  Integer FExpansionFragmentLength = 2048;
  Integer FMaxRecordLength = kMaxRecordLength;
  Int64 FInputSequenceNumber = 0;
  Int64 FOutputSequenceNumber = 0;
};

// TNvSendDataEvent: writes Count bytes of Data from Offset to the transport.
using TNvSendDataEvent = std::function<void(const uint8_t *Data, Integer Offset, Integer Count)>;
// TNvReceiveDataEvent: reads up to Count bytes into Data at Offset; the count read (0 or less:
// the transport is gone).
using TNvReceiveDataEvent = std::function<Integer(uint8_t *Data, Integer Offset, Integer Count)>;
using TNvNotifyEvent = std::function<void()>;
// TNvWaitDataEvent: true when raw bytes can be read within MillisecondsTimeout (negative:
// no limit).
using TNvWaitDataEvent = std::function<bool(Integer MillisecondsTimeout)>;

// TSecureController: one TLS connection over two transport events: the raw receive buffer,
// the record layer and the buffer of decrypted application data.
class TSecureController {
 public:
  static constexpr Integer kReceiveChunk = 0x9000;

  TSecureController(TNvSecurityOptions &Options, const THandshakeLayerClass &HandshakeLayerClass);
  // ~TSecureController: closes the connection (unless DisableCloseOnDestroy), swallowing any
  // error.
  virtual ~TSecureController();
  TSecureController(const TSecureController &) = delete;
  TSecureController &operator=(const TSecureController &) = delete;

  // StartTLS: checks the settings and runs the handshake (a server with AsyncStartTLS waits
  // for the ClientHello instead). Raises ENvError seInvalidInputArgs (an event missing),
  // seNormalConnectionIsNotSupported (no protocol), seInvalidCipherAlgorithm (no suite),
  // seServerCertificateNotSpecified (a server without OnCertificateRequest).
  virtual void StartTLS();
  // ReStart: a fresh record layer state, then StartTLS.
  void ReStart();

  // WriteData: sends Count bytes as application data once no handshake runs; returns Count.
  Integer WriteData(const uint8_t *Data, Integer Offset, Integer Count);
  // ReadData: up to Count decrypted bytes; 0 once the peer has closed.
  Integer ReadData(uint8_t *Data, Integer Offset, Integer Count);
  bool WaitForData(Integer DataLen, Cardinal MillisecondsTimeout);
  // PullForData (a reader that pulls, see SetReaderPulls): decrypts on the calling thread
  // until decrypted bytes wait, the connection has ended, or MillisecondsTimeout passed
  // (negative: no limit); true in the first two cases. Records that arrive are answered
  // (alerts, key updates) on the way.
  bool PullForData(Integer MillisecondsTimeout);
  bool ReaderPulls() const noexcept { return FReaderPulls; }
  void QueueRenegotiate();
  // Shutdown: sends close_notify.
  void Shutdown();
  // Close: ends the connection; OnClose runs once over the controller's life.
  void Close();
  // GetLastException: the error that ended the connection (still stored), or null.
  std::exception_ptr GetLastException();

  // Steps of the transport-facing connection.
  void Negotiate();
  void ReceiveFromRemote(Integer Count);
  Integer ProcessReceived();
  Integer ProcessReceivedAndFlush();
  // FlushToRemote: hands the pipe's records to the transport in the order written. With
  // Wait false (the receive thread) a flush already running on another thread is asked to
  // send them instead, so the receiving side never stalls behind a blocked write.
  void FlushToRemote(bool Wait = true);
  // Dispose: marks the controller ended with E (null: an orderly end), fires OnClose, ends
  // the negotiation wait and wakes readers; a second call does nothing.
  void Dispose(const std::exception_ptr &E);
  // RaiseLastException: raises (and forgets) the stored error, if any.
  void RaiseLastException();

  bool IsDisposed();
  Integer Available() { return FDecryptedBuffer->DataLength(); }
  TNvSecurityOptions &Options() const { return FOptions; }
  TRecordLayer &RecordLayer() const { return *FRecordLayer; }
  TNvSSLSessionInfo &SessionInfo() const;

  TNvSendDataEvent OnSendDataToRemote;
  TNvReceiveDataEvent OnReceiveDataFromRemote;
  // OnWaitForDataFromRemote: how a pulling reader waits for raw bytes; null: it reads at once.
  TNvWaitDataEvent OnWaitForDataFromRemote;
  TNvNotifyEvent OnClose;
  // SetOnClose: OnClose replaced under the controller's lock (a receive thread may be
  // ending the connection).
  void SetOnClose(TNvNotifyEvent Handler) {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    OnClose = std::move(Handler);
  }
  void SetAfterReceiveAppData(TReceiveBuffer::TNotifyEvent Handler) {
    FDecryptedBuffer->SetOnReceiveData(std::move(Handler));
  }

 protected:
  // ReceiveMessage: the raw bytes received and not yet processed.
  TRecordMessage &ReceiveMessage() const { return *FReceiveMessage; }
  // ProcessReceivedAndFlush with the flush of a receive thread (see FlushToRemote).
  Integer ProcessReceivedAndHandOff();
  // Negotiating: a handshake runs (read under the writer lock, which its changes hold).
  bool Negotiating();
  // SetReaderPulls: once the handshake is over, each read and wait takes the raw bytes and
  // decrypts them on its own thread (no receive thread); an error or the peer's end
  // ends the connection as a receive thread's would, and the next read reports it once.
  void SetReaderPulls(bool Value) noexcept { FReaderPulls = Value; }

 private:
  Integer ProcessReceivedThenFlush(bool Wait);
  // PullOnce: one receive (unless a whole record already waits), then every complete record
  // is processed and the answers are handed to the transport; the end of the stream, the
  // peer's close_notify and any error end the connection. Under FPullLock. Seen: FPulls
  // before the caller waited; nothing is done when another thread pulled since (the bytes
  // the caller saw arrive are gone, and a receive would block).
  void PullOnce(uint64_t Seen);
  // PullingHere: this thread is inside PullOnce (a notification it raised reads or writes).
  bool PullingHere() const noexcept { return FPullingThread.load() == std::this_thread::get_id(); }
  // PullWhileNegotiating: the peer's records are taken until the handshake ends (true),
  // the connection ends or the time passes (false).
  bool PullWhileNegotiating(Cardinal MillisecondsTimeout);
  // ReadPeerAlert: after a failed write, the bytes the peer sent before it closed are read
  // for up to MillisecondsTimeout, so its alert (not the write's failure) ends the connection.
  void ReadPeerAlert(Cardinal MillisecondsTimeout);

  bool FIsDisposed = false;
  bool FReaderPulls = false;
  // FPeerClosed: the peer's close_notify came and the transport stays open: nothing more is
  // read.
  std::atomic<bool> FPeerClosed{false};
  // FPullLock: one pulling reader at a time; FPullingThread: the one inside.
  std::mutex FPullLock;
  std::atomic<std::thread::id> FPullingThread{};
  std::atomic<uint64_t> FPulls{0};
  // FFlushPending: records were stored that a running flush has still to send.
  std::atomic<bool> FFlushPending{false};
  std::recursive_mutex FLock;
  std::exception_ptr FLastException;
  TNvSecurityOptions &FOptions;
  std::unique_ptr<TRecordMessage> FReceiveMessage;
  std::unique_ptr<TRecordLayer> FRecordLayer;
  std::unique_ptr<TReceiveBuffer> FDecryptedBuffer;
};

}  // namespace qn
