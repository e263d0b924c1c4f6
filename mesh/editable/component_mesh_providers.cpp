#include "mesh/editable/component_mesh_providers.h"

#include "mesh/editable/component_mesh_adapters.h"

void ComponentMeshProviderA::FillSettings(ReflectedObject* Object, ComponentMeshSettings& Settings) {
  Settings.SourceObject = GetGeometrySourceOfComponent(Object);
}
EditableMesh* ComponentMeshProviderA::CreateMesh(ReflectedObject* Object, const ComponentMeshSettings& Settings) {
  return CreateEditableMeshForComponentA(Object, Settings);
}
bool ComponentMeshProviderA::Accepts(ReflectedObject* Object) { return IsGeometryComponent(Object); }

// A static mesh is no reflected object, so the settings name the component
// that shows it; the adapter finds the mesh through the component.
void ComponentMeshProviderB::FillSettings(ReflectedObject* Object, ComponentMeshSettings& Settings) {
  Settings.SourceObject = GetMeshAssetOfComponent(Object) ? Object : nullptr;
}
EditableMesh* ComponentMeshProviderB::CreateMesh(ReflectedObject* Object, const ComponentMeshSettings& Settings) {
  return CreateEditableMeshForComponentB(Object, Settings);
}
bool ComponentMeshProviderB::Accepts(ReflectedObject* Object) { return IsMeshAssetComponent(Object); }
