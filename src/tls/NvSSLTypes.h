// The vocabulary shared by the TLS engine: protocol versions, cipher suites, signature
// schemes, named groups, record and handshake types, alerts, and the negotiated session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "crypto/BigInteger.h"
#include "nvbase/NvUtils.h"
#include "runtime/System.h"

namespace qn {

class TNvCertificate;

enum class TNvSSLProtocol : uint8_t { spSsl3, spTls1, spTls11, spTls12, spTls13 };

// TNvSSLProtocols: a set of protocols; bit n stands for member n.
class TNvSSLProtocols {
 public:
  constexpr TNvSSLProtocols() = default;
  constexpr TNvSSLProtocols(std::initializer_list<TNvSSLProtocol> Members) {
    for (auto M : Members)
      FBits = static_cast<uint8_t>(FBits | Bit(M));
  }
  static constexpr TNvSSLProtocols FromValue(uint8_t Value) {
    TNvSSLProtocols R;
    R.FBits = static_cast<uint8_t>(Value & 0x1F);
    return R;
  }
  // Range: every member from Low to High.
  static constexpr TNvSSLProtocols Range(TNvSSLProtocol Low, TNvSSLProtocol High) {
    TNvSSLProtocols R;
    for (int I = static_cast<int>(Low); I <= static_cast<int>(High); ++I)
      R.FBits = static_cast<uint8_t>(R.FBits | (1u << I));
    return R;
  }
  constexpr uint8_t Value() const { return FBits; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr bool Contains(TNvSSLProtocol M) const { return (FBits & Bit(M)) != 0; }
  friend constexpr bool operator==(TNvSSLProtocols A, TNvSSLProtocols B) { return A.FBits == B.FBits; }

 private:
  static constexpr uint8_t Bit(TNvSSLProtocol M) { return static_cast<uint8_t>(1u << static_cast<int>(M)); }
  uint8_t FBits = 0;
};

struct TNvSSLVersionRec {
  uint8_t Major = 0;
  uint8_t Minor = 0;
  friend bool operator==(const TNvSSLVersionRec &, const TNvSSLVersionRec &) = default;
};

enum class TNvSSLCipherAlgorithm : uint8_t {
  caNone,
  caAnon_RC4_128_MD5,
  caAnon_3DES_168_CBC_SHA,
  caAnon_AES_128_CBC_SHA,
  caAnon_AES_256_CBC_SHA,
  caAnon_AES_128_CBC_SHA256,
  caAnon_AES_256_CBC_SHA256,
  caRSA_RC4_128_MD5,
  caRSA_RC4_128_SHA,
  caRSA_DES_56_CBC_SHA,
  caRSA_3DES_168_CBC_SHA,
  caRSA_AES_128_CBC_SHA,
  caRSA_AES_256_CBC_SHA,
  caRSA_AES_128_CBC_SHA256,
  caRSA_AES_256_CBC_SHA256,
  caRSA_AES_128_GCM_SHA256,
  caRSA_AES_256_GCM_SHA384,
  caDHE_RSA_DES_56_CBC_SHA,
  caDHE_RSA_3DES_168_CBC_SHA,
  caDHE_RSA_AES_128_CBC_SHA,
  caDHE_RSA_AES_256_CBC_SHA,
  caDHE_RSA_AES_128_CBC_SHA256,
  caDHE_RSA_AES_256_CBC_SHA256,
  caDHE_RSA_AES_128_GCM_SHA256,
  caDHE_RSA_AES_256_GCM_SHA384,
  caDHE_RSA_CHACHA20_POLY1305_SHA256,
  caECDHE_RSA_RC4_128_SHA,
  caECDHE_RSA_3DES_168_CBC_SHA,
  caECDHE_RSA_AES_128_CBC_SHA,
  caECDHE_RSA_AES_256_CBC_SHA,
  caECDHE_RSA_AES_128_CBC_SHA256,
  caECDHE_RSA_AES_256_CBC_SHA384,
  caECDHE_RSA_AES_128_GCM_SHA256,
  caECDHE_RSA_AES_256_GCM_SHA384,
  caECDHE_RSA_CHACHA20_POLY1305_SHA256,
  caECDHE_ECDSA_RC4_128_SHA,
  caECDHE_ECDSA_3DES_168_CBC_SHA,
  caECDHE_ECDSA_AES_128_CBC_SHA,
  caECDHE_ECDSA_AES_256_CBC_SHA,
  caECDHE_ECDSA_AES_128_CBC_SHA256,
  caECDHE_ECDSA_AES_256_CBC_SHA384,
  caECDHE_ECDSA_AES_128_GCM_SHA256,
  caECDHE_ECDSA_AES_256_GCM_SHA384,
  caECDHE_ECDSA_CHACHA20_POLY1305_SHA256,
  caAES_128_GCM_SHA256,
  caAES_256_GCM_SHA384,
  caCHACHA20_POLY1305_SHA256
};
constexpr int kCipherAlgorithmCount = 47;
using TNvSSLCipherAlgorithmArray = std::vector<TNvSSLCipherAlgorithm>;

enum class TNvSSLSignatureScheme : uint8_t {
  ssRSA_PKCS1_SHA256,
  ssRSA_PKCS1_SHA384,
  ssRSA_PKCS1_SHA512,
  ssECDSA_SECP256r1_SHA256,
  ssECDSA_SECP384r1_SHA384,
  ssECDSA_SECP521r1_SHA512,
  ssRSA_PSS_RSAE_SHA256,
  ssRSA_PSS_RSAE_SHA384,
  ssRSA_PSS_RSAE_SHA512,
  ssRSA_PSS_PSS_SHA256,
  ssRSA_PSS_PSS_SHA384,
  ssRSA_PSS_PSS_SHA512,
  ssEd25519,
  ssRSA_PKCS1_SHA1,
  ssECDSA_SHA1
};
constexpr int kSignatureSchemeCount = 15;
// kNoSignatureScheme: the value a lookup of an unknown code gives; no member has it.
constexpr auto kNoSignatureScheme = static_cast<TNvSSLSignatureScheme>(255);

enum class TNvFiniteFieldGroupType : uint8_t { ffDHE2048, ffDHE3072, ffDHE4096, ffDHE6144, ffDHE8192 };

// TNvKExNamedGroupType: the 26 curves in curve order, then the five finite-field groups.
enum class TNvKExNamedGroupType : uint8_t {
  kex_x25519,
  kex_secp160r1,
  kex_secp160r2,
  kex_secp160k1,
  kex_secp192r1,
  kex_secp192k1,
  kex_secp224r1,
  kex_secp224k1,
  kex_secp256r1,
  kex_secp256k1,
  kex_secp384r1,
  kex_secp521r1,
  kex_sect163r1,
  kex_sect163r2,
  kex_sect163k1,
  kex_sect193r1,
  kex_sect193r2,
  kex_sect233r1,
  kex_sect233k1,
  kex_sect239k1,
  kex_sect283r1,
  kex_sect283k1,
  kex_sect409r1,
  kex_sect409k1,
  kex_sect571r1,
  kex_sect571k1,
  kex_ffDHE2048,
  kex_ffDHE3072,
  kex_ffDHE4096,
  kex_ffDHE6144,
  kex_ffDHE8192
};
constexpr int kNamedGroupCount = 31;

// TNvKExNamedGroupTypes: a set of named groups.
class TNvKExNamedGroupTypes {
 public:
  constexpr TNvKExNamedGroupTypes() = default;
  constexpr TNvKExNamedGroupTypes(std::initializer_list<TNvKExNamedGroupType> Members) {
    for (auto M : Members)
      Include(M);
  }
  constexpr void Include(TNvKExNamedGroupType M) { FBits |= Bit(M); }
  constexpr void Exclude(TNvKExNamedGroupType M) { FBits &= ~Bit(M); }
  constexpr bool Contains(TNvKExNamedGroupType M) const { return (FBits & Bit(M)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  friend constexpr bool operator==(TNvKExNamedGroupTypes A, TNvKExNamedGroupTypes B) { return A.FBits == B.FBits; }

 private:
  static constexpr uint64_t Bit(TNvKExNamedGroupType M) { return uint64_t{1} << static_cast<int>(M); }
  uint64_t FBits = 0;
};

enum class TNvSSLConnectionEnd : uint8_t { ceClient, ceServer };
enum class TNvExtendedMasterSecretMode : uint8_t { emsmDisable, emsmAllow, emsmRequire };

// TNvContentType: record content types; the wire codes are 20, 21, 22, 23, 24 and 0.
enum class TNvContentType : uint8_t {
  ctChangeCipherSpec,
  ctAlert,
  ctHandshake,
  ctApplicationData,
  ctHeartBeat,
  ctUnknown
};
uint8_t ContentTypeCode(TNvContentType Value);

enum class TNvKeyUpdateRequest : uint8_t { kurUpdateNotRequested = 0, kurUpdateRequested = 1 };

// TNvHandshakeType: the handshake message codes; codes above 200 and 254, 255 are internal
// states that are never sent.
enum class TNvHandshakeType : uint8_t {
  htHelloRequest = 0,
  htClientHello = 1,
  htServerHello = 2,
  htNewSessionTicket = 4,
  htEndOfEarlyData = 5,
  htEncryptedExtensions = 8,
  htCertificate = 11,
  htServerKeyExchange = 12,
  htCertificateRequest = 13,
  htServerHelloDone = 14,
  htCertificateVerify = 15,
  htClientKeyExchange = 16,
  htFinished = 20,
  htKeyUpdate = 24,
  htShuttdownSent = 201,
  htShuttdownRecv = 202,
  htShuttedDown = 203,
  htChangeCipherSpec = 204,
  htMessageHash = 254,
  htNothing = 255
};

enum class TNvAlertDescription : uint8_t {
  adCloseNotify = 0,
  adUnexpectedMessage = 10,
  adBadRecordMac = 20,
  adDecryptionFailed = 21,
  adRecordOverflow = 22,
  adDecompressionFailure = 30,
  adHandshakeFailure = 40,
  adBadCertificate = 42,
  adUnsupportedCertificate = 43,
  adCertificateRevoked = 44,
  adCertificateExpired = 45,
  adCertificateUnknown = 46,
  adIllegalParameter = 47,
  adUnknownCa = 48,
  adAccessDenied = 49,
  adDecodeError = 50,
  adDecryptError = 51,
  adExportRestriction = 60,
  adProtocolVersion = 70,
  adInsufficientSecurity = 71,
  adInternalError = 80,
  adInappropriateFallback = 86,
  adUserCanceled = 90,
  adNoRenegotiation = 100,
  adMissingExtension = 109,
  adUnsupportedExtension = 110,
  adUnrecognizedName = 112,
  adBadCertificateStatusResponse = 113,
  adUnknownPskIdentity = 115,
  adCertificateRequired = 116,
  adNoApplicationProtocol = 120
};
constexpr uint8_t kAlertLevelWarning = 1;
constexpr uint8_t kAlertLevelFatal = 2;

enum class TNvCompression : uint8_t { csNone, csAllowed, csRequired };

// TNvSSLVersionHelper: protocol versions and their wire form.
struct TNvSSLVersionHelper {
  static TNvSSLVersionRec GetVersion(TNvSSLProtocol Protocol);
  // GetProtocol: 3.3 and anything above gives TLS 1.2 (TLS 1.3 shows only in its extension).
  static TNvSSLProtocol GetProtocol(TNvSSLVersionRec Version);
  static TNvSSLProtocol GetMinProtocol(TNvSSLProtocols Protocols);
  static TNvSSLProtocol GetMaxProtocol(TNvSSLProtocols Protocols);
  // CheckMaxSupportedProtocol: the highest supported member not above MaxProtocol.
  static bool CheckMaxSupportedProtocol(TNvSSLProtocols SupportedProtocols, TNvSSLProtocol MaxProtocol,
                                        TNvSSLProtocol &ResProtocol);
  // GetMaxSupportedProtocol: the same; none raises ENvError(seNotAgreeOnProtocol).
  static TNvSSLProtocol GetMaxSupportedProtocol(TNvSSLProtocols SupportedProtocols, TNvSSLProtocol MaxProtocol);
};

struct TNvCompressionHelper {
  // ToCompression: 0 is none, 1 (deflate) required; anything else raises
  // ENvError(seInvalidCompressionAlgorithm).
  static TNvCompression ToCompression(uint8_t Value);
  // CompressionToBuf: the offered methods, null first.
  static TBytes CompressionToBuf(TNvCompression Compression);
};

struct TNvLayersHelper {
  static TNvContentType FindContentType(uint8_t Value);
  static TNvHandshakeType FindHandshakeType(uint8_t Value);
};

// TNvSSLCipherSuiteItem: one suite of a component's offered list.
class TNvSSLCipherSuiteItem : public TNvCollectionItem {
 public:
  TNvSSLCipherAlgorithm CipherAlgorithm() const { return FCipherAlgorithm; }
  void SetCipherAlgorithm(TNvSSLCipherAlgorithm Value) { FCipherAlgorithm = Value; }
  // AsString: the suite's name; writing trims the text and converts it, an unknown name
  // raising ENvError(seInvalidCipherAlgorithm).
  String GetAsString() const override;
  void SetAsString(const String &Value) override;
  // AssignTo: copies the suite into Dest; a destination of another class raises
  // ENvError(seAssignError).
  void AssignTo(TNvCollectionItem &Dest) const;

 private:
  TNvSSLCipherAlgorithm FCipherAlgorithm = TNvSSLCipherAlgorithm::caNone;
};

// TNvSSLCipherSuites: the offered suites in preference order.
class TNvSSLCipherSuites : public TNvCollection {
 public:
  explicit TNvSSLCipherSuites(void *AOwner);
  TNvSSLCipherAlgorithmArray GetCipherSuites() const;
  TNvSSLCipherAlgorithm GetCipherSuite(Integer Index) const;
  void SetCipherSuite(Integer Index, TNvSSLCipherAlgorithm Value);
  // AddSuite: appends an item for Value.
  void AddSuite(TNvSSLCipherAlgorithm Value);
};

// TNvNewSessionTicket: a ticket received from or issued by a server.
class TNvNewSessionTicket {
 public:
  TNvNewSessionTicket() = default;
  virtual ~TNvNewSessionTicket() = default;
  // NewInstance: an empty ticket of the same class, so copies keep the class.
  virtual std::unique_ptr<TNvNewSessionTicket> NewInstance() const { return std::make_unique<TNvNewSessionTicket>(); }
  // AssignTo: Dest gets all six fields, the byte arrays as copies.
  virtual void AssignTo(TNvNewSessionTicket &Dest) const;

  Cardinal CreateTime = 0;  // seconds since 1970 when received or made
  Cardinal Lifetime = 0;
  Cardinal AgeAdd = 0;
  TBytes Nonce;
  TBytes Ticket;
  TBytes Hash;

 protected:
  TNvNewSessionTicket(const TNvNewSessionTicket &) = default;
  TNvNewSessionTicket &operator=(const TNvNewSessionTicket &) = default;
};

// TNvNewSessionTicketList: owned tickets in arrival order.
class TNvNewSessionTicketList {
 public:
  Integer Add(std::unique_ptr<TNvNewSessionTicket> Item);
  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  TNvNewSessionTicket &NewSessionTicket(Integer Index) const;
  void SetNewSessionTicket(Integer Index, std::unique_ptr<TNvNewSessionTicket> Item);
  void Clear();
  // Assign: a deep copy of Source, each ticket keeping its class.
  void Assign(const TNvNewSessionTicketList &Source);

 private:
  std::vector<std::unique_ptr<TNvNewSessionTicket>> FItems;
};

// TNvSSLSessionInfo: what is needed to resume a session. The master secret is wiped when it
// is replaced, cleared or released.
class TNvSSLSessionInfo {
 public:
  TNvSSLSessionInfo() = default;
  ~TNvSSLSessionInfo();
  TNvSSLSessionInfo(const TNvSSLSessionInfo &) = delete;
  TNvSSLSessionInfo &operator=(const TNvSSLSessionInfo &) = delete;

  // AssignTo: Dest becomes a copy (the certificate by reference, master secret and tickets
  // copied).
  void AssignTo(TNvSSLSessionInfo &Dest) const;
  // Clear: wipes the master secret, drops the extended-master-secret flag and the tickets.
  void Clear();

  bool Initialized() const { return FInitialized; }
  // SetInitialized: False also clears the session.
  void SetInitialized(bool Value);
  const TBytes &MasterSecret() const { return FMasterSecret; }
  void SetMasterSecret(const TBytes &Value);
  TNvNewSessionTicketList &NewSessionTickets() { return FNewSessionTickets; }
  const TNvNewSessionTicketList &NewSessionTickets() const { return FNewSessionTickets; }

  TNvSSLCipherAlgorithm CipherAlgorithm = TNvSSLCipherAlgorithm::caNone;
  TNvCompression Compression = TNvCompression::csNone;
  TNvSSLProtocol Protocol = TNvSSLProtocol::spSsl3;
  TNvCertificate *RemoteCertificate = nullptr;  // not owned
  bool DisableInsertEmptyFragment = false;
  TBytes SessionID;
  bool UseExtendedMasterSecret = false;
  TBytes TicketNonce;
  Integer NewSessionTicketCount = 0;

 private:
  void WipeMasterSecret();

  bool FInitialized = false;
  TBytes FMasterSecret;
  TNvNewSessionTicketList FNewSessionTickets;
};

// GetFiniteFieldPrime: the prime of an RFC 7919 group (shared, read only).
const TBigInteger &GetFiniteFieldPrime(TNvFiniteFieldGroupType GroupType);
// FiniteFieldGenerator: the generator 2 of all five groups.
const TBigInteger &FiniteFieldGenerator();

}  // namespace qn
