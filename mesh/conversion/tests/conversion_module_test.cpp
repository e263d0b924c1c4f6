/*
 * Starts and shuts down the conversion module against the process-wide feature registry, checking
 * that its two editable mesh providers are added in order and taken out again. Everything is
 * measured from the count read before startup, so providers already registered do not disturb the
 * result. A second test pins the lengths of a few constants and one interned name.
 */
#include <gtest/gtest.h>

#include <memory>

#include "host/startup/modules.h"
#include "mesh/conversion/conversion_module.h"
#include "mesh/conversion/exact_predicates.h"

namespace {

TEST(MeshConversionModule, StartupRegistersBothProvidersInOrderAndShutdownRemovesThem) {
  FeatureRegistry& Registry = GetFeatureRegistry();
  const InternedName Feature(EditableMeshProviderFeatureName());
  const int32_t Before = Registry.GetCount(Feature);
  std::unique_ptr<ModuleInterface> Module(MeshConversionModule::Create(nullptr));
  ASSERT_NE(Module, nullptr);
  auto& Conversion = static_cast<MeshConversionModule&>(*Module);
  Module->Startup();
  EXPECT_EQ(ExactPredicates.IsInitialized, 1);
  ASSERT_EQ(Registry.GetCount(Feature), Before + 2);
  // Positions are relative to Before: with 3 providers already registered, the module's two must
  // sit at 3 and 4.
  EXPECT_EQ(Registry.GetAt(Feature, Before), static_cast<EditableMeshProvider*>(&Conversion.ProviderA));
  EXPECT_EQ(Registry.GetAt(Feature, Before + 1), static_cast<EditableMeshProvider*>(&Conversion.ProviderB));
  // Until the component adapters fill meshes, neither accepts an object.
  EXPECT_FALSE(Conversion.ProviderA.Accepts(nullptr));
  EXPECT_FALSE(Conversion.ProviderB.Accepts(nullptr));
  Module->Shutdown();
  EXPECT_EQ(Registry.GetCount(Feature), Before);
}

}  // namespace

namespace {

TEST(MeshConversionModule, ConstantsTakeTheShapesTheHostsCodeReads) {
  EXPECT_EQ(MeshConversionSectionName.GetLength(), 32);
  EXPECT_EQ(MeshConversionLibraryHelp.size(), 1150u);
  EXPECT_EQ(SectionedMeshComponentHelp.size(), 972u);
  InternedName Narrow;
  EXPECT_EQ(SectionedMeshObjectName, InternedName::InitFromNarrowText(Narrow, "SectionedMesh"));
}

}  // namespace
