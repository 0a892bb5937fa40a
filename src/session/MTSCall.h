// The binding of the distributed-transaction coordinator's helper library ("xolehlp.dll",
// export DtcGetTransactionManagerEx), loaded by name the first time a distributed transaction
// starts, and the coordinator interfaces a distributed transaction calls.
//
// Linux has no such coordinator: loading fails with "Can not find xolehlp.dll", and that is
// all a distributed transaction ever gets to here.
#pragma once

#include <cstdint>

#include "runtime/Guid.h"
#include "runtime/System.h"

namespace qn {

constexpr char DtcLibraryName[] = "xolehlp.dll";

// The coordinator's COM interfaces in their published vtable layout (IUnknown first), called
// with the platform's C calling convention. Status codes are HRESULTs: negative means failure.
struct ITransaction;
struct ITransactionVtbl {
  int32_t (*QueryInterface)(ITransaction *Self, const TGUID *Iid, void **Object);
  uint32_t (*AddRef)(ITransaction *Self);
  uint32_t (*Release)(ITransaction *Self);
  int32_t (*Commit)(ITransaction *Self, int32_t Retaining, uint32_t GrfTC, uint32_t GrfRM);
  int32_t (*Abort)(ITransaction *Self, void *Reason, int32_t Retaining, int32_t Async);
  int32_t (*GetTransactionInfo)(ITransaction *Self, void *Info);
};
struct ITransaction {
  const ITransactionVtbl *Vtbl;
};

struct ITransactionDispenser;
struct ITransactionDispenserVtbl {
  int32_t (*QueryInterface)(ITransactionDispenser *Self, const TGUID *Iid, void **Object);
  uint32_t (*AddRef)(ITransactionDispenser *Self);
  uint32_t (*Release)(ITransactionDispenser *Self);
  int32_t (*GetOptionsObject)(ITransactionDispenser *Self, void **Options);
  int32_t (*BeginTransaction)(ITransactionDispenser *Self, void *Outer, int32_t IsoLevel, uint32_t IsoFlags,
                              void *Options, ITransaction **Transaction);
};
struct ITransactionDispenser {
  const ITransactionDispenserVtbl *Vtbl;
};

// {3A6AD9E1-23B9-11CF-AD60-00AA00A74CCD}
inline constexpr TGUID IID_ITransactionDispenser = {
    0x3A6AD9E1, 0x23B9, 0x11CF, {0xAD, 0x60, 0x00, 0xAA, 0x00, 0xA7, 0x4C, 0xCD}};

// TDtcGetTransactionManagerEx: host name, transaction-manager name, interface id, options,
// configuration parameters, out interface.
using TDtcGetTransactionManagerEx = int32_t (*)(char *Host, char *TmName, const TGUID *Iid, uint32_t Options,
                                                void *ConfigParams, void **Object);

// LoadDtcLibrary: loads LibraryName (by the loader's search unless it holds a slash) once per
// process, serialised by a lock, and binds DtcGetTransactionManagerEx to its export of that
// name; without the export the stand-by stays. Throws Exception "Can not find <LibraryName>"
// when the library cannot be loaded; nothing changes then and a later call tries again.
void LoadDtcLibrary(const char *LibraryName = DtcLibraryName);
// FreeDtcLibrary: unloads a loaded library and returns to the stand-by. Also run at unload.
void FreeDtcLibrary() noexcept;
bool DtcLibraryLoaded() noexcept;

// DtcGetTransactionManagerEx: calls the bound export; before a load (or when the library lacks
// it) throws Exception "Function is not linked".
int32_t DtcGetTransactionManagerEx(char *Host, char *TmName, const TGUID &Iid, uint32_t Options, void *ConfigParams,
                                   void **Object);

}  // namespace qn
