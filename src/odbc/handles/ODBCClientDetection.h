// Recognition of client applications from the first SQLGetInfoW calls of a connection:
// each known application asks for a fixed sequence of info types right after connecting.
// The applications are named here only: the rest of the driver asks for the behaviour
// they need (TClientBehaviour).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <sql.h>

#include "runtime/System.h"

namespace qn {

// TClientFlag: a recognised client application, marked on the environment.
enum class TClientFlag : Byte {
  cfMicrosoftSMS_0,
  cfMicrosoftSMS,
  cfTableau,
  cfAlteryx,
  cfFileMaker,
  cfDBeaver,
  cfAltovaMapForce,
  cfMicrosoftJet,
};

// TClientSet: the clients marked, one bit per TClientFlag.
using TClientSet = uint32_t;
constexpr TClientSet ClientBit(TClientFlag Client) noexcept { return TClientSet{1} << static_cast<unsigned>(Client); }

// TDbmsNameForm: which DBMS name SQL_DBMS_NAME reports; a later form outranks an earlier
// one when clients asking for both were seen.
enum class TDbmsNameForm : Byte {
  dnServer,   // the environment class's DBMS name
  dnDialect,  // the name of a DBMS whose SQL dialect the client then writes
  dnStrict,   // the server's own name, whatever another client asked for
};

// TClientBehaviour: what the driver does differently for the clients seen.
struct TClientBehaviour {
  TDbmsNameForm DbmsName = TDbmsNameForm::dnServer;
  // Unscaled numerics of 10 to 18 digits stay numerics instead of becoming 64-bit
  // integers, which the client reads wrongly.
  bool NumericForBigInt = false;
  // Casts "AS VARCHAR" in statement text get the connection's replacement type.
  bool ReplacesVarcharCasts = false;
  // Marking the client rebuilds the data-type mapping rules.
  bool RebuildsTypeMapping = false;

  bool operator==(const TClientBehaviour &) const = default;
};

// ClientBehaviourOf: the behaviour one client asks for; ClientBehaviour: the union over a
// set (flags or-ed, the highest DBMS name form).
TClientBehaviour ClientBehaviourOf(TClientFlag Client) noexcept;
TClientBehaviour ClientBehaviour(TClientSet Clients) noexcept;

// TMismatchPolicy: how a detector treats an info type that is not the next one expected.
enum class TMismatchPolicy : Byte {
  mpIgnore,             // stray types are skipped, any number of them
  mpOneBetweenMatches,  // one stray type between two matches; then waits for one more type
  mpOneInTotal,         // one stray type over the whole sequence
  mpNone,               // the sequence must be exactly the first calls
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

// ClientOfApplicationName: the client that names itself Name through attribute 30002.
bool ClientOfApplicationName(StringView Name, TClientFlag &Client) noexcept;

}  // namespace qn
