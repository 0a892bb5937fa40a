// The small shared parts of the SSH layer: the algorithm enumerations with their SSH names,
// the ordered collections of offered algorithms (whose text form is an SSH name-list), the
// information objects of a running connection and channel, the terminal description, the
// version strings and the rekey-limit text option.
#pragma once

#include <functional>
#include <memory>

#include "asn1/X509Extensions.h"
#include "crypto/HashAlgorithm.h"
#include "keys/AlgorithmFactory.h"
#include "nvbase/NvUtils.h"

namespace qn {

class TNvTCPConnection;
class TRkVioTcp;

// TNvHMACAlgorithm: the MACs of SSH packets (RFC 6668; the -etm forms encrypt first and MAC
// the ciphertext).
enum class TNvHMACAlgorithm : uint8_t {
  hmacSHA1,
  hmacSHA2_256,
  hmacSHA2_512,
  hmacSHA1_etm,
  hmacSHA2_256_etm,
  hmacSHA2_512_etm
};

// TNvKeyExchangeAlgorithm: the key-exchange methods, in this order.
enum class TNvKeyExchangeAlgorithm : uint8_t {
  keCurve25519Sha256,
  keECDHSha2Nistp521,
  keECDHSha2Nistp384,
  keECDHSha2Nistp256,
  keDHExchSha256,
  keDHGroup16Sha512,
  keDHGroup18Sha512,
  keDHGroup14Sha256,
  keDHGroup14Sha1,
  keDHGroup1Sha1,
  keDHExchSha1
};

// TNvCompressionAlgorithm: none, zlib from the first packet, zlib after authentication.
enum class TNvCompressionAlgorithm : uint8_t { csaNone, csaZLib, csaZLibOpenSSH };

enum class TNvSSHProtocol : uint8_t { pSSH2 };

enum class TNvSSHChannelPermission : uint8_t { cpDirect, cpForwarding, cpSession, cpShell };
using TNvSSHChannelPermissions = uint8_t;  // bit n: member n
constexpr TNvSSHChannelPermissions AllSSHChannelPermissions = 0x0F;

// TSshNames: SSH names of the algorithms not covered by CipherFactory, and the sizes and
// objects behind them. Unknown names raise ENvError with the matching invalid-algorithm code
// (seInvalidHashAlgorithm for MACs, seInvalidKeyExchangeAlgorithm,
// seInvalidCompressionAlgorithm, seInvalidPublicKeyAlgorithm).
class TSshNames {
 public:
  static AnsiString HMACAlgorithmToSSH2Name(TNvHMACAlgorithm Algorithm);
  static TNvHMACAlgorithm SSH2NameToHMACAlgorithm(AnsiStringView Name);
  // IsEtm: the MAC covers the encrypted packet and packet_length stays in clear.
  static bool IsEtm(TNvHMACAlgorithm Algorithm);
  static TNvHashAlgorithm HMACHashAlgorithm(TNvHMACAlgorithm Algorithm);
  // GetHMACSize: bytes of the MAC and of its key.
  static Integer GetHMACSize(TNvHMACAlgorithm Algorithm);

  // KeyExchangeAlgorithmToSSH2Name: the Curve25519 method gives both of its names,
  // comma-joined; SSH2NameToKeyExchangeAlgorithm takes either of them.
  static AnsiString KeyExchangeAlgorithmToSSH2Name(TNvKeyExchangeAlgorithm Algorithm);
  static TNvKeyExchangeAlgorithm SSH2NameToKeyExchangeAlgorithm(AnsiStringView Name);
  // KeyExchangeHashAlgorithm: the hash of the exchange hash and the key derivation.
  static TNvHashAlgorithm KeyExchangeHashAlgorithm(TNvKeyExchangeAlgorithm Algorithm);

  static AnsiString CompressionAlgorithmToSSH2Name(TNvCompressionAlgorithm Algorithm);
  static TNvCompressionAlgorithm SSH2NameToCompressionAlgorithm(AnsiStringView Name);

