// The base of the TLS handshake layers and of the per-version protocol services: handshake
// message reassembly and dispatch, the transcript, key changes at ChangeCipherSpec and
// KeyUpdate, alerts and close_notify.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "crypto/HashAlgorithm.h"
#include "tls/CipherSuites.h"
#include "tls/HandshakeMessage.h"
#include "tls/NvSSLExtensions.h"
#include "tls/RecordLayer.h"
#include "tls/TlsCertificate.h"

namespace qn {

class THandshakeLayer;

// THandshakeProtocolService: the version-specific half of a handshake (SSL 3.0, TLS 1.0 to
// 1.2, TLS 1.3 each derive from it). The base keeps the transcript (every handshake message
// in wire form, in the order sent and received) and the master secret, and writes the
// messages whose format several versions share.
class THandshakeProtocolService {
 public:
  THandshakeProtocolService(THandshakeLayer &Owner, TNvSSLConnectionEnd Entity);
  // THandshakeProtocolService: takes over Clone's transcript and master secret (both are
  // cleared in Clone) and its owner; a null Clone raises ENvError(seInvalidInputArgs).
  THandshakeProtocolService(THandshakeProtocolService *Clone, TNvSSLConnectionEnd Entity);
  virtual ~THandshakeProtocolService();
  THandshakeProtocolService(const THandshakeProtocolService &) = delete;
  THandshakeProtocolService &operator=(const THandshakeProtocolService &) = delete;

  // Steps only TLS 1.3 fills.
  virtual void TranscriptClientHello1Hash() {}
  virtual void CreateClientHello1Hash() {}
  virtual void MakeEarlySecret(const TBytes & /*PreSharedKey*/) {}
  virtual void MakeHandshakeTrafficSecret(const TBytes & /*Premaster*/) {}
  virtual void MakeApplicationTrafficSecret() {}
  virtual void MakeResumptionMasterSecret() {}
  virtual void UpdateClientApplicationTrafficSecret() {}
  virtual void UpdateServerApplicationTrafficSecret() {}

  // InitializeCipherSuite: the keyed ciphers, MACs and IVs of Definition for CipherPart.
  virtual std::unique_ptr<TCipherSuite> InitializeCipherSuite(const TCipherDefinition &Definition,
                                                              TCipherPart CipherPart) = 0;
  // MakeMasterSecret: sets MasterSecret from the premaster secret, the random or session
  // hash and the label.
  virtual void MakeMasterSecret(const TBytes &Premaster, const TBytes &Random, const AnsiString &Label) = 0;
  // MakeCertificateRequestMessage: certificate types rsa_sign and ecdsa_sign, the signature
  // schemes (WriteSignatureAndHash) and the DER names of DNList (null: none), RFC 5246
  // section 7.4.4.
  virtual void MakeCertificateRequestMessage(THandshakeMessage &Message, const TNvDistinguishedNameList *DNList);
  // ParseCertificateRequestMessage: the acceptable names, or null when neither rsa_sign nor
  // ecdsa_sign is offered. A malformed name list sends decode_error.
  virtual std::unique_ptr<TNvDistinguishedNameList> ParseCertificateRequestMessage(THandshakeMessage &Message);
  virtual void WriteSignatureAndHash(THandshakeMessage & /*Message*/) {}
  virtual void ReadSignatureAndHash(THandshakeMessage & /*Message*/) {}
  // WriteCertificateMessage: the certificate list of RFC 5246 section 7.4.2: a 24-bit total
  // and each DER certificate with a 24-bit length (null or empty entries are skipped).
  virtual void WriteCertificateMessage(THandshakeMessage &Message, const std::vector<TBytes> *CertList);
  // ReadCertificateMessage: the DER certificates of a list; a total or an entry longer than
  // what remains sends decode_error.
  virtual std::vector<TBytes> ReadCertificateMessage(THandshakeMessage &Message);
  // WriteCertificateVerifyMessage: the signature over the transcript so far with
  // Certificate's private key; below TLS 1.2 an RSA key signs the MD5 and SHA-1 digest, an EC
  // key the SHA-1 digest (RFC 4492 section 5.8), with a 16-bit length.
  virtual void WriteCertificateVerifyMessage(THandshakeMessage &Message, TTlsCertificate &Certificate);
  // VerifyServerKeyExchange: checks the signature that follows the parameters the caller has
  // read (from the body start to ReadOffset) with the server's key; below TLS 1.2 over the
  // same digests as above. A null certificate sends handshake_failure, a bad signature
  // decrypt_error.
  virtual void VerifyServerKeyExchange(THandshakeMessage &Message, TTlsCertificate *RemoteCertificate);
  // WriteServerKeyExchangeSignature: signs the hello randoms and the key exchange parameters
  // written so far (body start to WriteOffset) with Certificate's private key; below TLS 1.2
  // over the same digests as above, with a 16-bit length.
  virtual void WriteServerKeyExchangeSignature(THandshakeMessage &Message, TTlsCertificate &Certificate);
  // VerifyCertificateMessage: checks a CertificateVerify against the transcript so far.
  virtual void VerifyCertificateMessage(THandshakeMessage &Message, TTlsCertificate *RemoteCertificate);
  virtual void WriteFinishedMessage(THandshakeMessage &Message) = 0;
  virtual void VerifyFinishedMessage(const TBytes &PeerFinished, Integer Offset, Integer Size) = 0;
  // CreateHMACHash: the transcript hash algorithm of the version.
  virtual std::unique_ptr<THashAlgorithm> CreateHMACHash() = 0;
  virtual TNvSSLProtocol GetProtocol() const = 0;

