/*
 * Keeps one user's settings and converts them to and from a versioned binary record. A setter that
 * sees a new value stores it and then calls SaveToStorage, and a change reported by the key takes
 * the same path through KeyChanged. UpdateKey makes FKey exist exactly while the public-key flag
 * is set, so the flags have to be in place before a key is copied or decoded. EncodeUserRecord and
 * DecodeUserRecord must agree on field order, since the fields before the tagged values carry no
 * names.
 */
#include "keys/User.h"

#include "keys/AlgorithmFactory.h"
#include "keys/KeyFiles.h"
#include "nvbase/NvConsts.h"
#include "nvbase/NvUtils.h"
#include "runtime/ByteReader.h"

namespace qn {

namespace {

using TUA = TNvUserAuthentication;

// The encoder writes this version, and the decoder accepts 1 up to it. Domain and the stored
// password hash exist from version 2, the home path from version 3.
constexpr uint8_t kRecordVersion = 4;
constexpr uint8_t kKeyKindBlob = 1;    // SSH public-key blob, or the SSH2 private-key blob
constexpr uint8_t kKeyKindPKCS8 = 11;  // PKCS #8 private-key information (elliptic-curve keys)
constexpr AnsiStringView kTagPermissions = "SSHPERMS";
constexpr AnsiStringView kTagExtData = "EXTDATA";

[[noreturn]] void WrongFormat() { throw ENvError(TNvErrorCode::seWrongDataFormat); }
[[noreturn]] void EndOfRecord() { throw ENvError(TNvErrorCode::seUnexpectedEOP); }

// Writing in the SSH wire encoding (RFC 4251 section 5).
void PutU32(TBytes &Out, uint32_t V) {
  for (int S = 24; S >= 0; S -= 8) {
    Out.push_back(static_cast<uint8_t>(V >> S));
  }
}
void PutString(TBytes &Out, std::span<const uint8_t> S) {
  PutU32(Out, static_cast<uint32_t>(S.size()));
  Out.insert(Out.end(), S.begin(), S.end());
}
// The length prefix counts UTF-8 bytes, not characters: "é" is written as 00 00 00 02 C3 A9.
void PutText(TBytes &Out, StringView S) {
  const AnsiString U = StringToUtf8(S);
  PutString(Out, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(U.data()), U.size()));
}
void PutBool(TBytes &Out, bool B) { Out.push_back(B ? 1 : 0); }

// Out becomes a view into the reader's data, not a copy, so it is valid only as long as the record
// being read.
bool GetString(TByteReader &R, std::span<const uint8_t> &Out) {
  TByteReader Child;
  if (!R.Prefixed<4>(Child)) {
    return false;
  }
  return Child.Bytes(Child.Remaining(), Out);
}
AnsiString AsAnsi(std::span<const uint8_t> S) { return AnsiString(reinterpret_cast<const char *>(S.data()), S.size()); }
String GetText(TByteReader &R) {
  std::span<const uint8_t> S;
  if (!GetString(R, S)) {
    EndOfRecord();
  }
  return Utf8ToString(AsAnsi(S));
}
bool GetBool(TByteReader &R) {
  uint8_t B;
  if (!R.U8(B)) {
    EndOfRecord();
  }
  return B != 0;
}

// Overwrites the characters before clearing, because clear() alone may leave them in the buffer.
void WipeString(String &S) {
  for (auto &C : S) {
    C = u'\0';
  }
  S.clear();
}

String HexSha1(const String &Value) {
  if (Value.empty()) {
    return String();
  }
  AnsiString U = StringToUtf8(Value);
  TBytes Data(U.begin(), U.end());
  const TBytes H = CipherFactory::CreateHash(TNvHashAlgorithm::haSHA1)->ComputeHash(Data);
  // Both UTF-8 copies of the password, Data and U, are overwritten once the hash exists.
  WipeBytes(Data);
  for (auto &C : U) {
    C = '\0';
  }
  static constexpr char16_t Digits[] = u"0123456789abcdef";
  String Out;
  for (uint8_t B : H) {
    Out += Digits[B >> 4];
    Out += Digits[B & 15];
  }
  return Out;
}

}  // namespace

