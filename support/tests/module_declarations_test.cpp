/*
 * Checks that the support modules can be found and created through the global module registry, and
 * that their registrations elsewhere took hold. The first test drives a table of names, lengths
 * and expected kinds through the registry's entries and creates one module per row. The later
 * tests look at a setting, a type layout, reflected types and the collector's reporter count.
 * These registries are shared by the whole process, so the tests put back the setting and the exit
 * flag they change, while a startup phase they reach is not undone.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <memory>
#include <typeinfo>

#include "host/objects/objects.h"
#include "host/startup/exit_request.h"
#include "host/startup/modules.h"
#include "host/startup/settings.h"
#include "support/capture_report.h"
#include "support/data_objects.h"
#include "support/module_declarations.h"
#include "support/scored_object_manager.h"
#include "support/settings_blend.h"
#include "support/slot_rows.h"
#include "support/sound_preroll.h"

namespace {

enum class ModuleKind { Plain, Default, TinySettings, SlotRow, DataObject };

// Plain and Default are compared by exact type, so a class derived from them does not pass; the
// other kinds go through dynamic_cast, which also accepts derived classes. Module must not be
// null, because typeid on a dereferenced null pointer throws.
bool IsOfKind(ModuleInterface* Module, ModuleKind Kind) {
  switch (Kind) {
    case ModuleKind::Plain: return typeid(*Module) == typeid(ModuleInterface);
    case ModuleKind::Default: return typeid(*Module) == typeid(DefaultModule);
    case ModuleKind::TinySettings: return dynamic_cast<TinySettingsModule*>(Module) != nullptr;
    case ModuleKind::SlotRow: return dynamic_cast<SlotRowModule*>(Module) != nullptr;
    case ModuleKind::DataObject: return dynamic_cast<DataObjectModule*>(Module) != nullptr;
  }
  return false;
}

TEST(SupportModuleDeclarations, ElevenModulesAreCreatableByName) {
  struct Expected {
    const char16_t* Name;
    // Counted in char16_t units without the terminator. It pins the name constant independently of
    // the registry and labels the row in failure messages.
    int32_t Length;
    ModuleKind Kind;
  };
  const Expected Modules[] = {
      {TinySettingsModuleName, 15, ModuleKind::TinySettings},
      {TinySettingsSupportModuleName, 29, ModuleKind::Default},
      {SlotRowModuleName, 16, ModuleKind::SlotRow},
      {SupportSchemaModuleName, 13, ModuleKind::Plain},
      {SoundPrerollModuleName, 15, ModuleKind::Plain},
      {DataObjectModuleName, 16, ModuleKind::DataObject},
      {LayoutTypesModuleName, 11, ModuleKind::Plain},
      {MediaCodecsModuleName, 11, ModuleKind::Plain},
      {MediaPlayerEditorModuleName, 19, ModuleKind::Plain},
      {MediaCompositingModuleName, 21, ModuleKind::Plain},
      {CaptureReportModuleName, 15, ModuleKind::Default},
  };
  const ModuleRegistry& Registry = GetModuleRegistry();
  for (const Expected& Module : Modules) {
    const std::u16string_view Name(Module.Name);
    EXPECT_EQ(int32_t(Name.size()), Module.Length) << int32_t(Name.size());
    const ModuleRegistration* Found = nullptr;
    int32_t Count = 0;
    // The loop does not stop at the first match, so a name registered twice gives a Count of 2 and
    // fails below.
    for (const ModuleRegistration& Registration : Registry.Registrations) {
      if (std::u16string_view(Registration.GetName()) == Name) {
        Found = &Registration;
        ++Count;
      }
    }
    ASSERT_NE(Found, nullptr) << Module.Length;
    EXPECT_EQ(Count, 1) << Module.Length;
    EXPECT_EQ(Found->Name & LiteralNameKey::LiteralBit, LiteralNameKey::LiteralBit);
    // The stored key has to equal the hash computed afresh from the registration's own text.
    EXPECT_EQ(Found->Key, LiteralNameKey::FromLiteral(Found->GetName()).Hash);
    ModuleInterface* Made = Found->Creator.Execute();
    ASSERT_NE(Made, nullptr);
    EXPECT_TRUE(IsOfKind(Made, Module.Kind)) << Module.Length;
    // The creator hands over ownership, so the module is deleted here through its base class.
    delete Made;
  }
}

TEST(SupportModuleDeclarations, TheReservedSettingAndTheLayoutCallback) {
  SettingEntry* Setting = GetSettingsRegistry().FindByName(SlotRowReservedSettingName);
  ASSERT_NE(Setting, nullptr);
  ASSERT_TRUE(Setting->SetInt(42, 1));
  EXPECT_EQ(SlotRowReservedSetting, 42);
  // Back to 0, since the variable behind the setting outlives this test.
  Setting->SetInt(0, 1);

  ModuleRegistry& Registry = GetModuleRegistry();
  // Another test may already have brought the process to phase 5, so the phase is advanced only
  // when it is still behind.
  if (Registry.GetCurrentPhase() < 5) Registry.ReachPhase(5);
  EXPECT_TRUE(StaticTypeLayout::IsRegistered(GetLayoutTypesLayout()));
  EXPECT_TRUE(GetLayoutTypesLayout()->IsBuilt());
  EXPECT_EQ(StaticTypeLayout::FindRegistered(u"LayoutTypesRecord"), GetLayoutTypesLayout());
}

// The types of the two modules whose only code is generated registration.
TEST(SupportModuleDeclarations, TheCodelessModulesRegisterTheirTypes) {
  ReflectedClass* Schema = LoadClassByPath(nullptr, nullptr, u"/Script/SupportSchema.SupportSchemaSettings");
  ASSERT_NE(Schema, nullptr);
  EXPECT_EQ(Schema->GetParent(), ReflectedObject::StaticClass());
  const ReflectedStruct* Entry = FindReflectedStruct(u"SupportSchemaEntry");
  ASSERT_NE(Entry, nullptr);
  EXPECT_NE(FindFieldByNameText(Entry, u"Value"), nullptr);
  const ReflectedStruct* Record = FindReflectedStruct(u"LayoutTypesRecord");
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(GetLayoutTypesLayout()->Size, uint32_t(sizeof(LayoutTypesRecord)));
}

// The modules that report objects to the host's collector join it when they
// are made, except while the host is exiting.
TEST(SupportModuleDeclarations, ReportingModulesMadeWhileExitingDoNotJoinTheCollector) {
  struct Row {
    const char* Module;
    ModuleInterface* (*Create)(void*);
  };
  for (const Row& R : {Row{"slot rows", &SlotRowModule::Create}, Row{"scored objects", &ScoredObjectModule::Create}}) {
    for (const uint8_t Exiting : {uint8_t(0), uint8_t(1)}) {
      const int32_t Before = GetReferencerRegistry().GetReporterCount();
      ExitRequested.store(Exiting);
      std::unique_ptr<ModuleInterface> Module(R.Create(nullptr));
      // Cleared before the assertion below, which returns on failure and would otherwise leave the
      // process marked as exiting.
      ExitRequested.store(0);
      ASSERT_NE(Module, nullptr) << R.Module;
      EXPECT_EQ(GetReferencerRegistry().GetReporterCount(), Before + (Exiting ? 0 : 1)) << R.Module;
      Module.reset();
      // Destruction must undo only a join that took place: from a count of 4 it goes 5 and back to
      // 4 normally, but stays at 4 throughout when the module was made while exiting.
      EXPECT_EQ(GetReferencerRegistry().GetReporterCount(), Before) << R.Module;
    }
  }
}

}  // namespace
