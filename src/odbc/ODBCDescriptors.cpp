/*
 * Ties a descriptor to its connection and fixes its allocation type when it is built.
 */
#include "odbc/ODBCDescriptors.h"

#include "odbc/ODBCConnection.h"

namespace qn {

TODBCDescriptors::TODBCDescriptors(TODBCConnection &Owner, TODBCDescriptorType DescType)
    : TODBCObject(&Owner),
      FDescType(DescType),
      FAllocType(DescType == TODBCDescriptorType::dtCustom ? SQL_DESC_ALLOC_USER : SQL_DESC_ALLOC_AUTO) {}

// The cast holds because the constructor takes only a TODBCConnection as parent.
TODBCConnection &TODBCDescriptors::Connection() const noexcept { return *static_cast<TODBCConnection *>(Parent()); }

}  // namespace qn
