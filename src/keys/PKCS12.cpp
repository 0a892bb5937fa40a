#include "keys/PKCS12.h"

#include "asn1/Asn1Compiler.h"
#include "asn1/Der.h"
#include "crypto/Base64.h"
#include "crypto/Ciphers.h"
#include "crypto/HMAC.h"
#include "keys/AlgorithmFactory.h"
#include "keys/CMS.h"
#include "keys/CRL.h"
#include "keys/KeyDerivation.h"
#include "keys/KeyFiles.h"
#include "keys/StorageFiles.h"
#include "nvbase/NvConsts.h"

namespace qn {

namespace {

constexpr const char *kOidData = "1.2.840.113549.1.7.1";
constexpr const char *kOidSignedData = "1.2.840.113549.1.7.2";
constexpr const char *kOidEnvelopedData = "1.2.840.113549.1.7.3";
constexpr const char *kOidEncryptedData = "1.2.840.113549.1.7.6";
constexpr const char *kOidKeyBag = "1.2.840.113549.1.12.10.1.1";
constexpr const char *kOidShroudedKeyBag = "1.2.840.113549.1.12.10.1.2";
constexpr const char *kOidCertBag = "1.2.840.113549.1.12.10.1.3";
constexpr const char *kOidCRLBag = "1.2.840.113549.1.12.10.1.4";
constexpr const char *kOidSecretBag = "1.2.840.113549.1.12.10.1.5";
constexpr const char *kOidSafeContentsBag = "1.2.840.113549.1.12.10.1.6";
constexpr const char *kOidFriendlyName = "1.2.840.113549.1.9.20";
constexpr const char *kOidLocalKeyID = "1.2.840.113549.1.9.21";
constexpr const char *kOidX509Certificate = "1.2.840.113549.1.9.22.1";
constexpr const char *kOidSDSICertificate = "1.2.840.113549.1.9.22.2";
constexpr const char *kOidX509CRL = "1.2.840.113549.1.9.23.1";

// Nested safe contents deeper than this are refused: they only serve to exhaust the stack.
constexpr int kMaxDepth = 8;

[[noreturn]] void WrongContext() { throw ENvError(TNvErrorCode::seWrongPKCS12Context); }
[[noreturn]] void Broken() { throw ENvError(TNvErrorCode::sePKCS12DataBroken); }

void Compile(TNvASN1Compiler &C, const TNvASN1Desc &Desc, std::span<const uint8_t> Data) {
  if (!C.Parse(Desc, Data)) {
    WrongContext();
  }
}

const TNvLexemInfo &Get(const TNvLexemInfo &Parent, AnsiStringView Name) {
  const TNvLexemInfo *L = Parent.GetValueByName(Name);
  if (L == nullptr || L->IsNull()) {
    WrongContext();
  }
  return *L;
}

// OctetContents: the contents of an element that must be an OCTET STRING.
std::span<const uint8_t> OctetContents(const TNvLexemInfo &L) {
  if (L.Tag() != asn1::Universal(asn1::OctetString)) {
    WrongContext();
  }
  return L.BytesView();
}

// FirstElement: the DER element at the start of Data, without what may follow it.
std::span<const uint8_t> FirstElement(std::span<const uint8_t> Data) {
  TAsn1Tag Tag;
  size_t HeaderLen = 0, ContentLen = 0;
  if (!DerHeader(Data, Tag, HeaderLen, ContentLen)) {
    WrongContext();
  }
  return Data.first(HeaderLen + ContentLen);
}

int HexDigit(uint8_t C) {
  if (C >= '0' && C <= '9')
    return C - '0';
  if (C >= 'a' && C <= 'f')
    return C - 'a' + 10;
  if (C >= 'A' && C <= 'F')
    return C - 'A' + 10;
  return -1;
}

TBytes FromHex(std::span<const uint8_t> Text) {
  TBytes Out;
  for (size_t I = 0; I + 1 < Text.size(); I += 2) {
    const int Hi = HexDigit(Text[I]), Lo = HexDigit(Text[I + 1]);
    if (Hi < 0 || Lo < 0) {
      Broken();
    }
    Out.push_back(static_cast<uint8_t>(Hi * 16 + Lo));
  }
  return Out;
}

String AnsiText(std::span<const uint8_t> Bytes) {
  return Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(Bytes.data()), Bytes.size()));
}

}  // namespace

