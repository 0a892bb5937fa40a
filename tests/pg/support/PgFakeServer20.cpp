/*
 * Plays the server side of a 2.0 conversation over a socket. The builder functions return raw
 * message bytes as strings, so a test can join several and send them in one go, while the Read
 * functions block on the connection until a whole packet or query text has arrived. A session runs
 * in a fixed order: StartSession20 consumes the startup packet and sends the greeting, then
 * Serve20 alternates between reading one query and sending one answer. The connection's socket is
 * the state they share, so a reader that took too few or too many bytes would misalign what
 * follows.
 */
#include "pg/support/PgFakeServer20.h"

#include <sys/socket.h>

namespace qn::test::pg20 {

namespace {

// Loops because recv may hand over fewer bytes than asked for. A close (0) and an error (negative)
// both give false, with Out holding whatever came before; N of 0 succeeds without touching the
// socket.
bool RecvAll(int Fd, std::string &Out, size_t N) {
  Out.clear();
  while (Out.size() < N) {
    char Buf[4096];
    // The request is capped at what is still missing, so bytes of the next message stay in the
    // socket.
    const ssize_t Got = ::recv(Fd, Buf, std::min(sizeof(Buf), N - Out.size()), 0);
    if (Got <= 0) {
      return false;
    }
    Out.append(Buf, static_cast<size_t>(Got));
  }
  return true;
}

int32_t ToInt32(const std::string &S, size_t At = 0) {
  // Each char passes through uint8_t first: where char is signed, a byte such as 0xFF would
  // otherwise be sign-extended and overwrite the higher bytes. The caller guarantees four bytes
  // from At.
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(S[At])) << 24) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(S[At + 1])) << 16) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(S[At + 2])) << 8) |
                              static_cast<uint32_t>(static_cast<uint8_t>(S[At + 3])));
}

}  // namespace

const std::string OldVersion = "PostgreSQL 7.3.4 on i686-pc-linux-gnu, compiled by GCC 2.96";

std::string Auth(int32_t Code, const std::string &Salt) { return "R" + Int32BE(Code) + Salt; }
std::string BackendKey(int32_t Pid, int32_t Key) { return "K" + Int32BE(Pid) + Int32BE(Key); }
std::string Ready() { return "Z"; }

std::string RowDescription(const std::vector<std::string> &Names, int32_t Oid) {
  std::string M = "T" + Int16BE(static_cast<int16_t>(Names.size()));
  for (const std::string &N : Names) {
    // Each column is its name, the type, then -1 for both the size and the modifier, so every
    // column is described as variable in length.
    M += CStr(N) + Int32BE(Oid) + Int16BE(-1) + Int32BE(-1);
  }
  return M;
}

std::string AsciiRow(const std::vector<std::optional<std::string>> &Values) {
  // One bit per column, rounded up to whole bytes: 8 columns take 1 byte, 9 take 2.
  std::string Bitmap((Values.size() + 7) / 8, '\0');
  std::string Data;
  for (size_t I = 0; I < Values.size(); ++I) {
    if (Values[I]) {
      // The first column is the highest bit: column 0 sets 0x80 in byte 0, column 9 sets 0x40 in
      // byte 1.
      Bitmap[I / 8] = static_cast<char>(static_cast<uint8_t>(Bitmap[I / 8]) | (0x80u >> (I % 8)));
      // The size counts its own four bytes, so "0" goes out with size 5. A null adds nothing here;
      // its clear bit is all that marks it.
      Data += Int32BE(static_cast<int32_t>(Values[I]->size() + 4)) + *Values[I];
    }
  }
  return "D" + Bitmap + Data;
}

std::string Complete(const std::string &Tag) { return "C" + CStr(Tag); }
std::string Error(const std::string &Text) { return "E" + CStr(Text); }
std::string Notice(const std::string &Text) { return "N" + CStr(Text); }
std::string Notification(int32_t Pid, const std::string &Channel) { return "A" + Int32BE(Pid) + CStr(Channel); }
// The explicit length keeps the zero byte, which a plain C string conversion would drop.
std::string EmptyQuery() { return std::string("I\0", 2); }
std::string Cursor(const std::string &Name) { return "P" + CStr(Name); }

