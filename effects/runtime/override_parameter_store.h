#pragma once
// The store of parameters set from outside an effect (the asset's exposed
// parameters, a component's overrides). Every stored name carries a fixed
// five-character prefix, so that these never collide with built-in
// parameters; callers may use either form, and a map from the plain form to
// the stored variable translates every look-up.
#include <cstdint>

#include "core/containers/hash_map.h"
#include "effects/runtime/variable_store.h"

class Archive;
struct PropertyTag;

inline constexpr const char16_t* OverrideParameterPrefix = u"User.";
inline constexpr int32_t OverrideParameterPrefixLength = 5;

class OverrideParameterStore : public VariableStore {
 public:
  bool AddVariable(const VmVariable& Variable, bool CreateObject, bool Commit, int32_t* Slot = nullptr) override;
  bool RemoveVariable(const VmVariable& Variable) override;
  void Reset(bool Unbind) override;
  void Empty(bool Unbind) override;
  void InitFrom(const VariableStore* Other, bool Commit) override;
  int32_t* FindVariable(const VmVariable& Variable) override;

  void RebuildNameMap();

  // Loads data saved as a plain store (the type this one was stored as
  // before it carried the prefix map): true when Tag describes a struct
  // value of that type and the store was replaced by the loaded one. Stored
  // data that does not load, or whose entries lie outside its own arrays,
  // sets Ar's error flag and leaves the store as it was (the result is then
  // false).
  bool ConvertFromStoreTag(const PropertyTag& Tag, Archive& Ar);
  // The struct name of the older stored type.
  static InternedName GetOlderStoreTypeName();
  // Variable without the prefix (a plain copy when it has none).
  static VmVariable StripPrefix(const VmVariable& Variable);
  static bool HasPrefix(const VmVariable& Variable);

  VariablePairMap NameMap;

 private:
  // The stored variable Variable names, in either form.
  VmVariable Translate(const VmVariable& Variable) const;
};