  // PublicKeyAlgorithmToSSH2Name: the item name of a host-key algorithm ("ssh-dss",
  // "ssh-rsa", "ecdsa"); SSH2NameToPublicKeyAlgorithm also takes those item names.
  static AnsiString PublicKeyAlgorithmToSSH2Name(TNvAsymmetricAlgorithm Algorithm);
  static TNvAsymmetricAlgorithm SSH2NameToPublicKeyAlgorithm(AnsiStringView Name);
};

// ---- Algorithm items and collections ---------------------------------------------------

// The items' AsString reads the SSH name of Algorithm; writing trims and lowercases the text
// and maps it back (an unknown name raises and leaves the item as it was).
class TNvSSHCipherItem final : public TNvCollectionItem {
 public:
  TNvSymmetricAlgorithm Algorithm = TNvSymmetricAlgorithm::saAES256_ctr;
  String GetAsString() const override;
  void SetAsString(const String &Value) override;
};

class TNvSSHHMacAlgorithmItem final : public TNvCollectionItem {
 public:
  TNvHMACAlgorithm Algorithm = TNvHMACAlgorithm::hmacSHA2_256;
  String GetAsString() const override;
  void SetAsString(const String &Value) override;
};

class TNvSSHKeyExchangeAlgorithmItem final : public TNvCollectionItem {
 public:
  TNvKeyExchangeAlgorithm Algorithm = TNvKeyExchangeAlgorithm::keCurve25519Sha256;
  String GetAsString() const override;
  void SetAsString(const String &Value) override;
};

class TNvSSHHostKeyAlgorithmItem final : public TNvCollectionItem {
 public:
  TNvAsymmetricAlgorithm Algorithm = TNvAsymmetricAlgorithm::aaRSA;
  String GetAsString() const override;
  void SetAsString(const String &Value) override;
};

// TNvSSHAlgorithmCollection<TItem, TAlg>: a collection of one item class with typed access.
template <class TItem, class TAlg>
class TNvSSHAlgorithmCollection : public TNvCollection {
 public:
  explicit TNvSSHAlgorithmCollection(void *AOwner = nullptr)
      : TNvCollection(AOwner, [] { return std::make_unique<TItem>(); }) {}
  TItem &Items(Integer Index) const { return static_cast<TItem &>(Item(Index)); }
  // AddAlgorithm: a new item for Algorithm, appended.
  TItem &AddAlgorithm(TAlg Algorithm) {
    BeginUpdate();
    TItem &New = static_cast<TItem &>(Add());
    New.Algorithm = Algorithm;
    EndUpdate();
    return New;
  }
  // Assign: the items of Source, copied (nothing when Source is this collection).
  void Assign(const TNvSSHAlgorithmCollection &Source) {
    if (&Source == this) {
      return;
    }
    BeginUpdate();
    Clear();
    for (Integer I = 0; I < Source.Count(); ++I) {
      AddAlgorithm(Source.Items(I).Algorithm);
    }
    EndUpdate();
  }
};

using TNvSSHCiphers = TNvSSHAlgorithmCollection<TNvSSHCipherItem, TNvSymmetricAlgorithm>;
using TNvSSHHMacAlgorithms = TNvSSHAlgorithmCollection<TNvSSHHMacAlgorithmItem, TNvHMACAlgorithm>;
using TNvSSHKeyExchangeAlgorithms = TNvSSHAlgorithmCollection<TNvSSHKeyExchangeAlgorithmItem, TNvKeyExchangeAlgorithm>;
using TNvSSHHostKeyAlgorithms = TNvSSHAlgorithmCollection<TNvSSHHostKeyAlgorithmItem, TNvAsymmetricAlgorithm>;

// ---- Connection and channel information ------------------------------------------------

// TNvSSHConnectionInfo: what is known about one SSH connection; the read-only fields are set
// through TNvSSHConnectionInfoUtils.
class TNvSSHConnectionInfo {
 public:
  using TNotifyEvent = std::function<void(TNvSSHConnectionInfo &Sender)>;

  TNvSSHConnectionInfo();
  // Destroy: OnFree first, then the collections and the TCP connection go.
  virtual ~TNvSSHConnectionInfo();
  TNvSSHConnectionInfo(const TNvSSHConnectionInfo &) = delete;
  TNvSSHConnectionInfo &operator=(const TNvSSHConnectionInfo &) = delete;

