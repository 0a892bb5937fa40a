// The options object of one TLS endpoint, the TLS hello extensions with their registry and the
// encoding of their list, the session ticket that carries extensions, and the signature-scheme
// parameter table.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "asn1/X509Extensions.h"
#include "keys/ECCurves.h"
#include "keys/Key.h"
#include "keys/SecretBytes.h"
#include "tls/HandshakeMessage.h"
#include "tls/NvSSLTypes.h"

namespace qn {

class TNvDistinguishedNameList;
class TNvStorage;
class TTLSHelloExtensions;

// ---- Side tables ------------------------------------------------------------------------

enum class TNvGreaseType : uint8_t {
  gtNone,
  gt0A0A,
  gt1A1A,
  gt2A2A,
  gt3A3A,
  gt4A4A,
  gt5A5A,
  gt6A6A,
  gt7A7A,
  gt8A8A,
  gt9A9A,
  gtAAAA,
  gtBABA,
  gtCACA,
  gtDADA,
  gtEAEA,
  gtFAFA
};
constexpr int kGreaseTypeCount = 17;
// GreaseValue: the 16-bit value of a GREASE type (RFC 8701); gtNone is 0.
Word GreaseValue(TNvGreaseType Type);
// IsGreaseValue: one of the 16 reserved values 0x0A0A to 0xFAFA.
bool IsGreaseValue(Word Value);

enum class TNvECPointFormat : uint8_t { ecpfUncompressed, ecpfAnsiX962CompressedPrime, ecpfAnsiX962CompressedChar2 };
// TNvECPointFormats: bit n for member n.
struct TNvECPointFormats {
  uint8_t Bits = 0;
  bool Contains(TNvECPointFormat F) const { return (Bits & (1u << static_cast<int>(F))) != 0; }
  void Include(TNvECPointFormat F) { Bits = static_cast<uint8_t>(Bits | (1u << static_cast<int>(F))); }
  bool Empty() const { return Bits == 0; }
  friend bool operator==(TNvECPointFormats, TNvECPointFormats) = default;
};

enum class TNvPskKeyExchangeMode : uint8_t { kemPskOnly, kemPskWithECDHE };
struct TNvPskKeyExchangeModes {
  uint8_t Bits = 0;
  bool Contains(TNvPskKeyExchangeMode M) const { return (Bits & (1u << static_cast<int>(M))) != 0; }
  void Include(TNvPskKeyExchangeMode M) { Bits = static_cast<uint8_t>(Bits | (1u << static_cast<int>(M))); }
  bool Empty() const { return Bits == 0; }
  friend bool operator==(TNvPskKeyExchangeModes, TNvPskKeyExchangeModes) = default;
};

enum class TNvMaxFragmentLengthType : uint8_t { mfl_2_9 = 1, mfl_2_10 = 2, mfl_2_11 = 3, mfl_2_12 = 4 };

// TNvSignatureSchemeParams: what a signature scheme asks of keys and certificates.
struct TNvSignatureSchemeParams {
  TNvHashAlgorithm Hash;
  TNvAsymmetricAlgorithm Key;
  TNvPaddingMode SignaturePadding;
  // CertificatePadding: the padding the certificate's own signature must use; pmNone: any.
  TNvPaddingMode CertificatePadding;
};
const TNvSignatureSchemeParams &SignatureSchemeParams(TNvSSLSignatureScheme Scheme);

// ---- Options ----------------------------------------------------------------------------

using TNvOnCertificateRequest = std::function<void(void *Sender, const TNvDistinguishedNameList *Acceptable,
                                                   std::vector<TNvCertificate *> &CertList)>;
using TNvOnNeedVerifyCertificate = std::function<void(void *Sender, bool &NeedVerify)>;
using TNvCreateNewSessionTicketEvent =
    std::function<void(void *Sender, TNvSSLSessionInfo &SessionInfo, TNvNewSessionTicket &NewSessionTicket)>;
using TNvDecodeTicketEvent = std::function<void(void *Sender, TNvNewSessionTicket &NewSessionTicket,
                                                TNvSSLSessionInfo &NewSessionInfo, bool &IsValid)>;
// The application's ticket protection key: Name (16 bytes) and Password (an AES key of 16,
// 24 or 32 bytes) new tickets are made with, and the password of the key a ticket names
// (Found false: none, the ticket is not resumed).
using TNvGetTicketNameAndPasswordEvent = std::function<void(void *Sender, TBytes &Name, TBytes &Password)>;
using TNvGetPasswordByTicketNameEvent =
    std::function<void(void *Sender, const TBytes &Name, TBytes &Password, bool &Found)>;

// TNvSecurityOptions: the settings a secure connection and its record and handshake layers
// read. Objects it points to (extension lists, session, certificate, storage, name list) are
// referenced, not owned.
class TNvSecurityOptions {
 public:
  TNvSecurityOptions();
  TNvSecurityOptions(const TNvSecurityOptions &) = delete;
  TNvSecurityOptions &operator=(const TNvSecurityOptions &) = delete;
  virtual ~TNvSecurityOptions() = default;

