#include "platform/CodePages.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace qn {

namespace {

struct TCodePageName {
  Cardinal CodePage;
  const char *Name;
  Integer MaxCharSize;
};

// Windows code page numbers and the glibc iconv names of the same tables.
constexpr TCodePageName kCodePages[] = {
    {37, "IBM037", 1},         {437, "CP437", 1},         {500, "IBM500", 1},        {708, "ASMO-708", 1},
    {737, "CP737", 1},         {775, "CP775", 1},         {850, "CP850", 1},         {852, "CP852", 1},
    {855, "CP855", 1},         {857, "CP857", 1},         {858, "CP858", 1},         {860, "CP860", 1},
    {861, "CP861", 1},         {862, "CP862", 1},         {863, "CP863", 1},         {864, "CP864", 1},
    {865, "CP865", 1},         {866, "CP866", 1},         {869, "CP869", 1},         {874, "CP874", 1},
    {932, "CP932", 2},         {936, "CP936", 2},         {949, "CP949", 2},         {950, "CP950", 2},
    {1200, "UTF-16LE", 4},     {1201, "UTF-16BE", 4},     {1250, "CP1250", 1},       {1251, "CP1251", 1},
    {1252, "CP1252", 1},       {1253, "CP1253", 1},       {1254, "CP1254", 1},       {1255, "CP1255", 1},
    {1256, "CP1256", 1},       {1257, "CP1257", 1},       {1258, "CP1258", 1},       {1361, "JOHAB", 2},
    {10000, "MACINTOSH", 1},   {12000, "UTF-32LE", 4},    {12001, "UTF-32BE", 4},    {20127, "ASCII", 1},
    {20866, "KOI8-R", 1},      {20932, "EUC-JP", 3},      {21866, "KOI8-U", 1},      {28591, "ISO-8859-1", 1},
    {28592, "ISO-8859-2", 1},  {28593, "ISO-8859-3", 1},  {28594, "ISO-8859-4", 1},  {28595, "ISO-8859-5", 1},
    {28596, "ISO-8859-6", 1},  {28597, "ISO-8859-7", 1},  {28598, "ISO-8859-8", 1},  {28599, "ISO-8859-9", 1},
    {28603, "ISO-8859-13", 1}, {28605, "ISO-8859-15", 1}, {50220, "ISO-2022-JP", 5}, {50225, "ISO-2022-KR", 5},
    {51932, "EUC-JP", 3},      {51936, "EUC-CN", 2},      {51949, "EUC-KR", 2},      {54936, "GB18030", 4},
    {65000, "UTF-7", 5},       {65001, "UTF-8", 4},
};

const TCodePageName *FindCodePage(Cardinal CodePage) {
  for (const auto &E : kCodePages) {
    if (E.CodePage == CodePage) {
      return &E;
    }
  }
  return nullptr;
}

constexpr size_t kPoolLimit = 8;
const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

// The UTF-16 code units as iconv sees them: little-endian, as they lie in memory here.
constexpr const char *kUtf16 = "UTF-16LE";

// TLease: a descriptor taken from a pool and given back when the conversion ends.
template <class TPool>
class TLease {
 public:
  explicit TLease(TPool &Pool) : FPool(Pool), FCd(Pool.Acquire()) {}
  TLease(const TLease &) = delete;
  TLease &operator=(const TLease &) = delete;
  ~TLease() {
    if (FCd != kNoDescriptor) {
      FPool.Release(FCd);
    }
  }
  iconv_t Get() const noexcept { return FCd; }

 private:
  TPool &FPool;
  iconv_t FCd;
};

bool IsHighSurrogate(const char *P) {
  uint16_t U;
  std::memcpy(&U, P, 2);
  return U >= 0xD800 && U <= 0xDBFF;
}

bool IsLowSurrogate(const char *P) {
  uint16_t U;
  std::memcpy(&U, P, 2);
  return U >= 0xDC00 && U <= 0xDFFF;
}

// EncodeStep: one pass of iconv over the rest of the input. On a character the code page
// lacks (or an unpaired surrogate) "?" is written through the same descriptor, so shift
// states stay right, and the character is skipped. Returns 0 at the end of the input or
// E2BIG when the output is full.
int EncodeLoop(iconv_t Cd, char *&In, size_t &InLeft, char *&Out, size_t &OutLeft) {
  static const char16_t Question = u'?';
  while (true) {
    size_t R = iconv(Cd, InLeft == 0 ? nullptr : &In, &InLeft, &Out, &OutLeft);
    if (R != static_cast<size_t>(-1)) {
      if (InLeft == 0) {
        // Ends a shift state, if the code page has one.
        if (iconv(Cd, nullptr, nullptr, &Out, &OutLeft) == static_cast<size_t>(-1)) {
          return errno;
        }
        return 0;
      }
      continue;
    }
    int Err = errno;
    if (Err == E2BIG) {
      return E2BIG;
    }
    if (Err != EILSEQ && Err != EINVAL) {
      return Err;
    }
    char *Q = const_cast<char *>(reinterpret_cast<const char *>(&Question));
    size_t QLeft = 2;
    char *SavedOut = Out;
    size_t SavedLeft = OutLeft;
    if (iconv(Cd, &Q, &QLeft, &Out, &OutLeft) == static_cast<size_t>(-1)) {
      Out = SavedOut;
      OutLeft = SavedLeft;
      if (errno == E2BIG) {
        return E2BIG;
      }
      // A code page without "?": the character is dropped.
    }
    size_t Skip = (InLeft >= 4 && IsHighSurrogate(In) && IsLowSurrogate(In + 2)) ? 4 : 2;
    if (Skip > InLeft) {
      Skip = InLeft;
    }
    In += Skip;
    InLeft -= Skip;
  }
}

}  // namespace