void TNvPKCS12Processor::Clear() {
  FKeyList.clear();
  FCertList.clear();
  FCRLList.clear();
  FCustomList.clear();
}

void TNvPKCS12Processor::ImportFromFile(const String &FileName, StringView Password) {
  const TBytes Data = storage_files::ReadFileBytes(StringToUtf8(FileName));
  ImportFrom(Data, 0, Password);
}

void TNvPKCS12Processor::ImportFrom(std::span<const uint8_t> Data, size_t Position, StringView Password) {
  Clear();
  if (Position >= Data.size()) {
    Position = 0;
  }
  TNvASN1Compiler Pfx;
  Compile(Pfx, asn1_PFX_DESC(), FirstElement(Data.subspan(Position)));
  const TNvLexemInfo &Root = Pfx.Root();
  if (Get(Root, "Version").AsInteger() != 3) {
    WrongContext();
  }
  // The authenticated safe: plain data, or data signed with CertificateSign.
  const TNvLexemInfo &AuthSafe = Get(Root, "AuthSafe");
  const AnsiString SafeType = Get(AuthSafe, "ContentType").AsOID();
  TBytes Contents;
  if (SafeType == kOidData) {
    const auto C = OctetContents(Get(AuthSafe, "Content"));
    Contents.assign(C.begin(), C.end());
  } else if (SafeType == kOidSignedData) {
    if (FCertificateSign == nullptr) {
      throw ENvError(TNvErrorCode::seCertificateSignNotSet);
    }
    TNvCMSSignedData Signed;
    Signed.Decode(AuthSafe.EncodedView());
    Signed.CheckSignature(*FCertificateSign);
    Contents = Signed.GetContentData();
  } else {
    WrongContext();
  }
  TNvASN1Compiler Safes;
  Compile(Safes, asn1_AUTH_SAFE_DESC_EX(), Contents);
  const TNvLexemInfo &AuthSafes = Safes.Root();

  // The integrity check comes before anything is deciphered (RFC 7292 section 5.1). An empty
  // password is tried both ways: as no bytes, and as the two zero bytes OpenSSL uses.
  TNvKeyImportLimits Options = FLimits;
  bool Decided = true;
  if (const TNvLexemInfo *Mac = Root.GetValueByName("MacData"); Mac != nullptr && !Mac->IsNull()) {
    const TNvLexemInfo &DigestAlg = Get(*Mac, "DigestAlgorithm");
    const TNvHashAlgorithm Hash = CipherFactory::OidToHashAlgorithm(Get(DigestAlg, "Algorithm").AsOID());
    const TBytes Salt = Get(*Mac, "MacSalt").AsBytes();
    const TBytes Digest = Get(*Mac, "Digest").AsBytes();
    const TNvLexemInfo *Iters = Mac->GetValueByName("Iters");
    const Int64 Iterations = Iters == nullptr || Iters->IsNull() ? 1 : Iters->AsInteger();
    if (Iterations < 1 || Iterations > Options.MaxIterations) {
      WrongContext();
    }
    const TBytes Signed(AuthSafes.EncodedView().begin(), AuthSafes.EncodedView().end());
    const auto Matches = [&](bool EmptyTerminated) {
      const Integer Size = CipherFactory::GetHashSize(Hash);
      TSecretBytes Key = TNvKeyDerivationProcessor::PKCS12KeyDeriveFromPassword(
          Hash, Password, Salt, TNvKeyPurpose::kpMacKey, static_cast<Integer>(Iterations), Size, EmptyTerminated);
      THMAC Hmac(CipherFactory::HashClass(Hash), Key.Bytes());
      return ConstantTimeEquals(Hmac.ComputeHash(Signed), Digest);
    };
    if (!Matches(false)) {
      if (!Password.empty() || !Matches(true)) {
        Broken();
      }
      Options.PKCS12EmptyTerminated = true;
    }
  } else if (Password.empty()) {
    Decided = false;
  }
  try {
    ReadContents(AuthSafes, Password, Options);
  } catch (const ENvError &First) {
    if (Decided) {
      throw;
    }
    // no MAC to tell: the other reading of the empty password
    const ENvError Saved = First.Clone();
    Clear();
    Options.PKCS12EmptyTerminated = true;
    try {
      ReadContents(AuthSafes, Password, Options);
    } catch (const ENvError &) {
      throw Saved;
    }
  }
  PairKeys();
}

