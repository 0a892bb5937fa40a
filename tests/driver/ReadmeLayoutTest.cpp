// The README's layout map against the checkout: it names every library area and nothing
// that does not exist yet, and every path it shows is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace qn {
namespace {

namespace fs = std::filesystem;

// LayoutSection: the README's "## Layout" section, up to the next heading.
std::string LayoutSection() {
  std::ifstream In(fs::path(QN_SOURCE_DIR) / "README.md");
  std::ostringstream Text;
  Text << In.rdbuf();
  const std::string All = Text.str();
  const size_t Start = All.find("\n## Layout\n");
  if (Start == std::string::npos) {
    return "";
  }
  const size_t End = All.find("\n#", Start + 1);
  return All.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
}

// Bullet: the text of the bullet starting with Lead, up to the next bullet.
std::string Bullet(const std::string &Section, const std::string &Lead) {
  const size_t Start = Section.find("\n- " + Lead);
  if (Start == std::string::npos) {
    return "";
  }
  const size_t End = Section.find("\n- ", Start + 1);
  return Section.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
}

std::set<std::string> Quoted(const std::string &Text) {
  std::set<std::string> Words;
  const std::regex Code("`([^`]+)`");
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Code); It != std::sregex_iterator(); ++It) {
    Words.insert((*It)[1].str());
  }
  return Words;
}

TEST(ReadmeLayout, NamesTheAreasThatExistAndOnlyThose) {
  const std::string Section = LayoutSection();
  ASSERT_FALSE(Section.empty()) << "no \"## Layout\" section in README.md";

  // The library areas: the folders of src/ that build one.
  std::set<std::string> Areas;
  for (const fs::directory_entry &Entry : fs::directory_iterator(fs::path(QN_SOURCE_DIR) / "src")) {
    if (fs::exists(Entry.path() / "CMakeLists.txt")) {
      Areas.insert(Entry.path().filename().string());
    }
  }
  std::set<std::string> Listed = Quoted(Bullet(Section, "`src/<area>/`"));
  Listed.erase("src/<area>/");
  EXPECT_EQ(Listed, Areas);

  // Every other folder of src/ has a bullet of its own.
  for (const fs::directory_entry &Entry : fs::directory_iterator(fs::path(QN_SOURCE_DIR) / "src")) {
    const std::string Name = Entry.path().filename().string();
    if (Entry.is_directory() && !Areas.count(Name)) {
      EXPECT_FALSE(Bullet(Section, "`src/" + Name + "/`").empty()) << "src/" << Name << " is not in the map";
    }
  }

  // Every path the map shows exists; the scripts it lists are in scripts/.
  for (const std::string &Word : Quoted(Section)) {
    if ((Word.starts_with("src/") || Word.starts_with("tests/") || Word.starts_with("bench/") ||
         Word.starts_with("scripts/")) &&
        Word.find('<') == std::string::npos) {
      EXPECT_TRUE(fs::exists(fs::path(QN_SOURCE_DIR) / Word)) << Word;
    }
  }
  std::set<std::string> Scripts = Quoted(Bullet(Section, "`scripts/`"));
  Scripts.erase("scripts/");
  EXPECT_FALSE(Scripts.empty());
  for (const std::string &Script : Scripts) {
    EXPECT_TRUE(fs::exists(fs::path(QN_SOURCE_DIR) / "scripts" / Script)) << Script;
  }
  // The files the driver's bullet names are in src/driver.
  for (const std::string &Word : Quoted(Bullet(Section, "`src/driver/`"))) {
    if (Word.find('.') != std::string::npos && Word != "libQuillonar.so") {
      EXPECT_TRUE(fs::exists(fs::path(QN_SOURCE_DIR) / "src" / "driver" / Word)) << Word;
    }
  }
}

}  // namespace
}  // namespace qn
