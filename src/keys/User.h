// Users of an SSH server built on the storage library: name, allowed authentications,
// password and its hash, public key, domain, home path, channel permissions and free text.
#pragma once

#include <memory>

#include "base/EnumSet.h"
#include "keys/Key.h"
#include "keys/Storage.h"

namespace qn {

enum class TNvSSHChannelPermission : uint8_t {
  cpAllowLocalForwarding,
  cpAllowRemoteForwarding,
  cpAllowShell,
  cpAllowSFTP,
};
using TNvSSHChannelPermissions = TEnumSet<TNvSSHChannelPermission>;

enum class TNvUserAuthentication : uint8_t { uaPublicKey, uaPassword, uaOSAuthentication };
using TNvUserAuthentications = TEnumSet<TNvUserAuthentication>;

// TNvUser. A user is ready as soon as it has a name; every change of a named, listed user is
// written back to its storage at once. The user owns its key, which exists exactly while
// public-key authentication is allowed.
class TNvUser : public TNvStorageItem, private INvKeyHolder {
 public:
  static constexpr TNvSSHChannelPermissions AllPermissions{
      TNvSSHChannelPermission::cpAllowLocalForwarding, TNvSSHChannelPermission::cpAllowRemoteForwarding,
      TNvSSHChannelPermission::cpAllowShell, TNvSSHChannelPermission::cpAllowSFTP};

  explicit TNvUser(TNvStorageList *AStorageList = nullptr);
  ~TNvUser() override;
  std::unique_ptr<TNvStorageItem> NewInstance() const override { return std::make_unique<TNvUser>(); }
  String KindName() const override { return u"User"; }
  bool IsSameKindAs(const TNvStorageItem &Other) const override {
    return dynamic_cast<const TNvUser *>(&Other) != nullptr;
  }
  // Equals: another user with exactly the same name (case-sensitive).
  bool Equals(const TNvStorageItem &Item) const override;

  const String &UserName() const { return ItemName(); }
  void SetUserName(const String &Value) { SetItemName(Value); }
  // SetItemName: a new name renames the user in its storage, makes it ready and saves it.
  void SetItemName(const String &Value) override;
  TNvUserList *UserList() const { return static_cast<TNvUserList *>(StorageList()); }

  const String &Domain() const { return FDomain; }
  void SetDomain(const String &Value);
  const String &HomePath() const { return FHomePath; }
  void SetHomePath(const String &Value);
  TNvSSHChannelPermissions SSHChannelPermissions() const { return FSSHChannelPermissions; }
  void SetSSHChannelPermissions(TNvSSHChannelPermissions Value);
  const String &ExtData() const { return FExtData; }
  void SetExtData(const String &Value);
  TNvUserAuthentications Authentications() const { return FAuthentications; }
  // SetAuthentications: allowing public-key authentication creates the user's key, taking
  // it away frees the key.
  void SetAuthentications(TNvUserAuthentications Value);

  const String &Password() const { return FPassword; }
  // SetPassword: the old password and hash are overwritten; HashPassword becomes the SHA-1
  // of the UTF-8 bytes as 40 lower-case hexadecimal digits (empty for an empty password).
  void SetPassword(const String &Value);
  const String &HashPassword() const { return FHashPassword; }

  // Key: the user's key, nil while public-key authentication is not allowed.
  TNvKey *Key() const { return FKey.get(); }
  // SetKey: copies Value into the user's key; ENvError(seKeyAuthNotSupported) when
  // public-key authentication is not allowed.
  void SetKey(const TNvKey &Value);

  // EncodeUserRecord: the record the user's container holds. WithPassword False leaves the
  // password out (so does a list whose storage does not store user passwords), WithPrivateKey
  // False the private part of the key: for a container that is not enciphered.
  TBytes EncodeUserRecord(bool WithPassword, bool WithPrivateKey) const;
  // DecodeUserRecord: fills the user from a record; ENvError seWrongDataFormat for an
  // unknown version, another user's name or an unknown key kind, seUnexpectedEOP for a
  // record cut short, seBrokenKey for a key that does not load.
  void DecodeUserRecord(std::span<const uint8_t> Payload);

 protected:
  void InternalAssign(const TNvStorageItem &Source) override;

 private:
  void KeyChanged(TNvKey &Key) override;
  void UpdateKey();

  String FDomain;
  String FHomePath;
  TNvSSHChannelPermissions FSSHChannelPermissions = AllPermissions;
  String FExtData;
  TNvUserAuthentications FAuthentications;
  String FPassword;
  String FHashPassword;
  std::unique_ptr<TNvKey> FKey;
};

}  // namespace qn
