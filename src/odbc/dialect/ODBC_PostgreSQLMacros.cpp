/*
 * Rewrites ODBC scalar functions, conversions and date, time and GUID escapes as PostgreSQL SQL
 * text. TranslateFunction picks a case by the upper-cased name and either puts a new name before
 * the untouched argument text or rebuilds the call from the split arguments where their order or
 * number changes. CONVERT goes on to TranslateConvert, which chooses the cast by ODBC type code,
 * and names without a case go to the base class. The work is on text: apart from SPACE counts and
 * interval numbers, argument values are not looked into.
 */
#include "odbc/dialect/ODBC_PostgreSQLMacros.h"

#include <sqlext.h>

#include "base/StringBuilder.h"

namespace qn {

namespace {

// SpaceCount: the decimal integer of a SPACE argument (leading blanks and a sign allowed,
// nothing after the digits).
Integer SpaceCount(const String &Arg) {
  size_t I = 0;
  while (I < Arg.size() && Arg[I] <= u' ') {
    ++I;
  }
  bool Negative = false;
  if (I < Arg.size() && (Arg[I] == u'+' || Arg[I] == u'-')) {
    Negative = Arg[I] == u'-';
    ++I;
  }
  const size_t Digits = I;
  Int64 Value = 0;
  for (; I < Arg.size() && Arg[I] >= u'0' && Arg[I] <= u'9'; ++I) {
    Value = Value * 10 + (Arg[I] - u'0');
    if (Value > Int64(INT32_MAX) + 1) {
      break;
    }
  }
  // Refuses an argument without digits, with anything after the digits, or outside 32 bits. SPACE
  // therefore takes a literal count: a column name or "2 + 1" throws.
  if (I == Digits || I != Arg.size() || Value > Int64(INT32_MAX) + (Negative ? 1 : 0)) {
    throw EConvertError(Format(SysConst::SInvalidInteger, Arg));
  }
  return static_cast<Integer>(Negative ? -Value : Value);
}

String SpaceText(const String &Arg) {
  const Integer Count = SpaceCount(Arg);
  // Above the limit one REPEAT call replaces the chain of literals, which would grow by seven
  // characters for each blank.
  if (Count > TODBCPostgreSQLMacros::SpaceConcatLimit) {
    return u"REPEAT(' ', " + IntToStr(Count) + u")";
  }
  // Reserves enough for the whole chain: n blanks need 3 + 7 * (n - 1) characters, so a count of 3
  // needs 17 and gets 21. The result is then ' ' || ' ' || ' '.
  WideStringBuilder Text(Count > 1 ? Count * 7 : 3);
  Text.Append(u"' '");
  for (Integer I = 1; I < Count; ++I) {
    Text.Append(u" || ' '");
  }
  return Text.ToString();
}

// IsNumberLiteral: an optional sign, digits and at most one decimal point.
bool IsNumberLiteral(StringView S) {
  size_t I = (!S.empty() && (S[0] == u'-' || S[0] == u'+')) ? 1 : 0;
  bool Digit = false;
  bool Point = false;
  for (; I < S.size(); ++I) {
    if (S[I] >= u'0' && S[I] <= u'9') {
      Digit = true;
    } else if (S[I] == u'.' && !Point) {
      Point = true;
    } else {
      return false;
    }
  }
  // At least one digit is required, so an empty text, "-" and "." are no numbers, while "5." and
  // ".5" are. An exponent has already been turned down in the loop.
  return Digit;
}

// The field list of an ODBC interval type, or null for any other type.
const char16_t *IntervalFields(SmallInt Code) {
  switch (Code) {
    case SQL_INTERVAL_YEAR:
      return u"YEAR";
    case SQL_INTERVAL_MONTH:
      return u"MONTH";
    case SQL_INTERVAL_DAY:
      return u"DAY";
    case SQL_INTERVAL_HOUR:
      return u"HOUR";
    case SQL_INTERVAL_MINUTE:
      return u"MINUTE";
    case SQL_INTERVAL_SECOND:
      return u"SECOND";
    case SQL_INTERVAL_YEAR_TO_MONTH:
      return u"YEAR TO MONTH";
    case SQL_INTERVAL_DAY_TO_HOUR:
      return u"DAY TO HOUR";
    case SQL_INTERVAL_DAY_TO_MINUTE:
      return u"DAY TO MINUTE";
    case SQL_INTERVAL_DAY_TO_SECOND:
      return u"DAY TO SECOND";
    case SQL_INTERVAL_HOUR_TO_MINUTE:
      return u"HOUR TO MINUTE";
    case SQL_INTERVAL_HOUR_TO_SECOND:
      return u"HOUR TO SECOND";
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      return u"MINUTE TO SECOND";
    default:
      return nullptr;
  }
}

}  // namespace

String TODBCPostgreSQLMacros::TranslateFunction(const String &Name, const String &A) const {
  const String N = UpperCase(Name);
  const std::vector<String> P = SplitParams(A);
  const size_t Count = P.size();
  // Counts from 1 and does not test the index, so each use has to stand behind a check of Count.
  auto Arg = [&P](size_t I) -> const String & { return P[I - 1]; };

  if (N == u"DATABASE") {
    // CURRENT_USER and the CURRENT_ date and time keywords below are written without parentheses
    // in PostgreSQL, so the argument text is dropped for them.
    return u"CURRENT_DATABASE()";
  }
  if (N == u"USER") {
    return u"CURRENT_USER";
  }
  if (N == u"IFNULL") {
    // A still has its parentheses, so a rename is plain joining: "(a, b)" gives COALESCE(a, b).
    return u"COALESCE" + A;
  }
  if (N == u"CHAR") {
    return u"CHR" + A;
  }
  if (N == u"LENGTH") {
    return u"LENGTH(RTRIM" + A + u")";  // ODBC's LENGTH leaves out trailing blanks
  }
  if (N == u"CONCAT") {
    if (Count >= 2) {
      return Arg(1) + u" || " + Arg(2);
    }
    return Name + A;
  }
  if (N == u"INSERT") {
    if (Count == 4) {
      // Keeps the text before the start, adds the new text, and goes on after the replaced
      // stretch. INSERT(s, 2, 3, 'xy') becomes SUBSTR(s,1,2-1)||'xy'||SUBSTR(s,2+3): one character
      // kept, then the rest from position 5.
      return u"SUBSTR(" + Arg(1) + u",1," + Arg(2) + u"-1)||" + Arg(4) + u"||SUBSTR(" + Arg(1) + u"," + Arg(2) + u"+" +
             Arg(3) + u")";
    }
    return u"SUBSTR" + A;
  }
  if (N == u"LCASE") {
    return u"LOWER" + A;
  }
  if (N == u"LEFT") {
    if (Count == 2) {
      return u"SUBSTR(" + Arg(1) + u",1," + Arg(2) + u")";
    }
    return u"SUBSTR" + A;
  }
  if (N == u"LOCATE") {
    if (Count == 3) {
      // The position within the whole string, searching from the start position on; 0
      // when the text is not found there.
      const String Found = u"STRPOS(SUBSTR(" + Arg(2) + u", " + Arg(3) + u"), " + Arg(1) + u")";
      // STRPOS counts within the shortened text, so the start is added back, less 1. For 'b' in
      // 'abcb' from 3 on, the shortened text is 'cb', STRPOS gives 2, and 2 + 3 - 1 is 4. Without
      // the CASE, a missing text would give 2 instead of 0.
      return u"CASE " + Found + u" WHEN 0 THEN 0 ELSE " + Found + u" + (" + Arg(3) + u") - 1 END";
    }
    if (Count == 2) {
      // STRPOS takes the searched text first, the reverse of LOCATE's order.
      return u"STRPOS(" + Arg(2) + u", " + Arg(1) + u")";
    }
    return u"STRPOS" + A;
  }
  if (N == u"OCTET_LENGTH") {
    return u"OCTET_LENGTH" + A;  // bytes, where LENGTH would count characters
  }
  if (N == u"POSITION") {
    // The standard form POSITION(x IN y) has no comma and so arrives as a single argument, which
    // is split at the keyword and turned round for STRPOS.
    if (Count == 1) {
      std::vector<String> Parts = SplitByKeyword(Arg(1), u"IN");
      if (Parts.size() == 2) {
        return u"STRPOS(" + Parts[1] + u"," + Parts[0] + u")";
      }
    }
    return u"STRPOS" + A;
  }
  if (N == u"RIGHT") {
    if (Count == 2) {
      // Starts so that exactly the last n characters remain: for 'abcde' and 2 the start is 5 - 2
      // + 1 = 4, which gives 'de'.
      return u"SUBSTR(" + Arg(1) + u", LENGTH(" + Arg(1) + u") - " + Arg(2) + u" + 1, " + Arg(2) + u")";
    }
    return u"SUBSTR" + A;
  }
  if (N == u"SPACE") {
    if (Count >= 1) {
      return SpaceText(Arg(1));
    }
    return Name + A;
  }
  if (N == u"SUBSTRING") {
    return u"SUBSTR" + A;
  }
  if (N == u"UCASE") {
    return u"UPPER" + A;
  }
  if (N == u"PI") {
    return u"ACOS(-1)";
  }
  if (N == u"LOG") {
    // ODBC's LOG is the natural logarithm, while the server's one-argument LOG has base 10. That
    // is why LOG becomes LN here and LOG10 becomes LOG below.
    return u"LN" + A;
  }
  if (N == u"LOG10") {
    return u"LOG" + A;
  }
  if (N == u"RAND") {
    return u"RANDOM()";
  }
  if (N == u"TRUNCATE") {
    return u"TRUNC" + A;
  }
  if (N == u"DIFFERENCE") {
    // The server's DIFFERENCE compares the two Soundex codes as ODBC defines (0 to 4);
    // SOUNDEX texts cannot be subtracted.
    return u"DIFFERENCE" + A;
  }
  if (N == u"CURDATE" || N == u"CURRENT_DATE") {
    return u"CURRENT_DATE";
  }
  if (N == u"CURTIME" || N == u"CURRENT_TIME") {
    return u"CURRENT_TIME";
  }
  if (N == u"CURRENT_TIMESTAMP" || N == u"NOW") {
    return u"CURRENT_TIMESTAMP";
  }
  if (N == u"DAYNAME") {
    if (Count == 1) {
      return u"TO_CHAR(" + Arg(1) + u", 'Day')";
    }
    return u"TO_CHAR" + A;
  }
  if (N == u"DAYOFWEEK") {
    if (Count == 1) {
      // ODBC counts from Sunday = 1; the server's "dow" from Sunday = 0.
      return u"(DATE_PART('dow', " + Arg(1) + u")::int + 1)";
    }
    return u"DATE_PART" + A;
  }
  if (N == u"DAYOFMONTH") {
    if (Count == 1) {
      // The cast turns the two-digit text into a number, "07" into 7.
      return u"TO_CHAR(" + Arg(1) + u", 'DD')::int";
    }
    return u"TO_CHAR" + A;
  }
  if (N == u"DAYOFYEAR") {
    if (Count == 1) {
      return u"DATE_PART('doy', " + Arg(1) + u")::int";
    }
    return u"DATE_PART" + A;
  }
  // A cast to int rounds, so seconds are truncated first (59.7 seconds are 59, not 60).
  if (N == u"EXTRACT") {
    return u"TRUNC(EXTRACT" + A + u")::int";
  }
  if (N == u"SECOND") {
    return u"TRUNC(EXTRACT(SECOND FROM" + A + u"))::int";
  }
  // These fields come back as whole numbers, so the cast needs no TRUNC before it, unlike SECOND.
  static constexpr const char16_t *Fields[] = {u"YEAR", u"QUARTER", u"MONTH", u"WEEK", u"HOUR", u"MINUTE"};
  for (const char16_t *Field : Fields) {
    if (N == Field) {
      return u"EXTRACT(" + N + u" FROM" + A + u")::int";
    }
  }
  if (N == u"MONTHNAME") {
    return u"TO_CHAR(" + A + u", 'Month')";
  }
  if (N == u"CONVERT") {
    if (Count >= 2) {
      return TranslateConvert(Arg(1), Arg(2));
    }
    if (Count == 1) {
      return TranslateConvert(Arg(1), u"UNKNOWN");
    }
    return TranslateConvert(u"NULL", u"UNKNOWN");
  }
  return TODBCMacros::TranslateFunction(Name, A);
}

String TODBCPostgreSQLMacros::TranslateConvert(const String &V, const String &DataType) const {
  String P;
  // Fills P with the size written after the type name. The cases below join it on directly, so it
  // has to carry its own parentheses, as the default "(38,4)" does.
  const SmallInt Code = GetSqlTypeByName(DataType, P);
  switch (Code) {
    case SQL_CHAR:
    case SQL_WCHAR:
      // A bare CHAR means CHAR(1) in PostgreSQL and would cut the value to one character, so
      // without a size VARCHAR is used.
      return P.empty() ? u"CAST(" + V + u" AS VARCHAR)" : u"CAST(" + V + u" AS CHAR" + P + u")";
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
      return u"CAST(" + V + u" AS VARCHAR" + P + u")";
    case SQL_NUMERIC:
      // Without a size, 38 digits with 4 after the point are used, so 1.23456 becomes 1.2346.
      return u"CAST(" + V + u" AS NUMERIC" + (P.empty() ? String(u"(38,4)") : P) + u")";
    case SQL_DECIMAL:
      return u"CAST(" + V + u" AS DECIMAL" + (P.empty() ? String(u"(38,4)") : P) + u")";
    case SQL_INTEGER:
      return u"CAST(" + V + u" AS INT)";
    case SQL_SMALLINT:
    case SQL_TINYINT:
      // PostgreSQL has no one-byte integer type, so TINYINT takes the next larger one.
      return u"CAST(" + V + u" AS SMALLINT)";
    case SQL_REAL:
      return u"CAST(" + V + u" AS REAL)";
    case SQL_FLOAT:  // ODBC's FLOAT is double precision, as DOUBLE is
    case SQL_DOUBLE:
      return u"CAST(" + V + u" AS FLOAT)";
    case SQL_BIGINT:
      return u"CAST(" + V + u" AS BIGINT)";
    case SQL_BIT:
      return u"CAST(" + V + u" AS BIT)";
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return u"TO_DATE(" + V + u", 'YYYY-MM-DD')";
    case SQL_TIME:
    case SQL_TYPE_TIME:
      // TO_TIMESTAMP also yields a date part, which the cast to time removes.
      return u"TO_TIMESTAMP(" + V + u", 'HH24:MI:SS')::time";
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return u"TO_TIMESTAMP(" + V + u", 'YYYY-MM-DD HH24:MI:SS')";
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_GUID:
      return u"CAST(" + V + u" AS TEXT)";
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return u"CAST(" + V + u" AS BYTEA)";
    default:
      break;
  }
  // Reached by codes without a case above; a null field list means the type is no interval either.
  if (const char16_t *Fields = IntervalFields(Code)) {
    // The server reads a literal by the type's fields ('5' as INTERVAL DAY is five days,
    // '05:06' as MINUTE TO SECOND five minutes), so a number is given as one.
    StringView Trimmed = TrimView(V);
    // Only a bare number gets quotes: 5 with SQL_INTERVAL_DAY gives CAST('5' AS INTERVAL DAY). A
    // column, an expression or a text already in quotes is passed on unchanged.
    String Source = IsNumberLiteral(Trimmed) ? u"'" + String(Trimmed) + u"'" : V;
    return u"CAST(" + Source + u" AS INTERVAL " + Fields + u")";
  }
  return u"CAST(" + V + u"," + DataType + u")";
}

String TODBCPostgreSQLMacros::ProcessDate(TSQLParser &Parser) const {
  // The content of the escape goes into the cast as ParseContent returns it, so the server judges
  // whether it is a valid date. The three methods below work the same way with their own types.
  return u"CAST(" + ParseContent(Parser, false) + u" AS DATE)";
}

String TODBCPostgreSQLMacros::ProcessTime(TSQLParser &Parser) const {
  return u"CAST(" + ParseContent(Parser, false) + u" AS TIME)";
}

String TODBCPostgreSQLMacros::ProcessTimestamp(TSQLParser &Parser) const {
  return u"CAST(" + ParseContent(Parser, false) + u" AS TIMESTAMP)";
}

String TODBCPostgreSQLMacros::ProcessGuid(TSQLParser &Parser) const {
  return u"CAST(" + ParseContent(Parser, false) + u" AS UUID)";
}

}  // namespace qn