  const String &UserExtData() const noexcept { return FUserExtData; }
  const String &Version() const noexcept { return FVersion; }
  const String &User() const noexcept { return FUser; }
  const String &Domain() const noexcept { return FDomain; }
  TNvKeyExchangeAlgorithm KeyExchangeAlgorithm() const noexcept { return FKeyExchangeAlgorithm; }
  TNvAsymmetricAlgorithm HostKeyAlgorithm() const noexcept { return FHostKeyAlgorithm; }
  const String &HostKeyAlgorithmName() const noexcept { return FHostKeyAlgorithmName; }
  TNvSSHCiphers &CiphersClient() noexcept { return FCiphersClient; }
  TNvSSHCiphers &CiphersServer() noexcept { return FCiphersServer; }
  TNvSymmetricAlgorithm CipherClient() const noexcept { return FCipherClient; }
  TNvSymmetricAlgorithm CipherServer() const noexcept { return FCipherServer; }
  TNvSSHHMacAlgorithms &HMACAlgorithms() noexcept { return FHMACAlgorithms; }
  TNvHMACAlgorithm HMACClient() const noexcept { return FHMACClient; }
  TNvHMACAlgorithm HMACServer() const noexcept { return FHMACServer; }
  TNvCompressionAlgorithm CompressionClient() const noexcept { return FCompressionClient; }
  TNvCompressionAlgorithm CompressionServer() const noexcept { return FCompressionServer; }
  TNvSSHChannelPermissions SSHChannelPermissions() const noexcept { return FSSHChannelPermissions; }
  // TCPConnection: the TCP connection below the SSH connection; an empty one is made on the
  // first read.
  TNvTCPConnection &TCPConnection();

 private:
  friend class TNvSSHConnectionInfoUtils;

