// The SSH2 key blocks: the public-key file of RFC 4716 and the SSH2 encrypted private-key file
// (RSA and DSA), whose body is a magic number, the key type, the cipher and the key numbers
// as bit-count integers.
#include "keys/KeyFiles.h"
#include "keys/internal.h"
#include "nvbase/NvConsts.h"
#include "runtime/SysUtils.h"

namespace qn {

using namespace keys_detail;

namespace {

constexpr uint32_t kPrivateMagic = 0x3F6FF9EB;
constexpr AnsiStringView kRSAType = "if-modn{sign{rsa-pkcs1-sha1},encrypt{rsa-pkcs1v2-oaep}}";
constexpr AnsiStringView kDSAType = "dl-modp{sign{dsa-nist-sha1},dh{plain}}";
constexpr AnsiStringView kPublicKind = "SSH2 PUBLIC KEY";
constexpr AnsiStringView kPrivateKind = "SSH2 ENCRYPTED PRIVATE KEY";
// RFC 4716 section 3: lines of at most 72 bytes.
constexpr size_t kLineWidth = 70;

// CipherKey: the 3des-cbc key, MD5(P) followed by MD5(P || MD5(P)), cut to 24 bytes.
TSecretBytes CipherKey(StringView Password) {
  const TSecretBytes P = PasswordBytes(Password);
  const TSecretBytes A = Digest(TNvHashAlgorithm::haMD5, {P.Bytes()});
  const TSecretBytes B = Digest(TNvHashAlgorithm::haMD5, {P.Bytes(), A.Bytes()});
  TBytes K = A.Bytes();
  // A gives 16 bytes and the first 8 of B make up the 24 that three DES keys take.
  K.insert(K.end(), B.Bytes().begin(), B.Bytes().begin() + 8);
  return TSecretBytes(std::move(K));
}

// ParseBlock fills the block. Body can hold private key numbers in clear when the cipher is
// "none", hence the wipe in the destructor.
struct TSSH2Block {
  ~TSSH2Block() { WipeBytes(Body); }
  AnsiString Kind;
  std::vector<std::pair<AnsiString, AnsiString>> Headers;
  TBytes Body;
};

// ParseBlock: RFC 4716 section 3: BEGIN line, headers (a line ending in a backslash continues
// on the next), Base64 body, END line.
void ParseBlock(AnsiStringView Text, TSSH2Block &B) {
  static constexpr AnsiStringView Begin = "---- BEGIN ";
  const size_t At = Text.find(Begin);
  Require(At != AnsiStringView::npos);
  const size_t KindEnd = Text.find(" ----", At + Begin.size());
  Require(KindEnd != AnsiStringView::npos);
  B.Kind = AnsiString(Text.substr(At + Begin.size(), KindEnd - At - Begin.size()));
  // The search for the closing dashes runs across line ends, so a BEGIN line without them would
  // match dashes further down. A line feed inside the kind shows that this happened.
  Require(B.Kind.find('\n') == AnsiString::npos);
  const AnsiString End = "---- END " + B.Kind + " ----";
  const size_t BodyStart = Text.find('\n', KindEnd);
  Require(BodyStart != AnsiStringView::npos);
  const size_t EndAt = Text.find(End, BodyStart);
  Require(EndAt != AnsiStringView::npos);
  // End starts with a dash while BodyStart is at a line feed, so EndAt is at least BodyStart + 1
  // and the length cannot fall below zero.
  AnsiStringView Rest = Text.substr(BodyStart + 1, EndAt - BodyStart - 1);
  AnsiString B64;
  bool InHeaders = true;
  AnsiString Pending;
  while (!Rest.empty()) {
    const size_t Nl = Rest.find('\n');
    AnsiStringView Line = Rest.substr(0, Nl);
    Rest = Nl == AnsiStringView::npos ? AnsiStringView() : Rest.substr(Nl + 1);
    // The carriage return must go before the backslash test, or a continued line with CRLF would
    // not be seen as continued.
    if (!Line.empty() && Line.back() == '\r')
      Line.remove_suffix(1);
    // Base64 text has no colon, so the first line without one, unless it continues a header, ends
    // the headers for good.
    if (InHeaders && (!Pending.empty() || Line.find(':') != AnsiStringView::npos)) {
      if (!Line.empty() && Line.back() == '\\') {
        Pending += Line.substr(0, Line.size() - 1);
        continue;
      }
      Pending += Line;
      const size_t Colon = Pending.find(':');
      // The header name must have 1 to 64 bytes.
      Require(Colon != AnsiString::npos && Colon > 0 && Colon <= 64);
      AnsiString Value = Trim(AnsiStringView(Pending).substr(Colon + 1));
      // The size check keeps a single quote from counting as both the opening and the closing one.
      if (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"')
        Value = Value.substr(1, Value.size() - 2);
      B.Headers.emplace_back(Pending.substr(0, Colon), Value);
      Pending.clear();
      continue;
    }
    InHeaders = false;
    B64 += Line;
  }
  // Text left over here means that the last header ended in a backslash and the END line came
  // before its continuation.
  Require(Pending.empty());
  Require(Base64Strict(B64, B.Body) && !B.Body.empty());
}

AnsiString WriteBlock(AnsiStringView Kind, StringView Comment, TSpan Body) {
  AnsiString Out = "---- BEGIN " + AnsiString(Kind) + " ----\n";
  if (!Comment.empty()) {
    const AnsiString C = StringToUtf8(Comment);
    // A line break would end the header early and a quote would end the quoted value, so such
    // comments are refused.
    if (C.find_first_of("\r\n\"") != AnsiString::npos)
      throw ENvError(TNvErrorCode::seInvalidInputArg);
    const AnsiString Line = "Comment: \"" + C + "\"";
    TBytes Wrapped;
    // Each full line takes 71 bytes and a backslash: a header of 80 bytes becomes 71 and 9, which
    // ParseBlock joins again.
    TNvStorageItem::WriteWrappedLines(Wrapped, AsBytes(Line), 72, true);
    Out += AsText(Wrapped);
  }
  Out += Base64Lines(Body, kLineWidth);
  Out += "---- END " + AnsiString(Kind) + " ----\n";
  return Out;
}

}  // namespace

// Checks the outer frame, deciphers the sealed part if needed and reads the numbers into a
// temporary key, so that Key keeps its old content on any error up to the final Assign.
void ImportSSH2PrivateKeyBlob(TNvKey &Key, std::span<const uint8_t> Blob, StringView Password) {
  TSshReader R(Blob);
  uint32_t Magic = 0, Total = 0;
  // Total counts the whole blob, including the magic number and itself.
  Require(R.U32(Magic) && Magic == kPrivateMagic && R.U32(Total) && Total == Blob.size());
  AnsiString Type, CipherName;
  TSpan Sealed;
  Require(R.Text(Type) && R.Text(CipherName) && R.String(Sealed) && R.Empty());
  const bool Encrypted = CipherName != "none";
  TSecretBytes Plain;
  if (Encrypted) {
    if (CipherName != "3des-cbc")
      Unsupported();
    if (Password.empty())
      NoPassword();
    Require(Sealed.size() % 8 == 0);
    // The blob has no field for an IV, so import and export have to use the same fixed one.
    const TBytes IV(8, 0);
    auto Cipher = NewCipher("3des", CipherKey(Password).Bytes(), IV, TCipherMode::cmCBC);
    Plain = Decrypt(*Cipher, Sealed);
  } else {
    Plain = TSecretBytes(Sealed.data(), Sealed.size());
  }
  TNvKey Tmp;
  try {
    TSshReader P(Plain.Bytes());
    uint32_t Length = 0;
    TSpan Body;
    // The fill after the body is shorter than one block. A longer rest means damaged data or a
    // wrong password.
    Require(P.U32(Length) && P.Bytes(Length, Body));
    // padding up to the cipher block may follow
    Require(P.Remaining() < 8);
    TSshReader K(Body);
    // Only the start of the type is compared, so a name that differs from kRSAType further on is
    // still read.
    if (Type.starts_with("if-modn{sign{rsa")) {
      TNvRSAData D;
      // U is read only to keep the field order; LoadRSA does not receive it.
      TBigInteger U;
      Require(K.BitsInt(D.PublicExponent) && K.BitsInt(D.D) && K.BitsInt(D.PublicModulus) && K.BitsInt(U) &&
              K.BitsInt(D.P) && K.BitsInt(D.Q) && K.Empty());
      Require(!D.D.IsZero());
      Tmp.LoadRSA(D);
    } else if (Type.starts_with("dl-modp{sign{dsa")) {
      TNvDSAData D;
      uint32_t Predefined = 1;
      Require(K.U32(Predefined) && Predefined == 0);
      Require(K.BitsInt(D.P) && K.BitsInt(D.G) && K.BitsInt(D.Q) && K.BitsInt(D.Y) && K.BitsInt(D.X) && K.Empty());
      Require(!D.X.IsZero());
      Tmp.LoadDSA(D);
    } else {
      throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
    }
  } catch (const ENvError &E) {
    // A wrong password deciphers to noise that the length and number checks will most likely
    // reject, so a broken key is reported as a wrong passphrase when the blob was enciphered.
    // Damaged ciphertext gets the same report, while clear input keeps its own error.
    if (Encrypted && E.ErrorCode() == TNvErrorCode::seBrokenKey)
      WrongPassphrase();
    throw;
  }
  Key.Assign(Tmp);
}

TBytes ExportSSH2PrivateKeyBlob(const TNvKey &Key, StringView Password) {
  if (!Key.Ready())
    throw ENvError(TNvErrorCode::seKeyNotReady);
  if (!Key.IsPrivate())
    throw ENvError(TNvErrorCode::seKeyNotPrivate);
  TSshWriter Body;
  AnsiStringView Type;
  switch (Key.Algorithm()) {
    case TNvAsymmetricAlgorithm::aaRSA: {
      const TNvRSAData D = Key.GetRSAData();
      if (D.P.IsZero())
        throw ENvError(TNvErrorCode::seKeyNotPrivate);
      // the SSH2 form keeps the inverse of p modulo q: our Qinv with p and q swapped
      Body.BitsInt(D.PublicExponent);
      Body.BitsInt(D.D);
      Body.BitsInt(D.PublicModulus);
      Body.BitsInt(D.Qinv);
      // The importer reads D.P before D.Q, so an RSA key written here comes back with the two
      // exchanged.
      Body.BitsInt(D.Q);
      Body.BitsInt(D.P);
      Type = kRSAType;
      break;
    }
    case TNvAsymmetricAlgorithm::aaDSA: {
      const TNvDSAData D = Key.GetDSAData();
      // The importer accepts only zero in this place, followed by the key numbers themselves.
      Body.U32(0);
      Body.BitsInt(D.P);
      Body.BitsInt(D.G);
      Body.BitsInt(D.Q);
      Body.BitsInt(D.Y);
      Body.BitsInt(D.X);
      Type = kDSAType;
      break;
    }
    default:
      throw ENvError(TNvErrorCode::seNotCompatibleFormatWithECKey);
  }
  TSshWriter Plain;
  // The length prefix lets the importer separate the numbers from the fill added below.
  Plain.String(Body.Data());
  TBytes Sealed;
  if (Password.empty()) {
    Sealed = Plain.Data();
  } else {
    // The outer remainder avoids a needless full block: 105 bytes get 7 of fill, 104 get none.
    const TBytes Fill = RandomBytes((8 - Plain.Size() % 8) % 8);
    Plain.Raw(Fill);
    const TBytes IV(8, 0);
    auto Cipher = NewCipher("3des", CipherKey(Password).Bytes(), IV, TCipherMode::cmCBC);
    Sealed = Encrypt(*Cipher, Plain.Data());
  }
  TSshWriter Rest;
  Rest.String(Type);
  Rest.String(AnsiStringView(Password.empty() ? "none" : "3des-cbc"));
  Rest.String(Sealed);
  // Without a password Sealed is the clear key; it may be wiped only after Rest has taken its
  // bytes.
  WipeBytes(Sealed);
  TSshWriter Out;
  Out.U32(kPrivateMagic);
  // The 8 stands for the magic number and this length: with 300 bytes in Rest, 308 is written.
  Out.U32(static_cast<uint32_t>(Rest.Size() + 8));
  Out.Raw(Rest.Data());
  return Out.Take();
}

namespace keys_detail {

// Both kinds start with this prefix, and text may come before the block.
bool IsSSH2Block(TSpan Data) { return AsText(Data).find("---- BEGIN SSH2 ") != AnsiString::npos; }

void ReadSSH2Block(TNvKey &Key, TSpan Data, StringView Password) {
  TSSH2Block B;
  ParseBlock(AsText(Data), B);
  if (B.Kind == kPublicKind) {
    TNvKey Tmp;
    Tmp.ImportSSHPublicKey(B.Body);
    Key.Assign(Tmp);
  } else if (B.Kind == kPrivateKind) {
    ImportSSH2PrivateKeyBlob(Key, B.Body, Password);
  } else {
    Broken();
  }
}

TBytes WriteSSH2PublicBlock(const TNvKey &Key, StringView Comment) {
  const AnsiString S = WriteBlock(kPublicKind, Comment, Key.ExportSSHPublicKey());
  return TBytes(S.begin(), S.end());
}

TBytes WriteSSH2PrivateBlock(const TNvKey &Key, StringView Password, StringView Comment) {
  TBytes Blob = ExportSSH2PrivateKeyBlob(Key, Password);
  AnsiString S = WriteBlock(kPrivateKind, Comment, Blob);
  // With an empty password Blob is the clear key, and WriteBlock has already encoded it.
  WipeBytes(Blob);
  TBytes Out(S.begin(), S.end());
  for (char &C : S)
    C = 0;
  return Out;
}

}  // namespace keys_detail

}  // namespace qn
