/*
 * Starts the driver and creates and frees its handles. Start-up registers the data converters and
 * then publishes one environment class; new environments are created from it, connections from an
 * environment, and statements and descriptors from a connection. Until the class is published,
 * environment allocation fails, and the other allocations need a parent handle. Apart from
 * creating an environment, the work runs inside OdbcCall, which finds the object behind the handle
 * and passes it to the lambda.
 */
#include "odbc/api/ODBCDriver.h"

#include <atomic>
#include <mutex>
#include <sqlext.h>

#include "odbc/api/ODBCCall.h"
#include "odbc/ctype/ODBCDataConverters.h"
#include "odbc/dialect/ODBCRedshift.h"
#include "pg/PgDataTypeMap.h"

namespace qn {

namespace {

// Atomic because InitDriver may publish the class while other threads allocate. The object is not
// owned here, so it must outlive its registration.
std::atomic<const TODBCEnvironmentClass *> GEnvironmentClass{nullptr};

// There is no parent object that could hold an error record, so failures show only as SQL_ERROR.
SQLRETURN AllocEnvironment(SQLHANDLE *OutputHandle) noexcept {
  if (OutputHandle == nullptr) {
    return SQL_ERROR;
  }
  const TODBCEnvironmentClass *Class = RegisteredEnvironmentClass();
  if (Class == nullptr) {
    return SQL_ERROR;
  }
  // This path does not run under OdbcCall, so it must catch exceptions itself: one leaving a
  // noexcept function would end the process.
  try {
    *OutputHandle = TODBCObject::Register(Class->Create())->Handle();
    return SQL_SUCCESS;
  } catch (...) {
    return SQL_ERROR;
  }
}

// Serves statements and descriptors alike. The pointer is checked before the connection state, so
// a null OutputHandle on an unconnected connection reports HY009, not 08003.
SQLRETURN AllocOnConnection(TODBCConnection &C, SQLHANDLE *OutputHandle, bool Descriptor) {
  if (OutputHandle == nullptr) {
    C.AddError(TSQLState::ssHY009);
    return SQL_ERROR;
  }
  if (!C.Connected()) {
    C.AddError(TSQLState::ss08003);
    return SQL_ERROR;
  }
  // The cast gives both branches one common pointer type, without which the conditional would not
  // compile.
  TODBCObject *Obj = Descriptor ? static_cast<TODBCObject *>(C.CreateDescriptors()) : C.CreateStatement();
  *OutputHandle = Obj->Handle();
  return SQL_SUCCESS;
}

template <class T>
SQLRETURN FreeObject(SQLHANDLE Handle) noexcept {
  return OdbcCall(
      Handle,
      [](T &Obj) -> SQLRETURN {
        // The object is gone after this call; nothing that follows in the lambda may use it.
        TODBCObject::Free(&Obj);
        return SQL_SUCCESS;
      },
      TApiFrame::FreeHandle);
}

}  // namespace

void InitDriver(const TODBCEnvironmentClass &EnvironmentClass) {
  // The converters go into the process-wide registry once; a failed attempt is retried
  // by the next call, and the class is kept only once they are in.
  static std::once_flag Registered;
  std::call_once(Registered, [&EnvironmentClass] {
    EnvironmentClass.SQLODBCConverterManager().AddSQLODBCConvertersTo(PgConverterManager());
  });
  // Runs on every successful call: a second call with another class skips the converters but still
  // replaces the class for later environments.
  GEnvironmentClass.store(&EnvironmentClass);
}

const TODBCEnvironmentClass *RegisteredEnvironmentClass() noexcept { return GEnvironmentClass.load(); }

void StartDriver() noexcept {
  static std::once_flag Once;
  try {
    // The flag is set only when InitDriver returns normally; an exception leaves it clear and is
    // caught below, as it must not leave a noexcept function.
    std::call_once(Once, [] { InitDriver(TODBCRedshiftEnvironmentClass::Instance()); });
  } catch (...) {
    // Start-up failures are not reported; allocations fail from now on.
  }
}

// The output is nulled before anything else, so each failing path leaves a null handle without
// clearing it itself. The type then decides which class of parent InputHandle must be.
SQLRETURN OdbcAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE *OutputHandle) noexcept {
  if (OutputHandle != nullptr) {
    *OutputHandle = SQL_NULL_HANDLE;
  }
  switch (HandleType) {
    case SQL_HANDLE_ENV:
      return AllocEnvironment(OutputHandle);
    case SQL_HANDLE_DBC:
      return OdbcCall(
          InputHandle,
          [&](TODBCEnvironment &E) -> SQLRETURN {
            if (OutputHandle == nullptr) {
              E.AddError(TSQLState::ssHY009);
              return SQL_ERROR;
            }
            // 0 means that the application has not yet chosen an ODBC version, which must precede
            // the first connection.
            if (E.Version() == 0) {
              E.AddError(TSQLState::ssHY010);
              return SQL_ERROR;
            }
            *OutputHandle = E.CreateConnection()->Handle();
            return SQL_SUCCESS;
          },
          TApiFrame::AllocHandle);
    case SQL_HANDLE_STMT:
    case SQL_HANDLE_DESC:
      // One lambda covers both types; HandleType selects what AllocOnConnection creates.
      return OdbcCall(
          InputHandle,
          [&](TODBCConnection &C) { return AllocOnConnection(C, OutputHandle, HandleType == SQL_HANDLE_DESC); },
          TApiFrame::AllocHandle);
    default:
      // An unknown type gives no object to record on, so only the return code tells.
      return SQL_ERROR;
  }
}

SQLRETURN OdbcFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) noexcept {
  switch (HandleType) {
    case SQL_HANDLE_ENV:
      return FreeObject<TODBCEnvironment>(Handle);
    case SQL_HANDLE_DBC:
      return OdbcCall(
          Handle,
          [](TODBCConnection &C) -> SQLRETURN {
            // Its statements go with it: not while a call works on one of them.
            if (!C.BeginClose()) {
              C.AddError(TSQLState::ssHY010, u"A statement of the connection is running on another thread");
              return SQL_ERROR;
            }
            // Must follow a successful BeginClose: freeing earlier could destroy a statement that
            // another thread is still using.
            TODBCObject::Free(&C);
            return SQL_SUCCESS;
          },
          TApiFrame::FreeHandle);
    case SQL_HANDLE_STMT:
      return OdbcCall(
          Handle,
          [](TODBCStatement &S) -> SQLRETURN {
            // Other calls on the statement must have finished before it is destroyed, so the wait
            // has to stay ahead of Free.
            S.WaitForOtherCalls(0);
            TODBCObject::Free(&S);
            return SQL_SUCCESS;
          },
          TApiFrame::FreeHandle);
    case SQL_HANDLE_DESC:
      return OdbcCall(
          Handle,
          [](TODBCDescriptors &D) -> SQLRETURN {
            // An automatically allocated descriptor belongs to its statement; freeing it here
            // would leave the statement with a dead pointer. Only the explicitly allocated ones go
            // on to Free.
            if (D.AllocType() == SQL_DESC_ALLOC_AUTO) {
              D.AddError(TSQLState::ssHY017);
              return SQL_ERROR;
            }
            TODBCObject::Free(&D);
            return SQL_SUCCESS;
          },
          TApiFrame::FreeHandle);
    default:
      return SQL_ERROR;
  }
}

}  // namespace qn