  // Clear: wipes the transcript and the master secret.
  void Clear();
  // StoreNegotiationData: appends a message (header and body) or Count bytes to the
  // transcript.
  void StoreNegotiationData(const THandshakeMessage &Message);
  void StoreNegotiationData(const uint8_t *Buffer, Integer Count);
  // TranscriptHash: the hash of the whole transcript so far (cached until it grows).
  TBytes TranscriptHash();
  // MakeMasterSecret: with the extended master secret (RFC 7627) over the session hash,
  // otherwise over the hello randoms; the session keeps a copy when it may be resumed.
  void MakeMasterSecret(const TBytes &Premaster);
  TNvSSLCipherAlgorithm GetCipherAlgorithm() const;

  const TBytes &MasterSecret() const { return FMasterSecret; }
  void SetMasterSecret(const TBytes &Value);
  THandshakeLayer &Owner() const { return *FOwner; }
  TNvSSLConnectionEnd Entity() const { return FEntity; }
  // Transcript: the bytes stored so far.
  const uint8_t *Transcript() const { return FNegotiationBuffer.data(); }
  Integer TranscriptLength() const { return FNegotiationBufferPos; }
  Integer TranscriptCapacity() const { return static_cast<Integer>(FNegotiationBuffer.size()); }

 protected:
  THandshakeLayer *FOwner;
  TNvSSLConnectionEnd FEntity;
  TBytes FNegotiationBuffer;
  Integer FNegotiationBufferPos = 0;
  Integer FNegotiationHashPos = -1;
  TBytes FNegotiationHash;
  TBytes FMasterSecret;
  std::unique_ptr<THashAlgorithm> FTranscriptHashAlgorithm;
};

// TProtocolServiceFactory: the service of Protocol for a handshake layer, cloned from Clone
// when given; null when this build has no service for that version.
using TProtocolServiceFactory = std::function<std::unique_ptr<THandshakeProtocolService>(
    THandshakeLayer &Owner, TNvSSLProtocol Protocol, THandshakeProtocolService *Clone, TNvSSLConnectionEnd Entity)>;

// TNvRemoteChainValidation: judges the certificates the peer sent (DER, leaf first, as
// received) for the host the connection wants (empty when it names none); seSuccess trusts
// them, any other code is sent as a bad_certificate alert and ends the handshake.
using TNvRemoteChainValidation =
    std::function<TNvErrorCode(THandshakeLayer &Layer, const std::vector<TBytes> &CertList, const String &ServerName)>;

// THandshakeLayer: the common base of the client and server handshake layers. The record
// layer hands it every change_cipher_spec, handshake and alert record.
class THandshakeLayer {
 public:
  // Reassembled handshake messages may not grow past this size.
  static constexpr Integer kMaxHandshakeMessageLength = 0x40000;
  static constexpr Integer kMaxTicketLifetime = 604800;

