#pragma once
// The mesh conversion module object and the registration of the
// editable-mesh providers it carries.
#include <string>

#include "core/containers/string.h"
#include "host/startup/modules.h"
#include "host/text/names.h"
#include "mesh/editable/component_mesh_providers.h"

class MeshConversionModule final : public ModuleInterface {
 public:
  static ModuleInterface* Create(void* Registrant);
  // Sets up the exact-predicate bounds and registers both providers.
  void Startup() override;
  // Removes both providers.
  void Shutdown() override;

  ComponentMeshProviderA ProviderA;
  ComponentMeshProviderB ProviderB;
};

// The providers of Module under the editable-mesh provider feature, A then B
// (the lookup asks them in that order).
struct EditableMeshProviders {
  static void Register(MeshConversionModule& Module);
  static void Unregister(MeshConversionModule& Module);
};

extern const char16_t MeshConversionModuleName[24];

// The module's constants for the host's code: the default name of sections
// the conversions make (32 characters, its storage exactly 33 units), the
// help texts of the conversion library and of the sectioned mesh component,
// and the name sectioned meshes are made under.
extern const String MeshConversionSectionName;
extern const std::string MeshConversionLibraryHelp;
extern const std::string SectionedMeshComponentHelp;
extern const InternedName SectionedMeshObjectName;
