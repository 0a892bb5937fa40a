// TPgSQLLargeObject: a blob whose content lives in a server large object named by its OID,
// read and written through the server's large-object functions. Cached (the default), the
// content is read into the blob's pieces and written back whole; uncached, every read and
// write goes to the server. Server work needs an open transaction.
#pragma once

#include "rowstore/CompressedBlob.h"

namespace qn {

class TPgSQLConnection;
class TPgSQLProtocol;

class TPgSQLLargeObject : public TCompressedBlob {
 public:
  // Server open modes (INV_READ | INV_WRITE, INV_WRITE) and seek origins.
  static constexpr Integer ReadWriteMode = 0x40000 | 0x20000;
  static constexpr Integer WriteOnlyMode = 0x20000;
  static constexpr Integer SeekSet = 0;
  static constexpr Integer SeekEnd = 2;

  // Connection: not owned; must outlive the server work of the object.
  explicit TPgSQLLargeObject(TPgSQLConnection *Connection);
  ~TPgSQLLargeObject() override;

  virtual TPgSQLConnection *Connection() const { return FConnection; }
  void SetConnection(TPgSQLConnection *Value) noexcept { FConnection = Value; }
  Integer OID() const noexcept { return FOID; }
  // SetOID: a new value closes the open object and keeps the previous OID as OldOID.
  void SetOID(Integer Value);
  Integer OldOID() const noexcept { return FOldOID; }
  bool Cached() const noexcept { return FCached; }
  void SetCached(bool Value) noexcept { FCached = Value; }
  bool IsCreated() const noexcept { return FOID != 0; }
  // IsOpened: a server descriptor is open (it ends with the transaction that opened it).
  bool IsOpened() const noexcept;

  // Server operations. Each raises "Connection is not defined", "Connection is not
  // connected" or "Active transaction is required for operations with large objects"
  // before anything is sent, and the server's errors after.
  void CreateObject();
  void OpenObject();
  // CloseObject: closes the server descriptor; failures are ignored.
  void CloseObject() noexcept;
  void UnlinkObject();
  // ReadBlob: the whole server content into the pieces; the object is closed afterwards.
  void ReadBlob();
  // WriteBlob (cached only): the pieces to the server object, which is then cut to their
  // length; the object is closed afterwards.
  void WriteBlob();
  void Disconnect() noexcept { CloseObject(); }

  TBlob *CreateClone() const override;
  Cardinal GetSize() override;
  void SetSize(Cardinal Value) override;
  void FreeBlob() override { CloseObject(); }
  Cardinal Read(Cardinal Position, Cardinal Count, void *Dest) override;
  void Write(Cardinal Position, Cardinal Count, const void *Source) override;
  void Clear() override;
  void Truncate(Cardinal NewSize) override;
  void Commit() override;
  void Cancel() override;

 private:
  TPgSQLProtocol &CheckedProtocol() const;
  void EnsureCreated();
  void EnsureOpen();
  void Seek(Integer Offset, Integer Origin);

  TPgSQLConnection *FConnection;
  Integer FOID = 0;
  Integer FOldOID = 0;
  Integer FObjHandle = 0;
  bool FIsOpened = false;
  // The protocol's TransactionEnds when the descriptor was opened.
  UInt64 FOpenedIn = 0;
  bool FIsRead = false;
  Cardinal FPosition = 0;
  bool FCached = true;
};

}  // namespace qn
