/*
 * Plays arbitrary bytes as a server's reply through an in-memory connection and tests the response
 * object's read accounting after each read. Errors raised while reading are a normal end for
 * malformed input; errors from the set-up around it are reported as broken rules.
 */
#include "http/support/HttpResponseFuzz.h"

#include <vector>

#include "http/NvHttpResponse.h"
#include "http/support/MemoryWebHandler.h"

namespace qn::test {

std::string CheckHttpResponse(const uint8_t *Data, size_t Size) {
  // The byte is both the size and the start of the reply. A reply that begins with H (72) is
  // served in pieces of at most 9, 4096 and 3 bytes, in turn.
  const Integer Piece = Size > 0 ? 1 + Data[0] % 64 : 1;
  const std::string Input(reinterpret_cast<const char *>(Data), Size);
  auto *Conn = new TMemoryWebHandler(Input, {Piece, 4096, 3});
  std::string Broken;
  try {
    TNvHttpWebResponse Response;
    Response.SetConnection(Conn);
    // Drops the local hold straight after handing the handler over, so from here the response must
    // keep it alive for the reads below.
    TRkWebHandler::Release(Conn);
    try {
      Response.RetrieveHeaders();
      std::vector<Byte> Buffer(70000);
      size_t Delivered = 0;
      const Integer Sizes[] = {1, 7, 100, 4096, 65536};
      bool Ended = false;
      // The cap ends the loop even when reads keep returning 0 without finishing; 10 input bytes
      // allow at most 26 reads.
      for (size_t Call = 0; Call < Size + 16 && !Ended; ++Call) {
        const Integer Count = Sizes[Call % std::size(Sizes)];
        const Int64 Before = Response.ContentRead();
        const Integer N = Response.ReadBuffer(Buffer.data(), 0, Count);
        if (N < 0 || N > Count) {
          return "a read delivered " + std::to_string(N) + " for " + std::to_string(Count);
        }
        Delivered += static_cast<size_t>(N);
        if (Delivered > Size) {
          return "more body bytes than input";
        }
        if (Response.ContentRead() != Before + N) {
          return "delivered count and content read disagree";
        }
        // A negative content length sets no limit to compare with.
        if (Response.ContentLength() >= 0 && Response.ContentRead() > Response.ContentLength()) {
          return "read beyond the content length";
        }
        // A zero read is not taken as the end while the reply is chunked, so such a reply is read
        // up to the cap or an error.
        Ended = N == 0 && !Response.Chunked();
      }
      if (Ended && Response.ReadBuffer(Buffer.data(), 0, 100) != 0) {
        return "a finished body delivered more";
      }
    } catch (const Exception &) {
      // Malformed replies end in the run time's own errors.
    }
  } catch (const Exception &E) {
    Broken = std::string("error outside the reading: ") + E.what();
  } catch (const std::exception &E) {
    Broken = std::string("foreign exception: ") + E.what();
  }
  return Broken;
}

}  // namespace qn::test
