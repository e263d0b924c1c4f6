/*
 * Sets up the settings, commands, name constants and strings of the effects runtime before main,
 * from one constant table. Small constexpr helpers build the rows, and a global object at the end
 * walks them from top to bottom, switching on Kind to decide which fields to read and what type
 * Target has. Names and strings are written straight into their globals. Settings and commands
 * yield a SettingEntry, which may get a change callback and is then held by a SettingRegistration
 * until exit.
 */
#include "effects/render/effects_runtime_declarations.h"

#include <memory>
#include <vector>

#include "effects/render/effects_runtime_module.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/debug_context.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/quality_level_mask.h"
#include "effects/runtime/renderer_settings.h"
#include "effects/runtime/runtime_module_settings.h"
#include "effects/runtime/variable_store.h"
#include "host/text/log_line.h"
#include "host/startup/modules.h"
#include "host/render/platform_features.h"
#include "host/startup/setting_holder.h"
#include "host/startup/settings.h"

// Empty until the table walk fills it. EffectsRuntimeModule registers its GPU simulation callable
// under this name at start-up and unregisters it under the same name at shut-down, so the value
// must not change in between.
InternedName GpuSimulationInterfaceName;
InternedName TraceSecondTag;
InternedName WaveformSampleFunctionName;
InternedName WaveformChannelCountFunctionName;
InternedName SpectrumSampleFunctionName;
InternedName SpectrumChannelCountFunctionName;
// One table row fills each index from 0 to 4, so a larger array needs further Text rows, or the
// new elements stay empty.
String AudioParameterPrefixes[5];
// The index is fixed by the table rows: 0 is Dot4 and 6 is IntegrateForceDrag. Raising
// ForceDragFunctionCount needs a matching Wide row for the new slot.
InternedName ForceDragFunctionNames[ForceDragFunctionCount];
InternedName PreviewGridEventNames[4];
InternedName ProviderRecordsEventName;

namespace {

// Only the address matters here: it is handed to RegisterModule together with the factory, and the
// factory ignores its argument.
uint8_t EffectsModuleRegistrant = 0;

// Constants of other modules' code.
InternedName AuxiliaryWideNames[26];
InternedName AuxiliaryNarrowNames[3];
String AuxiliaryWideString;

// Attached to the fx.DebugContexts row. The setting is bound to EffectDebugContextsEnabled as
// well, so this callback passes the entry's integer on to code that must act on a change and not
// just read the variable.
void DebugContextChanged(SettingEntry& Entry) { DebugContextScope::ChangeCallback(Entry.GetInt()); }
void QualityLevelChanged(SettingEntry& Entry) { OnQualityLevelSettingChanged(Entry.GetInt()); }

// The module's command: the registered VM types to the log.
void DumpRegisteredTypes() {
  // Goes through the live list by reference, so the output follows its order, and an empty list
  // logs nothing.
  for (const VmTypePair& Pair : RegisteredTypes) {
    String Line(u"VM type ");
    // A pair may have no type object. The test comes first because GetStructName is called through
    // that pointer.
    Line += Pair.TypeObject ? Pair.TypeObject->GetStructName().ToString() : String(u"(none)");
    // Kinds other than object and enum get no suffix, so an enum named X is logged as "VM type X
    // (enum)" and a pair of another kind as "VM type X".
    Line += Pair.TypeKind == VmTypeKindObject ? u" (object)" : Pair.TypeKind == VmTypeKindEnum ? u" (enum)" : u"";
    LogMessage(Line.GetText(), LogVerbosity::Display, u"Effects");
  }
}

using Kind = EffectsDeclarationKind;

// The helpers fill the fields of EffectsDeclaration by position, so a field added or moved in the
// struct means changing each of them and the rows written out with braces. Target stays null here
// because the runner itself supplies the registrant and the factory.
constexpr EffectsDeclaration Module(const char16_t* Name) {
  return {Kind::ModuleRegistration, Name, nullptr, 1, nullptr, nullptr, nullptr, nullptr, 0, false, nullptr};
}
// The runner makes nothing for this kind. The row lists the lock so that it is counted with the
// other declarations.
constexpr EffectsDeclaration Lock(CriticalSection* Target) {
  return {Kind::Lock, nullptr, nullptr, 4000, nullptr, Target, nullptr, nullptr, 0, false, nullptr};
}
// The text goes into NarrowText and Name stays null, the reverse of Wide. Target is stored as
// void*, so this typed parameter is the last point where the compiler checks that the row really
// points to an InternedName.
constexpr EffectsDeclaration Narrow(const char* Text, InternedName* Target, bool Outside = false) {
  return {Kind::NarrowName, nullptr, Text, 0, nullptr, Target, nullptr, nullptr, 0, Outside, nullptr};
}
constexpr EffectsDeclaration Wide(const char16_t* Text, InternedName* Target, bool Outside = false) {
  return {Kind::WideName, Text, nullptr, 0, nullptr, Target, nullptr, nullptr, 0, Outside, nullptr};
}
// Fills the same fields as Wide. Only Kind tells the runner to cast Target to String* and not to
// InternedName*, so the two helpers must not be swapped.
constexpr EffectsDeclaration Text(const char16_t* Text, String* Target, bool Outside = false) {
  return {Kind::WideString, Text, nullptr, 0, nullptr, Target, nullptr, nullptr, 0, Outside, nullptr};
}
// No default is passed, because the bound variable brings its own value. To mark a row as read
// outside, Flags and Changed must be written out too, as AUX_INT does with 0, nullptr, true.
constexpr EffectsDeclaration Int(const char16_t* Name, int32_t* Target, const char16_t* Help, uint32_t Flags = 0,
                                 void (*Changed)(SettingEntry&) = nullptr, bool Outside = false) {
  return {Kind::BoundInt32, Name, nullptr, Flags, Help, Target, Changed, nullptr, 0, Outside, nullptr};
}
// Takes no change callback, unlike Int, so the fourth argument is followed directly by Outside.
constexpr EffectsDeclaration Float(const char16_t* Name, float* Target, const char16_t* Help, uint32_t Flags = 0,
                                   bool Outside = false) {
  return {Kind::BoundFloat, Name, nullptr, Flags, Help, Target, nullptr, nullptr, 0, Outside, nullptr};
}

}  // namespace

