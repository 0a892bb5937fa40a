/*
 * Recognises applications by the order in which they ask for info types and turns that into
 * behaviour switches. A connection feeds each info type to its detectors; Step moves one detector
 * along its sequence, and a completed one reaches MarkClient, which marks the environment and may
 * reset the connection's type mapping. An application name takes the same last step without a
 * sequence. The detectors' state lives with the connection, while the marks live on the
 * environment.
 */
#include "odbc/handles/ODBCClientDetection.h"

#include <algorithm>

#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCEnvironment.h"

namespace qn {

namespace {

// SQL Server Management Studio: the first steps are asked by every version, the second
// form goes on with four more and then, some time later, SQL_QUOTED_IDENTIFIER_CASE.
constexpr SQLUSMALLINT SmsA[] = {23, 24, 81, 79, 83, 78, 81, 72, 82, 44, 43, 144, 150, 167, 146, 151, 168, 111, 16};
constexpr SQLUSMALLINT SmsB[] = {23,  24,  81,  79,  83,  78,  81, 72, 82, 44, 43, 144,
                                 150, 167, 146, 151, 168, 111, 16, 23, 24, 46, 17};
constexpr SQLUSMALLINT Tableau[] = {23, 24, 81, 46, 23, 17, 18, 7, 152, 118, 92};
constexpr SQLUSMALLINT Alteryx1[] = {23, 24, 81, 111, 39, 29, 17, 18, 13, 16, 6};
constexpr SQLUSMALLINT Alteryx2[] = {23, 24, 81, 1750, 6, 1, 17, 23, 24, 81};
constexpr SQLUSMALLINT FileMaker[] = {23, 24, 81, 52, 105, 17};
constexpr SQLUSMALLINT DBeaver[] = {77, 1, 23, 24, 81, 6, 7};
constexpr SQLUSMALLINT AltovaMapForce[] = {23, 24, 81, 18, 7, 17, 6, 47};

constexpr SQLUSMALLINT QuotedIdentifierCase = 93;

struct TClientProfile {
  TClientFlag Client;
  TClientBehaviour Behaviour;
};

// What each client needs. Jet misreads 64-bit integers; FileMaker picks its SQL dialect
// from the DBMS name and knows the PostgreSQL dialect's stand-in; Management Studio must
// see the server's own name; Tableau's VARCHAR casts need a type the server takes.
constexpr TClientProfile ClientProfiles[] = {
    {TClientFlag::cfMicrosoftSMS_0, {}},
    {TClientFlag::cfMicrosoftSMS, {.DbmsName = TDbmsNameForm::dnStrict, .RebuildsTypeMapping = true}},
    {TClientFlag::cfTableau, {.ReplacesVarcharCasts = true}},
    {TClientFlag::cfAlteryx, {}},
    {TClientFlag::cfFileMaker, {.DbmsName = TDbmsNameForm::dnDialect}},
    {TClientFlag::cfDBeaver, {.RebuildsTypeMapping = true}},
    {TClientFlag::cfAltovaMapForce, {}},
    {TClientFlag::cfMicrosoftJet, {.NumericForBigInt = true, .RebuildsTypeMapping = true}},
};

// ClientBehaviourOf indexes the table by flag value, so row n must describe the flag with value n.
// A row out of place stops the build; a flag added at the end without its row does not, and would
// index past the table.
static_assert([] {
  for (size_t I = 0; I < std::size(ClientProfiles); ++I) {
    if (static_cast<size_t>(ClientProfiles[I].Client) != I) {
      return false;
    }
  }
  return true;
}());

}  // namespace

TClientBehaviour ClientBehaviourOf(TClientFlag Client) noexcept {
  return ClientProfiles[static_cast<size_t>(Client)].Behaviour;
}

TClientBehaviour ClientBehaviour(TClientSet Clients) noexcept {
  TClientBehaviour Result;
  for (const TClientProfile &P : ClientProfiles) {
    if ((Clients & ClientBit(P.Client)) == 0) {
      continue;
    }
    // The later form wins: FileMaker's dnDialect with Management Studio's dnStrict gives dnStrict.
    // The other fields are plain switches, which one client is enough to turn on.
    Result.DbmsName = std::max(Result.DbmsName, P.Behaviour.DbmsName);
    Result.NumericForBigInt = Result.NumericForBigInt || P.Behaviour.NumericForBigInt;
    Result.ReplacesVarcharCasts = Result.ReplacesVarcharCasts || P.Behaviour.ReplacesVarcharCasts;
    Result.RebuildsTypeMapping = Result.RebuildsTypeMapping || P.Behaviour.RebuildsTypeMapping;
  }
  return Result;
}

bool ClientOfApplicationName(StringView Name, TClientFlag &Client) noexcept {
  if (Name == MicrosoftJetClientName) {
    Client = TClientFlag::cfMicrosoftJet;
    return true;
  }
  return false;
}

const std::array<TClientDetectionSequence, 8> ClientDetectionSequences = {{
    {TClientFlag::cfMicrosoftSMS_0, TMismatchPolicy::mpIgnore, SmsA, 0},
    {TClientFlag::cfMicrosoftSMS, TMismatchPolicy::mpOneBetweenMatches, SmsB, QuotedIdentifierCase},
    {TClientFlag::cfTableau, TMismatchPolicy::mpOneInTotal, Tableau, 0},
    {TClientFlag::cfAlteryx, TMismatchPolicy::mpNone, Alteryx1, 0},
    {TClientFlag::cfAlteryx, TMismatchPolicy::mpNone, Alteryx2, 0},
    {TClientFlag::cfFileMaker, TMismatchPolicy::mpNone, FileMaker, 0},
    {TClientFlag::cfDBeaver, TMismatchPolicy::mpNone, DBeaver, 0},
    {TClientFlag::cfAltovaMapForce, TMismatchPolicy::mpNone, AltovaMapForce, 0},
}};

// Position is the index of the next expected type. A type that does not fit is not tried again as
// the first of the sequence: a detector with mpNone that sees 23, 23 has given up, even if 24, 81
// follow.
bool TClientDetectors::Step(const TClientDetectionSequence &Detector, TState &State, SQLUSMALLINT InfoType) noexcept {
  if (State.Position < 0) {
    return false;
  }
  const auto Length = static_cast<Integer>(Detector.Sequence.size());
  if (State.Position >= Length) {
    // Only the waiting form gets here: the whole sequence matched, the final type is due.
    if (InfoType == Detector.FinalType) {
      State.Position = -1;
      return true;
    }
    // Other types met while waiting neither count as failures nor end the wait.
    return false;
  }
  if (InfoType == Detector.Sequence[static_cast<size_t>(State.Position)]) {
    ++State.Position;
    if (Detector.Policy == TMismatchPolicy::mpIgnore || Detector.Policy == TMismatchPolicy::mpOneBetweenMatches) {
      // mpOneInTotal keeps its count through matches: for Tableau, 23, 99, 24 leaves Failures at
      // 1, and one more stray type ends it.
      State.Failures = 0;
    }
    if (State.Position == Length && Detector.Policy != TMismatchPolicy::mpOneBetweenMatches) {
      State.Position = -1;
      return true;
    }
    return false;
  }
  switch (Detector.Policy) {
    case TMismatchPolicy::mpIgnore:
      break;
    case TMismatchPolicy::mpOneBetweenMatches:
      // With SmsB, 23, 99, 24, 99, 81 goes on, since a match follows each stray type, while 23,
      // 99, 99 gives up.
      if (State.Failures >= 1) {
        State.Position = -1;
      } else {
        ++State.Failures;
      }
      break;
    case TMismatchPolicy::mpOneInTotal:
      ++State.Failures;
      if (State.Failures > 1) {
        State.Position = -1;
      }
      break;
    case TMismatchPolicy::mpNone:
      State.Position = -1;
      break;
  }
  return false;
}

void TODBCConnection::DetectClients(SQLUSMALLINT InfoType) {
  FDetectors.Detect(InfoType, [this](TClientFlag Client) { MarkClient(Client); });
}

void TODBCConnection::DetectApplicationName(StringView Value) {
  TClientFlag Client{};
  if (ClientOfApplicationName(Value, Client)) {
    MarkClient(Client);
  }
}

// Marks are only ever set, so "changed" means "was not marked before".
void TODBCConnection::MarkClient(TClientFlag Client) {
  // The mark comes first, so a client already marked on the environment does not clear the mapping
  // rules again.
  if (Environment().MarkClient(Client) && ClientBehaviourOf(Client).RebuildsTypeMapping) {
    InitDataTypeMapRules();
  }
}

}  // namespace qn
