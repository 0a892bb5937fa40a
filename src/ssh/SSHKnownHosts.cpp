/*
 * Decides whether a server's host key is one the user trusts, either by a single pinned key or by
 * the lines of known-hosts text. Both ways compare the exported SSH public-key blob byte for byte,
 * or its SHA-256 digest for a fingerprint pin. Parse turns each usable line into an entry in
 * FEntries, and Check and KeyTypes then scan those entries, so loading must come first. Host names
 * pass through HostName before matching, which gives lookups the same spelling as the file.
 */
#include "ssh/SSHKnownHosts.h"

#include <algorithm>

#include "crypto/Base64.h"
#include "crypto/HMAC.h"
#include "crypto/Hashes.h"
#include "keys/StorageFiles.h"
#include "runtime/StreamErrors.h"

namespace qn {

namespace {

TBytes Sha256(const TBytes &Data) { return THash_SHA2_256().ComputeHash(Data); }

TBytes DecodeBase64(AnsiStringView Text) {
  return TBase64::Decode(reinterpret_cast<const uint8_t *>(Text.data()), Text.size());
}

// Tests the alphabet only, not the length or where the padding stands. Empty text is refused, so a
// missing field does not pass for an empty blob.
bool IsBase64Text(AnsiStringView Text) {
  if (Text.empty()) {
    return false;
  }
  for (char C : Text) {
    const bool Ok =
        (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '+' || C == '/' || C == '=';
    if (!Ok) {
      return false;
    }
  }
  return true;
}

// BlobTypeName: the first SSH string of a public-key blob, empty when it has none.
AnsiString BlobTypeName(const TBytes &Blob) {
  // This test also keeps Blob.size() - 4 below from wrapping around.
  if (Blob.size() < 4) {
    return {};
  }
  // The bytes are widened to size_t before shifting, since a byte promoted to int could overflow
  // at << 24. A blob starting 00 00 00 0B is followed by an 11-character name such as
  // "ssh-ed25519".
  const size_t Len = (size_t{Blob[0]} << 24) | (size_t{Blob[1]} << 16) | (size_t{Blob[2]} << 8) | Blob[3];
  if (Len > Blob.size() - 4) {
    return {};
  }
  return AnsiString(reinterpret_cast<const char *>(Blob.data()) + 4, Len);
}

// Counting '\r' as a blank lets lines that end in CRLF split like the others, because Parse cuts
// only at '\n'.
bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\r'; }

// Fields: the blank-separated words of a line.
std::vector<AnsiStringView> Fields(AnsiStringView Line) {
  // The words are views into Line, so its text must outlive them. No word is empty, which lets
  // callers use front() on any of them.
  std::vector<AnsiStringView> Out;
  size_t I = 0;
  while (I < Line.size()) {
    while (I < Line.size() && IsSpace(Line[I])) {
      ++I;
    }
    const size_t Start = I;
    while (I < Line.size() && !IsSpace(Line[I])) {
      ++I;
    }
    if (I > Start) {
      Out.push_back(Line.substr(Start, I - Start));
    }
  }
  return Out;
}

// Folds ASCII letters only and does not depend on the locale.
char Lower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

// KeyBlob: the blob of a key line's type and Base64 fields when they agree, else empty.
TBytes KeyBlob(AnsiStringView Type, AnsiStringView Base64) {
  if (!IsBase64Text(Base64)) {
    return {};
  }
  TBytes Blob = DecodeBase64(Base64);
  // The type is stated twice, in the line and inside the blob, and the two must agree. Otherwise a
  // line could announce one key type and carry another.
  if (BlobTypeName(Blob) != Type) {
    return {};
  }
  return Blob;
}

}  // namespace

String TSshHostKeys::Fingerprint(const TNvKey &Key) {
  const TBytes Digest = Sha256(Key.ExportSSHPublicKey());
  const TBytes Text = TBase64::Encode(Digest);
  AnsiString S(Text.begin(), Text.end());
  // A 32-byte digest encodes to 44 characters ending in one '=', which leaves 43 here.
  while (!S.empty() && S.back() == '=') {
    S.pop_back();
  }
  return u"SHA256:" + Utf8ToString(S);
}

String TSshHostKeys::KeyTypeName(const TNvKey &Key) { return Utf8ToString(BlobTypeName(Key.ExportSSHPublicKey())); }

String TSshHostKeys::HostName(const String &Host, Integer Port) {
  // Port 0 is treated like 22 and gives the bare host. Port 2222 on host "h" gives "[h]:2222".
  if (Port == 22 || Port == 0) {
    return Host;
  }
  return u"[" + Host + u"]:" + IntToStr(Port);
}

// ---- Pins --------------------------------------------------------------------------------------

TSshHostKeyPin::TSshHostKeyPin(const String &Text) {
  // After construction exactly one of FFingerprint and FBlob is filled, or the constructor has
  // thrown. Matches relies on this to pick its comparison.
  const AnsiString S = StringToUtf8(Trim(Text));
  if (S.rfind("SHA256:", 0) == 0) {
    AnsiString B = S.substr(7);
    while (!B.empty() && B.back() == '=') {
      B.pop_back();
    }
    if (IsBase64Text(B)) {
      FFingerprint = DecodeBase64(B);
    }
    // One check covers both text that failed the alphabet test, which leaves the fingerprint
    // empty, and a digest of the wrong length.
    if (FFingerprint.size() != 32) {
      throw EArgumentException(u"The SSH host key fingerprint is not a SHA256 fingerprint: " + Text);
    }
    return;
  }
  const std::vector<AnsiStringView> F = Fields(S);
  // Only the first two words count, so a trailing comment, even one with blanks, is ignored.
  if (F.size() >= 2) {
    FBlob = KeyBlob(F[0], F[1]);
  } else if (F.size() == 1 && IsBase64Text(F[0])) {
    FBlob = DecodeBase64(F[0]);
    // With no type word to compare against, a lone blob must at least begin with a readable type
    // name. Clearing it leads to the exception below.
    if (BlobTypeName(FBlob).empty()) {
      FBlob.clear();
    }
  }
  if (FBlob.empty()) {
    throw EArgumentException(
        u"The SSH host key is neither a SHA256 fingerprint nor a public key line (type and Base64 blob)");
  }
}

bool TSshHostKeyPin::Matches(const TNvKey &Key) const {
  const TBytes Blob = Key.ExportSSHPublicKey();
  if (!FFingerprint.empty()) {
    return Sha256(Blob) == FFingerprint;
  }
  return Blob == FBlob;
}

AnsiString TSshHostKeyPin::KeyType() const { return BlobTypeName(FBlob); }

// ---- Known-hosts files -----------------------------------------------------------------------

void TSshKnownHosts::Parse(std::span<const uint8_t> Text) {
  // Entries are added to those already present, and each keeps its own copies, so Text is needed
  // only during the call.
  const AnsiStringView All(reinterpret_cast<const char *>(Text.data()), Text.size());
  size_t Pos = 0;
  while (Pos < All.size()) {
    size_t End = All.find('\n', Pos);
    if (End == AnsiStringView::npos) {
      End = All.size();
    }
    const AnsiStringView Line = All.substr(Pos, End - Pos);
    Pos = End + 1;
    std::vector<AnsiStringView> F = Fields(Line);
    if (F.empty() || F[0].front() == '#') {
      continue;
    }
    TEntry E;
    if (F[0].front() == '@') {
      if (F[0] == "@revoked") {
        E.Revoked = true;
      } else {
        continue;  // @cert-authority: certificates are not taken as host keys
      }
      // Dropping the marker lines the remaining words up as hosts, type and blob, the same as on
      // an unmarked line.
      F.erase(F.begin());
    }
    if (F.size() < 3) {
      continue;
    }
    E.Hosts = AnsiString(F[0]);
    E.Blob = KeyBlob(F[1], F[2]);
    if (E.Blob.empty()) {
      continue;
    }
    FEntries.push_back(std::move(E));
  }
}

void TSshKnownHosts::LoadFromFile(const String &FileName) {
  Parse(storage_files::ReadFileBytes(StringToUtf8(FileName), storage_files::MaxListFileSize));
}

// On a mismatch after a '*', the star takes one more character and matching resumes behind it.
// With "a*c" and "abcc", the star first takes "b", the 'c' then matches too early with one
// character left over, so the star grows to "bc" and the last 'c' completes the match.
bool TSshKnownHosts::PatternMatches(AnsiStringView Pattern, AnsiStringView Name) {
  // Iterative glob with one back-track point: linear in practice, no recursion.
  size_t P = 0, N = 0, StarP = AnsiStringView::npos, StarN = 0;
  while (N < Name.size()) {
    if (P < Pattern.size() && (Pattern[P] == '?' || Lower(Pattern[P]) == Lower(Name[N]))) {
      ++P;
      ++N;
    } else if (P < Pattern.size() && Pattern[P] == '*') {
      StarP = P++;
      StarN = N;
    } else if (StarP != AnsiStringView::npos) {
      P = StarP + 1;
      N = ++StarN;
    } else {
      return false;
    }
  }
  // Stars left once the name is used up match the empty run; anything else left in the pattern
  // means no match.
  while (P < Pattern.size() && Pattern[P] == '*') {
    ++P;
  }
  return P == Pattern.size();
}

bool TSshKnownHosts::HostsMatch(const TEntry &E, const AnsiString &Name) {
  // A hashed entry holds one name, not a pattern list: the salt is the HMAC-SHA1 key and the name
  // is the message. The name must therefore be spelled exactly as when it was hashed, including
  // any "[host]:port" form.
  if (E.Hosts.rfind("|1|", 0) == 0) {
    const size_t Bar = E.Hosts.find('|', 3);
    if (Bar == AnsiString::npos) {
      return false;
    }
    const TBytes Salt = DecodeBase64(AnsiStringView(E.Hosts).substr(3, Bar - 3));
    const TBytes Hash = DecodeBase64(AnsiStringView(E.Hosts).substr(Bar + 1));
    THMAC Mac(THash_SHA1::ClassType(), Salt);
    return Mac.ComputeHash(reinterpret_cast<const uint8_t *>(Name.data()), 0, Name.size()) == Hash;
  }
  bool Matched = false;
  size_t Pos = 0;
  // Pos moves one past the size after the last pattern, which ends the loop. A trailing comma
  // yields an empty pattern, which is skipped.
  while (Pos <= E.Hosts.size()) {
    size_t End = E.Hosts.find(',', Pos);
    if (End == AnsiString::npos) {
      End = E.Hosts.size();
    }
    AnsiStringView Pattern = AnsiStringView(E.Hosts).substr(Pos, End - Pos);
    Pos = End + 1;
    const bool Negated = !Pattern.empty() && Pattern.front() == '!';
    if (Negated) {
      Pattern.remove_prefix(1);
    }
    if (Pattern.empty() || !PatternMatches(Pattern, Name)) {
      continue;
    }
    if (Negated) {
      return false;  // a negated match rules the line out whatever else matches
    }
    // The scan goes on after a match because a later negation can still overrule it: for
    // "*.lan,!db.lan" the name "db.lan" matches first and is then refused.
    Matched = true;
  }
  return Matched;
}

TKnownHostAnswer TSshKnownHosts::Check(const String &Host, Integer Port, const TNvKey &Key) const {
  const AnsiString Name = StringToUtf8(TSshHostKeys::HostName(Host, Port));
  const TBytes Blob = Key.ExportSSHPublicKey();
  bool Named = false;
  bool Matched = false;
  // A match does not end the loop, since a @revoked line further down must win over it. A host may
  // have several lines with different keys, so a mismatch is settled only after all of them are
  // seen.
  for (const TEntry &E : FEntries) {
    if (E.Revoked) {
      if (E.Blob == Blob) {
        return TKnownHostAnswer::khRevoked;  // revoked for every host
      }
      continue;
    }
    if (!HostsMatch(E, Name)) {
      continue;
    }
    Named = true;
    Matched = Matched || E.Blob == Blob;
  }
  if (Matched) {
    return TKnownHostAnswer::khMatch;
  }
  return Named ? TKnownHostAnswer::khMismatch : TKnownHostAnswer::khUnknown;
}

std::vector<AnsiString> TSshKnownHosts::KeyTypes(const String &Host, Integer Port) const {
  const AnsiString Name = StringToUtf8(TSshHostKeys::HostName(Host, Port));
  std::vector<AnsiString> Out;
  for (const TEntry &E : FEntries) {
    if (E.Revoked || !HostsMatch(E, Name)) {
      continue;
    }
    const AnsiString Type = BlobTypeName(E.Blob);
    // Several keys of one type yield a single name, placed where the type first appears.
    if (!Type.empty() && std::find(Out.begin(), Out.end(), Type) == Out.end()) {
      Out.push_back(Type);
    }
  }
  return Out;
}

}  // namespace qn
