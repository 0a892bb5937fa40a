/*
 * Checks the basic TLS value types: the mapping of protocol, compression and message codes, the
 * cipher suite list, the session record and the finite field primes. Each test builds its own
 * objects, so their order does not matter. The session tests follow a master secret and its
 * tickets through a copy and a clear, and the last one looks into the old buffer to see that the
 * bytes are gone. The primes are compared with those that libcrypto holds for the same named
 * groups.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "nvbase/NvConsts.h"
#include "tls/CipherSuites.h"
#include "tls/NvSSLTypes.h"

namespace qn {
namespace {

using P = TNvSSLProtocol;
using VH = TNvSSLVersionHelper;

TEST(SslTypes, Versions) {
  // A protocol set is a bit mask: TLS 1.1 and 1.2 give 4 + 8 = 12, and TLS 1.0 adds 2 to make 14.
  EXPECT_EQ(TNvSSLProtocols({P::spTls11, P::spTls12}).Value(), 12);
  EXPECT_EQ(TNvSSLProtocols({P::spTls1, P::spTls11, P::spTls12}).Value(), 14);
  EXPECT_EQ(VH::GetVersion(P::spSsl3), (TNvSSLVersionRec{3, 0}));
  EXPECT_EQ(VH::GetVersion(P::spTls11), (TNvSSLVersionRec{3, 2}));
  // TLS 1.3 writes the version bytes of TLS 1.2, so the mapping cannot be reversed: 3.3 reads back
  // as TLS 1.2 below, and TLS 1.3 has to be recognised by other means.
  EXPECT_EQ(VH::GetVersion(P::spTls13), (TNvSSLVersionRec{3, 3}));
  struct {
    TNvSSLVersionRec V;
    // Unknown versions are clamped: anything above 3.3 becomes TLS 1.2 and anything below 3.0
    // becomes SSL 3.0.
    P Expected;
  } Cases[] = {{{3, 3}, P::spTls12}, {{3, 4}, P::spTls12}, {{4, 0}, P::spTls12}, {{3, 2}, P::spTls11},
               {{3, 1}, P::spTls1},  {{3, 0}, P::spSsl3},  {{2, 0}, P::spSsl3}};
  for (const auto &C : Cases)
    EXPECT_EQ(VH::GetProtocol(C.V), C.Expected) << int(C.V.Major) << "." << int(C.V.Minor);
  // An empty set yields SSL 3.0 for both ends instead of an error, so a caller cannot tell it from
  // a set holding only SSL 3.0.
  EXPECT_EQ(VH::GetMaxProtocol({}), P::spSsl3);
  EXPECT_EQ(VH::GetMinProtocol({}), P::spSsl3);
  EXPECT_EQ(VH::GetMinProtocol({P::spTls11, P::spTls13}), P::spTls11);
  EXPECT_EQ(VH::GetMaxProtocol({P::spTls11, P::spTls12}), P::spTls12);
  P R = P::spTls13;
  // TLS 1.1 is not in the set, so the highest member below it is taken. R starts as TLS 1.3 to
  // show that the call writes it.
  EXPECT_TRUE(VH::CheckMaxSupportedProtocol({P::spTls1, P::spTls12}, P::spTls11, R));
  EXPECT_EQ(R, P::spTls1);
  EXPECT_FALSE(VH::CheckMaxSupportedProtocol({P::spTls12}, P::spTls1, R));
  try {
    // The throwing form of the same search: no member of the set is at or below TLS 1.0.
    VH::GetMaxSupportedProtocol({P::spTls12}, P::spTls1);
    FAIL();
  } catch (const ENvError &E) {
    EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seNotAgreeOnProtocol);
    EXPECT_EQ(StringToUtf8(E.Message()), "The client and server could not agree on the protocol version to use");
  }
}

TEST(SslTypes, CompressionContentAndHandshakeTypes) {
  EXPECT_EQ(TNvCompressionHelper::ToCompression(0), TNvCompression::csNone);
  EXPECT_EQ(TNvCompressionHelper::ToCompression(1), TNvCompression::csRequired);
  try {
    TNvCompressionHelper::ToCompression(2);
    FAIL();
  } catch (const ENvError &E) {
    EXPECT_EQ(StringToUtf8(E.Message()), "Invalid compression algorithm");
  }
  EXPECT_EQ(TNvCompressionHelper::CompressionToBuf(TNvCompression::csNone), TBytes{0});
  // Allowed compression lists both codes, 0 and then 1, while code 1 read alone means required.
  EXPECT_EQ(TNvCompressionHelper::CompressionToBuf(TNvCompression::csAllowed), (TBytes{0, 1}));
  // An unknown content or handshake code maps to a neutral value, whereas an unknown compression
  // code throws.
  EXPECT_EQ(TNvLayersHelper::FindContentType(25), TNvContentType::ctUnknown);
  for (uint8_t B : {20, 21, 22, 23, 24})
    EXPECT_EQ(ContentTypeCode(TNvLayersHelper::FindContentType(B)), B);
  EXPECT_EQ(TNvLayersHelper::FindHandshakeType(3), TNvHandshakeType::htNothing);
  EXPECT_EQ(TNvLayersHelper::FindHandshakeType(15), TNvHandshakeType::htCertificateVerify);
  EXPECT_EQ(TNvLayersHelper::FindHandshakeType(204), TNvHandshakeType::htChangeCipherSpec);
  EXPECT_EQ(TNvLayersHelper::FindHandshakeType(200), TNvHandshakeType::htNothing);
}

TEST(SslTypes, CipherSuiteCollection) {
  TNvSSLCipherSuites Suites(nullptr);
  int Changes = 0;
  Suites.SetOnChanged([&](TNvCollection &) { ++Changes; });
  Suites.AddSuite(TNvSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA);
  // Parsing trims spaces, ignores case and accepts hyphens; the name is written back in capitals
  // with underscores.
  Suites.Add().SetAsString(u"  ecdhe-rsa-aes-128-gcm-sha256 ");
  EXPECT_EQ(Suites.GetCipherSuites(),
            (TNvSSLCipherAlgorithmArray{TNvSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA,
                                        TNvSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256}));
  EXPECT_EQ(Suites.Item(1).AsString(), u"ECDHE_RSA_AES_128_GCM_SHA256");
  EXPECT_THROW(Suites.Item(0).SetAsString(u"bogus"), ENvError);
  Suites.SetCipherSuite(0, TNvSSLCipherAlgorithm::caNone);
  EXPECT_EQ(Suites.GetCipherSuite(0), TNvSSLCipherAlgorithm::caNone);
  // A lower bound only: the two additions and the replacement must each be reported, and further
  // notifications are allowed.
  EXPECT_GE(Changes, 3);
  TNvSSLCipherSuiteItem Copy;
  static_cast<TNvSSLCipherSuiteItem &>(Suites.Item(1)).AssignTo(Copy);
  EXPECT_EQ(Copy.CipherAlgorithm(), TNvSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256);
}

// A ticket class with a field of its own, used to show that copying a session keeps the class of
// its tickets and not just the base fields.
class TExtendedTicket : public TNvNewSessionTicket {
 public:
  std::unique_ptr<TNvNewSessionTicket> NewInstance() const override { return std::make_unique<TExtendedTicket>(); }
  void AssignTo(TNvNewSessionTicket &Dest) const override {
    TNvNewSessionTicket::AssignTo(Dest);
    // The destination may be a plain ticket; the cast then gives null and the extra field is
    // dropped.
    if (auto *E = dynamic_cast<TExtendedTicket *>(&Dest))
      E->Extra = Extra;
  }
  int Extra = 0;
};

TEST(SslTypes, SessionInfoCopiesAndWipes) {
  TNvSSLSessionInfo S;
  S.SetInitialized(true);
  S.SessionID = {1, 2, 3};
  S.SetMasterSecret(TBytes(48, 0xAB));
  S.UseExtendedMasterSecret = true;
  S.Protocol = P::spTls12;
  auto T = std::make_unique<TExtendedTicket>();
  T->Ticket = {9, 9};
  T->Lifetime = 7200;
  T->Extra = 5;
  S.NewSessionTickets().Add(std::move(T));

  TNvSSLSessionInfo Copy;
  S.AssignTo(Copy);
  EXPECT_TRUE(Copy.Initialized());
  EXPECT_EQ(Copy.MasterSecret(), TBytes(48, 0xAB));
  ASSERT_EQ(Copy.NewSessionTickets().Count(), 1);
  auto *CT = dynamic_cast<TExtendedTicket *>(&Copy.NewSessionTickets().NewSessionTicket(0));
  ASSERT_NE(CT, nullptr);
  EXPECT_EQ(CT->Extra, 5);
  EXPECT_EQ(CT->Ticket, (TBytes{9, 9}));
  // The copy owns tickets of its own, so clearing it below leaves the list of the source intact.
  EXPECT_NE(CT, &S.NewSessionTickets().NewSessionTicket(0));

  // Clearing the flag also drops the secret, the tickets and the extended master secret mark, but
  // the session id stays.
  Copy.SetInitialized(false);
  EXPECT_TRUE(Copy.MasterSecret().empty());
  EXPECT_EQ(Copy.NewSessionTickets().Count(), 0);
  EXPECT_FALSE(Copy.UseExtendedMasterSecret);
  EXPECT_EQ(Copy.SessionID, (TBytes{1, 2, 3}));
  // the source keeps its own secret
  EXPECT_EQ(S.MasterSecret(), TBytes(48, 0xAB));
  EXPECT_EQ(S.NewSessionTickets().Count(), 1);
}

TEST(SslTypes, FiniteFieldPrimesMatchLibcrypto) {
  const char *Names[] = {"ffdhe2048", "ffdhe3072", "ffdhe4096", "ffdhe6144", "ffdhe8192"};
  const int Bits[] = {2048, 3072, 4096, 6144, 8192};
  // The index also serves as the enum value, so the enum must list the groups in the order of
  // these two tables.
  for (int I = 0; I < 5; ++I) {
    EVP_PKEY_CTX *Ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    ASSERT_NE(Ctx, nullptr);
    EVP_PKEY *Key = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(Ctx), 1);
    OSSL_PARAM Params[] = {OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char *>(Names[I]), 0),
                           OSSL_PARAM_END};
    // Asks for the group's parameters alone; no key pair is needed to read the prime.
    ASSERT_EQ(EVP_PKEY_fromdata(Ctx, &Key, EVP_PKEY_KEY_PARAMETERS, Params), 1);
    BIGNUM *Prime = nullptr;
    // Given a null pointer, libcrypto allocates the number, and the caller has to free it.
    ASSERT_EQ(EVP_PKEY_get_bn_param(Key, OSSL_PKEY_PARAM_FFC_P, &Prime), 1);
    const auto &Ours = GetFiniteFieldPrime(static_cast<TNvFiniteFieldGroupType>(I));
    EXPECT_EQ(BN_cmp(Prime, Ours.Handle()), 0) << Names[I];
    EXPECT_EQ(Ours.BitCount(), Bits[I]);
    BN_free(Prime);
    EVP_PKEY_free(Key);
    EVP_PKEY_CTX_free(Ctx);
  }
  EXPECT_EQ(FiniteFieldGenerator(), TBigInteger(2));
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

// Clearing keeps the vector's buffer, so the master secret's old bytes can be inspected.
TEST(SslTypes, MasterSecretIsWipedWhenTheSessionIsCleared) {
  TNvSSLSessionInfo S;
  S.SetMasterSecret(TBytes(48, 0x77));
  // Taken before the clear, because afterwards the vector is empty and only this pointer still
  // leads to the old bytes.
  const uint8_t *P = S.MasterSecret().data();
  S.SetInitialized(false);
  // A vector that had given up its buffer would leave the pointer dangling, so this must hold
  // before the loop reads through it.
  ASSERT_GE(S.MasterSecret().capacity(), 48u);
  for (int I = 0; I < 48; ++I)
    ASSERT_EQ(P[I], 0) << I;
}

}  // namespace
}  // namespace qn
