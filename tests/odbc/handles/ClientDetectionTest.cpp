// Client-application detection: the detectors' sequences and mismatch policies over whole
// call sequences, the environment-wide flags, the restart at disconnect, and FileMaker's
// DBMS name through SQLGetInfoW.
#include <gtest/gtest.h>

#include <sqlext.h>
#include <vector>

#include "odbc/api/ODBCCall.h"
#include "odbc/api/ODBCLiveHandleList.h"
#include "odbc/dialect/ODBCRedshift.h"
#include "odbc/support/OdbcTestSupport.h"
#include "odbc/support/TestHandles.h"

namespace qn {
namespace {

using test::TTestEnvironment;
using test::Utf8;

// Flags as bits, to compare all of them at once.
constexpr unsigned fSMS0 = 1, fSMS = 2, fTableau = 4, fAlteryx = 8, fFileMaker = 16, fDBeaver = 32, fAltova = 64;

// One comparison of this mask checks both that the expected clients are marked and that none of
// the others it covers are. Microsoft Jet has no bit here, so a test that needs it asks IsClient
// directly.
unsigned Flags(const TODBCEnvironment &E) {
  using F = TClientFlag;
  return (E.IsClient(F::cfMicrosoftSMS_0) ? fSMS0 : 0u) | (E.IsClient(F::cfMicrosoftSMS) ? fSMS : 0u) |
         (E.IsClient(F::cfTableau) ? fTableau : 0u) | (E.IsClient(F::cfAlteryx) ? fAlteryx : 0u) |
         (E.IsClient(F::cfFileMaker) ? fFileMaker : 0u) | (E.IsClient(F::cfDBeaver) ? fDBeaver : 0u) |
         (E.IsClient(F::cfAltovaMapForce) ? fAltova : 0u);
}

// The handle has to be a live connection: the lookup result is dereferenced at once, without a
// check.
TODBCConnection &Conn(SQLHANDLE H) { return *TLiveHandleList::Instance().Find<TODBCConnection>(H); }

// GetInfoText: SQLGetInfoW as the application calls it, the answer as text (empty for numbers).
std::string GetInfoText(SQLHANDLE Dbc, SQLUSMALLINT Type) {
  SQLWCHAR Buffer[600] = {};
  SQLSMALLINT Length = 0;
  // The size passed is in bytes, as ODBC measures it for SQLGetInfoW, not in characters.
  OdbcCall(Dbc, [&](TODBCConnection &C) { C.GetInfo(Type, Buffer, sizeof(Buffer), &Length); });
  return Type == SQL_DBMS_NAME ? Utf8(test::FromWide(Buffer)) : std::string();
}

// The answers are dropped, because detection is a side effect of the GetInfo call itself. The
// order of Calls is what the detectors judge.
void Feed(SQLHANDLE Dbc, const std::vector<SQLUSMALLINT> &Calls) {
  for (SQLUSMALLINT Type : Calls) {
    GetInfoText(Dbc, Type);
  }
}

// Nineteen steps, and their order matters. The table below cuts this list after the first three
// (23, 24, 81) to put strays in between, so a change at the front has to be carried over there.
const std::vector<SQLUSMALLINT> SmsSteps = {23, 24,  81,  79,  83,  78,  81,  72,  82, 44,
                                            43, 144, 150, 167, 146, 151, 168, 111, 16};

// Joins the parts in order. A braced part becomes a vector by the usual constructor rules: {23,
// 24, 46, 17} is four elements, while {SmsSteps.begin() + 3, SmsSteps.end()} is the range of the
// last sixteen steps.
std::vector<SQLUSMALLINT> Concat(std::initializer_list<std::vector<SQLUSMALLINT>> Parts) {
  std::vector<SQLUSMALLINT> Out;
  for (const auto &P : Parts) {
    Out.insert(Out.end(), P.begin(), P.end());
  }
  return Out;
}

TEST(ClientDetection, SequencesAndMismatchPolicies) {
  std::vector<SQLUSMALLINT> SmsStrays;  // a stray type before every step
  for (SQLUSMALLINT T : SmsSteps) {
    SmsStrays.insert(SmsStrays.end(), {3, 5, T});
  }
  std::vector<SQLUSMALLINT> SmsSpaced;  // one stray between each two steps
  for (SQLUSMALLINT T : SmsSteps) {
    // Gives 23, 6, 24, 6 and so on. Strays that never come two in a row are what the second SSMS
    // form puts up with, even when they add up to many.
    SmsSpaced.insert(SmsSpaced.end(), {T, 6});
  }
  struct TCase {
    const char *Name;
    std::vector<SQLUSMALLINT> Calls;
    unsigned Expected;
  };
  // Many sequences open with 23, 24, 81, so the later types decide. The policies differ: one stray
  // 6 ends FileMaker, Tableau survives one stray but not two even when they are apart, and the
  // second SSMS form is lost to two strays in a row. That form also needs 93 after its last step
  // 17: in {23, 24, 93, 46, 17} the 93 comes too soon and only fSMS0 is set, whereas 5, 6, 7, 8
  // between 17 and 93 do no harm.
  const TCase Cases[] = {
      {"FileMaker", {23, 24, 81, 52, 105, 17}, fFileMaker},
      {"FileMaker with a stray type", {23, 24, 6, 81, 52, 105, 17}, 0},
      {"FileMaker not first", {6, 23, 24, 81, 52, 105, 17}, 0},
      {"FileMaker cut short", {23, 24, 81, 52, 105}, 0},
      {"DBeaver", {77, 1, 23, 24, 81, 6, 7}, fDBeaver},
      {"Altova MapForce", {23, 24, 81, 18, 7, 17, 6, 47}, fAltova},
      {"Alteryx first form", {23, 24, 81, 111, 39, 29, 17, 18, 13, 16, 6}, fAlteryx},
      {"Alteryx second form", {23, 24, 81, 1750, 6, 1, 17, 23, 24, 81}, fAlteryx},
      {"Tableau", {23, 24, 81, 46, 23, 17, 18, 7, 152, 118, 92}, fTableau},
      {"Tableau with one stray type", {23, 24, 81, 5, 46, 23, 17, 18, 7, 152, 118, 92}, fTableau},
      {"Tableau with two stray types apart", {23, 5, 24, 81, 46, 23, 17, 18, 7, 152, 118, 5, 92}, 0},
      {"SSMS first form with strays", SmsStrays, fSMS0},
      {"SSMS first form, one step missing", std::vector<SQLUSMALLINT>(SmsSteps.begin(), SmsSteps.end() - 1), 0},
      {"SSMS second form waits for 93", Concat({SmsSteps, {23, 24, 46, 17}}), fSMS0},
      {"SSMS second form, 93 much later", Concat({SmsSteps, {23, 24, 46, 17, 5, 6, 7, 8, 93}}), fSMS0 | fSMS},
      {"SSMS second form, 93 too early", Concat({SmsSteps, {23, 24, 93, 46, 17}}), fSMS0},
      {"SSMS second form, one stray",
       Concat({{23, 24, 6, 81}, {SmsSteps.begin() + 3, SmsSteps.end()}, {23, 24, 46, 17, 93}}), fSMS0 | fSMS},
      {"SSMS second form, two strays in a row",
       Concat({{23, 24, 6, 7, 81}, {SmsSteps.begin() + 3, SmsSteps.end()}, {23, 24, 46, 17, 93}}), fSMS0},
      {"SSMS second form, a stray after each step", Concat({SmsSpaced, {23, 6, 24, 6, 46, 6, 17, 93}}), fSMS0 | fSMS},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Flags stay on the environment once set, so each case needs a new one; otherwise the bits of
    // earlier cases would show up in the mask.
    TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance());
    SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
    Feed(Dbc, C.Calls);
    EXPECT_EQ(Flags(Env.Object()), C.Expected);
  }
}

TEST(ClientDetection, EachClientAsksForItsBehaviour) {
  using F = TClientFlag;
  using N = TDbmsNameForm;
  struct TCase {
    const char *Name;
    TClientSet Clients;
    // The table names only the fields a client changes; the rest keep the struct's defaults, so {}
    // means a client that asks for nothing special.
    TClientBehaviour Expected;
  };
  const TCase Cases[] = {
      {"none", 0, {}},
      {"SSMS first form", ClientBit(F::cfMicrosoftSMS_0), {}},
      {"SSMS", ClientBit(F::cfMicrosoftSMS), {.DbmsName = N::dnStrict, .RebuildsTypeMapping = true}},
      {"Tableau", ClientBit(F::cfTableau), {.ReplacesVarcharCasts = true}},
      {"Alteryx", ClientBit(F::cfAlteryx), {}},
      {"FileMaker", ClientBit(F::cfFileMaker), {.DbmsName = N::dnDialect}},
      {"DBeaver", ClientBit(F::cfDBeaver), {.RebuildsTypeMapping = true}},
      {"Altova MapForce", ClientBit(F::cfAltovaMapForce), {}},
      {"Microsoft Jet", ClientBit(F::cfMicrosoftJet), {.NumericForBigInt = true, .RebuildsTypeMapping = true}},
      // Several clients on one environment: flags add up, SSMS's DBMS name outranks FileMaker's.
      {"FileMaker and SSMS",
       ClientBit(F::cfFileMaker) | ClientBit(F::cfMicrosoftSMS),
       {.DbmsName = N::dnStrict, .RebuildsTypeMapping = true}},
      {"Tableau, Jet and FileMaker",
       ClientBit(F::cfTableau) | ClientBit(F::cfMicrosoftJet) | ClientBit(F::cfFileMaker),
       {.DbmsName = N::dnDialect, .NumericForBigInt = true, .ReplacesVarcharCasts = true, .RebuildsTypeMapping = true}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    const TClientBehaviour B = ClientBehaviour(C.Clients);
    EXPECT_EQ(static_cast<int>(B.DbmsName), static_cast<int>(C.Expected.DbmsName));
    EXPECT_EQ(B.NumericForBigInt, C.Expected.NumericForBigInt);
    EXPECT_EQ(B.ReplacesVarcharCasts, C.Expected.ReplacesVarcharCasts);
    EXPECT_EQ(B.RebuildsTypeMapping, C.Expected.RebuildsTypeMapping);
    EXPECT_TRUE(B == C.Expected);  // no field left out above
  }
  // The environment answers for the clients marked on it, and a mark is made once.
  TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance());
  EXPECT_TRUE(Env.Object().MarkClient(F::cfTableau));
  EXPECT_FALSE(Env.Object().MarkClient(F::cfTableau));
  EXPECT_TRUE(Env.Object().ClientBehaviour().ReplacesVarcharCasts);
  EXPECT_EQ(Env.Object().ClientBehaviour().DbmsName, N::dnServer);
}

TEST(ClientDetection, FileMakerNamesTheDbmsForTheWholeEnvironment) {
  TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance());
  SQLHANDLE First = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  SQLHANDLE Second = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  // Five of FileMaker's six steps. The missing one, 17, is SQL_DBMS_NAME itself, so the next
  // question both completes the sequence and is answered under it.
  Feed(First, {23, 24, 81, 52, 105});
  // Detection runs before the answer: the sixth call already gets the client's name.
  EXPECT_EQ(GetInfoText(First, SQL_DBMS_NAME), "MySQL");
  EXPECT_EQ(GetInfoText(First, SQL_DBMS_NAME), "MySQL");
  // This connection sent no part of the sequence; it gets the name from the flag on the shared
  // environment, as does one allocated afterwards.
  EXPECT_EQ(GetInfoText(Second, SQL_DBMS_NAME), "MySQL");
  SQLHANDLE Later = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  EXPECT_EQ(GetInfoText(Later, SQL_DBMS_NAME), "MySQL");