  // THandshakeLayer: the service for the lowest protocol in Options.Protocols comes from
  // ServiceFactory. Raises ENvError(seInvalidInputArgs) without a factory, and
  // seNotAgreeOnProtocol when no protocol has a service.
  THandshakeLayer(TRecordLayer &RecordLayer, TNvSecurityOptions &Options, TProtocolServiceFactory ServiceFactory);
  virtual ~THandshakeLayer();
  THandshakeLayer(const THandshakeLayer &) = delete;
  THandshakeLayer &operator=(const THandshakeLayer &) = delete;

  // The version-specific state machine of the subclasses.
  virtual void ResetState();
  virtual void ClearKeys();
  virtual void StartHandshake() = 0;
  virtual void Renegotiate() = 0;
  // ProcessHandshakeMessage: one received message, before it enters the transcript.
  virtual void ProcessHandshakeMessage(THandshakeMessage &Message) = 0;
  // ReplyToMessage: what follows a received message, after it entered the transcript.
  virtual void ReplyToMessage(TNvHandshakeType HandshakeType) = 0;

  TNvSSLProtocol GetProtocol() const;
  // SendAlert: writes the alert (fatal but for user_canceled and no_renegotiation, RFC 5246
  // section 7.2) and raises ENvAlertError with ErrorCode (and Message in place of the code's
  // text).
  [[noreturn]] void SendAlert(TNvAlertDescription AlertDescription, TNvErrorCode ErrorCode);
  [[noreturn]] void SendAlert(TNvAlertDescription AlertDescription, TNvErrorCode ErrorCode, const String &Message);
  // SelectProtocol: moves to the negotiated version (a service of that version takes over the
  // transcript); a version outside the enabled ones, or a change after the first hello,
  // sends protocol_version.
  void SelectProtocol(TNvSSLProtocol Protocol);
  void SetService(std::unique_ptr<THandshakeProtocolService> Service);
  // InstallKeys: fresh keys of the session's suite for one or both directions.
  void InstallKeys(TCipherPart CipherPart);
  void ClearService();

  // Record handlers: kRecordsHandled, kRecordsIncomplete after a ChangeCipherSpec,
  // kRecordsClosed after close_notify.
  Integer ProcessHandshakeRecord(const uint8_t *Data, Integer Count);
  Integer ProcessChangeCipherSpec(const uint8_t *Data, Integer Count);
  Integer ProcessAlert(const uint8_t *Data, Integer Count);

  // ExtractMessage: the complete message at Buffer[Offset] (Count bytes there), or null
  // while its body is not all present.
  static std::unique_ptr<THandshakeMessage> ExtractMessage(const uint8_t *Buffer, Integer Offset, Integer Count);
  void SendChangeCipherSpec();
  // SendCertificate: a Certificate message of DER certificates.
  void SendCertificate(const std::vector<TBytes> *CertList);
  void SendFinished();
  // SendCertificateVerify: a CertificateVerify signed with Certificate's private key.
  void SendCertificateVerify(TTlsCertificate &Certificate);
  // ProcessCertificate: reads the peer's certificate list and keeps its leaf. A DSA key sends
  // handshake_failure, an RSA key under 1024 bits insufficient_security; unless the options
  // waive the check the chain goes to VerifyRemoteChain. A client refuses an empty list.
  void ProcessCertificate(THandshakeMessage &Message);
  // VerifyRemoteChain: the verdict of OnValidateRemoteChain on CertList for GetServerName;
  // without a validation nothing is trusted (seCertNotTrusted). An empty list sends
  // handshake_failure.
  TNvErrorCode VerifyRemoteChain(const std::vector<TBytes> &CertList);
  // SubjectNameRefusal: the words of seInvalidSubjectName, with the names the leaf carries
  // and the host asked for when the leaf is not for that host.
  String SubjectNameRefusal(const TBytes &LeafDer);
  // ProcessCertificateVerify: the peer's CertificateVerify checked with its certificate.
  void ProcessCertificateVerify(THandshakeMessage &Message);
  // SendHandshakeMessage: Complete, transcript (unless KeyUpdate or HelloRequest) and records.
  void SendHandshakeMessage(THandshakeMessage &Message);
  // GetServerName: the last host name of the server_name extension in the client's list.
  String GetServerName() const;
  bool IsPostHandshakeAuthOffered() const;
  // GetUnixTimeBytes: the 32-bit time of a hello random, big-endian.
  static TBytes GetUnixTimeBytes();