  // AssignTo: Dest gets every setting: the suite array as a copy, the referenced objects as
  // the same references.
  void AssignTo(TNvSecurityOptions &Dest) const;

  TNvSSLCipherAlgorithmArray CipherAlgorithms;
  TNvCompression Compression = TNvCompression::csNone;
  TNvSSLProtocols Protocols;
  TNvSSLConnectionEnd Entity = TNvSSLConnectionEnd::ceClient;
  TNvOnCertificateRequest OnCertificateRequest;
  TNvOnNeedVerifyCertificate OnNeedVerifyCertificate;
  TNvCertificate *CACertificate = nullptr;
  TNvStorage *CAStorage = nullptr;
  // TrustedStorage: the trust anchors and intermediates (a CA file) that take the place of
  // the system's trusted certificates.
  TNvStorage *TrustedStorage = nullptr;
  bool IgnoreRemoteCertificateConstraints = false;
  bool IgnoreRemoteCertificateInsecurity = false;
  bool IgnoreRemoteCertificateValidity = false;
  bool TrustSelfSignedCertificate = false;
  bool TrustRemoteCertificate = false;
  String IdentityDNSName;
  bool CertificateListIsUnsorted = false;
  bool DisableInsertEmptyFragment = false;
  bool DisableCloseSocketOnShutdownAlert = false;
  bool DisableCloseOnDestroy = false;
  bool AsyncReadMode = false;
  bool AsyncStartTLS = false;
  Integer MinDHEKeyLength = 1024;
  bool UseClientInitiatedRenegotiation = false;
  Integer Timeout = 0;  // milliseconds
  TNvExtendedMasterSecretMode ExtendedMasterSecretMode = TNvExtendedMasterSecretMode::emsmAllow;
  TTLSHelloExtensions *ClientHelloExtensions = nullptr;
  TTLSHelloExtensions *ServerHelloExtensions = nullptr;
  TNvSSLSessionInfo *AssignedSessionInfo = nullptr;
  bool ClientInitiatedRenegotiationIsAllowed = false;
  Integer RecordSizeLimit = 0;
  TNvDistinguishedNameList *RequestDNList = nullptr;
  bool IsClientCertificateRequired = false;
  Integer NewSessionTicketLifetime = 600;  // seconds
  Integer NewSessionTicketDistributedCount = 0;
  TNvKExNamedGroupTypes SupportedKExNamedGroups;
  TNvCreateNewSessionTicketEvent OnCreateNewSessionTicket;
  TNvDecodeTicketEvent OnDecodeTicket;
  // Unassigned, tickets are protected by the process's random key pair.
  TNvGetTicketNameAndPasswordEvent OnGetTicketNameAndPassword;
  TNvGetPasswordByTicketNameEvent OnGetPasswordByTicketName;
};

// ---- Extensions -------------------------------------------------------------------------

class TTLSHelloExtension;

// TTLSHelloExtensionClassRec: one row of the extension registry; a TTLSHelloExtensionClass
// points to the row of a class (compare pointers to compare classes).
struct TTLSHelloExtensionClassRec {
  Integer RegistryIndex;
  Word TypeCode;  // 0xFFFF and 0x7A7A: taken from the object
  const char *ClassName;
  std::unique_ptr<TTLSHelloExtension> (*Create)();
};
using TTLSHelloExtensionClass = const TTLSHelloExtensionClassRec *;

// Registry indexes with a meaning of their own.
constexpr Integer kUnknownExtensionIndex = 0;
constexpr Integer kPreSharedKeyExtensionIndex = 17;
constexpr Integer kKeyShareExtensionIndex = 21;
constexpr Integer kGreaseExtensionIndex = 23;
constexpr Integer kExtensionRegistryCount = 24;

// TTLSHelloExtension: one hello extension (RFC 8446 section 4.2). Entity is the side of the
// local endpoint; the list sets it before each extension is encoded or parsed. Parse reads
// the body from a message whose end has been fenced at the body's end.
class TTLSHelloExtension {
 public:
  virtual ~TTLSHelloExtension() = default;
  TTLSHelloExtension(const TTLSHelloExtension &) = delete;
  TTLSHelloExtension &operator=(const TTLSHelloExtension &) = delete;

