// PuTTY key files ("PuTTY-User-Key-File-2" and "-3"): the public and private blobs in Base64
// lines, aes256-cbc under a passphrase (version 2: SHA-1 of the passphrase; version 3: Argon2),
// and a MAC over every field (HMAC-SHA-1 or HMAC-SHA-256).
#include <map>

#include "keys/Argon2.h"
#include "keys/internal.h"
#include "nvbase/NvConsts.h"
#include "runtime/SysUtils.h"

namespace qn::keys_detail {

namespace {

constexpr AnsiStringView kHeader = "PuTTY-User-Key-File-";
// Upper bound on the line count a block may declare.
constexpr size_t kMaxLines = 4096;
// Argon2 parameters of the files this library writes: PuTTY's own memory and lane defaults.
constexpr Integer kWriteMemory = 8192;
constexpr Integer kWritePasses = 8;
constexpr Integer kWriteLanes = 1;

struct TPuTTYFile {
  // Private can hold an unenciphered private blob, so its bytes are wiped on every exit, including
  // when Parse throws halfway.
  ~TPuTTYFile() { WipeBytes(Private); }
  int Version = 0;
  AnsiString Algorithm, Encryption, Comment;
  // The header lines between the two blocks, by name; a repeated name keeps its last value.
  std::map<AnsiString, AnsiString> Fields;
  TBytes Public, Private;
  TBytes Mac;
};

// Lines: the file split at line feeds, carriage returns dropped.
std::vector<AnsiStringView> Lines(AnsiStringView Text) {
  std::vector<AnsiStringView> Out;
  while (!Text.empty()) {
    const size_t Nl = Text.find('\n');
    // Without a further line feed Nl is npos, and substr then takes the rest of the text, so a
    // last line with no line end is still returned.
    AnsiStringView L = Text.substr(0, Nl);
    if (!L.empty() && L.back() == '\r')
      L.remove_suffix(1);
    Out.push_back(L);
    if (Nl == AnsiStringView::npos)
      break;
    Text.remove_prefix(Nl + 1);
  }
  return Out;
}

// One pass over the lines with a shared index I: the two lambdas consume lines and advance it, so
// the calls must follow the order of the file.
void Parse(AnsiStringView Text, TPuTTYFile &F) {
  const std::vector<AnsiStringView> L = Lines(Text);
  size_t I = 0;
  const auto Field = [&](AnsiStringView Name, AnsiString &Value) {
    Require(I < L.size());
    const AnsiStringView Line = L[I];
    // The name must be followed by a colon and a space, but the value may be empty: "Comment: "
    // has 9 characters, which is more than 7 + 1, and yields an empty comment.
    Require(Line.size() > Name.size() + 1 && Line.starts_with(Name) && Line[Name.size()] == ':' &&
            Line[Name.size() + 1] == ' ');
    Value = AnsiString(Line.substr(Name.size() + 2));
    ++I;
  };
  const auto Block = [&](AnsiStringView Name, TBytes &Out) {
    AnsiString Count;
    Field(Name, Count);
    Integer N = 0;
    // A negative count would become a huge size_t in the cast and fail the first bound. The second
    // makes sure the declared lines exist before they are indexed.
    Require(ParseDecimal(Count, N) && static_cast<size_t>(N) <= kMaxLines && L.size() - I >= static_cast<size_t>(N));
    AnsiString B64;
    for (Integer K = 0; K < N; ++K)
      B64 += L[I++];
    // The lines are joined before decoding, so where the line breaks fall in the Base64 text has
    // no effect.
    Require(Base64Strict(B64, Out));
  };
  Require(!L.empty() && L[0].starts_with(kHeader));
  const AnsiStringView First = L[0].substr(kHeader.size());
  const size_t Colon = First.find(": ");
  Require(Colon != AnsiStringView::npos);
  const AnsiStringView Version = First.substr(0, Colon);
  if (Version == "2") {
    F.Version = 2;
  } else if (Version == "3") {
    F.Version = 3;
  } else {
    Unsupported();
  }
  // The key type shares the first line with the version, after the colon and space.
  F.Algorithm = AnsiString(First.substr(Colon + 2));
  ++I;
  Field("Encryption", F.Encryption);
  Field("Comment", F.Comment);
  Block("Public-Lines", F.Public);
  // Key-Derivation and the Argon2 parameters stand between the two blocks in version 3.
  while (I < L.size() && !L[I].starts_with("Private-Lines:")) {
    const size_t C = L[I].find(": ");
    // Version 2 has nothing between the blocks, so any such line is an error there.
    Require(C != AnsiStringView::npos && F.Version == 3);
    F.Fields[AnsiString(L[I].substr(0, C))] = AnsiString(L[I].substr(C + 2));
    ++I;
  }
  Block("Private-Lines", F.Private);
  AnsiString Mac;
  Field("Private-MAC", Mac);
  Require(ParseHex(Mac, F.Mac));
  // Blank lines may follow the MAC; other text is refused.
  while (I < L.size())
    Require(Trim(L[I++]).empty());
}

// Argon2Number: a decimal header value; missing or not a number counts as 0.
Integer Argon2Number(const TPuTTYFile &F, const char *Name) {
  const auto It = F.Fields.find(Name);
  Integer V = 0;
  if (It == F.Fields.end() || !ParseDecimal(It->second, V))
    return 0;
  return V;
}

// Called before Argon2 starts, because the values come from the file and decide how much memory
// and time it takes.
void CheckLimit(Integer Value, Integer Limit, const char *What) {
  if (Value > Limit)
    BadKeyData("the Argon2 " + AnsiString(What) + " of " + std::to_string(Value) + " is above the limit of " +
               std::to_string(Limit));
}

// Argon2Material: the 80 bytes of cipher key, IV and MAC key of a version-3 file.
TSecretBytes Argon2Material(AnsiStringView Flavour, Integer Memory, Integer Passes, Integer Lanes, const TBytes &Salt,
                            StringView Password) {
  std::unique_ptr<TArgon2> A;
  if (Flavour == "Argon2id") {
    A = std::make_unique<TArgon2id>(80);
  } else if (Flavour == "Argon2i") {
    A = std::make_unique<TArgon2i>(80);
  } else if (Flavour == "Argon2d") {
    A = std::make_unique<TArgon2d>(80);
  } else {
    Unsupported();
  }
  A->SetMemorySize(Memory);
  A->SetPasses(Passes);
  A->SetDegreeOfParallelism(Lanes);
  A->SetSalt(Salt);
  TSecretBytes Pass = PasswordBytes(Password);
  // An ENvError keeps its own code. Other exceptions from Argon2, for instance over parameters it
  // refuses, become a bad-key-data error with the same text.
  try {
    return TSecretBytes(A->ComputeHash(Pass.Bytes()));
  } catch (const ENvError &) {
    throw;
  } catch (const Exception &E) {
    BadKeyData(E.what());
  }
}

// Version2Keys: the cipher key (SHA-1 of a counter and the passphrase, twice, cut to 32 bytes)
// and the MAC key of a version-2 file.
void Version2Keys(StringView Password, TSecretBytes &CipherKey, TSecretBytes &MacKey) {
  const TSecretBytes Pass = PasswordBytes(Password);
  const uint8_t Zero[4] = {0, 0, 0, 0}, One[4] = {0, 0, 0, 1};
  const TSecretBytes A = Digest(TNvHashAlgorithm::haSHA1, {Zero, Pass.Bytes()});
  const TSecretBytes B = Digest(TNvHashAlgorithm::haSHA1, {One, Pass.Bytes()});
  TBytes K = A.Bytes();
  // SHA-1 gives 20 bytes, so 12 from the second digest complete the 32 that AES-256 needs.
  K.insert(K.end(), B.Bytes().begin(), B.Bytes().begin() + 12);
  CipherKey = TSecretBytes(std::move(K));
  // The fixed prefix separates the MAC key from the cipher key, although both come from the same
  // passphrase.
  MacKey = Digest(TNvHashAlgorithm::haSHA1, {AsBytes("putty-private-key-file-mac-key"), Pass.Bytes()});
}

// Reader and writer both build the MAC input here, so they agree byte for byte. PrivatePlain is
// the deciphered blob with its padding still attached.
TBytes MacInput(const TPuTTYFile &F, TSpan PrivatePlain) {
  TSshWriter W;
  W.String(F.Algorithm);
  W.String(F.Encryption);
  W.String(F.Comment);
  W.String(F.Public);
  W.String(PrivatePlain);
  return W.Take();
}

// Public and private numbers come from separate blobs. The key is assembled in Tmp and assigned at
// the end, so a failure on the way leaves Key untouched.
void ReadPrivate(TNvKey &Key, const TPuTTYFile &F, TSpan Private) {
  TSshReader Pub(F.Public), Priv(Private);
  AnsiString Type;
  // The type is stored twice, in the header line and at the start of the public blob, and the two
  // must agree.
  Require(Pub.Text(Type) && Type == F.Algorithm);
  TNvKey Tmp;
  if (Type == "ssh-rsa") {
    TNvRSAData D;
    // SSH order puts the exponent before the modulus, the reverse of the traditional DER form.
    Require(Pub.MPInt(D.PublicExponent) && Pub.MPInt(D.PublicModulus) && Pub.Empty());
    // The file carries no DP or DQ, so these two members are not set here.
    Require(Priv.MPInt(D.D) && Priv.MPInt(D.P) && Priv.MPInt(D.Q) && Priv.MPInt(D.Qinv) && !D.D.IsZero());
    Tmp.LoadRSA(D);
  } else if (Type == "ssh-dss") {
    TNvDSAData D;
    Require(Pub.MPInt(D.P) && Pub.MPInt(D.Q) && Pub.MPInt(D.G) && Pub.MPInt(D.Y) && Pub.Empty());
    Require(Priv.MPInt(D.X) && !D.X.IsZero());
    Tmp.LoadDSA(D);
  } else if (Type == "ssh-ed25519") {
    TSpan Public, Seed;
    Require(Pub.String(Public) && Pub.Empty() && Priv.String(Seed) && Seed.size() <= 32);
    // the seed as an unsigned little-endian number, so its trailing zero bytes may be missing
    TSecretBytes Full(Seed.data(), Seed.size());
    TBytes Padded = Full.Bytes();
    // Restores the zeros dropped from the end: a 31-byte seed gets one zero byte appended. The
    // size check above ensures that resize never cuts anything off.
    Padded.resize(32, 0);
    TSecretBytes P(std::move(Padded));
    Tmp.LoadEd25519(Public, P.Bytes());
  } else if (Type.starts_with("ecdsa-sha2-")) {
    AnsiString Curve;
    TSpan Point;
    TBigInteger Scalar;
    // "ecdsa-sha2-" is 11 characters long, so the rest of the type, such as nistp256, must equal
    // the curve name in the blob.
    Require(Pub.Text(Curve) && Pub.String(Point) && Pub.Empty() && Type.substr(11) == Curve);
    Require(Priv.MPInt(Scalar) && !Scalar.IsZero());
    TSecretBytes S(Scalar.GetBytes());
    Tmp.LoadEC(ECNameBySSH(Curve), Point, S.Bytes());
  } else {
    throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
  }
  // what follows in the private blob is padding, covered by the MAC
  Key.Assign(Tmp);
}

// The counterpart of ReadPrivate: the order of the fields must match what is read there. The
// result is unpadded.
TSecretBytes PrivateBlob(const TNvKey &Key) {
  TSshWriter W;
  switch (Key.Algorithm()) {
    case TNvAsymmetricAlgorithm::aaRSA: {
      const TNvRSAData D = Key.GetRSAData();
      if (D.P.IsZero())
        throw ENvError(TNvErrorCode::seKeyNotPrivate);
      W.MPInt(D.D);
      W.MPInt(D.P);
      W.MPInt(D.Q);
      W.MPInt(D.Qinv);
      break;
    }
    case TNvAsymmetricAlgorithm::aaDSA:
      W.MPInt(Key.GetDSAData().X);
      break;
    case TNvAsymmetricAlgorithm::aaEC:
      if (Key.ECData().ECName == TNvECName::x25519) {
        TSecretBytes Seed(Key.ECData().PrivateKoef);
        size_t N = Seed.size();
        // Drops high-order zeros of the little-endian number, as the file format expects;
        // ReadPrivate puts them back.
        while (N > 0 && Seed.Bytes()[N - 1] == 0)
          --N;
        W.String(TSpan(Seed.data(), N));
      } else {
        W.MPInt(TBigInteger(Key.ECData().PrivateKoef.Bytes()));
      }
      break;
    default:
      throw ENvError(TNvErrorCode::seKeyNotReady);
  }
  return W.TakeSecret();
}

}  // namespace

// The length is capped first, so data shorter than the header compares unequal instead of being
// read past its end.
bool IsPuTTYKey(TSpan Data) { return AsText(Data.first(std::min(Data.size(), kHeader.size()))) == kHeader; }

// The steps have a fixed order: parse, derive keys, decipher, check the MAC, and only then
// interpret the private blob.
void ReadPuTTYKey(TNvKey &Key, TSpan Data, StringView Password, const TNvKeyImportLimits &Limits) {
  TPuTTYFile F;
  Parse(AsText(Data), F);
  const bool Encrypted = F.Encryption != "none";
  if (Encrypted && F.Encryption != "aes256-cbc")
    Unsupported();
  TSecretBytes MacKey, Plain;
  if (!Encrypted) {
    // An unenciphered version 2 file uses the hash of the bare prefix as its MAC key; in version 3
    // the key stays empty.
    if (F.Version == 2)
      MacKey = Digest(TNvHashAlgorithm::haSHA1, {AsBytes("putty-private-key-file-mac-key")});
    Plain = TSecretBytes(F.Private);
  } else {
    if (Password.empty())
      NoPassword();
    // Checked before the key derivation, so a truncated block fails without the cost of Argon2.
    Require(!F.Private.empty() && F.Private.size() % 16 == 0);
    TSecretBytes CipherKey;
    // Version 2 uses this zero IV as it stands; version 3 replaces it with derived bytes.
    TBytes IV(16, 0);
    if (F.Version == 2) {
      Version2Keys(Password, CipherKey, MacKey);
    } else {
      const auto Flavour = F.Fields.find("Key-Derivation");
      const auto SaltText = F.Fields.find("Argon2-Salt");
      TBytes Salt;
      if (SaltText != F.Fields.end())
        Require(ParseHex(SaltText->second, Salt));
      const Integer Memory = Argon2Number(F, "Argon2-Memory"), Passes = Argon2Number(F, "Argon2-Passes"),
                    Lanes = Argon2Number(F, "Argon2-Parallelism");
      CheckLimit(Memory, Limits.MaxArgon2MemoryKiB, "memory (KiB)");
      CheckLimit(Passes, Limits.MaxArgon2Passes, "passes");
      CheckLimit(Lanes, Limits.MaxArgon2Parallelism, "parallelism");
      // A missing Key-Derivation line gives an empty flavour, which Argon2Material rejects as
      // unsupported.
      const TSecretBytes M =
          Argon2Material(Flavour == F.Fields.end() ? AnsiStringView() : AnsiStringView(Flavour->second), Memory, Passes,
                         Lanes, Salt, Password);
      // The 80 derived bytes split as 0 to 31 cipher key, 32 to 47 IV and 48 to 79 MAC key;
      // WritePuTTYKey must use the same split.
      CipherKey = TSecretBytes(M.data(), 32);
      IV.assign(M.data() + 32, M.data() + 48);
      MacKey = TSecretBytes(M.data() + 48, 32);
    }
    auto Cipher = NewCipher("aes", CipherKey.Bytes(), IV, TCipherMode::cmCBC);
    // Nothing is unpadded here, because the MAC covers the padding and ReadPrivate stops after the
    // fields it needs.
    Plain = Decrypt(*Cipher, F.Private);
  }
  TBytes Input = MacInput(F, Plain.Bytes());
  const TSecretBytes Mac =
      Hmac(F.Version == 2 ? TNvHashAlgorithm::haSHA1 : TNvHashAlgorithm::haSHA256, MacKey.Bytes(), {Input});
  WipeBytes(Input);
  if (!ConstantTimeEquals(Mac.Bytes(), F.Mac)) {
    // Under a passphrase, a mismatch most likely means that the passphrase is wrong, as
    // deciphering itself reports no such thing. Without one, the file's contents must be at fault.
    if (Encrypted)
      WrongPassphrase();
    BadKeyData("the MAC of the PuTTY key file does not match");
  }
  ReadPrivate(Key, F, Plain.Bytes());
}

// Version 2 selects the SHA-1 scheme; another value takes the version 3 branches and is printed in
// the header as given.
TBytes WritePuTTYKey(const TNvKey &Key, StringView Password, StringView Comment, int Version) {
  if (!Key.IsPrivate())
    throw ENvError(TNvErrorCode::seNotCompatibleFormatWithPublicKeyOnly);
  TPuTTYFile F;
  F.Version = Version;
  F.Algorithm = SSHTypeName(Key);
  F.Encryption = Password.empty() ? "none" : "aes256-cbc";
  F.Comment = StringToUtf8(Comment);
  // A line break in the comment would start a new header line and make the file unreadable to
  // Parse.
  if (F.Comment.find_first_of("\r\n") != AnsiString::npos)
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  F.Public = Key.ExportSSHPublicKey();
  TSecretBytes Plain = PrivateBlob(Key);
  TSecretBytes MacKey;
  AnsiString Kdf;
  TBytes Sealed;
  if (Password.empty()) {
    if (Version == 2)
      MacKey = Digest(TNvHashAlgorithm::haSHA1, {AsBytes("putty-private-key-file-mac-key")});
    Sealed = Plain.Bytes();
  } else {
    TBytes Padded = Plain.Bytes();
    // The outer remainder keeps full blocks unchanged: 45 bytes get 3 more, while 48 get 0 and not
    // 16.
    const size_t Fill = (16 - Padded.size() % 16) % 16;
    if (Version == 2) {
      // Version 2 pads with the start of the SHA-1 of the unpadded blob, so the same key and
      // passphrase give the same bytes. At most 15 of the 20 hash bytes are needed.
      const TSecretBytes H = Digest(TNvHashAlgorithm::haSHA1, {Plain.Bytes()});
      Padded.insert(Padded.end(), H.Bytes().begin(), H.Bytes().begin() + static_cast<std::ptrdiff_t>(Fill));
    } else {
      const TBytes R = RandomBytes(Fill);
      Padded.insert(Padded.end(), R.begin(), R.end());
    }
    // Plain must be replaced by the padded form before MacInput runs, since a reader computes the
    // MAC over the deciphered blocks with their padding.
    Plain = TSecretBytes(std::move(Padded));
    TSecretBytes CipherKey;
    TBytes IV(16, 0);
    if (Version == 2) {
      Version2Keys(Password, CipherKey, MacKey);
    } else {
      const TBytes Salt = RandomBytes(16);
      const TSecretBytes M = Argon2Material("Argon2id", kWriteMemory, kWritePasses, kWriteLanes, Salt, Password);
      CipherKey = TSecretBytes(M.data(), 32);
      IV.assign(M.data() + 32, M.data() + 48);
      MacKey = TSecretBytes(M.data() + 48, 32);
      // The names must match those ReadPuTTYKey looks up, and the values those just used, or the
      // file cannot be opened again.
      Kdf = "Key-Derivation: Argon2id\nArgon2-Memory: " + std::to_string(kWriteMemory) +
            "\nArgon2-Passes: " + std::to_string(kWritePasses) +
            "\nArgon2-Parallelism: " + std::to_string(kWriteLanes) + "\nArgon2-Salt: " + HexText(Salt) + "\n";
    }
    auto Cipher = NewCipher("aes", CipherKey.Bytes(), IV, TCipherMode::cmCBC);
    Sealed = Encrypt(*Cipher, Plain.Bytes());
  }
  TBytes Input = MacInput(F, Plain.Bytes());
  const TSecretBytes Mac =
      Hmac(Version == 2 ? TNvHashAlgorithm::haSHA1 : TNvHashAlgorithm::haSHA256, MacKey.Bytes(), {Input});
  WipeBytes(Input);
  // Rounds up twice, to Base64 groups and then to 64-character lines: 48 bytes make 64 characters
  // and 1 line, 51 bytes make 68 characters and 2 lines. The width must equal the one passed to
  // Base64Lines.
  const auto CountLines = [](size_t Bytes) { return std::to_string((((Bytes + 2) / 3) * 4 + 63) / 64); };
  AnsiString Out = AnsiString(kHeader) + std::to_string(Version) + ": " + F.Algorithm + "\n";
  Out += "Encryption: " + F.Encryption + "\n";
  Out += "Comment: " + F.Comment + "\n";
  Out += "Public-Lines: " + CountLines(F.Public.size()) + "\n" + Base64Lines(F.Public, 64);
  // Empty unless a version 3 file is enciphered, so in the other cases the private block directly
  // follows the public one.
  Out += Kdf;
  Out += "Private-Lines: " + CountLines(Sealed.size()) + "\n" + Base64Lines(Sealed, 64);
  Out += "Private-MAC: " + HexText(Mac.Bytes()) + "\n";
  // Without a passphrase Sealed is the plain private blob, hence the wipe.
  WipeBytes(Sealed);
  return TBytes(Out.begin(), Out.end());
}

}  // namespace qn::keys_detail
