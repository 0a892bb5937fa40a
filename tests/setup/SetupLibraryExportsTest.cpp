// The setup library exports exactly its entry points and links no driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// Inspects the built library from outside, through the text that nm and objdump print.
// CommandWords keeps the word at a zero-based column of each output line in a set, so order and
// repeats do not count; a command that cannot be started gives an empty set. The test compares
// both the real symbols and the names listed in the export map with one expected set.
std::set<std::string> CommandWords(const std::string &Command, int Column) {
  std::set<std::string> Words;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) {
    return Words;
  }
  char Line[1024];
  while (fgets(Line, sizeof(Line), Pipe) != nullptr) {
    std::istringstream In(Line);
    std::string W;
    for (int I = 0; I <= Column && (In >> W); ++I) {
      if (I == Column) {
        // Cuts a symbol version: "name@@V" gives "name", and a word without '@' stays whole.
        Words.insert(W.substr(0, W.find('@')));
      }
    }
  }
  pclose(Pipe);
  return Words;
}

TEST(SetupExports, ExactlyTheSetupEntryPoints) {
  const std::set<std::string> Expected = {"ConfigDSNW", "ConfigDSN", "ConfigConnectionW", "ODBCINSTGetProperties"};
  EXPECT_EQ(CommandWords(std::string("nm -D --defined-only ") + QN_SETUP_PATH, 2), Expected);
  std::ifstream Map(QN_SETUP_EXPORTS_FILE);
  ASSERT_TRUE(Map.good());
  std::set<std::string> Listed;
  std::string Word;
  bool Global = false;
  while (Map >> Word) {
    if (Word == "global:") {
      Global = true;
    } else if (Word == "local:") {
      Global = false;
    } else if (Global && Word.back() == ';') {
      Listed.insert(Word.substr(0, Word.size() - 1));
    }
  }
  EXPECT_EQ(Listed, Expected);
  // Neither the driver nor the Driver Manager is linked: both are loaded by name.
  const std::set<std::string> Needed = CommandWords(std::string("objdump -p ") + QN_SETUP_PATH + " | grep NEEDED", 1);
  for (const std::string &Lib : Needed) {
    EXPECT_EQ(Lib.find("Quillonar"), std::string::npos) << Lib;
    EXPECT_EQ(Lib.find("libodbc"), std::string::npos) << Lib;
  }
  // With an empty set the loop above would pass having checked nothing.
  EXPECT_FALSE(Needed.empty());
}

}  // namespace
