// A setup library for the tests: its ConfigConnectionW answers the driver's login prompt
// without a dialog. The test steers it through the environment:
//   QN_TEST_PROMPT_ANSWER  the connection string "typed in"; unset means the user cancels;
//   QN_TEST_PROMPT_LOG     a file that receives the connection string the prompt was shown.
// Like the real dialog it refuses (returns FALSE) an answer that does not fit the buffer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sql.h>
#include <string>

namespace {

std::u16string FromUtf8(const char *Text) {
  std::u16string Out;
  for (const unsigned char *P = reinterpret_cast<const unsigned char *>(Text); *P != 0; ++P) {
    Out.push_back(static_cast<char16_t>(*P));  // the tests' answers are ASCII
  }
  return Out;
}

void Log(const SQLWCHAR *In) {
  const char *Path = std::getenv("QN_TEST_PROMPT_LOG");
  if (Path == nullptr) {
    return;
  }
  std::FILE *F = std::fopen(Path, "wb");
  if (F == nullptr) {
    return;
  }
  for (const SQLWCHAR *P = In; P != nullptr && *P != 0; ++P) {
    std::fputc(*P < 0x80 ? static_cast<int>(*P) : '?', F);
  }
  std::fclose(F);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL ConfigConnectionW(HWND, const SQLWCHAR *InConnectionString,
                                                                         SQLWCHAR *OutConnectionString,
                                                                         SQLSMALLINT BufferLength,
                                                                         SQLSMALLINT *OutLength) {
  *OutLength = 0;
  Log(InConnectionString);
  const char *Answer = std::getenv("QN_TEST_PROMPT_ANSWER");
  if (Answer == nullptr) {
    return 0;
  }
  const std::u16string Text = FromUtf8(Answer);
  if (BufferLength <= 0 || Text.size() >= static_cast<size_t>(BufferLength)) {
    return 0;
  }
  std::memcpy(OutConnectionString, Text.data(), Text.size() * sizeof(SQLWCHAR));
  OutConnectionString[Text.size()] = 0;
  *OutLength = static_cast<SQLSMALLINT>(Text.size());
  return 1;
}