AnsiString CodePageIconvName(Cardinal CodePage) {
  const TCodePageName *E = FindCodePage(CodePage);
  return E != nullptr ? AnsiString(E->Name) : "CP" + std::to_string(CodePage);
}

Integer CodePageMaxCharSize(Cardinal CodePage) {
  const TCodePageName *E = FindCodePage(CodePage);
  return E != nullptr ? E->MaxCharSize : 2;
}

TCodePageConverter::TPool::~TPool() {
  for (iconv_t Cd : FFree) {
    iconv_close(Cd);
  }
}

iconv_t TCodePageConverter::TPool::Acquire() {
  {
    std::lock_guard Guard(FLock);
    if (!FFree.empty()) {
      iconv_t Cd = FFree.back();
      FFree.pop_back();
      iconv(Cd, nullptr, nullptr, nullptr, nullptr);
      return Cd;
    }
  }
  return iconv_open(FTo.c_str(), FFrom.c_str());
}

void TCodePageConverter::TPool::Release(iconv_t Cd) {
  {
    std::lock_guard Guard(FLock);
    if (FFree.size() < kPoolLimit) {
      FFree.push_back(Cd);
      return;
    }
  }
  iconv_close(Cd);
}

TCodePageConverter::TCodePageConverter(Cardinal CodePage)
    : FCodePage(CodePage), FName(CodePageIconvName(CodePage)), FEncoders(FName.c_str(), kUtf16),
      FDecoders(kUtf16, FName.c_str()) {}

TCodePageConverter::~TCodePageConverter() = default;

int TCodePageConverter::Encode(const WideChar *Source, size_t Count, TBytes &Out) const {
  if (Count == 0) {
    return 0;
  }
  TLease Lease(FEncoders);
  if (Lease.Get() == kNoDescriptor) {
    return errno;
  }
  const size_t Start = Out.size();
  Out.resize(Start + Count * 2 + 16);
  char *In = const_cast<char *>(reinterpret_cast<const char *>(Source));
  size_t InLeft = Count * 2;
  size_t Used = Start;
  while (true) {
    char *O = reinterpret_cast<char *>(Out.data() + Used);
    size_t OutLeft = Out.size() - Used;
    int R = EncodeLoop(Lease.Get(), In, InLeft, O, OutLeft);
    Used = Out.size() - OutLeft;
    if (R != E2BIG) {
      Out.resize(Used);
      return R;
    }
    Out.resize(Out.size() * 2);
  }
}

int TCodePageConverter::EncodeInto(const WideChar *Source, size_t Count, uint8_t *Dest, size_t Room,
                                   size_t &Written) const {
  Written = 0;
  if (Count == 0) {
    return 0;
  }
  TLease Lease(FEncoders);
  if (Lease.Get() == kNoDescriptor) {
    return errno;
  }
  char *In = const_cast<char *>(reinterpret_cast<const char *>(Source));
  size_t InLeft = Count * 2;
  char *O = reinterpret_cast<char *>(Dest);
  size_t OutLeft = Room;
  int R = EncodeLoop(Lease.Get(), In, InLeft, O, OutLeft);
  Written = Room - OutLeft;
  return R;
}

int TCodePageConverter::Decode(const uint8_t *Source, size_t Count, String &Out) const {
  if (Count == 0) {
    return 0;
  }
  TLease Lease(FDecoders);
  if (Lease.Get() == kNoDescriptor) {
    return errno;
  }
  iconv_t Cd = Lease.Get();
  const size_t Start = Out.size();
  // One code unit per byte covers every table here; grow when a code page needs more.
  Out.resize(Start + Count + 8);
  char *In = const_cast<char *>(reinterpret_cast<const char *>(Source));
  size_t InLeft = Count;
  size_t Used = Start;  // in code units
  while (true) {
    char *O = reinterpret_cast<char *>(Out.data() + Used);
    size_t OutLeft = (Out.size() - Used) * 2;
    size_t R = iconv(Cd, &In, &InLeft, &O, &OutLeft);
    Used = Out.size() - OutLeft / 2;
    if (R != static_cast<size_t>(-1)) {
      break;
    }
    int Err = errno;
    if (Err != E2BIG && Err != EILSEQ && Err != EINVAL) {
      Out.resize(Used);
      return Err;
    }
    if (Err == E2BIG || Used == Out.size()) {
      Out.resize(Out.size() * 2 + 8);
      continue;
    }
    // An invalid byte (EILSEQ) is replaced and skipped; an incomplete sequence at the end
    // (EINVAL) is replaced and ends the input.
    Out[Used++] = u'\uFFFD';
    if (Err == EINVAL) {
      break;
    }
    ++In;
    if (--InLeft == 0) {
      break;
    }
  }
  Out.resize(Used);
  return 0;
}

}  // namespace qn
