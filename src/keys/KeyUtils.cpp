/*
 * Moves key data in and out of a TNvKey for callers that already know the format, with no guessing
 * from content. The loaders mark the key not ready, run the one parser chosen by their arguments
 * and, for the CryptoAPI forms, insist that the key is ready afterwards. A failed load thus leaves
 * the key not ready.
 */
#include "keys/KeyUtils.h"

#include "asn1/Der.h"
#include "keys/internal.h"
#include "nvbase/NvConsts.h"
#include "runtime/SyncObjs.h"

namespace qn {

using namespace keys_detail;

namespace {

// DSAPublicDer: the traditional DSA public key, SEQUENCE {y, p, q, g}.
void ReadDSAPublic(TNvKey &Key, TSpan Der) {
  TDerReader Top(Der), Seq;
  Require(Top.Expect(asn1::SequenceTag, Seq) && Top.Empty());
  TNvDSAData D;
  // The order of the pointers is the order of the integers in the DER: y comes first here, unlike
  // in the private form.
  for (TBigInteger *V : {&D.Y, &D.P, &D.Q, &D.G}) {
    TDerElement E;
    Require(Seq.Expect(asn1::Universal(asn1::Integer), E) && DerIntegerValid(E.Contents) &&
            (E.Contents[0] & 0x80) == 0);
    *V = TBigInteger(E.Contents.data(), E.Contents.size());
  }
  Require(Seq.Empty());
  // Loads only after all four numbers and the end of the sequence have been checked.
  Key.LoadDSA(D);
}

}  // namespace

void TNvKeyUtils::SetSSHKeyData(TNvKey &Key, std::span<const uint8_t> SSHKeyData) {
  // The lock spans both steps, so a thread that takes it never sees the key between being cleared
  // and reloaded.
  TCriticalSectionGuard G(Key.Lock());
  Key.SetReady(false);
  // ImportSSHPublicKey marks the key ready and writes it to its storage
  Key.ImportSSHPublicKey(SSHKeyData);
}

TBytes TNvKeyUtils::GetSSHKeyData(TNvKey &Key) {
  Key.CheckReady();
  return Key.ExportSSHPublicKey();
}

void TNvKeyUtils::SetRSAData(TNvKey &Key, TNvRSAData RSAData) { Key.SetRSAData(std::move(RSAData)); }

void TNvKeyUtils::LoadKeyFromCryptoAPIFormat(TNvKey &Key, std::span<const uint8_t> Data, TNvKeyExFormat KeyExFormat,
                                             TNvAsymmetricAlgorithm Alg, bool PublicKeyOnly) {
  Key.SetReady(false);
  // Alg and PublicKeyOnly matter only for kefDefault; the other formats do not consult them.
  switch (KeyExFormat) {
    case TNvKeyExFormat::kefDefault:
      switch (Alg) {
        case TNvAsymmetricAlgorithm::aaRSA:
          if (PublicKeyOnly) {
            Key.ImportRSAPublicKey(Data);
          } else {
            Key.ImportRSAPrivateKey(Data);
          }
          break;
        case TNvAsymmetricAlgorithm::aaDSA:
          if (PublicKeyOnly) {
            ReadDSAPublic(Key, Data);
          } else {
            Key.ImportDSAPrivateKey(Data);
          }
          break;
        case TNvAsymmetricAlgorithm::aaEC:
          if (PublicKeyOnly) {
            // The EC public case expects a full public-key info, which names the curve; a bare
            // point would not.
            Key.ImportPublicKeyInfo(Data);
          } else {
            Key.ImportECPrivateKey(Data);
          }
          break;
        default:
          throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
      }
      break;
    case TNvKeyExFormat::kefPKCS8:
      Key.ImportPrivateKeyInfo(Data);
      break;
    case TNvKeyExFormat::kefPVK:
      // Reads a CryptoAPI blob, the form SaveKeyToCryptoAPIFormat writes.
      ReadCryptoAPIBlob(Key, Data);
      break;
    case TNvKeyExFormat::kefOpenSSL:
      throw ENvError(TNvErrorCode::seWrongDataFormat);
  }
  if (!Key.Ready())
    Broken();
}

TBytes TNvKeyUtils::SaveKeyToCryptoAPIFormat(const TNvKey &Key) { return WriteCryptoAPIBlob(Key); }

void TNvKeyUtils::LoadKeyFromPVKFormat(TNvKey &Key, std::span<const uint8_t> Data) {
  Key.SetReady(false);
  ReadCryptoAPIBlob(Key, Data);
  if (!Key.Ready())
    Broken();
}

}  // namespace qn
