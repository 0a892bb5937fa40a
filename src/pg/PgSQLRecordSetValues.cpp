// TPgSQLRecordSet: the PostgreSQL value objects in record buffers: which kinds live in
// objects, their creation, release and copy per record, NULL tests, mapped views and
// comparisons.
#include <cstring>
#include <memory>

#include "gis/PgGisGeometry.h"
#include "pg/PgGeometric.h"
#include "pg/PgInterval.h"
#include "pg/PgLargeObject.h"
#include "pg/PgNumeric.h"
#include "pg/PgRow.h"
#include "pg/PgSQLRecordSet.h"
#include "pg/PgTimeStamp.h"
#include "rowstore/CompressedBlob.h"
#include "rowstore/Marshal.h"
#include "runtime/SysUtils.h"
#include "session/RkConnection.h"

namespace qn {

namespace {

constexpr const char *UnitName = "Ulmo\\PostgreSQL\\Source\\PgClasses";

// The kinds whose slot holds a TPgSharedObject. dtObject and dtPgGis slots hold objects too, but
// of classes reached through other casts, so callers test for them separately.
bool IsPgValueObjectKind(Word T) noexcept {
  return T == dtPgNumeric || T == dtPgNumericUnconstrained || T == dtPgDate || T == dtPgTime || T == dtPgTimeStamp ||
         T == dtPgTimeStampTZ || T == dtPgInterval || IsPgGeometricDataType(T);
}

bool IsPgTimeKind(Word T) noexcept {
  return T == dtPgDate || T == dtPgTime || T == dtPgTimeStamp || T == dtPgTimeStampTZ;
}

// The cast is unchecked: call it only after IsPgValueObjectKind has accepted the field's type. The
// result can be nullptr.
TPgSharedObject *SlotObject(const void *DataBuf) noexcept {
  return static_cast<TPgSharedObject *>(Marshal::ReadIntPtr(DataBuf));
}

// GisObject: the geometry a dtPgGis slot holds (nullptr for none).
TPgGisGeometry *GisObject(const void *DataBuf) noexcept {
  return static_cast<TPgGisGeometry *>(Marshal::ReadIntPtr(DataBuf));
}

// Any kind not listed becomes a line, so the caller must have checked IsPgGeometricDataType first,
// as InternalCreateComplexField does.
TPgSharedObject *NewGeometric(Word DataType) {
  switch (DataType) {
    case dtPgPoint:
      return new TPgPoint;
    case dtPgLSeg:
      return new TPgLSeg;
    case dtPgBox:
      return new TPgBox;
    case dtPgPath:
      return new TPgPath;
    case dtPgPolygon:
      return new TPgPolygon;
    case dtPgCircle:
      return new TPgCircle;
    default:
      return new TPgLine;
  }
}

// ValueAsVariant: a value given to a comparison as a variant its adapters take.
Variant ValueAsVariant(const void *ValuePtr, Word ValueLen, Word ValueType) {
  switch (ValueType) {
    case dtAStr: {
      const auto *A = static_cast<const char *>(ValuePtr);
      // A length of 0 means the text ends at its NUL, here and for wide text below; an empty text
      // therefore still needs its terminator.
      return Variant(Utf8ToString(AnsiStringView(A, ValueLen > 0 ? ValueLen : std::strlen(A))));
    }
    case dtWStr: {
      const auto *W = static_cast<const WideChar *>(ValuePtr);
      size_t N = ValueLen;
      if (N == 0) {
        while (W[N] != 0) {
          ++N;
        }
      }
      return Variant(String(W, N));
    }
    case dtDate:
    case dtTime:
    case dtDateTime: {
      double D = 0;
      // Copied bytewise because the value may lie unaligned in a buffer.
      std::memcpy(&D, ValuePtr, sizeof D);
      return Variant::FromDate(D);
    }
    default:
      // ValuePtr is the address of a slot holding the object pointer, not the address of the
      // object itself.
      return Variant::FromPointer(Marshal::ReadIntPtr(ValuePtr));
  }
}

// TObjRef: a temporary value object, or one a variant already held.
struct TObjRef {
  TSharedObject *Obj = nullptr;
  bool NeedFree = false;
  // The converters set NeedFree when they made a new object, and only that one is released. Until
  // Obj is filled in after the conversion nothing is released, and the object lives until the
  // comparison that uses it has returned.
  ~TObjRef() {
    if (NeedFree && Obj != nullptr) {
      Obj->Release();
    }
  }
};

}  // namespace

// ---- Traits ----------------------------------------------------------------------------

const TPgSQLDataClass &TPgSQLDataClass::Instance() noexcept {
  static const TPgSQLDataClass Traits;
  return Traits;
}

bool TPgSQLDataClass::IsBlobDataType(Word DataType) const noexcept {
  return DataType == dtPgLargeObject || TDataClass::IsBlobDataType(DataType);
}

bool TPgSQLDataClass::IsObjectDataType(Word DataType) const noexcept { return DataType == dtObject; }

bool TPgSQLDataClass::IsSharedObjectDataType(Word DataType) const noexcept {
  // dtPgNumericUnconstrained is left out here although IsPgValueObjectKind includes it, so
  // GetBufferSize asks the base class for its size.
  return IsBlobDataType(DataType) || IsObjectDataType(DataType) || DataType == dtCursor ||
         (IsPgValueObjectKind(DataType) && DataType != dtPgNumericUnconstrained) || DataType == dtPgGis;
}

Integer TPgSQLDataClass::GetBufferSize(Word DataType, Integer DataLen) const noexcept {
  if (IsSharedObjectDataType(DataType)) {
    // The slot holds one object handle, so the declared length of the column plays no part.
    return 8;
  }
  return TDataClass::GetBufferSize(DataType, DataLen);
}

bool TPgSQLRecordSet::IsKnownDataType(Word DataType) {
  // Both ends of each range belong to it: 33 and 109 are known, 34 and 108 are not.
  return (DataType >= 1 && DataType <= 33) || (DataType >= 109 && DataType <= 125) || DataType == 200;
}

// ---- Objects per record ----------------------------------------------------------------

void TPgSQLRecordSet::InternalCreateComplexField(void *Buf, TPgSQLConnection *Connection, Integer Offset, Word DataType,
                                                 Word SubDataType, TObjectType *ObjectType, bool CacheBlobs) {
  // Makes the object for DataType and stores its handle in the slot at Offset. A former handle
  // there is overwritten without being released, so the slot must not own an object when this is
  // called. The new object's reference belongs to the slot until FreeComplexField gives it up.
  TSharedObject *Obj = nullptr;
  switch (DataType) {
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      auto *Blob = new TCompressedBlob(DataType == dtWideMemo);
      Blob->EnableRollback();
      Obj = Blob;
      break;
    }
    case dtObject:
      // The cast gives nullptr when ObjectType is missing or of another class, so a row can start
      // without a type; CopyComplexField hands it the type of its source.
      Obj = new TPgRow(dynamic_cast<TPgRowType *>(ObjectType));
      break;
    case dtCursor:
      Obj = new TPgRefCursor;
      break;
    case dtPgLargeObject: {
      auto *Lob = new TPgSQLLargeObject(Connection);
      Lob->SetCached(CacheBlobs);
      Obj = Lob;
      break;
    }
    case dtPgNumeric:
    case dtPgNumericUnconstrained:
      Obj = new TPgNumeric;
      break;
    case dtPgDate:
      Obj = new TPgDate;
      break;
    case dtPgTime: {
      auto *Time = new TPgTime;
      // Both kinds of time share dtPgTime, so only the subtype tells whether there is a zone. For
      // timestamps the flag also follows the subtype, not DataType.
      Time->SetHasTimeZone(SubDataType == dtPgTimeTZ);
      Obj = Time;
      break;
    }
    case dtPgTimeStamp:
    case dtPgTimeStampTZ: {
      auto *TS = new TPgTimeStamp;
      TS->SetHasTimeZone(SubDataType == dtPgTimeStampTZ);
      Obj = TS;
      break;
    }
    case dtPgInterval:
      Obj = new TPgInterval;
      break;
    case dtPgGis:
      Obj = new TPgGisGeometry;
      break;
    default:
      if (!IsPgGeometricDataType(DataType)) {
        // Leaves before the write below, so the slot of a kind not handled here keeps its content.
        return;
      }
      Obj = NewGeometric(DataType);
      break;
  }
  Marshal::WriteIntPtr(static_cast<uint8_t *>(Buf) + Offset, Obj->GCHandle());
}

