/*
 * Turns a TLS session into a self-contained ticket and back, so that resumption needs just the
 * ticket and its key. CreateNewSessionTicket packs the session into a fixed-size buffer, encrypts
 * it and appends a MAC; DecodeTicket finds the key by the name in front, checks the MAC, decrypts
 * and tests the age. Both get keys through TNvTicketKeys, which is served by application events or
 * by one process-wide pair that rotates under a lock. The byte offsets written on one side must
 * match those read on the other.
 */
#include "tls/SessionTickets.h"

#include <openssl/crypto.h>

#include "crypto/Ciphers.h"
#include "crypto/HMAC.h"
#include "crypto/Hashes.h"
#include "keys/SecretBytes.h"
#include "nvbase/NvConsts.h"
#include "tls/CipherSuites.h"
#include "tls/NvRandom.h"

namespace qn {

namespace {

// Bytes 0-15 hold the key name and 16-31 the IV, both in clear. Bytes 32-159 are encrypted, and
// the MAC over bytes 0-159 starts at 160.
constexpr size_t kNameAt = 0, kIVAt = 16, kSecretAt = 32, kMacAt = 160;
constexpr size_t kKeySize = 16;

// Least significant byte first: 0x01020304 is stored as 04 03 02 01.
void PutLE32(TBytes &B, size_t At, Cardinal V) {
  for (int I = 0; I < 4; ++I)
    B[At + static_cast<size_t>(I)] = static_cast<uint8_t>(V >> (8 * I));
}
Cardinal GetLE32(const TBytes &B, size_t At) {
  Cardinal V = 0;
  for (int I = 3; I >= 0; --I)
    V = (V << 8) | B[At + static_cast<size_t>(I)];
  return V;
}

TBytes RandomBytes(size_t Count) {
  TBytes B(Count);
  NvProcessRandom().Random(B, 0, Count);
  return B;
}

bool IsAesKeySize(size_t Size) { return Size == 16 || Size == 24 || Size == 32; }

TBytes Mac(const TBytes &Password, const TBytes &Ticket) {
  THMAC H(THash_SHA2_256::ClassType(), Password);
  return H.ComputeHash(Ticket, 0, kMacAt);
}

// Works in place on bytes 32-159, with the IV already at 16. That is 128 bytes, eight whole AES
// blocks, so CBC needs no padding.
void Crypt(TBytes &Ticket, const TBytes &Password, bool Encrypt) {
  TCipher_Rijndael Aes;
  Aes.SetMode(TCipherMode::cmCBC);
  Aes.SetKey(Password);
  Aes.SetIV(Ticket, kIVAt, 16);
  TBytes Out(kMacAt - kSecretAt);
  if (Encrypt) {
    Aes.EncodeBuffer(Ticket, kSecretAt, Out.size(), Out, 0);
  } else {
    Aes.DecodeBuffer(Ticket, kSecretAt, Out.size(), Out, 0);
  }
  std::copy(Out.begin(), Out.end(), Ticket.begin() + kSecretAt);
  WipeBytes(Out);
}

}  // namespace

TNvTicketKeyPair::~TNvTicketKeyPair() {
  for (TBytes *B : {&FName, &FPassword, &FPreviousName, &FPreviousPassword})
    WipeBytes(*B);
}

void TNvTicketKeyPair::GetTicketNameAndPassword(TBytes &Name, TBytes &Password, Cardinal Now) {
  std::lock_guard<std::mutex> Guard(FLock);
  // Rotates on first use, after the key's lifetime, or when the clock has gone back. Only issuing
  // rotates, so the previous pair still opens its tickets until the next rotation.
  if (FName.empty() || Now - FCreated > kTicketKeyLifetime || Now < FCreated) {
    WipeBytes(FPreviousName);
    WipeBytes(FPreviousPassword);
    FPreviousName = std::move(FName);
    FPreviousPassword = std::move(FPassword);
    FName = RandomBytes(kKeySize);
    FPassword = RandomBytes(kKeySize);
    FCreated = Now;
  }
  Name = FName;
  Password = FPassword;
}

bool TNvTicketKeyPair::GetPasswordByTicketName(const TBytes &Name, TBytes &Password) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (!FName.empty() && Name == FName) {
    Password = FPassword;
    return true;
  }
  if (!FPreviousName.empty() && Name == FPreviousName) {
    Password = FPreviousPassword;
    return true;
  }
  return false;
}

