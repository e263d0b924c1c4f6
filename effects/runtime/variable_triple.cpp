#include "effects/runtime/variable_triple.h"

#include <cstring>

#include "core/containers/string.h"
#include "effects/runtime/vm_type_registry.h"

VariablePairMap AttributeDefaultValueMap;
VariablePairMap AttributeCounterpartMap;

namespace {

// The attributes with a counterpart and a default, in insertion order, and
// the default's lanes (as 32-bit words of floats unless noted).
struct AttributeDefault {
  int32_t Attribute;
  float Lanes[4];
  bool AllBits = false;  // every word -1 (identifiers)
};

constexpr AttributeDefault Defaults[] = {
    {44, {}},  // the owner's position (attribute 4) itself
    {45, {0, 0, 0}},        {46, {1, 1, 1, 1}},     {47, {0}},       {48, {0}},       {49, {50, 50}},
    {50, {1, 0, 0}},        {51, {1, 0, 0}},        {52, {0}},       {53, {1, 1, 1, 1}}, {54, {1, 1, 1, 1}},
    {55, {1, 1, 1, 1}},     {56, {1, 1, 1, 1}},     {57, {1, 1, 1}}, {58, {1}},       {59, {0, 0, 0, 1}},
    {61, {0}},              {60, {1, 1}},           {62, {0}},       {63, {100}},     {64, {1}},
    {66, {0}},              {67, {}, true},         {68, {1}},       {69, {0}},       {70, {0, 0, 1}},
    {71, {0}},
};

}  // namespace

void BuildStaticAttributeVariableMaps() {
  // Before start-up has named the attributes there is nothing to key by.
  if (WellKnownAttributes[44].Name.IsNone()) return;
  if (AttributeCounterpartMap.IsEmpty()) {
    for (const AttributeDefault& Row : Defaults) {
      const VmVariable& Attribute = WellKnownAttributes[Row.Attribute];
      VmVariable Counterpart(Attribute);
      String Text = Attribute.Name.ToString();
      Text += AttributeCounterpartSuffix;
      Counterpart.Name = InternedName(Text.GetText());
      AttributeCounterpartMap.Add(VariableMapKey{Attribute}, std::move(Counterpart));
    }
  }
  if (AttributeDefaultValueMap.IsEmpty()) {
    for (const AttributeDefault& Row : Defaults) {
      const VmVariable& Attribute = WellKnownAttributes[Row.Attribute];
      if (Row.Attribute == 44) {
        AttributeDefaultValueMap.Add(VariableMapKey{Attribute}, VmVariable(WellKnownAttributes[4]));
        continue;
      }
      VmVariable Scratch;
      Scratch = Attribute;
      Scratch.AllocateValue();
      uint8_t Bytes[64] = {};
      if (Row.AllBits) {
        std::memset(Bytes, 0xFF, sizeof(Bytes));
      } else {
        std::memcpy(Bytes, Row.Lanes, sizeof(Row.Lanes));
      }
      const int32_t Size = Scratch.Value.GetCount() < int32_t(sizeof(Bytes)) ? Scratch.Value.GetCount() : int32_t(sizeof(Bytes));
      if (Size > 0) std::memcpy(Scratch.Value.GetData(), Bytes, size_t(Size));
      AttributeDefaultValueMap.Add(VariableMapKey{Attribute}, std::move(Scratch));
    }
  }
}

VariableTriple& VariableTriple::BuildForAttribute(VariableTriple& Out, const VmVariable& Attribute) {
  if (AttributeDefaultValueMap.IsEmpty()) BuildStaticAttributeVariableMaps();
  Out.Bound = Attribute;
  Out.DataSet = Attribute;
  if (const VmVariable* Counterpart = AttributeCounterpartMap.Find(VariableMapKey{Attribute})) {
    Out.DataSet = *Counterpart;
  }
  if (const VmVariable* Default = AttributeDefaultValueMap.Find(VariableMapKey{Attribute})) {
    Out.Default = *Default;
  } else {
    Out.Default = VmVariable(InternedName(), ObjectTypePair);
  }
  return Out;
}
