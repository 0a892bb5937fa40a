/*
 * Answers SQLGetInfoW for a connection from a constant table sorted by info type. GetInfo first
 * lets client detection see the request, then finds the table row; the row's kind decides the form
 * of the answer and its source decides which connection method supplies it. Those methods look the
 * type up again and accept only rows of their own source, so a derived connection can change an
 * answer without touching the table. Numbers are copied at their exact width, texts go through
 * PutWideStringArg, and errors are recorded on the connection.
 */
#include <algorithm>
#include <cstring>
#include <sqlext.h>

#include "odbc/api/ODBCArgs.h"
#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCEnvironment.h"

namespace qn {

namespace {

// TInfoKind: the form of an answer: a fixed number or text, or a text read from the
// connection, its environment class or the client detection.
enum class TInfoKind : Byte {
  // Written as two bytes (SQLUSMALLINT); choosing this or ikInteger wrongly for a type makes the
  // application read a wrong value or overruns its variable.
  ikSmallInt,
  // Written as four bytes (SQLUINTEGER).
  ikInteger,
  // The only text kind for which the row's source matters; the kinds below name their origin
  // themselves.
  ikText,
  ikDataSourceName,
  ikDriverName,
  ikDriverVersion,
  ikServer,
  // Read from the connection's current catalog at each call, not stored in the table.
  ikDatabaseName,
  // Goes through GetDbmsName, so the answer can depend on the detected client.
  ikDbmsName,
  ikDbmsVersion,
  ikUserName,
  ikCollation,
};

// TInfoSource: which connection operation gives an answer, so that a server-specific
// connection class can change it; isFixed answers are SQLGetInfoW's own.
enum class TInfoSource : Byte { isFixed, isLanguageInfo, isExecutingInfo, isLanguageTerm, isDatabaseSupport };

// One row of the table. Number counts only for the two numeric kinds and Text only for ikText; the
// helper functions below fill the unused one with 0 or nullptr.
struct TInfoEntry {
  // The search key: rows must be in ascending order of it, without duplicates.
  SQLUSMALLINT Type;
  TInfoKind Kind;
  // Must agree with the method that is to answer: a row with another source is invisible to that
  // method, which then returns 0, an empty text or false.
  TInfoSource Source;
  Cardinal Number;
  // Null for numeric rows, for rows made by From and for SQL_KEYWORDS, so code that reads it must
  // have ruled these out first.
  const char16_t *Text;
};

// The helpers from here on combine a width or kind with a source, so that a table row cannot mix
// them up. Value is later narrowed to 16 bits and must not exceed 65535.
constexpr TInfoEntry Fixed16(SQLUSMALLINT Type, Cardinal Value) {
  return {Type, TInfoKind::ikSmallInt, TInfoSource::isFixed, Value, nullptr};
}
// Answered through GetSqlLanguageInfo, with Value as the base connection's answer.
constexpr TInfoEntry Lang16(SQLUSMALLINT Type, Cardinal Value) {
  return {Type, TInfoKind::ikSmallInt, TInfoSource::isLanguageInfo, Value, nullptr};
}
// Answered through GetExecutingInfo, the route for cursor, batch and transaction behaviour.
constexpr TInfoEntry Exec16(SQLUSMALLINT Type, Cardinal Value) {
  return {Type, TInfoKind::ikSmallInt, TInfoSource::isExecutingInfo, Value, nullptr};
}
// GetInfo returns Value directly; no connection method is asked, so a derived connection cannot
// change it.
constexpr TInfoEntry Fixed32(SQLUSMALLINT Type, Cardinal Value) {
  return {Type, TInfoKind::ikInteger, TInfoSource::isFixed, Value, nullptr};
}
constexpr TInfoEntry Lang32(SQLUSMALLINT Type, Cardinal Value) {
  return {Type, TInfoKind::ikInteger, TInfoSource::isLanguageInfo, Value, nullptr};
}
constexpr TInfoEntry Exec32(SQLUSMALLINT Type, Cardinal Value) {
  return {Type, TInfoKind::ikInteger, TInfoSource::isExecutingInfo, Value, nullptr};
}
// Value must not be null, since GetInfo assigns it to a string without a check.
constexpr TInfoEntry Text(SQLUSMALLINT Type, const char16_t *Value) {
  return {Type, TInfoKind::ikText, TInfoSource::isFixed, 0, Value};
}
// Answered through GetSqlLanguageTerm. Value may be null only where that method handles the type
// before it reads the row, as it does for SQL_KEYWORDS.
constexpr TInfoEntry Term(SQLUSMALLINT Type, const char16_t *Value) {
  return {Type, TInfoKind::ikText, TInfoSource::isLanguageTerm, 0, Value};
}
// Support: a yes/no answer, "Y" or "N".
constexpr TInfoEntry Support(SQLUSMALLINT Type, const char16_t *Value) {
  // IsDatabaseSupport looks at the first character alone and does not test for null, so Value has
  // to be a real text.
  return {Type, TInfoKind::ikText, TInfoSource::isDatabaseSupport, 0, Value};
}
// For answers known only at run time: the kind tells GetInfo where to read, and number and text
// stay empty.
constexpr TInfoEntry From(SQLUSMALLINT Type, TInfoKind Kind) { return {Type, Kind, TInfoSource::isFixed, 0, nullptr}; }

// One comma-separated list without blanks, the form SQL_KEYWORDS is returned in. The literals are
// joined by the compiler, so each line but the last must end with its comma or two words would
// merge.
constexpr const char16_t *ReservedKeywords =
    u"ALL,ANALYSE,ANALYZE,AND,ANY,ARRAY,AS,ASC,ASYMMETRIC,BOTH,CASE,CAST,CHECK,COLLATE,COLUMN,CONSTRAINT,CREATE,"
    u"CURRENT_CATALOG,CURRENT_DATE,CURRENT_ROLE,CURRENT_TIME,CURRENT_TIMESTAMP,CURRENT_USER,DEFAULT,DEFERRABLE,DESC,"
    u"DISTINCT,DO,ELSE,END,EXCEPT,FALSE,FETCH,FOR,FOREIGN,FROM,GRANT,GROUP,HAVING,IN,INITIALLY,INTERSECT,INTO,"
    u"LATERAL,LEADING,LIMIT,LOCALTIME,LOCALTIMESTAMP,NOT,NULL,OFFSET,ON,ONLY,OR,ORDER,PLACING,PRIMARY,REFERENCES,"
    u"RETURNING,SELECT,SESSION_USER,SOME,SYMMETRIC,TABLE,THEN,TO,TRAILING,TRUE,UNION,UNIQUE,USER,USING,VARIADIC,"
    u"WHEN,WHERE,WINDOW,WITH";

// Each character counts, including the leading blank; the doubled backslash is a single one at run
// time.
constexpr const char16_t *SpecialCharacters = u" !#%&'()*+,-.:;<=>?@[\\]^`{|}~";

// Schema and catalog usage: DML, table and index definitions (0xD), privileges because
// GRANT is supported (0x10), procedure calls because procedures are (0x2).
constexpr Cardinal SchemaUsage = SQL_SU_DML_STATEMENTS | SQL_SU_TABLE_DEFINITION | SQL_SU_INDEX_DEFINITION |
                                 SQL_SU_PRIVILEGE_DEFINITION | SQL_SU_PROCEDURE_INVOCATION;

// The answers of the PostgreSQL dialect, which the Redshift connection keeps, sorted by
// info type. Every type missing here is unsupported.
constexpr TInfoEntry InfoTable[] = {
    Fixed16(SQL_MAX_DRIVER_CONNECTIONS, 0),
    Fixed16(SQL_MAX_CONCURRENT_ACTIVITIES, 0),
    From(SQL_DATA_SOURCE_NAME, TInfoKind::ikDataSourceName),
    From(SQL_DRIVER_NAME, TInfoKind::ikDriverName),
    From(SQL_DRIVER_VER, TInfoKind::ikDriverVersion),
    Fixed16(SQL_ODBC_API_CONFORMANCE, 1),
    Support(SQL_ROW_UPDATES, u"N"),
    From(SQL_SERVER_NAME, TInfoKind::ikServer),
    Term(SQL_SEARCH_PATTERN_ESCAPE, u"\\"),
    Fixed16(SQL_ODBC_SQL_CONFORMANCE, 1),
    From(SQL_DATABASE_NAME, TInfoKind::ikDatabaseName),
    From(SQL_DBMS_NAME, TInfoKind::ikDbmsName),
    From(SQL_DBMS_VER, TInfoKind::ikDbmsVersion),
    Text(SQL_ACCESSIBLE_TABLES, u"Y"),
    Text(SQL_ACCESSIBLE_PROCEDURES, u"Y"),
    Support(SQL_PROCEDURES, u"Y"),
    Lang16(SQL_CONCAT_NULL_BEHAVIOR, 0),
    Exec16(SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_PRESERVE),
    Exec16(SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CB_PRESERVE),
    Text(SQL_DATA_SOURCE_READ_ONLY, u"N"),
    Exec32(SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_COMMITTED),
    Support(SQL_EXPRESSIONS_IN_ORDERBY, u"Y"),
    Lang16(SQL_IDENTIFIER_CASE, SQL_IC_LOWER),  // unquoted identifiers fold to lower case
    Text(SQL_IDENTIFIER_QUOTE_CHAR, u"\""),
    Lang16(SQL_MAX_COLUMN_NAME_LEN, 63),
    Fixed16(SQL_MAX_CURSOR_NAME_LEN, 0),
    Lang16(SQL_MAX_SCHEMA_NAME_LEN, 63),
    Lang16(SQL_MAX_PROCEDURE_NAME_LEN, 63),
    Lang16(SQL_MAX_CATALOG_NAME_LEN, 63),
    Lang16(SQL_MAX_TABLE_NAME_LEN, 63),
    Support(SQL_MULT_RESULT_SETS, u"Y"),
    Support(SQL_MULTIPLE_ACTIVE_TXN, u"N"),
    Support(SQL_OUTER_JOINS, u"Y"),
    Term(SQL_SCHEMA_TERM, u"schema"),
    Term(SQL_PROCEDURE_TERM, u"function"),
    Term(SQL_CATALOG_NAME_SEPARATOR, u"."),
    Term(SQL_CATALOG_TERM, u"catalog"),
    // Cursors are read-only unless the application asks for SQL_CONCUR_VALUES.
    Exec32(SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES),
    Fixed32(SQL_SCROLL_OPTIONS, 0x17),
    Term(SQL_TABLE_TERM, u"table"),
    Lang16(SQL_TXN_CAPABLE, SQL_TC_ALL),
    From(SQL_USER_NAME, TInfoKind::ikUserName),
    Lang32(SQL_CONVERT_FUNCTIONS, 3),
    Lang32(SQL_NUMERIC_FUNCTIONS, 16777215),
    Lang32(SQL_STRING_FUNCTIONS, 14647295),
    Lang32(SQL_SYSTEM_FUNCTIONS, 7),
    Lang32(SQL_TIMEDATE_FUNCTIONS, 1966081),
    Lang32(SQL_CONVERT_BIGINT, 0),
    Lang32(SQL_CONVERT_BINARY, 0),
    Lang32(SQL_CONVERT_BIT, 0),
    Lang32(SQL_CONVERT_CHAR, 0),
    Lang32(SQL_CONVERT_DATE, 0),
    Lang32(SQL_CONVERT_DECIMAL, 0),
    Lang32(SQL_CONVERT_DOUBLE, 0),
    Lang32(SQL_CONVERT_FLOAT, 0),
    Lang32(SQL_CONVERT_INTEGER, 0),
    Lang32(SQL_CONVERT_LONGVARCHAR, 0),
    Lang32(SQL_CONVERT_NUMERIC, 0),
    Lang32(SQL_CONVERT_REAL, 0),
    Lang32(SQL_CONVERT_SMALLINT, 0),
    Lang32(SQL_CONVERT_TIME, 0),
    Lang32(SQL_CONVERT_TIMESTAMP, 0),
    Lang32(SQL_CONVERT_TINYINT, 0),
    Lang32(SQL_CONVERT_VARBINARY, 0),
    Lang32(SQL_CONVERT_VARCHAR, 0),
    Lang32(SQL_CONVERT_LONGVARBINARY, 0x40000),
    Lang32(SQL_TXN_ISOLATION_OPTION, 15),
    Support(SQL_INTEGRITY, u"Y"),
    Lang16(SQL_CORRELATION_NAME, SQL_CN_ANY),
    Lang16(SQL_NON_NULLABLE_COLUMNS, SQL_NNC_NON_NULL),
    Text(SQL_DRIVER_ODBC_VER, u"03.51"),
    Exec32(SQL_LOCK_TYPES, 1),
    Fixed32(SQL_POS_OPERATIONS, 0x1F),
    Exec32(SQL_GETDATA_EXTENSIONS, 0x15),
    Exec32(SQL_BOOKMARK_PERSISTENCE, 0x58),
    Exec32(SQL_STATIC_SENSITIVITY, 7),
    Lang16(SQL_FILE_USAGE, 0),
    Lang16(SQL_NULL_COLLATION, 0),
    Lang32(SQL_ALTER_TABLE, 0xFFFE8),
    Support(SQL_COLUMN_ALIAS, u"Y"),
    Lang16(SQL_GROUP_BY, 3),
    Term(SQL_KEYWORDS, nullptr),  // GetReservedKeywords
    Support(SQL_ORDER_BY_COLUMNS_IN_SELECT, u"N"),
    Lang32(SQL_SCHEMA_USAGE, SchemaUsage),
    Lang32(SQL_CATALOG_USAGE, SchemaUsage),
    Lang16(SQL_QUOTED_IDENTIFIER_CASE, SQL_IC_SENSITIVE),
    Term(SQL_SPECIAL_CHARACTERS, SpecialCharacters),
    Lang32(SQL_SUBQUERIES, 0x1F),
    Lang32(SQL_UNION, 3),
    Lang16(SQL_MAX_COLUMNS_IN_GROUP_BY, 0),
    Lang16(SQL_MAX_COLUMNS_IN_INDEX, 0),
    Lang16(SQL_MAX_COLUMNS_IN_ORDER_BY, 0),
    Lang16(SQL_MAX_COLUMNS_IN_SELECT, 0),
    Lang16(SQL_MAX_COLUMNS_IN_TABLE, 0),
    Lang32(SQL_MAX_INDEX_SIZE, 0),
    Text(SQL_MAX_ROW_SIZE_INCLUDES_LONG, u"N"),
    Fixed32(SQL_MAX_ROW_SIZE, 0),
    Lang32(SQL_MAX_STATEMENT_LEN, 0),
    Lang16(SQL_MAX_TABLES_IN_SELECT, 0),
    Lang16(SQL_MAX_USER_NAME_LEN, 63),
    Lang32(SQL_MAX_CHAR_LITERAL_LEN, 0),
    Lang32(SQL_TIMEDATE_ADD_INTERVALS, 0x1FF),
    Lang32(SQL_TIMEDATE_DIFF_INTERVALS, 0x1FF),
    Support(SQL_NEED_LONG_DATA_LEN, u"N"),
    Lang32(SQL_MAX_BINARY_LITERAL_LEN, 0),
    Support(SQL_LIKE_ESCAPE_CLAUSE, u"N"),
    Lang16(SQL_CATALOG_LOCATION, SQL_CL_START),
    Lang32(SQL_OJ_CAPABILITIES, 0x7B),
    Fixed16(SQL_ACTIVE_ENVIRONMENTS, 0),
    Lang32(SQL_ALTER_DOMAIN, 0x1F),
    Fixed32(SQL_SQL_CONFORMANCE, 4),
    Lang32(SQL_DATETIME_LITERALS, 0xFFFF),
    Exec32(SQL_BATCH_ROW_COUNT, 2),
    Exec32(SQL_BATCH_SUPPORT, 3),
    Lang32(SQL_CONVERT_WCHAR, 0),
    Lang32(SQL_CONVERT_INTERVAL_DAY_TIME, 0),
    Lang32(SQL_CONVERT_INTERVAL_YEAR_MONTH, 0),
    Lang32(SQL_CONVERT_WLONGVARCHAR, 0),
    Lang32(SQL_CONVERT_WVARCHAR, 0),
    Lang32(SQL_CREATE_ASSERTION, 0),
    Lang32(SQL_CREATE_CHARACTER_SET, 0),
    Lang32(SQL_CREATE_COLLATION, 1),
    Lang32(SQL_CREATE_DOMAIN, 0x1FF),
    Lang32(SQL_CREATE_SCHEMA, 7),
    Lang32(SQL_CREATE_TABLE, 0x3FFF),
    Lang32(SQL_CREATE_TRANSLATION, 0),
    Lang32(SQL_CREATE_VIEW, 1),
    Lang32(SQL_DROP_ASSERTION, 0),
    Lang32(SQL_DROP_CHARACTER_SET, 0),
    Lang32(SQL_DROP_COLLATION, 1),
    Lang32(SQL_DROP_DOMAIN, 7),
    Lang32(SQL_DROP_SCHEMA, 7),
    Lang32(SQL_DROP_TABLE, 7),
    Lang32(SQL_DROP_TRANSLATION, 0),
    Lang32(SQL_DROP_VIEW, 7),
    // The cursor attributes claim what SQLSetPos and SQLBulkOperations do; never the
    // positioned statements (WHERE CURRENT OF) or SELECT ... FOR UPDATE: cursor names are
    // not offered and Redshift has no row locks. The concurrencies are read-only and
    // SQL_CONCUR_VALUES, neither locks nor row versions.
    Exec32(SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 0x11E47),
    Exec32(SQL_DYNAMIC_CURSOR_ATTRIBUTES2, 0x10FD9),
    Exec32(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 0x10241),
    Exec32(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, 0xE89),
    Lang32(SQL_INDEX_KEYWORDS, 3),
    Lang32(SQL_INFO_SCHEMA_VIEWS, 8126462),
    Exec32(SQL_KEYSET_CURSOR_ATTRIBUTES1, 0xF1E4F),
    Exec32(SQL_KEYSET_CURSOR_ATTRIBUTES2, 0x11FD9),
    Fixed32(SQL_ODBC_INTERFACE_CONFORMANCE, 3),
    // An array gives one row count, the sum of its rows'; a SELECT takes no array.
    Exec32(SQL_PARAM_ARRAY_ROW_COUNTS, SQL_PARC_NO_BATCH),
    Exec32(SQL_PARAM_ARRAY_SELECTS, SQL_PAS_NO_SELECT),
    Lang32(SQL_SQL92_DATETIME_FUNCTIONS, 7),
    Lang32(SQL_SQL92_FOREIGN_KEY_DELETE_RULE, 15),
    Lang32(SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, 15),
    Lang32(SQL_SQL92_GRANT, 0x1FF0),
    Lang32(SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, 0x3F),
    Lang32(SQL_SQL92_PREDICATES, 0x3E87),
    Lang32(SQL_SQL92_RELATIONAL_JOIN_OPERATORS, 0x3FE),
    Lang32(SQL_SQL92_REVOKE, 0x7FF1),
    Lang32(SQL_SQL92_ROW_VALUE_CONSTRUCTOR, 15),
    Lang32(SQL_SQL92_STRING_FUNCTIONS, 0xFF),
    Lang32(SQL_SQL92_VALUE_EXPRESSIONS, 15),
    Fixed32(SQL_STANDARD_CLI_CONFORMANCE, 2),
    Exec32(SQL_STATIC_CURSOR_ATTRIBUTES1, 0xF1E4F),
    Exec32(SQL_STATIC_CURSOR_ATTRIBUTES2, 0x1F89),
    Lang32(SQL_AGGREGATE_FUNCTIONS, 0x7F),
    Lang32(SQL_DDL_INDEX, 3),
    Text(SQL_DM_VER, u"03.51"),
    Lang32(SQL_INSERT_STATEMENT, 7),
    Lang32(SQL_CONVERT_GUID, 0),
    Fixed32(SQL_DTC_TRANSITION_COST, 0),
    Text(SQL_XOPEN_CLI_YEAR, u"1992"),
    Exec32(SQL_CURSOR_SENSITIVITY, SQL_INSENSITIVE),
    Support(SQL_DESCRIBE_PARAMETER, u"N"),
    Support(SQL_CATALOG_NAME, u"Y"),
    From(SQL_COLLATION_SEQ, TInfoKind::ikCollation),
    Lang16(SQL_MAX_IDENTIFIER_LEN, 63),
    Fixed32(SQL_ASYNC_MODE, 0),
    Fixed32(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 0),
};

// FindInfo searches by halves, which works only on sorted rows; a row added in the wrong place
// stops the build instead of hiding entries.
static_assert(std::ranges::is_sorted(InfoTable, {}, &TInfoEntry::Type));
// In sorted rows duplicates are neighbours, so comparing neighbours finds them all. Of two equal
// types only the first row would ever be used.
static_assert(std::ranges::adjacent_find(InfoTable, {}, &TInfoEntry::Type) == std::end(InfoTable));

// lower_bound gives the first row whose type is not below the wanted one, so equality must still
// be checked. For 65003, above the last row, it gives the end, which must not be dereferenced; the
// result is nullptr.
const TInfoEntry *FindInfo(SQLUSMALLINT Type) noexcept {
  const TInfoEntry *Found = std::ranges::lower_bound(InfoTable, Type, {}, &TInfoEntry::Type);
  return Found != std::end(InfoTable) && Found->Type == Type ? Found : nullptr;
}

// Finds a row only if it belongs to the asking method. SQL_LOCK_TYPES with isLanguageInfo gives
// nullptr although the table has the type, because its source is isExecutingInfo.
const TInfoEntry *FindInfo(SQLUSMALLINT Type, TInfoSource Source) noexcept {
  const TInfoEntry *Found = FindInfo(Type);
  return Found != nullptr && Found->Source == Source ? Found : nullptr;
}

// The information types ODBC 3.8 defines (every number up to SQL_CONVERT_GUID, the X/Open
// and 3.x additions, and the ODBC 2.01 number of SQL_OJ_CAPABILITIES). One the driver does
// not answer is HYC00; any other number HY096.
struct TInfoRange {
  // Both bounds belong to the range; a single number has Low equal to High.
  SQLUSMALLINT Low;
  SQLUSMALLINT High;
};
constexpr TInfoRange OdbcInfoTypes[] = {
    {SQL_MAX_DRIVER_CONNECTIONS, SQL_CONVERT_GUID},
    {SQL_XOPEN_CLI_YEAR, SQL_MAX_IDENTIFIER_LEN},
    {SQL_ASYNC_MODE, 10025},  // up to SQL_ASYNC_NOTIFICATION
    {65003, 65003},
};

// Used only to choose the error for a type without a row. 10023 lies in the range from
// SQL_ASYNC_MODE (10021) to 10025 and gives true, hence HYC00; 10010 falls in the gap after
// SQL_MAX_IDENTIFIER_LEN (10005) and gives false, hence HY096.
bool IsOdbcInfoType(SQLUSMALLINT InfoType) noexcept {
  for (const TInfoRange &R : OdbcInfoTypes) {
    if (InfoType >= R.Low && InfoType <= R.High) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Answers only rows marked isLanguageInfo: SQL_MAX_TABLE_NAME_LEN gives 63, while a missing type
// or one of another source gives 0. That 0 records no error, and for many types it is also a
// regular answer, so it does not prove that a type is unknown.
Cardinal TODBCConnection::GetSqlLanguageInfo(SQLUSMALLINT InfoType) {
  const TInfoEntry *Entry = FindInfo(InfoType, TInfoSource::isLanguageInfo);
  return Entry != nullptr ? Entry->Number : 0;
}

// The counterpart for isExecutingInfo rows: SQL_LOCK_TYPES gives 1, SQL_MAX_TABLE_NAME_LEN gives 0
// here because its source differs.
Cardinal TODBCConnection::GetExecutingInfo(SQLUSMALLINT InfoType) {
  const TInfoEntry *Entry = FindInfo(InfoType, TInfoSource::isExecutingInfo);
  return Entry != nullptr ? Entry->Number : 0;
}

String TODBCConnection::GetSqlLanguageTerm(SQLUSMALLINT InfoType) {
  // Has to come before the lookup: the row of SQL_KEYWORDS carries a null text, from which no
  // string may be built below.
  if (InfoType == SQL_KEYWORDS) {
    return GetReservedKeywords();
  }
  const TInfoEntry *Entry = FindInfo(InfoType, TInfoSource::isLanguageTerm);
  // An unknown type gives an empty text, without an error record.
  return Entry != nullptr ? String(Entry->Text) : String();
}

bool TODBCConnection::IsDatabaseSupport(SQLUSMALLINT InfoType) {
  const TInfoEntry *Entry = FindInfo(InfoType, TInfoSource::isDatabaseSupport);
  // A missing row counts as not supported, and is tested first so that the text is read only from
  // a row that exists.
  return Entry != nullptr && Entry->Text[0] == u'Y';
}

// Kept apart from GetSqlLanguageTerm, so the word list has its own method instead of a table text.
String TODBCConnection::GetReservedKeywords() { return ReservedKeywords; }

// The name has three forms, and the client behaviour held by the environment selects one. As
// connections reach that behaviour through their environment, the choice is not a setting of the
// single connection.
String TODBCConnection::GetDbmsName() const {
  const TODBCEnvironment &Env = Environment();
  switch (Env.ClientBehaviour().DbmsName) {
    case TDbmsNameForm::dnStrict:
      return Env.ClassType().StrictDbmsName();
    case TDbmsNameForm::dnDialect:
      return Env.ClassType().DialectDbmsName();
    // Leaves the switch for the plain name below, which thus also serves as the answer for a value
    // without a case.
    case TDbmsNameForm::dnServer:
      break;
  }
  return Env.ClassType().DbmsName();
}

// Returns nothing: failures are recorded on the connection. InfoValue and StringLength may each be
// null and are then skipped. BufferLength matters only for texts, as the numeric path never reads
// it.
void TODBCConnection::GetInfo(SQLUSMALLINT InfoType, SQLPOINTER InfoValue, SQLSMALLINT BufferLength,
                              SQLSMALLINT *StringLength) {
  // Detection sees every call, also the unsupported ones, and runs before the answer, so
  // the call that completes a sequence already gets the client's answer.
  DetectClients(InfoType);
  const TInfoEntry *Entry = FindInfo(InfoType);
  if (Entry == nullptr) {
    // Both outputs stay untouched on this path. The two states let the application tell a type
    // that ODBC defines but the driver does not answer from a number that is no info type at all.
    AddError(IsOdbcInfoType(InfoType) ? TSQLState::ssHYC00 : TSQLState::ssHY096);
    return;
  }
  if (Entry->Kind == TInfoKind::ikSmallInt || Entry->Kind == TInfoKind::ikInteger) {
    const bool Small = Entry->Kind == TInfoKind::ikSmallInt;
    // Stands as it is for isFixed rows; the other two sources replace it below.
    Cardinal Number = Entry->Number;
    if (Entry->Source == TInfoSource::isLanguageInfo) {
      // Asks the method rather than using the row's number, so that a connection class with its
      // own answer is heard. The base method finds the same row and returns the same number.
      Number = GetSqlLanguageInfo(InfoType);
    } else if (Entry->Source == TInfoSource::isExecutingInfo) {
      Number = GetExecutingInfo(InfoType);
    }
    if (InfoValue != nullptr) {
      // The width must match what the application passed: four bytes written to a SQLUSMALLINT
      // variable would overwrite its neighbour.
      if (Small) {
        // The conversion comes before the copy so that the right two bytes are taken whatever the
        // byte order; copying from the wider Number would fail on big-endian machines.
        const auto Value = static_cast<SQLUSMALLINT>(Number);
        std::memcpy(InfoValue, &Value, sizeof(Value));
      } else {
        const auto Value = static_cast<SQLUINTEGER>(Number);
        std::memcpy(InfoValue, &Value, sizeof(Value));
      }
    }
    // Set even when InfoValue is null, to 2 or 4 bytes.
    if (StringLength != nullptr) {
      *StringLength = Small ? sizeof(SQLUSMALLINT) : sizeof(SQLUINTEGER);
    }
    return;
  }
  // The class holds what is common to its environments, such as the driver's name and version; the
  // other texts come from the connection.
  const TODBCEnvironmentClass &Env = Environment().ClassType();
  String Answer;
  switch (Entry->Kind) {
    // Numbers have already returned above; the cases are listed so that the switch covers the
    // whole enumeration.
    case TInfoKind::ikSmallInt:
    case TInfoKind::ikInteger:
      break;
    case TInfoKind::ikText:
      // As with the numbers, the row's source picks the method, and only an isFixed text is taken
      // straight from the table.
      if (Entry->Source == TInfoSource::isLanguageTerm) {
        Answer = GetSqlLanguageTerm(InfoType);
      } else if (Entry->Source == TInfoSource::isDatabaseSupport) {
        // The method's bool is turned back into the one-letter text that ODBC expects for yes/no
        // types, so an override has only to return true or false.
        Answer = IsDatabaseSupport(InfoType) ? u"Y" : u"N";
      } else {
        // Only rows made by Text get here, for example SQL_DM_VER with "03.51"; their text is
        // never null.
        Answer = Entry->Text;
      }
      break;
    case TInfoKind::ikDataSourceName:
      Answer = DataSourceName();
      break;
    case TInfoKind::ikDriverName:
      Answer = Env.DriverName();
      break;
    case TInfoKind::ikDriverVersion:
      Answer = Env.DriverVersion();
      break;
    case TInfoKind::ikServer:
      Answer = Server();
      break;
    case TInfoKind::ikDatabaseName:
      Answer = CurrentCatalog();
      break;
    case TInfoKind::ikDbmsName:
      // Not read from the class directly, because the detected client may need another form of the
      // name.
      Answer = GetDbmsName();
      break;
    case TInfoKind::ikDbmsVersion:
      Answer = ServerVersion();
      break;
    case TInfoKind::ikUserName:
      Answer = Username();
      break;
    case TInfoKind::ikCollation:
      Answer = DefaultCollation();
      break;
  }
  Int64 Length = 0;
  // The final true makes BufferLength and Length count bytes, as SQLGetInfoW specifies for texts,
  // so a character takes two. The outcome goes to CheckError because this method has no return
  // value to carry it.
  CheckError(PutWideStringArg(Answer, InfoValue, BufferLength, Length, true));
  // Clamped because the length is computed in 64 bits but the caller's variable has only 16; a
  // plain conversion could wrap to a wrong value.
  if (StringLength != nullptr) {
    *StringLength = ClampToSmallInt(Length);
  }
}

}  // namespace qn
