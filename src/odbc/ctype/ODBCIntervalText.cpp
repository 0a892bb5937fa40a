// The text form of intervals: the ODBC literal {INTERVAL [-]'value' qualifier}, written
// in full and read with or without braces, INTERVAL, quotes and qualifier.
#include <cmath>
#include <cstring>
#include <iterator>

#include "convert/ConverterRules.h"
#include "odbc/ctype/ODBCDataConverters.h"
#include "pg/PgInterval.h"

namespace qn {

namespace {

using C = TSQLODBCDataConverters;
using S = TConvertStatus;

// The status with the greater enumerator value wins, which lets ServerPartsToInterval collect
// several findings in one variable.
S Max(S A, S B) { return A > B ? A : B; }

// Indexed by interval kind, 1 to 13. The words must stay those that FieldWord knows and the pairs
// those in PairKind, or written literals could no longer be read back.
constexpr const char *Qualifiers[14] = {"",
                                        "YEAR",
                                        "MONTH",
                                        "DAY",
                                        "HOUR",
                                        "MINUTE",
                                        "SECOND",
                                        "YEAR TO MONTH",
                                        "DAY TO HOUR",
                                        "DAY TO MINUTE",
                                        "DAY TO SECOND",
                                        "HOUR TO MINUTE",
                                        "HOUR TO SECOND",
                                        "MINUTE TO SECOND"};

// The interval's fields by position: year or day, month or hour, minute, second, fraction. The
// form table in ReadValue addresses them by these indexes.
struct TSlots {
  uint32_t V[5];
};

TSlots GetSlots(const SQL_INTERVAL_STRUCT &I) {
  TSlots Slots;
  std::memcpy(Slots.V, &I.intval, sizeof(Slots.V));
  return Slots;
}

// Type and sign are not touched; code that changes the form of an interval must set interval_type
// itself.
void SetSlots(SQL_INTERVAL_STRUCT &I, const TSlots &Slots) { std::memcpy(&I.intval, Slots.V, sizeof(Slots.V)); }

// Writes no leading zeros, so a clock comes out as 4:5:6. The reader accepts any digit count.
void AppendNumber(AnsiString &Text, uint32_t Value) { Text += std::to_string(Value); }

// Tokens of the reader. Pos is 0-based here.
StringView NextToken(StringView Text, size_t &Pos) {
  // Only the space separates tokens; a tab would come back as a token of its own.
  while (Pos < Text.size() && Text[Pos] == u' ') {
    ++Pos;
  }
  if (Pos >= Text.size()) {
    return StringView();
  }
  const size_t Start = Pos;
  const WideChar Ch = Text[Pos];
  // Stays 0 for ordinary characters; otherwise it holds the character that ends a quoted or
  // bracketed group.
  WideChar Close = 0;
  switch (Ch) {
    case u'"':
    case u'\'':
      Close = Ch;
      break;
    case u'(':
      Close = u')';
      break;
    case u'[':
      Close = u']';
      break;
    case u'{':
      Close = u'}';
      break;
    default:
      break;
  }
  if (Close != 0) {
    // The search starts behind the opening character, so a quote does not match itself. Groups do
    // not nest: the first closing character ends the group.
    const size_t End = Text.find(Close, Pos + 1);
    if (End == StringView::npos) {
      // An unclosed group uses up the text and returns an empty token, which callers see as the
      // end of the input.
      Pos = Text.size();
      return StringView();
    }
    Pos = End + 1;
    // The delimiters stay in the token. Callers recognise the group by its first character and
    // strip both ends with substr(1, size - 2).
    return Text.substr(Start, Pos - Start);
  }
  // A run ends where the kind of character changes, so 10DAY splits into 10 and DAY without a
  // space. Only capitals form words, which is why ParseIntervalText converts the text to upper
  // case first.
  if (Ch >= u'0' && Ch <= u'9') {
    while (Pos < Text.size() && Text[Pos] >= u'0' && Text[Pos] <= u'9') {
      ++Pos;
    }
  } else if (Ch >= u'A' && Ch <= u'Z') {
    while (Pos < Text.size() && Text[Pos] >= u'A' && Text[Pos] <= u'Z') {
      ++Pos;
    }
  } else {
    // Signs, colons, points and the like are one-character tokens, as the patterns in ReadValue
    // require.
    ++Pos;
  }
  return Text.substr(Start, Pos - Start);
}

// A signed 32-bit decimal integer.
bool TryParseField(StringView Token, uint32_t &Value) {
  size_t I = 0;
  bool Negative = false;
  if (I < Token.size() && (Token[I] == u'+' || Token[I] == u'-')) {
    Negative = Token[I] == u'-';
    ++I;
  }
  // An empty token or a lone sign is no number. ReadValue relies on this when a minus stands where
  // a pattern expects digits.
  if (I >= Token.size()) {
    return false;
  }
  Int64 V = 0;
  for (; I < Token.size(); ++I) {
    if (Token[I] < u'0' || Token[I] > u'9') {
      return false;
    }
    V = V * 10 + (Token[I] - u'0');
    // Tested after each digit, so V cannot overflow however long the token is. 2147483648 still
    // passes here because it is valid with a minus sign; the check after the loop refuses it
    // without one.
    if (V > 2147483648LL) {
      return false;
    }
  }
  if (Negative) {
    V = -V;
  }
  if (V > 2147483647LL) {
    return false;
  }
  Value = static_cast<uint32_t>(static_cast<int32_t>(V));
  return true;
}

// The codes 1 to 6 equal the single-field interval kinds, so the result can be used directly as a
// kind. The comparison is exact and expects capitals.
int FieldWord(StringView Token) {
  static constexpr const char16_t *Words[6] = {u"YEAR", u"MONTH", u"DAY", u"HOUR", u"MINUTE", u"SECOND"};
  for (int I = 0; I < 6; ++I) {
    if (Token == Words[I]) {
      return I + 1;
    }
  }
  return 0;
}

bool PrecisionPart(StringView Part) {
  size_t B = 0;
  size_t E = Part.size();
  while (B < E && Part[B] == u' ') {
    ++B;
  }
  while (E > B && Part[E - 1] == u' ') {
    --E;
  }
  uint32_t Ignored;
  // The number is only checked, not used. A blank part is accepted, so both (3) and ( ) pass,
  // while (X) does not.
  return B == E || TryParseField(Part.substr(B, E - B), Ignored);
}

// A qualifier field word with its optional precision: its code 1-6, 0 when the token is
// no field word (Next is then that token), -1 for a malformed precision.
int QualifierField(StringView Text, size_t &Pos, StringView &Next) {
  const StringView Token = NextToken(Text, Pos);
  const int Field = FieldWord(Token);
  if (Field == 0) {
    Next = Token;
    return 0;
  }
  Next = NextToken(Text, Pos);
  if (!Next.empty() && Next[0] == u'(') {
    // NextToken returns a parenthesis group only when it is closed, so the token has at least two
    // characters and the length cannot drop below zero.
    const StringView Inner = Next.substr(1, Next.size() - 2);
    bool Valid;
    // Only SECOND may have two parts, as in SECOND(2,3). For other fields the comma stays in the
    // part and makes it fail as a number.
    const size_t Comma = Field == 6 ? Inner.find(u',') : StringView::npos;
    if (Comma != StringView::npos) {
      Valid = PrecisionPart(Inner.substr(0, Comma)) && PrecisionPart(Inner.substr(Comma + 1));
    } else {
      Valid = PrecisionPart(Inner);
    }
    if (!Valid) {
      return -1;
    }
    // Reads one token ahead, so that the caller sees what follows the field: the end of the text,
    // TO, or something unexpected.
    Next = NextToken(Text, Pos);
  }
  return Field;
}

// Gives -1 for kinds of several fields. PlaceSingle uses the result as an index, so it may be
// called only with kinds 1 to 6.
int SingleSlot(Integer Kind) {
  switch (Kind) {
    case 1:
    case 3:
      return 0;
    case 2:
    case 4:
      return 1;
    case 5:
      return 2;
    case 6:
      return 3;
    default:
      return -1;
  }
}

// The one number read into slot 1 goes to the slot of a single-field Kind.
void PlaceSingle(SQL_INTERVAL_STRUCT &I, Integer Kind) {
  TSlots Slots = GetSlots(I);
  const uint32_t V = Slots.V[0];
  // Cleared before the value is written: for YEAR and DAY the target is this same slot, and the
  // reverse order would erase the number.
  Slots.V[0] = 0;
  Slots.V[SingleSlot(Kind)] = V;
  SetSlots(I, Slots);
  I.interval_type = static_cast<SQLINTERVAL>(Kind);
}

// An hour-to-minute form read as minute to second.
void HourMinuteAsMinuteSecond(SQL_INTERVAL_STRUCT &I) {
  TSlots Slots = GetSlots(I);
  // Copies from the back, so each slot is read before it is overwritten: 10:20 held as hour 10,
  // minute 20 becomes minute 10, second 20.
  Slots.V[3] = Slots.V[2];
  Slots.V[2] = Slots.V[1];
  Slots.V[1] = 0;
  SetSlots(I, Slots);
  I.interval_type = SQL_IS_MINUTE_TO_SECOND;
}

// The value text into slots; returns the form's kind (0 for a single number), -1 when
// the text fits no form.
int ReadValue(StringView Value, SQL_INTERVAL_STRUCT &I) {
  StringView Tokens[8];
  size_t Count = 0;
  size_t Pos = 0;
  while (Count < 8) {
    const StringView T = NextToken(Value, Pos);
    if (T.empty()) {
      break;
    }
    Tokens[Count++] = T;
  }
  // Pattern letters: n a number, other characters the separator itself.
  struct TForm {
    const char *Pattern;
    int Kind;
    // The target slot of each n from left to right: n.n fills 3 and 4, second and fraction.
    int Slots[5];
  };
  static constexpr TForm Forms[] = {
      {"n", 0, {0}},
      {"nn", 8, {0, 1}},
      {"n-n", 7, {0, 1}},
      {"n:n", 11, {1, 2}},
      {"n.n", 6, {3, 4}},
      {"nn:n", 9, {0, 1, 2}},
      {"n:n:n", 12, {1, 2, 3}},
      {"n:n.n", 13, {2, 3, 4}},
      {"nn:n:n", 10, {0, 1, 2, 3}},
      {"n:n:n.n", 12, {1, 2, 3, 4}},
      {"nn:n:n.n", 10, {0, 1, 2, 3, 4}},
  };
  for (const TForm &Form : Forms) {
    // Each pattern character stands for one token, so the lengths must match. Forms of equal
    // length differ in their separators, so the order of the table does not matter. For example, 1
    // 2:3 gives four tokens, fits nn:n and becomes kind 9 with slots 0, 1 and 2.
    if (std::strlen(Form.Pattern) != Count) {
      continue;
    }
    bool Separators = true;
    for (size_t K = 0; K < Count; ++K) {
      const char P = Form.Pattern[K];
      if (P != 'n' && !(Tokens[K].size() == 1 && Tokens[K][0] == static_cast<WideChar>(P))) {
        Separators = false;
      }
    }
    if (!Separators) {
      continue;
    }
    TSlots Slots = GetSlots(I);
    int N = 0;
    for (size_t K = 0; K < Count; ++K) {
      if (Form.Pattern[K] == 'n') {
        uint32_t V;
        if (!TryParseField(Tokens[K], V)) {
          // The separators already singled out the form, so a word in a number's place ends the
          // search.
          return -1;
        }
        Slots.V[Form.Slots[N++]] = V;
      }
    }
    SetSlots(I, Slots);
    // A lone number leaves the type at 0 until PlaceSingle knows its field, and n:n is
    // provisionally hour to minute.
    I.interval_type = static_cast<SQLINTERVAL>(Form.Kind);
    return Form.Kind;
  }
  return -1;
}

// Each row holds first field, last field and resulting kind. A pair that is missing, such as DAY
// TO MONTH or HOUR TO DAY, gives 0.
int PairKind(int F1, int F2) {
  static constexpr int Pairs[][3] = {{1, 2, 7}, {3, 4, 8}, {3, 5, 9}, {3, 6, 10}, {4, 5, 11}, {4, 6, 12}, {5, 6, 13}};
  for (const auto &P : Pairs) {
    if (P[0] == F1 && P[1] == F2) {
      return P[2];
    }
  }
  return 0;
}

S IntervalToString(TConvertInfo &CI, Word Kind) {
  AnsiString Text;
  const SQL_INTERVAL_STRUCT I = LoadValue<SQL_INTERVAL_STRUCT>(CI.Source);
  const S First = C::FormatIntervalText(I, CI.SourceScale & 0xFF, Text, CI.DestLen);
  // FormatIntervalText builds the complete text even when it reports a failure, so with errors
  // ignored there is still a text to write.
  if (First != S::csSuccess && !CI.IgnoreConvertErrors) {
    return First;
  }
  return Max(First, C::WriteText(CI, Kind, AnsiStringView(Text), S::csStringTruncated));
}

// The server's own interval output ("1 year 2 mons 3 days -04:05:06.5", or the verbose
// "@ 1 year 2 mons 3 days 4 hours ago"): numbers each followed by a unit word, and at most
// one clock. Other text (a routine's name, bare numbers) is no interval at all; the server
// writes at least one number (a zero interval is 00:00:00).
bool IsServerIntervalText(StringView Text) {
  auto IsDigit = [](WideChar C) { return C >= u'0' && C <= u'9'; };
  auto Lower = [](WideChar C) { return C >= u'A' && C <= u'Z' ? static_cast<WideChar>(C + 32) : C; };
  // Number: [+-]digits[.digits]; Clock: [+-]digits:digits[:digits[.digits]].
  auto Scan = [&](StringView T, bool &Clock) {
    size_t I = 0;
    if (I < T.size() && (T[I] == u'+' || T[I] == u'-')) {
      ++I;
    }
    Integer Colons = 0;
    bool Dot = false;
    bool Digits = false;
    for (; I < T.size(); ++I) {
      if (IsDigit(T[I])) {
        // Digits is reset after every colon and point, so each separator needs a digit on both
        // sides: 4: and 4:.5 fail.
        Digits = true;
      } else if (T[I] == u':' && !Dot && Digits && Colons < 2) {
        ++Colons;
        Digits = false;
      } else if (T[I] == u'.' && !Dot && Digits) {
        Dot = true;
        Digits = false;
      } else {
        return false;
      }
    }
    // Lets the caller tell a clock, which stands alone, from a plain number, which needs a unit
    // word after it.
    Clock = Colons > 0;
    return Digits;
  };
  auto IsUnit = [&](StringView T) {
    static const char16_t *const Units[] = {u"year", u"years", u"mon",    u"mons",    u"month",  u"months",
                                            u"week", u"weeks", u"day",    u"days",    u"hour",   u"hours",
                                            u"min",  u"mins",  u"minute", u"minutes", u"sec",    u"secs",
                                            u"second", u"seconds", u"msec", u"msecs",  u"usec",   u"usecs"};
    for (const char16_t *U : Units) {
      const StringView W(U);
      if (W.size() == T.size()) {
        bool Same = true;
        for (size_t K = 0; K < W.size() && Same; ++K) {
          // Only the text is lowered, as the unit list is already lower case; MONS therefore
          // matches mons.
          Same = Lower(T[K]) == W[K];
        }
        if (Same) {
          return true;
        }
      }
    }
    return false;
  };
  // The longest output has 17 words ("@", seven numbers with units, "ago").
  StringView Words[20];
  size_t Count = 0;
  for (size_t Pos = 0; Pos < Text.size();) {
    while (Pos < Text.size() && Text[Pos] == u' ') {
      ++Pos;
    }
    const size_t Start = Pos;
    while (Pos < Text.size() && Text[Pos] != u' ') {
      ++Pos;
    }
    if (Pos > Start) {
      if (Count == std::size(Words)) {
        // More words than the array holds cannot be server output, so the text is refused and not
        // cut.
        return false;
      }
      Words[Count++] = Text.substr(Start, Pos - Start);
    }
  }
  size_t W = 0;
  if (W < Count && Words[W] == u"@") {
    ++W;
  }
  // The closing "ago" is taken out of the range, so the loop meets only clocks and number-unit
  // pairs. The text itself is unchanged and the parser still sees the word.
  size_t Last = Count;
  if (Last > W && Words[Last - 1].size() == 3 && Lower(Words[Last - 1][0]) == u'a' &&
      Lower(Words[Last - 1][1]) == u'g' && Lower(Words[Last - 1][2]) == u'o') {
    --Last;
  }
  // Stays false for a text such as "@ ago", which has no number and must not count as an interval.
  bool Any = false;
  bool ClockSeen = false;
  while (W < Last) {
    bool Clock = false;
    if (!Scan(Words[W], Clock)) {
      return false;
    }
    if (Clock) {
      if (ClockSeen) {
        return false;
      }
      ClockSeen = true;
      ++W;
    } else {
      // A plain number must have a unit before the end of the range. "5" alone is refused, while
      // "1 year 04:05" passes as one pair and one clock.
      if (W + 1 >= Last || !IsUnit(Words[W + 1])) {
        return false;
      }
      W += 2;
    }
    Any = true;
  }
  return Any;
}

// Months, days and seconds into Kind. Months and seconds are single counts, so the
// leading field of the kind takes all of its part (14 months in MONTH, 90 minutes in
// MINUTE TO SECOND); days are never folded into hours (a server day need not be 24 hours).
// A part the kind's family cannot hold is csInvalidDataMapping, a non-zero field the kind
// lacks, a field beyond 32 bits or parts of opposite signs csValueOutOfRange; a dropped
// fraction gives no status. The structure is filled as far as it goes either way.
S ServerPartsToInterval(Integer Months, Integer Days, double Seconds, SQL_INTERVAL_STRUCT &I, Integer Kind) {
  // The structure is cleared and its type set before any return, so the caller gets defined
  // content even on failure.
  std::memset(&I, 0, sizeof(I));
  I.interval_type = static_cast<SQLINTERVAL>(Kind);
  if (Kind < 1 || Kind > 13) {
    return S::csInvalidIntervalValue;
  }
  S Status = S::csSuccess;
  TSlots Slots{};
  const bool YearMonth = Kind == 1 || Kind == 2 || Kind == 7;
  if (YearMonth) {
    if (Days != 0 || Seconds != 0) {
      Status = S::csInvalidDataMapping;
    }
    // Widened before negation, since the smallest Integer has no positive counterpart in 32 bits.
    const Int64 M = Months < 0 ? -static_cast<Int64>(Months) : Months;
    I.interval_sign = Months < 0 ? 1 : 0;
    if (Kind == 2) {
      Slots.V[1] = static_cast<uint32_t>(M);
    } else {
      // 14 months become 1 year 2 months in YEAR TO MONTH. In YEAR they become 1, with
      // csValueOutOfRange for the remaining 2.
      Slots.V[0] = static_cast<uint32_t>(M / 12);
      if (Kind == 7) {
        Slots.V[1] = static_cast<uint32_t>(M % 12);
      } else if (M % 12 != 0) {
        Status = Max(Status, S::csValueOutOfRange);
      }
    }
    SetSlots(I, Slots);
    return Status;
  }
  if (Months != 0) {
    Status = S::csInvalidDataMapping;
  }
  // The structure has one sign for all fields, so 1 day -04:05:06 cannot be expressed.
  if ((Days < 0 && Seconds > 0) || (Days > 0 && Seconds < 0)) {
    Status = Max(Status, S::csValueOutOfRange);
  }
  // The days decide the sign; the seconds count only when there are no days.
  I.interval_sign = (Days < 0 || (Days == 0 && Seconds < 0)) ? 1 : 0;
  const bool HasDay = Kind == 3 || (Kind >= 8 && Kind <= 10);
  const bool HasHour = Kind == 4 || (Kind >= 8 && Kind <= 12);
  const bool HasMinute = Kind == 5 || Kind == 9 || Kind == 10 || Kind >= 11;
  const bool HasSecond = Kind == 6 || Kind == 10 || Kind == 12 || Kind == 13;
  if (HasDay) {
    Slots.V[0] = static_cast<uint32_t>(Days < 0 ? -static_cast<Int64>(Days) : Days);
  } else if (Days != 0) {
    Status = Max(Status, S::csValueOutOfRange);
  }
  // Whole microseconds of the clock; the fraction is its digits without trailing zeros,
  // the way the literal reader takes ".5" as 5.
  const double Abs = std::fabs(Seconds);
  Int64 Micro = 0;
  if (!(Abs < 9.0e15)) {
    Status = Max(Status, S::csValueOutOfRange);
  } else {
    Micro = std::llround(Abs * 1e6);
  }
  // For 4:05:06.5 the clock is 14706.5 seconds: Whole is 14706, and the remainder 500000 shrinks
  // to 5 below. The test for 0 in that loop is needed because 0 would divide by 10 forever.
  const Int64 Whole = Micro / 1000000;
  Int64 Fraction = Micro % 1000000;
  while (Fraction != 0 && Fraction % 10 == 0) {
    Fraction /= 10;
  }
  Int64 H = 0;
  Int64 N = 0;
  Int64 Sec = 0;
  // The leading clock field takes the rest of the larger units.
  if (HasHour) {
    // Hours are not limited to a day: 90000 seconds give 25 hours, even when the kind also has a
    // day field.
    H = Whole / 3600;
    N = Whole % 3600 / 60;
    Sec = Whole % 60;
  } else if (HasMinute) {
    N = Whole / 60;
    Sec = Whole % 60;
  } else {
    // Reached by SECOND and by DAY. DAY has no field for the seconds, so any whole second is
    // reported as out of range just below.
    Sec = Whole;
  }
  // Finds units the kind cannot show: 5400 seconds in DAY TO HOUR leave 1 hour and a non-zero 30
  // minutes.
  if ((!HasMinute && N != 0) || (!HasSecond && Sec != 0)) {
    Status = Max(Status, S::csValueOutOfRange);
  }
  if (H > 0xFFFFFFFFLL || N > 0xFFFFFFFFLL || Sec > 0xFFFFFFFFLL) {
    Status = Max(Status, S::csValueOutOfRange);
  }
  // Keeps an oversized count at the largest slot value instead of letting the cast drop its high
  // bits; the status was already raised above.
  auto Clamp = [](Int64 V) { return static_cast<uint32_t>(V > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : V); };
  if (HasHour) {
    Slots.V[1] = Clamp(H);
  }
  if (HasMinute) {
    Slots.V[2] = Clamp(N);
  }
  if (HasSecond) {
    Slots.V[3] = Clamp(Sec);
    Slots.V[4] = static_cast<uint32_t>(Fraction);
  }
  SetSlots(I, Slots);
  return Status;
}

S ServerTextToInterval(StringView Text, SQL_INTERVAL_STRUCT &I, Integer Kind) {
  Integer Months = 0;
  Integer Days = 0;
  double Seconds = 0;
  try {
    TPgInterval::FromString(Text, Months, Days, Seconds);
  } catch (const Exception &) {
    // The converters report by status, so a parser exception ends here, and the cleared structure
    // keeps the result defined.
    std::memset(&I, 0, sizeof(I));
    return S::csInvalidIntervalValue;
  }
  return ServerPartsToInterval(Months, Days, Seconds, I, Kind);
}

S StringToInterval(TConvertInfo &CI, Word Kind) {
  TWideScratch Scratch;
  const StringView Text = C::SourceText(CI, Kind, Scratch);
  SQL_INTERVAL_STRUCT I;
  S Status = C::ParseIntervalText(Text, I, CI.DestScale & 0xFF);
  // The ODBC literal is tried first. Server output is considered only after that fails and the
  // text has the server's shape, so arbitrary text does not reach the server parser.
  if (Status == S::csInvalidIntervalValue && IsServerIntervalText(Text)) {
    SQL_INTERVAL_STRUCT Server;
    const S ServerStatus = ServerTextToInterval(Text, Server, CI.DestScale & 0xFF);
    // Any other status, even an error such as csValueOutOfRange, replaces the literal reader's
    // result, because the text was understood and only its fit to the kind is in question.
    if (ServerStatus != S::csInvalidIntervalValue) {
      I = Server;
      Status = ServerStatus;
    }
  }
  if (Status == S::csSuccess || CI.IgnoreConvertErrors) {
    StoreValue(CI.Dest, I);
  }
  return Status;
}

}  // namespace

// Builds the whole literal regardless of Limit and only then judges its length. Kind 10 with a
// negative sign gives {INTERVAL -'1 2:3:4.5' DAY TO SECOND}.
TConvertStatus C::FormatIntervalText(const SQL_INTERVAL_STRUCT &Interval, Integer Kind, AnsiString &Text,
                                     Integer Limit) {
  const TSlots Slots = GetSlots(Interval);
  AnsiString Value;
  // Writes the fraction slot as plain digits after a point, and nothing when it is 0, so whole
  // seconds carry no point.
  auto Fraction = [&] {
    if (Slots.V[4] != 0) {
      Value += '.';
      AppendNumber(Value, Slots.V[4]);
    }
  };
  switch (Kind) {
    case 1:
    case 3:
      AppendNumber(Value, Slots.V[0]);
      break;
    case 2:
    case 4:
      AppendNumber(Value, Slots.V[1]);
      break;
    case 5:
      AppendNumber(Value, Slots.V[2]);
      break;
    case 6:
      AppendNumber(Value, Slots.V[3]);
      Fraction();
      break;
    case 7:
      AppendNumber(Value, Slots.V[0]);
      Value += '-';
      AppendNumber(Value, Slots.V[1]);
      break;
    // The three day kinds share a start and add minutes from kind 9 and seconds at kind 10.
    case 8:
    case 9:
    case 10:
      AppendNumber(Value, Slots.V[0]);
      Value += ' ';
      AppendNumber(Value, Slots.V[1]);
      if (Kind >= 9) {
        Value += ':';
        AppendNumber(Value, Slots.V[2]);
      }
      if (Kind == 10) {
        Value += ':';
        AppendNumber(Value, Slots.V[3]);
        Fraction();
      }
      break;
    case 11:
    case 12:
      AppendNumber(Value, Slots.V[1]);
      Value += ':';
      AppendNumber(Value, Slots.V[2]);
      if (Kind == 12) {
        Value += ':';
        AppendNumber(Value, Slots.V[3]);
        Fraction();
      }
      break;
    case 13:
      AppendNumber(Value, Slots.V[2]);
      Value += ':';
      AppendNumber(Value, Slots.V[3]);
      Fraction();
      break;
    default:
      AppendNumber(Value, Slots.V[0]);
      break;
  }
  Text = "{INTERVAL ";
  if (Interval.interval_sign == 1) {
    Text += '-';
  }
  Text += '\'';
  Text += Value;
  Text += "' ";
  Text += Qualifiers[Kind >= 1 && Kind <= 13 ? Kind : 0];
  Text += '}';
  if (static_cast<Int64>(Text.size()) <= Limit) {
    return S::csSuccess;
  }
  const size_t Dot = Text.find('.');
  // When the part before the point still fits, the loss counts as a fraction only. {INTERVAL
  // '5.25' SECOND} has 24 characters with the point at index 12: a limit of 15 gives
  // csFractionTruncated, a limit of 11 csValueOverflow.
  if (Dot != AnsiString::npos && static_cast<Int64>(Dot) <= Limit) {
    return S::csFractionTruncated;
  }
  return S::csValueOverflow;
}

// Reads the outer dress (brace, keyword, sign, quotes), lets ReadValue find the form of the
// numbers, then checks it against the qualifier. Success also requires the resulting kind to equal
// Expected; on failure Interval may be partly filled.
TConvertStatus C::ParseIntervalText(StringView Source, SQL_INTERVAL_STRUCT &Interval, Integer Expected) {
  std::memset(&Interval, 0, sizeof(Interval));
  if (Source.empty()) {
    return S::csInvalidIntervalValue;
  }
  TWideScratch Upper;
  WideChar *Up = Upper.Resize(Source.size());
  for (size_t K = 0; K < Source.size(); ++K) {
    const WideChar Ch = Source[K];
    // Only ASCII letters change and the length stays the same. All later tokens are views into
    // this buffer, which therefore has to live until the function ends.
    Up[K] = Ch >= u'a' && Ch <= u'z' ? static_cast<WideChar>(Ch - 32) : Ch;
  }
  StringView Text = Upper.View();
  size_t Pos = 0;
  StringView Token = NextToken(Text, Pos);
  if (!Token.empty() && Token[0] == u'{') {
    Text = Token.substr(1, Token.size() - 2);
    Pos = 0;
    Token = NextToken(Text, Pos);
  }
  if (Token == u"INTERVAL") {
    Token = NextToken(Text, Pos);
  }
  Interval.interval_sign = 0;
  // The sign belongs before the value. Inside it a minus is only the year-month separator, so a
  // quoted '-5' is refused.
  if (Token == u"-") {
    Interval.interval_sign = 1;
    Token = NextToken(Text, Pos);
  } else if (Token == u"+") {
    Token = NextToken(Text, Pos);
  }
  StringView Value;
  bool Qualified = false;
  if (!Token.empty() && Token[0] == u'\'') {
    Value = Token.substr(1, Token.size() - 2);
    Qualified = true;
  } else {
    // The token and the whole rest of the text form the value (tokens end where their
    // kind of character ends, so the text from the token on splits the same way).
    Value = Text.substr(Pos - Token.size());
    // Nothing is left for a qualifier, so only a quoted value can have one. An unquoted 5 DAY is
    // read as two value tokens and fails in ReadValue.
    Pos = Text.size();
  }
  const int Form = ReadValue(Value, Interval);
  if (Form < 0 || Token.empty()) {
    return S::csInvalidIntervalValue;
  }
  StringView Next;
  const int F1 = Qualified ? QualifierField(Text, Pos, Next) : 0;
  if (F1 < 0) {
    return S::csInvalidIntervalValue;
  }
  if (F1 == 0) {
    // A token that is no field word after the value makes the literal invalid; an empty one means
    // that there simply was no qualifier.
    if (!Next.empty()) {
      return S::csInvalidIntervalValue;
    }
    if (Form == 0 && Expected >= 1 && Expected <= 6) {
      // Without a qualifier the destination decides what a lone number means: '5' read for DAY is
      // 5 days.
      PlaceSingle(Interval, Expected);
    } else if (Form == 11 && Expected == 13) {
      // Two numbers with a colon were read as hour and minute; a minute-to-second destination
      // settles the other reading.
      HourMinuteAsMinuteSecond(Interval);
    }
  } else if (Next.empty()) {
    if (Form == 0 && F1 <= 6) {
      PlaceSingle(Interval, F1);
    } else if (!(Form == 6 && F1 == 6)) {
      // With one qualifier field, only a lone number or the form n.n with SECOND is accepted.
      // '1-2' YEAR ends here.
      return S::csInvalidIntervalValue;
    }
  } else if (Next == u"TO") {
    StringView After;
    const int F2 = QualifierField(Text, Pos, After);
    // A missing or malformed second field also gives 0 and is refused below.
    const int Kind = F2 > 0 ? PairKind(F1, F2) : 0;
    if (Kind == 13 && Form == 11) {
      HourMinuteAsMinuteSecond(Interval);
    } else if (Kind == 0 || Kind != Form) {
      // The numbers must have the shape the qualifier names: '1-2' YEAR TO MONTH agrees, '1 2'
      // YEAR TO MONTH does not.
      return S::csInvalidIntervalValue;
    }
  } else {
    return S::csInvalidIntervalValue;
  }
  // A well-formed literal of another kind is refused too: '5' HOUR does not convert for a DAY
  // destination.
  return static_cast<Integer>(Interval.interval_type) == Expected ? S::csSuccess : S::csInvalidIntervalValue;
}

// The entry points differ only in the string type code, which IntervalToString and
// StringToInterval hand to WriteText and SourceText.
S C::IntervalToAStr(TConvertInfo &CI) { return IntervalToString(CI, dtAStr); }
S C::IntervalToWStr(TConvertInfo &CI) { return IntervalToString(CI, dtWStr); }
S C::IntervalToExtAStr(TConvertInfo &CI) { return IntervalToString(CI, dtExtAStr); }
S C::IntervalToExtWStr(TConvertInfo &CI) { return IntervalToString(CI, dtExtWStr); }
S C::AStrToInterval(TConvertInfo &CI) { return StringToInterval(CI, dtAStr); }
S C::WStrToInterval(TConvertInfo &CI) { return StringToInterval(CI, dtWStr); }
S C::ExtAStrToInterval(TConvertInfo &CI) { return StringToInterval(CI, dtExtAStr); }
S C::ExtWStrToInterval(TConvertInfo &CI) { return StringToInterval(CI, dtExtWStr); }

}  // namespace qn
