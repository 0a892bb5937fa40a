// TPgMemoryBufferProvider: the buffer provider over bytes already in memory (the parts of a
// value that was read whole), so that a value nested in another is parsed with every read
// checked against the bytes that are there.
#pragma once

#include <span>

#include "pg/PgSQLNet.h"

namespace qn {

class TPgMemoryBufferProvider final : public TPgBufferProvider {
 public:
  // The bytes are not owned and must outlive the provider. Text decodes with ClientEncoding
  // (null: UTF-8). What names the value in the error a read past the end raises (EPgError
  // 08P01).
  TPgMemoryBufferProvider(std::span<const Byte> Bytes, const Encoding *ClientEncoding, const char *What) noexcept
      : FBytes(Bytes), FEncoding(ClientEncoding), FWhat(What) {}

  size_t Remaining() const noexcept { return FBytes.size() - FPos; }
  // Peek: the next Count bytes, not consumed; Skip: consumes them. Past the end raises.
  std::span<const Byte> Peek(Integer Count);
  void Skip(Integer Count) { Take(Count); }

  void ReadBytes(void *Buffer, Integer Offset, Integer Count) override;
  Byte ReadByte() override;
  Word ReadWord() override;
  SmallInt ReadInt16() override { return static_cast<SmallInt>(ReadWord()); }
  Integer ReadInt32() override;
  Int64 ReadInt64() override;
  float ReadSingle() override;
  double ReadDouble() override;
  AnsiChar ReadAnsiChar() override { return static_cast<AnsiChar>(ReadByte()); }
  AnsiString ReadAnsiString() override;
  AnsiString ReadAnsiString(Integer Count) override;
  Integer ReadAnsiString(void *Buffer, Integer Count, bool AddNull) override;
  String ReadWideString() override;
  String ReadWideString(Integer Count) override { return ReadString(Count); }
  Integer ReadWideString(void *Buffer, Integer Count, bool AddNull) override;
  String ReadString(Integer Count) override;
  const TBytes &ReadStringAsBytes(Integer &Count) override;

 private:
  // Take: the next Count bytes (a negative count is none); past the end raises.
  const Byte *Take(Integer Count);
  // TerminatedLength: the bytes before the next zero byte; none raises.
  Integer TerminatedLength() const;
  const Encoding &Enc() const noexcept { return FEncoding != nullptr ? *FEncoding : *Encoding::UTF8(); }

  std::span<const Byte> FBytes;
  size_t FPos = 0;
  const Encoding *FEncoding;
  const char *FWhat;
  TBytes FScratch;
};

}  // namespace qn