// The keys live in memory only, so tickets made with them can't be opened after a restart.
TNvTicketKeyPair &ProcessTicketKeys() {
  static TNvTicketKeyPair Keys;
  return Keys;
}

void TNvApplicationTicketKeys::GetTicketNameAndPassword(TBytes &Name, TBytes &Password, Cardinal Now) {
  if (FOptions.OnGetTicketNameAndPassword) {
    FOptions.OnGetTicketNameAndPassword(FSender, Name, Password);
  } else {
    ProcessTicketKeys().GetTicketNameAndPassword(Name, Password, Now);
  }
}

// Both events belong together: with only one set, tickets would be named by one source and looked
// up in the other.
bool TNvApplicationTicketKeys::GetPasswordByTicketName(const TBytes &Name, TBytes &Password) {
  if (!FOptions.OnGetPasswordByTicketName) {
    return ProcessTicketKeys().GetPasswordByTicketName(Name, Password);
  }
  // An event that leaves Found untouched reports an unknown name.
  bool Found = false;
  FOptions.OnGetPasswordByTicketName(FSender, Name, Password, Found);
  return Found;
}

std::unique_ptr<TNvNewSessionTicketExt> CreateNewSessionTicket(TNvSSLSessionInfo &SessionInfo, Cardinal Lifetime,
                                                               TNvTicketKeys &Keys, Cardinal Now) {
  auto T = std::make_unique<TNvNewSessionTicketExt>();
  T->CreateTime = Now;
  T->Lifetime = Lifetime;
  const TBytes Age = RandomBytes(4);
  T->AgeAdd = GetLE32(Age, 0);
  T->Nonce = TBytes(8, 0);
  // The last nonce byte is the low byte of the session's ticket count, so successive tickets get
  // 0, 1, 2.
  T->Nonce[7] = static_cast<uint8_t>(SessionInfo.NewSessionTicketCount);
  ++SessionInfo.NewSessionTicketCount;

  TBytes Name, Password;
  Keys.GetTicketNameAndPassword(Name, Password, Now);
  // An application event may return any sizes, but the name slot is 16 bytes and the password must
  // serve as an AES key.
  if (Name.size() != kKeySize || !IsAesKeySize(Password.size())) {
    WipeBytes(Password);
    throw ENvError(TNvErrorCode::seInternalError);
  }
  TBytes B = RandomBytes(kTicketSize);  // the IV and the filler stay random
  std::copy(Name.begin(), Name.end(), B.begin() + kNameAt);
  PutLE32(B, 32, T->CreateTime);
  PutLE32(B, 36, T->AgeAdd);
  std::copy(T->Nonce.begin(), T->Nonce.end(), B.begin() + 40);
  B[48] = static_cast<uint8_t>(SessionInfo.Protocol);
  const TCipherSuiteRow &Row = CipherSuiteRow(SessionInfo.CipherAlgorithm);
  B[49] = Row.Code0;
  B[50] = Row.Code1;
  B[51] = SessionInfo.Compression == TNvCompression::csNone ? 0 : 1;
  const size_t IdLen = std::min<size_t>(SessionInfo.SessionID.size(), 32);
  B[52] = static_cast<uint8_t>(IdLen);
  std::copy_n(SessionInfo.SessionID.begin(), IdLen, B.begin() + 53);
  const TBytes &Secret = SessionInfo.MasterSecret();
  // The slot from byte 86 holds at most 48 bytes, ending at 133; the rest up to 159 is filler.
  if (Secret.empty() || Secret.size() > 48) {
    throw ENvError(TNvErrorCode::seInvalidInputArgs);
  }
  B[85] = static_cast<uint8_t>(Secret.size());
  std::copy(Secret.begin(), Secret.end(), B.begin() + 86);
  // Encryption comes first because the MAC covers the ciphertext.
  Crypt(B, Password, true);
  const TBytes M = Mac(Password, B);
  std::copy(M.begin(), M.end(), B.begin() + kMacAt);
  WipeBytes(Password);
  T->Ticket = std::move(B);
  return T;
}