void TPgSQLRecordSet::CreateComplexField(void *RecBuf, TFieldDesc &Field) {
  const Word T = Field.DataType();
  // Blobs, cursors and large objects go to the base method although InternalCreateComplexField has
  // cases for them. FreeComplexField uses the same test, so that a slot is created and freed by
  // the same side.
  if (T == dtObject || IsPgValueObjectKind(T) || T == dtPgGis) {
    InternalCreateComplexField(RecBuf, PgConnection(), Field.DataOffset(), T, Field.SubDataType(), Field.ObjectType(),
                               FCacheBlobs);
    return;
  }
  TRkRecordSet::CreateComplexField(RecBuf, Field);
}

void TPgSQLRecordSet::FreeComplexField(void *RecBuf, TFieldDesc &Field) {
  if (Field.DataType() != dtObject && !IsPgValueObjectKind(Field.DataType()) && Field.DataType() != dtPgGis) {
    TRkRecordSet::FreeComplexField(RecBuf, Field);
    return;
  }
  uint8_t *Slot = static_cast<uint8_t *>(RecBuf) + Field.DataOffset();
  auto *Obj = static_cast<TSharedObject *>(Marshal::ReadIntPtr(Slot));
  if (Obj == nullptr) {
    return;
  }
  // Read before Release, since the object may be gone afterwards. With a count of 1 the slot is
  // cleared; with 2 another holder keeps the object and the slot keeps its pointer.
  const bool Last = Obj->RefCount() == 1;
  Obj->Release();
  if (Last) {
    Marshal::WriteIntPtr(Slot, nullptr);
  }
}

