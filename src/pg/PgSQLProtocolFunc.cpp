// Server function calls and the large-object interface built on them.
#include <limits>

#include "pg/PgSQLProtocol.h"
#include "pg/PgSQLResultSet.h"

namespace qn {

namespace {

// InitLargeObjectsAPI reads the name from column 0 and the OID from column 1, so this column order
// is fixed. The schema condition keeps a function of the same name in another schema from being
// picked up.
constexpr const char16_t *LargeObjectFunctionsSQL =
    u"select proname, oid from pg_catalog.pg_proc where proname in ('lo_open','lo_close', 'lo_creat','lo_create', "
    u"'lo_unlink', 'lo_lseek','lo_tell','loread','lowrite','lo_truncate') and pronamespace = (select oid from "
    u"pg_catalog.pg_namespace where nspname = 'pg_catalog')";

// Holds the protocol's lock for a scope, so an exception releases it as well. Copying is disabled
// because a second owner would unlock twice.
struct TProtocolLock {
  explicit TProtocolLock(TPgSQLProtocol &P) : FP(P) { FP.Lock(); }
  ~TProtocolLock() { FP.Unlock(); }
  TProtocolLock(const TProtocolLock &) = delete;
  TProtocolLock &operator=(const TProtocolLock &) = delete;
  TPgSQLProtocol &FP;
};

}  // namespace

void TPgSQLProtocol::CallServerFunc(Integer, const TPgSQLFuncParams &, TPgSQLFuncParam &) {
  throw EAssertionFailed("Server function calls are not available on this protocol");
}

// Sends each value as a 4-byte parameter. OutParam is written only after CallServerFunc returns,
// so an exception leaves the caller's variable as it was.
void TPgSQLProtocol::CallServerFuncInt(Integer FuncOID, std::initializer_list<Integer> InParams, Integer &OutParam) {
  TPgSQLFuncParams Params;
  Params.reserve(InParams.size());
  for (Integer V : InParams) {
    TPgSQLFuncParam P;
    P.Size = 4;
    P.VInteger = V;
    Params.push_back(P);
  }
  TPgSQLFuncParam Out;
  Out.VInteger = OutParam;
  CallServerFunc(FuncOID, Params, Out);
  OutParam = Out.VInteger;
}

// Resolves the OIDs of the server's large-object functions, since CallServerFunc addresses a
// function by OID and not by name. Each lo_ method calls this first; once the table exists, the
// call returns without a query.
void TPgSQLProtocol::InitLargeObjectsAPI() {
  if (FIsRedshiftServer) {
    // Redshift has no large objects; nothing is sent.
    throw EPgError(TPgSeverity::sError, u"Large objects are not supported by Redshift");
  }
  if (FLargeObjectsAPI) {
    return;
  }
  TProtocolLock Locked(*this);
  FLargeObjectsAPI = std::make_unique<TPgSQLLargeObjectsAPI>();
  // The minor version counts only for major version 7: 7.2 is refused, while 7.3 and 8.0 pass.
  if (!(FMajorServerVersion > 7 || (FMajorServerVersion == 7 && FMinorServerVersion >= 3))) {
    throw EAssertionFailed("Large objects need a server of version 7.3 or later");
  }
  TPgSQLResultSet RS(*this);
  RS.Open(LargeObjectFunctionsSQL);
  if (RS.FieldsCount() < 2) {
    return;
  }
  TPgSQLLargeObjectsAPI &Api = *FLargeObjectsAPI;
  // Pairs a server function name with the field that receives its OID. The two can differ: loread
  // fills lo_read and lowrite fills lo_write. A new entry also needs its name in
  // LargeObjectFunctionsSQL, or no row arrives for it.
  struct TSlot {
    const char16_t *Name;
    Integer TPgSQLLargeObjectsAPI::*Field;
  };
  static constexpr TSlot Slots[] = {
      {u"lo_creat", &TPgSQLLargeObjectsAPI::lo_creat},   {u"lo_create", &TPgSQLLargeObjectsAPI::lo_create},
      {u"lo_open", &TPgSQLLargeObjectsAPI::lo_open},     {u"lowrite", &TPgSQLLargeObjectsAPI::lo_write},
      {u"loread", &TPgSQLLargeObjectsAPI::lo_read},      {u"lo_lseek", &TPgSQLLargeObjectsAPI::lo_lseek},
      {u"lo_tell", &TPgSQLLargeObjectsAPI::lo_tell},     {u"lo_close", &TPgSQLLargeObjectsAPI::lo_close},
      {u"lo_unlink", &TPgSQLLargeObjectsAPI::lo_unlink}, {u"lo_truncate", &TPgSQLLargeObjectsAPI::lo_truncate},
  };
  for (Integer Row = 0; Row < RS.RecordsCount(); ++Row) {
    const String &Name = RS.GetValue(0, Row);
    // An OID is unsigned; the function call carries its 32 bits.
    Cardinal OID = 0;
    // Parsed as unsigned because an OID may exceed the Integer range: 3000000000 is stored as
    // -1294967296, which has the same 32 bits. A row whose OID does not parse is skipped.
    if (!TryStrToUInt(RS.GetValue(1, Row), OID)) {
      continue;
    }
    for (const TSlot &S : Slots) {
      if (Name == S.Name) {
        Api.*S.Field = static_cast<Integer>(OID);
      }
    }
  }
}

// Calls the server's lo_creat, the function that takes a mode. The result is the new object's OID
// as 32 bits, so a large one shows as negative.
Integer TPgSQLProtocol::lo_create(Integer Mode) {
  InitLargeObjectsAPI();
  Integer R = 0;
  CallServerFuncInt(FLargeObjectsAPI->lo_creat, {Mode}, R);
  return R;
}

// Takes the object's OID and returns the descriptor that reading, writing, seeking, truncating and
// closing expect as ObjHandle.
Integer TPgSQLProtocol::lo_open(Integer ObjOID, Integer Mode) {
  InitLargeObjectsAPI();
  Integer R = 0;
  CallServerFuncInt(FLargeObjectsAPI->lo_open, {ObjOID, Mode}, R);
  return R;
}

Integer TPgSQLProtocol::lo_write(Integer ObjHandle, const void *Buffer, Integer Count) {
  // Checked before anything is sent. A null Buffer is accepted when Count is 0.
  if (Count < 0 || (Count > 0 && Buffer == nullptr)) {
    throw EAssertionFailed("Invalid large-object write");
  }
  InitLargeObjectsAPI();
  TPgSQLFuncParams Params(2);
  Params[0].Size = 4;
  Params[0].VInteger = ObjHandle;
  Params[1].DataType = TPgSQLFuncDataType::fdtBuffer;
  Params[1].Size = Count;
  // VPointer also serves output buffers and is therefore not const. The bytes are not copied here,
  // so Buffer must stay valid until CallServerFunc returns.
  Params[1].VPointer = const_cast<void *>(Buffer);
  TPgSQLFuncParam Out;
  CallServerFunc(FLargeObjectsAPI->lo_write, Params, Out);
  return Out.VInteger;
}

Integer TPgSQLProtocol::lo_read(Integer ObjHandle, void *Buffer, Integer Count) {
  if (Count < 0 || (Count > 0 && Buffer == nullptr)) {
    throw EAssertionFailed("Invalid large-object read");
  }
  InitLargeObjectsAPI();
  TPgSQLFuncParams Params(2);
  Params[0].Size = 4;
  Params[0].VInteger = ObjHandle;
  Params[1].Size = 4;
  Params[1].VInteger = Count;
  TPgSQLFuncParam Out;
  Out.DataType = TPgSQLFuncDataType::fdtBuffer;
  // Size goes in as the room in Buffer and comes back as the length of the result.
  Out.Size = Count;
  Out.VPointer = Buffer;
  CallServerFunc(FLargeObjectsAPI->lo_read, Params, Out);
  // A negative size is reported as 0, so the caller gets a byte count that is never below zero.
  return Out.Size < 0 ? 0 : Out.Size;
}

Integer TPgSQLProtocol::lo_lseek(Integer ObjHandle, Integer Offset, Integer Origin) {
  InitLargeObjectsAPI();
  Integer R = 0;
  CallServerFuncInt(FLargeObjectsAPI->lo_lseek, {ObjHandle, Offset, Origin}, R);
  return R;
}

Integer TPgSQLProtocol::lo_tell(Integer ObjHandle) {
  InitLargeObjectsAPI();
  Integer R = 0;
  CallServerFuncInt(FLargeObjectsAPI->lo_tell, {ObjHandle}, R);
  return R;
}

Integer TPgSQLProtocol::lo_close(Integer ObjHandle) {
  InitLargeObjectsAPI();
  Integer R = 0;
  CallServerFuncInt(FLargeObjectsAPI->lo_close, {ObjHandle}, R);
  return R;
}

// Takes the object's OID, not a descriptor from lo_open.
Integer TPgSQLProtocol::lo_unlink(Integer ObjOID) {
  InitLargeObjectsAPI();
  Integer R = 0;
  CallServerFuncInt(FLargeObjectsAPI->lo_unlink, {ObjOID}, R);
  return R;
}

Integer TPgSQLProtocol::lo_truncate(Integer ObjHandle, Integer Size) {
  InitLargeObjectsAPI();
  // A zero OID names no function, so no call is sent and the object keeps its size.
  if (FLargeObjectsAPI->lo_truncate == 0) {
    return 0;
  }
  Integer R = 0;
  CallServerFuncInt(FLargeObjectsAPI->lo_truncate, {ObjHandle, Size}, R);
  return R;
}

}  // namespace qn