  void SetIsNegotiating(bool Value);
  bool IsNegotiating() const { return FIsNegotiating; }
  void SendCloseNotify();
  void RequestRenegotiation();
  void SendKeyUpdate(TNvKeyUpdateRequest Request);
  void ProcessKeyUpdate(THandshakeMessage &Message);

  TNvHandshakeType State() const { return FState; }
  TNvSSLSessionInfo &SessionInfo() { return FSessionInfo; }
  const TNvSSLSessionInfo &SessionInfo() const { return FSessionInfo; }
  TBytes &ClientServerRandom() { return FClientServerRandom; }
  THandshakeProtocolService &Service() const { return *FService; }
  TRecordLayer &RecordLayer() const { return FRecordLayer; }
  TNvSecurityOptions &Options() const { return FOptions; }
  bool IsRenegotiationStarted() const { return FIsRenegotiationStarted; }
  TNvKeyUpdateRequest LastKeyUpdateRequest() const { return FLastKeyUpdateRequest; }
  Integer CarriedOverCount() const { return FProcessMessageCount; }
  bool UseExtendedMasterSecret() const { return FUseExtendedMasterSecret; }
  void SetUseExtendedMasterSecret(bool Value) { FUseExtendedMasterSecret = Value; }
  // RemoteCertificate: the peer's leaf certificate of this handshake, or null.
  TTlsCertificate *RemoteCertificate() const { return FRemoteCertificate.get(); }
  // RemoteCertificateList: every certificate of the peer's last Certificate message (DER).
  const std::vector<TBytes> &RemoteCertificateList() const { return FRemoteCertificateList; }
  // OwnCertificateList: this side's certificates, leaf first (not owned).
  std::vector<TTlsCertificate *> &OwnCertificateList() { return FOwnCertificateList; }

  // OnValidateRemoteChain: the one place the peer's chain is judged.
  TNvRemoteChainValidation OnValidateRemoteChain;

 protected:
  std::unique_ptr<TCipherSuite> FCipherSuite;
  std::mutex FShutdownLock;
  TBytes FProcessMessageBuf;
  Integer FProcessMessageCount = 0;
  bool FIsChangeCipherSpecSent = false;
  bool FIsNegotiating = true;
  INvRandom &FRandom;
  TProtocolServiceFactory FServiceFactory;
  std::unique_ptr<THandshakeProtocolService> FService;
  TNvSecurityOptions &FOptions;
  TRecordLayer &FRecordLayer;
  THandshakeMessage FSendMessage;
  TNvHandshakeType FState = TNvHandshakeType::htNothing;
  TBytes FClientServerRandom;
  TNvSSLSessionInfo FSessionInfo;
  // FHasRemoteCertificate: the peer sent a certificate in this handshake (the server's
  // ChangeCipherSpec check depends on it).
  bool FHasRemoteCertificate = false;
  std::unique_ptr<TTlsCertificate> FRemoteCertificate;
  std::vector<TBytes> FRemoteCertificateList;
  std::vector<TTlsCertificate *> FOwnCertificateList;
  bool FInitialized = false;
  bool FFinished = false;
  bool FIsSessionResumption = false;
  bool FUseExtendedMasterSecret = false;
  TNvKeyUpdateRequest FLastKeyUpdateRequest = TNvKeyUpdateRequest::kurUpdateNotRequested;
  bool FIsRenegotiationStarted = false;

 private:
  void DispatchMessage(THandshakeMessage &Message, bool FirstOfRecord, bool FromCarriedOver);
};

}  // namespace qn