  virtual TTLSHelloExtensionClass ClassType() const = 0;
  const char *ClassName() const { return ClassType()->ClassName; }
  Integer GetRegistryIndex() const { return ClassType()->RegistryIndex; }
  // GetTypeCode: the 16-bit extension type.
  virtual Word GetTypeCode() const { return ClassType()->TypeCode; }
  virtual void EncodeData(THandshakeMessage &Message) = 0;
  virtual void Parse(THandshakeMessage &Message) = 0;
  // NewInstance: a fresh object of the same class (the virtual constructor).
  std::unique_ptr<TTLSHelloExtension> NewInstance() const { return ClassType()->Create(); }
  // Assign: copies Source's state into this object; a source of another class raises
  // ENvError(seAssignError).
  void Assign(const TTLSHelloExtension &Source) { Source.AssignTo(*this); }

  TNvSSLConnectionEnd Entity = TNvSSLConnectionEnd::ceClient;

 protected:
  TTLSHelloExtension() = default;
  // AssignTo: each class copies its own state into a destination of its class; any other
  // destination goes to the base, which refuses it.
  virtual void AssignTo(TTLSHelloExtension &Dest) const;
  [[noreturn]] void RaiseAssignError(const TTLSHelloExtension &Dest) const;
};

// Each class names its registry row.
#define QN_TLS_EXTENSION_CLASS(Class)           \
 public:                                        \
  static TTLSHelloExtensionClass StaticClass(); \
  TTLSHelloExtensionClass ClassType() const override { return StaticClass(); }

class TTLSUnknownExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSUnknownExtension)
 public:
  Word GetTypeCode() const override { return TypeCode; }
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;
  Word TypeCode = 0xFFFF;
  TBytes Data;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;
};

// TTLSServerNameExtension: RFC 6066 section 3, host names only.
class TTLSServerNameExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSServerNameExtension)
 public:
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;
  std::vector<String> ServerNames;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;
};

// TTLSMaxFragmentLengthExtension: RFC 6066 section 4.
class TTLSMaxFragmentLengthExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSMaxFragmentLengthExtension)
 public:
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;
  // MaxFragmentLengthInByte: 512 to 4096, 16384 for a value outside the four.
  Integer MaxFragmentLengthInByte() const;
  TNvMaxFragmentLengthType MaxFragmentLength = TNvMaxFragmentLengthType::mfl_2_12;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;
};

// TTLSRecordSizeLimitExtension: RFC 8449.
class TTLSRecordSizeLimitExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSRecordSizeLimitExtension)
 public:
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;
  Word RecordSizeLimit() const { return FRecordSizeLimit; }
  // SetRecordSizeLimit: below 64 or above 16385 raises ENvError(seWrongExtensionData).
  void SetRecordSizeLimit(Word Value);

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;

 private:
  Word FRecordSizeLimit = 16384;
};

