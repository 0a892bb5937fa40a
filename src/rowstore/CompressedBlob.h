// Compressed blobs: a blob whose whole value can be kept as one zlib-compressed piece
// behind a 20-byte header. Whole-value reads decompress on the fly; any partial access
// turns the value back into plain pieces.
#pragma once

#include <cstdint>

#include "rowstore/Blob.h"

namespace qn {

// Where the record-set layer compresses values.
enum class TCompressBlobMode : uint8_t { cbNone, cbClient, cbServer, cbClientServer };

// Layout of the compressed piece: marker, 32-bit little-endian plain length, stream.
namespace CompressedBlobLayout {
constexpr uint8_t Marker[16] = {0x39, 0x8C, 0x9D, 0xF1, 0x58, 0x55, 0x49, 0x38,
                                0xA6, 0x52, 0x87, 0xCE, 0xE0, 0xC6, 0xDA, 0x7E};
constexpr size_t LengthOffset = 16;
constexpr size_t HeaderSize = 20;
// Values of this size or less are never compressed.
constexpr Cardinal MinCompressSize = 50;
}  // namespace CompressedBlobLayout

class TCompressedBlobData : public TRkBlobData {
 public:
  Cardinal GetSize() override;
  void SetSize(Cardinal Value) override;
  void Truncate(Cardinal NewSize) override;
  Cardinal Read(Cardinal Position, Cardinal Count, void *Dest) override;
  void Write(Cardinal Position, Cardinal Count, const void *Source) override;
  void CopyTo(TRkBlobData *Dest) override;

  // IsCompressed: the value is held in the compressed form. The form is recorded when
  // the value is compressed, never guessed from the bytes, so plain data that starts
  // with the marker stays plain.
  bool IsCompressed() const noexcept;
  // SetCompressed: switches the form; false (nothing done) without pieces or when the
  // form is already Value. Compressing keeps small or incompressible values plain.
  bool SetCompressed(bool Value);
  // UnCompressedSize: the plain length recorded in the header of a compressed value.
  Cardinal UnCompressedSize() const;
  // GetCompressedSize: the stored bytes with the header; "Blob is not compressed" for a
  // plain value.
  Cardinal GetCompressedSize() const;

 protected:
  void PrepareRawAccess() override;

 private:
  bool CompressFrom(const void *Source, Cardinal Len);
  void UncompressTo(void *Dest, Integer &DestLen);

  bool FCompressed = false;
};

class TCompressedBlob : public TBlob {
 public:
  explicit TCompressedBlob(bool IsUnicode = false);

  TBlob *CreateClone() const override;
  TRkBlobData *CreateBlobData() const override;

  bool Compressed() const noexcept;
  // SetCompressed: "Invalid BLOB" for a destroyed blob; see TCompressedBlobData.
  void SetCompressed(bool Value);
  Cardinal CompressedSize() const;

 private:
  TCompressedBlobData *CompressedData() const noexcept { return dynamic_cast<TCompressedBlobData *>(FData); }
};

}  // namespace qn