// Copies contents from object to object and leaves the handles alone, so the two records do not
// come to share a value. Both slots must already hold their objects: if either is empty, the
// object kinds handled here copy nothing.
void TPgSQLRecordSet::CopyComplexField(void *SourceRecBuf, void *DestRecBuf, TFieldDesc &Field) {
  if (Field.DataType() == dtObject) {
    auto *Src = dynamic_cast<TPgRow *>(
        TPgBufferConverter::SlotObject(static_cast<uint8_t *>(SourceRecBuf) + Field.DataOffset()));
    auto *Dst =
        dynamic_cast<TPgRow *>(TPgBufferConverter::SlotObject(static_cast<uint8_t *>(DestRecBuf) + Field.DataOffset()));
    if (Src != nullptr && Dst != nullptr && Src != Dst) {
      // The type is set before Assign so that the target row has the layout of the source when the
      // values arrive.
      if (Dst->RowType() != Src->RowType()) {
        Dst->SetRowType(Src->RowType());
      }
      Dst->Assign(*Src);
    }
    return;
  }
  if (Field.DataType() == dtPgGis) {
    TPgGisGeometry *Src = GisObject(static_cast<uint8_t *>(SourceRecBuf) + Field.DataOffset());
    TPgGisGeometry *Dst = GisObject(static_cast<uint8_t *>(DestRecBuf) + Field.DataOffset());
    if (Src != nullptr && Dst != nullptr) {
      Dst->Assign(*Src);
    }
    return;
  }
  if (!IsPgValueObjectKind(Field.DataType())) {
    TRkRecordSet::CopyComplexField(SourceRecBuf, DestRecBuf, Field);
    return;
  }
  TPgSharedObject *Src = SlotObject(static_cast<uint8_t *>(SourceRecBuf) + Field.DataOffset());
  TPgSharedObject *Dst = SlotObject(static_cast<uint8_t *>(DestRecBuf) + Field.DataOffset());
  if (Src != nullptr && Dst != nullptr) {
    Dst->Assign(*Src);
  }
}

