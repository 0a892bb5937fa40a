/*
 * Runs one byte string through a table of key readers, giving each a fresh key, and returns text
 * naming the first reader that breaks a rule. A coded error ends that reader's turn once the key
 * is seen not ready. A successful read goes on to export and re-import the public part, then the
 * private part when there is one.
 */
#include "keys/support/KeyFuzz.h"

#include <functional>
#include <span>

#include "keys/Key.h"
#include "nvbase/NvConsts.h"

namespace qn::test {

std::string CheckKeyInput(const uint8_t *Data, size_t Size) {
  const std::span<const uint8_t> In(Data, Size);
  // The lambdas capture In, Data and Size by reference, so the table must not outlive this call.
  const std::pair<const char *, std::function<void(TNvKey &)>> Readers[] = {
      {"public key info", [&](TNvKey &K) { K.ImportPublicKeyInfo(In); }},
      {"private key info", [&](TNvKey &K) { K.ImportPrivateKeyInfo(In); }},
      {"RSA public key", [&](TNvKey &K) { K.ImportRSAPublicKey(In); }},
      {"RSA private key", [&](TNvKey &K) { K.ImportRSAPrivateKey(In); }},
      {"EC private key", [&](TNvKey &K) { K.ImportECPrivateKey(In); }},
      {"DSA private key", [&](TNvKey &K) { K.ImportDSAPrivateKey(In); }},
      {"SSH blob", [&](TNvKey &K) { K.ImportSSHPublicKey(In); }},
      {"PEM", [&](TNvKey &K) { K.ImportPEM(AnsiStringView(reinterpret_cast<const char *>(Data), Size)); }},
  };
  for (const auto &[Name, Read] : Readers) {
    TNvKey Key;
    try {
      Read(Key);
    } catch (const ENvError &) {
      if (Key.Ready())
        return std::string(Name) + ": a failed read left a ready key";
      continue;
    } catch (const std::exception &E) {
      return std::string(Name) + ": uncoded exception " + E.what();
    }
    if (!Key.Ready())
      return std::string(Name) + ": read without becoming ready";
    try {
      // The copies are fresh keys, so equality can come only from the exported bytes. ENvError is
      // caught for both round trips together: a coded failure in the public one also skips the
      // private one.
      TNvKey Back;
      Back.ImportPublicKeyInfo(Key.ExportPublicKeyInfo());
      if (!Back.Equals(Key))
        return std::string(Name) + ": public part does not read back equal";
      if (Key.IsPrivate()) {
        TNvKey Priv;
        Priv.ImportPrivateKeyInfo(Key.ExportPrivateKeyInfo());
        if (!Priv.Equals(Key))
          return std::string(Name) + ": private export does not read back equal";
      }
    } catch (const ENvError &E) {
      // a key whose numbers libcrypto refuses may fail later, but only with a coded error
      (void)E;
    } catch (const std::exception &E) {
      return std::string(Name) + ": uncoded exception on export " + E.what();
    }
  }
  return std::string();
}

}  // namespace qn::test
