// Integrated authentication: the system has no security package here, a scripted package
// drives the token exchange, and the account name is the login name.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/RkSspi.h"

namespace qn {
namespace {

TEST(Sspi, PackageNames) {
  TRkNTLMAuth A;
  EXPECT_EQ(A.UsedProtocolName(), u"ntlm");
  A.SetUsedPackage(TSecurityProvider::spNegotiate);
  EXPECT_EQ(A.UsedProtocolName(), u"negotiate");
  A.SetUsedPackage(TSecurityProvider::spKerberos);
  EXPECT_EQ(A.UsedProtocolName(), u"kerberos");
}

// With no package handed to the constructor, the system's would be needed, and Initialize reports
// it missing.
TEST(Sspi, SystemPackageIsReportedUnavailable) {
  TRkNTLMAuth A;
  Integer R = A.Initialize();
  EXPECT_EQ(R, SecurityLibraryMissing);
  EXPECT_EQ(A.ErrorText(R),
            u"SSPI authentication is not available on this system: the security package library is missing");
  TBytes Token;
  EXPECT_NE(A.StartAuthentication(Token), 0) << "a caller that goes on anyway still gets a failure";
}

// TScriptedPackage: answers the first step with FirstLen bytes and SEC_I_CONTINUE_NEEDED,
// the second with SecondLen bytes and SecondStatus; records every call.
class TScriptedPackage : public TSecurityFunctions {
 public:
  // The 64 set here must come back as the output capacity in InitializeContext, which checks it.
  // FirstLen and SecondLen must stay within it, since the fills write that many bytes.
  int32_t QueryPackageMaxToken(const String &Package, uint32_t &MaxToken) override {
    Calls.push_back("query " + StringToUtf8(Package));
    MaxToken = 64;
    return QueryStatus;
  }
  int32_t AcquireCredentials(const String &Package, TSecHandle &Credentials) override {
    Calls.push_back("acquire " + StringToUtf8(Package));
    // The credentials {1, 2} and the context {3, 4} differ, so the checks on Lower would notice a
    // swapped or lost handle.
    Credentials = {1, 2};
    return 0;
  }
  int32_t InitializeContext(const TSecHandle &Credentials, const TSecHandle *Context, const TBytes *Input,
                            TSecHandle *NewContext, uint8_t *Output, uint32_t &OutputLen) override {
    EXPECT_EQ(Credentials.Lower, 1u);
    EXPECT_EQ(OutputLen, 64u) << "the output buffer has the package's largest token size";
    // A null Context marks the first step. Input is read only in the second, where the caller has
    // to supply a token.
    if (Context == nullptr) {
      Calls.push_back("first");
      *NewContext = {3, 4};
      std::fill_n(Output, FirstLen, 0xA1);
      // Reports the bytes really written, 10 of 64 by default, from which the caller can cut its
      // token to length.
      OutputLen = FirstLen;
      return SEC_I_CONTINUE_NEEDED;
    }
    Calls.push_back("second " + std::string(Input->begin(), Input->end()));
    EXPECT_EQ(Context->Lower, 3u);
    std::fill_n(Output, SecondLen, 0xB2);
    OutputLen = SecondLen;
    return SecondStatus;
  }
  int32_t FreeCredentials(TSecHandle &) override {
    Calls.push_back("free credentials");
    return 0;
  }
  int32_t DeleteContext(TSecHandle &) override {
    Calls.push_back("delete context");
    return 0;
  }

  std::vector<std::string> Calls;
  int32_t QueryStatus = 0;
  uint32_t FirstLen = 10;
  uint32_t SecondLen = 7;
  int32_t SecondStatus = SEC_E_OK;
};

TEST(Sspi, TokenExchangeWithExactLengths) {
  TScriptedPackage P;
  {
    // The inner scope destroys A before the calls are compared, since the two release calls come
    // from its destructor. P is declared outside because A still uses it then.
    TRkNTLMAuth A(&P);
    ASSERT_EQ(A.Initialize(), 0);
    TBytes First;
    ASSERT_EQ(A.StartAuthentication(First), 0);
    EXPECT_EQ(First, TBytes(10, 0xA1));
    TBytes Answer;
    ASSERT_EQ(A.FinishAuthentication(TBytes{'c', 'h'}, Answer), 0);
    EXPECT_EQ(Answer, TBytes(7, 0xB2));
  }
  // The context goes before the credentials it was created with. "second ch" shows that the
  // server's token arrived unchanged.
  EXPECT_EQ(P.Calls, (std::vector<std::string>{"query ntlm", "acquire ntlm", "first", "second ch", "delete context",
                                               "free credentials"}));
}

TEST(Sspi, FailuresAreAnsweredUnchanged) {
  {
    TScriptedPackage P;
    P.QueryStatus = static_cast<int32_t>(0x80090305);  // unknown package
    TRkNTLMAuth A(&P);
    EXPECT_EQ(A.Initialize(), static_cast<int32_t>(0x80090305));
    // The failed query stops Initialize before any credentials are acquired, and nothing is
    // released because nothing was obtained.
    EXPECT_EQ(P.Calls, std::vector<std::string>{"query ntlm"});
    EXPECT_EQ(A.ErrorText(static_cast<int32_t>(0x80090305)), u"Security package error 0x80090305");
  }
  {
    // A context that wants yet another round is a failure to the caller, and the answer
    // keeps its full length.
    TScriptedPackage P;
    // Only the status changes; SecondLen is still 7. The answer is nevertheless 64 bytes, the
    // buffer size from the query, so trimming to the reported length happens on SEC_E_OK and not
    // here.
    P.SecondStatus = SEC_I_CONTINUE_NEEDED;
    TRkNTLMAuth A(&P);
    ASSERT_EQ(A.Initialize(), 0);
    TBytes First, Answer;
    ASSERT_EQ(A.StartAuthentication(First), 0);
    EXPECT_EQ(A.FinishAuthentication(TBytes{'x'}, Answer), SEC_I_CONTINUE_NEEDED);
    EXPECT_EQ(Answer.size(), 64u);
  }
}

TEST(Sspi, UserNameIsTheLoginName) {
  // Looks up the effective user, so the expected name follows the account the process acts as.
  passwd *Pw = getpwuid(geteuid());
  ASSERT_NE(Pw, nullptr);
  const String Expected = Utf8ToString(Pw->pw_name);
  TRkNTLMAuth A;
  EXPECT_NE(A.Initialize(), 0);  // no security package: the name still comes
  char16_t Buf[256];
  // Size goes in as the buffer's capacity in characters and comes out as the name's length without
  // the terminator, which is why Buf[Size] is checked for zero.
  uint32_t Size = 256;
  ASSERT_TRUE(A.GetUserName(NameSamCompatible, Buf, Size));
  EXPECT_EQ(String(Buf, Size), Expected);
  EXPECT_EQ(Buf[Size], u'\0');
  // On failure the size comes back with the terminator counted. For the name "bob", a capacity of
  // 3 is refused and 4 is returned, the smallest that would do.
  uint32_t Small = static_cast<uint32_t>(Expected.size());  // no room for the terminator
  EXPECT_FALSE(A.GetUserName(NameSamCompatible, Buf, Small));
  EXPECT_EQ(Small, Expected.size() + 1);
}

}  // namespace
}  // namespace qn
