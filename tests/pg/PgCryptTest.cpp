// The password hashes: crypt(3) and MD5 answers against values from a second
// implementation (the C library's crypt and Python's hashlib), and SCRAM-SHA-256 against
// the exchange of RFC 7677 section 3.
#include <gtest/gtest.h>

#include "pg/PgCrypt.h"
#include "pg/PgSQLProtocol30.h"

namespace qn {
namespace {

// Compares the password answers with fixed results, converting between text and the byte arrays of
// the hash functions with B and S. The SCRAM test walks one exchange in protocol order: the
// client's first message, the server's reply, the client's proof, then the server's signature.
// That order matters, because the salt, nonce and iteration count parsed from the reply go into
// the proof, and the signature depends on the password given with it. The later tests cover
// refused replies, which raise an exception, and the form of a fresh nonce.
TBytes B(std::string_view S) { return TBytes(S.begin(), S.end()); }
std::string S(const TBytes &Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

TEST(PgCrypt, UnixCryptMatchesTheCLibrary) {
  struct TCase {
    const char *Salt;
    const char *Password;
    const char *Hash;
  };
  // Each hash begins with the two salt characters in use, followed by 11 more, which makes the 13
  // checked below. The salts "A" and "" therefore both give an answer starting with "AA".
  const TCase Cases[] = {
      {"ab", "password", "abJnggxhB/yWI"}, {"ab", "passwordXYZ", "abJnggxhB/yWI"},  // only the first 8 bytes count
      {"./", "test", "./H7.I.sVn7zo"},     {"zz", "", "zz6dpSdr.LHZw"},
      {"Zz", "12345678", "ZzghNB6kZv6hQ"}, {"A", "a", "AAa6CzJlsalyo"},  // a short salt is padded with "A"
      {"", "a", "AAa6CzJlsalyo"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Password);
    TBytes Hash = TUnixCrypt::Crypt(B(C.Salt), B(C.Password));
    ASSERT_EQ(Hash.size(), 13u);
    EXPECT_EQ(S(Hash), C.Hash);
  }
}

TEST(PgCrypt, MD5AnswerHashesPasswordFirstThenSalt) {
  EXPECT_EQ(S(TPgSQLProtocol30::ComputeMD5Password(u"postgres", u"secret", {1, 2, 3, 4})),
            "md5bb41a296aab6baccb36ff243a562abff");
  // Letters outside ASCII and the salt bytes 0x00, 0xFF and 0x80: ending the salt at the zero byte
  // or sign-extending the high ones would change the digest.
  EXPECT_EQ(S(TPgSQLProtocol30::ComputeMD5Password(u"qn_md5", u"p\u00e4ssw\u00f6rd", {0xFF, 0x00, 0x10, 0x80})),
            "md52fe8e7dd060ea1d0822589094f6b26c2");
  TMD5 Md5;
  EXPECT_EQ(Md5.ComputeHash(B("abc")), Md5.ComputeHash(B("abc"))) << "each digest starts afresh";
  EXPECT_EQ(Md5.ComputeHash({}).size(), 16u);
}

TEST(PgCrypt, ScramExchangeOfRfc7677) {
  // A fixed nonce instead of a random one, so that the proof and the signature can be compared as
  // constants.
  TPgScramSha256 Scram("rOprNGfwEbeRWgbNEkqO", "user");
  EXPECT_EQ(Scram.ClientFirstMessageBare(), "n=user,r=rOprNGfwEbeRWgbNEkqO");
  // The server's nonce must begin with the client's own; the whole longer nonce is then repeated
  // in the final message.
  Scram.ParseServerFirst("r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096");
  EXPECT_EQ(Scram.Iterations(), 4096);
  EXPECT_EQ(Scram.ClientFinalMessage(u"pencil"),
            "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
            "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
  EXPECT_TRUE(Scram.VerifyServerFinal("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="));
  // A wrong signature is reported by the result, not by an exception: an extra attribute, one
  // changed character and an empty message all give false.
  EXPECT_FALSE(Scram.VerifyServerFinal("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=,x=1"));
  EXPECT_FALSE(Scram.VerifyServerFinal("v=7rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="));
  EXPECT_FALSE(Scram.VerifyServerFinal(""));
}

TEST(PgCrypt, ScramRefusesBadServerFirstMessages) {
  struct TCase {
    const char *Name;
    const char *ServerFirst;
    const char16_t *Message;
  };
  // The client nonce below is "abcd", so "abcdEXTRA" is an acceptable server nonce and each row
  // spoils something else. "4k" shows that leading digits are not enough, and an unknown attribute
  // has its own message.
  const TCase Cases[] = {
      {"nonce without the client prefix", "r=XXXX1234,s=QUJD,i=4096", u"Authentication failed"},
      {"nonce shorter than the client's", "r=abc,s=QUJD,i=4096", u"Authentication failed"},
      {"empty salt", "r=abcdEXTRA,s=,i=4096", u"Authentication failed"},
      {"zero iterations", "r=abcdEXTRA,s=QUJD,i=0", u"Authentication failed"},
      {"iterations not a number", "r=abcdEXTRA,s=QUJD,i=4k", u"Authentication failed"},
      {"no iterations", "r=abcdEXTRA,s=QUJD", u"Authentication failed"},
      {"unknown attribute", "m=ext,r=abcdEXTRA,s=QUJD,i=1", u"Unexpected server response"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TPgScramSha256 Scram("abcd");
    try {
      Scram.ParseServerFirst(C.ServerFirst);
      // Reached when nothing was raised; the failure is recorded and the loop goes on with the
      // next row.
      ADD_FAILURE() << "accepted";
    } catch (const Exception &E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
}

TEST(PgCrypt, ClientNonceIs96RandomBitsInUpperCaseHex) {
  TNvRandomLFSR Random;
  AnsiString A = TPgScramSha256::NewClientNonce(Random);
  AnsiString B2 = TPgScramSha256::NewClientNonce(Random);
  // Each hexadecimal digit carries 4 bits, so 96 bits take 96 / 4 = 24 characters.
  ASSERT_EQ(A.size(), 24u);
  EXPECT_NE(A, B2);
  EXPECT_EQ(A.find_first_not_of("0123456789ABCDEF"), AnsiString::npos);
}

}  // namespace
}  // namespace qn
