/*
 * Builds the lookup tables that describe the well-known attributes: lists, aliases, descriptions,
 * defaults, counterparts and metadata. The constant rows refer to attributes by index into
 * WellKnownAttributes, and the fill functions turn them into the global lists and maps.
 * BuildStaticAttributeVariableMaps is the entry point; a mutex admits one builder at a time and an
 * atomic flag lets later callers return at once. The attributes must have been named before a
 * build does anything. ResetStaticAttributeTables empties the tables so that the next call builds
 * them afresh.
 */
#include "effects/runtime/attribute_tables.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/math/quaternion_math.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/text/text.h"

// These tables are plain globals, and the mutex below covers only building and resetting. Code has
// to call BuildStaticAttributeVariableMaps before reading them, and a reset must not run while
// they are being read.
VmVariableArray StaticAttributeListA;
VmVariableArray StaticAttributeListB;
VmVariableArray StaticAttributeListC;
VmVariableArray StaticAttributeListD;
VmVariableArray StaticAttributeListE;
NameVariableMap AttributeAliasMap;
VariableTextMap AttributeDescriptionMapA;
VariableTextMap AttributeDescriptionMapD;
VariableStringMap AttributeDefaultTextMap;
VariablePairMap AttributeDefaultValueMap;
VariablePairMap AttributeCounterpartMap;
VariableMetadataMap AttributeMetadataMap;

VmVariable& CopyVariableWithNameSuffix(VmVariable& Out, const VmVariable& Source) {
  VmVariable::CopyConstruct(Out, Source);
  // The value is assigned separately when the copy constructor brought none across, so the result
  // carries the source's value in either case.
  if (Source.Value.GetCount() && !Out.Value.GetCount()) Out.Value = Source.Value;
  String Text = Source.Name.ToString();
  Text.Append(AttributeCounterpartSuffix);
  Out.Name = InternedName(Text.GetText());
  return Out;
}

