// Explicit trust in SSH host keys: a key or fingerprint the user pins, and OpenSSH
// known-hosts files (plain and hashed host names, wildcard and negated patterns,
// "[host]:port" entries, @revoked lines).
#pragma once

#include <memory>
#include <vector>

#include "keys/Key.h"

namespace qn {

class TSshHostKeys {
 public:
  // Fingerprint: "SHA256:" and the unpadded Base64 of the SHA-256 of the key's SSH blob, as
  // ssh-keygen -l prints it.
  static String Fingerprint(const TNvKey &Key);
  // KeyTypeName: the SSH name of the key's type ("ssh-ed25519", "ecdsa-sha2-nistp256", ...).
  static String KeyTypeName(const TNvKey &Key);
  // HostName: Host as a known-hosts file writes it: "[host]:port" for a port other than 22.
  static String HostName(const String &Host, Integer Port);
};

// TSshHostKeyPin: the key a user expects, given as a fingerprint ("SHA256:..." with or
// without its padding) or as a public-key line ("ssh-ed25519 AAAA... comment", or the
// Base64 blob alone).
class TSshHostKeyPin {
 public:
  // Parse: raises EArgumentException for text that is neither.
  explicit TSshHostKeyPin(const String &Text);
  bool Matches(const TNvKey &Key) const;
  // KeyType: the SSH name of the pinned key's type; empty for a fingerprint, which names none.
  AnsiString KeyType() const;

 private:
  TBytes FFingerprint;  // SHA-256 of the blob; empty when a blob is pinned
  TBytes FBlob;
};

enum class TKnownHostAnswer : uint8_t {
  khUnknown,   // no line names the host
  khMatch,     // a line names the host with this key
  khMismatch,  // lines name the host, with other keys only
  khRevoked,   // the key is marked @revoked
};

// TSshKnownHosts: the lines of one known-hosts file. Lines it cannot read (a broken key, a
// certificate authority) are skipped, as OpenSSH does.
class TSshKnownHosts {
 public:
  TSshKnownHosts() = default;
  void Parse(std::span<const uint8_t> Text);
  // LoadFromFile: a regular file of at most storage_files::MaxListFileSize bytes; raises the
  // run time's file errors.
  void LoadFromFile(const String &FileName);
  TKnownHostAnswer Check(const String &Host, Integer Port, const TNvKey &Key) const;
  // KeyTypes: the types of the keys the lines that name the host hold (revoked ones left
  // out), each once, in the file's order.
  std::vector<AnsiString> KeyTypes(const String &Host, Integer Port) const;
  size_t Count() const noexcept { return FEntries.size(); }

  // PatternMatches: one host pattern ("*" any run, "?" one character, case-insensitive).
  static bool PatternMatches(AnsiStringView Pattern, AnsiStringView Name);

 private:
  struct TEntry {
    bool Revoked = false;
    AnsiString Hosts;  // the comma-separated patterns, or a hashed name "|1|salt|hash"
    TBytes Blob;
  };
  static bool HostsMatch(const TEntry &E, const AnsiString &Name);
  std::vector<TEntry> FEntries;
};

}  // namespace qn
