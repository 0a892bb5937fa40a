/*
 * Loads two libraries on demand and calls them through entry points looked up by name. GetLibrary
 * opens the library and binds its entry points under one lock; the public calls go through it
 * first and then test the bound pointer before using it. One holder reads data sources by asking
 * for a section's key names and then for each value in turn. The other finds the setup library
 * beside the driver's own module and runs its login prompt.
 */
#include "odbc/dsn/ODBC_DSN.h"

#include <dlfcn.h>

#include "runtime/SysUtils.h"
#include "session/RkConnectionString.h"

namespace qn {

namespace {

// Counted in characters, not bytes. It bounds a single value as well as the whole list of a
// section's key names.
constexpr int ProfileBufferLength = 4096;
const String OdbcIni = u"odbc.ini";

// The cast needs SQLWCHAR to be a 16-bit unit like char16_t. The pointer belongs to S and is valid
// only while S lives unchanged.
const SQLWCHAR *W(const String &S) { return reinterpret_cast<const SQLWCHAR *>(S.c_str()); }

// Every unit up to U+0020 is cut from both ends, so tabs, line ends and zero characters go along
// with blanks.
String Trimmed(StringView S) {
  size_t B = 0;
  size_t E = S.size();
  while (B < E && S[B] <= u' ') {
    ++B;
  }
  while (E > B && S[E - 1] <= u' ') {
    --E;
  }
  return String(S.substr(B, E - B));
}

bool IsDriverKey(StringView S) {
  constexpr StringView Driver = u"DRIVER";
  if (S.size() != Driver.size()) {
    return false;
  }
  for (size_t I = 0; I < S.size(); ++I) {
    char16_t C = S[I] >= u'a' && S[I] <= u'z' ? static_cast<char16_t>(S[I] - 32) : S[I];
    if (C != Driver[I]) {
      return false;
    }
  }
  return true;
}

}  // namespace

TODBCLibLoader::~TODBCLibLoader() {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FLibrary != nullptr) {
    dlclose(FLibrary);
  }
}

void *TODBCLibLoader::GetLibrary() {
  // FLock is not recursive and stays held while the default name, the load flags and
  // BindEntryPoints are called, so an override of these must not call GetLibrary or LibraryName.
  // Holding it also means that no other thread gets the handle before the entry points are bound.
  std::lock_guard<std::mutex> Guard(FLock);
  if (FLibrary == nullptr) {
    AnsiString Path = DefaultLibraryPath() + DefaultLibraryName();
    void *Library = dlopen(Path.c_str(), LoadFlags());
    // A failed load stores nothing, so the next call tries again.
    if (Library != nullptr) {
      FLibrary = Library;
      FLibraryName = Path;
      BindEntryPoints(Library);
    }
  }
  return FLibrary;
}

int TODBCLibLoader::LoadFlags() const { return RTLD_NOW | RTLD_LOCAL; }

AnsiString TODBCLibLoader::LibraryName() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FLibraryName;
}

TODBCDSN::~TODBCDSN() = default;

int TODBCDSN::LoadFlags() const { return RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE; }

void TODBCDSN::BindEntryPoints(void *Library) {
  FGetPrivateProfileStringW =
      reinterpret_cast<TGetPrivateProfileStringW>(dlsym(Library, "SQLGetPrivateProfileStringW"));
}

String TODBCDSN::ReadProfileString(const String &Section, const String *Entry) {
  SQLWCHAR Buffer[ProfileBufferLength] = {};
  const String Empty;
  // A null Entry asks for the names of the section's keys, each ended by a zero character, instead
  // of one value. The entry point must be bound before this is called.
  int Count = FGetPrivateProfileStringW(W(Section), Entry != nullptr ? W(*Entry) : nullptr, W(Empty), Buffer,
                                        ProfileBufferLength, W(OdbcIni));
  if (Count <= 0) {
    return String();
  }
  // The count comes from the library; without this limit a larger one would make the copy read
  // past Buffer.
  if (Count > ProfileBufferLength) {
    Count = ProfileBufferLength;
  }
  return String(reinterpret_cast<const char16_t *>(Buffer), static_cast<size_t>(Count));
}

