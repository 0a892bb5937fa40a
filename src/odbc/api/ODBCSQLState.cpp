/*
 * Turns a diagnostic state into its codes and default text, and turns a server's SQLSTATE into a
 * state and an exception into words. The constant table is the shared base: the ordinal of
 * TSQLState is the row number, so the order of the enumerators, the order of the rows and
 * SQLStateCount have to change together. SQLStateText reaches a row through SQLStateInfo, while
 * StateOfServerCode searches the same rows the other way, from code to ordinal. ExceptionMessage
 * does not use the table; it rewords the text of failed internal checks and passes other messages
 * through.
 */
#include "odbc/api/ODBCSQLState.h"

namespace qn {

namespace {

// Indexed by the ordinal of TSQLState.
constexpr TSQLStateInfo SQLStateTable[SQLStateCount] = {
    {u"", u"", u""},
    {u"01000", u"01000", u"General warning"},
    {u"01001", u"01S04", u"Cursor operation conflict"},
    {u"01002", u"01002", u"Disconnect error"},
    {u"01003", u"01003", u"NULL value eliminated in set function"},
    {u"01004", u"01004", u"String data, right-truncated"},
    {u"01006", u"01006", u"Privilege not revoked"},
    {u"01007", u"01007", u"Privilege not granted"},
    {u"01S00", u"01S00", u"Invalid connection string attribute"},
    {u"01S01", u"01S01", u"Error in row"},
    {u"01S02", u"01S02", u"Option value changed"},
    {u"01S06", u"01S06", u"Attempt to fetch before the result set returned the first rowset"},
    {u"01S07", u"01S07", u"Fractional truncation"},
    {u"01S08", u"01S08", u"Error saving File DSN"},
    {u"01S09", u"01S09", u"Invalid keyword"},
    {u"02000", u"02000", u""},
    {u"07001", u"07001", u"Wrong number of parameters"},
    {u"07002", u"07002", u"COUNT field incorrect"},
    {u"07005", u"24000", u"Prepared statement not a cursor-specification"},
    {u"07006", u"07006", u"Restricted data type attribute violation"},
    {u"07009", u"S1002", u"Invalid descriptor index"},
    {u"07S01", u"07S01", u"Invalid use of default parameter"},
    {u"08001", u"08001", u"Client unable to establish connection"},
    {u"08002", u"08002", u"Connection name in use"},
    {u"08003", u"08003", u"Connection not open"},
    {u"08004", u"08004", u"Server rejected the connection"},
    {u"08007", u"08007", u"Connection failure during transaction"},
    {u"08S01", u"08S01", u"Communication link failure"},
    {u"21S01", u"21S01", u"Insert value list does not match column list"},
    {u"21S02", u"21S02", u"Degree of derived table does not match column list"},
    {u"22001", u"22001", u"String data, right-truncated"},
    {u"22002", u"22002", u"Indicator variable required but not supplied"},
    {u"22003", u"22003", u"Numeric value out of range"},
    {u"22007", u"22008", u"Invalid datetime format"},
    {u"22008", u"22008", u"Datetime field overflow"},
    {u"22012", u"22012", u"Division by zero"},
    {u"22015", u"22015", u"Interval field overflow"},
    {u"22018", u"22005", u"Invalid character value for cast specification"},
    {u"22019", u"22019", u"Invalid escape character"},
    {u"22025", u"22025", u"Invalid escape sequence"},
    {u"22026", u"22026", u"String data, length mismatch"},
    {u"23000", u"23000", u"Integrity constraint violation"},
    {u"24000", u"24000", u"Invalid cursor state"},
    {u"25000", u"25000", u"Invalid transaction state"},
    {u"25S01", u"25S01", u"Transaction state"},
    {u"25S02", u"25S02", u"Transaction is still active"},
    {u"25S03", u"25S03", u"Transaction is rolled back"},
    {u"28000", u"28000", u"Invalid authorization specification"},
    {u"34000", u"34000", u"Invalid cursor name"},
    {u"3C000", u"3C000", u"Duplicate cursor name"},
    {u"3D000", u"3D000", u"Invalid catalog name"},
    {u"3F000", u"3F000", u"Invalid schema name"},
    {u"40001", u"40001", u"Serialization failure"},
    {u"40002", u"40002", u"Integrity constraint violation"},
    {u"40003", u"40003", u"Statement completion unknown"},
    {u"42000", u"37000", u"Syntax error or access violation"},
    {u"42S01", u"S0001", u"Base table or view already exists"},
    {u"42S02", u"S0002", u"Base table or view not found"},
    {u"42S11", u"S0011", u"Index already exists"},
    {u"42S12", u"S0012", u"Index not found"},
    {u"42S21", u"S0021", u"Column already exists"},
    {u"42S22", u"S0022", u"Column not found"},
    {u"42S23", u"S0023", u""},
    {u"44000", u"44000", u"WITH CHECK OPTION violation"},
    {u"HY000", u"S1000", u"General error"},
    {u"HY001", u"S1001", u"Memory allocation error"},
    {u"HY003", u"S1003", u"Invalid application buffer type"},
    {u"HY004", u"S1004", u"Invalid SQL data type"},
    {u"HY007", u"S1010", u"Associated statement is not prepared"},
    {u"HY008", u"S1008", u"Operation canceled"},
    {u"HY009", u"S1009", u"Invalid use of null pointer"},
    {u"HY010", u"S1010", u"Function sequence error"},
    {u"HY011", u"S1011", u"Attribute cannot be set now"},
    {u"HY012", u"S1012", u"Invalid transaction operation code"},
    {u"HY013", u"HY013", u"Memory management error"},
    {u"HY014", u"HY014", u"Limit on the number of handles exceeded"},
    {u"HY015", u"HY015", u"No cursor name available"},
    {u"HY016", u"HY016", u"Cannot modify an implementation row descriptor"},
    {u"HY017", u"HY017", u"Invalid use of an automatically allocated descriptor handle"},
    {u"HY018", u"70100", u"Server declined cancel request"},
    {u"HY019", u"22003", u"Non-character and non-binary data sent in pieces"},
    {u"HY020", u"HY020", u"Attempt to concatenate a null value"},
    {u"HY021", u"HY021", u"Inconsistent descriptor information"},
    {u"HY024", u"S1009", u"Invalid attribute value"},
    {u"HY090", u"S1090", u"Invalid string or buffer length"},
    {u"HY091", u"S1091", u"Invalid descriptor field identifier"},
    {u"HY092", u"S1092", u"Invalid attribute/option identifier"},
    {u"HY095", u"HY095", u"Function type out of range"},
    {u"HY096", u"S1096", u"Invalid information type"},
    {u"HY097", u"S1097", u"Column type out of range"},
    {u"HY098", u"S1098", u"Scope type out of range"},
    {u"HY099", u"S1099", u"Nullable type out of range"},
    {u"HY100", u"S1100", u"Uniqueness option type out of range"},
    {u"HY101", u"S1101", u"Accuracy option type out of range"},
    {u"HY103", u"S1103", u"Invalid retrieval code"},
    {u"HY104", u"S1104", u"Invalid precision or scale value"},
    {u"HY105", u"S1105", u"Invalid parameter type"},
    {u"HY106", u"S1106", u"Fetch type out of range"},
    {u"HY107", u"S1107", u"Row value out of range"},
    {u"HY108", u"S1108", u""},
    {u"HY109", u"S1109", u"Invalid cursor position"},
    {u"HY110", u"S1110", u"Invalid driver completion"},
    {u"HY111", u"S1111", u"Invalid bookmark value"},
    {u"HYC00", u"S1C00", u"Optional feature not implemented"},
    {u"HYT00", u"S1T00", u"Timeout expired"},
    {u"HYT01", u"HYT01", u"Connection timeout expired"},
    {u"IM001", u"IM001", u"Driver does not support this function"},
    {u"IM002", u"IM002", u"Data source name not found and no default driver specified"},
    {u"IM003", u"IM003", u"Specified driver could not be loaded"},
    {u"IM004", u"IM004", u"Driver's SQLAllocHandle on SQL_HANDLE_ENV failed"},
    {u"IM005", u"IM005", u"Driver's SQLAllocHandle on SQL_HANDLE_DBC failed"},
    {u"IM006", u"IM006", u"Driver's SQLSetConnectAttr failed"},
    {u"IM007", u"IM007", u"No data source or driver specified; dialog prohibited"},
    {u"IM008", u"IM008", u"Dialog failed"},
    {u"IM009", u"IM009", u"Unable to load translation DLL"},
    {u"IM010", u"IM010", u"Data source name too long"},
    {u"IM011", u"IM011", u"Driver name too long"},
    {u"IM012", u"IM012", u"DRIVER keyword syntax error"},
    {u"IM013", u"IM013", u"Trace file error"},
    {u"IM014", u"IM014", u"Invalid name of File DSN"},
    {u"IM015", u"IM015", u"Corrupt file data source"},
};

}  // namespace

// Code is a uint8_t underneath, so a cast value can lie past the last row. Such a value gets row
// 0, whose three texts are empty, instead of a read beyond the table. The row has static lifetime,
// so a caller may keep the reference.
const TSQLStateInfo &SQLStateInfo(TSQLState Code) noexcept {
  auto Index = static_cast<size_t>(Code);
  // With 121 rows the highest index accepted is 120, ssIM015. ss42S02 has ordinal 57 and gets its
  // own row; a value of 200 gets row 0.
  return SQLStateTable[Index < static_cast<size_t>(SQLStateCount) ? Index : 0];
}

// Walks the rows in order and compares whole codes, with no fallback to the two-character class:
// "23000" gives ss23000, but "23505" has no row and gives ssHY000.
TSQLState StateOfServerCode(StringView Code) noexcept {
  // Row 0 belongs to ssSuccess and has an empty code; starting at 1 keeps an empty Code from being
  // compared with it.
  for (size_t I = 1; I < static_cast<size_t>(SQLStateCount); ++I) {
    // Both tests count. "01004" equals the code of a warning row, but IsErrorState rejects that
    // row, so the search runs on and ends at ssHY000. "02000" is accepted, as its ordinal lies
    // above LastWarningState. The 2.x column is not searched, so "S0002" does not lead to ss42S02.
    if (Code == StringView(SQLStateTable[I].Odbc3) && IsErrorState(static_cast<TSQLState>(I))) {
      return static_cast<TSQLState>(I);
    }
  }
  // An empty or unknown code still yields an error state, so ReturnCodeFromState turns the result
  // into SQL_ERROR.
  return TSQLState::ssHY000;
}

// ss42S02 reads "S0002" for version 2 and "42S02" for 3 or 380. The 2.x codes are not unique, for
// example ssHY007 and ssHY010 both read "S1010", so a 2.x text cannot be mapped back to one state.
// The view points at a string literal and stays valid.
StringView SQLStateText(TSQLState Code, Integer Version) noexcept {
  const TSQLStateInfo &Info = SQLStateInfo(Code);
  return Version < 3 ? Info.Odbc2 : Info.Odbc3;
}

// For a failed check the source location goes first, then the prefix, and what is left is set in
// parentheses after a fixed sentence. The order matters, because the test for generic texts near
// the end compares the bare remainder.
String ExceptionMessage(const Exception &E) {
  // Only EAssertionFailed and types derived from it are reworded; the message of any other
  // exception is returned unchanged.
  if (dynamic_cast<const EAssertionFailed *>(&E) == nullptr) {
    return E.Message();
  }
  StringView Text = E.Message();
  // The location AssertFailed appends: " (<file>, line <n>)".
  if (!Text.empty() && Text.back() == u')') {
    // Searching from the end finds the last parenthesis, so brackets earlier in the message
    // survive.
    const size_t Open = Text.rfind(u" (");
    const size_t Line = Text.rfind(u", line ");
    if (Open != StringView::npos && Line != StringView::npos && Line > Open) {
      bool Digits = Line + 7 < Text.size() - 1;
      for (size_t I = Line + 7; I + 1 < Text.size(); ++I) {
        Digits = Digits && Text[I] >= u'0' && Text[I] <= u'9';
      }
      // Text that merely resembles a location, such as "(a, line b)", fails the digit test and is
      // kept whole.
      if (Digits) {
        Text = Text.substr(0, Open);
      }
    }
  }
  // The driver's own checks put this prefix in their messages; left in, it would repeat the words
  // of the sentence built below.
  constexpr StringView Prefix = u"Internal error: ";
  if (Text.substr(0, Prefix.size()) == Prefix) {
    Text.remove_prefix(Prefix.size());
  }
  String Result(u"The driver could not complete the call because of an internal error");
  // An empty or generic text would tell the reader nothing more, so the sentence then stands
  // alone. "Internal error: the connection has no catalog object" instead ends the sentence with
  // "(the connection has no catalog object)".
  if (!Text.empty() && Text != u"Assertion failure" && Text != u"Assertion failed") {
    Result += u" (";
    Result += Text;
    Result += u')';
  }
  return Result;
}

}  // namespace qn
