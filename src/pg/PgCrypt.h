// The password hashes of PostgreSQL authentication: MD5, the traditional crypt(3) hash and
// the SCRAM-SHA-256 exchange (RFC 5802, RFC 7677).
#pragma once

#include <functional>
#include <string_view>

#include "crypto/Random.h"
#include "runtime/SysUtils.h"

namespace qn {

// TMD5: MD5 digests (RFC 1321); each ComputeHash starts afresh, so one object hashes many
// inputs in turn.
class TMD5 {
 public:
  TBytes ComputeHash(const TBytes &Data);
};

// TUnixCrypt: the traditional DES-based crypt(3) hash.
class TUnixCrypt {
 public:
  // Crypt: 13 bytes: the two salt bytes as given (a shorter salt padded with "A"), then
  // eleven characters of "./0-9A-Za-z". Only the first 8 bytes of Original count.
  static TBytes Crypt(const TBytes &Salt, const TBytes &Original);
};

// TPgScramSha256: the client side of one SCRAM-SHA-256 exchange without channel binding.
// Keys derived from the password are wiped when the object goes.
class TPgScramSha256 {
 public:
  static constexpr std::string_view MechanismName = "SCRAM-SHA-256";
  static constexpr std::string_view GS2Header = "n,,";
  // ChannelBinding: "c=" value without channel binding: the Base64 of the GS2 header.
  static constexpr std::string_view ChannelBinding = "biws";

  // The bare first message is "n=" + UserName + ",r=" + ClientNonce. PostgreSQL takes the
  // user from the startup message, so the client sends an empty name.
  explicit TPgScramSha256(AnsiString ClientNonce, AnsiString UserName = AnsiString());
  ~TPgScramSha256();
  TPgScramSha256(const TPgScramSha256 &) = delete;
  TPgScramSha256 &operator=(const TPgScramSha256 &) = delete;

  // NewClientNonce: 96 random bits as 24 upper-case hexadecimal digits.
  static AnsiString NewClientNonce(INvRandom &Random);

  const AnsiString &ClientNonce() const noexcept { return FClientNonce; }
  const AnsiString &ClientFirstMessageBare() const noexcept { return FClientFirstBare; }

  // ParseServerFirst: reads r (nonce), s (salt, Base64) and i (iterations, the rest of the
  // message) and checks them. Raises Exception "Unexpected server response" for another
  // attribute, "Authentication failed" when the nonce does not extend the client's, the
  // salt is empty or the iteration count is not positive.
  void ParseServerFirst(std::string_view ServerFirst);
  const AnsiString &ServerNonce() const noexcept { return FServerNonce; }
  const TBytes &Salt() const noexcept { return FSalt; }
  Integer Iterations() const noexcept { return FIterations; }

  // ClientFinalMessage: derives the keys from Password (UTF-8, not normalised) and answers
  // "c=biws,r=" + server nonce + ",p=" + Base64(ClientProof). Check, when given, is called
  // now and then during the derivation and may raise to end it.
  AnsiString ClientFinalMessage(const String &Password, const std::function<void()> &Check = {});
  // VerifyServerFinal: whether the server's final message is exactly "v=" + Base64 of the
  // server signature (after ClientFinalMessage).
  bool VerifyServerFinal(std::string_view ServerFinal) const;

 private:
  AnsiString FClientNonce;
  AnsiString FClientFirstBare;
  AnsiString FServerFirst;
  AnsiString FServerNonce;
  TBytes FSalt;
  Integer FIterations = 0;
  AnsiString FAuthMessage;
  TBytes FSaltedPassword;
};

// HMACSHA256: HMAC (RFC 2104) over SHA-256.
TBytes HMACSHA256(const TBytes &Key, const void *Data, size_t Count);
// PBKDF2HMACSHA256: PBKDF2 (RFC 8018) with HMAC-SHA-256, one 32-byte block. Check, when
// given, is called every few thousand rounds and may raise to end the derivation.
TBytes PBKDF2HMACSHA256(const TBytes &Password, const TBytes &Salt, Integer Iterations,
                        const std::function<void()> &Check = {});
// WipeBytes: overwrites the bytes with zeros in a way the compiler keeps.
void WipeBytes(void *Data, size_t Count) noexcept;

}  // namespace qn