void TNvPKCS12Processor::ReadContents(const TNvLexemInfo &AuthSafes, StringView Password,
                                      const TNvKeyImportLimits &Options) {
  for (size_t I = 0; I < AuthSafes.ValueCount(); ++I) {
    const TNvLexemInfo &Info = AuthSafes.GetValue(I);
    const AnsiString Type = Get(Info, "ContentType").AsOID();
    if (Type == kOidData) {
      ReadSafeContents(OctetContents(Get(Info, "Content")), Password, Options, 0);
    } else if (Type == kOidEncryptedData) {
      TNvASN1Compiler Enc;
      Compile(Enc, asn1_ENCRYPTED_DATA_DESC(), Get(Info, "Content").EncodedView());
      TNvASN1AlgorithmIdentifier Alg;
      TNvASNUtils::Parse(Get(Enc.Root(), "ContentEncryptionAlgorithm"), Alg);
      TSecretBytes Safe;
      try {
        Safe = PBEDecrypt(Alg.Algorithm, Alg.Parameters, Password, Get(Enc.Root(), "EncryptedContent").BytesView(),
                          Options);
      } catch (const ENvError &E) {
        // an unknown scheme is a file this reader cannot read; the rest are contents that do
        // not decipher
        if (E.ErrorCode() == TNvErrorCode::seUnsupportedKeyEncryption) {
          WrongContext();
        }
        Broken();
      }
      ReadSafeContents(Safe.Bytes(), Password, Options, 0);
    } else if (Type == kOidEnvelopedData) {
      if (FCertificateEnc == nullptr) {
        throw ENvError(TNvErrorCode::seCertificateEncNotSet);
      }
      TNvCMSEnvelopedData Env;
      Env.Decode(Info.EncodedView());
      const TSecretBytes Safe = Env.Decrypt(*FCertificateEnc);
      ReadSafeContents(Safe.Bytes(), Password, Options, 0);
    } else {
      WrongContext();
    }
  }
}

void TNvPKCS12Processor::ReadSafeContents(std::span<const uint8_t> Data, StringView Password,
                                          const TNvKeyImportLimits &Options, int Depth) {
  if (Depth > kMaxDepth) {
    WrongContext();
  }
  TNvASN1Compiler C;
  Compile(C, asn1_SAFE_CONTENTS_DESC_EX(), Data);
  const TNvLexemInfo &Bags = C.Root();
  for (size_t I = 0; I < Bags.ValueCount(); ++I) {
    ReadBag(Bags.GetValue(I), Password, Options, Depth);
  }
}