// Returns false for a ticket that can't be used, leaving SessionInfo and Ticket unchanged. Bytes
// beyond kTicketSize are ignored.
bool DecodeTicket(TNvNewSessionTicket &Ticket, TNvSSLSessionInfo &SessionInfo, Cardinal Lifetime, TNvTicketKeys &Keys,
                  Cardinal Now) {
  if (Ticket.Ticket.size() < static_cast<size_t>(kTicketSize)) {
    return false;
  }
  TBytes B(Ticket.Ticket.begin(), Ticket.Ticket.begin() + kTicketSize);
  TBytes Password;
  if (!Keys.GetPasswordByTicketName(TBytes(B.begin(), B.begin() + kKeySize), Password) ||
      !IsAesKeySize(Password.size())) {
    WipeBytes(Password);
    WipeBytes(B);
    return false;
  }
  const TBytes M = Mac(Password, B);
  // Compared in constant time and before decryption, so no field is read from an altered ticket.
  if (CRYPTO_memcmp(M.data(), B.data() + kMacAt, M.size()) != 0) {
    WipeBytes(Password);
    return false;
  }
  Crypt(B, Password, false);
  WipeBytes(Password);
  const uint8_t Protocol = B[48];
  const TNvSSLCipherAlgorithm Suite = TCipherSuites::ToCipherAlgorithm(static_cast<Word>((B[49] << 8) | B[50]));
  const size_t SecretLen = B[85];
  const Cardinal Created = GetLE32(B, 32);
  const Cardinal AgeAdd = GetLE32(B, 36);
  bool Ok = Protocol <= static_cast<uint8_t>(TNvSSLProtocol::spTls13) && Suite != TNvSSLCipherAlgorithm::caNone &&
            SecretLen >= 1 && SecretLen <= 48;
  // The client's view of the age (milliseconds) and ours (seconds) must both be in the lifetime.
  if (Ok && Ticket.Lifetime != 0 && static_cast<Cardinal>(Ticket.Lifetime - AgeAdd) > Lifetime * 1000u) {
    // Ticket.Lifetime holds the client's age in milliseconds plus AgeAdd, modulo 2^32. With AgeAdd
    // 4294967000 and 4704 received, the unsigned subtraction wraps back to 5000 ms. Zero skips
    // this test.
    Ok = false;
  }
  // With Created 1000 and Lifetime 600, Now may run from 1000 to 1600 inclusive.
  if (Ok && (Now < Created || Now - Created > Lifetime)) {
    Ok = false;
  }
  if (Ok) {
    SessionInfo.Protocol = static_cast<TNvSSLProtocol>(Protocol);
    SessionInfo.CipherAlgorithm = Suite;
    SessionInfo.Compression = B[51] != 0 ? TNvCompression::csRequired : TNvCompression::csNone;
    // A length outside 1-32 yields an empty session ID instead of reading past the slot.
    const size_t IdLen = B[52];
    SessionInfo.SessionID = IdLen >= 1 && IdLen <= 32
                                ? TBytes(B.begin() + 53, B.begin() + 53 + static_cast<std::ptrdiff_t>(IdLen))
                                : TBytes{};
    SessionInfo.SetMasterSecret(TBytes(B.begin() + 86, B.begin() + 86 + static_cast<std::ptrdiff_t>(SecretLen)));
    SessionInfo.TicketNonce = TBytes(B.begin() + 40, B.begin() + 48);
    Ticket.CreateTime = Created;
    Ticket.AgeAdd = AgeAdd;
  }
  WipeBytes(B);
  return Ok;
}

}  // namespace qn
