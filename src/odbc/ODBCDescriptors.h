// The descriptor handle object.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "odbc/ODBCObject.h"

namespace qn {

class TODBCConnection;
class TODBCStatement;

// TODBCDescriptorType: the kind of a descriptor.
enum class TODBCDescriptorType : uint8_t { dtCustom = 0, dtARD = 1, dtAPD = 2, dtIRD = 3, dtIPD = 4 };

// TODBCDescriptors: an ODBC descriptor handle. Its parent is always the connection, also
// for the four descriptors a statement creates for itself (allocated automatically);
// dtCustom descriptors are allocated by the application.
class TODBCDescriptors : public TODBCObject {
 public:
  TODBCDescriptors(TODBCConnection &Owner, TODBCDescriptorType DescType);

  TODBCDescriptorType DescType() const noexcept { return FDescType; }
  // AllocType: SQL_DESC_ALLOC_USER for dtCustom, SQL_DESC_ALLOC_AUTO otherwise.
  SQLSMALLINT AllocType() const noexcept { return FAllocType; }
  TODBCConnection &Connection() const noexcept;
  // Statement: the owning statement of an IRD or IPD, else nullptr.
  TODBCStatement *Statement() const noexcept { return FStatement; }
  void SetStatement(TODBCStatement *Value) noexcept { FStatement = Value; }

 private:
  TODBCDescriptorType FDescType;
  SQLSMALLINT FAllocType;
  TODBCStatement *FStatement = nullptr;
};

}  // namespace qn
