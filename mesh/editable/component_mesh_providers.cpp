#include "mesh/editable/component_mesh_providers.h"

void ComponentMeshProviderA::FillSettings(ReflectedObject*, ComponentMeshSettings&) {}
EditableMesh* ComponentMeshProviderA::CreateMesh(ReflectedObject*, const ComponentMeshSettings&) { return nullptr; }
bool ComponentMeshProviderA::Accepts(ReflectedObject*) { return false; }

void ComponentMeshProviderB::FillSettings(ReflectedObject*, ComponentMeshSettings&) {}
EditableMesh* ComponentMeshProviderB::CreateMesh(ReflectedObject*, const ComponentMeshSettings&) { return nullptr; }
bool ComponentMeshProviderB::Accepts(ReflectedObject*) { return false; }
