/*
 * Turns an environment class into live environment handles and answers the environment-level
 * attribute calls. A class object creates the environment, the environment asks that same class
 * for its connection class, and new connections enter the handle tree through Register. An unknown
 * attribute or a refused version becomes a diagnostic record on the handle. The version stored
 * here is the one that child handles fall back on when they choose their SQLSTATE codes.
 */
#include "odbc/handles/ODBCEnvironment.h"

#include <cstring>
#include <sqlext.h>

#include "odbc/api/ODBCCall.h"
#include "odbc/ctype/ODBCDataConverters.h"
#include "odbc/handles/ODBCConnection.h"
#include "platform/Module.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

// The SQL_ATTR_DRIVER_UNICODE_TYPE attribute: the driver's wide characters are UTF-16.
constexpr SQLINTEGER AttrDriverUnicodeType = 1065;

// Decimal digits of Value with at least two digits.
String TwoDigits(Integer Value) {
  // Widened before the negation, so that the lowest Integer does not overflow. For -5 the digits
  // are "5", padded to "05" and returned as "-05".
  String Digits = IntToStr(Value < 0 ? -static_cast<Int64>(Value) : Value);
  if (Digits.size() < 2) {
    Digits.insert(Digits.begin(), u'0');
  }
  return Value < 0 ? u"-" + Digits : Digits;
}

}  // namespace

String DriverVersionText(StringView ProductVersion) {
  Integer Parts[4] = {0, 0, 0, 0};
  size_t Start = 0;
  for (Integer &Part : Parts) {
    // Start lies one past the end once the last part has been read, so the remaining parts keep
    // their 0. For "3." Start equals the size, and an empty second part is read.
    if (Start > ProductVersion.size()) {
      break;
    }
    size_t Dot = ProductVersion.find(u'.', Start);
    StringView Text = ProductVersion.substr(Start, Dot == StringView::npos ? StringView::npos : Dot - Start);
    if (!TryStrToInt(Text, Part)) {
      Part = 0;
    }
    Start = Dot == StringView::npos ? ProductVersion.size() + 1 : Dot + 1;
  }
  return TwoDigits(Parts[0]) + u"." + TwoDigits(Parts[1]) + u"." + TwoDigits(Parts[2]) + TwoDigits(Parts[3]);
}

std::unique_ptr<TODBCEnvironment> TODBCEnvironmentClass::Create() const {
  return std::make_unique<TODBCEnvironment>(*this);
}

const TSQLODBCConverterManager &TODBCEnvironmentClass::SQLODBCConverterManager() const {
  return TSQLODBCConverterManager::Instance();
}

String TODBCEnvironmentClass::DbmsName() const {
  QN_ASSERT(false, u"The DbmsName function must be overriden");
  return String();
}

String TODBCEnvironmentClass::DriverName() const {
  AnsiString Path = GetThisModulePath();
  size_t Slash = Path.rfind('/');
  return Utf8ToString(Slash == AnsiString::npos ? AnsiStringView(Path) : AnsiStringView(Path).substr(Slash + 1));
}

TODBCEnvironment::TODBCEnvironment(const TODBCEnvironmentClass &Class) : TODBCObject(nullptr), FClass(Class) {}

// Children go while FODBCDSN and FODBCSetup still exist; the base destructor runs after these
// members are gone.
TODBCEnvironment::~TODBCEnvironment() { FreeChildren(); }

TODBCConnection *TODBCEnvironment::GetConnection(Integer Index) const {
  return static_cast<TODBCConnection *>(GetChildItem(Index));
}

TODBCConnection *TODBCEnvironment::CreateConnection() {
  return TODBCObject::Register(FClass.GetConnectionClass().Create(*this));
}

void TODBCEnvironment::GetAttr(SQLINTEGER Attribute, SQLPOINTER Value) {
  SQLINTEGER Answer = 0;
  switch (Attribute) {
    case SQL_ATTR_ODBC_VERSION:
      Answer = Version();
      break;
    case SQL_ATTR_CP_MATCH:
      Answer = SQL_CP_STRICT_MATCH;
      break;
    case AttrDriverUnicodeType:
      Answer = 1;
      break;
    case SQL_ATTR_OUTPUT_NTS:
      Answer = SQL_TRUE;
      break;
    default:
      AddError(TSQLState::ssHYC00);
      return;
  }
  // Checked after the switch, so an unknown attribute gives HYC00 whatever Value is.
  CheckOutPointer(Value, "Value");
  std::memcpy(Value, &Answer, sizeof(Answer));
}

void TODBCEnvironment::SetAttr(SQLINTEGER Attribute, SQLPOINTER Value) {
  // ODBC passes an integer attribute in the pointer itself: the pointer value 3 is the number 3,
  // and nothing is read through it.
  const auto Number = static_cast<Integer>(reinterpret_cast<intptr_t>(Value));
  switch (Attribute) {
    case SQL_ATTR_ODBC_VERSION:
      if (Number == SQL_OV_ODBC2 || Number == SQL_OV_ODBC3 || Number == SQL_OV_ODBC3_80) {
        FVersion.store(Number, std::memory_order_relaxed);
      } else {
        AddError(TSQLState::ssHY024);
      }
      return;
    case SQL_ATTR_CP_MATCH:
    case SQL_ATTR_OUTPUT_NTS:
      return;
    default:
      AddError(TSQLState::ssHYC00);
      return;
  }
}

}  // namespace qn
