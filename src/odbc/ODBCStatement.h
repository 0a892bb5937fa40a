// The statement handle object.
#pragma once

#include <memory>

#include "odbc/ODBCDescriptors.h"
#include "odbc/ODBCObject.h"

namespace qn {

class TODBCConnection;

// TODBCStatement: an ODBC statement handle; its parent is its connection. It owns its four
// descriptors (ARD, APD, IRD, IPD), whose parent is the connection too; they are live
// handles from the statement's construction to its destruction.
class TODBCStatement : public TODBCObject {
 public:
  explicit TODBCStatement(TODBCConnection &Owner);
  ~TODBCStatement() override;

  TODBCConnection &Connection() const noexcept;
  TODBCDescriptors &Ard() const noexcept { return *FArd; }
  TODBCDescriptors &Apd() const noexcept { return *FApd; }
  TODBCDescriptors &Ird() const noexcept { return *FIrd; }
  TODBCDescriptors &Ipd() const noexcept { return *FIpd; }

  // RowsProcessed: rows affected by the last command or row operation; -1 when none.
  Int64 RowsProcessed() const noexcept { return FRowsProcessed; }
  // RowCount: the number of records of the current result; 0 without one.
  Integer RowCount() const noexcept { return 0; }

 private:
  void WithdrawDescriptors() noexcept;

  std::unique_ptr<TODBCDescriptors> FArd;
  std::unique_ptr<TODBCDescriptors> FApd;
  std::unique_ptr<TODBCDescriptors> FIrd;
  std::unique_ptr<TODBCDescriptors> FIpd;
  Int64 FRowsProcessed = -1;
};

}  // namespace qn