void TNvPKCS12Processor::ReadBag(const TNvLexemInfo &SafeBag, StringView Password, const TNvKeyImportLimits &Options,
                                 int Depth) {
  const AnsiString BagId = Get(SafeBag, "BagID").AsOID();
  const TNvLexemInfo &Value = Get(SafeBag, "BagValue");
  auto Bag = std::make_unique<TNvPKCS12Bag>();
  if (const TNvLexemInfo *Attrs = SafeBag.GetValueByName("BagAttributes"); Attrs != nullptr && !Attrs->IsNull()) {
    for (size_t I = 0; I < Attrs->ValueCount(); ++I) {
      const TNvLexemInfo &Attr = Attrs->GetValue(I);
      const TNvLexemInfo &Values = Get(Attr, "AttrValues");
      if (Values.ValueCount() == 0) {
        continue;
      }
      const AnsiString Id = Get(Attr, "AttrId").AsOID();
      const TNvLexemInfo &First = Values.GetValue(0);
      if (Id == kOidFriendlyName) {
        Bag->FFriendlyName = First.AsString();
      } else if (Id == kOidLocalKeyID) {
        Bag->FLocalKeyID = First.AsBytes();
      }
    }
  }
  const auto BagValue = [&](TNvASN1Compiler &V) {
    Compile(V, asn1_SAFE_BAG_VALUE_DESC(), Value.EncodedView());
    return Get(V.Root(), "TypeID").AsOID();
  };
  if (BagId == kOidKeyBag || BagId == kOidShroudedKeyBag) {
    auto Key = std::make_unique<TNvKey>();
    if (BagId == kOidKeyBag) {
      Key->ImportPrivateKeyInfo(Value.EncodedView());
    } else {
      Key->ImportEncryptedPrivateKeyInfo(Value.EncodedView(), Password, Options);
    }
    if (!Key->Ready()) {
      throw ENvError(TNvErrorCode::seBrokenKey);
    }
    Bag->FItem = std::move(Key);
    FKeyList.push_back(std::move(Bag));
  } else if (BagId == kOidCertBag) {
    TNvASN1Compiler V;
    const AnsiString Type = BagValue(V);
    const TNvLexemInfo &Cert = Get(V.Root(), "Value");
    TBytes Der;
    if (Type == kOidX509Certificate) {
      const auto C = OctetContents(Cert);
      Der.assign(C.begin(), C.end());
    } else if (Type == kOidSDSICertificate) {
      Der = TBase64::Decode(Cert.AsBytes());
    } else {
      WrongContext();
    }
    auto Item = std::make_unique<TNvCertificate>();
    Item->SetRawData(nullptr, nullptr, Der);
    Bag->FItem = std::move(Item);
    FCertList.push_back(std::move(Bag));
  } else if (BagId == kOidCRLBag) {
    TNvASN1Compiler V;
    if (BagValue(V) != kOidX509CRL) {
      WrongContext();
    }
    const auto C = OctetContents(Get(V.Root(), "Value"));
    Bag->FTypeID = kOidX509CRL;
    Bag->FRawData.assign(C.begin(), C.end());
    auto Item = std::make_unique<TNvCRL>();
    Item->SetRawData(Bag->FRawData);
    Bag->FItem = std::move(Item);
    FCRLList.push_back(std::move(Bag));
  } else if (BagId == kOidSecretBag) {
    TNvASN1Compiler V;
    Bag->FTypeID = BagValue(V);
    Bag->FRawData = Get(V.Root(), "Value").AsBytes();
    FCustomList.push_back(std::move(Bag));
  } else if (BagId == kOidSafeContentsBag) {
    ReadSafeContents(Value.EncodedView(), Password, Options, Depth + 1);
  }
}

void TNvPKCS12Processor::PairKeys() {
  for (const auto &CertBag : FCertList) {
    auto *Cert = static_cast<TNvCertificate *>(CertBag->FItem.get());
    for (const auto &KeyBag : FKeyList) {
      if (KeyBag->FLocalKeyID != CertBag->FLocalKeyID) {
        continue;
      }
      const auto &Key = static_cast<const TNvKey &>(*KeyBag->FItem);
      // Without ids the pairing is only a guess (certificates of the chain carry none
      // either): it holds when the key is the certificate's. Equal ids pair for certain.
      if (CertBag->FLocalKeyID.empty() && !Key.Equals(Cert->Key())) {
        continue;
      }
      Cert->Key().Assign(Key);
      break;
    }
  }
}

const uint8_t (&TNvPKCS12Processor::SSOAesIV())[16] {
  static const uint8_t IV[16] = {0xC0, 0x34, 0xD8, 0x31, 0x1C, 0x02, 0xCE, 0xF8,
                                 0x51, 0xF0, 0x14, 0x4B, 0x81, 0xED, 0x4B, 0xF2};
  return IV;
}