  // A second environment shows that the flag is not shared by the whole process: the answer here
  // is Redshift again.
  TTestEnvironment Other(TODBCRedshiftEnvironmentClass::Instance());
  SQLHANDLE Elsewhere = Other.Alloc(SQL_HANDLE_DBC, Other.Handle());
  EXPECT_EQ(GetInfoText(Elsewhere, SQL_DBMS_NAME), "Redshift");
}

TEST(ClientDetection, GivingUpHoldsUntilTheRestart) {
  TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance());
  SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  SQLHANDLE Other = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  // The leading 6 makes FileMaker's detector give up although its whole sequence follows. This
  // state is needed further down, where the same connection tries again.
  Feed(Dbc, {6, 23, 24, 81, 52, 105, 17});
  EXPECT_EQ(Flags(Env.Object()), 0u);
  // An unsupported type counts like any other.
  Feed(Other, {77, 1, 23, 24, 76, 81, 6, 7});
  EXPECT_EQ(Flags(Env.Object()), 0u);
  // Another connection detects on its own.
  SQLHANDLE Third = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  Feed(Third, {77, 1, 23, 24, 81, 6, 7});
  EXPECT_EQ(Flags(Env.Object()), unsigned{fDBeaver});
  // After the restart the first connection starts again.
  Feed(Dbc, {23, 24, 81, 52, 105, 17});
  // The sequence is complete this time, yet the detector gave up earlier and ignores it; the bit
  // that is set came from Third.
  EXPECT_EQ(Flags(Env.Object()), unsigned{fDBeaver});
  // Restarts the detectors of this connection and leaves the environment's flags alone, so DBeaver
  // is still in the final mask.
  Conn(Dbc).ResetClientDetection();
  EXPECT_EQ(Conn(Dbc).Detectors().State(0).Position, 0);
  Feed(Dbc, {23, 24, 81, 52, 105, 17});
  EXPECT_EQ(Flags(Env.Object()), unsigned{fDBeaver | fFileMaker});
}

