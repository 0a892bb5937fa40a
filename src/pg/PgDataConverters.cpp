#include "pg/PgDataConverters.h"

#include <cstring>

#include "pg/PgNumeric.h"
#include "pg/PgTimeStamp.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

// ObjectInSlot: the value object of the kind T that a record slot refers to. An empty
// slot or one of another class is a programming error.
template <class T>
T &ObjectInSlot(const void *Slot) {
  TSharedObject *Obj;
  std::memcpy(&Obj, Slot, sizeof(Obj));
  T *Typed = dynamic_cast<T *>(Obj);
  QN_ASSERT(Typed != nullptr, u"The slot holds no value object of the field's kind");
  return *Typed;
}

// PutText writes Count units of Text at unit DestOffset of Dest by the common rule of the
// text writers.
template <class TChar>
TConvertStatus PutText(TConvertInfo &CI, const TChar *Text, Integer Count) {
  CI.SourceLen = Count;
  const Integer Room = CI.DestLen > CI.DestOffset ? CI.DestLen - CI.DestOffset : 0;
  TConvertStatus Status = TConvertStatus::csSuccess;
  Integer N = Count;
  if (Count > Room) {
    Status = TConvertStatus::csStringTruncated;
    if (!CI.IgnoreConvertErrors) {
      return Status;
    }
    N = Room;
  }
  auto *Dest = static_cast<Byte *>(CI.Dest) + static_cast<size_t>(CI.DestOffset) * sizeof(TChar);
  if (N > 0) {
    std::memcpy(Dest, Text, static_cast<size_t>(N) * sizeof(TChar));
  }
  const TChar Zero = 0;
  std::memcpy(Dest + static_cast<size_t>(N) * sizeof(TChar), &Zero, sizeof(TChar));
  CI.DestLen = CI.DestOffset + N;
  return Status;
}

TConvertStatus PutAnsi(TConvertInfo &CI, const String &Text) {
  const AnsiString A = StringToUtf8(Text);
  return PutText(CI, A.data(), static_cast<Integer>(A.size()));
}

TConvertStatus PutWide(TConvertInfo &CI, const String &Text) {
  return PutText(CI, Text.data(), static_cast<Integer>(Text.size()));
}

String AnsiSource(const TConvertInfo &CI) {
  const char *Source = static_cast<const char *>(CI.Source);
  const size_t Len = CI.SourceLen < 0 ? std::strlen(Source) : static_cast<size_t>(CI.SourceLen);
  return Utf8ToString(AnsiStringView(Source, Len));
}

String WideSource(const TConvertInfo &CI) {
  const Byte *Source = static_cast<const Byte *>(CI.Source);
  size_t Len = static_cast<size_t>(CI.SourceLen);
  if (CI.SourceLen < 0) {
    Len = 0;
    for (WideChar C = 1;; ++Len) {
      std::memcpy(&C, Source + Len * sizeof(WideChar), sizeof(WideChar));
      if (C == 0) {
        break;
      }
    }
  }
  String Text(Len, u'\0');
  if (Len > 0) {
    std::memcpy(Text.data(), Source, Len * sizeof(WideChar));
  }
  return Text;
}

}  // namespace

TConvertStatus TPgDataConverters::PgNumericToAString(TConvertInfo &ConvertInfo) {
  return PutAnsi(ConvertInfo, ObjectInSlot<TPgNumeric>(ConvertInfo.Source).AsString());
}

TConvertStatus TPgDataConverters::PgNumericToWString(TConvertInfo &ConvertInfo) {
  return PutWide(ConvertInfo, ObjectInSlot<TPgNumeric>(ConvertInfo.Source).AsString());
}

TConvertStatus TPgDataConverters::PgTimeStampToAString(TConvertInfo &ConvertInfo) {
  return PutAnsi(ConvertInfo, ObjectInSlot<TCustomPgTimeStamp>(ConvertInfo.Source).AsString());
}

TConvertStatus TPgDataConverters::PgTimeStampToWString(TConvertInfo &ConvertInfo) {
  return PutWide(ConvertInfo, ObjectInSlot<TCustomPgTimeStamp>(ConvertInfo.Source).AsString());
}

TConvertStatus TPgDataConverters::AStringToPgNumeric(TConvertInfo &ConvertInfo) {
  ObjectInSlot<TPgNumeric>(ConvertInfo.Dest).SetAsString(AnsiSource(ConvertInfo));
  return TConvertStatus::csSuccess;
}

TConvertStatus TPgDataConverters::WStringToPgNumeric(TConvertInfo &ConvertInfo) {
  ObjectInSlot<TPgNumeric>(ConvertInfo.Dest).SetAsString(WideSource(ConvertInfo));
  return TConvertStatus::csSuccess;
}

TConvertStatus TPgDataConverters::AStringToPgTimeStamp(TConvertInfo &ConvertInfo) {
  ObjectInSlot<TCustomPgTimeStamp>(ConvertInfo.Dest).SetAsString(AnsiSource(ConvertInfo));
  return TConvertStatus::csSuccess;
}

TConvertStatus TPgDataConverters::WStringToPgTimeStamp(TConvertInfo &ConvertInfo) {
  ObjectInSlot<TCustomPgTimeStamp>(ConvertInfo.Dest).SetAsString(WideSource(ConvertInfo));
  return TConvertStatus::csSuccess;
}

}  // namespace qn