// Rows take effect in the order written. The AUX macros build the text and the slot from one
// number: AUX_WIDE(3) gives the text EffectsAux3 and the target AuxiliaryWideNames[3]. Numbers 0
// to 24 and the separate row for slot 25 fill the 26 elements. The rows in braces need fields that
// the helpers leave empty: fx.MeshSecondaryPass has a default of 1 and a Target that is the
// address of a pointer, and the commands have a handler but no Target.
const EffectsDeclaration EffectsRuntimeDeclarations[] = {
    Module(EffectsRuntimeModuleName),
    Lock(&ThreadRecordLock),
    Narrow("TraceSecond", &TraceSecondTag),
    Narrow("SampleWaveform", &WaveformSampleFunctionName),
    Narrow("WaveformChannelCount", &WaveformChannelCountFunctionName),
    Narrow("SampleSpectrum", &SpectrumSampleFunctionName),
    Narrow("SpectrumChannelCount", &SpectrumChannelCountFunctionName),
    // 16, 13, 12, 13 and 13 code units with their terminators.
    Text(u"WaveformSamples", &AudioParameterPrefixes[0]),
    Text(u"ChannelCount", &AudioParameterPrefixes[1]),
    Text(u"SampleCount", &AudioParameterPrefixes[2]),
    Text(u"SpectrumBins", &AudioParameterPrefixes[3]),
    Text(u"FrequencyMin", &AudioParameterPrefixes[4]),
    Text(u"Unnamed", &DefaultContextText),  // 8 code units
    Wide(u"EffectsGpuSimulation", &GpuSimulationInterfaceName),
    Wide(u"Dot4", &ForceDragFunctionNames[0]),
    Wide(u"DoNothing", &ForceDragFunctionNames[1]),
    Wide(u"MatrixToQuaternion", &ForceDragFunctionNames[2]),
    Wide(u"EmitterLoopState", &ForceDragFunctionNames[3]),
    Wide(u"SpawnRate", &ForceDragFunctionNames[4]),
    Wide(u"SpawnBurst", &ForceDragFunctionNames[5]),
    Wide(u"IntegrateForceDrag", &ForceDragFunctionNames[6]),
    Wide(u"OnGetAxisCount", &PreviewGridEventNames[0]),
    Wide(u"OnApplyAxisValue", &PreviewGridEventNames[1]),
    Wide(u"OnSetCellLabels", &PreviewGridEventNames[2]),
    Wide(u"OnSetCellEffect", &PreviewGridEventNames[3]),
    Wide(u"OnReceiveRecords", &ProviderRecordsEventName),
    Int(u"fx.GpuSimulation", &GpuFeatureSetting, u"0: no effect simulates on the graphics processor"),
    Int(u"fx.GpuSimulationStrict", &GpuFeatureStrictSetting,
        u"0: the strict GPU test fails (effects that need every GPU feature run on the processor)"),
    Int(u"fx.DebugContexts", &EffectDebugContextsEnabled,
        u"Not 0: threads name the effect instance or batch they work on", 0, &DebugContextChanged),
    Int(u"fx.PoolFullScan", &PoolFullScan, u"Not 0: removing a component scans the whole pool"),
    Int(u"fx.ComponentTickGroup", &ComponentTickGroupSetting, u"The tick group components start in"),
    Int(u"fx.ComponentEndTickGroup", &ComponentEndTickGroupSetting, u"The tick group components end in"),
    Int(u"fx.SuppressEffects", &SuppressEffects, u"Not 0: no effect component activates"),
    Float(u"fx.PoolSweepInterval", &PoolSweepInterval, u"Seconds between sweeps of the component pool"),
    Float(u"fx.PoolMaxIdleTime", &PoolMaxIdleTime, u"Seconds a pooled component may stay unused"),
    Int(u"fx.Pooling", &PoolingEnabled, u"0: components are never pooled"),
    Int(u"fx.SceneProxyStaticData", &SceneProxyStaticData, u"Not 0: scene proxies keep their static data", 4),
    Int(u"fx.MeshRenderer", &MeshRendererEnabled, u"0: mesh renderers draw nothing"),
    Int(u"fx.RibbonRenderer", &RibbonRendererEnabled, u"0: ribbon renderers draw nothing"),
    Int(u"fx.RawVariableListCopy", &EffectsRawVariableListCopy,
        u"Not 0: parameter stores copy variable lists as raw bytes", 0x40),
    Int(u"fx.AllQualityLevels", &AllQualityLevelsSwitch, u"Not 0: quality masks answer for every level", 0x40),
    Int(u"fx.GpuEarlyStages", &GpuEarlyStagesEnabled, u"Not 0: GPU simulation may run in the early render stage"),
    Int(u"fx.GpuMaxIdleFrames", &GpuMaxIdleFrames, u"Frames after which an unserviced GPU dispatcher drops work"),
    Int(u"fx.GpuStagesPerSubmit", &GpuStagesPerSubmitHint, u"GPU simulation stages recorded per submission"),
    Int(u"fx.GpuMinDrawArguments", &GpuMinDrawArgumentEntries, u"The fewest draw-argument entries kept"),
    Int(u"fx.GpuMinCountSlots", &GpuMinCountSlots, u"The fewest GPU instance-count slots kept"),
    Int(u"fx.QualityLevel", &DefaultQualityLevel, u"The effect quality level", 0x40, &QualityLevelChanged),
    Int(u"fx.RadixSortThreshold", &ParticleRadixSortThreshold, u"Particle counts from which sorts use radix passes"),
    Int(u"fx.RibbonMaxTessellation", &RibbonMaxTessellation, u"The most segments a ribbon piece splits into",
        0x40),
    Float(u"fx.RibbonMinSegmentLength", &RibbonMinSegmentLength, u"Ribbon segments shorter than this are merged",
          0x40),
    Float(u"fx.RibbonTessellationAngle", &RibbonTessellationAngle, u"Degrees of turn per ribbon tessellation step",
          0x40),
    Float(u"fx.RibbonTessellationMinDistance", &RibbonTessellationMinDistance,
          u"The shortest distance a ribbon is tessellated over", 0x40),
    Float(u"fx.RibbonScreenTessellation", &RibbonScreenTessellation, u"Screen fraction per ribbon tessellation step",
          0x40),
    Int(u"fx.GpuTickBatching", &GpuTickBatchingEnabled, u"Not 0: GPU ticks of one stage are dispatched together"),
    Int(u"fx.QualityProfileCheck", &QualityProfileCheckSwitch, u"0: masks count as enabled for named profiles",
        0x40),
    {Kind::Int32Setting, u"fx.MeshSecondaryPass", nullptr, 0, u"0: mesh renderers make no secondary instances",
     &MeshSecondaryPassEnabled, nullptr, nullptr, 1, false, nullptr},
    Int(u"fx.CompactVertexData", &RendererCompactVertexData, u"Not 0: renderers gather compact vertex data"),
    Int(u"fx.GpuSortMinParticles", &GpuSortMinParticles, u"Particle counts from which GPU sorting is used"),
    Int(u"fx.GpuSortKeyMode", &GpuSortKeyMode, u"How GPU sorts build their keys"),
    {Kind::Command, u"fx.DumpVmTypes", nullptr, 0, u"Lists the registered VM types", nullptr, nullptr,
     &DumpRegisteredTypes, 0, false, nullptr},
    {Kind::WorldCommand, u"fx.VisitRunningEffects", nullptr, 0, u"Visits the running effects of the world", nullptr,
     nullptr, nullptr, 0, false, &VisitRunningEffectsCommand},
    {Kind::WorldCommand, u"fx.LookUpSceneRegistry", nullptr, 0, u"Looks up the effect registry of the world",
     nullptr, nullptr, nullptr, 0, false, &LookUpSceneRegistryCommand},
    // Read outside the effects runtime's own code.
#define AUX_WIDE(N) Wide(u"EffectsAux" #N, &AuxiliaryWideNames[N], true)
    AUX_WIDE(0), AUX_WIDE(1), AUX_WIDE(2), AUX_WIDE(3), AUX_WIDE(4), AUX_WIDE(5), AUX_WIDE(6), AUX_WIDE(7),
    AUX_WIDE(8), AUX_WIDE(9), AUX_WIDE(10), AUX_WIDE(11), AUX_WIDE(12), AUX_WIDE(13), AUX_WIDE(14), AUX_WIDE(15),
    AUX_WIDE(16), AUX_WIDE(17), AUX_WIDE(18), AUX_WIDE(19), AUX_WIDE(20), AUX_WIDE(21), AUX_WIDE(22), AUX_WIDE(23),
    AUX_WIDE(24),
    Wide(u"IntegrateForceDragLegacy", &AuxiliaryWideNames[25], true),  // in the force-drag provider's block
#undef AUX_WIDE
    Narrow("EffectsAuxA", &AuxiliaryNarrowNames[0], true),
    Narrow("EffectsAuxB", &AuxiliaryNarrowNames[1], true),
    Narrow("EffectsAuxC", &AuxiliaryNarrowNames[2], true),
    Text(u"Effects", &AuxiliaryWideString, true),  // 8 code units
#define AUX_INT(N) Int(u"fx.Aux.Int" #N, &EffectsAuxiliaryInt32Settings[N], u"Read by code outside the runtime", 0, nullptr, true)
    AUX_INT(0), AUX_INT(1), AUX_INT(2), AUX_INT(3), AUX_INT(4), AUX_INT(5), AUX_INT(6), AUX_INT(7), AUX_INT(8),
    AUX_INT(9), AUX_INT(10), AUX_INT(11), AUX_INT(12), AUX_INT(13), AUX_INT(14), AUX_INT(15), AUX_INT(16),
#undef AUX_INT
    Float(u"fx.Aux.Float0", &EffectsAuxiliaryFloatSettings[0], u"Read by code outside the runtime", 0, true),
    Float(u"fx.Aux.Float1", &EffectsAuxiliaryFloatSettings[1], u"Read by code outside the runtime", 0, true),
};
// Computed from the array, so a new row needs no edit here. It has to stand in this file, since
// the header declares the array without a size. The extern declarations there also give both
// constants external linkage, which a const at namespace scope would otherwise lack.
const int32_t EffectsRuntimeDeclarationCount = int32_t(sizeof(EffectsRuntimeDeclarations) / sizeof(EffectsDeclaration));

