// Exceptions and text helpers of the run time.
#pragma once

#include <exception>
#include <string>

#include "runtime/System.h"

namespace qn {

// Utf8ToString: decodes UTF-8; an invalid or truncated sequence becomes U+FFFD.
String Utf8ToString(AnsiStringView S);
// StringToUtf8 (UTF8Encode): encodes UTF-16; a lone surrogate becomes U+FFFD.
AnsiString StringToUtf8(StringView S);
// Widens ASCII/Latin-1 literals without decoding (for messages built from constants).
String AsciiToString(AnsiStringView S);

// Exception: base of every exception the system raises. Message is UTF-16; what()
// returns it in UTF-8, kept alongside so it stays valid for the object's lifetime.
class Exception : public std::exception {
 public:
  explicit Exception(String Msg) : FMessage(std::move(Msg)) { FUtf8 = StringToUtf8(FMessage); }
  explicit Exception(AnsiStringView Msg) : Exception(Utf8ToString(Msg)) {}
  explicit Exception(const char *Msg) : Exception(Utf8ToString(Msg)) {}
  ~Exception() override = default;

  const String &Message() const noexcept { return FMessage; }
  void SetMessage(String Msg) {
    FMessage = std::move(Msg);
    FUtf8 = StringToUtf8(FMessage);
  }
  const char *what() const noexcept override { return FUtf8.c_str(); }

 private:
  String FMessage;
  AnsiString FUtf8;
};

#define QN_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {             \
   public:                               \
    using Base::Base;                    \
  };

QN_DECLARE_EXCEPTION(EConvertError, Exception)
QN_DECLARE_EXCEPTION(EAbstractError, Exception)
QN_DECLARE_EXCEPTION(EAssertionFailed, Exception)
QN_DECLARE_EXCEPTION(EArgumentException, Exception)
QN_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException)
QN_DECLARE_EXCEPTION(EInvalidCast, Exception)
QN_DECLARE_EXCEPTION(EInvalidOperation, Exception)
QN_DECLARE_EXCEPTION(EOutOfMemory, Exception)
QN_DECLARE_EXCEPTION(EOSError, Exception)
QN_DECLARE_EXCEPTION(EVariantError, Exception)

}  // namespace qn
