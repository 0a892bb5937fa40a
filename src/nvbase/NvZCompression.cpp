/*
 * Wraps zlib in two ways. Compress and Decompress run on two streams kept in the object and
 * started on first use, so each record builds on the history of earlier ones and records must be
 * handled in order. CompressStream and DecompressToStream each open a local stream and leave that
 * history alone, but share the two work buffers. Nothing here locks, so an object serves one call
 * at a time, and callbacks must not start another whole-stream call on it.
 */
#include "nvbase/NvZCompression.h"

namespace qn {

namespace {

constexpr const char *TooSmallText = "ZLib error: target buffer may be too small";

// TLocalStream: a deflate or inflate stream ended when it goes out of scope.
class TLocalStream {
 public:
  explicit TLocalStream(bool Deflate) : FDeflate(Deflate) {
    // FStream is already zeroed here, which selects zlib's default allocators. If the init fails,
    // the throw keeps the destructor from running on a stream that never started.
    const int R = Deflate ? deflateInit(&FStream, Z_DEFAULT_COMPRESSION) : inflateInit(&FStream);
    if (R != Z_OK) {
      if (Deflate) {
        throw ENvCompressionError("Error");
      }
      throw ENvDecompressionError("Error");
    }
  }
  ~TLocalStream() {
    if (FDeflate) {
      deflateEnd(&FStream);
    } else {
      inflateEnd(&FStream);
    }
  }
  TLocalStream(const TLocalStream &) = delete;
  TLocalStream &operator=(const TLocalStream &) = delete;
  z_stream &Get() noexcept { return FStream; }