namespace {

// What the tables say about the attributes, all in one place: which
// attributes each list and map holds, in insertion order, and the texts and
// constants the module shows for them.

constexpr int32_t ListA[] = {0,  1,  2,  3,  4,  9,  5,  6,  7,  8,  10, 11, 12, 13, 14, 15, 16, 18, 19,
                             17, 20, 21, 22, 23, 24, 26, 27, 28, 29, 30, 31, 25, 32, 33, 34, 35, 37, 41};
constexpr int32_t ListB[] = {74};
constexpr int32_t ListC[] = {33, 34, 35, 36, 72};
// The order here is the order in which metadata is later added, and membership decides which
// attributes get any: 64 and 66 have a description and a default below but are not listed, so no
// metadata entry is made for them.
constexpr int32_t ListD[] = {42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55,
                             56, 57, 58, 59, 61, 60, 62, 63, 67, 68, 69, 70, 71, 73};
constexpr int32_t ListE[] = {43, 42};

struct AliasRow {
  const char16_t* Alias;
  int32_t Attribute;
};
// Two passes: the short names, then the older spellings (of which two
// repeat a short name for the same attribute).
constexpr AliasRow Aliases[] = {
    {u"DeltaTime", 0},          {u"InvDeltaTime", 1},        {u"Owner.Position", 4},
    {u"Owner.Velocity", 5},     {u"Owner.Scale", 6},         {u"Owner.XAxis", 7},
    {u"Owner.YAxis", 8},        {u"Owner.Rotation", 10},     {u"Owner.LocalToWorld", 11},
    {u"Owner.WorldToLocal", 12}, {u"Owner.LocalToWorldT", 13}, {u"Owner.WorldToLocalT", 14},
    {u"Owner.LocalToWorldNS", 15}, {u"Owner.WorldToLocalNS", 16}, {u"ExecutionCount", 21},
    {u"System.SpawnScale", 32}, {u"System.CompletedOnce", 33}, {u"System.LoopDuration", 38},
    {u"System.WarmupTime", 39}, {u"System.CullDistance", 40}, {u"System.ActiveEmitters", 41},
    // second pass
    {u"Engine.DT", 0},          {u"System.SpawnScale", 32},  {u"System.CompletedOnce", 33},
    {u"System.State", 37},      {u"System.RandomSeed", 34},  {u"System.Paused", 35},
    {u"Engine.OwnerPosition", 4}, {u"Engine.OwnerVelocity", 5}, {u"Engine.OwnerScale", 6},
    {u"Engine.OwnerXAxis", 7},  {u"Engine.OwnerYAxis", 8},   {u"Engine.OwnerRotation", 10},
    {u"Engine.OwnerTransform", 11}, {u"Engine.OwnerInverse", 12}, {u"Engine.OwnerTransformT", 13},
    {u"Engine.OwnerInverseT", 14}, {u"Engine.Executions", 21}, {u"Engine.LoopDuration", 38},
    {u"Engine.WarmupTime", 39}, {u"Engine.CullDistance", 40}, {u"Engine.ActiveEmitters", 41},
    {u"Engine.InvDT", 1},
};

// Every description shares its middle literal.
constexpr const char16_t* DescriptionKey = u"AttributeDescription";
struct DescriptionRow {
  int32_t Attribute;
  const char16_t* Namespace;
  const char16_t* Text;
};
constexpr DescriptionRow DescriptionsA[] = {
    {0, u"Engine", u"Time since the last frame, in seconds."},
    {1, u"Engine", u"The reciprocal of the time since the last frame."},
    {2, u"Engine", u"Game time in seconds."},
    {3, u"Engine", u"Real time in seconds, not scaled or paused."},
    {31, u"System", u"The level-of-detail factor of the system."},
    {25, u"System", u"The number of emitters still alive."},
    {4, u"Owner", u"The owner's position in world space."},
    {9, u"Owner", u"The owner's Z axis in world space."},
    {5, u"Owner", u"The owner's velocity in world space."},
    {6, u"Owner", u"The owner's scale."},
    {7, u"Owner", u"The owner's X axis in world space."},
    {8, u"Owner", u"The owner's Y axis in world space."},
    {10, u"Owner", u"The owner's rotation."},
    {11, u"Owner", u"The owner's local-to-world matrix."},
    {12, u"Owner", u"The owner's world-to-local matrix."},
    {13, u"Owner", u"The owner's local-to-world matrix, transposed."},
    {14, u"Owner", u"The owner's world-to-local matrix, transposed."},
    {15, u"Owner", u"The owner's local-to-world matrix without scale."},
    {16, u"Owner", u"The owner's world-to-local matrix without scale."},
    {17, u"Owner", u"Seconds since the owner was last drawn."},
    {18, u"Owner", u"The distance used to pick the level of detail."},
    {19, u"Owner", u"The level-of-detail distance as a fraction of the cull distance."},
    {20, u"Owner", u"The execution state of the owner."},
    {21, u"Engine", u"The number of instances this script runs for."},
    {22, u"Emitter", u"The number of live particles."},
    {23, u"Emitter", u"The number of particles spawned so far."},
    {24, u"Emitter", u"The scale applied to spawn counts."},
    {26, u"System", u"The number of emitters of the system."},
    {27, u"System", u"The number of instances of the system."},
    {28, u"System", u"The number of ticks since the system started."},
    {29, u"System", u"The age of the system in seconds."},
    {30, u"System", u"The time scale of the system."},
};
// A named constant, so that the four rows using it hold the same pointer; FillDescriptions
// compares pointers, and equal literals written out separately need not share an address.
constexpr const char16_t* DynamicParameterText = u"A free value handed to the particle's material.";
constexpr DescriptionRow DescriptionsD[] = {
    {44, u"Particles", u"The particle's position."},
    {45, u"Particles", u"The particle's velocity."},
    {46, u"Particles", u"The particle's colour."},
    {47, u"Particles", u"The sprite's rotation in degrees."},
    {48, u"Particles", u"The particle's age divided by its lifetime."},
    {49, u"Particles", u"The sprite's size."},
    {50, u"Particles", u"The direction the sprite faces."},
    {51, u"Particles", u"The direction the sprite is aligned to."},
    {52, u"Particles", u"The sub-image of the flipbook shown."},
    {53, u"Particles", DynamicParameterText},
    {54, u"Particles", DynamicParameterText},
    {55, u"Particles", DynamicParameterText},
    {56, u"Particles", DynamicParameterText},
    {57, u"Particles", u"The particle's scale."},
    {58, u"Particles", u"The particle's lifetime in seconds."},
    {59, u"Particles", u"The mesh particle's orientation."},
    {61, u"Particles", u"A random value for the material."},
    {60, u"Particles", u"The scale of the texture coordinates."},
    {62, u"Particles", u"The offset towards the camera."},
    {63, u"Particles", u"The light's radius."},
    {64, u"Particles", u"The light's falloff exponent."},
    {66, u"Particles", u"How much the light scatters in fog."},
    {73, u"Emitter", u"The execution state of the emitter."},
    {67, u"Particles", u"The ribbon the particle belongs to."},
    {68, u"Particles", u"The ribbon's width."},
    {69, u"Particles", u"The ribbon's twist in degrees."},
    {70, u"Particles", u"The direction the ribbon faces."},
    {71, u"Particles", u"The particle's order along its ribbon."},
    {43, u"Particles", u"The particle's unique identifier."},
    {42, u"System", u"The system's quality level."},
};

// The four texts several defaults share.
constexpr const char16_t* ZeroText = u"0.0";                  // L1
constexpr const char16_t* XAxisText = u"(1.0, 0.0, 0.0)";     // L2
constexpr const char16_t* OneVectorText = u"(1.0, 1.0, 1.0, 1.0)";  // L3
constexpr const char16_t* NoneText = u"None";                 // L4
// The colour's default: grey level and alpha, and the text's format.
constexpr double ColourGrey = 1.0;
constexpr double ColourAlpha = 1.0;
constexpr const char16_t* ColourFormat = u"(R=%f,G=%f,B=%f,A=%f)";
constexpr float DefaultVector4[4] = {1, 1, 1, 1};  // D4

// Selects where the 16 default bytes come from: the row's own lanes, the shared vector of ones,
// DefaultRotation, or bytes of 0xFF, which read as -1 in an int32. OwnerPosition is different, as
// its default is another attribute instead of bytes.
enum class DefaultKind : uint8_t { Lanes, Vector4, Rotation, AllBits, OwnerPosition };
// Text goes to the text map and Lanes to the value map; nothing compares the two, so a change to
// one must be made to the other. Row 49 has the text (50.0, 50.0) and the lanes 50 and 50. Lanes
// is read for the kind of that name alone.
struct DefaultRow {
  int32_t Attribute;
  const char16_t* Text;  // null: made from the attribute (44, 46)
  DefaultKind Kind;
  float Lanes[4];
};
// The attributes with a counterpart and a default, in insertion order.
constexpr DefaultRow Defaults[] = {
    {44, nullptr, DefaultKind::OwnerPosition, {}},
    {45, u"(0.0, 0.0, 0.0)", DefaultKind::Lanes, {0, 0, 0}},
    {46, nullptr, DefaultKind::Vector4, {}},
    {47, ZeroText, DefaultKind::Lanes, {0}},
    {48, ZeroText, DefaultKind::Lanes, {0}},
    {49, u"(50.0, 50.0)", DefaultKind::Lanes, {50, 50}},
    {50, XAxisText, DefaultKind::Lanes, {1, 0, 0}},
    {51, XAxisText, DefaultKind::Lanes, {1, 0, 0}},
    {52, ZeroText, DefaultKind::Lanes, {0}},
    {53, OneVectorText, DefaultKind::Vector4, {}},
    {54, OneVectorText, DefaultKind::Vector4, {}},
    {55, OneVectorText, DefaultKind::Vector4, {}},
    {56, OneVectorText, DefaultKind::Vector4, {}},
    {57, u"(1.0, 1.0, 1.0)", DefaultKind::Lanes, {1, 1, 1}},
    {58, u"1.0", DefaultKind::Lanes, {1}},
    {59, u"(0.0, 0.0, 0.0, 1.0)", DefaultKind::Rotation, {}},
    {61, ZeroText, DefaultKind::Lanes, {0}},
    {60, u"(1.0, 1.0)", DefaultKind::Lanes, {1, 1}},
    {62, ZeroText, DefaultKind::Lanes, {0}},
    {63, u"100.0", DefaultKind::Lanes, {100}},
    {64, u"1.0", DefaultKind::Lanes, {1}},
    {66, ZeroText, DefaultKind::Lanes, {0}},
    {67, NoneText, DefaultKind::AllBits, {}},
    {68, u"1.0", DefaultKind::Lanes, {1}},
    {69, ZeroText, DefaultKind::Lanes, {0}},
    {70, u"(0.0, 0.0, 1.0)", DefaultKind::Lanes, {0, 0, 1}},
    {71, NoneText, DefaultKind::Lanes, {0}},
};

const VmVariable& Attribute(int32_t Index) { return WellKnownAttributes[Index]; }

template <size_t N>
void FillList(VmVariableArray& List, const int32_t (&Attributes)[N]) {
  // A filled list is left alone, so a second pass adds no duplicates.
  if (!List.IsEmpty()) return;
  for (int32_t Index : Attributes) List.Add(VmVariable(Attribute(Index)));
}

template <size_t N>
void FillDescriptions(VariableTextMap& Map, const DescriptionRow (&Rows)[N]) {
  if (!Map.IsEmpty()) return;
  // Rows that show the same literal share one text.
  const char16_t* LastText = nullptr;
  DisplayText Shared;
  for (const DescriptionRow& Row : Rows) {
    // Only the row before is compared, so 53 to 56 share one text because they stand together. The
    // namespace is not looked at, so such rows must have the same one.
    if (Row.Text != LastText) {
      DisplayText::InitFromLiterals(Shared, Row.Namespace, DescriptionKey, Row.Text);
      LastText = Row.Text;
    }
    AddRefCountedValue(Map, Attribute(Row.Attribute), Shared);
  }
}

void FillDefaults() {
  // The text map stands for both maps filled here. They must be emptied together, or the value map
  // would be filled a second time or not at all.
  if (!AttributeDefaultTextMap.IsEmpty()) return;
  for (const DefaultRow& Row : Defaults) {
    const VmVariable& Key = Attribute(Row.Attribute);
    String Text;
    // Attribute 44 has no constant default: its text is the name of attribute 4, and its value
    // entry is attribute 4 itself.
    if (Row.Kind == DefaultKind::OwnerPosition) {
      Text = Attribute(4).Name.ToString();
    } else if (Row.Text) {
      Text = String(Row.Text);
    } else {
      // Reached by row 46 alone, which has neither a text nor the OwnerPosition kind.
      FormatString(Text, ColourFormat, ColourGrey, ColourGrey, ColourGrey, ColourAlpha);
    }
    AddEntry64(AttributeDefaultTextMap, Key, Text);

    if (Row.Kind == DefaultKind::OwnerPosition) {
      AddVariablePairHashed(AttributeDefaultValueMap, Key, Attribute(4));
      continue;
    }
    uint8_t Bytes[16] = {};
    switch (Row.Kind) {
      case DefaultKind::Lanes: std::memcpy(Bytes, Row.Lanes, sizeof(Row.Lanes)); break;
      case DefaultKind::Vector4: std::memcpy(Bytes, DefaultVector4, sizeof(DefaultVector4)); break;
      case DefaultKind::Rotation: std::memcpy(Bytes, &DefaultRotation, sizeof(DefaultRotation)); break;
      case DefaultKind::AllBits: std::memset(Bytes, 0xFF, sizeof(Bytes)); break;
      case DefaultKind::OwnerPosition: break;
    }
    VmVariable Scratch;
    // Key refers to the shared attribute, so the default is written into a copy. AllocateValue has
    // to run before the size is read, because the size is taken from the value it sets up.
    Scratch = Key;
    Scratch.AllocateValue();
    // Every default type is at most four lanes; a larger one keeps zeros
    // past them rather than reading beyond the row.
    const int32_t Size = Scratch.Value.GetCount() < int32_t(sizeof(Bytes)) ? Scratch.Value.GetCount()
                                                                          : int32_t(sizeof(Bytes));
    // The type's size decides how many lanes count: an 8-byte value takes 50 and 50 from row 49
    // and none of the zeros after them. A value of size zero is not written to, but the attribute
    // still gets its entry in the map.
    if (Size > 0) std::memcpy(Scratch.Value.GetData(), Bytes, size_t(Size));
    AddVariablePairHashed(AttributeDefaultValueMap, Key, Scratch);
  }
}

void FillMetadata(const VmVariableArray& List, const VariableTextMap& Descriptions) {
  for (const VmVariable& Listed : List) {
    TwoSetRecord Record;
    TwoSetRecord::Construct(Record);
    const int32_t Found = FindInVariableHashMap(Descriptions, Listed);
    // A negative index means the attribute has no row. Attribute 32, for example, is in list A but
    // has no description, so its record gets an empty text.
    if (Found >= 0 && !Descriptions.GetPair(Found).Value.IsEmpty()) {
      Record.Description = Descriptions.GetPair(Found).Value;
    } else {
      DisplayText::InitEmpty(Record.Description);
    }
    AddMetadataEntry(AttributeMetadataMap, Listed, Record);
  }
}

// The order matters for the metadata: lists A and D and both description maps have to be filled
// before FillMetadata reads them. Each step skips a table that already has entries.
void FillAllTables() {
  FillList(StaticAttributeListA, ListA);
  FillList(StaticAttributeListB, ListB);
  FillList(StaticAttributeListC, ListC);
  if (AttributeAliasMap.IsEmpty()) {
    for (const AliasRow& Row : Aliases) AddVariablePair(AttributeAliasMap, InternedName(Row.Alias), Attribute(Row.Attribute));
  }
  FillDescriptions(AttributeDescriptionMapA, DescriptionsA);
  FillList(StaticAttributeListD, ListD);
  if (AttributeCounterpartMap.IsEmpty()) {
    // Driven by the rows of Defaults, so adding a default also gives that attribute a counterpart.
    for (const DefaultRow& Row : Defaults) {
      VmVariable Counterpart;
      CopyVariableWithNameSuffix(Counterpart, Attribute(Row.Attribute));
      AddVariablePairHashed(AttributeCounterpartMap, Attribute(Row.Attribute), Counterpart);
    }
  }
  FillDefaults();
  FillDescriptions(AttributeDescriptionMapD, DescriptionsD);
  // The test stands here and not in FillMetadata, because the first call fills the map and a test
  // inside would then skip list A.
  if (AttributeMetadataMap.IsEmpty()) {
    FillMetadata(StaticAttributeListD, AttributeDescriptionMapD);
    FillMetadata(StaticAttributeListA, AttributeDescriptionMapA);
  }
  FillList(StaticAttributeListE, ListE);
}

// Becomes true only after all tables are filled. The release store and the acquire load make sure
// that a thread which reads true also sees their contents.
std::atomic<bool> TablesComplete{false};
std::mutex TablesBuilding;

}  // namespace

