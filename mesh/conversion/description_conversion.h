#pragma once
// Editing a SectionedMeshComponent as a mesh description: the adapter the
// host obtains for a component (its description built from the sections on
// every request, the sections rebuilt from it after an edit), and the mesh
// editing support module that makes adapters. The conversions themselves are
// MeshConversionLibrary::BuildDescriptionFromSections and
// BuildSectionsFromDescription (conversion_library.h).
#include <cstdint>
#include <functional>
#include <memory>

#include "host/startup/modules.h"
#include "mesh/conversion/conversion_library.h"
#include "mesh/conversion/sectioned_mesh_component.h"
#include "mesh/editable/mesh_element_tables.h"

// The binormal sign stored for a flipped tangent.
inline constexpr float DescriptionFlippedBinormalSign = SectionNegativeUnit;

// What the host edits an object through: a description of it, and the
// commit of an edit of that description back into the object.
class MeshDescriptionAdapter {
 public:
  virtual ~MeshDescriptionAdapter() = default;
  virtual MeshElementTables* GetMeshDescription() = 0;
  virtual void CommitMeshDescription(const std::function<void(MeshElementTables*&)>& Edit) = 0;
};

class SectionedMeshAdapter final : public MeshDescriptionAdapter {
 public:
  explicit SectionedMeshAdapter(SectionedMeshComponent& InComponent) : Component(&InComponent) {}
  static bool CanAdapt(const ReflectedObject* Object) { return CastObject<SectionedMeshComponent>(Object) != nullptr; }
  // Rebuilt from the component on every call.
  MeshElementTables* GetMeshDescription() override;
  // Edit changes the description in place; the sections are then rebuilt
  // from it.
  void CommitMeshDescription(const std::function<void(MeshElementTables*&)>& Edit) override;

 private:
  SectionedMeshComponent* Component;
  MeshElementTables Description;
};

// The object of the mesh editing support module ("MeshEditingSupport"): the
// host loads the module by name and asks it for adapters.
class SectionedMeshAdapterFactory final : public ModuleInterface {
 public:
  // The module's factory: a new factory object (null when out of memory),
  // owned by the module registry that calls it.
  static ModuleInterface* Create(void* Registrant);
  // A new adapter for a SectionedMeshComponent (or subclass); null, with
  // nothing made, for any other object or null.
  std::unique_ptr<MeshDescriptionAdapter> CreateAdapter(ReflectedObject* Object) const;
};

extern const char16_t MeshEditingSupportModuleName[19];
