// Windows code pages through glibc iconv. Conversions never fail on text: what the code
// page lacks becomes "?" when encoding, an invalid byte sequence becomes U+FFFD when
// decoding.
#pragma once

#include <iconv.h>

#include <mutex>
#include <vector>

#include "runtime/System.h"

namespace qn {

// CodePageIconvName: the iconv name of a Windows code page number: the table's entry for
// the common ones, else "CP<number>".
AnsiString CodePageIconvName(Cardinal CodePage);
// CodePageMaxCharSize: the largest number of bytes of one character in the code page (1 for
// the single-byte code pages of the table, 4 for UTF-16/UTF-32 forms, else up to 4).
Integer CodePageMaxCharSize(Cardinal CodePage);

// TCodePageConverter: converts between UTF-16 and one code page. Safe for use from many
// threads at once: it keeps a small pool of iconv descriptors per direction, so a steady
// stream of conversions opens no new descriptor.
class TCodePageConverter {
 public:
  explicit TCodePageConverter(Cardinal CodePage);
  TCodePageConverter(const TCodePageConverter &) = delete;
  TCodePageConverter &operator=(const TCodePageConverter &) = delete;
  ~TCodePageConverter();

  Cardinal CodePage() const noexcept { return FCodePage; }

  // Encode: appends the code-page bytes of Count code units to Out. Returns 0, or the errno
  // value when the code page cannot be converted.
  int Encode(const WideChar *Source, size_t Count, TBytes &Out) const;
  // EncodeInto: writes into Dest[0 .. Room); Written receives the bytes written. Returns 0,
  // E2BIG when the text does not fit (Dest then holds a cut prefix), or the errno value
  // when the code page cannot be converted.
  int EncodeInto(const WideChar *Source, size_t Count, uint8_t *Dest, size_t Room, size_t &Written) const;
  // Decode: appends the UTF-16 form of Count bytes to Out; 0 or an errno value.
  int Decode(const uint8_t *Source, size_t Count, String &Out) const;

 private:
  class TPool {
   public:
    TPool(const char *To, const char *From) : FTo(To), FFrom(From) {}
    ~TPool();
    // Acquire: a descriptor in its initial state, or (iconv_t)-1 with errno set.
    iconv_t Acquire();
    void Release(iconv_t Cd);

   private:
    AnsiString FTo;
    AnsiString FFrom;
    std::mutex FLock;
    std::vector<iconv_t> FFree;
  };

  Cardinal FCodePage;
  AnsiString FName;
  mutable TPool FEncoders;
  mutable TPool FDecoders;
};

}  // namespace qn