// TTLSExtendedMasterSecretExtension: RFC 7627.
class TTLSExtendedMasterSecretExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSExtendedMasterSecretExtension)
 public:
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;
};

// TTLSSessionTicketExtension: RFC 5077.
class TTLSSessionTicketExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSSessionTicketExtension)
 public:
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;
  TBytes Ticket;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;
};

// TTLSSignatureSchemeListExtension: the body shared by signature_algorithms and
// signature_algorithms_cert (RFC 8446 section 4.2.3): up to 15 schemes in order.
class TTLSSignatureSchemeListExtension : public TTLSHelloExtension {
 public:
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;
  // Add: a scheme already present raises ENvError(seDuplicateKExNamedGroup).
  void Add(TNvSSLSignatureScheme SignatureScheme);
  // Add: the first scheme of the parameter table with that hash and key algorithm; none
  // raises ENvError(seInvalidSignatureSchemeAlgorithm).
  void Add(TNvHashAlgorithm Hash, TNvAsymmetricAlgorithm Signature);
  void Clear() { FCount = 0; }
  // GetSignatureScheme: outside 0 to Count - 1 raises EListError "List index out of bounds".
  TNvSSLSignatureScheme GetSignatureScheme(Integer Index) const;
  Integer Count() const { return FCount; }
  // AddDefaultSchemes: the 13 schemes of CreateDefault (no SHA-1 ones).
  void AddDefaultSchemes();

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;

 private:
  TNvSSLSignatureScheme FSignatureSchemes[kSignatureSchemeCount] = {};
  Integer FCount = 0;
};

class TTLSSignatureAlgorithmsExtension final : public TTLSSignatureSchemeListExtension {
  QN_TLS_EXTENSION_CLASS(TTLSSignatureAlgorithmsExtension)
 public:
  // CreateDefault: the 13 default schemes (no SHA-1 ones).
  static std::unique_ptr<TTLSSignatureAlgorithmsExtension> CreateDefault();
};

class TTLSSignatureAlgorithmsCertExtension final : public TTLSSignatureSchemeListExtension {
  QN_TLS_EXTENSION_CLASS(TTLSSignatureAlgorithmsCertExtension)
 public:
  static std::unique_ptr<TTLSSignatureAlgorithmsCertExtension> CreateDefault();
};

// TTLSCertificateStatusRequestExtension: RFC 6066 section 8, an OCSP request without
// responders or extensions.
class TTLSCertificateStatusRequestExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSCertificateStatusRequestExtension)
 public:
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;
};

// TTLSSignedCertificateTimestampExtension: RFC 6962 section 3.3.1; the body is not read.
class TTLSSignedCertificateTimestampExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSSignedCertificateTimestampExtension)
 public:
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;
};

// TTLSApplicationLayerProtocolNegotiationExtension: RFC 7301.
class TTLSApplicationLayerProtocolNegotiationExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSApplicationLayerProtocolNegotiationExtension)
 public:
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;
  std::vector<String> ProtocolNames;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;
};

// TTLSChannelIdExtension: the body is not read.
class TTLSChannelIdExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSChannelIdExtension)
 public:
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;
};

// TTLSSupportedGroupsExtension: RFC 8422 section 5.1.1 and RFC 7919; up to 31 groups.
class TTLSSupportedGroupsExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSSupportedGroupsExtension)
 public:
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;
  // Add: a group already present raises ENvError(seDuplicateKExNamedGroup).
  void Add(TNvECName ECName);
  void Add(TNvFiniteFieldGroupType FFGType);
  void Add(TNvKExNamedGroupType KExNamedGroup);
  void Clear();
  TNvKExNamedGroupType GetKExNamedGroup(Integer Index) const;
  Integer Count() const { return FCount; }
  TNvGreaseType GreaseType = TNvGreaseType::gtNone;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;

 private:
  TNvKExNamedGroupType FKExNamedGroupList[kNamedGroupCount] = {};
  Integer FCount = 0;
};

