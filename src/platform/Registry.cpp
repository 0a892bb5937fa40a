/*
 * Answers registry lookups as if no key existed: opening fails, ReadBinaryData empties the
 * caller's buffer, and changing the root closes the open key.
 */
#include "platform/Registry.h"

namespace qn {

void TRegistry::SetRootKey(TRegistryRoot Value) {
  if (Value != FRootKey) {
    CloseKey();
    FRootKey = Value;
  }
}

bool TRegistry::OpenKeyReadOnly(StringView) {
  CloseKey();
  return false;
}

bool TRegistry::KeyExists(StringView) const { return false; }

bool TRegistry::ValueExists(StringView) const { return false; }

bool TRegistry::ReadBinaryData(StringView, TBytes &Out) const {
  Out.clear();
  return false;
}

}  // namespace qn
