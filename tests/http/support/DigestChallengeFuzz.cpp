/*
 * Runs one arbitrary challenge through a fresh request head with fixed credentials and splits on
 * whether it was answered. A refusal must leave no header and the basic authentication type; an
 * answer must pass the checks on count, scheme, line breaks and clear password in turn.
 */
#include "http/support/DigestChallengeFuzz.h"

#include <exception>

#include "http/NvHttpHeaders.h"

namespace qn::test {

std::string CheckDigestChallenge(const uint8_t *Data, size_t Size) {
  const String Challenge = Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(Data), Size));
  // Taken from the challenge before parsing, because a line break in the answer counts as a broken
  // rule only when the challenge had none to echo.
  const bool ChallengeHasBreak = Challenge.find_first_of(u"\r\n") != String::npos;
  try {
    TNvHttpRequestHead R;
    R.SetAddress(u"http://h/dir/file;p=1?q=a b");
    R.Credentials.UserName = u"user";
    R.Credentials.Password = u"secret";
    // Hashing a constant keeps the client nonce the same on each run, so an input that broke a
    // rule can be replayed.
    R.SetClientNonce([](const TNvHttpRequestHead::THashText &H) { return H(u"fixed"); });
    if (!R.ProcessAuthenticationChallenge(Challenge)) {
      if (R.Headers.Count() != 0 || R.Credentials.AuthenticationType != TNvWebAuthenticationType::watBasic) {
        return "a challenge that was not answered changed the request";
      }
      return {};
    }
    if (R.Headers.Count() != 1) {
      return "an answer gave " + std::to_string(R.Headers.Count()) + " headers";
    }
    const String Answer = R.Headers.GetName(u"Authorization");
    if (Answer.rfind(u"Digest ", 0) != 0) {
      return "the answer is not a Digest answer: " + StringToUtf8(Answer.substr(0, 40));
    }
    if (!ChallengeHasBreak && Answer.find_first_of(u"\r\n") != String::npos) {
      return "the answer holds a line break";
    }
    if (R.HeaderBlock().find(u"secret") != String::npos) {
      return "the password went out in clear";
    }
  } catch (const Exception &) {
    // The run time's own errors are a way out for text it cannot read.
  } catch (const std::exception &E) {
    return std::string("foreign exception: ") + E.what();
  }
  return {};
}

}  // namespace qn::test
