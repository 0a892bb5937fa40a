// TNvKey::ImportFrom and ExportTo: recognising a key file's form and writing each form.

#include <fstream>

#include "asn1/Der.h"
#include "keys/KeyFiles.h"
#include "keys/StorageFiles.h"
#include "keys/internal.h"
#include "nvbase/NvConsts.h"
#include "runtime/StreamErrors.h"
#include "runtime/SysUtils.h"

namespace qn {

using namespace keys_detail;

namespace {

// Compared with the first four bytes of the data taken as a big-endian number.
constexpr uint32_t kSSH2PrivateMagic = 0x3F6FF9EB;

// The size test has to come first, since taking more bytes than a span holds is undefined.
bool StartsWith(TSpan Data, AnsiStringView Prefix) {
  return Data.size() >= Prefix.size() && AsText(Data.first(Prefix.size())) == Prefix;
}

// ReadPemKey: the first key block of a PEM text (certificates and parameters are passed
// over); false when the text holds no key block.
bool ReadPemKey(TNvKey &Key, AnsiStringView Text, StringView Password, const TNvKeyImportLimits &Limits) {
  TPemBlock Block;
  while (FindPem(Text, Block)) {
    const AnsiString &L = Block.Label;
    const TSpan Der = Block.Data.Bytes();
    // Each block is read into a fresh key, so a block that fails to import throws without having
    // touched Key. Blocks after it are then not tried.
    TNvKey Tmp;
    if (L == "PRIVATE KEY") {
      Tmp.ImportPrivateKeyInfo(Der);
    } else if (L == "ENCRYPTED PRIVATE KEY") {
      ReadEncryptedPKCS8(Tmp, Der, Password, Limits);
    } else if (L == "RSA PRIVATE KEY" || L == "DSA PRIVATE KEY" || L == "EC PRIVATE KEY") {
      ReadTraditionalPem(Tmp, Block, Password);
    } else if (L == "PUBLIC KEY" || L == "DSA PUBLIC KEY") {
      // The DSA label is read as SubjectPublicKeyInfo, matching what ExportTo writes under it for
      // kfPKCS1.
      Tmp.ImportPublicKeyInfo(Der);
    } else if (L == "RSA PUBLIC KEY") {
      Tmp.ImportRSAPublicKey(Der);
    } else if (L == "OPENSSH PRIVATE KEY") {
      ReadOpenSSHKey(Tmp, Der, Password, Limits);
    } else {
      // Moves past a block that holds no key, so that the next search starts behind it instead of
      // finding it again.
      Text.remove_prefix(Block.End);
      continue;
    }
    Key.Assign(Tmp);
    return true;
  }
  return false;
}

// ReadDer: the DER forms, told apart by their first elements.
bool ReadDer(TNvKey &Key, TSpan Der, StringView Password, const TNvKeyImportLimits &Limits) {
  TDerReader Top(Der), Seq;
  // False means only that the data is not one of these forms, which lets ImportAny go on to the
  // storage container. Once a form has been chosen, its importer's exceptions pass through.
  if (!Top.Expect(asn1::SequenceTag, Seq) || !Top.Empty())
    return false;
  TAsn1Tag First;
  // Peeking leaves the first element unread, so the branches below can count from the start of the
  // sequence.
  if (!Seq.PeekTag(First))
    return false;
  TNvKey Tmp;
  if (First == asn1::SequenceTag) {
    TDerElement A, B;
    if (!Seq.Element(A) || !Seq.Element(B))
      return false;
    // Both candidates begin with an AlgorithmIdentifier. An OCTET STRING after it is the
    // ciphertext of an encrypted PKCS #8 key, while a public-key info has a BIT STRING there.
    if (B.Tag == asn1::Universal(asn1::OctetString)) {
      ReadEncryptedPKCS8(Tmp, Der, Password, Limits);
    } else {
      Tmp.ImportPublicKeyInfo(Der);
    }
  } else if (First == asn1::Universal(asn1::Integer)) {
    // PrivateKeyInfo: version, AlgorithmIdentifier; SEC 1: 1, OCTET STRING; PKCS#1 private:
    // 0 and eight integers; DSA: 0 and five; PKCS#1 public: two.
    std::vector<TAsn1Tag> Tags;
    TDerElement E;
    // Collects up to ten tags although nine is the longest form accepted. The tenth shows that the
    // sequence goes on, so an RSA key with extra primes, which has ten elements, is not taken for
    // the nine-integer form.
    while (Tags.size() < 10 && Seq.Element(E))
      Tags.push_back(E.Tag);
    const auto Int = asn1::Universal(asn1::Integer);
    const auto AllInts = [&] {
      for (const auto &T : Tags)
        if (!(T == Int))
          return false;
      return true;
    };
    // The second tag is tested before the counts: a SEQUENCE or OCTET STRING there settles the
    // form, while the purely numeric forms differ only in how many integers they have.
    if (Tags.size() >= 3 && Tags[1] == asn1::SequenceTag) {
      Tmp.ImportPrivateKeyInfo(Der);
    } else if (Tags.size() >= 2 && Tags[1] == asn1::Universal(asn1::OctetString)) {
      Tmp.ImportECPrivateKey(Der);
    } else if (Tags.size() == 9 && AllInts()) {
      Tmp.ImportRSAPrivateKey(Der);
    } else if (Tags.size() == 6 && AllInts()) {
      Tmp.ImportDSAPrivateKey(Der);
    } else if (Tags.size() == 2 && AllInts()) {
      Tmp.ImportRSAPublicKey(Der);
    } else {
      return false;
    }
  } else {
    return false;
  }
  Key.Assign(Tmp);
  return true;
}

// A raw SSH public key begins with its algorithm name as a length-prefixed string, so reading that
// one string is enough to recognise it.
bool IsSSHBlob(TSpan Data) {
  TSshReader R(Data);
  AnsiString Name;
  return R.Text(Name) &&
         (Name == "ssh-rsa" || Name == "ssh-dss" || Name == "ssh-ed25519" || Name.starts_with("ecdsa-sha2-"));
}

void ImportAny(TNvKey &Key, TSpan Data, StringView Password, const TNvKeyImportLimits &Limits) {
  // A UTF-8 byte order mark would hide the opening marker of a text form. It is cut before Text is
  // taken, so both views start at the same byte.
  if (StartsWith(Data, "\xEF\xBB\xBF"))
    Data = Data.subspan(3);
  const AnsiString Text = AsText(Data);
  TNvKey Tmp;
  // The first match decides, so the order matters: forms with distinctive markers come first and
  // the catch-all container last. Where a condition itself calls a Read function that reports
  // success, the import is already done when the test passes, which is why those branches are
  // empty. If such a call returns false, the search simply goes on.
  if (IsPuTTYKey(Data)) {
    ReadPuTTYKey(Tmp, Data, Password, Limits);
  } else if (IsOpenSSHPrivate(Data)) {
    ReadOpenSSHKey(Tmp, Data, Password, Limits);
  } else if (IsSSH2Block(Data)) {
    ReadSSH2Block(Tmp, Data, Password);
  } else if (Text.find("-----BEGIN ") != AnsiString::npos && ReadPemKey(Tmp, Text, Password, Limits)) {
  } else if (ReadOpenSSHPublicLine(Tmp, Text)) {
  } else if (IsCryptoAPIBlob(Data)) {
    ReadCryptoAPIBlob(Tmp, Data);
  } else if (IsPVKFile(Data)) {
    ReadPVKFile(Tmp, Data, Password);
  } else if (IsSSHBlob(Data)) {
    Tmp.ImportSSHPublicKey(Data);
  } else if (Data.size() >= 4 && (uint32_t{Data[0]} << 24 | uint32_t{Data[1]} << 16 | uint32_t{Data[2]} << 8 |
                                  Data[3]) == kSSH2PrivateMagic) {
    ImportSSH2PrivateKeyBlob(Tmp, Data, Password);
  } else if (!Data.empty() && Data[0] == 0x30 && ReadDer(Tmp, Data, Password, Limits)) {
  } else {
    // the storage container is the last resort, read as the storage's fallback reads it
    try {
      ImportKeyContainer(Tmp, Data, TNvSymmetricAlgorithm::saTripleDES_cbc, StringView());
    } catch (const ENvError &) {
      // The container's own error would mislead for data that was merely unrecognised, so it is
      // replaced by the general one.
      Broken();
    }
  }
  if (!Tmp.Ready())
    Broken();
  Key.Assign(Tmp);
}

bool HasComment(StringView Comment) { return !Comment.empty(); }

}  // namespace

void TNvKey::ImportFrom(std::span<const uint8_t> Data, StringView Password, const TNvKeyImportLimits &Limits) {
  TCriticalSectionGuard G(Lock());
  // Clearing the flag before parsing means that a failed import leaves this key not ready, not
  // still usable with its earlier contents.
  SetReady(false);
  TNvKey Tmp;
  Tmp.FEC.IsSSHFormat = FEC.IsSSHFormat;
  ImportAny(Tmp, Data, Password, Limits);
  // settings of this key object are not part of the file
  const bool SSHFormat = FEC.IsSSHFormat;
  const TNvPSSParams PSS = FPSSParams;
  // The two settings are saved before this and put back after it, so they survive whatever Assign
  // takes over from Tmp.
  Assign(Tmp);
  FEC.IsSSHFormat = SSHFormat;
  FPSSParams = PSS;
}

// PublicValue is the bare DER INTEGER y and Parameters the SEQUENCE of p, q and g, as the two
// parts appear in a DSA public-key info.
void TNvKey::ImportDSAPublicKey(std::span<const uint8_t> PublicValue, std::span<const uint8_t> Parameters) {
  const auto Unsigned = [](TDerReader &R, TBigInteger &Out) {
    TDerElement E;
    // A set top bit would make the DER integer negative: 00 80 is accepted as 128, while 80 alone
    // is refused.
    Require(R.Expect(asn1::Universal(asn1::Integer), E) && DerIntegerValid(E.Contents) && (E.Contents[0] & 0x80) == 0);
    Out = TBigInteger(E.Contents.data(), E.Contents.size());
  };
  TNvDSAData D;
  TDerReader Y(PublicValue), Top(Parameters), Params;
  Unsigned(Y, D.Y);
  Require(Y.Empty() && Top.Expect(asn1::SequenceTag, Params) && Top.Empty());
  Unsigned(Params, D.P);
  Unsigned(Params, D.Q);
  Unsigned(Params, D.G);
  Require(Params.Empty());
  // Reached only once every value has parsed, so malformed input leaves the present key as it was.
  SetReady(false);
  LoadDSA(D);
}

void TNvKey::ImportECPublicKey(std::span<const uint8_t> Point, std::span<const uint8_t> Parameters) {
  TDerReader R(Parameters);
  AnsiString Oid;
  Require(R.ReadOID(Oid) && R.Empty());
  // Index 0 is passed over. The key is not touched until a curve's OID matches, so an unknown
  // curve raises its error with the old key still in place.
  for (int I = 1; I < kECNameCount; ++I) {
    const auto Name = static_cast<TNvECName>(I);
    if (Oid == ECParameters(Name).OID) {
      SetReady(false);
      LoadEC(Name, Point, {});
      return;
    }
  }
  throw ENvError(TNvErrorCode::seUnknownEllipticCurveId);
}

void TNvKey::ImportFrom(const String &FileName, StringView Password, bool OwnerOnly, bool RootGroupMayRead) {
  const AnsiString Name = StringToUtf8(FileName);
  TBytes Data;
  int Err = 0;
  const storage_files::TFileRead Result =
      storage_files::ReadBoundedFile(Name, storage_files::MaxKeyFileSize, OwnerOnly, Data, Err, RootGroupMayRead);
  // The bytes are moved into their owner before the result is examined, so the error paths hold
  // them in the same way.
  TSecretBytes Owner(std::move(Data));
  if (Result == storage_files::TFileRead::frCannotOpen) {
    throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seObjectNotFound), {u"Key file", FileName},
                              TNvErrorCode::seObjectNotFound);
  }
  if (Result != storage_files::TFileRead::frRead) {
    throw EFOpenError(storage_files::FileReadRefusal(Name, Result, storage_files::MaxKeyFileSize, Err));
  }
  ImportFrom(Owner.Bytes(), Password);
}

