// Text encodings: the process code page (UTF-8 here), 7-bit ASCII (converted as the process
// code page), UTF-16 in both byte orders, UTF-8 and any code page iconv knows.
#pragma once

#include <memory>

#include "runtime/System.h"

namespace qn {

class TCodePageConverter;

// Encoding: the shared objects returned by the class operations live until the process
// ends; callers never free them and may use them from any thread. Conversions never fail on
// text: what cannot be converted is replaced. Character positions in strings (CharIndex)
// count from 1, positions in byte arrays from 0. No operation writes or strips a byte-order
// mark. A range outside its string or array raises EArgumentOutOfRangeException; a ranged
// GetBytes with too little room in Bytes raises Exception "Invalid buffer length" (an
// EOSError for a code page).
class Encoding {
 public:
  virtual ~Encoding() = default;
  Encoding(const Encoding &) = delete;
  Encoding &operator=(const Encoding &) = delete;

  bool IsSingleByte() const noexcept { return FIsSingleByte; }

  // GetBytes: the encoded bytes of 8-bit text (in the process code page) or UTF-16 text.
  TBytes GetBytes(AnsiStringView Chars) const { return AnsiGetBytes(Chars); }
  TBytes GetBytes(StringView Chars) const { return WideGetBytes(Chars); }
  // GetBytes (ranged): encodes CharCount characters from CharIndex into Bytes at ByteIndex;
  // returns the bytes written.
  Integer GetBytes(AnsiStringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes, Integer ByteIndex) const {
    return AnsiGetBytesRange(Chars, CharIndex, CharCount, Bytes, ByteIndex);
  }
  Integer GetBytes(StringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes, Integer ByteIndex) const {
    return WideGetBytesRange(Chars, CharIndex, CharCount, Bytes, ByteIndex);
  }

  // GetAnsiString / GetWideString / GetString: the text of the bytes, of Count bytes from
  // Index, or of Count bytes at a raw address (the fetch path decodes receive buffers in
  // place this way).
  AnsiString GetAnsiString(const TBytes &Bytes) const { return DecodeAnsi(Bytes.data(), Size(Bytes)); }
  AnsiString GetAnsiString(const TBytes &Bytes, Integer Index, Integer Count) const;
  AnsiString GetAnsiString(const uint8_t *Bytes, Integer Count) const { return DecodeAnsi(Bytes, Count); }
  String GetWideString(const TBytes &Bytes) const { return DecodeWide(Bytes.data(), Size(Bytes)); }
  String GetWideString(const TBytes &Bytes, Integer Index, Integer Count) const;
  String GetWideString(const uint8_t *Bytes, Integer Count) const { return DecodeWide(Bytes, Count); }
  String GetString(const TBytes &Bytes) const { return GetWideString(Bytes); }
  String GetString(const TBytes &Bytes, Integer Index, Integer Count) const {
    return GetWideString(Bytes, Index, Count);
  }

  // GetMaxByteCount / GetMaxCharCount: room for CharCount characters / ByteCount bytes.
  virtual Integer GetMaxByteCount(Integer CharCount) const { return CharCount; }
  virtual Integer GetMaxCharCount(Integer ByteCount) const { return ByteCount; }

  // The shared objects. Default and ANSI are the process code page's encoding (UTF8 here).
  static Encoding *Default();
  static Encoding *ANSI() { return Default(); }
  static Encoding *ASCII();
  static Encoding *Unicode();
  static Encoding *BigEndianUnicode();
  static Encoding *UTF8();
  // GetEncoding: 1200, 1201, 20127 and 65001 give the shared objects, the process code
  // page gives Default, any other number a CodePageEncoding made once and kept.
  static Encoding *GetEncoding(Cardinal CodePage);

  // Convert: re-encodes Count bytes from Index (or the whole array) from Src to Dst; the
  // same object twice copies the bytes.
  static TBytes Convert(const Encoding *Src, const Encoding *Dst, const TBytes &Bytes);
  static TBytes Convert(const Encoding *Src, const Encoding *Dst, const TBytes &Bytes, Integer Index, Integer Count);

 protected:
  Encoding() = default;

  static Integer Size(const TBytes &Bytes) noexcept { return static_cast<Integer>(Bytes.size()); }

