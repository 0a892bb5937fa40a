// The HTTP/1.1 client request: connects (directly, through an HTTP proxy's CONNECT tunnel or
// SOCKS; plain or TLS through an I/O handler), sends head and body, and follows redirects,
// retries on 502/503/504 and answers one Digest challenge by itself.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "http/NvHttpResponse.h"
#include "http/NvSecureConnection.h"

namespace qn {

class TNvHttpWebRequest {
 public:
  using TNotifyEvent = std::function<void(TNvHttpWebRequest &Sender)>;
  // TOnGetNextChunkData: the next piece of a chunked body; Count 0 ends the body.
  using TOnGetNextChunkData = std::function<void(TNvHttpWebRequest &Sender, const Byte *&Buffer, Integer &Count)>;
  using TBeforeSendData = std::function<void(TNvHttpWebRequest &Sender, Int64 Offset, Int64 Count, bool &Cancel)>;

  explicit TNvHttpWebRequest(StringView URL = {});
  ~TNvHttpWebRequest();
  TNvHttpWebRequest(const TNvHttpWebRequest &) = delete;
  TNvHttpWebRequest &operator=(const TNvHttpWebRequest &) = delete;

  // Head: the header properties, the proxy and the credentials. The writable form raises
  // HttpException "The operation is not allowed when the request is executed" while a
  // connection is attached; so do the setters below and GetResponse.
  TNvHttpRequestHead &Head();
  const TNvHttpRequestHead &Head() const noexcept { return FHead; }

  const String &RequestUri() const noexcept { return FRequestUri; }
  void SetRequestUri(StringView Value);
  // Address: the URL requested now (redirects replace it).
  const String &Address() const noexcept { return FHead.Address(); }

  Integer ReadWriteTimeout() const noexcept { return FReadWriteTimeout; }
  void SetReadWriteTimeout(Integer Value);
  void SetConnectionGroupName(StringView Value);
  const String &ConnectionGroupName() const noexcept { return FConnectionGroupName; }
  void SetSendChunked(bool Value);
  void SetTransferEncoding(StringView Value);
  void SetAllowedStatuses(std::set<Integer> Value);

  // Settings read by GetResponse (change them only while no connection is attached).
  TIPVersion IPVersion = TIPVersion::ivIPv4;
  Integer MaximumAutomaticRedirections = 50;
  Integer MaximumAutomaticReconnections = 10;
  Integer SendBlockSize = 16384;
  TSSLOptions SSLOptions;
  TRkIOHandler *IOHandler = nullptr;
  // MinPoolSize, MaxPoolSize, ConnectionLifeTime of a pooled connection's pool.
  TNvSecureConnectionParameters PoolSettings;
  TNvStream *RequestStream = nullptr;
  TOnGetNextChunkData OnGetNextChunkData;
  TBeforeSendData BeforeSendData;
  TNotifyEvent OnConnected, OnAuthenticationNeeded, BeforeSendRequest, AfterSendRequest, AfterRetrieveHeaders;

  // GetResponse: the answer, its headers read, its body waiting. Token may be null.
  std::unique_ptr<TNvHttpWebResponse> GetResponse(const TNvCancellationToken *Token = nullptr);
  // Abort: closes the attached connection (from any thread).
  void Abort();
  // Disconnect: detaches the connection and clears the buffered body.
  void Disconnect();

  // The buffered body (all raise "You can not write buffered data when SendChunked is set").
  void WriteBuffer(const Byte *Buffer, Integer Offset, Integer Count);
  void WriteBuffer(const TBytes &Data) { WriteBuffer(Data.data(), 0, static_cast<Integer>(Data.size())); }
  void WriteData(TNvStream &Stream);
  // WriteAsStringParams: "name=value" lines as application/x-www-form-urlencoded, UTF-8.
  void WriteAsStringParams(const std::vector<String> &Params);
  TBytes ReadBuffer() const;

  bool Executing() const noexcept { return FConnection != nullptr; }
  Integer StatusNumber() const noexcept { return FStatusCode; }
  TNvHttpStatusCode StatusCode() const noexcept { return StatusCodeOf(FStatusCode); }
  const String &StatusDescription() const noexcept { return FStatusDescription; }
  bool IsSecure() const { return FConnection != nullptr && FConnection->IsSecure(); }

  // FormEncode: one text as the form encoding writes it.
  static String FormEncode(StringView Text);

 private:
  void CheckNotExecuting() const;
  void CheckRequest() const;
  void ReleaseConnection(bool Discard) noexcept;
  void SetConnection(TNvSecureConnection *Connection) noexcept;
  void SendRequest(const TNvCancellationToken *Token);
  void SendBody(const TNvCancellationToken *Token);
  void SendData(const Byte *Buffer, Integer Count, const TNvCancellationToken *Token);
  void WriteText(StringView Text);
  void Fire(const TNotifyEvent &Event) {
    if (Event) {
      Event(*this);
    }
  }
  // ForgetOriginSecrets: what one origin was given is not sent to another.
  void ForgetOriginSecrets();

  TNvHttpRequestHead FHead;
  String FRequestUri;
  Integer FReadWriteTimeout = 15;
  String FConnectionGroupName;
  std::set<Integer> FAllowedStatuses;
  Int64 FContentWrote = 0;
  Integer FStatusCode = 0;
  String FStatusDescription;
  TBytes FSendBuffer;
  // FConnection is written only by the thread running the request, under FConnectionLock,
  // which Abort holds too.
  TNvSecureConnection *FConnection = nullptr;
  std::mutex FConnectionLock;
  bool FFromPool = false;
};

}  // namespace qn