// A connection that counts the rebuilds of its data-type mapping rules.
class TRulesConnection : public TODBCConnection {
 public:
  using TODBCConnection::TODBCConnection;
  int Rebuilds = 0;

 protected:
  // Counts instead of calling the base, so these connections never build real rules here.
  void InitDataTypeMapRules() override { ++Rebuilds; }
};

class TRulesConnectionClass : public TODBCConnectionClass {
 public:
  std::unique_ptr<TODBCConnection> Create(TODBCEnvironment &Owner) const override {
    return std::make_unique<TRulesConnection>(*this, Owner);
  }
};

class TRulesEnvironmentClass : public TODBCRedshiftEnvironmentClass {
 public:
  // This is how an allocated connection handle comes to be a TRulesConnection, which the cast in
  // the test below depends on.
  const TODBCConnectionClass &GetConnectionClass() const override {
    static const TRulesConnectionClass Class;
    return Class;
  }
};

TEST(ClientDetection, MicrosoftJetAndTheMappingRules) {
  static const TRulesEnvironmentClass Class;
  TTestEnvironment Env(Class);
  SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  auto &C = static_cast<TRulesConnection &>(Conn(Dbc));
  // Near misses in case, trailing space, length and the empty name: only the exact text counts as
  // Microsoft Jet.
  for (StringView Other :
       {StringView(u"microsoft jet"), StringView(u"Microsoft Jet "), StringView(u"Microsoft"), StringView(u"")}) {
    C.DetectApplicationName(Other);
  }
  EXPECT_FALSE(Env.Object().IsClient(TClientFlag::cfMicrosoftJet));
  EXPECT_EQ(C.Rebuilds, 0);
  C.DetectApplicationName(u"Microsoft Jet");
  EXPECT_TRUE(Env.Object().IsClient(TClientFlag::cfMicrosoftJet));
  EXPECT_EQ(C.Rebuilds, 1);
  C.DetectApplicationName(u"Microsoft Jet");  // unchanged: no rebuild
  EXPECT_EQ(C.Rebuilds, 1);

  // DBeaver and the second SSMS form rebuild too; the other flags do not.
  Feed(Dbc, {23, 24, 81, 52, 105, 17});
  EXPECT_EQ(C.Rebuilds, 1);
  // Without the restart the detectors would still carry their state from the sequence just fed,
  // and DBeaver's would not be judged from its first step.
  C.ResetClientDetection();
  Feed(Dbc, {77, 1, 23, 24, 81, 6, 7});
  EXPECT_EQ(C.Rebuilds, 2);
  C.ResetClientDetection();
  Feed(Dbc, Concat({SmsSteps, {23, 24, 46, 17, 93}}));
  // One more, not two: the sequence completes both SSMS forms, but the first asks for no rebuild.
  EXPECT_EQ(C.Rebuilds, 3);
  EXPECT_EQ(Flags(Env.Object()), unsigned{fFileMaker | fDBeaver | fSMS0 | fSMS});
  // SSMS outranks FileMaker for the DBMS name; its name is the environment's own.
  EXPECT_EQ(GetInfoText(Dbc, SQL_DBMS_NAME), "Redshift");
}

}  // namespace
}  // namespace qn
