// The layer order of docs/architecture.md against the sources: no area of src/ includes a
// header of, or links, an area of its own rank or above; every area has its rank.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace qn {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path &Path) {
  std::ifstream In(Path);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// ReadLayerRanks: area name to rank, from the rows of the table in the "## Layers" section
// of Doc: "| 3 | `crypto` | ..." or "| 21 | `driver`, `setupexports` | ...".
std::map<std::string, int> ReadLayerRanks(const fs::path &Doc) {
  std::map<std::string, int> Ranks;
  std::istringstream In(ReadFile(Doc));
  const std::regex Row(R"(^\|\s*(\d+)\s*\|([^|]*)\|)");
  const std::regex Name("`([a-z0-9_]+)`");
  bool InSection = false;
  for (std::string Line; std::getline(In, Line);) {
    if (Line.starts_with("## ")) {
      InSection = Line == "## Layers";
      continue;
    }
    std::smatch M;
    if (!InSection || !std::regex_search(Line, M, Row)) {
      continue;
    }
    const int Rank = std::stoi(M[1].str());
    const std::string Cell = M[2].str();
    for (auto It = std::sregex_iterator(Cell.begin(), Cell.end(), Name); It != std::sregex_iterator(); ++It) {
      Ranks[(*It)[1].str()] = Rank;
    }
  }
  return Ranks;
}

// CheckLayers: one line per breach of the order in Root/docs/architecture.md by the
// sources under Root/src: an area folder without a rank, an #include "area/..." of an area
// of the same rank or above, and a qn_<area> of such an area in an area's CMakeLists.txt.
std::vector<std::string> CheckLayers(const fs::path &Root) {
  std::vector<std::string> Problems;
  const std::map<std::string, int> Ranks = ReadLayerRanks(Root / "docs" / "architecture.md");
  if (Ranks.empty()) {
    Problems.push_back("docs/architecture.md has no layer table");
    return Problems;
  }
  const std::regex Include(R"(^\s*#\s*include\s*"([a-z0-9_]+)/[^"]*")");
  const std::regex Library(R"(\bqn_([a-z0-9_]+)\b)");
  auto Breach = [&](const std::string &From, const std::string &To) {
    const auto Target = Ranks.find(To);
    return To != From && Target != Ranks.end() && Target->second >= Ranks.at(From);
  };
  for (const fs::directory_entry &AreaDir : fs::directory_iterator(Root / "src")) {
    if (!AreaDir.is_directory()) {
      continue;
    }
    const std::string Area = AreaDir.path().filename().string();
    if (!Ranks.contains(Area)) {
      Problems.push_back("src/" + Area + " has no rank in docs/architecture.md");
      continue;
    }
    for (const fs::directory_entry &Entry : fs::recursive_directory_iterator(AreaDir.path())) {
      const std::string Ext = Entry.path().extension().string();
      const std::string Name = fs::relative(Entry.path(), Root).generic_string();
      if (Entry.path().filename() == "CMakeLists.txt") {
        const std::string Text = ReadFile(Entry.path());
        for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Library); It != std::sregex_iterator(); ++It) {
          if (Breach(Area, (*It)[1].str())) {
            Problems.push_back(Name + " links " + (*It)[0].str() + ", not below " + Area);
          }
        }
        continue;
      }
      if (Ext != ".h" && Ext != ".cpp" && Ext != ".c") {
        continue;
      }
      std::istringstream In(ReadFile(Entry.path()));
      int LineNo = 0;
      for (std::string Line; std::getline(In, Line);) {
        ++LineNo;
        std::smatch M;
        if (Line.find("include") != std::string::npos && std::regex_search(Line, M, Include) &&
            Breach(Area, M[1].str())) {
          Problems.push_back(Name + ":" + std::to_string(LineNo) + " includes " +
                             M[0].str().substr(M[0].str().find('"')) + ", not below " + Area);
        }
      }
    }
  }
  return Problems;
}

std::string Joined(const std::vector<std::string> &Lines) {
  std::string Text;
  for (const std::string &Line : Lines) {
    Text += Line + "\n";
  }
  return Text;
}

TEST(LayerOrder, TheSourcesKeepTheOrder) {
  const std::vector<std::string> Problems = CheckLayers(QN_SOURCE_DIR);
  EXPECT_TRUE(Problems.empty()) << Joined(Problems);
}

// A small tree per case: the table ranks low (1) below high and peer (2); each case plants
// one file and names the breach expected (empty: none).
TEST(LayerOrder, FindsEachKindOfBreach) {
  struct TCase {
    const char *Name;
    const char *File;
    const char *Text;
    const char *Expected;
  };
  const TCase Cases[] = {
      {"downward include", "src/high/B.cpp", "#include \"low/A.h\"\n", ""},
      {"own area", "src/low/A.cpp", "#include \"low/A.h\"\n", ""},
      {"system header", "src/low/A.cpp", "#include <high/B.h>\n", ""},
      {"commented out", "src/low/A.cpp", "// #include \"high/B.h\"\n", ""},
      {"upward include", "src/low/A.cpp", "#include <vector>\n\n#  include \"high/B.h\"\n",
       "src/low/A.cpp:3 includes \"high/B.h\", not below low"},
      {"upward include in a sub-folder", "src/low/sub/C.h", "#include \"high/B.h\"\n",
       "src/low/sub/C.h:1 includes \"high/B.h\""},
      {"same rank", "src/high/B.cpp", "#include \"peer/P.h\"\n", "src/high/B.cpp:1 includes \"peer/P.h\""},
      {"upward link", "src/low/CMakeLists.txt", "quillonar_area(low DEPS qn_runtime qn_high)\n",
       "src/low/CMakeLists.txt links qn_high, not below low"},
      {"downward link", "src/high/CMakeLists.txt", "quillonar_area(high DEPS qn_low ZLIB::ZLIB)\n", ""},
      {"area without a rank", "src/extra/X.h", "\n", "src/extra has no rank"},
  };
  const fs::path Root = fs::temp_directory_path() / ("qn-layers-" + std::to_string(getpid()));
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    fs::remove_all(Root);
    fs::create_directories(Root / "docs");
    std::ofstream(Root / "docs" / "architecture.md") << "# A\n\n## Layers\n\n| Rank | Area | Holds |\n|---|---|---|\n"
                                                        "| 1 | `low` | x |\n| 2 | `high`, `peer` | y |\n\n## Other\n\n"
                                                        "| 9 | `extra` | not a layer row |\n";
    for (const char *Dir : {"src/low", "src/high", "src/peer"}) {
      fs::create_directories(Root / Dir);
    }
    std::ofstream(Root / "src/low/A.h") << "#pragma once\n";
    std::ofstream(Root / "src/high/B.h") << "#include \"low/A.h\"\n";
    fs::create_directories((Root / Case.File).parent_path());
    std::ofstream(Root / Case.File) << Case.Text;

    const std::vector<std::string> Problems = CheckLayers(Root);
    if (*Case.Expected == '\0') {
      EXPECT_TRUE(Problems.empty()) << Joined(Problems);
    } else {
      ASSERT_EQ(Problems.size(), 1u) << Joined(Problems);
      EXPECT_NE(Problems[0].find(Case.Expected), std::string::npos) << Problems[0];
    }
  }
  fs::remove_all(Root);
}

}  // namespace
}  // namespace qn
