// A transport over a pluggable handler: forwarding with the handle, behaviour without one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/RkVioHandler.h"

namespace qn {
namespace {

// FLog refers to the log of the handler that made the handle, and the destructor still writes to
// it. The log must therefore outlive the handle, so the tests declare the handler before the
// transport.
struct TFakeHandle : TRkIOHandle {
  explicit TFakeHandle(std::vector<std::string> &Log) : FLog(Log) {}
  ~TFakeHandle() override { FLog.push_back("handle freed"); }
  std::vector<std::string> &FLog;
  Integer Timeout = 30;
  bool Secure = false;
  std::string Incoming;
  std::string Outgoing;
};

// TFakeHandler: records calls; data comes from the handle's Incoming text.
class TFakeHandler : public TRkIOHandler {
 public:
  String GetHandlerType() override { return u"fake"; }
  // Reads through all four option pointers without a null check, so a test that connects must
  // supply every one. The values are copied into the Seen fields for checking after the call.
  std::unique_ptr<TRkIOHandle> Connect(const String &Server, Integer Port, THttpOptions *Http, TProxyOptions *Proxy,
                                       TSSLOptions *Ssl, TSSHOptions *Ssh, TIPVersion IPVersion) override {
    Log.push_back("connect " + StringToUtf8(Server) + ":" + std::to_string(Port) + " ipv" +
                  std::to_string(static_cast<int>(IPVersion)));
    SeenProxyHost = Proxy->Hostname();
    SeenSslEnabled = Ssl->Enabled();
    SeenSshHost = Ssh->Hostname();
    SeenHttpUrl = Http->Url();
    SeenHttpHasProxy = Http->HasProxyOptions();
    auto H = std::make_unique<TFakeHandle>(Log);
    H->Incoming = "from the handler";
    return H;
  }
  void Disconnect(TRkIOHandle &) override { Log.push_back("disconnect"); }
  // Hands over what is there, up to Count, and removes it from Incoming. With 16 characters
  // waiting and a Count of 32768 it returns 16, and the next call returns 0.
  Integer ReadNoWait(TRkIOHandle &Handle, Byte *Buffer, Integer Offset, Integer Count) override {
    auto &H = static_cast<TFakeHandle &>(Handle);
    Log.push_back("readnowait " + std::to_string(Count));
    Integer N = std::min<Integer>(Count, static_cast<Integer>(H.Incoming.size()));
    std::copy_n(H.Incoming.begin(), N, Buffer + Offset);
    H.Incoming.erase(0, static_cast<size_t>(N));
    return N;
  }
  Integer Write(TRkIOHandle &Handle, const Byte *Buffer, Integer Offset, Integer Count) override {
    auto &H = static_cast<TFakeHandle &>(Handle);
    Log.push_back("write " + std::to_string(Count));
    H.Outgoing.append(reinterpret_cast<const char *>(Buffer) + Offset, static_cast<size_t>(Count));
    return Count;
  }
  // Ignores the wait time and answers at once from what Incoming still holds.
  bool WaitForData(TRkIOHandle &Handle, Integer) override {
    return !static_cast<TFakeHandle &>(Handle).Incoming.empty();
  }
  Integer GetTimeout(TRkIOHandle &Handle) override { return static_cast<TFakeHandle &>(Handle).Timeout; }
  void SetTimeout(TRkIOHandle &Handle, Integer Value) override {
    Log.push_back("settimeout " + std::to_string(Value));
    static_cast<TFakeHandle &>(Handle).Timeout = Value;
  }
  void SetIsSecure(TRkIOHandle &Handle, bool Value) override { static_cast<TFakeHandle &>(Handle).Secure = Value; }
  bool GetIsSecure(TRkIOHandle &Handle) override { return static_cast<TFakeHandle &>(Handle).Secure; }
  void Renegotiate(TRkIOHandle &) override { Log.push_back("renegotiate"); }