std::string Result(const std::vector<std::string> &Names,
                   const std::vector<std::vector<std::optional<std::string>>> &Rows) {
  std::string M = Cursor() + RowDescription(Names);
  for (const auto &R : Rows) {
    M += AsciiRow(R);
  }
  return M + Complete("SELECT");
}

std::optional<TStartup20> ReadStartup20(TPgFakeConnection &Conn) {
  std::string Head;
  if (!RecvAll(Conn.Fd(), Head, 4)) {
    return std::nullopt;
  }
  TStartup20 S;
  S.Length = ToInt32(Head);
  // The length includes its own four bytes, so the lower bound of 8 guarantees the four version
  // bytes decoded below, and the upper bound limits how much is read.
  if (S.Length < 8 || S.Length > 10000) {
    return std::nullopt;
  }
  std::string Body;
  if (!RecvAll(Conn.Fd(), Body, static_cast<size_t>(S.Length) - 4)) {
    return std::nullopt;
  }
  S.Version = ToInt32(Body);
  // Body starts after the length: version at 0, database at 4, user at 68, the rest from 100. A
  // shorter packet is still returned, with its length and version but empty texts.
  if (Body.size() >= 4 + 64 + 32) {
    S.Database = Body.substr(4, 64);
    S.User = Body.substr(68, 32);
    S.Rest = Body.substr(100);
  }
  return S;
}

std::string ReadPassword20(TPgFakeConnection &Conn) {
  std::string Head;
  std::string Body;
  // The order of the tests matters: Head is decoded only once it has arrived, and a length below 4
  // is refused before the subtraction could go negative. Failure gives an empty string, just as a
  // packet of length 4 does.
  if (!RecvAll(Conn.Fd(), Head, 4) || ToInt32(Head) < 4 || !RecvAll(Conn.Fd(), Body, ToInt32(Head) - 4)) {
    return std::string();
  }
  return Body;
}

TFrontendMessage ReadFrontend20(TPgFakeConnection &Conn) {
  TFrontendMessage M;
  std::string Byte;
  if (!RecvAll(Conn.Fd(), Byte, 1)) {
    return M;
  }
  M.Type = Byte[0];
  // Only a query has its text read; for another type just the type byte is consumed.
  if (M.Type == 'Q') {
    for (;;) {
      // The text has no length in front, so it is read byte by byte up to the zero; a larger read
      // could swallow the start of the next message.
      if (!RecvAll(Conn.Fd(), Byte, 1)) {
        // A close in the middle of the text clears the type, so callers don't take half a query
        // for a whole one.
        M.Type = 0;
        return M;
      }
      if (Byte[0] == '\0') {
        break;
      }
      M.Body += Byte;
    }
  }
  return M;
}

bool StartSession20(TPgFakeConnection &Conn, int32_t Pid, int32_t Key) {
  if (!ReadStartup20(Conn)) {
    return false;
  }
  // Code 0 admits the client without a password. A test of a password exchange has to send its own
  // Auth message and call ReadPassword20 instead.
  Conn.Send(Auth(0) + BackendKey(Pid, Key) + Ready());
  return true;
}

std::vector<std::string> Serve20(TPgFakeConnection &Conn, const TResponder20 &Responder, const std::string &Version) {
  std::vector<std::string> Seen;
  for (;;) {
    TFrontendMessage M = ReadFrontend20(Conn);
    if (M.Type != 'Q') {
      return Seen;
    }
    Seen.push_back(M.Body);
    // An engaged but empty answer counts as an answer: the client then gets ReadyForQuery alone.
    // Only nullopt leads to the defaults.
    std::optional<std::string> Answer = Responder ? Responder(M.Body) : std::nullopt;
    if (!Answer) {
      if (M.Body.empty()) {
        Answer = EmptyQuery();
      } else if (M.Body == "SELECT VERSION()") {
        Answer = Result({"version"}, {{Version}});
      } else if (M.Body.rfind("SELECT", 0) == 0 || M.Body.rfind("select", 0) == 0) {
        Answer = Result({"a"}, {{"0"}});
      } else {
        // The tag is the first word: "INSERT INTO t" completes as "INSERT". With no space find
        // returns npos and the whole text becomes the tag.
        Answer = Complete(M.Body.substr(0, M.Body.find(' ')));
      }
    }
    Conn.Send(*Answer + Ready());
  }
}

}  // namespace qn::test::pg20
