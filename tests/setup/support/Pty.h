// A pseudo-terminal for the terminal form's tests: the test reads what the form writes on
// the master side and types on it.
#pragma once

#include <string>

namespace qn::test {

class TPty {
 public:
  TPty();
  ~TPty();
  TPty(const TPty &) = delete;
  TPty &operator=(const TPty &) = delete;

  // Adopt: a master side made elsewhere (forkpty).
  explicit TPty(int Master) : FMaster(Master) {}

  bool Ok() const { return FMaster >= 0; }
  const std::string &SlaveName() const { return FSlaveName; }
  int Master() const { return FMaster; }
  // Expect: reads until Text has appeared since the last Expect (or Seconds pass); true when
  // it did. Everything read is kept in Output().
  bool Expect(const std::string &Text, int Seconds = 20);
  void Type(const std::string &Line);
  const std::string &Output() const { return FOutput; }
  // Rest: what was read after the last match.
  std::string Rest() const { return FOutput.substr(FMark); }

 private:
  int FMaster = -1;
  int FSlave = -1;
  std::string FSlaveName;
  std::string FOutput;
  size_t FMark = 0;
};

}  // namespace qn::test
