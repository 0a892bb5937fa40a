// The zlib compressor of the TLS record and SSH packet layers: one deflate and one inflate
// stream live as long as the object, so the compression state carries from one record to
// the next, and each record is flushed so it can be decompressed on arrival.
#pragma once

#include <zlib.h>

#include <functional>
#include <memory>

#include "nvbase/NvUtils.h"

namespace qn {

QN_DECLARE_EXCEPTION(ENvZLibError, Exception)
QN_DECLARE_EXCEPTION(ENvCompressionError, ENvZLibError)
QN_DECLARE_EXCEPTION(ENvDecompressionError, ENvZLibError)

// TNvWriteDataToStreamEvent: receives Count compressed bytes of Data.
using TNvWriteDataToStreamEvent = std::function<void(TNvStream &Stream, const TBytes &Data, Integer Count)>;
// TNvReadDataFromStreamEvent: fills Data with up to Count input bytes; answers how many
// (0 or less at the end).
using TNvReadDataFromStreamEvent = std::function<Integer(TNvStream &Stream, TBytes &Data, Integer Count)>;

class INvCompression {
 public:
  virtual ~INvCompression() = default;
  virtual void Compress(const Byte *InBuffer, Integer InOffset, Integer InCount, Byte *OutBuffer, Integer OutOffset,
                        Integer &OutCount, bool Flush) = 0;
  virtual bool Decompress(const Byte *InBuffer, Integer &InOffset, Integer &InCount, Byte *OutBuffer, Integer OutOffset,
                          Integer &OutCount) = 0;
  virtual void CompressStream(TNvStream &InStream, const TNvWriteDataToStreamEvent &OnWriteData) = 0;
  virtual void DecompressToStream(TNvStream &OutStream, const TNvReadDataFromStreamEvent &OnReadData) = 0;
};

class TNvZCompression final : public INvCompression {
 public:
  static constexpr Integer InBufferSize = 0x8000;
  static constexpr Integer OutBufferSize = 0x8400;

  TNvZCompression();
  ~TNvZCompression() override;
  TNvZCompression(const TNvZCompression &) = delete;
  TNvZCompression &operator=(const TNvZCompression &) = delete;

  // Compress: one deflate call over InCount bytes into at most OutCount bytes (partial
  // flush when Flush); OutCount becomes the bytes produced. Raises ENvCompressionError
  // "Error" for a zlib failure and ENvZLibError "ZLib error: target buffer may be too
  // small" when the output did not fit; either way the deflate stream starts afresh.
  void Compress(const Byte *InBuffer, Integer InOffset, Integer InCount, Byte *OutBuffer, Integer OutOffset,
                Integer &OutCount, bool Flush) override;
  // Decompress: one inflate call; InOffset moves past the consumed bytes, InCount keeps the
  // unconsumed ones, OutCount the bytes produced. True when all input was consumed (call
  // again with the rest otherwise). Raises ENvDecompressionError "Error" for corrupt data.
  bool Decompress(const Byte *InBuffer, Integer &InOffset, Integer &InCount, Byte *OutBuffer, Integer OutOffset,
                  Integer &OutCount) override;
  // CompressStream: the rest of InStream as one complete zlib stream of its own, handed to
  // OnWriteData in pieces (of at least 1024 bytes but for the last ones).
  void CompressStream(TNvStream &InStream, const TNvWriteDataToStreamEvent &OnWriteData) override;
  // DecompressToStream: one complete zlib stream read through OnReadData, written to
  // OutStream. Raises ENvDecompressionError for corrupt data and for input that ends
  // before the stream does.
  void DecompressToStream(TNvStream &OutStream, const TNvReadDataFromStreamEvent &OnReadData) override;

 private:
  void InitDeflate();
  void InitInflate();
  void ResetDeflate() noexcept;
  void ResetInflate() noexcept;

  z_stream FZCRec{};
  z_stream FZDRec{};
  bool FCInited = false;
  bool FDInited = false;
  TBytes FInBuffer;
  TBytes FOutBuffer;
};

}  // namespace qn