  std::vector<std::string> Log;
  String SeenProxyHost, SeenSshHost, SeenHttpUrl;
  bool SeenSslEnabled = false;
  // Starts as true so that a false after Connect must have come from the options received.
  bool SeenHttpHasProxy = true;
};

// Connect is not called, so no handle exists. Transfers then answer 0 and states answer false
// instead of throwing.
TEST(VioHandler, WithoutHandleEverythingAnswersEmpty) {
  TFakeHandler H;
  TRkVioHandler V(u"db", 5439, &H, nullptr, nullptr, nullptr, nullptr, TIPVersion::ivIPv4);
  Byte Buf[8] = {};
  EXPECT_EQ(V.Read(Buf, 0, 8), 0);
  EXPECT_EQ(V.Write(Buf, 0, 8), 0);
  EXPECT_EQ(V.ReadNoWait(Buf, 0, 8), 0);
  EXPECT_EQ(V.WriteNoWait(Buf, 0, 8), 0);
  EXPECT_FALSE(V.WaitForData(0));
  EXPECT_FALSE(V.IsSecure());
  V.SetIsSecure(true);  // ignored
  V.Renegotiate();      // ignored
  // Without a handle the transport holds the value itself. It answers for the receive timeout as
  // well, while the connection timeout stays 0.
  V.SetTimeout(12);
  EXPECT_EQ(V.GetTimeout(), 12);
  EXPECT_EQ(V.GetReceiveTimeout(), 12);
  EXPECT_EQ(V.GetConnectionTimeout(), 0);
  // Connect, reads, writes, renegotiation and timeout changes would each leave an entry, so an
  // empty log shows that none of them reached the handler.
  EXPECT_TRUE(H.Log.empty());
  EXPECT_EQ(V.Host(), u"db");
  EXPECT_EQ(V.Port(), 5439);
}

TEST(VioHandler, ConnectPassesCopiesAndForwardsWithTheHandle) {
  TFakeHandler H;
  TProxyOptions Proxy;
  Proxy.SetHostname(u"proxy");
  TSSLOptions Ssl;
  Ssl.SetEnabled(true);
  TSSHOptions Ssh;
  Ssh.SetHostname(u"jump");
  THttpOptions Http;
  Http.SetUrl(u"http://t");
  Http.SetProxyOptions(&Proxy);
  TRkVioHandler V(u"db", 5439, &H, &Http, &Proxy, &Ssl, &Ssh, TIPVersion::ivIPBoth);
  // Changed after construction but before Connect, so seeing the old name below shows that the
  // copy is made in the constructor.
  Proxy.SetHostname(u"changed later");
  // Set while there is no handle. The transport keeps the 7 and passes it on once connected, hence
  // "settimeout 7" after the connect entry.
  V.SetTimeout(7);
  V.Connect();
  EXPECT_EQ(H.SeenProxyHost, u"proxy") << "the transport keeps its own copy";
  EXPECT_TRUE(H.SeenSslEnabled);
  EXPECT_EQ(H.SeenSshHost, u"jump");
  EXPECT_EQ(H.SeenHttpUrl, u"http://t");
  EXPECT_FALSE(H.SeenHttpHasProxy) << "the proxy part of the HTTP options is not copied";
  EXPECT_EQ(H.Log, (std::vector<std::string>{"connect db:5439 ipv2", "settimeout 7"}));
  H.Log.clear();

  Byte Buf[4];
  // Asks for 4 bytes, but the transport requests 32768 and gets all 16 of "from the handler". Four
  // are returned and 12 stay in the read-ahead.
  EXPECT_EQ(V.Read(Buf, 0, 4), 4);  // the buffered read goes through ReadNoWait
  EXPECT_EQ(std::string(Buf, Buf + 4), "from");
  EXPECT_EQ(V.Write(reinterpret_cast<const Byte *>("abc"), 0, 3), 3);
  EXPECT_EQ(V.WriteNoWait(reinterpret_cast<const Byte *>("de"), 0, 2), 2);
  EXPECT_FALSE(V.WaitForData(0)) << "asks the handler; the rest already sits in the read-ahead";
  // Served from the read-ahead, which is why the log below holds a single readnowait entry for two
  // reads.
  EXPECT_EQ(V.Read(Buf, 0, 4), 4);
  EXPECT_EQ(std::string(Buf, Buf + 4), " the");
  EXPECT_EQ(V.GetTimeout(), 7);
  V.SetIsSecure(true);
  EXPECT_TRUE(V.IsSecure());
  V.Renegotiate();
  // Writes are passed on with their own counts, unbuffered, and WriteNoWait arrives as an ordinary
  // write. The secure flag and the timeout query reach the handle without a log entry.
  EXPECT_EQ(H.Log, (std::vector<std::string>{"readnowait 32768", "write 3", "write 2", "renegotiate"}));
  H.Log.clear();

  V.Close();
  // No "handle freed" entry yet: Close disconnects but keeps the handle object.
  EXPECT_EQ(H.Log, std::vector<std::string>{"disconnect"});
  EXPECT_TRUE(V.Connected()) << "Close leaves the closing state alone";
  H.Log.clear();
  V.Connect();  // frees the previous handle first
  // The log was cleared just before, so the first entry shows that the old handle is destroyed
  // ahead of the new connect call.
  EXPECT_EQ(H.Log.front(), "handle freed");
}

TEST(VioHandler, AsynchronousReceiveIsRefused) {
  TFakeHandler H;
  TRkVioHandler V(u"db", 1, &H, nullptr, nullptr, nullptr, nullptr, TIPVersion::ivIPv4);
  TBytes Buf(4);
  try {
    // The call must throw by itself; if it returns, ADD_FAILURE records that, and the text check
    // would otherwise be skipped silently.
    V.BeginReceive(
        Buf, 0, 4, [](const std::shared_ptr<INvAsyncResult> &) {}, nullptr);
    ADD_FAILURE();
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"Input/Output error");
  }
  EXPECT_THROW(V.EndReceive(nullptr), Exception);
}

TEST(VioHandler, MissingHandlerAndBaseOperationsFail) {
  // The handler pointer is checked in the constructor, so its absence shows at once and not at the
  // first Connect.
  EXPECT_THROW(TRkVioHandler(u"db", 1, nullptr, nullptr, nullptr, nullptr, nullptr, TIPVersion::ivIPv4),
               EAssertionFailed);
  // The base class can be created, but its operations raise an assertion until a subclass replaces
  // them. The exceptions seen here are the type name, which is empty, and the secure flag, which
  // reads false and may be set without effect or error.
  TRkIOHandler Base;
  EXPECT_EQ(Base.HandlerType(), u"");
  try {
    Base.Connect(u"h", 1, nullptr, nullptr, nullptr, nullptr, TIPVersion::ivIPv4);
    ADD_FAILURE();
  } catch (const EAssertionFailed &E) {
    EXPECT_EQ(E.Message(), u"Not overriden in an inherited class");
  }
  // Declared before Handle so that it is destroyed after it; the handle's destructor still appends
  // to this log.
  std::vector<std::string> Log;
  TFakeHandle Handle(Log);
  EXPECT_FALSE(Base.GetIsSecure(Handle));
  Base.SetIsSecure(Handle, true);
  EXPECT_THROW(Base.Renegotiate(Handle), EAssertionFailed);
  EXPECT_THROW(Base.Disconnect(Handle), EAssertionFailed);
  EXPECT_THROW(Base.WaitForData(Handle, 0), EAssertionFailed);
  EXPECT_THROW(Base.GetTimeout(Handle), EAssertionFailed);
}

}  // namespace
}  // namespace qn