// TTLSEllipticCurvePointFormatsExtension: RFC 8422 section 5.1.2; only uncompressed points are
// offered whatever the set holds.
class TTLSEllipticCurvePointFormatsExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSEllipticCurvePointFormatsExtension)
 public:
  TTLSEllipticCurvePointFormatsExtension() { Formats.Include(TNvECPointFormat::ecpfUncompressed); }
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;
  TNvECPointFormats Formats;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;
};

// TTLSRenegotiationIndicationExtension: RFC 5746. Keeps the verify data of both Finished
// messages of the last handshake.
class TTLSRenegotiationIndicationExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSRenegotiationIndicationExtension)
 public:
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;
  void Clear();
  void Renegotiate() { FIsRenegotiation = true; }
  bool IsRenegotiation() const { return FIsRenegotiation; }
  // Check: runs on the local list's extension with the peer's parsed one (see RFC 5746
  // sections 3.4 to 3.7); raises ENvError seInvalidMessage, seRenegotiationDenied or
  // seInvalidRenegotiationInfo.
  void Check(const TTLSRenegotiationIndicationExtension &ReceivedExtension);
  void SetClientFinishedMessage(const TBytes &Value, Integer Offset, Integer Size);
  void SetServerFinishedMessage(const TBytes &Value, Integer Offset, Integer Size);
  bool IsRemoteSupport() const { return FIsRemoteSupport; }
  const TBytes &RemoteClientFinishedMessage() const { return FRemoteClientFinishedMessage; }
  const TBytes &RemoteServerFinishedMessage() const { return FRemoteServerFinishedMessage; }

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;

 private:
  bool FIsRenegotiation = false;
  TBytes FLocalClientFinishedMessage;
  TBytes FLocalServerFinishedMessage;
  TBytes FRemoteClientFinishedMessage;
  TBytes FRemoteServerFinishedMessage;
  bool FIsRemoteSupport = false;
};

// TTLSClientHelloPaddingExtension: RFC 7685.
class TTLSClientHelloPaddingExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSClientHelloPaddingExtension)
 public:
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;
  Integer Length = 0;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;
};

// TTLSSupportedVersionsExtension: RFC 8446 section 4.2.1.
class TTLSSupportedVersionsExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSSupportedVersionsExtension)
 public:
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;
  TNvSSLProtocols Versions;
  TNvSSLProtocol SelectedVersion = TNvSSLProtocol::spSsl3;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;
};

// TTLSPskKeyExchangeModesExtension: RFC 8446 section 4.2.9.
class TTLSPskKeyExchangeModesExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSPskKeyExchangeModesExtension)
 public:
  TTLSPskKeyExchangeModesExtension() {
    Modes.Include(TNvPskKeyExchangeMode::kemPskOnly);
    Modes.Include(TNvPskKeyExchangeMode::kemPskWithECDHE);
  }
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;
  TNvPskKeyExchangeModes Modes;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;
};

// TTLSPreSharedKeyExtension: RFC 8446 section 4.2.11. A client writes the identities of its
// tickets with their obfuscated ages and one placeholder binder per ticket; a server writes
// the selected identity.
class TTLSPreSharedKeyExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSPreSharedKeyExtension)
 public:
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;
  // Add: a copy of the ticket, keeping its class.
  void Add(const TNvNewSessionTicket &NewSessionTicket);
  void Clear() { FNewSessionTicketList.Clear(); }
  TNvNewSessionTicket &GetNewSessionTicket(Integer Index) const {
    return FNewSessionTicketList.NewSessionTicket(Index);
  }
  const TBytes &GetIdentity(Integer Index) const { return GetNewSessionTicket(Index).Ticket; }
  Integer Count() const { return FNewSessionTicketList.Count(); }
  Integer SelectedIdentity = 0;
  TNvHashAlgorithm HashAlgorithm = TNvHashAlgorithm::haSHA256;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;

 private:
  TNvNewSessionTicketList FNewSessionTicketList;
};

