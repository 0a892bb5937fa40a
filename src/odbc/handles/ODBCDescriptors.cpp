/*
 * Builds, resizes, copies and destroys ODBC descriptor handles and answers their type-mapping
 * questions. The kind given to the constructor decides which record class is created, and the
 * typed accessors later rely on that choice to cast without a runtime check. Resizing is the route
 * by which numbered records come and go, and copying empties the list before refilling it. The
 * type conversions delegate to the mapping functions of ODBCTypeMapping.h, adding an exception
 * where a code has no mapping and the environment's ODBC version where it matters. Connection and
 * catalog are reached through the parent object.
 */
#include "odbc/handles/ODBCDescriptors.h"

#include "odbc/ctype/ODBCTypeMapping.h"
#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCDescServices.h"
#include "odbc/handles/ODBCEnvironment.h"
#include "rowstore/FieldDesc.h"
#include "runtime/Variants.h"

namespace qn {

namespace {

std::unique_ptr<TIRDesc> CreateIRDesc(TODBCDescriptors *Owner) { return std::make_unique<TIRDesc>(Owner); }

// Separates types whose length varies from value to value from those with one value size.
// SetArraySize leaves the octet length of the former as it is, since no fixed size could replace
// it.
bool IsVariableLengthType(SmallInt Type) noexcept {
  switch (Type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void InvalidInternalType() { throw Exception(u"Internal error: invalid internal data type"); }

}  // namespace

const TODBCDescriptorsClass &TODBCDescriptorsClass::Instance() {
  static const auto *Class = new TODBCDescriptorsClass();  // used until process exit
  return *Class;
}

std::unique_ptr<TODBCDescriptors> TODBCDescriptorsClass::Create(TODBCConnection &Owner,
                                                                TODBCDescriptorType DescType) const {
  return std::make_unique<TODBCDescriptors>(Owner, DescType);
}

TODBCDescriptors::TODBCDescriptors(TODBCConnection &Owner, TODBCDescriptorType DescType)
    : TODBCObject(&Owner), FDescType(DescType),
      FAllocType(DescType == TODBCDescriptorType::dtCustom ? SQL_DESC_ALLOC_USER : SQL_DESC_ALLOC_AUTO) {
  // One unsigned comparison covers the whole range because dtCustom is 0 and dtIPD, at 4, is the
  // highest: a cast value of 5 throws here, before any record can be created.
  if (static_cast<uint8_t>(DescType) > static_cast<uint8_t>(TODBCDescriptorType::dtIPD)) {
    throw Exception(u"Internal error: invalid Descriptor type");
  }
}

TODBCDescriptors::~TODBCDescriptors() {
  // Statements must let go first; otherwise they would still point at this descriptor while its
  // records are being freed.
  ResetStatementsUsingThis();
  FBookmark.reset();
  while (!FItems.empty()) {
    FItems.pop_back();
  }
}

void TODBCDescriptors::ResetStatementsUsingThis() noexcept {
  // Only an explicitly allocated descriptor can be another statement's ARD or APD.
  if (FDescType != TODBCDescriptorType::dtCustom) {
    return;
  }
  try {
    // Through the base: this also runs while the connection itself is being destroyed.
    Parent()->ForEachChild([this](TODBCObject &Child) {
      // Children that do not implement the statement interface give null here and are skipped.
      auto *S = dynamic_cast<TODBCDescStatement *>(&Child);
      if (S == nullptr) {
        return;
      }
      if (S->GetARDs() == this) {
        S->SetARDs(nullptr);
      }
      // Tested separately from the ARD, because one application descriptor can serve the same
      // statement in both roles.
      if (S->GetAPDs() == this) {
        S->SetAPDs(nullptr);
      }
    });
  } catch (...) {
    // Only the child-list lock can fail here.
  }
}

TODBCConnection &TODBCDescriptors::Connection() const noexcept { return *static_cast<TODBCConnection *>(Parent()); }

// The assertion precedes the cast because a negative count would turn into a huge size_t. Going
// from 5 to 3 frees record 5, then 4; going from 3 to 5 creates 4, then 5. If creating a record
// throws, those already added stay.
void TODBCDescriptors::SetCount(Integer Value) {
  QN_ASSERT(Value >= 0, u"Descriptor count");
  const auto NewCount = static_cast<size_t>(Value);
  while (FItems.size() > NewCount) {
    FItems.pop_back();
  }
  FItems.reserve(NewCount);
  while (FItems.size() < NewCount) {
    FItems.push_back(CreateRecord());
  }
}

std::unique_ptr<TODBCBaseDescriptor> TODBCDescriptors::CreateRecord() {
  switch (FDescType) {
    case TODBCDescriptorType::dtCustom:
    case TODBCDescriptorType::dtARD:
    case TODBCDescriptorType::dtAPD:
      return std::make_unique<TAppDesc>(this);
    case TODBCDescriptorType::dtIRD:
      return GetIRDescClass()(this);
    case TODBCDescriptorType::dtIPD:
      return std::make_unique<TIPDesc>(this);
  }
  throw Exception(u"Internal error: invalid Descriptor type");
}

// Record numbers start at 1, so Index 1 reads FItems[0]. Index 0 throws: the bookmark record is
// reached through Bookmark() instead.
TODBCBaseDescriptor &TODBCDescriptors::GetItem(Integer Index) const {
  if (Index < 1 || Index > Count()) {
    throw Exception(u"Internal error: invalid Descriptor index");
  }
  return *FItems[static_cast<size_t>(Index) - 1];
}

TAppDesc &TODBCDescriptors::GetAppItem(Integer Index) const {
  // CreateRecord makes a TAppDesc for exactly these three kinds, which is what makes the unchecked
  // cast valid; a change there must be matched here. For other kinds GetItem still runs first, so
  // a bad index throws the index error rather than the assertion.
  if (FDescType == TODBCDescriptorType::dtARD || FDescType == TODBCDescriptorType::dtAPD ||
      FDescType == TODBCDescriptorType::dtCustom) {
    return static_cast<TAppDesc &>(GetItem(Index));
  }
  auto *Rec = dynamic_cast<TAppDesc *>(&GetItem(Index));
  QN_ASSERT(Rec != nullptr, u"Not an application descriptor");
  return *Rec;
}

TIPDesc &TODBCDescriptors::GetIPItem(Integer Index) const {
  if (FDescType == TODBCDescriptorType::dtIPD) {
    return static_cast<TIPDesc &>(GetItem(Index));
  }
  auto *Rec = dynamic_cast<TIPDesc *>(&GetItem(Index));
  QN_ASSERT(Rec != nullptr, u"Not an implementation parameter descriptor");
  return *Rec;
}

TIRDesc &TODBCDescriptors::GetIRItem(Integer Index) const {
  // Every record of a row descriptor is a TIRDesc; the cast is checked for the others only.
  if (FDescType == TODBCDescriptorType::dtIRD) {
    return static_cast<TIRDesc &>(GetItem(Index));
  }
  auto *Rec = dynamic_cast<TIRDesc *>(&GetItem(Index));
  QN_ASSERT(Rec != nullptr, u"Not an implementation row descriptor");
  return *Rec;
}

void TODBCDescriptors::AllocBookmark() {
  if (FBookmark != nullptr) {
    return;
  }
  switch (FDescType) {
    case TODBCDescriptorType::dtARD:
      FBookmark = std::make_unique<TAppDesc>(this);
      return;
    case TODBCDescriptorType::dtIRD:
      FBookmark = std::make_unique<TIBookmarkDesc>(this);
      return;
    default:
      throw Exception(ClassName() + u": Internal error");
  }
}

// With Value 10, a fixed-size record whose DefLength is 4 gets octet length 4 and, if it had one
// indicator, ten zeroed ones. ArraySize is stored last, so it keeps its old value if a record
// fails the assertion.
void TODBCDescriptors::SetArraySize(SQLULEN Value) {
  for (const std::unique_ptr<TODBCBaseDescriptor> &Item : FItems) {
    auto *Rec = dynamic_cast<TAppDesc *>(Item.get());
    QN_ASSERT(Rec != nullptr, u"Not an application descriptor");
    if (!IsVariableLengthType(Rec->GetType()) && Rec->DefLength() > 0) {
      // The value size, not a change of type: the record stays bound.
      Rec->SetFixedOctetLength(Rec->DefLength());
    }
    if (Rec->ArrayIndicators.size() != Value) {
      Rec->ArrayIndicators.assign(static_cast<size_t>(Value), 0);
    }
  }
  ArraySize = Value;
}

bool TODBCDescriptors::Assign(const TODBCDescriptors &Source) {
  if (&Source == this) {
    return true;  // a copy onto itself would free the records it reads
  }
  RowsetSize = Source.RowsetSize;
  ArraySize = Source.ArraySize;
  ArrayStatusPtr = Source.ArrayStatusPtr;
  BindOffsetPtr = Source.BindOffsetPtr;
  BindType = Source.BindType;
  RowsProcessedPtr = Source.RowsProcessedPtr;
  // Dropping to zero first forces new records; SetCount(Source.Count()) alone would keep existing
  // ones with their old contents.
  SetCount(0);
  SetCount(Source.Count());
  for (Integer I = 1; I <= Count(); ++I) {
    if (!GetItem(I).Assign(Source.GetItem(I))) {
      // By now the header and record count are already the source's. If record 2 of 3 refuses,
      // record 1 is copied and record 3 is still newly created.
      return false;
    }
  }
  return true;
}

// Does nothing by default, so both types stay as the caller passed them; a derived class changes
// them through the references.
void TODBCDescriptors::AdjustParamType(TODBCStatement * /*Statement*/, Integer & /*InternalType*/,
                                       Word & /*InternalSubType*/) const {}

Word TODBCDescriptors::GetFieldSubType(const TFieldDesc &FieldDesc) const { return FieldDesc.SubDataType(); }

TIRDescClass TODBCDescriptors::GetIRDescClass() const { return &CreateIRDesc; }

Integer TODBCDescriptors::ConvertCTypeToInternalType(Integer CType) noexcept { return CTypeToInternalType(CType); }

SmallInt TODBCDescriptors::ConvertInternalTypeToCType(Word InternalType, Word /*InternalSubType*/) const {
  SmallInt CType = 0;
  if (!BaseInternalTypeToCType(InternalType, CType)) {
    InvalidInternalType();
  }
  return CType;
}

void TODBCDescriptors::ConvertConciseTypeToInternalType(Integer ConciseType, Integer &InternalType,
                                                        Word &InternalSubType) const {
  ConciseTypeToInternalType(ConciseType, InternalType, InternalSubType);
}

// The base mapping takes no version, so its answer passes through GetConciseTypeByVer before it is
// returned.
SmallInt TODBCDescriptors::ConvertInternalTypeToConciseType(Word InternalType, Word InternalSubType) const {
  SmallInt ConciseType = 0;
  if (!BaseInternalTypeToConciseType(InternalType, InternalSubType, ConciseType)) {
    InvalidInternalType();
  }
  return GetConciseTypeByVer(ConciseType);
}

SmallInt TODBCDescriptors::GetConciseTypeByVer(SmallInt ConciseType) const {
  return ConciseTypeByVersion(ConciseType, Connection().Environment().Version());
}

SmallInt TODBCDescriptors::ConvertConciseTypeToSqlType(SmallInt ConciseType, Variant &SubType) {
  SmallInt SubCode = 0;
  bool HasSubCode = false;
  const SmallInt SqlType = ConciseTypeToSqlType(ConciseType, SubCode, HasSubCode);
  // The flag decides, not the value, so a type without a sub-code yields Null rather than a
  // misleading 0.
  SubType = HasSubCode ? Variant(SubCode) : Variant::Null();
  return SqlType;
}

Integer TODBCDescriptors::GetDefBufferSize(Integer ConciseType) noexcept { return DefBufferSize(ConciseType); }

TODBCDescConnection &TODBCDescriptors::DescConnection() const {
  // The cast is checked at run time because not every connection class need implement this
  // interface; Catalog() relies on the same check.
  auto *C = dynamic_cast<TODBCDescConnection *>(&Connection());
  QN_ASSERT(C != nullptr, u"The connection has no catalog object");
  return *C;
}

TODBCDescCatalog &TODBCDescriptors::Catalog() const { return DescConnection().GetDescCatalog(); }

}  // namespace qn