void BuildStaticAttributeVariableMaps() {
  if (TablesComplete.load(std::memory_order_acquire)) return;
  // Two first callers (start-up and a binding on another thread) would
  // otherwise fill the same tables at once.
  std::lock_guard<std::mutex> Lock(TablesBuilding);
  // A second look, since another thread may have finished the build while this one waited. Relaxed
  // is enough here, as taking the mutex already orders the two.
  if (TablesComplete.load(std::memory_order_relaxed)) return;
  // Before start-up has named the attributes there is nothing to key by.
  if (Attribute(44).Name.IsNone()) return;
  // The early return above leaves the flag false, so a call made before the attributes have names
  // changes nothing and a later one still builds.
  FillAllTables();
  TablesComplete.store(true, std::memory_order_release);
}

void ResetStaticAttributeTables() {
  std::lock_guard<std::mutex> Lock(TablesBuilding);
  // Every table is emptied, because each fill step skips one that still has entries and would keep
  // the old names and values.
  for (VmVariableArray* List : {&StaticAttributeListA, &StaticAttributeListB, &StaticAttributeListC,
                                &StaticAttributeListD, &StaticAttributeListE}) {
    List->Empty();
  }
  AttributeAliasMap.Empty();
  AttributeDescriptionMapA.Empty();
  AttributeDescriptionMapD.Empty();
  AttributeDefaultTextMap.Empty();
  AttributeDefaultValueMap.Empty();
  AttributeCounterpartMap.Empty();
  AttributeMetadataMap.Empty();
  // Without this the next call to the builder would return at its first check and leave the tables
  // empty.
  TablesComplete.store(false, std::memory_order_release);
}
