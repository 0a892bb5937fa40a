// Escape clauses translated for Redshift and run on the test server through psql: the
// results are the ones ODBC defines for each function, literal and conversion.
#include <gtest/gtest.h>

#include <sstream>

#include "odbc/dialect/ODBC_RedshiftMacros.h"
#include "odbc/support/EscapeText.h"
#include "pg/PgParser.h"
#include "support/Psql.h"

namespace qn {
namespace {

struct TServerCase {
  const char16_t *Sql;  // one SELECT with escape clauses
  const char *Result;   // psql's unaligned output (columns joined by "|")
};

const TServerCase Cases[] = {
    // LOCATE counts from the start of the whole string, the start position included.
    {u"SELECT {fn LOCATE('b', 'abcabc', 3)}, {fn LOCATE('b', 'abcabc', 2)}, {fn LOCATE('c', 'abc', 1)}", "5|2|3"},
    {u"SELECT {fn LOCATE('z', 'abcabc', 2)}, {fn LOCATE('b', 'abcabc')}, {fn LOCATE('a', NULL, 1)} IS NULL", "0|2|t"},
    // DAYOFWEEK: Sunday is 1, Saturday 7.
    {u"SELECT {fn DAYOFWEEK({d '2024-01-07'})}, {fn DAYOFWEEK({d '2024-01-13'})}, {fn DAYOFWEEK({ts '2024-01-10 "
     u"23:59:59'})}",
     "1|7|4"},
    // DIFFERENCE: how many of the four Soundex characters agree.
    {u"SELECT {fn DIFFERENCE('Smith', 'Smythe')}, {fn DIFFERENCE('Robert', 'Rupert')}, {fn DIFFERENCE('Anne', 'Bob')}",
     "4|4|2"},
    // CONVERT to interval types reads the value by the type's fields.
    {u"SELECT {fn CONVERT('5', SQL_INTERVAL_DAY)}, {fn CONVERT(5, SQL_INTERVAL_HOUR)}, "
     u"{fn CONVERT(2.5, SQL_INTERVAL_SECOND)}, {fn CONVERT('7', SQL_INTERVAL_MONTH)}",
     "5 days|05:00:00|00:00:02.5|7 mons"},
    {u"SELECT {fn CONVERT('1-2', SQL_INTERVAL_YEAR_TO_MONTH)}, {fn CONVERT('05:06', SQL_INTERVAL_MINUTE_TO_SECOND)}, "
     u"{fn CONVERT('3 04:05:06', SQL_INTERVAL_DAY_TO_SECOND)}, {fn CONVERT('04:05', SQL_INTERVAL_HOUR_TO_MINUTE)}",
     "1 year 2 mons|00:05:06|3 days 04:05:06|04:05:00"},
    {u"SELECT {fn CONVERT(INTERVAL '1 day 02:03:04', SQL_INTERVAL_DAY_TO_HOUR)}, {fn CONVERT('-3', SQL_INTERVAL_YEAR)}",
     "1 day 02:00:00|-3 years"},
    // Seconds are truncated, not rounded up to 60.
    {u"SELECT {fn SECOND({ts '2024-01-31 12:34:59.7'})}, {fn EXTRACT(SECOND FROM {ts '2024-01-31 12:34:59.7'})}, "
     u"{fn MINUTE({ts '2024-01-31 12:34:59.7'})}, {fn HOUR({t '13:45:10'})}",
     "59|59|34|13"},
    {u"SELECT {fn YEAR({d '2024-05-31'})}, {fn QUARTER({d '2024-05-31'})}, {fn MONTH({d '2024-05-31'})}, "
     u"{fn WEEK({d '2024-01-08'})}, {fn DAYOFMONTH({d '2024-05-31'})}, {fn DAYOFYEAR({d '2024-02-01'})}",
     "2024|2|5|2|31|32"},
    // OCTET_LENGTH counts bytes, LENGTH characters without trailing blanks.
    {u"SELECT {fn OCTET_LENGTH({fn CHAR(233)})}, {fn LENGTH({fn CHAR(233)} || 'a  ')}, {fn CHAR(65)}", "2|2|A"},
    {u"SELECT {fn LEFT('abcdef', 3)}, {fn RIGHT('abcdef', 2)}, {fn RIGHT('ab', 5)}, {fn SUBSTRING('abcdef', 2, 3)}, "
     u"{fn INSERT('abcdef', 2, 3, 'XY')}",
     "abc|ef|ab|bcd|aXYef"},
    {u"SELECT {fn CONCAT('ab', 'cd')}, {fn UCASE({fn LEFT('abcdef', 2)})}, {fn LCASE('AbC')}, "
     u"{fn POSITION('c' IN 'abc')}, {fn IFNULL(NULL, 'x')}",
     "abcd|AB|abc|3|x"},
    {u"SELECT {fn LENGTH('x' || {fn SPACE(3)} || 'x')}, {fn OCTET_LENGTH({fn SPACE(1001)})}, {fn SPACE(1)} = ' '",
     "5|1001|t"},
    {u"SELECT ROUND({fn PI()}::numeric, 5), {fn LOG(1)}, {fn LOG10(100)}, {fn TRUNCATE(1.29, 1)}, {fn RAND()} < 1",
     "3.14159|0|2|1.2|t"},
    {u"SELECT {fn DATABASE()}, {fn USER()} = CURRENT_USER, {fn CURDATE()} = CURRENT_DATE", "qn_test|t|t"},
    // Redshift's current time and timestamp conversion have no time zone.
    {u"SELECT pg_typeof({fn NOW()}), pg_typeof({fn CONVERT('2024-01-31 12:34:56', SQL_TIMESTAMP)})",
     "timestamp without time zone|timestamp without time zone"},
    {u"SELECT {fn CONVERT('2024-01-31 12:34:56', SQL_TIMESTAMP)}, {fn CONVERT('2024-01-31', SQL_DATE)}, "
     u"{fn CONVERT('12:34:56', SQL_TIME)}",
     "2024-01-31 12:34:56|2024-01-31|12:34:56"},
    {u"SELECT {fn CONVERT('12', SQL_INTEGER)} + 1, {fn CONVERT(1.23456789, SQL_FLOAT)}, {fn CONVERT(3.14159, "
     u"SQL_NUMERIC(5,2))}, "
     u"{fn CONVERT(12.5, SQL_VARCHAR(10))}, {fn CONVERT(1, SQL_BIT)}, {fn CONVERT(7, SQL_BIGINT)}",
     "13|1.23456789|3.14|12.5|1|7"},
    {u"SELECT {fn CONVERT('{6F9619FF-8B86-D011-B42D-00C04FC964FF}', SQL_GUID)}",
     "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
    // Binary types are VARBYTE: the server has no BYTEA.
    {u"SELECT {fn CONVERT('ab', SQL_BINARY)}, {fn CONVERT('cd', SQL_VARBINARY)}, {fn CONVERT('ef', SQL_LONGVARBINARY)}",
     "\\x6162|\\x6364|\\x6566"},
    // Literals, LIKE escapes and outer joins.
    {u"SELECT {d '2024-01-31'} + 1, {t '12:34:56'}, {ts '2024-01-31 12:34:56.5'}",
     "2024-02-01|12:34:56|2024-01-31 12:34:56.5"},
    {u"SELECT 'a_b' LIKE 'a!_b' {escape '!'}, 'axb' LIKE 'a!_b' {escape '!'}", "t|f"},
    {u"SELECT COUNT(*), COUNT(r.y) FROM {oj (VALUES (1), (2)) AS l(x) left outer join (VALUES (1)) AS r(y) ON l.x = "
     u"r.y}",
     "2|1"},
};

class TEscapeClausesTest : public test::TTestServerTest {};

std::string RunSql(const test::TTestServerEnv &Server, const std::string &Sql, int &ExitCode) {
  test::TPsqlResult R = test::RunPsql(Server, Server.Scram, Sql);
  ExitCode = R.ExitCode;
  return R.ExitCode == 0 ? R.Out : R.Err;
}

TEST_F(TEscapeClausesTest, TranslatedStatementsGiveTheOdbcResults) {
  TODBCRedshiftMacros Macros(SQLParserClass<TPgParser>());
  std::vector<std::string> Statements;
  std::string Batch;
  for (const TServerCase &C : Cases) {
    Statements.push_back(StringToUtf8(test::TranslateEscapes(Macros, C.Sql)));
    Batch += Statements.back() + ";\n";
  }
  // One psql run for all; one per statement only to tell which failed.
  int Exit = 0;
  std::string Out = RunSql(Server(), Batch, Exit);
  std::vector<std::string> Lines;
  std::istringstream Stream(Out);
  for (std::string Line; std::getline(Stream, Line);) {
    Lines.push_back(Line);
  }
  if (Exit == 0 && Lines.size() == std::size(Cases)) {
    for (size_t I = 0; I < Lines.size(); ++I) {
      EXPECT_EQ(Lines[I], Cases[I].Result) << Statements[I];
    }
    return;
  }
  for (size_t I = 0; I < std::size(Cases); ++I) {
    std::string One = RunSql(Server(), Statements[I], Exit);
    EXPECT_EQ(Exit, 0) << Statements[I] << "\n" << One;
    EXPECT_EQ(One, Cases[I].Result) << Statements[I];
  }
}

TEST_F(TEscapeClausesTest, ServerRejectsWhatTheTranslatorPassesOn) {
  // CONVERT to an unknown type is left for the server to refuse, with its own message.
  TODBCRedshiftMacros Macros(SQLParserClass<TPgParser>());
  int Exit = 0;
  std::string Err =
      RunSql(Server(), StringToUtf8(test::TranslateEscapes(Macros, u"SELECT {fn CONVERT(1, SQL_FOO)}")), Exit);
  EXPECT_NE(Exit, 0);
  EXPECT_NE(Err.find("syntax error"), std::string::npos) << Err;
}

}  // namespace
}  // namespace qn
