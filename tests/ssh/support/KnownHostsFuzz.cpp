/*
 * Feeds arbitrary bytes to the known-hosts parser and then to the host-key pin, and returns a text
 * for the first rule broken. The bytes are parsed twice: once alone, then with a valid line for a
 * fixed key added, which must still be recognised. The key comes from a constant seed, so a
 * failing input fails again on the next run.
 */
#include "ssh/support/KnownHostsFuzz.h"

#include <algorithm>

#include "crypto/Base64.h"
#include "ssh/SSHKnownHosts.h"

namespace qn::test {

namespace {

const TNvKey &FixedKey() {
  static const TNvKey *Key = [] {
    auto *K = new TNvKey();  // kept for the process
    TBytes Seed(32);
    for (size_t I = 0; I < Seed.size(); ++I) {
      // The cast wraps modulo 256: I = 9 gives 268, stored as 12.
      Seed[I] = static_cast<uint8_t>(I * 29 + 7);
    }
    K->LoadEd25519({}, Seed);
    return K;
  }();
  return *Key;
}

std::string KeyLine(const TNvKey &Key) {
  const TBytes B64 = TBase64::Encode(Key.ExportSSHPublicKey());
  return "ssh-ed25519 " + std::string(B64.begin(), B64.end());
}

}  // namespace

std::string CheckKnownHosts(const uint8_t *Data, size_t Size) {
  const TNvKey &Key = FixedKey();
  const std::span<const uint8_t> Bytes(Data, Size);
  try {
    TSshKnownHosts Known;
    Known.Parse(Bytes);
    // The last line may lack a newline, hence the extra one: "a\nb" has one newline and two lines.
    const size_t Lines = static_cast<size_t>(std::count(Bytes.begin(), Bytes.end(), uint8_t('\n'))) + 1;
    if (Known.Count() > Lines) {
      return "more entries than lines";
    }
    for (const char16_t *Host : {u"fuzz.example", u"127.0.0.1", u""}) {
      for (Integer Port : {22, 2222}) {
        (void)Known.Check(Host, Port, Key);
      }
    }
    std::string Text(reinterpret_cast<const char *>(Data), Size);
    // The leading newline ends an unfinished last line, which would otherwise swallow the added
    // entry.
    Text += "\nfuzz.example " + KeyLine(Key) + "\n";
    TSshKnownHosts More;
    More.Parse(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(Text.data()), Text.size()));
    const TKnownHostAnswer A = More.Check(u"fuzz.example", 22, Key);
    if (A != TKnownHostAnswer::khMatch && A != TKnownHostAnswer::khRevoked) {
      return "an appended line for the host does not match its key";
    }
  } catch (const std::exception &E) {
    return std::string("known hosts raised: ") + E.what();
  }
  try {
    const TSshHostKeyPin Pin(Utf8ToString(AnsiString(reinterpret_cast<const char *>(Data), Size)));
    (void)Pin.Matches(Key);
  } catch (const EArgumentException &) {
  } catch (const std::exception &E) {
    return std::string("pin raised: ") + E.what();
  }
  return {};
}

}  // namespace qn::test
