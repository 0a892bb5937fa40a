/*
 * Streams rows to the server through COPY FROM STDIN, in text or binary format. DoPrepare sends
 * the COPY and waits for copy-in mode; values then gather in FRowValues, one row at a time, and
 * moving to the next row makes WriteRow encode the finished one into the open CopyData block. A
 * block is closed once it reaches FBufferSize. DoLoad writes the last row, and Finish must follow
 * it to send the end marker and complete the COPY.
 */
#include "pg/PgSQLLoader.h"

#include "base/Encoding.h"
#include "pg/PgBinaryConverter.h"
#include "pg/PgSQLCommand.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLProtocol30.h"
#include "pg/PgSQLRecordSet.h"
#include "pg/PgTextConverter.h"
#include "session/RkProps.h"
#include "sqltext/SQLInfo.h"

namespace qn {

namespace {

// The signature, flags and header-extension length that open a binary COPY stream.
constexpr uint8_t BinarySignature[11] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', 0xFF, '\r', '\n', 0};
// The line "\." that ends the data of a text-format COPY.
constexpr uint8_t TextEndMarker[3] = {'\\', '.', '\n'};

}  // namespace

TPgSQLLoader::TPgSQLLoader() = default;

// A load still prepared here has left the server waiting for data; the failure message ends the
// COPY without keeping its rows. The connection is not owned and must still exist at this point.
// Errors are swallowed, since one leaving a destructor would end the program.
TPgSQLLoader::~TPgSQLLoader() {
  if (!FPrepared || FPgConnection == nullptr) {
    return;
  }
  try {
    Protocol().PutCopyFail(u"The load was abandoned");
  } catch (...) {
    // The connection reports its own state on its next use.
  }
}

void TPgSQLLoader::SetConnection(TRkConnection *Value) {
  TRkLoader::SetConnection(Value);
  // Null for a connection of another class, which Protocol then refuses as not connected.
  FPgConnection = dynamic_cast<TPgSQLConnection *>(Value);
}

void TPgSQLLoader::SetConnection(TPgSQLConnection *Value) { SetConnection(static_cast<TRkConnection *>(Value)); }

void TPgSQLLoader::SetBufferSize(Integer Value) {
  if (Value < 1) {
    throw EAssertionFailed("Invalid buffer size");
  }
  // A threshold and not a cap: WriteRow compares it after a whole row, so a message can be larger.
  FBufferSize = Value;
}

bool TPgSQLLoader::SetProp(Integer Prop, const Variant &Value) {
  switch (Prop) {
    case prBufferSize:
      SetBufferSize(Value.AsInteger());
      return true;
    case prTextMode:
      FTextMode = Value.AsBoolean();
      return true;
    default:
      return TRkLoader::SetProp(Prop, Value);
  }
}

bool TPgSQLLoader::GetProp(Integer Prop, Variant &Value) {
  switch (Prop) {
    case prBufferSize:
      Value = FBufferSize;
      return true;
    case prTextMode:
      Value = FTextMode;
      return true;
    default:
      return TRkLoader::GetProp(Prop, Value);
  }
}

TRkLoaderColumn &TPgSQLLoader::AddColumn(const String &Name, Word DataType, Word SubDataType) {
  std::unique_ptr<TRkLoaderColumn> C = CreateColumn();
  C->SetName(Name);
  C->SetDataType(DataType);
  C->SetSubDataType(SubDataType);
  // Taken before the move, which hands the column over to FColumns; the reference lasts as long as
  // the list keeps it.
  TRkLoaderColumn &Added = *C;
  FColumns.Add(std::move(C));
  return Added;
}

TPgSQLProtocol30 &TPgSQLLoader::Protocol() const {
  if (FPgConnection == nullptr || !FPgConnection->GetConnected()) {
    throw Exception(u"Connection is not connected");
  }
  auto *P = dynamic_cast<TPgSQLProtocol30 *>(FPgConnection->GetProtocol());
  if (P == nullptr) {
    throw EAssertionFailed("COPY needs protocol 3.0");
  }
  return *P;
}

String TPgSQLLoader::CopySQL(bool Binary) {
  const TSQLInfo &Info = FPgConnection->GetSQLInfo();
  String SQL = u"COPY ";
  if (Binary) {
    SQL += u"BINARY ";
  }
  // FQuoteNames applies to the column names, not to the table name. With plain names a binary load
  // into t gives "COPY BINARY t(a, b) FROM STDIN", and WriteRow must send its values in this same
  // column order.
  SQL += Info.NormalizeName(FTableName, false, false);
  SQL += u"(";
  for (Integer I = 0; I < FColumns.Count(); ++I) {
    if (I > 0) {
      SQL += u", ";
    }
    SQL += Info.NormalizeName(FColumns.GetColumn(I)->Name(), FQuoteNames, false);
  }
  SQL += u") FROM STDIN";
  return SQL;
}

void TPgSQLLoader::Reset() {
  FRowValues.clear();
  FPrepared = false;
  FBlockOpened = false;
  FNet = nullptr;
  FCopyDataMessages = 0;
  TRkLoader::Reset();
}

void TPgSQLLoader::Prepare() {
  if (FPrepared) {
    throw EAssertionFailed("The load is already prepared");
  }
  TRkLoader::Prepare();
}

void TPgSQLLoader::DoPrepare() {
  if (FColumns.Count() == 0) {
    throw Exception(u"No columns to load");
  }
  TPgSQLProtocol30 &P = Protocol();
  if (P.IsRedshiftServer()) {
    // Redshift loads with COPY from its own storage, never from the client.
    throw EPgError(TPgSeverity::sError, u"COPY FROM STDIN is not supported by Redshift");
  }
  FIsTextMode = FTextMode || FPgConnection->GetProtocolVersion() == TProtocolVersion::pv20;
  const String SQL = CopySQL(!FIsTextMode);
  // Set before the query goes out, because the server answers this COPY with a request for data
  // and not with a result.
  FStmt.SetAcceptsCopyIn(true);
  P.Lock();
  try {
    P.SimpleQuery(FStmt, SQL, true);
  } catch (...) {
    P.Unlock();
    throw;
  }
  P.Unlock();
  // Raised while FPrepared is still false, so neither Finish nor the destructor sends copy
  // messages to a server that expects none.
  if (P.ProtocolState() != TPgProtocolState::psCopyIn) {
    throw EAssertionFailed("The server did not start the COPY");
  }
  FRowValues.assign(static_cast<size_t>(FColumns.Count()), Variant());
  FPrepared = true;
  // The binary header is 11 + 4 + 4 = 19 bytes and goes out once, ahead of the rows. Its block
  // stays open, so the first row joins the same message.
  if (!FIsTextMode) {
    OpenBlock();
    FNet->WriteBytes(BinarySignature, 0, sizeof(BinarySignature));
    FNet->WriteInt32(0);
    FNet->WriteInt32(0);
  }
}

// Calling it with a block open keeps that block. FNet is usable until CloseBlock or Reset sets it
// to null.
void TPgSQLLoader::OpenBlock() {
  if (!FBlockOpened) {
    FNet = &Protocol().BeginCopyDataBlock();
    FBlockOpened = true;
  }
}

void TPgSQLLoader::CloseBlock() {
  if (FBlockOpened) {
    // Cleared before the block is ended, so an error there cannot lead to the same block being
    // ended twice.
    FBlockOpened = false;
    FNet = nullptr;
    Protocol().EndCopyDataBlock();
    ++FCopyDataMessages;
  }
}

void TPgSQLLoader::PutColumnData(Integer Col, Integer Row, const Variant &Value) {
  // The base's checks come first: a refused value sends nothing.
  if (Col >= 0 && Col < FColumns.Count() && IsPutColumnDataAllowed() && FLastRow != -1 && FLastRow + 2 == Row) {
    WriteRow();
  }
  TRkLoader::PutColumnData(Col, Row, Value);
}

void TPgSQLLoader::DoPutColumnData(Integer Col, Integer, const Variant &Value) {
  FRowValues[static_cast<size_t>(Col)] = Value;
}

void TPgSQLLoader::DoLoad() {
  // The last row has no successor to push it out. After three rows FLastRow is 2 and FLoadedRows
  // 2, so the third is written; FLoadedRows is then 3 and a repeated call writes nothing.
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
    const bool UseUnicode = FPgConnection->GetProp(prUseUnicode, UseUnicodeValue) && UseUnicodeValue.AsBoolean();
    const Encoding *Enc = FPgConnection->ClientEncoding();
    const Encoding &Bytes = Enc != nullptr ? *Enc : *Encoding::UTF8();
    for (Integer I = 0; I < FColumns.Count(); ++I) {
      const Variant &V = FRowValues[static_cast<size_t>(I)];
      const TRkLoaderColumn &Col = *FColumns.GetColumn(I);
      // Null is spelled \N, while a value with empty text writes no bytes at all, which COPY reads
      // as an empty string.
      if (V.IsNull() || V.IsEmpty()) {
        Net.WriteBytes("\\N", 0, 2);
      } else {
        const String Text = TPgTextConverter::ValueToText(V, Col.DataType(), Col.SubDataType(), UseUnicode,
                                                          FPgConnection->UnicodeServer(), false, true, false, false,
                                                          FPgConnection->ClientEncoding());
        const TBytes Data = Bytes.GetBytes(StringView(Text));
        if (!Data.empty()) {
          Net.WriteBytes(Data.data(), 0, static_cast<Integer>(Data.size()));
        }
      }
      // Tab (9) separates columns and line feed (10) ends the row, so 1, null and x travel as "1",
      // tab, "\N", tab, "x", line feed.
      if (I + 1 < FColumns.Count()) {
        Net.WriteByte(9);
      }
    }
    Net.WriteByte(10);
  } else {
    const TPgWireSettings Settings = FPgConnection->GetWireSettings();
    // Each binary row opens with its 16-bit column count, which is also where the end marker of
    // Finish stands.
    Net.WriteInt16(static_cast<SmallInt>(FColumns.Count()));
    for (Integer I = 0; I < FColumns.Count(); ++I) {
      const TRkLoaderColumn &Col = *FColumns.GetColumn(I);
      TPgBinaryConverter::WriteValue(FRowValues[static_cast<size_t>(I)], Net, Col.DataType(), Col.SubDataType(),
                                     Settings, true);
    }
  }
  // Checked between rows, so no row is split over two blocks: with a threshold of 1000, rows of
  // 300 bytes leave about four at a time.
  if (Net.GetWriteBufferSize() >= FBufferSize) {
    CloseBlock();
  }
  ++FLoadedRows;
  // Without blanking, a column not set for the next row repeats the value of this one. Objects are
  // released before Clear, which drops the reference to them.
  if (FUseBlankValues) {
    for (Variant &V : FRowValues) {
      if (FObjectReleaseNeeded) {
        ReleaseVariantObject(V);
      }
      V.Clear();
    }
  }
}

void TPgSQLLoader::Finish() {
  if (!FPrepared) {
    return;
  }
  TPgSQLProtocol30 &P = Protocol();
  // WriteRow may just have closed the block, and the end marker needs one. Rows still held in
  // FRowValues are not written here but discarded, so DoLoad has to come first.
  OpenBlock();
  if (FIsTextMode) {
    FNet->WriteBytes(TextEndMarker, 0, sizeof(TextEndMarker));
  } else {
    // A column count of -1 marks the end of binary COPY data.
    FNet->WriteInt16(-1);
  }
  CloseBlock();
  // Cleared before the closing message, so if that raises, the destructor does not send a failure
  // message as well, and a second Finish does nothing.
  FPrepared = false;
  FRowValues.clear();
  P.PutCopyEnd();
}

}  // namespace qn