bool TODBCDSN::GetDSNConnectionString(StringView DSN, String &ConnectionString,
                                      const TConnectionStringBuilder &Builder) {
  ConnectionString.clear();
  if (GetLibrary() == nullptr || FGetPrivateProfileStringW == nullptr) {
    return false;
  }
  const String Section(DSN);
  String Keys = ReadProfileString(Section, nullptr);
  // The key list ends at its first empty name (a double terminator).
  if (Keys.empty() || Keys[0] == u'\0') {
    return false;
  }
  size_t Pos = 0;
  while (Pos < Keys.size()) {
    size_t End = Keys.find(u'\0', Pos);
    if (End == String::npos) {
      // The last name may lack its terminator. Pos then becomes one more than the size, which ends
      // the loop.
      End = Keys.size();
    }
    String Name = Trimmed(StringView(Keys).substr(Pos, End - Pos));
    Pos = End + 1;
    if (Name.empty() || IsDriverKey(Name)) {
      continue;
    }
    String Value = ReadProfileString(Section, &Name);
    // The returned count may take in a terminator or what follows it, so the value ends at its
    // first zero character.
    if (size_t Nul = Value.find(u'\0'); Nul != String::npos) {
      Value.resize(Nul);
    }
    if (!Value.empty()) {
      // For the keys "Driver", "UID" and "PWD" with plain values the result is "UID=u;PWD=p;",
      // with a ";" after the last pair too. Unlike in GetDSNValue, blanks around a value are kept.
      ConnectionString += Name + u"=" + Builder.QuoteValue(Value) + u";";
    }
  }
  return true;
}

String TODBCDSN::GetDSNValue(StringView DSN, StringView Key) {
  // A missing library, a missing key and a blank value all give the same empty text, so callers
  // cannot tell them apart.
  if (GetLibrary() == nullptr || FGetPrivateProfileStringW == nullptr) {
    return String();
  }
  const String Name(Key);
  String Value = ReadProfileString(String(DSN), &Name);
  if (size_t Nul = Value.find(u'\0'); Nul != String::npos) {
    Value.resize(Nul);
  }
  return Trimmed(Value);
}

AnsiString DriverModulePath() {
  Dl_info Info{};
  // Looks up this function's own address, so the answer is the module that contains it and not the
  // application that loaded it.
  if (dladdr(reinterpret_cast<void *>(&DriverModulePath), &Info) == 0 || Info.dli_fname == nullptr) {
    return AnsiString();
  }
  return Info.dli_fname;
}

TODBCSetup::~TODBCSetup() = default;

AnsiString TODBCSetup::DefaultLibraryName() const {
  // GetLibrary joins folder and name again: for "/opt/q/libq.so" they are "/opt/q/" and
  // "libqSetup.so". Both methods must therefore cut at the last "/".
  AnsiString Path = SetupLibraryPath(DriverModulePath());
  size_t Slash = Path.rfind('/');
  return Slash == AnsiString::npos ? Path : Path.substr(Slash + 1);
}

AnsiString TODBCSetup::DefaultLibraryPath() const {
  AnsiString Path = DriverModulePath();
  size_t Slash = Path.rfind('/');
  return Slash == AnsiString::npos ? AnsiString() : Path.substr(0, Slash + 1);
}

void TODBCSetup::BindEntryPoints(void *Library) {
  FConfigConnectionW = reinterpret_cast<TConfigConnectionW>(dlsym(Library, ConfigConnectionWName));
}

bool TODBCSetup::ShowLoginPrompt(SQLHWND WindowHandle, const String &InConnectionString, String &OutConnectionString) {
  // InConnectionString and OutConnectionString must be different objects, or this would empty the
  // input before the prompt sees it.
  OutConnectionString.clear();
  if (GetLibrary() == nullptr) {
    throw Exception(Utf8ToString(DefaultLibraryName()) + u" can't be loaded");
  }
  std::vector<SQLWCHAR> Buffer(LoginPromptBufferLength, 0);
  SQLSMALLINT Length = 0;
  if (FConfigConnectionW == nullptr) {
    throw Exception(Utf8ToString(DefaultLibraryName()) + u" can't be init");
  }
  if (FConfigConnectionW(WindowHandle, W(InConnectionString), Buffer.data(), LoginPromptBufferLength, &Length) != 0) {
    // The length is set by the other library, so it is held between 0 and the buffer's size before
    // it is used for copying.
    size_t N = Length < 0 ? 0 : std::min<size_t>(static_cast<size_t>(Length), Buffer.size());
    OutConnectionString.assign(reinterpret_cast<const char16_t *>(Buffer.data()), N);
    return true;
  }
  OutConnectionString = InConnectionString;
  return false;
}

}  // namespace qn
