// Start-up declarations of the mesh conversion modules, in link order, and
// the conversion module's start-up and shut-down.
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "core/containers/string.h"
#include "host/text/names.h"
#include "mesh/conversion/conversion_module.h"
#include "mesh/conversion/description_conversion.h"
#include "mesh/conversion/exact_predicates.h"
#include "mesh/editable/editable_mesh.h"

namespace {
// RegisterModule receives the address of one of these bytes, not its value. They are separate
// objects so that each module has an address of its own; sharing one between two modules would
// make them indistinguishable by registrant. Being constant-initialised, they exist before the
// registrations below run.
uint8_t MeshToolsRegistrant = 0;
uint8_t MeshDescriptionsRegistrant = 0;
uint8_t MeshEditingSupportRegistrant = 0;
uint8_t MeshSlicingRegistrant = 0;
uint8_t MeshProceduralRegistrant = 0;
uint8_t MeshTangentsSupportRegistrant = 0;
uint8_t MeshConversionRegistrant = 0;

// Length counts characters without the terminator. Emptying to Length + 1 first sets the storage
// to the final size, so the append has no reason to grow it: 32 characters give 33 units, the
// exact size the header promises.
String MakeReservedString(const char16_t* Text, int32_t Length) {
  String Out;
  Out.Empty(Length + 1);
  Out.AppendText(Text, Length);
  return Out;
}
}  // namespace

// 1. The default name of sections made by the conversions (32 characters).
const String MeshConversionSectionName = MakeReservedString(u"MeshConversionDefaultSectionName", 32);

// 2, 3. Modules of the shared default class.
const char16_t MeshToolsModuleName[10] = u"MeshTools";
// Initialisers that run at start-up go from top to bottom within one source file, so the place of
// this definition is its place in the registration order. The name array sizes count the
// terminator: nine letters need 10 units.
const int32_t MeshToolsModuleIndex = RegisterModule(&MeshToolsRegistrant, MeshToolsModuleName, &DefaultModuleFactory);
const char16_t MeshDescriptionsModuleName[17] = u"MeshDescriptions";
const int32_t MeshDescriptionsModuleIndex =
    RegisterModule(&MeshDescriptionsRegistrant, MeshDescriptionsModuleName, &DefaultModuleFactory);

// 4, 5. The help texts of the conversion library and of the sectioned mesh
// component, for the host's tools.
const std::string MeshConversionLibraryHelp =
    "MeshConversionLibrary: script functions that build and convert the geometry of sectioned meshes. "
    "ComputeTangents derives smoothed vertex normals and tangents from positions, triangle indices and "
    "texture coordinates; normals are summed over every triangle that touches a vertex at the same "
    "position, tangents over the vertex's own triangles. CreateGridMesh makes a grid of shared vertices "
    "centred on the origin, CreateGridMeshSplit a grid of separate quads with a second texture channel "
    "per quad, CreateGridTriangles the triangles of a vertex grid in one of two windings, and "
    "CreateBoxMesh a box of 24 vertices with its normals, tangents and texture coordinates. "
    "GetSectionFromSectionedMesh reads one section of a component back into arrays. "
    "ReadRenderMeshSectionBuffers reads one section of one level of a mesh asset's packed render data, "
    "merging the repeated uses of a render vertex; CopyMeshComponentToSectionedMesh copies a whole "
    "level, with its convex collision shapes and its materials, into a sectioned mesh component. "
    "SliceSectionedMesh cuts a component by a plane, may close the cut with a cap, and may move its far "
    "half into a new component.";
const std::string SectionedMeshComponentHelp =
    "SectionedMeshComponent: a drawn scene component whose geometry is a table of independent sections, "
    "each with its own vertices, triangle indices, bounds, collision flag and visibility. SetSection "
    "replaces a section (growing the table), UpdateSection rewrites the vertex data of a section in "
    "place without changing its vertex count, ClearSection and ClearAllSections empty one or all, "
    "SetSectionVisible hides one. Every edit refreshes the local bounds, the collision and the render "
    "state; vertex updates reach an existing render proxy as render commands. The sections flagged for "
    "collision give the triangle data of complex collision and the convex shapes give simple collision, "
    "built at once or cooked asynchronously in a game world, where a newer rebuild supersedes a pending "
    "one. The host edits a component as a mesh description through the adapter that the mesh editing "
    "support module makes for it, and the edited description comes back as one section per polygon group.";

