/*
 * Backs the converter tests with checks on a marker-filled destination, a slot that can start out
 * holding a string-heap buffer, and ready-made conversion records. Get finds converters through
 * one registry, which Registry builds on its first call and then shares.
 */
#include "convert/support/ConverterTestSupport.h"

namespace qn::test {

// The range is half open and counted in bytes; an empty one gives true.
bool TDestBuffer::Untouched(size_t From, size_t To) const {
  for (size_t I = From; I < To; ++I) {
    if (Bytes[I] != Marker) {
      return false;
    }
  }
  return true;
}

// Offset and Count are UTF-16 units, unlike the byte offsets of Ansi and As: Offset 3 starts at
// byte 6.
String TDestBuffer::Wide(size_t Offset, size_t Count) const {
  String S(Count, u'\0');
  std::memcpy(S.data(), Bytes + 2 * Offset, 2 * Count);
  return S;
}

// The old buffer goes back to the heap before the copy, so Data must not point into it. The slot
// then owns the new buffer, which the destructor disposes.
void THeapSlot::Preset(const void *Data, Integer Size) {
  FHeap.DisposeBuf(Buffer());
  void *B = FHeap.NewBuf(Size);
  std::memcpy(B, Data, static_cast<size_t>(Size));
  std::memcpy(FCell, &B, sizeof(B));
}

// SourceLen is not set here; a test that needs a particular length sets it on the result.
TConvertInfo Info(const void *Source, void *Dest, Integer DestLen, bool Ignore) {
  TConvertInfo C;
  C.Source = const_cast<void *>(Source);
  C.Dest = Dest;
  C.DestLen = DestLen;
  C.IgnoreConvertErrors = Ignore;
  C.FormatSettingsPtr = &DefaultFormatSettings();
  return C;
}

const TConverterManager &Registry() {
  static const TConverterManager Manager;
  return Manager;
}

TConvertProcedure Get(Word Source, Word Dest) {
  const TOnDemandConverter *C = Registry().DetectOnDemandConverter(Source, Dest);
  return C != nullptr ? C->GetDataConverter() : nullptr;
}

const char *KindName(Word Kind) {
  // Indexed by the kind's number, so the order must follow the kind constants; a number past the
  // end gives "dt?".
  static const char *const Names[] = {"dtUnknown",       "dtAStr",
                                      "dtExtAStr",       "dtWStr",
                                      "dtExtWStr",       "dtFixedChar",
                                      "dtFixedWideChar", "dtInt8",
                                      "dtInt16",         "dtInt32",
                                      "dtInt64",         "dtUInt8",
                                      "dtUInt16",        "dtUInt32",
                                      "dtUInt64",        "dtSingle",
                                      "dtFloat",         "dtExtended",
                                      "dtCurrency",      "dtBCD",
                                      "dtFMTBCD",        "dtDate",
                                      "dtTime",          "dtDateTime",
                                      "dtSQLTimeStamp",  "dtSQLTimeStampOffset",
                                      "dtBool",          "dtBytes",
                                      "dtVarBytes",      "dtExtBytes",
                                      "dtExtVarBytes",   "dtBlob",
                                      "dtMemo",          "dtWideMemo",
                                      "dtVariant",       "dtObject",
                                      "dtObjectKind36",  "dtArray",
                                      "dtObjectKind38",  "dtGuid",
                                      "dtCursor"};
  return Kind < std::size(Names) ? Names[Kind] : "dt?";
}

}  // namespace qn::test