String TNvPKCS12Processor::ImportPasswordFromSSO(std::span<const uint8_t> Data, size_t &Position) {
  static constexpr uint8_t kLead[3] = {0xA1, 0xF8, 0x4E};
  static constexpr uint8_t kMiddle[7] = {0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00};
  constexpr size_t kHeader = 13;
  if (Data.size() < 46 || Position > Data.size() || Data.size() - Position < kHeader) {
    Broken();
  }
  const auto H = Data.subspan(Position, kHeader);
  if (!std::equal(kLead, kLead + 3, H.begin()) || (H[3] != '6' && H[3] != '7') ||
      !std::equal(kMiddle, kMiddle + 7, H.begin() + 4)) {
    Broken();
  }
  size_t Pos = Position + kHeader;
  const auto Take = [&](size_t Count) {
    if (Data.size() - Pos < Count) {
      Broken();
    }
    const auto S = Data.subspan(Pos, Count);
    Pos += Count;
    return S;
  };
  String Password;
  if (H[11] == 0x21 && H[12] == 0x06) {
    const auto KeyBytes = Take(16);
    const auto Block = Take(16);
    TCipher_Rijndael Aes;
    Aes.SetMode(TCipherMode::cmCBC);
    Aes.SetKey(TBytes(KeyBytes.begin(), KeyBytes.end()));
    Aes.SetIV(SSOAesIV(), 0, 16);
    TSecretBytes Plain(TBytes(Block.begin(), Block.end()));
    TBytes P = Plain.Bytes();
    Aes.DecodeBuffer(P, 0, P.size(), P, 0);
    Password = AnsiText(P);
    WipeBytes(P);
  } else if (H[11] == 'A' && H[12] == '5') {
    const TSecretBytes Key(FromHex(Take(16)));
    TBytes P = FromHex(Take(48));
    TCipher_1DES Des;
    Des.SetMode(TCipherMode::cmCBC);
    Des.SetKey(Key.Bytes());
    Des.DecodeBuffer(P, 0, P.size(), P, 0);
    const uint8_t Pad = P.back();
    bool Ok = Pad <= 8;
    for (size_t I = 0; Ok && I < Pad; ++I) {
      Ok = P[P.size() - 1 - I] == Pad;
    }
    if (!Ok) {
      WipeBytes(P);
      Broken();
    }
    Password = AnsiText(std::span<const uint8_t>(P.data(), P.size() - Pad));
    WipeBytes(P);
  } else {
    Broken();
  }
  if (Pos >= Data.size()) {
    Broken();
  }
  Position = Pos;
  return Password;
}

// ---- the storage's import ------------------------------------------------------------------

void TNvStorage::ImportFromPKCS12File(const String &FileName, StringView Password) {
  const TBytes Data = storage_files::ReadFileBytes(StringToUtf8(FileName));
  ImportFromPKCS12(Data, Password);
}

void TNvStorage::ImportFromPKCS12(std::span<const uint8_t> Data, StringView Password) {
  TNvPKCS12Processor Processor;
  Processor.ImportFrom(Data, 0, Password);
  ImportFromPKCS12(Processor);
}

void TNvStorage::ImportFromPKCS12(TNvPKCS12Processor &Processor) {
  const auto Import = [](TNvPKCS12BagList &Bags, TNvStorageList &List) {
    const String Kind = Utf8ToString(List.KindText());
    for (const auto &Bag : Bags) {
      TNvStorageItem *Item = Bag->Item();
      if (Item == nullptr || List.HasEqualItem(*Item)) {
        continue;
      }
      String Name = Bag->FriendlyName().empty() ? Kind + u"0" : Bag->FriendlyName();
      for (Integer Counter = 1; List.FindItem(Name) != nullptr; ++Counter) {
        Name = Kind + IntToStr(Counter);
      }
      Item->SetItemName(Trim(Name));
      List.Add(Item, true);
      (void)Bag->ReleaseItem().release();  // the list owns it now
    }
  };
  Import(Processor.KeyList(), Keys());
  Import(Processor.CertList(), Certificates());
  Import(Processor.CRLList(), CRLs());
}

}  // namespace qn