TNvUser::TNvUser(TNvStorageList *AStorageList) : TNvStorageItem(AStorageList) {}

TNvUser::~TNvUser() {
  // The key has this user registered as its holder, so it is released while the user's other
  // members still exist.
  FKey.reset();
  WipeString(FPassword);
  WipeString(FHashPassword);
}

bool TNvUser::Equals(const TNvStorageItem &Item) const {
  const auto *U = dynamic_cast<const TNvUser *>(&Item);
  return U != nullptr && U->ItemName() == ItemName();
}

void TNvUser::SetItemName(const String &Value) {
  if (Value == ItemName()) {
    return;
  }
  TNvStorageItem::SetItemName(Value);
  // The ready flag is set before saving so that the save already sees a ready user.
  SetReadyFlag(true);
  SaveToStorage();
}

void TNvUser::SetDomain(const String &Value) {
  if (Value != FDomain) {
    FDomain = Value;
    SaveToStorage();
  }
}

void TNvUser::SetHomePath(const String &Value) {
  if (Value != FHomePath) {
    FHomePath = Value;
    SaveToStorage();
  }
}

void TNvUser::SetSSHChannelPermissions(TNvSSHChannelPermissions Value) {
  if (Value != FSSHChannelPermissions) {
    FSSHChannelPermissions = Value;
    SaveToStorage();
  }
}

void TNvUser::SetExtData(const String &Value) {
  if (Value != FExtData) {
    FExtData = Value;
    SaveToStorage();
  }
}

void TNvUser::SetAuthentications(TNvUserAuthentications Value) {
  if (Value != FAuthentications) {
    FAuthentications = Value;
    // Runs before the save, so the record written has a key state that matches the new flags.
    UpdateKey();
    SaveToStorage();
  }
}

// An existing key survives a change of the other flags. Once public-key authentication is taken
// away the key is gone, and allowing it again starts with a new, empty one.
void TNvUser::UpdateKey() {
  if (FAuthentications.Contains(TUA::uaPublicKey)) {
    if (!FKey) {
      FKey = std::make_unique<TNvKey>();
      FKey->AddHolder(this);
    }
  } else {
    FKey.reset();
  }
}

void TNvUser::KeyChanged(TNvKey &) { SaveToStorage(); }

void TNvUser::SetPassword(const String &Value) {
  // This return also covers a caller passing Password() itself, whose text the wipe below would
  // otherwise erase before it is copied.
  if (Value == FPassword) {
    return;
  }
  WipeString(FPassword);
  WipeString(FHashPassword);
  FPassword = Value;
  FHashPassword = HexSha1(Value);
  SaveToStorage();
}

void TNvUser::SetKey(const TNvKey &Value) {
  if (&Value == FKey.get()) {
    return;
  }
  if (!FKey) {
    throw ENvError(TNvErrorCode::seKeyAuthNotSupported);
  }
  FKey->Assign(Value);
  SaveToStorage();
}

void TNvUser::InternalAssign(const TNvStorageItem &Source) {
  const auto *S = dynamic_cast<const TNvUser *>(&Source);
  if (S == nullptr) {
    throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seInvalidObjectClass),
                              {String(u"TNvUser"), NvClassName(typeid(Source))}, TNvErrorCode::seInvalidObjectClass);
  }
  // The fields are written directly, not through the setters, so that these steps do not save a
  // half-copied user.
  FAuthentications = S->FAuthentications;
  FDomain = S->FDomain;
  FHomePath = S->FHomePath;
  FSSHChannelPermissions = S->FSSHChannelPermissions;
  FExtData = S->FExtData;
  // When a user is assigned to itself, wiping would destroy the source, so the passwords are left
  // alone.
  if (&S->FPassword != &FPassword) {
    WipeString(FPassword);
    WipeString(FHashPassword);
    FPassword = S->FPassword;
    FHashPassword = S->FHashPassword;
  }
  UpdateKey();
  if (FKey && S->FKey) {
    FKey->Assign(*S->FKey);
  }
  // The name comes last because a new name triggers a save, which must see the fields and the key
  // already copied.
  SetItemName(S->ItemName());
  // A user is ready once it has a name; the name setter above does nothing when the names
  // already agree, and the copy must still be ready so that it is saved.
  SetReadyFlag(true);
}