namespace {

// Walks the table before main; the settings' registrations go at exit.
struct DeclarationRunner {
  // Name, string, lock and module rows are finished inside the switch and leave Entry null.
  // Setting and command rows go on to the two steps below it.
  DeclarationRunner() {
    SettingsRegistry& Settings = GetSettingsRegistry();
    for (int32_t i = 0; i < EffectsRuntimeDeclarationCount; ++i) {
      const EffectsDeclaration& Row = EffectsRuntimeDeclarations[i];
      // Reset for each row, so that a row without an entry cannot attach its callback to the entry
      // of the row before or register that entry twice.
      SettingEntry* Entry = nullptr;
      // There is no default case: a new kind needs its own case here, or its rows are passed over.
      switch (Row.Kind) {
        case Kind::ModuleRegistration:
          // Only the factory is registered at this point. The module is made when the host loads
          // it, and its start-up uses GpuSimulationInterfaceName, which a later row of this walk
          // fills.
          RegisterModule(&EffectsModuleRegistrant, Row.Name, &CreateEffectsRuntimeModule);
          break;
        case Kind::Lock:
          break;  // a constant-initialised global: nothing to make
        case Kind::NarrowName:
          // The cast relies on Kind and Target agreeing, which Narrow ensures by accepting only an
          // InternedName*.
          InternedName::InitFromNarrowText(*static_cast<InternedName*>(Row.Target), Row.NarrowText);
          break;
        case Kind::WideName:
          InternedName::InitFromWideText(*static_cast<InternedName*>(Row.Target), Row.Name);
          break;
        case Kind::WideString:
          *static_cast<String*>(Row.Target) = Row.Name;
          break;
        case Kind::BoundInt32:
          // The registry gets the address of the variable, so Target must be a global that lives
          // as long as the registration.
          Entry = Settings.BindInt32Variable(Row.Name, static_cast<int32_t*>(Row.Target), Row.Help, Row.Flags);
          break;
        case Kind::BoundFloat:
          Entry = Settings.BindFloatVariable(Row.Name, static_cast<float*>(Row.Target), Row.Help, Row.Flags);
          break;
        case Kind::Int32Setting:
          // Here the value lives in the entry and not in a variable of the runtime, which is why
          // the row carries a default.
          Entry = Settings.RegisterInt32Setting(Row.Name, Row.Default, Row.Help, Row.Flags);
          // Target is the address of the pointer variable. Afterwards MeshSecondaryPassEnabled
          // points at the live value, so readers see later changes. Without an entry the pointer
          // is left as it was.
          if (Entry) *static_cast<int32_t**>(Row.Target) = Entry->GetInt32Pointer();
          break;
        case Kind::Command:
          Entry = Settings.RegisterCommand(Row.Name, Row.Help, CommandNoArguments::CreateFunction(Row.Command),
                                           Row.Flags);
          break;
        case Kind::WorldCommand:
          Entry = Settings.RegisterCommandWithWorld(Row.Name, Row.Help, CommandWithWorld::CreateFunction(Row.WorldCommand),
                                                    Row.Flags);
          break;
      }
      // Attached only after the entry has been made. A row whose registration gives no entry is
      // skipped here and the walk goes on.
      if (Entry && Row.Changed) Entry->SetCallback(SettingEntryCallback::CreateFunction(Row.Changed));
      // Commands are kept as well as settings. Holding each registration through a unique_ptr
      // keeps its address fixed while the vector grows.
      if (Entry) Registrations.push_back(std::make_unique<SettingRegistration>(Entry));
    }
  }
  // A destructor's body runs before the members are destroyed, so the pointer is already null when
  // Registrations lets the entries go.
  ~DeclarationRunner() {
    // The live pointer goes with its entry.
    MeshSecondaryPassEnabled = nullptr;
  }
  // Holds one element for each row that gave an entry, and destroying it ends those registrations.
  std::vector<std::unique_ptr<SettingRegistration>> Registrations;
};
// Must stay the last definition. Globals of one file are initialised from top to bottom, so a
// String defined below this line could be constructed after the walk had filled it and lose its
// text.
DeclarationRunner Runner;

}  // namespace