// 6, 7. A registry map for the modules' code in the host, and its lock.
std::map<int32_t, void*> MeshConversionRegistryMap;
std::mutex MeshConversionRegistryLock;

// 8. The mesh editing support module: its object makes the adapters the host
// edits sectioned meshes through.
const char16_t MeshEditingSupportModuleName[19] = u"MeshEditingSupport";
// Unlike the modules that use DefaultModuleFactory, this one passes its own factory, because its
// module object must be a SectionedMeshAdapterFactory for the host to be able to ask it for
// adapters.
const int32_t MeshEditingSupportModuleIndex =
    RegisterModule(&MeshEditingSupportRegistrant, MeshEditingSupportModuleName, &SectionedMeshAdapterFactory::Create);

// 9, 10.
const char16_t MeshSlicingModuleName[12] = u"MeshSlicing";
const int32_t MeshSlicingModuleIndex =
    RegisterModule(&MeshSlicingRegistrant, MeshSlicingModuleName, &DefaultModuleFactory);
const char16_t MeshProceduralModuleName[15] = u"MeshProcedural";
const int32_t MeshProceduralModuleIndex =
    RegisterModule(&MeshProceduralRegistrant, MeshProceduralModuleName, &DefaultModuleFactory);

// 11. The name sectioned meshes are made under.
const InternedName SectionedMeshObjectName = [] {
  // A lambda without a written return type returns by value, so the constant gets its own copy of
  // the name and does not refer to this local after the call ends.
  InternedName Name;
  return InternedName::InitFromNarrowText(Name, "SectionedMesh");
}();

// 12, 13.
const char16_t MeshTangentsSupportModuleName[20] = u"MeshTangentsSupport";
const int32_t MeshTangentsSupportModuleIndex =
    RegisterModule(&MeshTangentsSupportRegistrant, MeshTangentsSupportModuleName, &DefaultModuleFactory);
const char16_t MeshConversionModuleName[24] = u"SectionedMeshConversion";
// Returns null when memory runs out, since the allocation does not throw. Both providers are
// members of the new object and are created and destroyed with it.
ModuleInterface* MeshConversionModule::Create(void*) { return new (std::nothrow) MeshConversionModule(); }
// Hands over the factory's address; the bounds and the providers are not set up here but in
// Startup.
const int32_t MeshConversionModuleIndex =
    RegisterModule(&MeshConversionRegistrant, MeshConversionModuleName, &MeshConversionModule::Create);

// The error bounds are written before the providers go into the registry, so code reached through
// a provider already finds them filled. Keep that order when adding steps.
void MeshConversionModule::Startup() {
  InitExactPredicates();
  EditableMeshProviders::Register(*this);
}

// Takes back only the registrations. The predicate constants stay as they are, and a later Startup
// would write the same values again.
void MeshConversionModule::Shutdown() { EditableMeshProviders::Unregister(*this); }

namespace {
InternedName ProviderFeature() {
  // Made at each call, as the lookup makes it.
  return InternedName(EditableMeshProviderFeatureName());
}
}  // namespace

// The registry is given pointers into Module itself, so Module must stay alive and in place until
// Unregister has run. The order of the two calls sets the order in which the lookup asks the
// providers.
void EditableMeshProviders::Register(MeshConversionModule& Module) {
  FeatureRegistry& Registry = GetFeatureRegistry();
  Registry.Register(ProviderFeature(), static_cast<EditableMeshProvider*>(&Module.ProviderA));
  Registry.Register(ProviderFeature(), static_cast<EditableMeshProvider*>(&Module.ProviderB));
}

// Passes the same feature name and the same base-class pointers as Register. The cast matters: the
// address of a base part can differ from that of the whole object, so both functions must convert
// the same way for the entries to match.
void EditableMeshProviders::Unregister(MeshConversionModule& Module) {
  FeatureRegistry& Registry = GetFeatureRegistry();
  Registry.Unregister(ProviderFeature(), static_cast<EditableMeshProvider*>(&Module.ProviderA));
  Registry.Unregister(ProviderFeature(), static_cast<EditableMeshProvider*>(&Module.ProviderB));
}
