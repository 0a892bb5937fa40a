#include "odbc/handles/ODBCClientDetection.h"

#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCEnvironment.h"

namespace qn {

namespace {

// SQL Server Management Studio: the first steps are asked by every version, the second
// form goes on with four more and then, some time later, SQL_QUOTED_IDENTIFIER_CASE.
constexpr SQLUSMALLINT SmsA[] = {23, 24, 81, 79, 83, 78, 81, 72, 82, 44, 43, 144, 150, 167, 146, 151, 168, 111, 16};
constexpr SQLUSMALLINT SmsB[] = {23, 24, 81, 79, 83,  78,  81,  72,  82,  44, 43, 144,
                                 150, 167, 146, 151, 168, 111, 16, 23, 24, 46, 17};
constexpr SQLUSMALLINT Tableau[] = {23, 24, 81, 46, 23, 17, 18, 7, 152, 118, 92};
constexpr SQLUSMALLINT Alteryx1[] = {23, 24, 81, 111, 39, 29, 17, 18, 13, 16, 6};
constexpr SQLUSMALLINT Alteryx2[] = {23, 24, 81, 1750, 6, 1, 17, 23, 24, 81};
constexpr SQLUSMALLINT FileMaker[] = {23, 24, 81, 52, 105, 17};
constexpr SQLUSMALLINT DBeaver[] = {77, 1, 23, 24, 81, 6, 7};
constexpr SQLUSMALLINT AltovaMapForce[] = {23, 24, 81, 18, 7, 17, 6, 47};

constexpr SQLUSMALLINT QuotedIdentifierCase = 93;

}  // namespace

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
    return false;
  }
  if (InfoType == Detector.Sequence[static_cast<size_t>(State.Position)]) {
    ++State.Position;
    if (Detector.Policy == TMismatchPolicy::mpIgnore || Detector.Policy == TMismatchPolicy::mpOneBetweenMatches) {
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
  FDetectors.Detect(InfoType, [this](TClientFlag Flag) {
    switch (Flag) {
      case TClientFlag::cfMicrosoftSMS_0:
        SetIsMicrosoftSMS_0();
        break;
      case TClientFlag::cfMicrosoftSMS:
        SetIsMicrosoftSMS();
        break;
      case TClientFlag::cfTableau:
        SetIsTableau();
        break;
      case TClientFlag::cfAlteryx:
        SetIsAlteryx();
        break;
      case TClientFlag::cfFileMaker:
        SetIsFileMaker();
        break;
      case TClientFlag::cfDBeaver:
        SetIsDBeaver();
        break;
      case TClientFlag::cfAltovaMapForce:
        SetIsAltovaMapForce();
        break;
    }
  });
}

void TODBCConnection::DetectMicrosoftJet(StringView Value) {
  if (Value == MicrosoftJetClientName) {
    SetIsMicrosoftJet();
  }
}

// Flags are only ever set, so "changed" means "was not set before".

void TODBCConnection::SetIsMicrosoftJet() {
  if (!Environment().IsMicrosoftJet()) {
    Environment().SetMicrosoftJet();
    InitDataTypeMapRules();
  }
}

void TODBCConnection::SetIsMicrosoftSMS_0() { Environment().SetMicrosoftSMS_0(); }

void TODBCConnection::SetIsMicrosoftSMS() {
  if (!Environment().IsMicrosoftSMS()) {
    Environment().SetMicrosoftSMS();
    InitDataTypeMapRules();
  }
}

void TODBCConnection::SetIsTableau() { Environment().SetTableau(); }

void TODBCConnection::SetIsAlteryx() { Environment().SetAlteryx(); }

void TODBCConnection::SetIsFileMaker() { Environment().SetFileMaker(); }

void TODBCConnection::SetIsDBeaver() {
  if (!Environment().IsDBeaver()) {
    Environment().SetDBeaver();
    InitDataTypeMapRules();
  }
}

void TODBCConnection::SetIsAltovaMapForce() { Environment().SetAltovaMapForce(); }

}  // namespace qn
