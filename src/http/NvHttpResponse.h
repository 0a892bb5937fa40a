// The answer of an HTTP request: status line, header block and the body, decoded by length,
// chunked transfer coding (RFC 9112 7.1) or connection end.
#pragma once

#include <functional>
#include <vector>

#include "http/NvHttpHeaders.h"
#include "http/RkWebHandler.h"

namespace qn {

class TNvHttpWebResponse {
 public:
  // TOnProgress: Total is ContentLength (-1 unknown), Current the body bytes delivered;
  // setting Cancel stops the read with OperationCanceledException "Data reading canceled".
  using TOnProgress = std::function<void(TNvHttpWebResponse &Sender, Int64 Total, Int64 Current, bool &Cancel)>;

  TNvHttpWebResponse() = default;
  // ~TNvHttpWebResponse: skips the rest of the body (errors ignored), hands the connection
  // back to its pool and drops its reference.
  ~TNvHttpWebResponse();
  TNvHttpWebResponse(const TNvHttpWebResponse &) = delete;
  TNvHttpWebResponse &operator=(const TNvHttpWebResponse &) = delete;

  // SetConnection: the response takes one reference of Connection (may be null) and drops
  // the one it held.
  void SetConnection(TRkWebHandler *Connection);
  TRkWebHandler *Connection() const noexcept { return FConnection; }

  // RetrieveHeaders: reads the status line and the header block. Raises HttpException
  // "Unknown protocol" for a status line not starting with "HTTP/", EConvertError for a bad
  // version, HttpException "Protocol error: message length is invalid" for a negative
  // Content-Length; a closed connection raises the connection's last error.
  void RetrieveHeaders(const TNvCancellationToken *Token = nullptr);

  // ReadBuffer: body bytes into Buffer + Offset (Buffer null: skipped); 0 at the end. One
  // call never crosses a chunk. Raises HttpException "Protocol error: message length is
  // invalid" for a chunk cut short, "Protocol error: message is invalid" for a chunk not
  // followed by CR LF, EConvertError for a bad chunk size.
  Integer ReadBuffer(Byte *Buffer, Integer Offset, Integer Count) { return ReadBody(Buffer, Offset, Count); }
  // ReadAsBytes / ReadAsString (UTF-8) / ReadToStream: the whole remaining body.
  TBytes ReadAsBytes();
  String ReadAsString();
  Integer ReadToStream(TNvStream &Stream);
  // GetResponseHeader: the first header of the name; absent: Exception "\"name\" header
  // field is not found".
  String GetResponseHeader(StringView HeaderName) const;
  bool WaitForData(Integer MillisecondsTimeout);
  void Abort();

  Integer StatusNumber() const noexcept { return FStatusCode; }
  TNvHttpStatusCode StatusCode() const noexcept { return StatusCodeOf(FStatusCode); }
  const String &StatusDescription() const noexcept { return FStatusDescription; }
  const TNvVersion &ProtocolVersion() const noexcept { return FProtocolVersion; }
  const TNvWebResponseHeaderCollection &Headers() const noexcept { return FHeaders; }
  const std::vector<String> &Cookies() const noexcept { return FCookies; }
  const String &Location() const noexcept { return FLocation; }
  const String &WWWAuthenticate() const noexcept { return FWWWAuthenticate; }
  Integer RetryAfter() const noexcept { return FRetryAfter; }
  Int64 ContentLength() const noexcept { return FContentLength; }
  Int64 ContentRead() const noexcept { return FContentRead; }
  bool Chunked() const noexcept { return FChunked; }
  String ContentEncoding() const { return FHeaders.GetName(u"Content-Encoding"); }
  String ContentType() const { return FHeaders.GetName(u"Content-Type"); }
  String Server() const { return FHeaders.GetName(u"Server"); }
  TDateTime LastModified() const;
  bool IsSecure() const { return FConnection != nullptr && FConnection->IsSecure(); }
  TNvRequestMethod Method = TNvRequestMethod::rmGET;
  String ResponseUri;
  TOnProgress OnProgress;

 private:
  Integer ReadPlain(Byte *Buffer, Integer Offset, Integer Count);
  Integer ReadBody(Byte *Buffer, Integer Offset, Integer Count);
  void ReadChunkSize();
  void ReadTrailer();
  void DoProgress(Int64 Total, Int64 Current);
  void SkipBody();

  std::vector<String> FCookies;
  TNvWebResponseHeaderCollection FHeaders;
  TNvVersion FProtocolVersion;
  String FLocation;
  String FWWWAuthenticate;
  Integer FStatusCode = 0;
  String FStatusDescription;
  Integer FRetryAfter = 0;
  Int64 FContentLength = -1;
  Int64 FContentRead = 0;
  bool FChunked = false;
  TBytes FTmpBuf;
  TRkWebHandler *FConnection = nullptr;
};

}  // namespace qn
