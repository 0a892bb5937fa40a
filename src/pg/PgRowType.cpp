/*
 * Works out where each attribute of a composite type lies in a row's buffer and fills the
 * attribute list from the server's catalog. DescribeFromCatalog turns the columns of the type's
 * table into attributes and ends in LayOut, which gives them their offsets and adds up the buffer
 * size, so LayOut has to run again after a change to the attributes.
 */
#include "pg/PgSQLRecordSet.h"
#include "pg/PgSQLTypes.h"
#include "pg/PgType.h"
#include "rowstore/MemData.h"

namespace qn {

Integer TPgRowType::SlotSize(Word DataType, Integer Length) noexcept {
  const TDataClass &Traits = TPgSQLDataClass::Instance();
  if (DataType == dtWStr) {
    return Traits.GetBufferSize(dtWStr, 2 * Length);
  }
  return Traits.GetBufferSize(DataType, Length);
}

// Slots follow each other without padding, and one null byte per attribute comes after them: sizes
// 4 and 8 give offsets 0 and 4, FSize 12 and FBufferSize 14.
void TPgRowType::LayOut() {
  FSize = 0;
  for (Integer I = 0; I < AttributeCount(); ++I) {
    TAttribute *A = Attributes(I);
    A->SetAttributeNo(static_cast<Word>(I + 1));
    if (A->Size() <= 0) {
      A->SetSize(SlotSize(A->DataType(), A->Length()));
      A->SetDataSize(A->Size());
    }
    A->SetOffset(FSize);
    FSize += A->Size();
  }
  FDataType = dtObject;
  FBufferSize = FSize + AttributeCount();
}

bool TPgRowType::DescribeFromCatalog(TPgTypesConnection &Connection, StringView Restrictions) {
  const bool Result = TPgType::DescribeFromCatalog(Connection, Restrictions);
  ClearAttributes();
  FSize = 0;
  std::vector<TPgAttributeDesc> Columns;
  TPgSQLTypes *Types = Connection.TypesCache();
  // A type without a table OID gets no columns and ends with an empty attribute list.
  if (Result && FTableOID != 0 && Types != nullptr) {
    Connection.DescribeColumns(FTableOID, Columns);
  }
  for (const TPgAttributeDesc &C : Columns) {
    auto A = std::make_unique<TPgAttribute>();
    A->SetName(C.Name);
    A->SetTypeOID(C.TypeOID);
    Integer DBLength = 0;
    Integer Scale = 0;
    TPgSQLTypes::DecodeTypeLength(C.TypeOID, C.TypeModifier, DBLength, Scale);
    Word DataType = 0;
    Word SubDataType = 0;
    Integer Length = 0;
    Integer Size = 0;
    bool Fixed = false;
    TObjectType *ObjectType = nullptr;
    Types->DetectDataType(C.TypeOID, nullptr, DataType, SubDataType, DBLength, Length, Scale, Size, Fixed, ObjectType,
                          true, false, true, false, false, false, false, false);
    if (DataType == dtWStr) {
      Size = SlotSize(dtWStr, Length);
    }
    A->SetDataType(DataType);
    A->SetSubDataType(SubDataType);
    A->SetLength(static_cast<Word>(Length));
    A->SetScale(static_cast<Word>(Scale));
    A->SetSize(Size);
    A->SetDataSize(Size);
    A->SetFixed(Fixed);
    A->SetObjectType(ObjectType);
    AddAttribute(std::move(A));
  }
  LayOut();
  return Result;
}

}  // namespace qn
