#include "rowstore/MemData.h"
#include "pg/PgSQLTypes.h"
#include "pg/PgType.h"

namespace qn {

bool TPgRowType::DescribeFromCatalog(TPgTypesConnection &Connection, StringView Restrictions) {
  const bool Result = TPgType::DescribeFromCatalog(Connection, Restrictions);
  ClearAttributes();
  FSize = 0;
  std::vector<TPgAttributeDesc> Columns;
  TPgSQLTypes *Types = Connection.TypesCache();
  if (Result && FTableOID != 0 && Types != nullptr) {
    Connection.DescribeColumns(FTableOID, Columns);
  }
  for (const TPgAttributeDesc &C : Columns) {
    auto A = std::make_unique<TPgAttribute>();
    A->SetAttributeNo(static_cast<Word>(AttributeCount() + 1));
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
    A->SetDataType(DataType);
    A->SetSubDataType(SubDataType);
    A->SetLength(static_cast<Word>(Length));
    A->SetScale(static_cast<Word>(Scale));
    A->SetSize(Size);
    A->SetDataSize(Size);
    A->SetFixed(Fixed);
    A->SetObjectType(ObjectType);
    A->SetOffset(FSize);
    FSize += Size;
    AddAttribute(std::move(A));
  }
  FDataType = dtObject;
  FBufferSize = FSize + AttributeCount();
  return Result;
}

}  // namespace qn
