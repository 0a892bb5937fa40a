// The TLS client's receive thread against `openssl s_server` on loopback: once TLS runs,
// the transport's receive thread decrypts what arrives while the application writes;
// large transfers both ways at once, server key updates and renegotiations while data
// flows, and the close from either side ending that thread. Then the same client without
// the thread (the reader decrypts on its own thread, as a database connection does): its
// waits, its end from another thread, and the alert behind a write that failed.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "keys/support/OpensslTool.h"
#include "net/RkVioTcp.h"
#include "tls/NvSSLClient.h"
#include "tls/RecordLayer.h"
#include "tls/support/SServer.h"

namespace qn {
namespace {

using test::TServer;
using Clock = std::chrono::steady_clock;
using P = TNvSSLProtocol;

// No letter of s_server's commands or of its own lines while data flows: its output can be
// filtered down to the payload.
constexpr char kAlphabet[] = "bfjlmuvwxyz";

std::string Payload(size_t Size, unsigned Seed) {
  std::string S(Size, ' ');
  uint32_t X = Seed * 2654435761u + 1;
  for (char &C : S) {
    X = X * 1664525u + 1013904223u;
    C = kAlphabet[(X >> 16) % (sizeof kAlphabet - 1)];
  }
  return S;
}

// Received: the payload letters s_server printed between "<<<" and ">>>".
std::string Received(const std::string &Output) {
  const size_t Begin = Output.find("<<<");
  const size_t End = Output.find(">>>", Begin == std::string::npos ? 0 : Begin);
  if (Begin == std::string::npos || End == std::string::npos) {
    return std::string();
  }
  std::string Out;
  for (size_t I = Begin + 3; I < End; ++I) {
    if (std::string(kAlphabet).find(Output[I]) != std::string::npos) {
      Out += Output[I];
    }
  }
  return Out;
}

int ThreadCount() {
  // A sanitizer starts a thread of its own with the first thread made: made here first.
  static const bool Warm = (std::thread([] {}).join(), true);
  (void)Warm;
  int N = 0;
  if (DIR *D = opendir("/proc/self/task")) {
    while (dirent *E = readdir(D)) {
      N += E->d_name[0] != '.';
    }
    closedir(D);
  }
  return N;
}

bool Eventually(const std::function<bool()> &F, int Seconds = 10) {
  const auto Deadline = Clock::now() + std::chrono::seconds(Seconds);
  while (!F()) {
    if (Clock::now() > Deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// StartSecure: TLS up to Highest; each handshake that judges the server's certificate
// counts in Handshakes (the test certificate is taken).
void StartSecure(TNvSSLClient &Client, int Port, P Highest, std::atomic<int> *Handshakes = nullptr,
                 bool ReceiveThread = true) {
  Client.SetReceiveThread(ReceiveThread);
  Client.SetHostName(u"127.0.0.1");
  Client.SetPort(Port);
  TNvSSLSecurityOptions Options;
  Options.TrustServerCertificate = Handshakes == nullptr;
  Options.DisableCRLValidation = true;
  Client.SetSecurityOptions(Options);
  if (Handshakes != nullptr) {
    Client.OnServerCertificateValidation = [Handshakes](TNvSSLClient &, TNvCertificate *,
                                                        const std::vector<TNvCertificate *> *,
                                                        TNvCertificateStatusSet &Errors) {
      ++*Handshakes;
      Errors = TNvCertificateStatusSet();
    };
  }
  Client.SetProtocols(TNvSSLProtocols{P::spTls12, Highest});
  Client.Connect();
  Client.SetIsSecure(true);
}

// WriteAll: Text through the client in pieces of changing size; false when a write fell short.
bool WriteAll(TNvSSLClient &Client, const std::string &Text, std::atomic<size_t> *Progress = nullptr,
              int PauseMicroseconds = 0) {
  size_t Done = 0;
  size_t Piece = 1;
  while (Done < Text.size()) {
    const Integer N = static_cast<Integer>(std::min(Piece, Text.size() - Done));
    if (Client.WriteBuffer(reinterpret_cast<const Byte *>(Text.data()), static_cast<Integer>(Done), N) != N) {
      return false;
    }
    Done += static_cast<size_t>(N);
    if (Progress != nullptr) {
      *Progress = Done;
    }
    Piece = Piece * 7 % 20011 + 1;
    if (PauseMicroseconds > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(PauseMicroseconds));
    }
  }
  return true;
}

// ReadExactly: Size bytes from the client, or what came before the deadline.
std::string ReadExactly(TNvSSLClient &Client, size_t Size, int Seconds) {
  std::string Got;
  std::vector<Byte> Buf(65536);
  const auto Deadline = Clock::now() + std::chrono::seconds(Seconds);
  while (Got.size() < Size && Clock::now() < Deadline) {
    const Integer N = Client.ReadNoWait(Buf.data(), 0, static_cast<Integer>(Buf.size()));
    if (N > 0) {
      Got.append(reinterpret_cast<const char *>(Buf.data()), static_cast<size_t>(N));
    } else if (!Client.Connected()) {
      break;
    }
  }
  return Got;
}

// TRelay: passes bytes between one client on its own loopback port and s_server; when
// asked, it flips the last byte of the next piece from the server (a record's tag or MAC).
class TRelay {
 public:
  explicit TRelay(int TargetPort) : FTargetPort(TargetPort) {
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof A;
    if (bind(FListen, reinterpret_cast<sockaddr *>(&A), L) == 0 && listen(FListen, 1) == 0 &&
        getsockname(FListen, reinterpret_cast<sockaddr *>(&A), &L) == 0) {
      FPort = ntohs(A.sin_port);
      FThread = std::thread([this] { Run(); });
    }
  }
  ~TRelay() {
    FStop = true;
    shutdown(FListen, SHUT_RDWR);
    if (FThread.joinable()) {
      FThread.join();
    }
    close(FListen);
  }
  TRelay(const TRelay &) = delete;
  TRelay &operator=(const TRelay &) = delete;
  int Port() const { return FPort; }
  void CorruptNext() { FCorrupt = true; }
  // AppendAtEnd: from now on the server's pieces are held back one step, so the last one
  // (its close_notify) goes out together with Extra before the socket closes.
  void AppendAtEnd(std::string Extra) {
    std::lock_guard<std::mutex> Guard(FExtraLock);
    FExtra = std::move(Extra);
    FAppend = true;
  }
  bool Corrupted() const { return FCorrupted.load(); }

 private:
  void Run() {
    pollfd Accept{FListen, POLLIN, 0};
    while (!FStop && poll(&Accept, 1, 100) == 0) {
    }
    const int Client = FStop ? -1 : accept(FListen, nullptr, nullptr);
    if (Client < 0) {
      return;
    }
    const int Server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    A.sin_port = htons(static_cast<uint16_t>(FTargetPort));
    if (connect(Server, reinterpret_cast<sockaddr *>(&A), sizeof A) == 0) {
      char Buf[65536];
      std::string Held;
      pollfd Fds[2] = {{Client, POLLIN, 0}, {Server, POLLIN, 0}};
      while (!FStop) {
        if (poll(Fds, 2, 100) <= 0) {
          continue;
        }
        const bool FromServer = (Fds[1].revents & (POLLIN | POLLHUP)) != 0;
        const int From = FromServer ? Server : Client;
        const ssize_t N = read(From, Buf, sizeof Buf);
        if (N <= 0) {
          if (FromServer && FAppend) {
            std::lock_guard<std::mutex> Guard(FExtraLock);
            Held += FExtra;
            (void)!write(Client, Held.data(), Held.size());
          }
          break;
        }
        if (FromServer && FCorrupt.exchange(false)) {
          Buf[N - 1] = static_cast<char>(Buf[N - 1] ^ 0x01);
          FCorrupted = true;
        }
        std::string Out(Buf, static_cast<size_t>(N));
        if (FromServer && FAppend) {
          std::swap(Out, Held);
        }
        if (!Out.empty() &&
            write(FromServer ? Client : Server, Out.data(), Out.size()) != static_cast<ssize_t>(Out.size())) {
          break;
        }
      }
    }
    close(Server);
    close(Client);
  }

  int FTargetPort;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FCorrupt{false};
  std::atomic<bool> FCorrupted{false};
  std::atomic<bool> FAppend{false};
  std::mutex FExtraLock;
  std::string FExtra;
  std::thread FThread;
};

// Data each way with nobody reading the socket but the receive thread, then a large
// transfer in both directions at once: every byte arrives, in order, each way.
TEST(SecureSocketReceiveThread, CarriesDataBothWaysAtOnce) {
  struct TCase {
    const char *Name;
    std::vector<std::string> ServerOptions;
    P Highest;
  };
  const TCase Cases[] = {
      {"TLS 1.2", {"-tls1_2"}, P::spTls12},
      {"TLS 1.3", {"-tls1_3"}, P::spTls13},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    test::TToolDir Dir;
    TServer Server(Dir, C.ServerOptions);
    ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
    const int Before = ThreadCount();
    TNvSSLClient Client;
    ASSERT_NO_THROW(StartSecure(Client, Server.Port(), C.Highest)) << Server.Output();
    ASSERT_EQ(Client.SessionInfo()->Protocol, C.Highest);
    EXPECT_GT(ThreadCount(), Before);

    // Decrypted without a read: the bytes wait in the buffer.
    const std::string Hello = Payload(100, 1);
    ASSERT_TRUE(Server.Send(Hello));
    EXPECT_TRUE(Eventually([&] { return Client.Connection()->Available() == static_cast<Integer>(Hello.size()); }));
    EXPECT_EQ(ReadExactly(Client, Hello.size(), 10), Hello);

    // Small socket buffers keep both ends waiting on each other while the data flows.
    Client.SetSocketOption(SOL_SOCKET, SO_RCVBUF, 8192);
    Client.SetSocketOption(SOL_SOCKET, SO_SNDBUF, 8192);
    const std::string Down = Payload(1 << 20, 2);
    const std::string Up = Payload(1 << 20, 3);
    std::atomic<bool> UpWritten{false};
    std::thread ToServer([&] { UpWritten = WriteAll(Client, "<<<" + Up + ">>>"); });
    std::thread ToClient([&] {
      for (size_t I = 0; I < Down.size(); I += 4096) {
        if (!Server.Send(Down.substr(I, 4096))) {
          break;
        }
      }
    });
    const std::string Got = ReadExactly(Client, Down.size(), 120);
    ToClient.join();
    ToServer.join();
    EXPECT_TRUE(UpWritten.load());
    EXPECT_EQ(Got.size(), Down.size());
    EXPECT_TRUE(Got == Down) << "the data to the client differs";
    EXPECT_TRUE(Eventually([&] { return Server.Output().find(">>>") != std::string::npos; }, 60));
    EXPECT_TRUE(Received(Server.Output()) == Up) << "the data to the server differs";
    Client.Disconnect();
  }
}

// The server changes its keys (TLS 1.3 KeyUpdate, with and without asking for ours) or
// renegotiates (TLS 1.2) while the application writes: the receive thread answers between
// the application's records, and nothing is lost or reordered either way.
TEST(SecureSocketReceiveThread, KeyChangesWhileDataFlows) {
  struct TCase {
    const char *Name;
    std::vector<std::string> ServerOptions;
    P Highest;
    const char *Command;
  };
  const TCase Cases[] = {
      {"key update", {"-tls1_3"}, P::spTls13, "k\n"},
      {"key update, ours requested", {"-tls1_3"}, P::spTls13, "K\n"},
      {"renegotiation", {"-tls1_2", "-no_cache"}, P::spTls12, "r\n"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    test::TToolDir Dir;
    TServer Server(Dir, C.ServerOptions);
    ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
    TNvSSLClient Client;
    std::atomic<int> Handshakes{0};
    ASSERT_NO_THROW(StartSecure(Client, Server.Port(), C.Highest, &Handshakes)) << Server.Output();
    ASSERT_EQ(Handshakes.load(), 1);

    const std::string Up = Payload(1 << 19, 4);
    std::atomic<size_t> Progress{0};
    std::atomic<bool> UpWritten{false};
    std::thread ToServer([&] { UpWritten = WriteAll(Client, "<<<" + Up + ">>>", &Progress, 20000); });
    int Commands = 0;
    for (const size_t At : {Up.size() / 4, Up.size() / 2, Up.size() * 3 / 4}) {
      if (Eventually([&] { return Progress.load() >= At; }, 60)) {
        Commands += Server.Send(C.Command) ? 1 : 0;
        // One command at a time: s_server takes a command only as a read of its own.
        Eventually([&] {
          const std::string Out = Server.Output();
          int Seen = 0;
          for (size_t I = Out.find("SSL_do_handshake -> 1"); I != std::string::npos;
               I = Out.find("SSL_do_handshake -> 1", I + 1)) {
            ++Seen;
          }
          return Seen >= Commands;
        });
      }
    }
    ToServer.join();
    EXPECT_EQ(Commands, 3);
    EXPECT_TRUE(UpWritten.load());
    EXPECT_TRUE(Eventually([&] { return Server.Output().find(">>>") != std::string::npos; }, 60));
    EXPECT_TRUE(Received(Server.Output()) == Up) << "the data to the server differs";

    // The server's records under its new keys still decrypt here.
    const std::string Down = Payload(50000, 5);
    ASSERT_TRUE(Server.Send(Down));
    EXPECT_TRUE(ReadExactly(Client, Down.size(), 30) == Down) << "the data to the client differs";
    // A renegotiation is a full handshake each time; a key update is none.
    EXPECT_EQ(Handshakes.load(), C.Highest == P::spTls12 ? 1 + Commands : 1);
    EXPECT_TRUE(Client.Connected());
    Client.Disconnect();
  }
}

// However the connection ends, the receive thread ends with it, the client reports the
// connection closed and a read answers 0 without an error.
TEST(SecureSocketReceiveThread, CloseFromEitherSideEndsTheThread) {
  enum class TEnd { PeerDropsSocket, PeerAnswersCloseNotify, LocalDisconnect };
  struct TCase {
    const char *Name;
    TEnd End;
  };
  const TCase Cases[] = {
      {"the server closes its socket", TEnd::PeerDropsSocket},
      {"the server answers our close_notify", TEnd::PeerAnswersCloseNotify},
      {"the client disconnects", TEnd::LocalDisconnect},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    test::TToolDir Dir;
    TServer Server(Dir);
    ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
    const int Before = ThreadCount();
    TNvSSLClient Client;
    ASSERT_NO_THROW(StartSecure(Client, Server.Port(), P::spTls12)) << Server.Output();
    ASSERT_GT(ThreadCount(), Before);
    const auto Start = Clock::now();
    switch (C.End) {
      case TEnd::PeerDropsSocket:
        ASSERT_TRUE(Server.Send("q\n"));
        break;
      case TEnd::PeerAnswersCloseNotify:
        Client.Connection()->ShutDown();
        break;
      case TEnd::LocalDisconnect:
        Client.Disconnect();
        break;
    }
    EXPECT_TRUE(Eventually([&] { return !Client.Connected(); })) << Server.Output();
    EXPECT_TRUE(Eventually([&] { return ThreadCount() == Before; }));
    // Ends without waiting for a time-out.
    EXPECT_LT(Clock::now() - Start, std::chrono::seconds(10));
    Byte B = 0;
    Integer N = -1;
    EXPECT_NO_THROW(N = Client.ReadNoWait(&B, 0, 1));
    EXPECT_EQ(N, 0);
    EXPECT_EQ(Client.Connection()->LastException(), nullptr);
    Client.Disconnect();
    EXPECT_EQ(ThreadCount(), Before);
  }
}

// A record damaged on the way in fails on the receive thread: the client sends its alert,
// the connection ends with the thread, and the next read reports the error (once).
TEST(SecureSocketReceiveThread, AnErrorOnTheReceiveThreadReachesTheReader) {
  test::TToolDir Dir;
  TServer Server(Dir);
  ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
  // The relay's thread ends with the connection too.
  const int Before = ThreadCount();
  TRelay Relay(Server.Port());
  ASSERT_GT(Relay.Port(), 0);
  TNvSSLClient Client;
  ASSERT_NO_THROW(StartSecure(Client, Relay.Port(), P::spTls12)) << Server.Output();
  const std::string Clean = Payload(1000, 6);
  ASSERT_TRUE(Server.Send(Clean));
  ASSERT_EQ(ReadExactly(Client, Clean.size(), 10), Clean);

  Relay.CorruptNext();
  ASSERT_TRUE(Server.Send(Payload(1000, 7)));
  ASSERT_TRUE(Eventually([&] { return Relay.Corrupted(); }));
  EXPECT_TRUE(Eventually([&] { return !Client.Connected(); }));
  EXPECT_TRUE(Eventually([&] { return ThreadCount() == Before; }));
  // The alert reached the server.
  EXPECT_TRUE(Server.WaitFor("bad record mac")) << Server.Output();
  ASSERT_NE(Client.Connection()->LastException(), nullptr);
  EXPECT_EQ(Client.GetLastException(), Client.Connection()->LastException());
  TNvErrorCode Code = TNvErrorCode::seSuccess;
  Byte B = 0;
  try {
    Client.ReadNoWait(&B, 0, 1);
  } catch (const ENvAlertError &E) {
    Code = E.ErrorCode();
  }
  EXPECT_EQ(Code, TNvErrorCode::seCorruptMessage);
  Integer N = -1;
  EXPECT_NO_THROW(N = Client.ReadNoWait(&B, 0, 1));
  EXPECT_EQ(N, 0);
  Client.Disconnect();
}

// A transport opened by someone else and handed to the client: TLS runs over it with its
// receive thread as over the client's own; a dead one's error is the client's last error.
TEST(SecureSocketReceiveThread, RunsOverAnOpenTransportHandedToTheClient) {
  test::TToolDir Dir;
  TServer Server(Dir);
  ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
  TProxyOptions NoProxy;
  {
    TNvSSLClient Client;
    EXPECT_EQ(Client.GetLastException(), nullptr);
    TNvErrorCode Code = TNvErrorCode::seSuccess;
    try {
      Client.SetVio(nullptr);
    } catch (const ENvError &E) {
      Code = E.ErrorCode();
    }
    EXPECT_EQ(Code, TNvErrorCode::seInvalidInputArgs);

    const int Before = ThreadCount();
    auto Tcp = std::make_unique<TRkVioTcp>(&NoProxy, String(), u"127.0.0.1", Server.Port(), TIPVersion::ivIPv4);
    ASSERT_NO_THROW(Tcp->Connect());
    Client.SetVio(std::move(Tcp));
    EXPECT_TRUE(Client.Connected());
    TNvSSLSecurityOptions Options;
    Options.TrustServerCertificate = true;
    Client.SetSecurityOptions(Options);
    ASSERT_NO_THROW(Client.SetIsSecure(true)) << Server.Output();
    EXPECT_GT(ThreadCount(), Before);
    const std::string Down = Payload(3000, 8);
    ASSERT_TRUE(Server.Send(Down));
    EXPECT_TRUE(Eventually([&] { return Client.Connection()->Available() == static_cast<Integer>(Down.size()); }));
    EXPECT_EQ(ReadExactly(Client, Down.size(), 10), Down);
    const std::string Up = Payload(3000, 9);
    EXPECT_TRUE(WriteAll(Client, "<<<" + Up + ">>>"));
    EXPECT_TRUE(Eventually([&] { return Received(Server.Output()) == Up; }));
    EXPECT_EQ(Client.GetLastException(), nullptr);
    Client.Disconnect();
    EXPECT_FALSE(Client.Connected());
    EXPECT_EQ(ThreadCount(), Before);
  }
  {
    // Nothing listens on the port of a stopped server.
    int DeadPort = 0;
    {
      test::TToolDir Other;
      TServer Gone(Other);
      DeadPort = Gone.Port();
    }
    auto Tcp = std::make_unique<TRkVioTcp>(&NoProxy, String(), u"127.0.0.1", DeadPort, TIPVersion::ivIPv4);
    ASSERT_FALSE(Tcp->TryConnect());
    const String Text = Tcp->LastError();
    ASSERT_FALSE(Text.empty());
    TNvSSLClient Client;
    Client.SetVio(std::move(Tcp));
    EXPECT_FALSE(Client.Connected());
    ASSERT_NE(Client.GetLastException(), nullptr);
    String Got;
    try {
      std::rethrow_exception(Client.GetLastException());
    } catch (const SocketException &E) {
      Got = E.Message();
    } catch (...) {
    }
    EXPECT_EQ(Got, Text);
  }
}

// Bytes after the server's close_notify are refused: the connection ends with that error
// for the reader; without them the same close ends it cleanly.
TEST(SecureSocketReceiveThread, BytesAfterTheServersCloseNotifyAreAnError) {
  struct TCase {
    const char *Name;
    std::string Extra;
    bool Refused;
  };
  const TCase Cases[] = {
      {"close_notify alone", "", false},
      {"bytes after close_notify", std::string("\x17\x03\x03\x00\x05hello", 10), true},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    test::TToolDir Dir;
    TServer Server(Dir);
    ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
    TRelay Relay(Server.Port());
    ASSERT_GT(Relay.Port(), 0);
    TNvSSLClient Client;
    ASSERT_NO_THROW(StartSecure(Client, Relay.Port(), P::spTls12)) << Server.Output();
    Relay.AppendAtEnd(C.Extra);
    // s_server answers our close_notify with its own and closes.
    Client.Connection()->ShutDown();
    EXPECT_TRUE(Eventually([&] { return !Client.Connected(); }));
    TNvErrorCode Code = TNvErrorCode::seSuccess;
    Byte B = 0;
    Integer N = -1;
    try {
      N = Client.ReadNoWait(&B, 0, 1);
    } catch (const ENvError &E) {
      Code = E.ErrorCode();
    }
    EXPECT_EQ(Code, C.Refused ? TNvErrorCode::seDataSentAfterShutdown : TNvErrorCode::seSuccess);
    if (!C.Refused) {
      EXPECT_EQ(N, 0);
    }
    Client.Disconnect();
  }
}

// Switched off while TLS runs, the connection leaves the raw bytes to the reader: the
// receive thread no longer takes them.
TEST(SecureSocketReceiveThread, SwitchedOffTheReaderGetsTheRawBytes) {
  test::TToolDir Dir;
  TServer Server(Dir);
  ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
  TNvSSLClient Client;
  ASSERT_NO_THROW(StartSecure(Client, Server.Port(), P::spTls12)) << Server.Output();
  Client.SetTimeout(5);
  Client.SetIsSecure(false);
  ASSERT_TRUE(Server.Send(Payload(100, 10)));
  // The record is here before anyone reads.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Client.Connection()->Available(), 0);
  Byte Header[5] = {};
  ASSERT_EQ(Client.ReadBuffer(Header, 0, 5), 5);
  // An application_data record of TLS 1.2, as s_server sent it.
  EXPECT_EQ(Header[0], 23);
  EXPECT_EQ(Header[1], 3);
  EXPECT_EQ(Header[2], 3);
  EXPECT_EQ(Client.Connection()->Available(), 0);
  Client.Disconnect();
}

// Without the receive thread the reader decrypts: no thread runs, nothing is decrypted
// before a read or wait asks for it, and a large transfer each way at once (the writer on
// another thread) arrives whole, in order, through key updates and a renegotiation.
TEST(SecureSocketCallerReads, TheReaderDecryptsAndNoThreadRuns) {
  struct TCase {
    const char *Name;
    std::vector<std::string> ServerOptions;
    P Highest;
    const char *Command;  // what the server does in the middle of the transfer
  };
  const TCase Cases[] = {
      {"TLS 1.2, renegotiation", {"-tls1_2", "-no_cache"}, P::spTls12, "r\n"},
      {"TLS 1.3, key update with ours requested", {"-tls1_3"}, P::spTls13, "K\n"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    test::TToolDir Dir;
    TServer Server(Dir, C.ServerOptions);
    ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
    const int Before = ThreadCount();
    TNvSSLClient Client;
    ASSERT_NO_THROW(StartSecure(Client, Server.Port(), C.Highest, nullptr, false)) << Server.Output();
    ASSERT_EQ(Client.SessionInfo()->Protocol, C.Highest);
    EXPECT_EQ(ThreadCount(), Before);

    const std::string Hello = Payload(100, 11);
    ASSERT_TRUE(Server.Send(Hello));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Client.Connection()->Available(), 0) << "decrypted before anybody asked";
    EXPECT_TRUE(Client.WaitForData(5000));
    EXPECT_EQ(Client.Connection()->Available(), static_cast<Integer>(Hello.size()));
    EXPECT_EQ(ReadExactly(Client, Hello.size(), 10), Hello);

    // The server changes keys while the application writes: a reader that waits for data
    // takes the server's records and answers them between the writer's.
    {
      const std::string Up = Payload(1 << 18, 17);
      std::atomic<size_t> Progress{0};
      std::atomic<bool> UpDone{false};
      std::atomic<bool> UpWritten{false};
      std::thread ToServer([&] {
        UpWritten = WriteAll(Client, "<<<" + Up + ">>>", &Progress, 2000);
        UpDone = true;
      });
      bool Commanded = false;
      const auto Deadline = Clock::now() + std::chrono::seconds(120);
      while (!UpDone && Clock::now() < Deadline) {
        EXPECT_FALSE(Client.WaitForData(20));
        if (!Commanded && Progress.load() >= Up.size() / 2) {
          Commanded = Server.Send(C.Command);
        }
      }
      ToServer.join();
      EXPECT_TRUE(Commanded);
      EXPECT_TRUE(UpWritten.load());
      EXPECT_TRUE(Eventually([&] { return Server.Output().find(">>>") != std::string::npos; }, 60));
      EXPECT_TRUE(Received(Server.Output()) == Up) << "the data to the server differs";
      EXPECT_NE(Server.Output().find("SSL_do_handshake -> 1"), std::string::npos) << Server.Output();
    }
    ASSERT_TRUE(Server.Send("\n"));
    ASSERT_TRUE(Client.WaitForData(5000));
    EXPECT_EQ(ReadExactly(Client, 1, 5), "\n");

    // A large transfer each way at once.
    Client.SetSocketOption(SOL_SOCKET, SO_RCVBUF, 8192);
    Client.SetSocketOption(SOL_SOCKET, SO_SNDBUF, 8192);
    const std::string Down = Payload(1 << 18, 12);
    const std::string Up = Payload(1 << 18, 13);
    std::atomic<bool> UpWritten{false};
    std::thread ToServer([&] { UpWritten = WriteAll(Client, "<<<" + Up + ">>>"); });
    std::thread ToClient([&] {
      for (size_t I = 0; I < Down.size(); I += 4096) {
        if (!Server.Send(Down.substr(I, 4096))) {
          break;
        }
      }
    });
    const std::string Got = ReadExactly(Client, Down.size(), 120);
    ToClient.join();
    ToServer.join();
    EXPECT_TRUE(UpWritten.load());
    EXPECT_EQ(Got.size(), Down.size());
    EXPECT_TRUE(Got == Down) << "the data to the client differs";
    EXPECT_TRUE(Eventually([&] { return Server.Output().rfind(">>>") > Server.Output().find(">>>"); }, 60));
    const std::string Output = Server.Output();
    EXPECT_TRUE(Received(Output.substr(Output.find(">>>") + 3)) == Up) << "the data to the server differs";
    EXPECT_TRUE(Client.Connected());
    EXPECT_EQ(Client.GetLastException(), nullptr);
    Client.Disconnect();
    EXPECT_EQ(ThreadCount(), Before);
  }
}

// A wait answers decrypted data only, within its time: the TLS 1.3 server's session tickets
// and a key update reach the socket but are no data, so the wait runs out (and does not
// hand a reader raw bytes that would then block it); the data after them is found at once.
TEST(SecureSocketCallerReads, AWaitCountsDecryptedDataOnly) {
  test::TToolDir Dir;
  TServer Server(Dir, {"-tls1_3"});
  ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
  TNvSSLClient Client;
  ASSERT_NO_THROW(StartSecure(Client, Server.Port(), P::spTls13, nullptr, false)) << Server.Output();
  auto *Socket = dynamic_cast<TSecureSocket *>(Client.Connection());
  ASSERT_NE(Socket, nullptr);
  for (const char *Step : {"session tickets", "key update"}) {
    SCOPED_TRACE(Step);
    if (std::string(Step) == "key update") {
      ASSERT_TRUE(Server.Send("k\n"));
    }
    // The records are on the socket before the wait starts.
    ASSERT_TRUE(Socket->Vio().WaitForData(5000));
    const auto Start = Clock::now();
    EXPECT_FALSE(Client.WaitForData(400));
    const auto Took = Clock::now() - Start;
    EXPECT_GE(Took, std::chrono::milliseconds(350));
    EXPECT_LT(Took, std::chrono::seconds(3));
    EXPECT_EQ(Client.Connection()->Available(), 0);
  }
  const std::string Data = Payload(700, 14);
  ASSERT_TRUE(Server.Send(Data));
  EXPECT_TRUE(Client.WaitForData(5000));
  EXPECT_EQ(ReadExactly(Client, Data.size(), 10), Data);
  EXPECT_TRUE(Client.Connected());
  Client.Disconnect();
}

// The notification needs a thread that decrypts without a read: with it assigned, the
// receive thread runs even when the client was asked to do without.
TEST(SecureSocketCallerReads, ANotificationKeepsTheReceiveThread) {
  test::TToolDir Dir;
  TServer Server(Dir);
  ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
  const int Before = ThreadCount();
  TNvSSLClient Client;
  Client.SetEventsCallMode(TNvEventCallMode::ecDirectly);
  std::atomic<int> Calls{0};
  Client.SetOnAsyncReceive([&](TNvSSLClient &) { ++Calls; });
  ASSERT_NO_THROW(StartSecure(Client, Server.Port(), P::spTls12, nullptr, false)) << Server.Output();
  EXPECT_GT(ThreadCount(), Before);
  const std::string Data = Payload(200, 15);
  ASSERT_TRUE(Server.Send(Data));
  EXPECT_TRUE(Eventually([&] { return Calls.load() > 0; }));
  EXPECT_EQ(ReadExactly(Client, Data.size(), 10), Data);
  Client.Disconnect();
  EXPECT_EQ(ThreadCount(), Before);
}

// A reader that waits without a time limit is woken by a close from another thread (as a
// cancel of the connection does): its read answers 0 at once, without an error.
TEST(SecureSocketCallerReads, ACloseFromAnotherThreadWakesTheReader) {
  test::TToolDir Dir;
  TServer Server(Dir, {"-tls1_3"});
  ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
  TNvSSLClient Client;
  ASSERT_NO_THROW(StartSecure(Client, Server.Port(), P::spTls13, nullptr, false)) << Server.Output();
  Client.SetTimeout(0);
  std::atomic<Integer> Read{-1};
  std::atomic<bool> Raised{false};
  std::thread Reader([&] {
    Byte B = 0;
    try {
      Read = Client.ReadNoWait(&B, 0, 1);
    } catch (...) {
      Raised = true;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Read.load(), -1) << "the read did not wait";
  const auto Start = Clock::now();
  Client.Connection()->Close();
  Reader.join();
  EXPECT_LT(Clock::now() - Start, std::chrono::seconds(3));
  EXPECT_EQ(Read.load(), 0);
  EXPECT_FALSE(Raised.load());
  EXPECT_FALSE(Client.Connected());
  Client.Disconnect();
}

// A renegotiation the client asks for while nobody reads: the writer waiting for the new
// keys takes the server's answer itself, and its data follows the second handshake.
TEST(SecureSocketCallerReads, AWriterMovesARenegotiationOnItself) {
  test::TToolDir Dir;
  TServer Server(Dir, {"-tls1_2", "-no_cache", "-client_renegotiation"});
  ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
  TNvSSLClient Client;
  Client.SetReceiveThread(false);
  Client.SetHostName(u"127.0.0.1");
  Client.SetPort(Server.Port());
  TNvSSLSecurityOptions Options;
  Options.DisableCRLValidation = true;
  Options.UseClientInitiatedRenegotiation = true;
  Client.SetSecurityOptions(Options);
  std::atomic<int> Handshakes{0};
  Client.OnServerCertificateValidation = [&Handshakes](TNvSSLClient &, TNvCertificate *,
                                                       const std::vector<TNvCertificate *> *,
                                                       TNvCertificateStatusSet &Errors) {
    ++Handshakes;
    Errors = TNvCertificateStatusSet();
  };
  Client.SetProtocols(TNvSSLProtocols{P::spTls12});
  Client.SetTimeout(10);
  ASSERT_NO_THROW(Client.Connect());
  ASSERT_NO_THROW(Client.SetIsSecure(true)) << Server.Output();
  ASSERT_EQ(Handshakes.load(), 1);
  ASSERT_NO_THROW(Client.Renegotiate());
  const std::string Up = Payload(3000, 18);
  const auto Start = Clock::now();
  bool Written = false;
  EXPECT_NO_THROW(Written = WriteAll(Client, "<<<" + Up + ">>>"));
  EXPECT_TRUE(Written);
  EXPECT_LT(Clock::now() - Start, std::chrono::seconds(5)) << "the write waited out the time-out";
  EXPECT_EQ(Handshakes.load(), 2);
  EXPECT_TRUE(Eventually([&] { return Received(Server.Output()) == Up; })) << Server.Output();
  EXPECT_TRUE(Client.Connected());
  Client.Disconnect();
}

// A TLS 1.3 server judges the client's certificate after the handshake: it sends its alert
// and closes. A write after that fails on the closed socket; the connection then reports
// the server's alert, not the failed write, whoever reads the socket.
TEST(SecureSocketCallerReads, AWriteThatFailsReportsTheAlertTheServerSentFirst) {
  for (const bool ReceiveThread : {false, true}) {
    SCOPED_TRACE(ReceiveThread ? "receive thread" : "the reader decrypts");
    test::TToolDir Dir;
    // A client certificate is required; the client has none.
    TServer Server(Dir, {"-tls1_3", "-Verify", "1"});
    ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
    TNvSSLClient Client;
    ASSERT_NO_THROW(StartSecure(Client, Server.Port(), P::spTls13, nullptr, ReceiveThread)) << Server.Output();
    auto *Socket = dynamic_cast<TSecureSocket *>(Client.Connection());
    ASSERT_NE(Socket, nullptr);
    if (ReceiveThread) {
      EXPECT_TRUE(Eventually([&] { return !Client.Connected(); }));
    } else {
      // The alert and the end of the stream are on the socket; nobody has read them.
      ASSERT_TRUE(Socket->Vio().WaitForData(5000));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The first write after the close still leaves; the peer's reset makes a later one fail.
    std::exception_ptr Error;
    const std::string Text = Payload(64, 16);
    for (int I = 0; I < 40 && !Error; ++I) {
      try {
        if (Client.WriteBuffer(reinterpret_cast<const Byte *>(Text.data()), 0, static_cast<Integer>(Text.size())) !=
            static_cast<Integer>(Text.size())) {
          Error = Client.GetLastException();
          break;
        }
      } catch (...) {
        Error = std::current_exception();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(Error, nullptr) << "every write succeeded";
    TNvErrorCode Code = TNvErrorCode::seSuccess;
    std::string Message;
    try {
      std::rethrow_exception(Error);
    } catch (const ENvError &E) {
      Code = E.ErrorCode();
      Message = StringToUtf8(E.Message());
    } catch (const Exception &E) {
      Message = StringToUtf8(E.Message());
    }
    EXPECT_EQ(Code, TNvErrorCode::seFailureAlert) << Message;
    EXPECT_NE(Message.find("certificate required"), std::string::npos) << Message;
    Client.Disconnect();
  }
}

}  // namespace
}  // namespace qn
