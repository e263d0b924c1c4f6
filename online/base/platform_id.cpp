/*
 * Judges an id's form from its bit fields alone.
 */
#include "online/base/platform_id.h"

bool PlatformUniqueId::IsValid() const {
  if (Value == 0) return false;
  const uint32_t Kind = GetKind();
  const int32_t Realm = GetRealm();
  if (Kind < 1 || Kind > 10 || Realm < 1 || Realm > 4) return false;
  if (Kind == 1) return GetInstance() == 1 && GetAccount() != 0;
  if (Kind == 7) return GetInstance() == 0 && GetAccount() != 0;
  if (Kind == 3) return GetAccount() != 0;
  // Kinds 2, 4 to 6 and 8 to 10 may have account 0.
  return true;
}