  String FUserExtData;
  String FVersion;
  String FUser;
  String FDomain;
  bool FOSAuthentication = false;
  String FHomePath;
  TNvKeyExchangeAlgorithm FKeyExchangeAlgorithm = TNvKeyExchangeAlgorithm::keCurve25519Sha256;
  TNvAsymmetricAlgorithm FHostKeyAlgorithm = TNvAsymmetricAlgorithm::aaNone;
  String FHostKeyAlgorithmName;
  TNvSSHCiphers FCiphersClient;
  TNvSSHCiphers FCiphersServer;
  TNvSymmetricAlgorithm FCipherClient = TNvSymmetricAlgorithm::saAES256_ctr;
  TNvSymmetricAlgorithm FCipherServer = TNvSymmetricAlgorithm::saAES256_ctr;
  TNvSSHHMacAlgorithms FHMACAlgorithms;
  TNvHMACAlgorithm FHMACClient = TNvHMACAlgorithm::hmacSHA2_256;
  TNvHMACAlgorithm FHMACServer = TNvHMACAlgorithm::hmacSHA2_256;
  TNvCompressionAlgorithm FCompressionClient = TNvCompressionAlgorithm::csaNone;
  TNvCompressionAlgorithm FCompressionServer = TNvCompressionAlgorithm::csaNone;
  TNvSSHChannelPermissions FSSHChannelPermissions = AllSSHChannelPermissions;
  TNotifyEvent FOnFree;
  std::unique_ptr<TNvTCPConnection> FTCPConnection;
};

// TNvSSHClientInfo: the connection information of the client, with an application object.
class TNvSSHClientInfo final : public TNvSSHConnectionInfo {
 public:
  void *Data = nullptr;
};

// TNvSSHConnectionInfoUtils: sets the read-only fields of an information object.
class TNvSSHConnectionInfoUtils {
 public:
  static void SetVersion(TNvSSHConnectionInfo &Obj, const String &Value) { Obj.FVersion = Value; }
  static void SetUser(TNvSSHConnectionInfo &Obj, const String &Value) { Obj.FUser = Value; }
  static void SetDomain(TNvSSHConnectionInfo &Obj, const String &Value) { Obj.FDomain = Value; }
  static void SetOSAuthentication(TNvSSHConnectionInfo &Obj, bool Value) { Obj.FOSAuthentication = Value; }
  static bool GetOSAuthentication(const TNvSSHConnectionInfo &Obj) { return Obj.FOSAuthentication; }
  static void SetHomePath(TNvSSHConnectionInfo &Obj, const String &Value) { Obj.FHomePath = Value; }
  static void SetUserExtData(TNvSSHConnectionInfo &Obj, const String &Value) { Obj.FUserExtData = Value; }
  static void SetKeyExchangeAlgorithm(TNvSSHConnectionInfo &Obj, TNvKeyExchangeAlgorithm Value) {
    Obj.FKeyExchangeAlgorithm = Value;
  }
  static void SetHostKeyAlgorithm(TNvSSHConnectionInfo &Obj, TNvAsymmetricAlgorithm Value) {
    Obj.FHostKeyAlgorithm = Value;
  }
  static void SetHostKeyAlgorithmName(TNvSSHConnectionInfo &Obj, const String &Value) {
    Obj.FHostKeyAlgorithmName = Value;
  }
  static void SetCiphersClient(TNvSSHConnectionInfo &Obj, const TNvSSHCiphers &Value) {
    Obj.FCiphersClient.Assign(Value);
  }
  static void SetCiphersServer(TNvSSHConnectionInfo &Obj, const TNvSSHCiphers &Value) {
    Obj.FCiphersServer.Assign(Value);
  }
  static void SetHMACAlgorithms(TNvSSHConnectionInfo &Obj, const TNvSSHHMacAlgorithms &Value) {
    Obj.FHMACAlgorithms.Assign(Value);
  }
  static void SetCipherClient(TNvSSHConnectionInfo &Obj, TNvSymmetricAlgorithm Value) { Obj.FCipherClient = Value; }
  static void SetCipherServer(TNvSSHConnectionInfo &Obj, TNvSymmetricAlgorithm Value) { Obj.FCipherServer = Value; }
  static void SetHMACClient(TNvSSHConnectionInfo &Obj, TNvHMACAlgorithm Value) { Obj.FHMACClient = Value; }
  static void SetHMACServer(TNvSSHConnectionInfo &Obj, TNvHMACAlgorithm Value) { Obj.FHMACServer = Value; }
  static void SetCompressionClient(TNvSSHConnectionInfo &Obj, TNvCompressionAlgorithm Value) {
    Obj.FCompressionClient = Value;
  }
  static void SetCompressionServer(TNvSSHConnectionInfo &Obj, TNvCompressionAlgorithm Value) {
    Obj.FCompressionServer = Value;
  }
  static void SetSSHChannelPermissions(TNvSSHConnectionInfo &Obj, TNvSSHChannelPermissions Value) {
    Obj.FSSHChannelPermissions = Value;
  }
  // SetTCPConnection: frees the current TCP connection object and wraps Vio (not owned).
  static void SetTCPConnection(TNvSSHConnectionInfo &Obj, TRkVioTcp *Vio);
  static void SetOnFree(TNvSSHConnectionInfo &Obj, TNvSSHConnectionInfo::TNotifyEvent Value) {
    Obj.FOnFree = std::move(Value);
  }
};

// TNvSSHChannelInfo: what is known about one channel; OnFree is called first on
// destruction.
class TNvSSHChannelInfo {
 public:
  using TNotifyEvent = std::function<void(TNvSSHChannelInfo &Sender)>;

  TNvSSHChannelInfo() = default;
  virtual ~TNvSSHChannelInfo();
  TNvSSHChannelInfo(const TNvSSHChannelInfo &) = delete;
  TNvSSHChannelInfo &operator=(const TNvSSHChannelInfo &) = delete;

  void *Data = nullptr;
  TNvSSHClientInfo *Client() const noexcept { return FClient; }
  bool Direct() const noexcept { return FDirect; }
  bool Remote() const noexcept { return FRemote; }
  const String &DestHost() const noexcept { return FDestHost; }
  Integer DestPort() const noexcept { return FDestPort; }
  bool IsSession() const noexcept { return FIsSession; }

