/*
 * Creates connection handles and their children, resolves the ODBC version in force, and answers
 * SQLGetFunctions from tables of id ranges. A connection class makes the connection under an
 * environment; that connection then makes statements and descriptors, which pass through Register
 * before they are handed out.
 */
#include "odbc/ODBCConnection.h"

#include <sqlext.h>

#include "odbc/ODBCDescriptors.h"
#include "odbc/ODBCEnvironment.h"
#include "odbc/ODBCStatement.h"
#include "odbc/OdbcCall.h"

namespace qn {

// The connection keeps a reference to this class object, which must therefore outlive it.
std::unique_ptr<TODBCConnection> TODBCConnectionClass::Create(TODBCEnvironment &Owner) const {
  return std::make_unique<TODBCConnection>(*this, Owner);
}

TODBCConnection::TODBCConnection(const TODBCConnectionClass &Class, TODBCEnvironment &Owner)
    : TODBCObject(&Owner), FClass(Class) {}

// Children are freed here, while the connection's own members still exist, since they are built
// with a reference to it.
TODBCConnection::~TODBCConnection() { FreeChildren(); }

// The cast holds because the constructor accepts just a TODBCEnvironment as parent.
TODBCEnvironment &TODBCConnection::Environment() const noexcept { return *static_cast<TODBCEnvironment *>(Parent()); }

Integer TODBCConnection::Behavior() const noexcept {
  // Zero means not set: with 0 stored and an environment version of 3 the answer is 3, with 2
  // stored it is 2.
  Integer Value = FBehavior.load(std::memory_order_relaxed);
  return Value != 0 ? Value : Environment().Version();
}

void TODBCConnection::SetBehavior(Integer Value) {
  if (Value != 0 && Value != 2 && Value != 3) {
    throw Exception(u"Invalid ODBC version");
  }
  FBehavior.store(Value, std::memory_order_relaxed);
}

TODBCStatement *TODBCConnection::CreateStatement() {
  return TODBCObject::Register(std::make_unique<TODBCStatement>(*this));
}

TODBCDescriptors *TODBCConnection::CreateDescriptors() {
  return TODBCObject::Register(std::make_unique<TODBCDescriptors>(*this, TODBCDescriptorType::dtCustom));
}

namespace {

struct TIdRange {
  SQLUSMALLINT Low;
  SQLUSMALLINT High;
};

// The function ids each form of SQLGetFunctions reports. The three differ on purpose:
// 17 and 21 (cursor names) are missing from the bitmap, 6 from the 100-entry array.
constexpr TIdRange BitmapFunctions[] = {{4, 9},   {11, 13}, {16, 16},     {18, 20},     {24, 24},    {40, 41},
                                        {43, 45}, {47, 49}, {52, 54},     {56, 56},     {58, 63},    {65, 68},
                                        {70, 70}, {72, 72}, {1001, 1012}, {1014, 1014}, {1016, 1021}};
constexpr TIdRange ArrayFunctions[] = {{4, 5},   {7, 9},   {11, 13}, {16, 21}, {24, 24}, {40, 41}, {43, 45},
                                       {47, 49}, {52, 54}, {56, 56}, {58, 63}, {65, 68}, {70, 70}, {72, 72}};
constexpr TIdRange SingleFunctions[] = {{4, 9},   {11, 13},     {16, 21},     {24, 24},    {40, 41}, {43, 45},
                                        {47, 49}, {52, 54},     {56, 56},     {58, 63},    {65, 68}, {70, 70},
                                        {72, 72}, {1001, 1012}, {1014, 1014}, {1016, 1021}};

template <size_t N>
bool InIdRanges(const TIdRange (&Ranges)[N], SQLUSMALLINT Id) {
  for (const TIdRange &R : Ranges) {
    if (Id >= R.Low && Id <= R.High) {
      return true;
    }
  }
  return false;
}

}  // namespace

void TODBCConnection::GetFunctions(SQLUSMALLINT FunctionId, SQLUSMALLINT *Supported) {
  CheckOutPointer(Supported, "Supported");
  if (FunctionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
    // Cleared first, since the loop below sets bits and leaves the others as they are.
    for (size_t I = 0; I < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE; ++I) {
      Supported[I] = 0;
    }
    for (const TIdRange &R : BitmapFunctions) {
      for (unsigned F = R.Low; F <= R.High; ++F) {
        // One bit per id, 16 to a word: id 1001 sets bit 9 of word 62.
        Supported[F >> 4] = static_cast<SQLUSMALLINT>(Supported[F >> 4] | (1u << (F & 0xF)));
      }
    }
  } else if (FunctionId == SQL_API_ALL_FUNCTIONS) {
    for (size_t I = 0; I < 100; ++I) {
      Supported[I] = 0;
    }
    // The ids index the array directly, so a range may not go beyond 99; the highest here is 72.
    for (const TIdRange &R : ArrayFunctions) {
      for (unsigned F = R.Low; F <= R.High; ++F) {
        Supported[F] = SQL_TRUE;
      }
    }
  } else {
    *Supported = InIdRanges(SingleFunctions, FunctionId) ? SQL_TRUE : SQL_FALSE;
  }
}

}  // namespace qn