TBytes TNvUser::EncodeUserRecord(bool WithPassword, bool WithPrivateKey) const {
  TBytes Out;
  Out.push_back(kRecordVersion);
  PutText(Out, ItemName());
  PutBool(Out, FAuthentications.Contains(TUA::uaPublicKey));
  PutBool(Out, FAuthentications.Contains(TUA::uaPassword));
  PutBool(Out, FAuthentications.Contains(TUA::uaOSAuthentication));
  PutText(Out, FDomain);
  PutText(Out, FHomePath);
  const TNvStorage *Storage = StorageList() != nullptr ? StorageList()->Storage() : nullptr;
  // A user outside a storage has no storage policy to ask, so WithPassword alone decides.
  const bool StorePassword = WithPassword && (Storage == nullptr || Storage->StoreUserPassword());
  {
    TSecretBytes Password;
    if (StorePassword) {
      const AnsiString U = StringToUtf8(FPassword);
      Password = TSecretBytes(reinterpret_cast<const uint8_t *>(U.data()), U.size());
    }
    // A withheld password is still written, as an empty string, because the decoder finds fields
    // by position. The hash that follows is written in either case.
    PutString(Out, Password.Bytes());
  }
  PutText(Out, FHashPassword);
  // A user may allow public-key authentication and have no key loaded yet; then only False is
  // written here and no key data follows.
  const bool WithKey = FAuthentications.Contains(TUA::uaPublicKey) && FKey && FKey->Ready();
  PutBool(Out, WithKey);
  if (WithKey) {
    TSecretBytes Data;
    const bool Private = WithPrivateKey && FKey->IsPrivate();
    // The body is a kind byte, a private flag and the key bytes. It starts 01 00 for a public key,
    // 0B 01 for a private elliptic-curve key and 01 01 for other private keys.
    TBytes Body;
    if (!Private) {
      Body.push_back(kKeyKindBlob);
      Body.push_back(0);
      const TBytes Blob = FKey->ExportSSHPublicKey();
      Body.insert(Body.end(), Blob.begin(), Blob.end());
    } else if (FKey->Algorithm() == TNvAsymmetricAlgorithm::aaEC) {
      Body.push_back(kKeyKindPKCS8);
      Body.push_back(1);
      TSecretBytes Info(FKey->ExportPrivateKeyInfo());
      Body.insert(Body.end(), Info.Bytes().begin(), Info.Bytes().end());
    } else {
      Body.push_back(kKeyKindBlob);
      Body.push_back(1);
      TSecretBytes Blob(ExportSSH2PrivateKeyBlob(*FKey));
      Body.insert(Body.end(), Blob.Bytes().begin(), Blob.Bytes().end());
    }
    Data = TSecretBytes(std::move(Body));
    PutString(Out, Data.Bytes());
  }
  PutText(Out, String(u"SSHPERMS"));
  // The value is a bare 32-bit number without a length prefix, unlike the EXTDATA text, so the
  // decoder must know the tag to read it.
  PutU32(Out, FSSHChannelPermissions.Bits() & AllPermissions.Bits());
  PutText(Out, String(u"EXTDATA"));
  PutText(Out, FExtData);
  return Out;
}

