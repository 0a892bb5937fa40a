// The README's keyword table against the driver's own keyword tables: every keyword and alias
// the driver reads is documented with its default, and the table names nothing it does not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "odbc/dialect/ODBC_RedshiftConnectionString.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

struct TRow {
  std::set<std::string> Names;  // the quoted words of the first cell
  std::string Default;          // the second cell as written
};

std::vector<std::string> Cells(const std::string &Line) {
  std::vector<std::string> R;
  size_t At = 1;
  while (At < Line.size()) {
    const size_t Next = Line.find('|', At);
    if (Next == std::string::npos) {
      break;
    }
    R.push_back(Line.substr(At, Next - At));
    At = Next + 1;
  }
  return R;
}

// KeywordRows: the rows of the table whose header starts "| Keyword (aliases) |".
std::vector<TRow> KeywordRows() {
  std::ifstream In(fs::path(QN_SOURCE_DIR) / "README.md");
  std::vector<TRow> Rows;
  bool InTable = false;
  const std::regex Code("`([^`]+)`");
  for (std::string Line; std::getline(In, Line);) {
    if (Line.starts_with("| Keyword (aliases) |")) {
      InTable = true;
      continue;
    }
    if (!InTable) {
      continue;
    }
    if (!Line.starts_with("|")) {
      break;
    }
    const std::vector<std::string> C = Cells(Line);
    if (C.size() < 3 || C[0].starts_with("---")) {
      continue;
    }
    TRow Row;
    for (auto It = std::sregex_iterator(C[0].begin(), C[0].end(), Code); It != std::sregex_iterator(); ++It) {
      Row.Names.insert((*It)[1].str());
    }
    Row.Default = C[1];
    Rows.push_back(std::move(Row));
  }
  return Rows;
}

std::string Lower(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return S;
}

// DefaultTexts: the ways the README may write a keyword's registered default, lower case;
// empty for a text keyword, whose default row says it in words.
std::vector<std::string> DefaultTexts(const TConnectionStringParam &P) {
  const Variant &D = P.DefaultValue();
  switch (P.DataType()) {
    case TConnectionStringParamType::ptInteger:
    case TConnectionStringParamType::ptBoolean:
      return {Lower(StringToUtf8(P.GetAsString(D)))};
    case TConnectionStringParamType::ptEnumeration: {
      std::vector<std::string> R;
      const TEnumTypeInfo *Info = P.TypeInfo();
      const Integer Ordinal = D.AsInteger();
      if (Info == nullptr) {
        return {std::to_string(Ordinal)};
      }
      const String &Member = Info->Members.at(static_cast<size_t>(Ordinal));
      R.push_back(Lower(StringToUtf8(Member)));
      if (!P.EnumPrefix().empty() && Member.starts_with(P.EnumPrefix())) {
        R.push_back(Lower(StringToUtf8(Member.substr(P.EnumPrefix().size()))));
      }
      for (const auto &[Alias, Value] : Info->Aliases) {
        if (Value == Ordinal) {
          R.push_back(Lower(StringToUtf8(Alias)));
        }
      }
      return R;
    }
    case TConnectionStringParamType::ptString:
      break;
  }
  return {};
}

TEST(ReadmeKeywords, EveryKeywordAndAliasIsDocumentedWithItsDefault) {
  const std::vector<TRow> Rows = KeywordRows();
  ASSERT_FALSE(Rows.empty()) << "no keyword table (\"| Keyword (aliases) |\") in README.md";
  auto B = TConnectionStringBuilder::Create<TODBCRedshiftConnectionStringBuilder>(
      [](Integer) { return Variant::Null(); }, [](Integer, const Variant &) {});

  std::set<std::string> Registered;
  for (const TConnectionStringParam *P : B->GetFullParamList()) {
    const std::string Name = StringToUtf8(P->Name());
    SCOPED_TRACE(Name);
    Registered.insert(Name);
    const auto Row = std::find_if(Rows.begin(), Rows.end(), [&](const TRow &R) { return R.Names.count(Name) != 0; });
    if (Row == Rows.end()) {
      ADD_FAILURE() << "keyword " << Name << " has no row in the README's keyword table";
      continue;
    }
    for (const String &Alias : P->SupportedNames()) {
      Registered.insert(StringToUtf8(Alias));
      EXPECT_EQ(Row->Names.count(StringToUtf8(Alias)), 1u) << "alias " << StringToUtf8(Alias) << " is not in its row";
    }
    const std::string Cell = Lower(Row->Default);
    EXPECT_NE(Cell.find_first_not_of(' '), std::string::npos) << "the default is blank";
    const std::vector<std::string> Texts = DefaultTexts(*P);
    if (!Texts.empty()) {
      const bool Shown = std::any_of(Texts.begin(), Texts.end(), [&](const std::string &T) {
        return Cell.find("`" + T + "`") != std::string::npos;
      });
      EXPECT_TRUE(Shown) << "the default cell \"" << Row->Default << "\" does not show `" << Texts.front() << "`";
    }
  }

  // Nothing in the table the driver does not read (a renamed or dropped keyword).
  for (const TRow &Row : Rows) {
    for (const std::string &Name : Row.Names) {
      EXPECT_EQ(Registered.count(Name), 1u) << "the README documents " << Name << ", which the driver does not read";
    }
  }
}

}  // namespace
}  // namespace qn