// ---- Reading ---------------------------------------------------------------------------

bool TPgSQLRecordSet::GetNull(TFieldDesc &Field, void *RecBuf) {
  // A row a smart fetch holds the keys of only is fetched before it is read.
  if (FSmartFetchState == TSmartFetchState::sfDataByKey && !FInFetching) {
    EnsureRecordFetched(RecBuf, &Field);
  }
  // The slot is read directly only for top-level fields; fields with a parent go to the base
  // method, here and in the tests below.
  if (!Field.HasParent() && Field.DataType() == dtObject) {
    auto *Row =
        dynamic_cast<TPgRow *>(TPgBufferConverter::SlotObject(static_cast<uint8_t *>(RecBuf) + Field.DataOffset()));
    return Row == nullptr || Row->IsNull();
  }
  if (!Field.HasParent() && IsPgValueObjectKind(Field.DataType())) {
    TPgSharedObject *Obj = SlotObject(static_cast<uint8_t *>(RecBuf) + Field.DataOffset());
    return Obj == nullptr || Obj->IsNull();
  }
  if (!Field.HasParent() && Field.DataType() == dtPgGis) {
    TPgGisGeometry *Obj = GisObject(static_cast<uint8_t *>(RecBuf) + Field.DataOffset());
    return Obj == nullptr || Obj->IsNull();
  }
  return TRkRecordSet::GetNull(Field, RecBuf);
}

bool TPgSQLRecordSet::NullFlagDecides(const TFieldDesc &Field) const {
  // Rows a smart fetch holds the keys of only are fetched by GetNull; objects say NULL
  // themselves.
  if (FSmartFetchState == TSmartFetchState::sfDataByKey) {
    return false;
  }
  const Word T = Field.DataType();
  // The excluded kinds are those GetNull answers from the object in the slot. A new object kind
  // has to be added in both places, or the flag would be trusted for it.
  return T != dtObject && T != dtPgGis && !IsPgValueObjectKind(T) && TRkRecordSet::NullFlagDecides(Field);
}

void TPgSQLRecordSet::GetFieldData(TFieldDesc &Field, void *DataBuf, Word &DataLen, void *Dest, bool NeedConvert) {
  const Word T = Field.DataType();
  // For these kinds the caller gets the pointer from the slot, not a copy of the value, so Dest
  // needs room for a pointer. DataLen and NeedConvert are not used. Numerics, dates, times and
  // timestamps take the base path.
  if (T == dtObject || T == dtPgLargeObject || T == dtPgInterval || IsPgGeometricDataType(T) || T == dtPgGis) {
    std::memcpy(Dest, DataBuf, sizeof(void *));
    return;
  }
  TRkRecordSet::GetFieldData(Field, DataBuf, DataLen, Dest, NeedConvert);
}

// Object kinds are handed out as text, with a missing object treated like a NULL value. This has
// to agree with GetMappedFieldType, which announces character types for the date, time, geometric
// and GIS kinds.
void TPgSQLRecordSet::GetMappedFieldAsVariant(TFieldDesc &Field, void *RecBuf, Variant &Value, bool UseRollback,
                                              bool FlatRecBuf) {
  if (!Field.HasParent() && Field.DataType() == dtObject) {
    // A composite value reads as its row text.
    auto *Row =
        dynamic_cast<TPgRow *>(TPgBufferConverter::SlotObject(static_cast<uint8_t *>(RecBuf) + Field.DataOffset()));
    if (Row == nullptr || Row->IsNull()) {
      Value = Variant::Null();
    } else {
      Value = Row->AsString();
    }
    return;
  }
  if (!Field.HasParent() && IsPgValueObjectKind(Field.DataType())) {
    TPgSharedObject *Obj = SlotObject(static_cast<uint8_t *>(RecBuf) + Field.DataOffset());
    if (Obj == nullptr || Obj->IsNull()) {
      Value = Variant::Null();
    } else {
      Value = Obj->AsString();
    }
    return;
  }
  if (!Field.HasParent() && Field.DataType() == dtPgGis) {
    TPgGisGeometry *Obj = GisObject(static_cast<uint8_t *>(RecBuf) + Field.DataOffset());
    if (Obj == nullptr || Obj->IsNull()) {
      Value = Variant::Null();
    } else {
      Value = Obj->AsString();
    }
    return;
  }
  TRkRecordSet::GetMappedFieldAsVariant(Field, RecBuf, Value, UseRollback, FlatRecBuf);
}