// TTLSEarlyDataExtension: RFC 8446 section 4.2.10.
class TTLSEarlyDataExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSEarlyDataExtension)
 public:
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;
  Cardinal MaxEarlyDataSize = 0;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;
};

// TTLSCookieExtension: RFC 8446 section 4.2.2.
class TTLSCookieExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSCookieExtension)
 public:
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;
  TBytes Cookie;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;
};

// TTLSPostHandshakeAuthExtension: RFC 8446 section 4.2.6.
class TTLSPostHandshakeAuthExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSPostHandshakeAuthExtension)
 public:
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;
};

// TNvKeyShareEntry: one group of a key share with this side's key pair and the peer's
// public value (RFC 8446 section 4.2.8).
struct TNvKeyShareEntry {
  TNvKExNamedGroupType KExNamedGroup = TNvKExNamedGroupType::kex_x25519;
  std::unique_ptr<TNvKey> PrivateECKey;
  TBytes PublicECPoint;  // the peer's point as received (checked on the curve)
  TBigInteger PrivateDHX;
  TBigInteger PublicDHY;  // the peer's value as received
};

// TTLSKeyShareExtension: RFC 8446 section 4.2.8 with the HelloRetryRequest form (a group
// alone). A client writes all its entries, a server its first one.
class TTLSKeyShareExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSKeyShareExtension)
 public:
  TTLSKeyShareExtension();
  ~TTLSKeyShareExtension() override;
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;
  // Add: the group with a fresh key pair of this side; a group already present raises
  // ENvError(seDuplicateKExNamedGroup).
  void Add(TNvECName ECName);
  void Add(TNvFiniteFieldGroupType FFGType);
  void Add(TNvKExNamedGroupType KExNamedGroup);
  void Clear();
  Integer Count() const { return FCount; }
  // The accessors: an index outside 0 to Count - 1 raises EListError.
  TNvKExNamedGroupType GetKExNamedGroup(Integer Index) const;
  TNvKey *GetPrivateECKey(Integer Index) const;
  const TBytes &GetPublicECPoint(Integer Index) const;
  const TBigInteger &GetPrivateDHX(Integer Index) const;
  const TBigInteger &GetPublicDHY(Integer Index) const;
  // KeyExchange: this side's public value of an entry as it goes on the wire.
  TBytes KeyExchange(Integer Index);
  // SharedSecret: the agreement of this side's key of entry Index with the peer's public
  // value of the same group held by Peer (RFC 8446 section 7.4); a finite-field secret keeps
  // the prime's length.
  TSecretBytes SharedSecret(Integer Index, const TTLSKeyShareExtension &Peer, Integer PeerIndex) const;
  // SetPrivateECKey: this side's key pair of an EC entry, taken over (a key given from outside).
  void SetPrivateECKey(Integer Index, std::unique_ptr<TNvKey> Key);
  // Find: the index of a group, -1 when absent.
  Integer Find(TNvKExNamedGroupType KExNamedGroup) const;

  bool OnlyRequest = false;
  TNvGreaseType GreaseType = TNvGreaseType::gtNone;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;

 private:
  void CheckIndex(Integer Index) const;
  TNvKeyShareEntry &NewEntry(TNvKExNamedGroupType Group);
  void MakeKeys(TNvKeyShareEntry &Entry);
  TNvKeyShareEntry FEntries[kNamedGroupCount];
  Integer FCount = 0;
};

// TTLSGreaseExtension: RFC 8701; the value is drawn at random when the object is made and is
// not copied.
class TTLSGreaseExtension final : public TTLSHelloExtension {
  QN_TLS_EXTENSION_CLASS(TTLSGreaseExtension)
 public:
  TTLSGreaseExtension();
  Word GetTypeCode() const override { return GreaseValue; }
  void EncodeData(THandshakeMessage &Message) override;
  void Parse(THandshakeMessage &Message) override;
  Word GreaseValue;

