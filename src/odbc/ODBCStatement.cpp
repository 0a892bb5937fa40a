/*
 * Builds a statement with its four descriptors and publishes them as handles, then withdraws them
 * when the statement ends. Publishing comes last, when the back pointers are already set.
 */
#include "odbc/ODBCStatement.h"

#include "odbc/ODBCConnection.h"

namespace qn {

TODBCStatement::TODBCStatement(TODBCConnection &Owner)
    : TODBCObject(&Owner),
      FArd(std::make_unique<TODBCDescriptors>(Owner, TODBCDescriptorType::dtARD)),
      FApd(std::make_unique<TODBCDescriptors>(Owner, TODBCDescriptorType::dtAPD)),
      FIrd(std::make_unique<TODBCDescriptors>(Owner, TODBCDescriptorType::dtIRD)),
      FIpd(std::make_unique<TODBCDescriptors>(Owner, TODBCDescriptorType::dtIPD)) {
  FIrd->SetStatement(this);
  FIpd->SetStatement(this);
  try {
    // Publish may throw midway, leaving only some of the four published.
    for (TODBCDescriptors *D : {FArd.get(), FApd.get(), FIrd.get(), FIpd.get()}) {
      TODBCObject::Publish(*D);
    }
  } catch (...) {
    WithdrawDescriptors();  // the destructor does not run for a half-built object
    throw;
  }
}

// Runs before the unique_ptr members free the descriptors, so no published handle outlives its
// object.
TODBCStatement::~TODBCStatement() { WithdrawDescriptors(); }

void TODBCStatement::WithdrawDescriptors() noexcept {
  for (TODBCDescriptors *D : {FArd.get(), FApd.get(), FIrd.get(), FIpd.get()}) {
    TODBCObject::Withdraw(*D);
  }
}

TODBCConnection &TODBCStatement::Connection() const noexcept { return *static_cast<TODBCConnection *>(Parent()); }

}  // namespace qn