bool TPgSQLRecordSet::GetMappedFieldType(TFieldDesc &FieldDesc, Word &DataType, String &TypeName, Integer &Length,
                                         Integer &Scale) {
  const Word T = FieldDesc.DataType();
  // Relies on the numeric order of the constants: the range test holds only while the date and
  // time kinds lie between these two.
  if (T >= dtPgDate && T <= dtPgTimeStampTZ) {
    DataType = dtAStr;
    TypeName = u"VARCHAR";
    Length = 255;
    Scale = -1;
    return true;
  }
  // The text of a geometry has no fixed upper limit, so it is mapped to a memo with length -1
  // rather than to a bounded VARCHAR.
  if (IsPgGeometricDataType(T) || T == dtPgGis) {
    DataType = dtMemo;
    TypeName = u"MEMO";
    Length = -1;
    Scale = -1;
    return true;
  }
  return TRkRecordSet::GetMappedFieldType(FieldDesc, DataType, TypeName, Length, Scale);
}

TCompareOptions TPgSQLRecordSet::GetSortOptions(const TSortColumn &SortColumn) const {
  TCompareOptions Options = TRkRecordSet::GetSortOptions(SortColumn);
  // PostgreSQL's own ORDER BY puts NULLs last when ascending, so the null order is set here for
  // every sort on top of the base options.
  Options.Include(TCompareOption::coInvertNullOrder);
  return Options;
}

// ---- Comparison ------------------------------------------------------------------------

