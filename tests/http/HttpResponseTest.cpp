// Reading replies: status line, headers, cookies and the body by length, chunks or
// connection end.
#include <gtest/gtest.h>

#include "http/NvHttpResponse.h"
#include "http/support/HttpResponseFuzz.h"
#include "http/support/MemoryWebHandler.h"

namespace qn {
namespace {

using test::TMemoryWebHandler;

std::string U8(const String &S) { return StringToUtf8(S); }

// TReply: a response over a reply in memory, served in receives of the given sizes.
struct TReply {
  // The new handler starts with a reference held by its creator, and SetConnection adds the
  // response's own. Releasing the first one afterwards leaves the response as sole holder;
  // releasing it before would leave nobody holding the handler.
  explicit TReply(std::string Input, std::vector<Integer> Pieces = {}) {
    Conn = new TMemoryWebHandler(std::move(Input), std::move(Pieces));
    Response.SetConnection(Conn);
    TRkWebHandler::Release(Conn);
  }
  // Makes a single ReadBuffer call and returns just the bytes it delivered, which may be fewer
  // than Count. An empty string stands for the end of the body.
  std::string Read(Integer Count) {
    std::vector<Byte> Buffer(static_cast<size_t>(Count));
    const Integer N = Response.ReadBuffer(Buffer.data(), 0, Count);
    return std::string(Buffer.begin(), Buffer.begin() + N);
  }
  std::string All() {
    const TBytes B = Response.ReadAsBytes();
    return std::string(B.begin(), B.end());
  }
  // Not an owning pointer: it can be used only as long as Response holds the connection.
  TMemoryWebHandler *Conn;
  TNvHttpWebResponse Response;
};

TEST(HttpResponse, StatusLineAndHeaders) {
  struct Case {
    const char *Name;
    std::string Input;
    Integer Status;
    const char *Version;
    const char *Description;
  };
  // A status that is not a number becomes 0 instead of an error, and the protocol name is matched
  // in either case. The reason is all that follows the status, so its double blank survives.
  const Case Cases[] = {
      {"HTTP/1.0 OK", "HTTP/1.0 200 OK\r\n\r\n", 200, "1.0", "OK"},
      {"lower case protocol", "http/1.1 404 Not Found\r\nA: b\r\n\r\n", 404, "1.1", "Not Found"},
      {"no reason phrase", "HTTP/1.1 204\r\n\r\n", 204, "1.1", ""},
      {"status not a number", "HTTP/1.1 abc def\r\n\r\n", 0, "1.1", "def"},
      {"reason with spaces", "HTTP/1.1 500 Internal  Server Error\r\n\r\n", 500, "1.1", "Internal  Server Error"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A first receive of five bytes brings just "HTTP/", so the status line has to be put together
    // from several receives.
    TReply R(C.Input, {5});
    R.Response.RetrieveHeaders();
    EXPECT_EQ(R.Response.StatusNumber(), C.Status);
    EXPECT_EQ(U8(R.Response.ProtocolVersion().ToString()), C.Version);
    EXPECT_EQ(U8(R.Response.StatusDescription()), C.Description);
  }
  TReply R(
      "HTTP/1.1 302 Found\r\nSet-Cookie: a=1; Path=/ ; HttpOnly\r\nset-cookie: b=2\r\nLocation: /next\r\n"
      "WWW-Authenticate: Digest realm=\"r\"\r\nRetry-After: 120\r\nContent-Type: text/plain\r\n"
      "Server: peer\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n   Padded :  v  \r\n\r\n");
  R.Response.RetrieveHeaders();
  EXPECT_EQ(R.Response.StatusCode(), TNvHttpStatusCode::scFound);
  std::vector<std::string> Cookies;
  for (const String &C : R.Response.Cookies()) {
    Cookies.push_back(U8(C));
  }
  // Cookies gives the first Set-Cookie field cut at its semicolons and trimmed, attributes
  // included. The second field is found only among the headers.
  EXPECT_EQ(Cookies, (std::vector<std::string>{"a=1", "Path=/", "HttpOnly"}));
  // Repeated names are not merged: the nine header lines make nine entries, and entry 1, counted
  // from 0, is the second Set-Cookie.
  EXPECT_EQ(R.Response.Headers().Count(), 9);
  EXPECT_EQ(U8(R.Response.Headers().Item(1).Value), "b=2");
  EXPECT_EQ(U8(R.Response.Location()), "/next");
  EXPECT_EQ(U8(R.Response.WWWAuthenticate()), "Digest realm=\"r\"");
  EXPECT_EQ(R.Response.RetryAfter(), 120);
  EXPECT_EQ(U8(R.Response.ContentType()), "text/plain");
  EXPECT_EQ(U8(R.Response.Server()), "peer");
  EXPECT_EQ(U8(R.Response.ContentEncoding()), "");
  // The date is a count of days from 30 December 1899 with the time as a fraction: 6 November 1994
  // is day 34644, and 08:49:37 is 31777 of 86400 seconds, about 0.36779. The tolerance of 1e-6
  // days is under a tenth of a second.
  EXPECT_NEAR(R.Response.LastModified(), 34644.0 + (8 * 3600 + 49 * 60 + 37) / 86400.0, 1e-6);
  // The name keeps the blank that stood before its colon, though those in front of it are gone, so
  // the lookup needs "padded " with the blank; case does not matter.
  EXPECT_EQ(U8(R.Response.GetResponseHeader(u"padded ")), "v");
  try {
    R.Response.GetResponseHeader(u"X-Missing");
    ADD_FAILURE() << "found";
  } catch (const Exception &E) {
    EXPECT_STREQ(E.what(), "\"X-Missing\" header field is not found");
  }
  // -1 means that no length was announced, as distinct from an announced length of 0.
  EXPECT_EQ(R.Response.ContentLength(), -1);
}

TEST(HttpResponse, RetryAfter) {
  // Only a count of seconds that is not negative is returned, after trimming. A date, a negative
  // number or a missing header all give 0, so a caller cannot tell these apart.
  const std::pair<const char *, Integer> Cases[] = {{"Retry-After: 20", 20},
                                                    {"Retry-After: Fri, 31 Dec 1999 23:59:59 GMT", 0},
                                                    {"Retry-After: -5", 0},
                                                    {"X: 1", 0},
                                                    {"Retry-After:  7 ", 7}};
  for (const auto &[Header, Seconds] : Cases) {
    SCOPED_TRACE(Header);
    TReply R(std::string("HTTP/1.1 503 Busy\r\n") + Header + "\r\nContent-Length: 0\r\n\r\n");
    R.Response.RetrieveHeaders();
    EXPECT_EQ(R.Response.RetryAfter(), Seconds);
  }
}

// Chunked coding comes first, even over a Content-Length. Any other Transfer-Encoding reads to the
// connection's end and also overrides the length. Next comes Content-Length, and with neither
// header the body lasts until the peer closes.
TEST(HttpResponse, BodyFraming) {
  struct Case {
    const char *Name;
    std::string Input;
    std::vector<Integer> Pieces;
    std::string Body;
    std::string Left;  // bytes after the body, not consumed
  };
  // Chunk sizes are hexadecimal and end at a semicolon, so "1a;name=value" announces 26 bytes, the
  // whole alphabet. A length that is not a number acts as 0, which leaves "body" unread.
  const Case Cases[] = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloNEXT", {}, "hello", "NEXT"},
      {"content length in small receives",
       "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world",
       {3},
       "hello world",
       ""},
      {"length not a number reads nothing", "HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\nbody", {}, "", "body"},
      {"connection end", "HTTP/1.0 200 OK\r\n\r\nto the end", {4}, "to the end", ""},
      {"chunked wins over a length",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: "
       "chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\nX",
       {},
       "Wikipedia",
       "X"},
      {"gzip only reads to the end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nabcdef",
       {},
       "abcdef",
       ""},
      {"chunk extension",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n1a;name=value\r\n"
       "abcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
       {7},
       "abcdefghijklmnopqrstuvwxyz",
       ""},
      {"chunks byte by byte",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n1\r\nd\r\n0\r\n\r\n",
       {1},
       "abcd",
       ""},
      {"empty chunk-size line ends the body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n\r\n\r\n",
       {},
       "ab",
       ""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TReply R(C.Input, C.Pieces);
    R.Response.RetrieveHeaders();
    EXPECT_EQ(R.All(), C.Body);
    // Reading again after the end must give nothing and must not touch the bytes that follow the
    // body.
    EXPECT_EQ(R.Read(100), "");
    // Unread bytes may sit in the handler's buffer or not have been received yet, depending on the
    // receive sizes, so only the sum of both is fixed.
    EXPECT_EQ(static_cast<size_t>(R.Conn->BufferedCount()) + R.Conn->Remaining(), C.Left.size());
  }
}

TEST(HttpResponse, OneReadNeverCrossesAChunk) {
  TReply R(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n6\r\nsecond\r\n0\r\n"
      "Trailer-One: 1\r\nTrailer-Two: 2\r\n\r\n");
  R.Response.RetrieveHeaders();
  EXPECT_TRUE(R.Response.Chunked());
  // Although 1000 bytes are asked for, the read stops at the end of the five-byte chunk; the next
  // call starts the second one.
  EXPECT_EQ(R.Read(1000), "first");
  EXPECT_EQ(R.Read(3), "sec");
  EXPECT_EQ(R.Read(1000), "ond");
  // The body is delivered, the closing chunk not yet read: still data to wait for.
  EXPECT_TRUE(R.Response.WaitForData(0));
  // Only Transfer-Encoding is there so far, because the trailers stand behind the closing chunk.
  EXPECT_EQ(R.Response.Headers().Count(), 1);
  // This empty read is the one that takes in the closing chunk and the trailers. The checks below
  // depend on it: Chunked turns false, the length becomes 5 + 6 = 11, and two trailers join the
  // one header.
  EXPECT_EQ(R.Read(1000), "");
  EXPECT_FALSE(R.Response.Chunked());
  EXPECT_EQ(R.Response.ContentLength(), 11);
  EXPECT_EQ(R.Response.Headers().Count(), 3);
  EXPECT_EQ(U8(R.Response.GetResponseHeader(u"trailer-two")), "2");
  EXPECT_FALSE(R.Response.WaitForData(0));
}

// With an announced length the answer follows from the bytes still owed, even if none have
// arrived. Without one, as in the last case, it depends on the connection, which has nothing more
// to give here.
TEST(HttpResponse, WaitForDataByFraming) {
  TReply Known("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", {});
  Known.Response.RetrieveHeaders();
  EXPECT_TRUE(Known.Response.WaitForData(0));  // two bytes announced, none read
  TReply Ended("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  Ended.Response.RetrieveHeaders();
  EXPECT_FALSE(Ended.Response.WaitForData(0));
  TReply Open("HTTP/1.0 200 OK\r\n\r\n");
  Open.Response.RetrieveHeaders();
  EXPECT_FALSE(Open.Response.WaitForData(0));
}

TEST(HttpResponse, MalformedReplies) {
  struct Case {
    const char *Name;
    std::string Input;
    const char *Message;
  };
  // Sizes are checked in steps: "10" announces 16 bytes but only five arrive, and a size of 17
  // hexadecimal digits does not fit 64 bits. In the row of sizes adding up, each fits alone, but 1
  // + 7fffffffffffffff is one more than a signed 64-bit total can hold.
  const Case Cases[] = {
      {"not HTTP", "SSH-2.0-x\r\n\r\n", "Unknown protocol"},
      {"bad version", "HTTP/x 200 OK\r\n\r\n", "Invalid version format"},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc",
       "Protocol error: message length is invalid"},
      {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nshort",
       "Protocol error: message length is invalid"},
      {"chunk without CR LF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n",
       "Protocol error: message is invalid"},
      {"chunk at the end without CR LF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r",
       "Protocol error: message is invalid"},
      {"chunk size not hexadecimal", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "'zz' is not a valid integer value"},
      {"chunk size beyond 64 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       "Protocol error: message length is invalid"},
      {"chunk sizes adding up beyond 64 bits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n7fffffffffffffff\r\n",
       "Protocol error: message length is invalid"},
      {"closed inside the headers", "HTTP/1.1 200 OK\r\nA: b", "connection closed by the test peer"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TReply R(C.Input);
    try {
      // Some rows fail here and others only while the body is read, so both calls share one try
      // block and the message tells the errors apart.
      R.Response.RetrieveHeaders();
      R.All();
      ADD_FAILURE() << "no error";
    } catch (const Exception &E) {
      EXPECT_STREQ(E.what(), C.Message);
    }
  }
  // A chunk longer than a 32-bit count is refused as it comes short, not cut into a count.
  TReply Big("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\nabc");
  // The size 100000000 is 2^32 in hexadecimal. Cut to 32 bits it would be 0, the size of the
  // closing chunk, and the body would seem to end normally.
  Big.Response.RetrieveHeaders();
  EXPECT_THROW(Big.Read(10), HttpException);
}

TEST(HttpResponse, HeaderFloodIsRefused) {
  std::string Input = "HTTP/1.1 200 OK\r\n";
  const std::string Line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  // Each line is 1012 bytes long, and the loop stops once the input is at least 10000 bytes past
  // 0x320000, which is 3276800.
  while (Input.size() < 0x320000 + 10000) {
    Input += Line;
  }
  // The blank line completes the headers. Without it the throw could come from the connection
  // closing inside them, and the test would prove nothing about their size.
  Input += "\r\n";
  TReply R(Input, {65536});
  EXPECT_THROW(R.Response.RetrieveHeaders(), Exception);
}

TEST(HttpResponse, ProgressAndStreams) {
  TReply R("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef", {2});
  std::vector<std::pair<Int64, Int64>> Seen;
  // The callback gets the announced total and the bytes read so far. Setting Cancel makes the
  // running read throw: a count of 4 still passes, the next bytes bring it above 4.
  R.Response.OnProgress = [&Seen](TNvHttpWebResponse &, Int64 Total, Int64 Current, bool &Cancel) {
    Seen.emplace_back(Total, Current);
    Cancel = Current > 4;
  };
  R.Response.RetrieveHeaders();
  EXPECT_EQ(R.Read(4), "abcd");
  // Only the last report is checked, so the number of reports on the way is left open.
  EXPECT_EQ(Seen.back(), (std::pair<Int64, Int64>{6, 4}));
  try {
    R.Read(2);
    ADD_FAILURE() << "not cancelled";
  } catch (const OperationCanceledException &E) {
    EXPECT_STREQ(E.what(), "Data reading canceled");
  }

  // Chunk sizes count bytes, not characters: the first chunk of 3 holds a two-byte letter and "x".
  // ReadToStream likewise returns 5 for four characters.
  TReply S("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n\xc3\xa9x\r\n2\r\nyz\r\n0\r\n\r\n");
  S.Response.RetrieveHeaders();
  TNvBytesStream Stream;
  EXPECT_EQ(S.Response.ReadToStream(Stream), 5);
  EXPECT_EQ(Stream.Text(), "\xc3\xa9xyz");
  TReply T("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n\xc3\xa9x");
  T.Response.RetrieveHeaders();
  // No charset is given in this reply, and the body is decoded as UTF-8: three bytes become two
  // characters.
  EXPECT_EQ(T.Response.ReadAsString(), u"\u00e9x");
}

TEST(HttpResponse, FreeingSkipsTheBody) {
  auto *Conn = new TMemoryWebHandler("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\nNEXT");
  {
    TNvHttpWebResponse Response;
    Response.SetConnection(Conn);
    Response.RetrieveHeaders();
    // One reference belongs to this test and one to the response. The test keeps its own so that
    // it can inspect the handler after the response is gone.
    EXPECT_EQ(Conn->RefCount(), 2);
  }
  EXPECT_EQ(Conn->RefCount(), 1);
  // Nothing read the body, so freeing the response must have consumed the chunk and its closing
  // chunk. Exactly the four bytes of "NEXT" are left for a following reply.
  EXPECT_EQ(Conn->BufferedCount() + static_cast<Integer>(Conn->Remaining()), 4);
  EXPECT_THROW(Conn->ReadLineBytes(), SocketException);  // "NEXT" is all that remains, without a line end
  TRkWebHandler::Release(Conn);
}

// Freeing a response keeps its connection only for a short rest of the body; a long one
// (or one that never ends) is not read through: the connection is dropped instead.
TEST(HttpResponse, FreeingDrainsOnlyAShortRest) {
  // Each chunk carries 0x1000 = 4096 bytes, so 16 chunks equal the short sized body of 65536 bytes
  // and 2048 chunks make 8 MiB. With Ended false there is neither a closing chunk nor a next
  // reply.
  auto Chunked = [](size_t Chunks, bool Ended) {
    std::string S = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t I = 0; I < Chunks; ++I) {
      S += "1000\r\n" + std::string(4096, 'c') + "\r\n";
    }
    return S + (Ended ? "0\r\n\r\nNEXT" : "");
  };
  auto Sized = [](size_t Length) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Length) + "\r\n\r\n" + std::string(Length, 'b') +
           "NEXT";
  };
  struct TCase {
    const char *Name;
    std::string Reply;
    bool Dropped;
    size_t LeftAtLeast;  // bytes the peer sent that were never read
  };
  // The long bodies hold 8 MiB and must leave at least 6 MiB unread, so freeing may take in about
  // 2 MiB at most. The exact ceiling is not fixed here.
  const TCase Cases[] = {
      {"short sized body", Sized(65536), false, 0},
      {"short chunked body", Chunked(16, true), false, 0},
      {"long sized body", Sized(8u << 20), true, 6u << 20},
      {"long chunked body", Chunked(2048, true), true, 6u << 20},
      {"chunked body that goes on", Chunked(2048, false), true, 6u << 20},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    auto *Conn = new TMemoryWebHandler(C.Reply);
    {
      TNvHttpWebResponse Response;
      Response.SetConnection(Conn);
      Response.RetrieveHeaders();
    }
    // A dropped connection shows as a handler that is no longer valid; the test's own reference
    // keeps the object itself alive for these checks.
    EXPECT_EQ(!Conn->IsValid(), C.Dropped);
    if (C.Dropped) {
      EXPECT_GE(Conn->Remaining(), C.LeftAtLeast) << "the freed response read on past its ceiling";
    } else {
      // A kept connection must stand exactly at the start of the next reply, or that reply would
      // be read from the wrong place.
      EXPECT_EQ(Conn->BufferedCount() + static_cast<Integer>(Conn->Remaining()), 4) << "only the next reply is left";
    }
    TRkWebHandler::Release(Conn);
  }
}

// The seeds of the response fuzzer, checked as unit cases.
TEST(HttpResponse, FuzzSeeds) {
  // The last seed passes its length of 26 because it contains a zero byte; built from the bare
  // literal, the string would end after 20 characters.
  const std::string Seeds[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
      "\x05HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\nT: 1\r\n\r\n",
      "HTTP/1.0 200 OK\r\n\r\nuntil the end",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffff\r\nab",
      "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\nab",
      "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nab",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;\r\na\r\n;\r\n",
      "HTTP/9.9.9.9.9 1 x\r\n\r\n",
      "HTTP/",
      "",
      std::string("HTTP/1.1 200 OK\r\nA: \0\xff\r\n\r\n", 26),
  };
  for (const std::string &Seed : Seeds) {
    SCOPED_TRACE(Seed);
    // Broken replies are held to the same empty result as good ones, so refusing one is a proper
    // outcome. Any text returned appears in the failure message.
    EXPECT_EQ(test::CheckHttpResponse(reinterpret_cast<const uint8_t *>(Seed.data()), Seed.size()), "");
  }
}

}  // namespace
}  // namespace qn
