// Recognition of client applications from the first SQLGetInfoW calls of a connection:
// each known application asks for a fixed sequence of info types right after connecting.
#pragma once

#include <sql.h>

#include <array>
#include <span>

#include "runtime/System.h"

namespace qn {

// TClientFlag: the environment flag a detector sets.
enum class TClientFlag : Byte { cfMicrosoftSMS_0, cfMicrosoftSMS, cfTableau, cfAlteryx, cfFileMaker, cfDBeaver, cfAltovaMapForce };

// TMismatchPolicy: how a detector treats an info type that is not the next one expected.
enum class TMismatchPolicy : Byte {
  mpIgnore,           // stray types are skipped, any number of them
  mpOneBetweenMatches,  // one stray type between two matches; then waits for one more type
  mpOneInTotal,       // one stray type over the whole sequence
  mpNone,             // the sequence must be exactly the first calls
};

// TClientDetectionSequence: one detector. With mpOneBetweenMatches the flag is set only
// when FinalType is asked after the whole sequence matched.
struct TClientDetectionSequence {
  TClientFlag Flag;
  TMismatchPolicy Policy;
  std::span<const SQLUSMALLINT> Sequence;
  SQLUSMALLINT FinalType;
};

// ClientDetectionSequences: the eight detectors, in the order they run for each call.
extern const std::array<TClientDetectionSequence, 8> ClientDetectionSequences;

// TClientDetectors: the position and failure counters of every detector for one
// connection. A position of -1 means the detector has finished (matched or gave up).
class TClientDetectors {
 public:
  struct TState {
    Integer Position = 0;
    Integer Failures = 0;
  };

  // Reset: every detector starts again with the next call.
  void Reset() noexcept { FStates = {}; }
  // Detect: feeds one info type to every detector in order and calls Found(flag) for each
  // detector that completes with it.
  template <typename TFound>
  void Detect(SQLUSMALLINT InfoType, TFound &&Found) {
    for (size_t I = 0; I < ClientDetectionSequences.size(); ++I) {
      if (Step(ClientDetectionSequences[I], FStates[I], InfoType)) {
        Found(ClientDetectionSequences[I].Flag);
      }
    }
  }
  const TState &State(size_t Index) const { return FStates.at(Index); }

  // Step: advances one detector with InfoType; true when it has just recognised its client.
  static bool Step(const TClientDetectionSequence &Detector, TState &State, SQLUSMALLINT InfoType) noexcept;

 private:
  std::array<TState, ClientDetectionSequences.size()> FStates{};
};

// MicrosoftJetClientName: the value of connection attribute 30002 by which Microsoft Jet
// names itself; compared with the same letter case.
inline constexpr char16_t MicrosoftJetClientName[] = u"Microsoft Jet";
constexpr SQLINTEGER ClientApplicationAttribute = 30002;

}  // namespace qn
