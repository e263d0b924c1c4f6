#pragma once
// What several sprite test files share.
#include <gtest/gtest.h>

#include "host/objects/object_paths.h"
#include "sprites/sprite_components.h"

// The terrain's default rule list comes from this path; it is stored once,
// before the first terrain component of the test process is made (every
// fixture that makes one calls this first).
inline void StoreDefaultRuleList() {
  static const bool Stored = [] {
    ReflectedObject* Rules = ConstructObject(GetModuleRootClass(), nullptr, DefaultTerrainRuleListPath);
    ConstructObject<SpriteModuleEntryList>(Rules, u"DefaultTerrainRules");
    return SavePackageToStore(Rules);
  }();
  ASSERT_TRUE(Stored);
}