void TNvUser::DecodeUserRecord(std::span<const uint8_t> Payload) {
  // Lives until the function returns and so spans the SetPassword call below, which ends in
  // SaveToStorage.
  TItemLoading Loading(*this);
  // The user turns ready again only in the last statement, so an exception part-way leaves it not
  // ready, perhaps with some fields already replaced.
  SetReady(false);
  TByteReader R(Payload);
  uint8_t Version;
  if (!R.U8(Version)) {
    EndOfRecord();
  }
  if (Version < 1 || Version > kRecordVersion) {
    WrongFormat();
  }
  if (GetText(R) != ItemName()) {
    WrongFormat();
  }
  TNvUserAuthentications Auth;
  if (GetBool(R)) {
    Auth.Include(TUA::uaPublicKey);
  }
  if (GetBool(R)) {
    Auth.Include(TUA::uaPassword);
  }
  if (GetBool(R)) {
    Auth.Include(TUA::uaOSAuthentication);
  }
  FAuthentications = Auth;
  // Creates or frees the key now, since the key field further down is loaded only into an existing
  // FKey.
  UpdateKey();
  FDomain = Version >= 2 ? GetText(R) : String();
  FHomePath = Version >= 3 ? GetText(R) : String();
  SetPassword(GetText(R));
  if (Version >= 2) {
    // SetPassword has just computed a hash, which is what a version 1 record keeps. Later records
    // carry their own, and it must win: when the password was left out, the stored hash is all
    // that remains of it.
    WipeString(FHashPassword);
    FHashPassword = GetText(R);
  }
  if (GetBool(R)) {
    std::span<const uint8_t> KeyData;
    if (!GetString(R, KeyData)) {
      EndOfRecord();
    }
    // Key data in a record without the public-key flag has already been read past and is ignored.
    if (FKey) {
      FKey->SetReady(false);
      TByteReader K(KeyData);
      uint8_t Kind;
      if (!K.U8(Kind)) {
        EndOfRecord();
      }
      if (Kind != kKeyKindBlob && Kind != kKeyKindPKCS8) {
        WrongFormat();
      }
      const bool Private = GetBool(K);
      std::span<const uint8_t> Rest;
      (void)K.Bytes(K.Remaining(), Rest);
      if (!Private) {
        FKey->ImportSSHPublicKey(Rest);
      } else if (Kind == kKeyKindPKCS8) {
        FKey->ImportPrivateKeyInfo(Rest);
      } else {
        ImportSSH2PrivateKeyBlob(*FKey, Rest);
      }
      if (!FKey->Ready()) {
        throw ENvError(TNvErrorCode::seBrokenKey);
      }
    }
  }
  FExtData.clear();
  // Defaults for records that lack the tagged values: empty text and every permission.
  FSSHChannelPermissions = AllPermissions;
  // Tagged values: an unknown tag carries no known value, so the next string is read as a
  // tag again; a tag or value that cannot be read ends the record.
  while (!R.Empty()) {
    std::span<const uint8_t> TagBytes;
    if (!GetString(R, TagBytes)) {
      break;
    }
    const AnsiString Tag = AsAnsi(TagBytes);
    if (SameText(Tag, kTagPermissions)) {
      uint32_t Bits;
      if (!R.U32BE(Bits)) {
        break;
      }
      FSSHChannelPermissions = TNvSSHChannelPermissions::FromBits(Bits & AllPermissions.Bits());
    } else if (SameText(Tag, kTagExtData)) {
      std::span<const uint8_t> Text;
      if (!GetString(R, Text)) {
        break;
      }
      FExtData = Utf8ToString(AsAnsi(Text));
    }
  }
  SetReadyFlag(true);
}

// ---- the user list --------------------------------------------------------------------------

std::unique_ptr<TNvStorageItem> TNvUserList::NewItem() const { return std::make_unique<TNvUser>(); }

bool TNvUserList::IsItemClass(const TNvStorageItem &Item) const {
  return dynamic_cast<const TNvUser *>(&Item) != nullptr;
}

// The casts here and below are unchecked and rely on the list holding nothing but TNvUser items,
// the condition IsItemClass tests.
TNvUser *TNvUserList::GetUser(Integer Index) { return static_cast<TNvUser *>(GetItem(Index)); }

void TNvUserList::SetUser(Integer Index, const TNvUser &Value) { SetItem(Index, Value); }

TNvUser *TNvUserList::FindUser(const String &Name) { return static_cast<TNvUser *>(FindItem(Name)); }

TNvUser *TNvUserList::UserByName(const String &Name) { return static_cast<TNvUser *>(ItemByName(Name)); }

}  // namespace qn
