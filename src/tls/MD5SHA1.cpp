/*
 * Feeds the same input to an MD5 and a SHA-1 object and joins their digests, MD5's 16 bytes first.
 * HashFinal picks the plain or the SSL 3.0 finish from FProtocol, so the protocol and master key
 * must be set before the hash is finished.
 */
#include "tls/MD5SHA1.h"

#include "crypto/Hashes.h"
#include "keys/SecretBytes.h"
#include "tls/Ssl3Mac.h"

namespace qn {

TMD5SHA1CryptoServiceProvider::TMD5SHA1CryptoServiceProvider()
    : FMD5(std::make_unique<THash_MD5>()), FSHA1(std::make_unique<THash_SHA1>()) {}

TMD5SHA1CryptoServiceProvider::~TMD5SHA1CryptoServiceProvider() { WipeBytes(FMasterKey); }

// Value may be a reference to FMasterKey itself, obtained from MasterKey(), so it is copied before
// the old key is wiped.
void TMD5SHA1CryptoServiceProvider::SetMasterKey(const TBytes &Value) {
  TBytes Copy = Value;
  WipeBytes(FMasterKey);
  FMasterKey = std::move(Copy);
}

void TMD5SHA1CryptoServiceProvider::Initialize() {
  FMD5->Initialize();
  FSHA1->Initialize();
}

void TMD5SHA1CryptoServiceProvider::HashCore(const uint8_t *Data, size_t Count) {
  FMD5->TransformBlock(Data, 0, Count);
  FSHA1->TransformBlock(Data, 0, Count);
}

TBytes TMD5SHA1CryptoServiceProvider::HashFinal() {
  TBytes Result;
  Result.reserve(36);
  if (FProtocol == TNvSSLProtocol::spSsl3) {
    // The MAC objects work on the running hashes by reference, adding the key material to the
    // handshake bytes already hashed.
    TSsl3HandshakeMac MD5Mac(TNvHashAlgorithm::haMD5, *FMD5, FMasterKey);
    TSsl3HandshakeMac SHA1Mac(TNvHashAlgorithm::haSHA1, *FSHA1, FMasterKey);
    MD5Mac.TransformFinalBlock(nullptr, 0, 0);
    SHA1Mac.TransformFinalBlock(nullptr, 0, 0);
    Result = MD5Mac.Hash();
    Result.insert(Result.end(), SHA1Mac.Hash().begin(), SHA1Mac.Hash().end());
  } else {
    FMD5->TransformFinalBlock(nullptr, 0, 0);
    FSHA1->TransformFinalBlock(nullptr, 0, 0);
    Result = FMD5->Hash();
    Result.insert(Result.end(), FSHA1->Hash().begin(), FSHA1->Hash().end());
  }
  return Result;
}

}  // namespace qn