 private:
  z_stream FStream{};
  bool FDeflate;
};

}  // namespace

TNvZCompression::TNvZCompression() : FInBuffer(InBufferSize), FOutBuffer(OutBufferSize) {}

TNvZCompression::~TNvZCompression() {
  ResetDeflate();
  ResetInflate();
}

// The flag is set only after a successful init, so a failed one is tried again on the next call
// and ResetDeflate skips it.
void TNvZCompression::InitDeflate() {
  if (!FCInited) {
    FZCRec = z_stream{};
    if (deflateInit(&FZCRec, Z_DEFAULT_COMPRESSION) != Z_OK) {
      throw ENvCompressionError("Error");
    }
    FCInited = true;
  }
}

void TNvZCompression::InitInflate() {
  if (!FDInited) {
    FZDRec = z_stream{};
    if (inflateInit(&FZDRec) != Z_OK) {
      throw ENvDecompressionError("Error");
    }
    FDInited = true;
  }
}

// A repeated call does nothing. The next Compress opens a new zlib stream with its own header and
// no history, which a peer still inside the old stream cannot follow.
void TNvZCompression::ResetDeflate() noexcept {
  if (FCInited) {
    deflateEnd(&FZCRec);
    FCInited = false;
  }
}

void TNvZCompression::ResetInflate() noexcept {
  if (FDInited) {
    inflateEnd(&FZDRec);
    FDInited = false;
  }
}

void TNvZCompression::Compress(const Byte *InBuffer, Integer InOffset, Integer InCount, Byte *OutBuffer,
                               Integer OutOffset, Integer &OutCount, bool Flush) {
  InitDeflate();
  FZCRec.next_in = const_cast<Bytef *>(InBuffer + InOffset);
  FZCRec.avail_in = static_cast<uInt>(InCount > 0 ? InCount : 0);
  FZCRec.next_out = OutBuffer + OutOffset;
  FZCRec.avail_out = static_cast<uInt>(OutCount > 0 ? OutCount : 0);
  // Restarted so that total_out counts this call's output, not the whole stream's.
  FZCRec.total_out = 0;
  int R = deflate(&FZCRec, Flush ? Z_PARTIAL_FLUSH : Z_NO_FLUSH);
  if (R == Z_BUF_ERROR && InCount <= 0) {
    // An empty record with nothing pending: no progress was possible, nothing is wrong.
    R = Z_OK;
  }
  // Pending receives the compressed bytes that found no room. Bits, the part of an unfinished last
  // byte, is normal between records and is not tested.
  unsigned Pending = 0;
  int Bits = 0;
  if (R >= 0) {
    deflatePending(&FZCRec, &Pending, &Bits);
  }
  const auto Produced = static_cast<Integer>(FZCRec.total_out);
  // With OutCount 100 and a flushed record that compresses to 130 bytes, 100 are written and
  // Pending is 30, so the call fails although deflate returned Z_OK.
  if (R < 0 || (R != Z_OK && R != Z_STREAM_END) || FZCRec.avail_in > 0 || Pending > 0) {
    // A record whose compressed bytes did not all fit would lose data: the context is gone.
    ResetDeflate();
    // The re-initialisation happens on the next call, so a failing init cannot mask this error.
    if (R < 0) {
      throw ENvCompressionError("Error");
    }
    throw ENvZLibError(TooSmallText);
  }
  OutCount = Produced;
}

bool TNvZCompression::Decompress(const Byte *InBuffer, Integer &InOffset, Integer &InCount, Byte *OutBuffer,
                                 Integer OutOffset, Integer &OutCount) {
  InitInflate();
  if (InCount <= 0) {
    OutCount = 0;
    InCount = 0;
    return true;
  }
  FZDRec.next_in = const_cast<Bytef *>(InBuffer + InOffset);
  FZDRec.avail_in = static_cast<uInt>(InCount);
  FZDRec.next_out = OutBuffer + OutOffset;
  FZDRec.avail_out = static_cast<uInt>(OutCount > 0 ? OutCount : 0);
  FZDRec.total_out = 0;
  const int R = inflate(&FZDRec, Z_SYNC_FLUSH);
  if (R < 0 || (R != Z_OK && R != Z_STREAM_END)) {
    ResetInflate();
    if (R < 0) {
      throw ENvDecompressionError("Error");
    }
    throw ENvZLibError(TooSmallText);
  }
  // With InOffset 5, InCount 100 and 40 bytes left in avail_in, 60 were consumed: InOffset becomes
  // 65, InCount 40, and the result is false.
  const auto Consumed = static_cast<Integer>(static_cast<uInt>(InCount) - FZDRec.avail_in);
  InOffset += Consumed;
  InCount -= Consumed;
  OutCount = static_cast<Integer>(FZDRec.total_out);
  return InCount == 0;
}

void TNvZCompression::CompressStream(TNvStream &InStream, const TNvWriteDataToStreamEvent &OnWriteData) {
  TLocalStream Local(true);
  z_stream &Z = Local.Get();
  Integer B = 0;
  auto Emit = [&] {
    if (B > 0) {
      // The callback gets the input stream as its Stream argument, and a buffer that later deflate
      // calls overwrite, so it must use or copy the bytes before it returns.
      OnWriteData(InStream, FOutBuffer, B);
      B = 0;
    }
  };
  for (;;) {
    const Integer N = InStream.Read(FInBuffer.data(), InBufferSize);
    if (N <= 0) {
      break;
    }
    Z.next_in = FInBuffer.data();
    Z.avail_in = static_cast<uInt>(N);
    do {
      Z.next_out = FOutBuffer.data() + B;
      Z.avail_out = static_cast<uInt>(OutBufferSize - B);
      if (deflate(&Z, Z_NO_FLUSH) < 0) {
        throw ENvCompressionError("Error");
      }
      B = OutBufferSize - static_cast<Integer>(Z.avail_out);
      const bool Full = Z.avail_out == 0;
      // Small outputs are gathered: 600 bytes stay in the buffer, the next 700 are written behind
      // them, and all 1300 go out in one call. B is thus below 1024 before each deflate, which
      // leaves it room.
      if (B >= 1024) {
        Emit();
      }
      if (Z.avail_in == 0 && !Full) {
        break;
      }
    } while (true);
  }
  // Drains what deflate still holds. It runs at least once, so an empty input also yields a
  // complete zlib stream.
  for (;;) {
    Z.next_in = nullptr;
    Z.avail_in = 0;
    Z.next_out = FOutBuffer.data() + B;
    Z.avail_out = static_cast<uInt>(OutBufferSize - B);
    const int R = deflate(&Z, Z_FINISH);
    if (R < 0) {
      throw ENvCompressionError("Error");
    }
    B = OutBufferSize - static_cast<Integer>(Z.avail_out);
    const bool Room = Z.avail_out > 0;
    Emit();
    if (R == Z_STREAM_END && Room) {
      break;
    }
  }
}

void TNvZCompression::DecompressToStream(TNvStream &OutStream, const TNvReadDataFromStreamEvent &OnReadData) {
  TLocalStream Local(false);
  z_stream &Z = Local.Get();
  bool Ended = false;
  for (;;) {
    const Integer N = OnReadData(OutStream, FInBuffer, InBufferSize);
    if (N <= 0) {
      break;
    }
    Z.next_in = FInBuffer.data();
    Z.avail_in = static_cast<uInt>(N);
    while (!Ended) {
      Z.next_out = FOutBuffer.data();
      Z.avail_out = static_cast<uInt>(OutBufferSize);
      const int R = inflate(&Z, Z_NO_FLUSH);
      // Z_BUF_ERROR only means that inflate could make no progress without more input, so the
      // outer loop reads on.
      if (R < 0 && R != Z_BUF_ERROR) {
        throw ENvDecompressionError("Error");
      }
      const Integer Produced = OutBufferSize - static_cast<Integer>(Z.avail_out);
      OutStream.WriteBuffer(FOutBuffer.data(), Produced);
      Ended = R == Z_STREAM_END;
      if (R == Z_BUF_ERROR || (Z.avail_in == 0 && Z.avail_out > 0)) {
        break;
      }
    }
    if (Ended) {
      // Bytes after the end of the stream are not ours.
      break;
    }
  }
  // Reached without Ended only when the source ran dry, also when it gave nothing at all. Output
  // is written before the result is judged, so OutStream keeps the decoded part even when this
  // throws.
  while (!Ended) {
    Z.next_out = FOutBuffer.data();
    Z.avail_out = static_cast<uInt>(OutBufferSize);
    const int R = inflate(&Z, Z_FINISH);
    const Integer Produced = OutBufferSize - static_cast<Integer>(Z.avail_out);
    OutStream.WriteBuffer(FOutBuffer.data(), Produced);
    if (R == Z_STREAM_END) {
      break;
    }
    // With Z_FINISH, inflate reports Z_BUF_ERROR even after progress; only a round without output
    // proves truncation.
    if (R == Z_BUF_ERROR && Produced == 0) {
      // No more input and no progress: the data stopped before the end of the stream.
      throw ENvDecompressionError("Compressed data is truncated");
    }
    if (R < 0 && R != Z_BUF_ERROR) {
      throw ENvDecompressionError("Error");
    }
  }
}

}  // namespace qn
