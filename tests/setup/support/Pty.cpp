/*
 * Opens a pseudo-terminal pair and plays the person at the terminal. Type writes to the master
 * side; Expect reads that side into FOutput and moves FMark past a match, so a later Expect looks
 * only at newer text. The destructor closes the descriptors that are held.
 */
#include "Pty.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace qn::test {

TPty::TPty() {
  char Name[256] = {};
  if (openpty(&FMaster, &FSlave, Name, nullptr, nullptr) == 0) {
    FSlaveName = Name;
  } else {
    // Minus one marks both sides as not open: Ok is then false and the destructor closes nothing.
    FMaster = FSlave = -1;
  }
}

TPty::~TPty() {
  if (FSlave >= 0) {
    close(FSlave);
  }
  if (FMaster >= 0) {
    close(FMaster);
  }
}

bool TPty::Expect(const std::string &Text, int Seconds) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  for (;;) {
    if (size_t Pos = FOutput.find(Text, FMark); Pos != std::string::npos) {
      FMark = Pos + Text.size();
      return true;
    }
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(End - std::chrono::steady_clock::now()).count();
    if (Left <= 0) {
      return false;
    }
    pollfd P{FMaster, POLLIN, 0};
    // A timeout or a failed poll goes back to the search and the deadline check, which ends the
    // loop.
    if (poll(&P, 1, static_cast<int>(Left)) <= 0) {
      continue;
    }
    char Buf[4096];
    ssize_t N = read(FMaster, Buf, sizeof(Buf));
    if (N <= 0) {
      return FOutput.find(Text, FMark) != std::string::npos;
    }
    FOutput.append(Buf, static_cast<size_t>(N));
  }
}

void TPty::Type(const std::string &Line) {
  const std::string Text = Line + "\n";
  size_t Done = 0;
  while (Done < Text.size()) {
    ssize_t N = write(FMaster, Text.data() + Done, Text.size() - Done);
    if (N <= 0) {
      return;
    }
    Done += static_cast<size_t>(N);
  }
}

}  // namespace qn::test