TBytes TNvKey::ExportTo(bool PublicKeyOnly, StringView Password, TNvSymmetricAlgorithm Algorithm,
                        TNvKeyFormat KeyFormat, StringView Comment) const {
  // Readiness is checked before privacy, so a key that is not ready fails for that reason first.
  CheckKeyReady();
  const bool Private = !PublicKeyOnly;
  if (Private && !IsPrivate())
    throw ENvError(TNvErrorCode::seKeyNotPrivate);
  const auto Text = [](const AnsiString &S) { return TBytes(S.begin(), S.end()); };
  const auto NoComment = [&] {
    // A format that cannot store a comment refuses one; dropping it silently would lose the
    // caller's text.
    if (HasComment(Comment))
      throw ENvError(TNvErrorCode::seNotCompatibleFormatWithComment);
  };
  const auto NoPassphrase = [&] {
    if (Private && !Password.empty())
      throw ENvError(TNvErrorCode::seNotCompatibleFormatWithPassphrase);
  };
  switch (KeyFormat) {
    case TNvKeyFormat::kfDefault:
    case TNvKeyFormat::kfPKCS8:
    case TNvKeyFormat::kfPKCS8enc: {
      NoComment();
      if (PublicKeyOnly)
        return Text(WritePem("PUBLIC KEY", ExportPublicKeyInfo()));
      // With a password, kfDefault encrypts and kfPKCS8 raises an error, since it stands for the
      // plain form. Without one, both write "PRIVATE KEY". kfPKCS8enc takes the encrypted path
      // whatever the password.
      const bool Encrypt =
          KeyFormat == TNvKeyFormat::kfPKCS8enc || (KeyFormat == TNvKeyFormat::kfDefault && !Password.empty());
      if (!Encrypt) {
        NoPassphrase();
        const TSecretBytes Der(ExportPrivateKeyInfo());
        return Text(WritePem("PRIVATE KEY", Der.Bytes()));
      }
      return Text(WritePem("ENCRYPTED PRIVATE KEY", ExportEncryptedPrivateKeyInfo(Password, Algorithm)));
    }
    case TNvKeyFormat::kfPKCS1:
      NoComment();
      if (PublicKeyOnly) {
        switch (FAlgorithm) {
          case TNvAsymmetricAlgorithm::aaRSA:
            return Text(WritePem("RSA PUBLIC KEY", ExportRSAPublicKey()));
          case TNvAsymmetricAlgorithm::aaDSA:
            return Text(WritePem("DSA PUBLIC KEY", ExportPublicKeyInfo()));
          default:
            return Text(WritePem("PUBLIC KEY", ExportPublicKeyInfo()));
        }
      }
      return Text(WriteTraditionalPem(*this, Password, Algorithm));
    case TNvKeyFormat::kfOpenSSH:
      if (PublicKeyOnly)
        return WriteOpenSSHPublicLine(*this, Comment);
      return WriteOpenSSHKey(*this, Password, Algorithm, Comment);
    case TNvKeyFormat::kfIETF:
      if (PublicKeyOnly)
        return WriteSSH2PublicBlock(*this, Comment);
      return WriteSSH2PrivateBlock(*this, Password, Comment);
    case TNvKeyFormat::kfPuTTY:
    case TNvKeyFormat::kfPuTTY3:
      if (PublicKeyOnly)
        throw ENvError(TNvErrorCode::seNotCompatibleFormatWithPublicKeyOnly);
      // The two PuTTY formats differ only in the version number passed on, 2 or 3.
      return WritePuTTYKey(*this, Password, Comment, KeyFormat == TNvKeyFormat::kfPuTTY ? 2 : 3);
  }
  // Every case above returns or throws, so this is reached only by a value that matches none of
  // them.
  throw ENvError(TNvErrorCode::seInvalidInputArg);
}

void TNvKey::ExportTo(const String &FileName, bool PublicKeyOnly, StringView Password, TNvSymmetricAlgorithm Algorithm,
                      TNvKeyFormat KeyFormat, StringView Comment) const {
  // The export is finished in memory before the file is opened, because opening truncates it. A
  // refused format or a missing private key therefore leaves an existing file intact.
  TSecretBytes Data(ExportTo(PublicKeyOnly, Password, Algorithm, KeyFormat, Comment));
  std::ofstream Out(StringToUtf8(FileName), std::ios::binary | std::ios::trunc);
  // Writing to a stream that failed to open keeps its fail state, so the test below reports that
  // case too.
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
  if (!Out)
    throw Exception(u"Cannot write key file \"" + FileName + u"\"");
}

}  // namespace qn
