// The Windows registry as this platform has it: there is none, so every key is missing. Code
// written against the registry reads through this class and takes the paths it has for a
// missing key.
#pragma once

#include "runtime/System.h"

namespace qn {

// TRegistryRoot: the predefined roots (HKEY_CURRENT_USER, ...).
enum class TRegistryRoot : uint8_t { CurrentUser, LocalMachine, ClassesRoot, Users, CurrentConfig };

class TRegistry {
 public:
  TRegistry() = default;
  TRegistryRoot RootKey() const { return FRootKey; }
  void SetRootKey(TRegistryRoot Value);
  // OpenKeyReadOnly / KeyExists: false, as no key exists here.
  [[nodiscard]] bool OpenKeyReadOnly(StringView Key);
  [[nodiscard]] bool KeyExists(StringView Key) const;
  bool HasOpenKey() const { return FOpen; }
  void CloseKey() { FOpen = false; }
  // ValueExists / ReadBinaryData: false and nothing read without an open key.
  [[nodiscard]] bool ValueExists(StringView Name) const;
  [[nodiscard]] bool ReadBinaryData(StringView Name, TBytes &Out) const;

 private:
  TRegistryRoot FRootKey = TRegistryRoot::CurrentUser;
  bool FOpen = false;
};

}  // namespace qn
