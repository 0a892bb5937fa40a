// The openssl command-line tool as the reference the key tests compare against.
#pragma once

#include <string>

#include "runtime/System.h"

namespace qn::test {

// TToolDir: a fresh temporary folder for key and signature files, removed at the end.
class TToolDir {
 public:
  TToolDir();
  ~TToolDir();
  TToolDir(const TToolDir &) = delete;
  TToolDir &operator=(const TToolDir &) = delete;
  std::string Path(const std::string &Name) const { return FDir + "/" + Name; }
  // Run: runs a shell command in the folder; true on exit status 0.
  bool Run(const std::string &Command) const;
  std::string ReadText(const std::string &Name) const;
  TBytes ReadBytes(const std::string &Name) const;
  void Write(const std::string &Name, const TBytes &Data) const;
  void Write(const std::string &Name, const std::string &Text) const;

 private:
  std::string FDir;
};

TBytes Hex(std::string_view Text);
std::string ToHex(const TBytes &Data);

}  // namespace qn::test
