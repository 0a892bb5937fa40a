// A stand-in for the coordinator's helper library, for the binding tests: its transaction
// dispenser begins transactions that record what is asked of them.
#include <cstring>

#include "session/MTSCall.h"

namespace {

using qn::ITransaction;
using qn::ITransactionDispenser;
using qn::TGUID;

// One global instance of this is shared by the functions below. Nothing here resets it, so counts
// carry over from one test to the next unless a test clears them through the pointer from
// FakeDtcLog.
struct TFakeDtcLog {
  int GetCalls;
  int LastOptions;
  int IidMatched;
  int Begins;
  int IsoLevel;
  int Commits;
  int Aborts;
  int TransactionReleases;
  int DispenserReleases;
  int FailBegin;  // set by a test: BeginTransaction fails with E_FAIL
};

TFakeDtcLog Log;

int32_t TxQueryInterface(ITransaction *, const TGUID *, void **) { return static_cast<int32_t>(0x80004002); }
uint32_t TxAddRef(ITransaction *) { return 1; }
// The objects handed out are statics, so a release is only counted and frees nothing; the returned
// 0 and the 1 from TxAddRef are fixed, not a real reference count.
uint32_t TxRelease(ITransaction *) {
  ++Log.TransactionReleases;
  return 0;
}
int32_t TxCommit(ITransaction *, int32_t, uint32_t, uint32_t) {
  ++Log.Commits;
  return 0;
}
int32_t TxAbort(ITransaction *, void *, int32_t, int32_t) {
  ++Log.Aborts;
  return 0;
}
int32_t TxInfo(ITransaction *, void *) { return 0; }

const qn::ITransactionVtbl TxVtbl = {TxQueryInterface, TxAddRef, TxRelease, TxCommit, TxAbort, TxInfo};
ITransaction Transaction = {&TxVtbl};

int32_t DsQueryInterface(ITransactionDispenser *, const TGUID *, void **) { return static_cast<int32_t>(0x80004002); }
uint32_t DsAddRef(ITransactionDispenser *) { return 1; }
uint32_t DsRelease(ITransactionDispenser *) {
  ++Log.DispenserReleases;
  return 0;
}
int32_t DsOptions(ITransactionDispenser *, void **) { return static_cast<int32_t>(0x80004001); }
int32_t DsBegin(ITransactionDispenser *, void *, int32_t IsoLevel, uint32_t, void *, ITransaction **Out) {
  // Checked before anything is recorded, so a refused begin leaves Begins, IsoLevel and the
  // caller's Out pointer as they were.
  if (Log.FailBegin != 0) {
    return static_cast<int32_t>(0x80004005);
  }
  ++Log.Begins;
  Log.IsoLevel = IsoLevel;
  *Out = &Transaction;
  return 0;
}

const qn::ITransactionDispenserVtbl DsVtbl = {DsQueryInterface, DsAddRef, DsRelease, DsOptions, DsBegin};
ITransactionDispenser Dispenser = {&DsVtbl};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) TFakeDtcLog *FakeDtcLog() { return &Log; }

__attribute__((visibility("default"))) int32_t DtcGetTransactionManagerEx(char *Host, char *TmName, const TGUID *Iid,
                                                                          uint32_t Options, void *Config,
                                                                          void **Object) {
  ++Log.GetCalls;
  Log.LastOptions = static_cast<int>(Options);
  // Becomes 1 only if the host, manager name and config are null and the interface id matches byte
  // for byte. The call succeeds and hands out the dispenser even when this is 0, so a test has to
  // look at the log to notice wrong arguments.
  Log.IidMatched = Host == nullptr && TmName == nullptr && Config == nullptr &&
                   std::memcmp(Iid, &qn::IID_ITransactionDispenser, sizeof(TGUID)) == 0;
  *Object = &Dispenser;
  return 0;
}

}  // extern "C"