Integer TPgSQLRecordSet::CompareValueWithData(const void *ValuePtr, Word ValueLen, Word ValueType, const void *DataBuf,
                                              Word DataLen, Word DataType, bool HasParent, bool IsFixed,
                                              TCompareOptions Options) {
  // Called when the type of the given value cannot be compared with the stored kind. Each branch
  // for a stored kind has its own list of accepted types, most of them taking text as well.
  auto Refuse = [] { AssertFailed(u"Assertion failure", UnitName, 0); };
  const bool IsText = ValueType == dtAStr || ValueType == dtWStr;
  if (DataType == dtGuid) {
    if (ValueType != dtAStr && ValueType != dtGuid) {
      Refuse();
    }
    // A GUID value arrives as characters too, so it is read as dtAStr whichever of the two types
    // was given.
    String Given = ValueAsVariant(ValuePtr, ValueLen, dtAStr).AsString();
    String Stored = Utf8ToString(AnsiStringView(static_cast<const char *>(DataBuf)));
    TRkConnection *C = GetConnection();
    // Only the given side is adjusted: where the connection shows UUIDs in braces, a bare ab12
    // becomes {ab12} before it meets the stored text. Both are then upper-cased, so the case of
    // the hex digits does not matter.
    if (C != nullptr && C->UuidWithBraces() && (Given.empty() || Given.front() != u'{')) {
      Given = u"{" + Given + u"}";
    }
    const Integer R = CompareStr(UpperCase(Given), UpperCase(Stored));
    return R < 0 ? -1 : (R > 0 ? 1 : 0);
  }
  if (DataType == dtPgGis) {
    // Geometries compare by their text; a text given becomes a geometry first.
    if (!IsText && ValueType != dtPgGis) {
      Refuse();
    }
    TPgGisGeometry *Stored = GisObject(DataBuf);
    QN_ASSERT(Stored != nullptr, u"Assertion failure");
    TPgGisGeometry *G = nullptr;
    TObjRef Given;
    // Given.NeedFree is filled by the converter and Given.Obj just after it, so a new geometry is
    // released on return while one the variant already held is left alone.
    TPgBufferConverter::VarToPgGis(ValueAsVariant(ValuePtr, ValueLen, ValueType), G, Given.NeedFree);
    Given.Obj = G;
    const Integer R = CompareStr(G->AsString(), Stored->AsString());
    return R < 0 ? -1 : (R > 0 ? 1 : 0);
  }
  if (!IsPgValueObjectKind(DataType)) {
    return TRkRecordSet::CompareValueWithData(ValuePtr, ValueLen, ValueType, DataBuf, DataLen, DataType, HasParent,
                                              IsFixed, Options);
  }
  TPgSharedObject *Stored = SlotObject(DataBuf);
  QN_ASSERT(Stored != nullptr, u"Assertion failure");
  TObjRef Given;
  const Variant V = ValueAsVariant(ValuePtr, ValueLen, ValueType);
  // Reduces results to -1, 0 or 1; a negative one means the given value comes before the stored
  // one.
  auto Sign = [](Integer R) { return R < 0 ? -1 : (R > 0 ? 1 : 0); };
  if (DataType == dtPgNumeric || DataType == dtPgNumericUnconstrained) {
    if (!IsText && ValueType != dtPgNumeric && ValueType != dtPgNumericUnconstrained) {
      Refuse();
    }
    TPgNumeric *N = nullptr;
    TPgBufferConverter::VarToPgNumeric(V, N, Given.NeedFree);
    Given.Obj = N;
    // By numeric order (as text 100 would sort before 9); NaN, which has none, by text.
    const Integer R = TPgNumeric::Compare(*N, static_cast<TPgNumeric &>(*Stored));
    if (R == TPgNumeric::SignNaN) {
      return Sign(CompareStr(N->AsString(), Stored->AsString()));
    }
    return Sign(R);
  }
  if (IsPgTimeKind(DataType)) {
    const bool Accepted = IsText || ValueType == dtDate || ValueType == dtTime || ValueType == dtDateTime ||
                          ValueType == dtODBCDate || ValueType == dtODBCTime || IsPgTimeKind(ValueType);
    if (!Accepted) {
      Refuse();
    }
    TCustomPgTimeStamp *T = nullptr;
    auto &StoredTS = static_cast<TCustomPgTimeStamp &>(*Stored);
    if (DataType == dtPgDate) {
      TPgBufferConverter::VarToPgDate(V, T, Given.NeedFree);
    } else if (DataType == dtPgTime) {
      // The zone setting of the stored value is passed on, so the given time is read as the same
      // kind, with or without a zone.
      TPgBufferConverter::VarToPgTime(V, StoredTS.HasTimeZone(), T, Given.NeedFree);
    } else {
      TPgBufferConverter::VarToPgTimeStamp(V, T, Given.NeedFree);
    }
    Given.Obj = T;
    return Sign(T->Compare(StoredTS));
  }
  if (DataType == dtPgInterval) {
    if (!IsText && ValueType != dtPgInterval) {
      Refuse();
    }
    TPgInterval *I = nullptr;
    TPgBufferConverter::VarToPgInterval(V, I, Given.NeedFree);
    Given.Obj = I;
    return Sign(I->Compare(static_cast<TPgInterval &>(*Stored)));
  }
  // Geometric kinds compare by their text.
  if (!IsText && !IsPgGeometricDataType(ValueType)) {
    Refuse();
  }
  TPgSharedObject *G = nullptr;
  // Text is first turned into a value of the stored kind, so both sides are written by AsString
  // and differences in how the caller spelled it do not count. The resulting order is that of the
  // text, not of size or position.
  TPgBufferConverter::VarToPgGeometric(V, DataType, G, Given.NeedFree);
  Given.Obj = G;
  return Sign(CompareStr(G->AsString(), Stored->AsString()));
}

}  // namespace qn