 protected:
  void AssignTo(TTLSHelloExtension &Dest) const override;
};

#undef QN_TLS_EXTENSION_CLASS

// TTLSHelloExtensions: an owning list of hello extensions with the extensions block
// encoding of RFC 8446 section 4.1.2 (a 16-bit total, then per extension its type, a 16-bit
// length and the body).
class TTLSHelloExtensions {
 public:
  TTLSHelloExtensions() = default;
  TTLSHelloExtensions(const TTLSHelloExtensions &) = delete;
  TTLSHelloExtensions &operator=(const TTLSHelloExtensions &) = delete;

  // Add: appends Item and returns its index. A second GREASE extension is declined: it is
  // freed and 0 is returned. A second extension of a class already present, or a second
  // unknown extension with a type code already present, raises
  // ENvError(seExtensionClassDuplicated) naming the class (Item is freed).
  Integer Add(std::unique_ptr<TTLSHelloExtension> Item);
  // Assign: the list becomes copies of SrcList's items, each of its own class.
  void Assign(const TTLSHelloExtensions &SrcList);
  // Encode: writes the extensions block into Message (nothing at all for an empty list).
  // Changes the list: the first GREASE extension moves to the front, a pre-shared key to the
  // end, an earlier padding extension is dropped and, for a client, a new one pads the
  // handshake body to 508 bytes.
  void Encode(THandshakeMessage &Message, TNvSSLConnectionEnd Entity, TNvSSLProtocol Protocol);
  // Parse: reads an extensions block and adds one item per extension; every read of an
  // extension is fenced at the extension's end. On an error the items parsed before stay.
  void Parse(THandshakeMessage &Message, TNvSSLConnectionEnd Entity);

  // Find: the first item of class T (or derived from it); null when none.
  template <typename T>
  T *Find() const {
    for (const auto &E : FItems) {
      if (auto *P = dynamic_cast<T *>(E.get())) {
        return P;
      }
    }
    return nullptr;
  }
  TTLSHelloExtension *Find(TTLSHelloExtensionClass AClass) const;
  // FindOrCreate: Find, or a new T added to the list.
  template <typename T>
  T &FindOrCreate() {
    if (T *P = Find<T>()) {
      return *P;
    }
    auto Item = std::make_unique<T>();
    T &Ref = *Item;
    Add(std::move(Item));
    return Ref;
  }
  // RemoveIfExists: deletes the first item Find would return.
  template <typename T>
  void RemoveIfExists() {
    for (size_t I = 0; I < FItems.size(); ++I) {
      if (dynamic_cast<T *>(FItems[I].get()) != nullptr) {
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(I));
        return;
      }
    }
  }

  // GetExtensionClass: the registry row of a type code; a GREASE value gives the GREASE row,
  // any other unlisted code the unknown-extension row.
  static TTLSHelloExtensionClass GetExtensionClass(Word ExtTypeCode);
  // ExtensionClass: the row at a registry index (0 to 23).
  static TTLSHelloExtensionClass ExtensionClass(Integer RegistryIndex);

  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  TTLSHelloExtension &GetExtension(Integer Index) const;
  void SetExtension(Integer Index, std::unique_ptr<TTLSHelloExtension> Item);
  void Delete(Integer Index);
  void Exchange(Integer Index1, Integer Index2);
  void Clear() { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<TTLSHelloExtension>> FItems;
};

// TNvNewSessionTicketExt: a session ticket with its own extension list.
class TNvNewSessionTicketExt : public TNvNewSessionTicket {
 public:
  TNvNewSessionTicketExt() = default;
  std::unique_ptr<TNvNewSessionTicket> NewInstance() const override {
    return std::make_unique<TNvNewSessionTicketExt>();
  }
  // AssignTo: the extension list (into a destination of this class), then the ticket fields.
  void AssignTo(TNvNewSessionTicket &Dest) const override;
  TTLSHelloExtensions Extensions;
};

}  // namespace qn