  // The conversions every encoding provides; the base raises EAbstractError.
  virtual TBytes AnsiGetBytes(AnsiStringView Chars) const;
  virtual Integer AnsiGetBytesRange(AnsiStringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                                    Integer ByteIndex) const;
  virtual TBytes WideGetBytes(StringView Chars) const;
  virtual Integer WideGetBytesRange(StringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                                    Integer ByteIndex) const;
  virtual AnsiString DecodeAnsi(const uint8_t *Bytes, Integer Count) const;
  virtual String DecodeWide(const uint8_t *Bytes, Integer Count) const;

  bool FIsSingleByte = false;
};

// ANSIEncoding: the process code page; 8-bit text is taken as it is.
class ANSIEncoding : public Encoding {
 public:
  ANSIEncoding();

 protected:
  TBytes AnsiGetBytes(AnsiStringView Chars) const override;
  Integer AnsiGetBytesRange(AnsiStringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                            Integer ByteIndex) const override;
  TBytes WideGetBytes(StringView Chars) const override;
  Integer WideGetBytesRange(StringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                            Integer ByteIndex) const override;
  AnsiString DecodeAnsi(const uint8_t *Bytes, Integer Count) const override;
  String DecodeWide(const uint8_t *Bytes, Integer Count) const override;
};

// ASCIIEncoding: the conversions of ANSIEncoding (characters beyond 7 bits go through the
// process code page, not replaced); only IsSingleByte differs.
class ASCIIEncoding : public ANSIEncoding {
 public:
  ASCIIEncoding();
};

// UnicodeEncoding: UTF-16 little-endian.
class UnicodeEncoding : public Encoding {
 public:
  UnicodeEncoding() = default;
  Integer GetMaxByteCount(Integer CharCount) const override { return 2 * CharCount; }
  Integer GetMaxCharCount(Integer ByteCount) const override { return ByteCount / 2; }

 protected:
  TBytes AnsiGetBytes(AnsiStringView Chars) const override;
  Integer AnsiGetBytesRange(AnsiStringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                            Integer ByteIndex) const override;
  TBytes WideGetBytes(StringView Chars) const override;
  Integer WideGetBytesRange(StringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                            Integer ByteIndex) const override;
  AnsiString DecodeAnsi(const uint8_t *Bytes, Integer Count) const override;
  String DecodeWide(const uint8_t *Bytes, Integer Count) const override;
};

// BigEndianUnicodeEncoding: UTF-16 big-endian; only the two UTF-16 primitives differ.
class BigEndianUnicodeEncoding : public UnicodeEncoding {
 public:
  BigEndianUnicodeEncoding() = default;

 protected:
  Integer WideGetBytesRange(StringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                            Integer ByteIndex) const override;
  String DecodeWide(const uint8_t *Bytes, Integer Count) const override;
};

// UTF8Encoding: UTF-8; a malformed sequence decodes to U+FFFD, an unpaired surrogate
// encodes as U+FFFD.
class UTF8Encoding : public Encoding {
 public:
  UTF8Encoding() = default;
  Integer GetMaxByteCount(Integer CharCount) const override { return 3 * CharCount; }

 protected:
  TBytes AnsiGetBytes(AnsiStringView Chars) const override;
  Integer AnsiGetBytesRange(AnsiStringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                            Integer ByteIndex) const override;
  TBytes WideGetBytes(StringView Chars) const override;
  Integer WideGetBytesRange(StringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                            Integer ByteIndex) const override;
  AnsiString DecodeAnsi(const uint8_t *Bytes, Integer Count) const override;
  String DecodeWide(const uint8_t *Bytes, Integer Count) const override;
};

// CodePageEncoding: a Windows code page, converted by iconv. A code page iconv cannot
// convert raises EOSError on every conversion.
class CodePageEncoding : public Encoding {
 public:
  explicit CodePageEncoding(Cardinal CodePage);
  ~CodePageEncoding() override;
  Cardinal CodePage() const noexcept { return FCodePage; }

 protected:
  TBytes AnsiGetBytes(AnsiStringView Chars) const override;
  Integer AnsiGetBytesRange(AnsiStringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                            Integer ByteIndex) const override;
  TBytes WideGetBytes(StringView Chars) const override;
  Integer WideGetBytesRange(StringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                            Integer ByteIndex) const override;
  AnsiString DecodeAnsi(const uint8_t *Bytes, Integer Count) const override;
  String DecodeWide(const uint8_t *Bytes, Integer Count) const override;

 private:
  Cardinal FCodePage;
  std::unique_ptr<TCodePageConverter> FConverter;
};

// GetACP: the process code page: UTF-8 (65001).
constexpr Cardinal CP_UTF8 = 65001;
inline Cardinal GetACP() noexcept { return CP_UTF8; }

}  // namespace qn
