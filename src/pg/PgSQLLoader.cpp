#include "pg/PgSQLLoader.h"

#include "base/Encoding.h"
#include "sqltext/SQLInfo.h"
#include "pg/PgBinaryConverter.h"
#include "pg/PgSQLCommand.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLProtocol30.h"
#include "pg/PgSQLRecordSet.h"
#include "pg/PgTextConverter.h"
#include "session/RkProps.h"

namespace qn {

namespace {

// The signature, flags and header-extension length that open a binary COPY stream.
constexpr uint8_t BinarySignature[11] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', 0xFF, '\r', '\n', 0};
constexpr uint8_t TextEndMarker[3] = {'\\', '.', '\n'};

}  // namespace

TPgSQLLoader::TPgSQLLoader() = default;

TPgSQLLoader::~TPgSQLLoader() {
  if (!FPrepared || FConnection == nullptr) {
    return;
  }
  try {
    Protocol().PutCopyFail(u"The load was abandoned");
  } catch (...) {
    // The connection reports its own state on its next use.
  }
}

void TPgSQLLoader::SetBufferSize(Integer Value) {
  if (Value < 1) {
    throw EAssertionFailed("Invalid buffer size");
  }
  FBufferSize = Value;
}

TPgSQLLoaderColumn &TPgSQLLoader::AddColumn(const String &Name, Word DataType, Word SubDataType) {
  TPgSQLLoaderColumn C;
  C.Name = Name;
  C.DataType = DataType;
  C.SubDataType = SubDataType;
  FColumns.push_back(C);
  return FColumns.back();
}

void TPgSQLLoader::CheckTableName() const {
  if (Trim(FTableName).empty()) {
    throw Exception(u"TableName must be defined");
  }
}

TPgSQLProtocol30 &TPgSQLLoader::Protocol() const {
  if (FConnection == nullptr || !FConnection->GetConnected()) {
    throw Exception(u"Connection is not connected");
  }
  auto *P = dynamic_cast<TPgSQLProtocol30 *>(FConnection->GetProtocol());
  if (P == nullptr) {
    throw EAssertionFailed("COPY needs protocol 3.0");
  }
  return *P;
}

void TPgSQLLoader::CreateColumns() {
  CheckTableName();
  if (FConnection == nullptr) {
    throw Exception(u"Connection is not defined");
  }
  FColumns.clear();
  TPgSQLRecordSet R;
  R.SetConnection(FConnection);
  R.SetProp(prFetchAll, true);
  R.SetSQL(u"SELECT * FROM " + FTableName + u" WHERE 1=0");
  R.Open();
  struct TCloseAtEnd {
    TPgSQLRecordSet &R;
    ~TCloseAtEnd() {
      try {
        R.Close();
      } catch (...) {
      }
    }
  } CloseAtEnd{R};
  for (Integer I = 0; I < R.Fields().Count(); ++I) {
    const TFieldDesc &F = *R.Fields()[I];
    if (F.ReadOnly()) {
      continue;
    }
    TPgSQLLoaderColumn &C = AddColumn(F.Name(), F.DataType(), F.SubDataType());
    C.ActualFieldNo = I;
  }
}

String TPgSQLLoader::CopySQL(bool Binary) {
  const TSQLInfo &Info = FConnection->GetSQLInfo();
  String SQL = u"COPY ";
  if (Binary) {
    SQL += u"BINARY ";
  }
  SQL += Info.NormalizeName(FTableName, false, false);
  SQL += u"(";
  for (size_t I = 0; I < FColumns.size(); ++I) {
    if (I > 0) {
      SQL += u", ";
    }
    SQL += Info.NormalizeName(FColumns[I].Name, FQuoteNames, false);
  }
  SQL += u") FROM STDIN";
  return SQL;
}

void TPgSQLLoader::Reset() {
  FRowValues.clear();
  FPrepared = false;
  FBlockOpened = false;
  FNet = nullptr;
  FLastRow = -1;
  FLoadedRows = 0;
  FCopyDataMessages = 0;
}

void TPgSQLLoader::Prepare() {
  CheckTableName();
  if (FPrepared) {
    throw EAssertionFailed("The load is already prepared");
  }
  if (FColumns.empty()) {
    throw Exception(u"No columns to load");
  }
  TPgSQLProtocol30 &P = Protocol();
  if (P.IsRedshiftServer()) {
    // Redshift loads with COPY from its own storage, never from the client.
    throw EPgError(TPgSeverity::sError, u"COPY FROM STDIN is not supported by Redshift");
  }
  Reset();
  FIsTextMode = FTextMode || FConnection->GetProtocolVersion() == TProtocolVersion::pv20;
  FRowValues.assign(FColumns.size(), Variant());
  const String SQL = CopySQL(!FIsTextMode);
  FStmt.SetAcceptsCopyIn(true);
  P.Lock();
  try {
    P.SimpleQuery(FStmt, SQL, true);
  } catch (...) {
    P.Unlock();
    throw;
  }
  P.Unlock();
  if (P.ProtocolState() != TPgProtocolState::psCopyIn) {
    throw EAssertionFailed("The server did not start the COPY");
  }
  FPrepared = true;
  if (!FIsTextMode) {
    OpenBlock();
    FNet->WriteBytes(BinarySignature, 0, sizeof(BinarySignature));
    FNet->WriteInt32(0);
    FNet->WriteInt32(0);
  }
}

void TPgSQLLoader::OpenBlock() {
  if (!FBlockOpened) {
    FNet = &Protocol().BeginCopyDataBlock();
    FBlockOpened = true;
  }
}

void TPgSQLLoader::CloseBlock() {
  if (FBlockOpened) {
    FBlockOpened = false;
    FNet = nullptr;
    Protocol().EndCopyDataBlock();
    ++FCopyDataMessages;
  }
}

void TPgSQLLoader::PutColumnData(Integer Col, Integer Row, const Variant &Value) {
  if (Col < 0 || Col >= static_cast<Integer>(FColumns.size())) {
    throw Exception(u"Invalid column number");
  }
  if (Row < 1 || (Row != FLastRow + 1 && Row != FLastRow + 2)) {
    throw Exception(u"Invalid row number");
  }
  if (FRowValues.empty()) {
    throw Exception(u"The PutColumnData method must be called from the OnPutData event only");
  }
  if (FLastRow != -1 && FLastRow + 1 < Row) {
    WriteRow();
  }
  FLastRow = Row - 1;
  FRowValues[static_cast<size_t>(Col)] = Value;
}

void TPgSQLLoader::DoLoad() {
  if (FPrepared && FLastRow >= FLoadedRows) {
    WriteRow();
  }
}

void TPgSQLLoader::WriteRow() {
  if (!FPrepared) {
    throw EAssertionFailed("The load is not prepared");
  }
  OpenBlock();
  TPgSQLNet &Net = *FNet;
  if (FIsTextMode) {
    Variant UseUnicodeValue;
    const bool UseUnicode = FConnection->GetProp(prUseUnicode, UseUnicodeValue) && UseUnicodeValue.AsBoolean();
    const Encoding *Enc = FConnection->ClientEncoding();
    const Encoding &Bytes = Enc != nullptr ? *Enc : *Encoding::UTF8();
    for (size_t I = 0; I < FColumns.size(); ++I) {
      const Variant &V = FRowValues[I];
      if (V.IsNull() || V.IsEmpty()) {
        Net.WriteBytes("\\N", 0, 2);
      } else {
        const String Text = TPgTextConverter::ValueToText(V, FColumns[I].DataType, FColumns[I].SubDataType, UseUnicode,
                                                          FConnection->UnicodeServer(), false, true, false, false,
                                                          FConnection->ClientEncoding());
        const TBytes Data = Bytes.GetBytes(StringView(Text));
        if (!Data.empty()) {
          Net.WriteBytes(Data.data(), 0, static_cast<Integer>(Data.size()));
        }
      }
      if (I + 1 < FColumns.size()) {
        Net.WriteByte(9);
      }
    }
    Net.WriteByte(10);
  } else {
    const TPgWireSettings Settings = FConnection->GetWireSettings();
    Net.WriteInt16(static_cast<SmallInt>(FColumns.size()));
    for (size_t I = 0; I < FColumns.size(); ++I) {
      TPgBinaryConverter::WriteValue(FRowValues[I], Net, FColumns[I].DataType, FColumns[I].SubDataType, Settings,
                                     true);
    }
  }
  if (Net.GetWriteBufferSize() >= FBufferSize) {
    CloseBlock();
  }
  ++FLoadedRows;
  if (FUseBlankValues) {
    for (Variant &V : FRowValues) {
      V.Clear();
    }
  }
}

void TPgSQLLoader::Finish() {
  if (!FPrepared) {
    return;
  }
  TPgSQLProtocol30 &P = Protocol();
  OpenBlock();
  if (FIsTextMode) {
    FNet->WriteBytes(TextEndMarker, 0, sizeof(TextEndMarker));
  } else {
    FNet->WriteInt16(-1);
  }
  CloseBlock();
  FPrepared = false;
  FRowValues.clear();
  P.PutCopyEnd();
}

}  // namespace qn
