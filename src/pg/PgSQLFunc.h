// Server function calls by OID (the FunctionCall message) and the function OIDs of the
// server's large-object interface.
#pragma once

#include <vector>

#include "runtime/System.h"

namespace qn {

enum class TPgSQLFuncDataType : uint8_t { fdtInteger = 0, fdtBuffer = 1 };

// TPgSQLFuncParam: one argument or the result of a server function. For a buffer,
// VPointer is the caller's memory and Size its byte count; for a buffer result Size on entry
// is the capacity of VPointer, on return the size the server sent (-1 for NULL).
struct TPgSQLFuncParam {
  bool IsNull = false;
  Integer Size = 0;
  TPgSQLFuncDataType DataType = TPgSQLFuncDataType::fdtInteger;
  Integer VInteger = 0;
  void *VPointer = nullptr;
};

using TPgSQLFuncParams = std::vector<TPgSQLFuncParam>;

// TPgSQLLargeObjectsAPI: the OIDs of the large-object functions in pg_catalog; 0 until
// found (lo_write and lo_read hold lowrite and loread).
struct TPgSQLLargeObjectsAPI {
  Integer lo_creat = 0;
  Integer lo_create = 0;
  Integer lo_open = 0;
  Integer lo_write = 0;
  Integer lo_read = 0;
  Integer lo_lseek = 0;
  Integer lo_tell = 0;
  Integer lo_close = 0;
  Integer lo_unlink = 0;
  Integer lo_truncate = 0;
};

}  // namespace qn
