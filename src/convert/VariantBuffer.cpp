// Where the payload of a variant lies, for the converters that copy it as bytes.
#include "convert/DataConverters.h"
#include "runtime/Variants.h"

namespace qn {

TConvertStatus TDataConverters::GetVariantBuffer(const Variant &Value, const void *&Buffer, Integer &Size) {
  Buffer = nullptr;
  Size = 0;
  const TVarType Type = Value.VarType();
  if (Type & varArray) {
    // Byte arrays keep their elements as one block; other element types are held as
    // variants and have no raw element data to hand out.
    const TVarArray *Array = Value.Array();
    if (Array == nullptr || Array->ElementType != varByte || Array->Bounds.empty()) {
      return TConvertStatus::csInvalidDataMapping;
    }
    Buffer = Array->Bytes.data();
    Size = Array->Bounds[0].ElementCount;
    return TConvertStatus::csSuccess;
  }
  switch (Type) {
    case varEmpty:
    case varNull:
      return TConvertStatus::csSuccess;
    case varSmallint:
    case varWord:
      Size = 2;
      break;
    case varInteger:
    case varSingle:
    case varLongWord:
      Size = 4;
      break;
    case varDouble:
    case varCurrency:
    case varDate:
    case varInt64:
    case varUInt64:
      Size = 8;
      break;
    case varBoolean:  // held in two bytes; the first is read
    case varShortInt:
    case varByte:
      Size = 1;
      break;
    case varOleStr:
    case varUString:
      Buffer = Value.UStr().c_str();
      Size = static_cast<Integer>((Value.UStr().size() + 1) * 2);  // with the terminator
      return TConvertStatus::csSuccess;
    case varString:
      Buffer = Value.AStr().c_str();
      Size = static_cast<Integer>(Value.AStr().size() + 1);
      return TConvertStatus::csSuccess;
    default:
      return TConvertStatus::csInvalidDataMapping;
  }
  Buffer = Value.ScalarData();
  return TConvertStatus::csSuccess;
}

}  // namespace qn
