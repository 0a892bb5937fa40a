// TPgSQLCommand, routine calls: the signature from the catalogue, the parameter list built
// from it, the calling SQL, and the result row copied into the output parameters.
#include <cstring>

#include "pg/PgClasses.h"
#include "pg/PgError.h"
#include "pg/PgSQLCommand.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLInfo.h"
#include "pg/PgSQLRecordSet.h"
#include "pg/PgSQLResultSet.h"
#include "pg/PgSQLTypes.h"
#include "pg/PgTextConverter.h"
#include "rowstore/Blob.h"
#include "runtime/FMTBcd.h"

namespace qn {

namespace {

// Literal: Value as a SQL string literal, quotes and backslashes doubled.
String Literal(StringView Value) {
  String Result(u"'");
  for (char16_t Ch : Value) {
    Result += Ch;
    if (Ch == u'\'' || Ch == u'\\') {
      Result += Ch;
    }
  }
  Result += u'\'';
  return Result;
}

// SplitArray: the items of a server array text ("{a,b}"): without its first and last
// character, split at the commas outside double quotes (a quoted item keeps its quotes and
// backslash escapes, as the server wrote it).
std::vector<String> SplitArray(const String &Text) {
  std::vector<String> Items;
  // The shortest array text is "{}". Anything shorter, such as the empty text of a NULL, has no
  // braces to strip, and Text.size() - 2 would wrap round.
  if (Text.size() < 2) {
    return Items;
  }
  const StringView Inner = StringView(Text).substr(1, Text.size() - 2);
  // "{}" has to give no items; without this test the last step would add one empty item.
  if (Inner.empty()) {
    return Items;
  }
  size_t Start = 0;
  bool Quoted = false;
  for (size_t I = 0; I < Inner.size(); ++I) {
    const char16_t Ch = Inner[I];
    // Skips the escaped character, so that \" inside quotes does not end the item. {"a\",b",c}
    // gives two items, "a\",b" with its quotes, and c.
    if (Quoted && Ch == u'\\') {
      ++I;
    } else if (Ch == u'"') {
      Quoted = !Quoted;
    } else if (Ch == u',' && !Quoted) {
      Items.emplace_back(Inner.substr(Start, I - Start));
      Start = I + 1;
    }
  }
  // The last item has no comma after it. For "{a,b}" the loop adds a at index 1 and sets Start to
  // 2, and this line adds b.
  Items.emplace_back(Inner.substr(Start));
  return Items;
}

// Items of a text separated by blanks, as in an argument type vector: "23 25" gives 23 and 25.
// Runs of blanks give no empty items, and empty text gives an empty list.
std::vector<String> SplitBlanks(StringView Text) {
  std::vector<String> Items;
  size_t Pos = 0;
  while (Pos < Text.size()) {
    const size_t Blank = Text.find(u' ', Pos);
    const size_t End = Blank == StringView::npos ? Text.size() : Blank;
    if (End > Pos) {
      Items.emplace_back(Text.substr(Pos, End - Pos));
    }
    // Without a further blank this puts Pos past the end of the text, which ends the loop.
    Pos = End + 1;
  }
  return Items;
}

// ReadSignature: the return type, set flag, argument types, modes and names from six
// columns of Row starting at First (return type OID, "t" for a set, the argument type
// vector, the arrays of all argument types, modes and names); empty text stands for NULL.
void ReadSignature(const TPgSQLResultSet &Result, Integer Row, Integer First, TProcParamsInfo &Info) {
  Info.RetTypeOID = static_cast<Cardinal>(StrToInt64(Result.GetValue(First, Row)));
  Info.IsReturnSet = Result.GetValue(First + 1, Row) == u"t";
  const String &AllTypes = Result.GetValue(First + 3, Row);
  // The array of all types also covers output arguments and lines up with modes and names by
  // index. When it is empty, the type vector is used, which the server writes with blanks, not
  // braces and commas.
  const std::vector<String> Types =
      !AllTypes.empty() ? SplitArray(AllTypes) : SplitBlanks(Result.GetValue(First + 2, Row));
  for (const String &T : Types) {
    Info.TypeOIDs.push_back(static_cast<Cardinal>(StrToInt64(Trim(T))));
  }
  // Modes stays empty when the server gives none; InitProcParams then takes each argument as an
  // input.
  if (!Result.GetValue(First + 4, Row).empty()) {
    Info.Modes = SplitArray(Result.GetValue(First + 4, Row));
  }
  if (!Result.GetValue(First + 5, Row).empty()) {
    Info.Names = SplitArray(Result.GetValue(First + 5, Row));
    Info.NamesFromServer = true;
  } else {
    // Made-up names p1, p2 and so on, one for each type. NamesFromServer stays unset for them.
    for (size_t I = 0; I < Info.TypeOIDs.size(); ++I) {
      Info.Names.push_back(u"p" + IntToStr(I + 1));
    }
  }
}

// SplitOverload: the name without a ":n" suffix and the overload it selects (1 when absent,
// not a number, or 0).
void SplitOverload(const String &Name, String &Plain, Integer &Overload) {
  Plain = Name;
  Overload = 1;
  // The last colon counts, and the text after it is cut off even when it is no number: "f:2" gives
  // f and 2, "f:x" gives f and 1.
  const size_t Colon = Name.rfind(u':');
  if (Colon == String::npos) {
    return;
  }
  Plain = Name.substr(0, Colon);
  Integer N = 0;
  if (TryStrToInt(StringView(Name).substr(Colon + 1), N) && N > 0) {
    Overload = N;
  }
}

// An in-out parameter counts here and in IsArgument too, since its value travels both ways.
bool IsOutput(TParamDirection D) noexcept {
  return D == TParamDirection::pdOutput || D == TParamDirection::pdInputOutput || D == TParamDirection::pdResult;
}

// A parameter whose direction was never set (pdUnknown) is passed to the routine like an input; a
// pure output or a result is not.
bool IsArgument(TParamDirection D) noexcept {
  return D == TParamDirection::pdUnknown || D == TParamDirection::pdInput || D == TParamDirection::pdInputOutput;
}

bool IsLarge(Word DataType) noexcept { return DataType == dtBlob || DataType == dtMemo || DataType == dtWideMemo; }

// Fits: whether a parameter of kind Param can take a field of kind Field.
bool Fits(Word Param, Word Field) noexcept {
  if (Param == Field) {
    return true;
  }
  // The rule depends on the parameter's kind first. A dtMemo parameter takes a dtWStr field but
  // not a dtInt32 one, while a kind not listed here, such as dtInt32, takes whatever field comes.
  switch (Param) {
    case dtBlob:
      return IsLarge(Field);
    case dtMemo:
    case dtWideMemo:
      return IsLarge(Field) || Field == dtAStr || Field == dtWStr;
    case dtObject:
    case dtPgNumeric:
    case dtPgNumericUnconstrained:
    case dtPgDate:
    case dtPgTime:
    case dtPgTimeStamp:
    case dtPgTimeStampTZ:
    case dtPgPoint:
    case dtPgLSeg:
    case dtPgBox:
    case dtPgPath:
    case dtPgPolygon:
    case dtPgCircle:
    case dtPgLine:
    case dtPgGis:
      // These kinds need a field of exactly their own kind, which the equality test above has
      // already let through.
      return false;
    default:
      return true;
  }
}

// The value of one hex digit in either case, or -1 for another character, which ByteaBytes turns
// into an error.
int HexDigit(char16_t C) noexcept {
  if (C >= u'0' && C <= u'9') {
    return C - u'0';
  }
  if (C >= u'a' && C <= u'f') {
    return C - u'a' + 10;
  }
  if (C >= u'A' && C <= u'F') {
    return C - u'A' + 10;
  }
  return -1;
}

// ByteaBytes: the bytes of a bytea value in hex text form ("\x..."); other text as it
// stands.
TBytes ByteaBytes(const String &Text) {
  TBytes Bytes;
  if (Text.size() >= 2 && Text[0] == u'\\' && Text[1] == u'x') {
    // Two digits make one byte, starting after the "\x" prefix: "\x4a0f" gives 4 * 16 + 10 = 74
    // and 0 * 16 + 15 = 15.
    for (size_t I = 2; I + 1 < Text.size(); I += 2) {
      const int H = HexDigit(Text[I]);
      const int L = HexDigit(Text[I + 1]);
      if (H < 0 || L < 0) {
        throw EConvertError(u"Invalid bytea value");
      }
      Bytes.push_back(static_cast<Byte>(H * 16 + L));
    }
    return Bytes;
  }
  const AnsiString A = StringToUtf8(Text);
  return TBytes(A.begin(), A.end());
}

// Copies the value out of the raw buffer instead of casting the pointer, which keeps clear of
// alignment and aliasing trouble. T must be trivially copyable and fit into the buffer.
template <class T>
T Slot(const Byte *Buffer) noexcept {
  T V{};
  std::memcpy(&V, Buffer, sizeof(T));
  return V;
}

// FieldValue: the value of one text-format column as a variant of its kind.
Variant FieldValue(TPgBufferProvider &Source, Integer Size, Word DataType, Word SubDataType,
                   const TPgWireSettings &Settings) {
  // The numeric subtypes bypass the converter whatever DataType says, so their value is returned
  // as the text the server sent and loses no digits.
  const bool Numeric = SubDataType == dtPgNumeric || SubDataType == dtPgNumericUnconstrained;
  // ReadValue writes the native form of the value here and Slot reads it back, so a type added to
  // the switch must fit into 64 bytes. The type given to Slot has to match what the converter
  // stores for that DataType.
  alignas(16) Byte Buffer[64] = {};
  // Each path takes the column from Source just once, either through Read or through ReadString
  // below. A second read would run into the next column.
  auto Read = [&]() { TPgTextConverter::ReadValue(Source, Size, Buffer, DataType, SubDataType, false, Settings); };
  if (!Numeric) {
    switch (DataType) {
      case dtInt16:
        Read();
        return Variant(static_cast<Integer>(Slot<SmallInt>(Buffer)));
      case dtInt32:
        Read();
        return Variant(Slot<Integer>(Buffer));
      case dtInt64:
        Read();
        return Variant(Slot<Int64>(Buffer));
      case dtFloat:
      case dtCurrency:
        Read();
        return Variant(Slot<double>(Buffer));
      case dtBool:
        Read();
        // The converter stores a boolean as a SmallInt, so the slot is read at that width and
        // compared with zero.
        return Variant(Slot<SmallInt>(Buffer) != 0);
      case dtDate:
      case dtTime:
      case dtDateTime:
        Read();
        return Variant::FromDate(Slot<double>(Buffer));
      case dtBCD:
        Read();
        return Variant::FromCurrency(Slot<Int64>(Buffer));
      case dtFMTBCD:
        Read();
        return Variant(Slot<TBcd>(Buffer));
      default:
        break;
    }
  }
  const String Text = Source.ReadString(Size);
  if (DataType == dtBlob) {
    return Variant(ByteaBytes(Text));
  }
  return Variant(Text);
}

}  // namespace

// Looks up one routine in the catalogue and fills Info. Each form of the query gives the same
// eight columns, because they are read by position: 0 to 5 the signature for ReadSignature, 6 the
// schema, 7 the kind of routine. Overload counts from 1. Throws when the connection is closed or
// no routine matches.
void TPgSQLCommand::GetProcParamsInfo(const String &Schema, const String &Name, Integer Overload,
                                      TProcParamsInfo &Info) {
  TPgSQLConnection &U = FUsedConnection != nullptr ? *FUsedConnection : *FPgConnection;
  TPgSQLProtocol *P = U.GetProtocol();
  if (P == nullptr || !U.GetConnected()) {
    throw Exception(u"Operation is not allowed when the connection is closed");
  }
  String SQL;
  // Redshift keeps argument modes and the kind of routine in the pg_proc_info view.
  const bool Redshift = P->IsRedshiftServer();
  String Catalog = u"pg_proc p ";
  String Visible = u"pg_catalog.pg_function_is_visible(p.oid)";
  if (Redshift) {
    SQL =
        u"SELECT p.prorettype, p.proretset, p.proargtypes, p.proallargtypes, p.proargmodes, p.proargnames, "
        u"n.nspname ";
    Catalog = u"pg_proc_info p ";
    Visible = u"pg_catalog.pg_function_is_visible(p.prooid)";
  } else if (U.VersionIsEqualOrHigher(8, 1)) {
    SQL =
        u"SELECT p.prorettype, p.proretset, p.proargtypes, p.proallargtypes, p.proargmodes, p.proargnames, "
        u"n.nspname ";
  } else {
    // Servers before 8.1 get NULL in place of these three columns, which keeps the positions
    // unchanged. ReadSignature then falls back to the type vector and made-up names.
    SQL =
        u"SELECT p.prorettype, p.proretset, p.proargtypes, null as proallargtypes, null as proargmodes, "
        u"null as proargnames, n.nspname ";
  }
  // Servers before 11 have no procedures and no prokind column, so the constant 'f' makes each
  // routine a function there.
  SQL += Redshift || U.VersionIsEqualOrHigher(11, 0) ? u", p.prokind " : u", 'f' AS prokind ";
  const std::vector<String> &Path = U.Schemas();
  if (Schema.empty() && Path.size() <= 1) {
    // No schema named: the routines the server's search path finds.
    SQL += u"FROM " + Catalog + u"  INNER JOIN pg_namespace n ON n.oid = p.pronamespace WHERE " + Visible +
           u" AND p.proname = " + Literal(Name) + u" ";
  } else if (Path.size() > 1) {
    // The CASE keeps the order of the schema list, which IN alone would not. For schemas a and b
    // it reads WHEN 'a' THEN 0 WHEN 'b' THEN 1, so matches in a are counted before those in b.
    String In;
    String Order;
    for (size_t I = 0; I < Path.size(); ++I) {
      In += (I > 0 ? u"," : u"") + Literal(Path[I]);
      Order += (I > 0 ? u" " : u"") + String(u"WHEN ") + Literal(Path[I]) + u" THEN " + IntToStr(I);
    }
    SQL += u"FROM " + Catalog + u"  INNER JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname in (" + In +
           u") AND p.proname = " + Literal(Name) + u" ORDER BY CASE n.nspname " + Order + u" END ";
  } else {
    SQL += u"FROM " + Catalog + u"  INNER JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = " +
           Literal(Schema) + u" AND p.proname = " + Literal(Name) + u" ";
  }
  // Overload 1 becomes OFFSET 0 and overload 2 OFFSET 1. A value below 1 would give a negative
  // offset, which the server refuses; SplitOverload returns at least 1.
  SQL += u"OFFSET " + IntToStr(Overload - 1) + u" LIMIT 1";

  TPgSQLResultSet Result(*P);
  try {
    Result.Open(SQL);
  } catch (const EPgError &E) {
    U.ProcessServerError(E);
  }
  // An overload number past the last match ends here too: with two routines named f, asking for
  // the third finds no row.
  if (Result.RecordsCount() == 0) {
    // Named after the current schema when the search path found none.
    const String Where = Schema.empty() ? U.GetCachedSchema() : Schema;
    throw Exception(u"Stored procedure \"" + Where + u"\".\"" + Name + u"\" not found");
  }
  // ReadSignature appends to the lists in Info, so whatever the caller's structure held before
  // must go first.
  Info = TProcParamsInfo();
  ReadSignature(Result, 0, 0, Info);
  if (!Result.GetValue(6, 0).empty()) {
    Info.Schema = Result.GetValue(6, 0);
  }
  Info.IsProcedure = Result.GetValue(7, 0) == u"p";
}

// Runs SQL and returns one signature for each row, in row order. The query must give ten columns:
// catalog, schema, name and kind in 0 to 3, then in 4 to 9 the six that ReadSignature expects.
std::vector<TRoutineSignature> ReadRoutineSignatures(TPgSQLConnection &Connection, const String &SQL) {
  TPgSQLProtocol *P = Connection.GetProtocol();
  if (P == nullptr || !Connection.GetConnected()) {
    throw Exception(u"Operation is not allowed when the connection is closed");
  }
  TPgSQLResultSet Result(*P);
  try {
    Result.Open(SQL);
  } catch (const EPgError &E) {
    Connection.ProcessServerError(E);
  }
  // Each row gets a fresh entry, so the lists that ReadSignature appends to start out empty.
  std::vector<TRoutineSignature> Routines(static_cast<size_t>(Result.RecordsCount()));
  for (Integer Row = 0; Row < Result.RecordsCount(); ++Row) {
    TRoutineSignature &R = Routines[static_cast<size_t>(Row)];
    R.Catalog = Result.GetValue(0, Row);
    R.Info.Schema = Result.GetValue(1, Row);
    R.Name = Result.GetValue(2, Row);
    R.Info.IsProcedure = Result.GetValue(3, Row) == u"p";
    ReadSignature(Result, Row, 4, R.Info);
  }
  return Routines;
}

// Asks the catalogue on each call and, unlike InitProcParams, leaves the parameters and the
// routine flags of the command alone. Throws, rather than returning false, when the routine is not
// found.
bool TPgSQLCommand::IsProcedure(const String &Name, Integer Overload) {
  TPgSQLConnection &U = FUsedConnection != nullptr ? *FUsedConnection : *FPgConnection;
  const TPgSQLInfo &SQLInfo = PgSQLInfo();
  TSQLObjectInfo Parts;
  SQLInfo.SplitObjectName(Name, Parts);
  TProcParamsInfo Info;
  GetProcParamsInfo(RoutineSchema(U, Parts.Schema), SQLInfo.NormalizeName(Parts.Name, false, true), Overload, Info);
  return Info.IsProcedure;
}

// From PostgreSQL 14 on, CALL lists the output arguments of a procedure as well. Without a
// connection the answer is false.
bool TPgSQLCommand::CallTakesOutArgs() {
  const TPgSQLConnection *U = FUsedConnection != nullptr ? FUsedConnection : FPgConnection;
  return U != nullptr && U->GetWireSettings().MajorServerVersion >= 14;
}

// The schema to hand to GetProcParamsInfo. An empty result is meaningful: it makes the lookup ask
// the server which routines are visible.
String TPgSQLCommand::RoutineSchema(TPgSQLConnection &U, const String &Written) {
  if (!Written.empty()) {
    return PgSQLInfo().NormalizeName(Written, false, true);
  }
  // None written: the schemas set for the connection, or else the server's search path.
  return U.Schemas().size() > 1 ? U.GetCachedSchema() : String();
}

// Replaces the command's parameters with ones described by the catalogue: first a "result"
// parameter where the function has a plain return value, then the arguments in their declared
// order. Values set on the old parameters are lost. Also sets FRoutineIsProcedure and
// FRoutineGivesRows from the same lookup.
void TPgSQLCommand::InitProcParams(const String &Name, Integer Overload) {
  TPgSQLConnection &U = FUsedConnection != nullptr ? *FUsedConnection : *FPgConnection;
  const TPgSQLInfo &SQLInfo = PgSQLInfo();
  TSQLObjectInfo Parts;
  SQLInfo.SplitObjectName(Name, Parts);
  const String Schema = RoutineSchema(U, Parts.Schema);
  const String Plain = SQLInfo.NormalizeName(Parts.Name, false, true);
  TProcParamsInfo Info;
  // Done before the lists are cleared, so a failed lookup leaves the old parameters in place.
  GetProcParamsInfo(Schema, Plain, Overload, Info);
  FRoutineIsProcedure = Info.IsProcedure;
  // The OID of the pseudo-type void in the PostgreSQL catalogue.
  constexpr Cardinal VoidOID = 2278;
  FRoutineGivesRows = Info.IsReturnSet || Info.RetTypeOID != VoidOID;
  FParams.Clear();
  FParamsInfo.Clear();

  auto AddProcParam = [&](const String &ParamName, const String &Mode, Cardinal TypeOID) {
    TParamDirection Direction = TParamDirection::pdInput;
    if (Mode == u"i") {
      Direction = TParamDirection::pdInput;
    } else if (Mode == u"o") {
      Direction = TParamDirection::pdOutput;
    } else if (Mode == u"b") {
      Direction = TParamDirection::pdInputOutput;
    } else if (Mode == u"r") {
      Direction = TParamDirection::pdResult;
    } else {
      // A variadic argument takes any number of values: no list of markers stands for it.
      const String Kind = Mode == u"v" ? String(u"a variable number of arguments (VARIADIC)")
                                       : u"an argument of mode \"" + Mode + u"\"";
      throw EPgError::Own(u"HYC00", u"Optional feature not implemented: the routine \"" + Plain + u"\" takes " + Kind +
                                        u", which a procedure call cannot pass");
    }
    Integer Length = 0;
    Integer Scale = 0;
    // A routine's signature carries no type modifiers, hence -1: lengths and scales declared for
    // an argument are not kept by the server.
    TPgSQLTypes::DecodeTypeLength(TypeOID, -1, Length, Scale);
    Word DataType = 0;
    Word SubDataType = 0;
    Integer Size = 0;
    bool Fixed = false;
    TObjectType *ObjectType = nullptr;
    U.GetTypes().DetectDataType(TypeOID, nullptr, DataType, SubDataType, Length, Length, Scale, Size, Fixed, ObjectType,
                                true, true, FOIDAsInt, FEnableBCD, FEnableFMTBCD, false, false, false);
    TParamDesc *Param = AddParam();
    Param->SetName(ParamName);
    Param->SetDataType(DataType);
    Param->SetSubDataType(SubDataType);
    Param->SetParamType(Direction);
  };

  // A function with output arguments returns its value through them, so a separate result would
  // stand for the same value twice. f(a int) returning int gives result and a; f(a int, out b int)
  // gives a and b. A missing mode counts as input.
  bool AllIn = true;
  for (const String &M : Info.Modes) {
    AllIn = AllIn && (M.empty() || M == u"i");
  }
  if (!Info.IsReturnSet && Info.RetTypeOID != 2278 && AllIn) {
    AddProcParam(u"result", u"r", Info.RetTypeOID);
  }
  for (size_t I = 0; I < Info.TypeOIDs.size(); ++I) {
    String ParamName = I < Info.Names.size() ? SQLInfo.UnQuote(Info.Names[I]) : String();
    // The name is written after a colon in the user's SQL, where it has to read as one word.
    for (char16_t &Ch : ParamName) {
      if (Ch == u' ') {
        Ch = u'_';
      }
    }
    // An argument without a name is called by its place, so an unnamed third argument becomes "3".
    if (ParamName.empty()) {
      ParamName = IntToStr(I + 1);
    }
    // Names must differ, since parameters are looked up by name. A second a becomes a_1 and a
    // third a_2; an argument called result becomes result_1 when the return value already has that
    // name.
    if (FParams.IndexByName(ParamName) >= 0) {
      Integer K = 1;
      while (FParams.IndexByName(ParamName + u"_" + IntToStr(K)) >= 0) {
        ++K;
      }
      ParamName += u"_" + IntToStr(K);
    }
    String Mode = I < Info.Modes.size() && !Info.Modes[I].empty() ? Info.Modes[I] : String(u"i");
    // A set comes back as rows, not in parameters, so an in-out argument is kept as a plain input
    // and an output one is dropped.
    if (Info.IsReturnSet) {
      if (Mode == u"b") {
        Mode = u"i";
      }
      if (Mode != u"i") {
        continue;
      }
    }
    AddProcParam(ParamName, Mode, Info.TypeOIDs[I]);
  }
}

// Counts no further than 2, because callers need to tell apart none, one and several. Relies on
// the enumeration placing the output directions after pdInput.
Integer TPgSQLCommand::CountOutParams() {
  Integer Outs = 0;
  for (Integer I = 0; I < FParams.Count() && Outs < 2; ++I) {
    if (FParams.Items(I)->GetParamType() > TParamDirection::pdInput) {
      ++Outs;
    }
  }
  return Outs;
}

// Resets the call state and returns the opening text of the call. With exactly one output the
// function goes into the select list, "SELECT f("; otherwise it is read like a table, "SELECT *
// FROM f(", which spreads several outputs over columns. Must run before AddProcMarker, as it
// clears the recorded marker positions.
String TPgSQLCommand::StartProcCall(const String &Plain, bool Call, Integer Outs) {
  FParsedSQLType = Call ? TParsedSQLType::qtCallProc : TParsedSQLType::qtSelectProc;
  FRoutineCall = true;
  FParamsInfo.Clear();
  return (Call ? u"CALL " : Outs == 1 ? u"SELECT " : u"SELECT * FROM ") + Plain + u"(";
}

// Writes one argument to both texts, ":name" for the user and "$n" for the server, and records
// where the marker stands in the server text. Positions count from 1 and the end is exclusive:
// after "SELECT f(" with its 9 characters, "$1" runs from 10 to 12.
void TPgSQLCommand::AddProcMarker(TParamDesc &Param, Integer Number, String &User, String &Server) {
  User += u":" + Param.GetName();
  const Integer Start = static_cast<Integer>(Server.size()) + 1;
  Server += u"$" + IntToStr(Number);
  AddParamPosition(Param.GetName(), Start, static_cast<Integer>(Server.size()) + 1, &Param);
}

// Builds the call from the parameter list alone, one marker for each parameter passed. Without
// NeedDescribe the parameters are used as the caller set them, but the catalogue is still asked
// whether the routine is a procedure.
String TPgSQLCommand::CreateProcCall(const String &Name, bool NeedDescribe, bool) {
  String Plain;
  Integer Overload = 1;
  SplitOverload(Name, Plain, Overload);
  if (NeedDescribe) {
    InitProcParams(Plain, Overload);
  }
  const Integer Outs = CountOutParams();
  const bool Call = IsProcedure(Plain, Overload);
  String User = StartProcCall(Plain, Call, Outs);
  String Server = User;
  Integer Number = 0;
  for (Integer I = 0; I < FParams.Count(); ++I) {
    TParamDesc *Param = FParams.Items(I);
    // In a SELECT the outputs and the result come back as columns and get no marker. Number counts
    // markers, not parameters, so result, a, b gives $1 for a and $2 for b.
    if (!Call && !IsArgument(Param->GetParamType())) {
      continue;
    }
    if (Number > 0) {
      User += u", ";
      Server += u", ";
    }
    AddProcMarker(*Param, ++Number, User, Server);
  }
  User += u")";
  Server += u")";
  FSQL = Server;
  FUserSQL = User;
  return User;
}

// Builds the call from the arguments as the user wrote them: a "?" becomes a marker for the next
// described parameter, other text is copied into the SQL as it stands. Position walks through
// FParams in step with the written arguments.
String TPgSQLCommand::CreateProcCall(const String &Name, const std::vector<String> &ParsedParams, bool &HasOutParam) {
  String Plain;
  Integer Overload = 1;
  SplitOverload(Name, Plain, Overload);
  InitProcParams(Plain, Overload);
  // Counted before the loop below adds or deletes parameters, so it still tells later which
  // opening text StartProcCall chose.
  const Integer Outs = CountOutParams();
  const bool Call = FRoutineIsProcedure;
  const bool OutArgs = CallTakesOutArgs();
  String User = StartProcCall(Plain, Call, Outs);
  String Server = User;
  Integer Position = 0;
  // The return value is not an argument, so matching starts after it.
  while (Position < FParams.Count() && FParams.Items(Position)->GetParamType() == TParamDirection::pdResult) {
    ++Position;
  }
  bool HasModes = false;
  for (Integer I = 0; I < FParams.Count(); ++I) {
    const TParamDirection D = FParams.Items(I)->GetParamType();
    HasModes = HasModes || D == TParamDirection::pdOutput || D == TParamDirection::pdInputOutput;
  }
  Integer ExtraOuts = 0;
  // Number counts the markers and Written the arguments, literals included. They part ways in f(1,
  // ?), where the second argument is $1 and still needs a comma before it.
  Integer Number = 0;
  Integer Written = 0;
  auto Separator = [&]() {
    if (Written > 0) {
      User += u", ";
      Server += u", ";
    }
    ++Written;
  };
  for (const String &Arg : ParsedParams) {
    const String Text = Trim(Arg);
    if (Text.empty()) {
      continue;
    }
    if (Text != u"?") {
      Separator();
      User += Text;
      Server += Text;
      // A literal takes the place of its parameter, which then has nothing to bind. After the
      // deletion Position already points to the next one: with a and b described, "5, ?" deletes a
      // and binds b as $1.
      if (Position < FParams.Count()) {
        FParams.Delete(Position);
      }
      continue;
    }
    if (Position >= FParams.Count()) {
      // A description without argument modes (Redshift) lists only the input arguments:
      // a marker past them stands for one of the routine's output values.
      if (Call || HasModes) {
        throw Exception(u"Invalid parameters specified");
      }
      String OutName = u"out" + IntToStr(++ExtraOuts);
      while (FParams.IndexByName(OutName) >= 0) {
        OutName += u"_";
      }
      TParamDesc *Out = AddParam();
      Out->SetName(OutName);
      Out->SetParamType(TParamDirection::pdOutput);
      // Keeps Position past the parameter just added, so a further "?" adds another output instead
      // of matching this one.
      Position = FParams.Count();
      continue;
    }
    TParamDesc *Param = FParams.Items(Position);
    if (Call && !OutArgs && Param->GetParamType() == TParamDirection::pdOutput) {
      ++Position;  // its value comes back in the call's row only
      continue;
    }
    if (Call || IsArgument(Param->GetParamType())) {
      Separator();
      AddProcMarker(*Param, ++Number, User, Server);
      ++Position;
    }
  }
  User += u")";
  Server += u")";
  if (ExtraOuts > 0 && Outs == 1) {
    // Every output value in a column of its own.
    const String Prefix = u"SELECT ";
    User.replace(0, Prefix.size(), u"SELECT * FROM ");
    Server.replace(0, Prefix.size(), u"SELECT * FROM ");
    for (Integer I = 0; I < FParamsInfo.Count(); ++I) {
      // "SELECT * FROM " is 14 characters long and "SELECT " 7, so each marker moves by 7: in
      // "SELECT f($1)" the start goes from 10 to 17.
      FParamsInfo.Items(I)->StartPosition += 7;
      FParamsInfo.Items(I)->EndPosition += 7;
    }
  }
  // Worked out from the final list, since the loop may have deleted outputs replaced by literals
  // or added new ones.
  HasOutParam = false;
  for (Integer I = 0; I < FParams.Count(); ++I) {
    HasOutParam = HasOutParam || FParams.Items(I)->GetParamType() > TParamDirection::pdInput;
  }
  FSQL = Server;
  FUserSQL = User;
  return User;
}

// Tells whether the rows of the prepared statement belong to the output parameters and not to a
// record set. Beyond real output parameters, this holds for a call of a void routine, for a
// command without a record set, and while the record set is in its describe execution.
bool TPgSQLCommand::ResultIsOutParams() {
  TPgSQLStatement *Stmt = Statement();
  if (!GetPrepared() || !OwnCursor() || Stmt == nullptr) {
    return false;
  }
  if (FUsedConnection == nullptr) {
    throw Exception(u"Connection is not defined");
  }
  if (!TPgSQLProtocol::RowsReturn(*Stmt)) {
    return false;
  }
  bool HasOut = false;
  for (Integer I = 0; I < FParams.Count() && !HasOut; ++I) {
    HasOut = FParams.Items(I)->GetParamType() > TParamDirection::pdInput;
  }
  return HasOut || IsVoidCall(*Stmt) || FRecordSet == nullptr || FRecordSet->DescribeExecute();
}

// FRoutineCall is set when the call is built, so SQL that merely selects a void value is not taken
// for a routine call.
bool TPgSQLCommand::IsVoidCall(const TPgSQLStatement &Stmt) const noexcept {
  return FRoutineCall && TPgSQLProtocol::IsVoidFunc(Stmt);
}

bool TPgSQLCommand::HasResultSet() {
  TPgSQLStatement *Stmt = Statement();
  if (!GetPrepared() || Stmt == nullptr) {
    return false;
  }
  if (FUsedConnection == nullptr) {
    throw Exception(u"Connection is not defined");
  }
  if (!TPgSQLProtocol::RowsReturn(*Stmt)) {
    return false;
  }
  // The describe execution is tested first because ResultIsOutParams returns true during it as
  // well, which would otherwise hide the result set.
  return (FRecordSet != nullptr && FRecordSet->DescribeExecute()) || !ResultIsOutParams();
}

// The statement and command types are tested first, so a plain SELECT counts as returning rows
// even before it is prepared, when HasResultSet would say false.
bool TPgSQLCommand::ReturnsRows() {
  const TParsedSQLType Type = EffectiveType();
  return Type == TParsedSQLType::qtSelect || Type == TParsedSQLType::qtCursor || Type == TParsedSQLType::qtSelectProc ||
         FCommandType == TCommandType::ctCursor || HasResultSet();
}

// Fetches the rows of the statement into the output parameters. Columns and outputs are paired by
// position, not by name. The statement must exist and be executed, and FUsedConnection must be
// set.
void TPgSQLCommand::ReadOutParams() {
  TPgSQLStatement &Stmt = *Statement();
  TPgSQLProtocol &P = UsedProtocol();
  TPgSQLCommand *Source = this;
  Integer First = 0;
  Integer Count = FParams.Count();
  Integer Row = 0;
  // In a batch the parameters belong to the owning command. This statement fills a slice of the
  // owner's list, and its rows go to array items from FBatchOffset on.
  if (FBatchOwner != nullptr) {
    Source = static_cast<TPgSQLCommand *>(FBatchOwner);
    First = Source->FParams.Count() - Source->FBindParamsCount;
    Count = Source->FOutParamsCount;
    Row = FBatchOffset;
  }
  std::vector<TParamDesc *> Outs;
  for (Integer I = First; I < First + Count && I < Source->FParams.Count(); ++I) {
    TParamDesc *Param = Source->FParams.Items(I);
    if (IsOutput(Param->GetParamType())) {
      Outs.push_back(Param);
    }
  }
  struct TFieldKind {
    Word DataType = 0;
    Word SubDataType = 0;
  };
  std::vector<TFieldKind> Kinds(Stmt.Fields().size());
  TPgSQLTypes &Types = FUsedConnection->GetTypes();
  for (size_t I = 0; I < Kinds.size(); ++I) {
    const TPgSQLItemDesc &F = Stmt.Fields()[I];
    Integer Length = 0;
    Integer Scale = 0;
    TPgSQLTypes::DecodeTypeLength(F.TypeOid, F.TypeModifier, Length, Scale);
    Integer Size = 0;
    bool Fixed = false;
    TObjectType *ObjectType = nullptr;
    Types.DetectDataType(F.TypeOid, nullptr, Kinds[I].DataType, Kinds[I].SubDataType, Length, Length, Scale, Size,
                         Fixed, ObjectType, true, true, true, FEnableBCD, FEnableFMTBCD, true, false, false);
  }
  // Checked before any row is read, so a mismatch leaves the rows to Close.
  for (size_t I = 0; I < Outs.size() && I < Kinds.size(); ++I) {
    if (!Fits(Outs[I]->GetDataType(), Kinds[I].DataType)) {
      throw Exception(u"DataType of " + Outs[I]->GetName() +
                      u" output parameter does not correspond to the type returned by query");
    }
  }
  const TPgWireSettings Settings = FUsedConnection->GetWireSettings();
  TPgSQLConnection *U = FUsedConnection;
  Integer Fetched = 0;
  auto Take = [&](TPgBufferProvider &Src, Integer Size, void *, Integer RowNo, Integer FieldNo) {
    // The array item for this row: the batch offset, the rows of earlier passes, and the row
    // within this pass. With Row 4, Fetched 2 and RowNo 0 the value goes to item 6.
    const Integer R = Row + Fetched + RowNo;
    if (FieldNo < 0 || static_cast<size_t>(FieldNo) >= Outs.size() || static_cast<size_t>(FieldNo) >= Kinds.size()) {
      // An unwanted value still has to be read off the stream, or the next field would start in
      // the middle of it. NULL and empty values bring no bytes.
      if (Size > 0) {
        Src.ReadString(Size);
      }
      return;
    }
    TParamDesc &Param = *Outs[static_cast<size_t>(FieldNo)];
    const TFieldKind Kind = Kinds[static_cast<size_t>(FieldNo)];
    // A negative size is the protocol's mark for NULL; size 0 is an empty value and goes on below.
    if (Size < 0) {
      Param.SetItemNull(R, true);
      return;
    }
    if (Param.GetDataType() == dtCursor) {
      // The server sends a refcursor as the name of the cursor, which the cursor object gets
      // together with the connection.
      const String Name = Src.ReadString(Size);
      auto &PgParam = static_cast<TPgSQLParamDesc &>(Param);
      auto *Ref = dynamic_cast<TPgRefCursor *>(PgParam.GetAsCursor());
      if (Ref == nullptr) {
        Ref = new TPgRefCursor();
        PgParam.SetAsCursor(Ref);
        // Gives up the reference from the creation. Ref is still used below, so the parameter must
        // hold a reference of its own by this point.
        Ref->Release();
      }
      Ref->Assign(U, Name);
      return;
    }
    const Variant Value = FieldValue(Src, Size, Kind.DataType, Kind.SubDataType, Settings);
    if (IsLarge(Param.GetDataType())) {
      Param.CheckObject();
      auto *Blob = dynamic_cast<TBlob *>(Param.GetArraySize() <= 1 ? Param.GetObject() : Param.GetItemObject(R));
      if (Blob == nullptr) {
        throw Exception(u"Invalid parameter data type");
      }
      Blob->Clear();
      // Decided by the field's kind, not the parameter's: FieldValue returns a byte array just for
      // dtBlob, and text has to go in as a string.
      if (Kind.DataType == dtBlob) {
        Blob->SetAsBytes(Value.Array()->Bytes);
      } else if (Blob->IsUnicode()) {
        Blob->SetAsWideString(Value.AsString());
      } else {
        Blob->SetAsAnsiString(Value.AsAnsiString());
      }
      Param.SetNull(false);
      return;
    }
    Param.SetItemValue(R, Value);
  };
  // The statements of one simple query (a batch) each bring their own result.
  while (P.ProtocolState() == TPgProtocolState::psStmtFetching) {
    // Take sees the old value of Fetched during a pass, as the sum is stored after FetchStmt
    // returns. That is why RowNo is added separately there.
    Fetched += P.FetchStmt(Stmt, 100, 0, nullptr, Take);
  }
}

}  // namespace qn
