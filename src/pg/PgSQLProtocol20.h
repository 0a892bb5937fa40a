// Protocol 2.0, as servers before 7.4 speak it: messages without length fields, a startup
// packet of fixed-size fields, errors as plain texts, rows with a null bitmap and no
// extended query (statements always take the simple path).
//
// Nothing in a 2.0 stream says how long a message is, so every count and size read from it
// is checked against what the message may hold before it is used: texts end within a
// limit, a row's value sizes are at least their own four bytes and at most MaxValueSize,
// and the row bitmap is as long as the row description says.
#pragma once

#include <vector>

#include "pg/PgSQLProtocol.h"

namespace qn {

class TPgSQLProtocol20 : public TPgSQLProtocol {
 public:
  static constexpr Integer ProtocolVersion = 131072;  // 2.0
  static constexpr Integer StartupPacketLength = 296;
  // The longest text (name, tag, error) a 2.0 message may carry.
  static constexpr Integer MaxTextLength = 1 << 20;
  // The largest column value: the server's own limit of a field.
  static constexpr Integer MaxValueSize = 1 << 30;

  TPgSQLProtocol20();
  ~TPgSQLProtocol20() override;

  bool ProcessMessage(AnsiChar Type) override;
  // ReadMessageLength: 2.0 messages carry none; reads nothing.
  Integer ReadMessageLength() override { return 0; }
  std::unique_ptr<EPgError> ReadError(bool IsError, bool UseClientEncoding) override;
  // SendStartupMessage: database (64 bytes), user (32), options, unused and tty (64 each),
  // each cut or padded with zero bytes; the application name is not sent.
  void SendStartupMessage(const String &Database, const String &UserName, const String &ApplicationName) override;
  void ReadRowDescription() override;
  void ReadParameterDescription() override;
  void ReadNotification() override;
  void ReadDataRow(TPgSQLStatement &Stmt, Integer RowNo, void *FetchBlock,
                   const TFetchFieldProc &FetchFieldProc) override;
  void ReadDataRowToStream(TPgSQLStatement &Stmt, TPgSQLReadStream &Stream) override;
  bool IsReaderSupported() override { return true; }
  // Ping: an empty query.
  void Ping(bool ProcessResponse) override;

  // NullBitmap: the bitmap of the last row read.
  const std::vector<uint8_t> &NullBitmap() const noexcept { return FFieldNulls; }

 protected:
  // ReadMessageBody: the body of a 2.0 message the base handlers read ("K", "R", "C"),
  // read by its own shape; other types are not readable without a length.
  TByteReader ReadMessageBody(AnsiChar Type) override;
  void SkipAnnouncedDataRow() override;

  void SendPassword(const String &Password) override;
  void SendCryptPassword(const String &Password, std::span<const uint8_t> Salt) override;
  void SendMD5Password(const String &UserName, const String &Password, std::span<const uint8_t> Salt) override;
  void SendSASLInitialResponse(const TPgScramSha256 &Scram) override;
  void SendSASLResponse(const AnsiString &ClientFinal) override;
  void StartSSPI() override;
  void ContinueSSPI(std::span<const uint8_t> ServerToken) override;

 private:
  // ReadCString: a zero-terminated text of at most MaxTextLength bytes.
  AnsiString ReadCString(AnsiChar Type);
  // ReadBitmap: the null bitmap of a row of Stmt's columns.
  void ReadBitmap(const TPgSQLStatement &Stmt);
  bool ColumnPresent(Integer FieldNo) const noexcept {
    return (FFieldNulls[static_cast<size_t>(FieldNo) / 8] & (0x80u >> (FieldNo % 8))) != 0;
  }
  // ReadValueSize: the size of a present value (its Int32 less itself), checked.
  Integer ReadValueSize();
  void SendPasswordPacket(const void *Data, size_t Count);

  std::vector<uint8_t> FFieldNulls;
  Integer FBitmapColumns = 0;
};

}  // namespace qn