 private:
  friend class TNvSSHChannelInfoUtils;
  void *FTmpObj = nullptr;
  TNvSSHClientInfo *FClient = nullptr;
  bool FDirect = false;
  bool FRemote = false;
  String FDestHost;
  Integer FDestPort = 0;
  void *FSSHChannel = nullptr;
  bool FIsSession = false;
  bool FIsShell = false;
  TNotifyEvent FOnFree;
};

class TNvSSHChannelInfoUtils {
 public:
  static void SetClientInfo(TNvSSHChannelInfo &Obj, TNvSSHClientInfo *Value) { Obj.FClient = Value; }
  static void SetDestHost(TNvSSHChannelInfo &Obj, const String &Value) { Obj.FDestHost = Value; }
  static void SetDestPort(TNvSSHChannelInfo &Obj, Integer Value) { Obj.FDestPort = Value; }
  static void SetDirect(TNvSSHChannelInfo &Obj, bool Value) { Obj.FDirect = Value; }
  static void SetRemote(TNvSSHChannelInfo &Obj, bool Value) { Obj.FRemote = Value; }
  static void SetIsSession(TNvSSHChannelInfo &Obj, bool Value) { Obj.FIsSession = Value; }
  static void SetIsShell(TNvSSHChannelInfo &Obj, bool Value) { Obj.FIsShell = Value; }
  static bool GetIsShell(const TNvSSHChannelInfo &Obj) { return Obj.FIsShell; }
  static void SetSSHChannel(TNvSSHChannelInfo &Obj, void *Value) { Obj.FSSHChannel = Value; }
  static void *GetSSHChannel(const TNvSSHChannelInfo &Obj) { return Obj.FSSHChannel; }
  static void SetOnFree(TNvSSHChannelInfo &Obj, TNvSSHChannelInfo::TNotifyEvent Value) {
    Obj.FOnFree = std::move(Value);
  }
  static void SetTmpObj(TNvSSHChannelInfo &Obj, void *Value) { Obj.FTmpObj = Value; }
  static void *GetTmpObj(const TNvSSHChannelInfo &Obj) { return Obj.FTmpObj; }
};

// TNvTerminalInfo: the terminal of a session channel.
struct TNvTerminalInfo {
  Integer Cols = 80;
  Integer Rows = 25;
  Integer Width = 640;
  Integer Height = 480;
  String TerminalType = u"vt100";
};

// ---- Version strings, defaults and the rekey limit -------------------------------------

class TSshUtils {
 public:
  // ClientVersionString / ServerVersionString: the version line this side announces.
  static String ClientVersionString(TNvSSHProtocol P);
  static String ServerVersionString(TNvSSHProtocol P);

  // The default offered algorithms, in order of preference.
  static void DefaultCiphers(TNvSSHCiphers &Ciphers);
  static void DefaultHMACAlgorithms(TNvSSHHMacAlgorithms &Macs);
  static void DefaultKeyExchangeAlgorithms(TNvSSHKeyExchangeAlgorithms &Algorithms);
  static void DefaultHostKeyAlgorithms(TNvSSHHostKeyAlgorithms &Algorithms);
  // HostKeyAlgorithmList: the offered signature names of the host-key items, in order, but
  // those of the key types in Preferred first (in Preferred's order), as OpenSSH orders its
  // offer by the known host keys; the names of Excluded key types are left out. Key types are
  // SSH key names ("ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa" for rsa-sha2-256/512).
  static String HostKeyAlgorithmList(const TNvSSHHostKeyAlgorithms &Algorithms,
                                     const std::vector<AnsiString> &Preferred = {},
                                     const std::vector<AnsiString> &Excluded = {});
  // HostKeyTypeOf: the key type a host-key signature name belongs to (RFC 8332 section 3).
  static AnsiStringView HostKeyTypeOf(AnsiStringView SignatureName);
};

// ParseRekeyLimit: a byte count from a text with an optional upper-case G, M or K suffix
// (2^30, 2^20, 2^10; without one the number counts kilobytes); Text is cut after the suffix.
// Empty gives 0. A number that does not convert raises EConvertError; so does a negative
// one or one too large for 64 bits.
Int64 ParseRekeyLimit(String &Text);

}  // namespace qn
