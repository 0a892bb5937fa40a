/*
 * Turns a conversion status and the value at fault into message text, and puts the field name
 * before it for the mapping exception.
 */
#include "convert/RkDataTypeMap.h"

namespace qn {

String ConvertStatusMessage(TConvertStatus Status, StringView Value) {
  const auto Index = static_cast<size_t>(Status);
  // A status number past the table gives an empty text instead of a read beyond the array.
  if (Index >= static_cast<size_t>(ConvertStatusCount)) {
    return String();
  }
  StringView Text = ConvertStatusMessages[Index];
  String Result;
  const size_t Pos = Text.find(u"%s");
  if (Pos == StringView::npos) {
    Result.assign(Text);
    return Result;
  }
  Result.reserve(Text.size() - 2 + Value.size());
  Result.append(Text.substr(0, Pos));
  Result.append(Value);
  Result.append(Text.substr(Pos + 2));
  return Result;
}

EDataMappingError::EDataMappingError(StringView FieldName, TConvertStatus Status, StringView Value)
    : EDataTypeMappingError(u"Field: " + String(FieldName) + u"\r\n" + ConvertStatusMessage(Status, Value)) {}

}  // namespace qn
