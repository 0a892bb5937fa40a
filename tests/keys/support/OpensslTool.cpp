/*
 * Gives tests a scratch folder of their own in which shell commands run and through which files
 * pass as text or bytes. File names and commands resolve against that folder, which lives as long
 * as the object.
 */
#include "keys/support/OpensslTool.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qn::test {

TToolDir::TToolDir() {
  std::string Templ = (std::filesystem::temp_directory_path() / "qnkeysXXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer and the name is
  // final only afterwards.
  if (mkdtemp(Templ.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  FDir = Templ;
}

TToolDir::~TToolDir() {
  std::error_code Ec;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(FDir, Ec);
}

bool TToolDir::Run(const std::string &Command) const {
  // the whole chain's output is dropped, not only the last command's
  const std::string Full = "cd '" + FDir + "' && (" + Command + ") >/dev/null 2>&1";
  return std::system(Full.c_str()) == 0;
}

std::string TToolDir::ReadText(const std::string &Name) const {
  std::ifstream In(Path(Name), std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

TBytes TToolDir::ReadBytes(const std::string &Name) const {
  const std::string S = ReadText(Name);
  return TBytes(S.begin(), S.end());
}

void TToolDir::Write(const std::string &Name, const TBytes &Data) const {
  std::ofstream Out(Path(Name), std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

void TToolDir::Write(const std::string &Name, const std::string &Text) const {
  Write(Name, TBytes(Text.begin(), Text.end()));
}

}  // namespace qn::test
