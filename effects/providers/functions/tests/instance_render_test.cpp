// Per-instance data of the spline and mesh providers (set-up, the tick and
// when it asks for re-initialisation, the render-side entries), the GPU
// parameter layouts and binding by name, and the setters' recorded
// commands with their fallbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <new>
#include <variant>
#include <vector>

#include "core/math/transform_math.h"
#include "host/tests/task_test_support.h"
#include "effects/providers/functions/function_providers.h"
#include "effects/providers/functions/provider_render.h"
#include "effects/providers/functions/tests/provider_test_support.h"
#include "effects/render/fallback_gpu_resources.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"
#include "host/render/render_resource.h"
#include "host/world/sampled_mesh.h"
#include "host/world/spline_component.h"
#include "host/world/world.h"

namespace {

Transform Placed(float X, float Y, float Z, float Scale = 1.0f) {
  // Starts from the identity, so the rotation stays neutral and the expected matrices can be read
  // off directly. The scale is the same on all three axes.
  Transform T = IdentityTransform;
  T.Translation = {X, Y, Z, 0.0f};
  T.Scale = {Scale, Scale, Scale, 0.0f};
  return T;
}

// Compares bytes, so even 0 and -0 differ. This suits matrices that were copied or computed by the
// same routine, not ones that merely come close.
bool SameMatrix(const Matrix44& A, const Matrix44& B) { return std::memcmp(&A, &B, sizeof(A)) == 0; }

// Storage for one instance's data, built and destroyed by the provider.
template <typename Data>
struct InstanceSlot {
  // Raw memory, aligned to 16 bytes. The slot neither constructs nor destroys its content, so each
  // InitPerInstanceData needs a matching DestroyPerInstanceData.
  alignas(16) unsigned char Bytes[sizeof(Data)];
  // Valid between the provider's set-up and its destroy call. The launder step is needed because
  // the object was created in the byte array behind the compiler's back.
  Data& Get() { return *std::launder(reinterpret_cast<Data*>(Bytes)); }
};

// ---------------------------------------------------------------------------
// Splines.

TEST(ProviderInstanceData, SplineMatricesFollowTheComponentAndStayWhenItGoes) {
  auto* Entity = Make<PlaceableObject>();
  auto* Spline = ConstructObject<SplineComponent>(Entity);
  // As the root component, the spline can be found from the entity itself, which both cases below
  // rely on.
  Entity->SetRootComponent(Spline);
  Spline->SetWorldTransform(Placed(1.0f, 2.0f, 3.0f, 2.0f));

  struct Case {
    const char* Name;
    bool ExplicitSource;  // else the owner of the instance's component
  };
  for (const Case& C : {Case{"explicit source", true}, Case{"the instance's owner", false}}) {
    SCOPED_TRACE(C.Name);
    auto* Provider = Make<SplineProvider>();
    EffectInstance Instance;
    if (C.ExplicitSource) {
      Provider->Source = Entity;
    } else {
      // The effect component is created inside the entity, so its owner is the entity that carries
      // the spline, and the provider's own Source stays unset.
      Instance.OwnerComponent = ConstructObject<EffectComponent>(Entity);
    }
    InstanceSlot<SplineInstanceData> Slot;
    // Checked before the set-up writes into the slot, whose size comes from SplineInstanceData and
    // not from the provider's answer.
    ASSERT_EQ(Provider->PerInstanceDataSize(), 144);
    EXPECT_TRUE(Provider->InitPerInstanceData(Slot.Bytes, &Instance));
    // Set-up does not look for the spline yet. The handle is empty and the matrices hold the
    // default until the first tick.
    EXPECT_EQ(Slot.Get().Spline.ObjectIndex, -1);
    EXPECT_TRUE(SameMatrix(Slot.Get().LocalToWorld, DefaultMatrix));

    // False means that the instance may carry on and needs no new set-up. The same call also finds
    // the spline and fills in the matrices.
    EXPECT_FALSE(Provider->PreSimulateInstance(Slot.Bytes, &Instance, 0.1f));
    EXPECT_EQ(Slot.Get().Spline.Get(), Spline);
    Matrix44 Expected, ExpectedInverse;
    ComputeInstanceMatrices(Spline->GetWorldTransform(), Expected, ExpectedInverse);
    EXPECT_TRUE(SameMatrix(Slot.Get().LocalToWorld, Expected));
    EXPECT_TRUE(SameMatrix(Slot.Get().LocalToWorldInverseTransposed, ExpectedInverse));
    // The translation is in the last row, so z = 3 is at [3][2]. The scale of 2 gives 1 / 2 on the
    // diagonal of the inverse.
    EXPECT_EQ(Slot.Get().LocalToWorld.M[3][2], 3.0f);
    EXPECT_FLOAT_EQ(Slot.Get().LocalToWorldInverseTransposed.M[0][0], 0.5f);

    // The component moves: the next tick follows it.
    Spline->SetWorldTransform(Placed(5.0f, 0.0f, 0.0f));
    EXPECT_FALSE(Provider->PreSimulateInstance(Slot.Bytes, &Instance, 0.1f));
    EXPECT_EQ(Slot.Get().LocalToWorld.M[3][0], 5.0f);
    // Puts the first placement back, because the next case uses the same component and expects it.
    Spline->SetWorldTransform(Placed(1.0f, 2.0f, 3.0f, 2.0f));
    Provider->DestroyPerInstanceData(Slot.Bytes, &Instance);
  }

  // Gone: the last matrices stay.
  auto* Provider = Make<SplineProvider>();
  auto* Lone = Make<SplineComponent>();
  Lone->SetWorldTransform(Placed(7.0f, 8.0f, 9.0f));
  Provider->Source = Lone;
  InstanceSlot<SplineInstanceData> Slot;
  // A null instance is enough here, since the provider has a source of its own and does not need
  // the instance's owner.
  Provider->InitPerInstanceData(Slot.Bytes, nullptr);
  Provider->PreSimulateInstance(Slot.Bytes, nullptr, 0.1f);
  const Matrix44 Before = Slot.Get().LocalToWorld;
  EXPECT_EQ(Before.M[3][1], 8.0f);
  Lone->MarkForDisposal();
  // The source is cleared as well as the component disposed of, so no way to a spline is left and
  // the tick has to keep what it has.
  Provider->Source = nullptr;
  EXPECT_FALSE(Provider->PreSimulateInstance(Slot.Bytes, nullptr, 0.1f));
  EXPECT_EQ(Slot.Get().Spline.Get(), nullptr);
  EXPECT_TRUE(SameMatrix(Slot.Get().LocalToWorld, Before));
  Provider->DestroyPerInstanceData(Slot.Bytes, nullptr);
}

// ---------------------------------------------------------------------------
// Meshes.

// A mesh of one or two levels, each of two sections with areas 3 and 1.
struct LevelledMesh {
  // The arrays are declared below the constructor, but member initialisers run before its body, so
  // they are filled by the time the loop uses them.
  explicit LevelledMesh(MeshLodInfo Info = {}, int32_t Levels = 1) {
    for (int32_t l = 0; l < Levels; ++l) {
      MeshLodDescription Lod;
      Lod.Indices = Indices;
      Lod.Positions = Positions;
      Lod.TangentFrames = TangentFrames;
      Lod.TextureCoordinates = Uvs;
      Lod.TextureCoordinateChannels = 1;
      Lod.Colors = Colors;
      Lod.Sections = Sections;
      Lod.SectionAreas = Areas;
      EXPECT_EQ(Mesh.AddLod(Lod, Info), MeshDataFault::None);
    }
  }
  // Two triangles that together cover a unit square. The six indices are split between the two
  // sections, three each.
  const std::vector<int32_t> Indices = {0, 1, 2, 1, 3, 2};
  const std::vector<Vector3> Positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  // Per vertex a tangent and a normal.
  const std::vector<Vector3> TangentFrames = {{1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1},
                                              {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}};
  // One full-precision pair per vertex.
  const std::vector<uint8_t> Uvs = std::vector<uint8_t>(4 * 8, 0);
  const std::vector<uint32_t> Colors = {1, 2, 3, 4};
  // The first number is a first index, not a triangle: index 3 starts triangle 1. The second is
  // the number of triangles.
  const std::vector<MeshRenderSection> Sections = {{0, 1}, {3, 1}};
  // Stated areas, not the geometric ones, which would be 0.5 each. Unequal values let the tests
  // tell weighting by area from equal weights.
  const std::vector<float> Areas = {3.0f, 1.0f};
  StaticMesh Mesh;
};

struct MeshInstance {
  explicit MeshInstance(MeshLodProvider* Provider) : Provider(Provider) {}
  ~MeshInstance() {
    // Guarded by Alive, so a slot that was never set up is not destroyed.
    if (Alive) Provider->DestroyPerInstanceData(Slot.Bytes, &Instance);
  }
  bool Init() {
    // Set before the call, so data from a set-up that answers false is destroyed too.
    Alive = true;
    return Provider->InitPerInstanceData(Slot.Bytes, &Instance);
  }
  MeshLodInstanceData& Data() { return Slot.Get(); }

  MeshLodProvider* Provider;
  EffectInstance Instance;
  InstanceSlot<MeshLodInstanceData> Slot;
  bool Alive = false;
};

TEST(ProviderInstanceData, MeshInstanceFindsItsMeshSectionsAndWeights) {
  // The two meshes differ in their access info. The expected weights are the areas 3 and 1 for
  // this one and 1 per section for the default mesh.
  LevelledMesh Shown({true, true});
  LevelledMesh Default;
  auto* Entity = Make<PlaceableObject>();
  auto* Component = ConstructObject<MeshComponent>(Entity);
  Entity->SetRootComponent(Component);
  Component->SetMesh(&Shown.Mesh);
  Component->SetWorldTransform(Placed(0.0f, 0.0f, 4.0f));

  struct Case {
    const char* Name;
    bool UseComponent, UseOwner;
    std::vector<int32_t> Filter;
    const MeshRecord* Expected;
    std::vector<int32_t> Sections;
    std::vector<float> Weights;
    float Z;
  };
  const Case Cases[] = {
      {"default mesh, every section", false, false, {}, &Default.Mesh, {0, 1}, {1, 1}, 0.0f},
      {"component, by area", true, false, {}, &Shown.Mesh, {0, 1}, {3, 1}, 4.0f},
      {"instance owner, filtered", false, true, {1, 7}, &Shown.Mesh, {1}, {1}, 4.0f},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto* Provider = Make<MeshLodProvider>();
    // Every case has the default mesh set, so the component and owner cases also show that a mesh
    // found through them takes precedence.
    Provider->SetDefaultMesh(&Default.Mesh);
    if (C.UseComponent) Provider->SetSourceComponent(Component);
    Provider->SectionFilter = {};
    // The third case filters by 1 and 7. The mesh has no section 7, so that entry drops out and
    // section 1 alone remains.
    for (int32_t S : C.Filter) Provider->SectionFilter.Add(S);
    MeshInstance I(Provider);
    if (C.UseOwner) {
      I.Instance.OwnerComponent = ConstructObject<EffectComponent>(Entity);
    }
    EXPECT_TRUE(I.Init());
    EXPECT_EQ(I.Data().Mesh, C.Expected);
    EXPECT_EQ(I.Data().ProviderVersion, Provider->ChangeCounter);
    ASSERT_EQ(I.Data().Sections.GetCount(), int32_t(C.Sections.size()));
    ASSERT_TRUE(I.Data().SectionSampler);
    float Total = 0.0f;
    for (size_t k = 0; k < C.Sections.size(); ++k) {
      EXPECT_EQ(I.Data().Sections[int32_t(k)], C.Sections[k]);
      EXPECT_EQ(I.Data().SectionSampler->Weights[int32_t(k)], C.Weights[k]);
      Total += C.Weights[k];
    }
    EXPECT_EQ(I.Data().SectionSampler->TotalWeight, Total);
    EXPECT_EQ(I.Data().LocalToWorld.M[3][2], C.Z);
    // Set-up makes the previous matrix equal to the current one, so that a first frame shows no
    // movement.
    EXPECT_TRUE(SameMatrix(I.Data().PreviousLocalToWorld, I.Data().LocalToWorld));
  }
  // The component can outlive this function, while the mesh is a local, so the pointer is taken
  // back before the mesh is destroyed.
  Component->SetMesh(nullptr);
}

// The owner's first component whose mesh the processor may read; a mesh
// that forbids it is no mesh.
TEST(ProviderInstanceData, AMeshWithoutProcessorAccessIsNoMesh) {
  LevelledMesh Closed({false, false});
  LevelledMesh Open;
  auto* Entity = Make<PlaceableObject>();
  // The closed mesh's component is created first. A search that stopped at the first mesh
  // component would pick it and find nothing usable.
  auto* First = ConstructObject<MeshComponent>(Entity);
  auto* Second = ConstructObject<MeshComponent>(Entity);
  First->SetMesh(&Closed.Mesh);
  Second->SetMesh(&Open.Mesh);

  auto* Provider = Make<MeshLodProvider>();
  MeshInstance ByOwner(Provider);
  ByOwner.Instance.OwnerComponent = ConstructObject<EffectComponent>(Entity);
  EXPECT_TRUE(ByOwner.Init());
  EXPECT_EQ(ByOwner.Data().Mesh, &Open.Mesh);
  EXPECT_EQ(ByOwner.Data().MeshComponent.Get(), Second);

  auto* Explicit = Make<MeshLodProvider>();
  Explicit->SetSourceComponent(First);
  MeshInstance Named(Explicit);
  // This provider has no default mesh and the instance has no owner component, so an unreadable
  // mesh leaves no alternative. Set-up answers false, but the data is still built and must be
  // destroyed.
  EXPECT_FALSE(Named.Init());
  EXPECT_EQ(Named.Data().Mesh, nullptr);
  EXPECT_EQ(Named.Data().MeshFlags, 0);
  EXPECT_TRUE(Named.Data().Sections.IsEmpty());
  First->SetMesh(nullptr);
  Second->SetMesh(nullptr);
}

TEST(ProviderInstanceData, MeshTickMovesTheMatricesOrAsksForReinitialisation) {
  // Two levels are needed so that the minimum level can rise to 1 and still name an existing one.
  LevelledMesh Shown({true, true}, 2);
  auto* Component = Make<MeshComponent>();
  Component->SetMesh(&Shown.Mesh);

  struct Case {
    const char* Name;
    std::function<void(MeshInstance&)> Change;
    bool Reinitialise;
  };
  // One row per reason to start again, each made by altering what set-up recorded or what it is
  // compared with. The last one points the component handle at an object that is not a mesh
  // component.
  const Case Cases[] = {
      {"nothing changed", [](MeshInstance&) {}, false},
      {"the first level rises", [&](MeshInstance&) { Shown.Mesh.SetMinimumLod(1); }, true},
      {"the provider's counter changes", [](MeshInstance& I) { ++I.Provider->ChangeCounter; }, true},
      {"the mesh's flags differ", [](MeshInstance& I) { I.Data().MeshFlags ^= MeshAccessAreaData; }, true},
      {"the component has gone", [](MeshInstance& I) { I.Data().MeshComponent.Set(Make<Texture2dProvider>()); }, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The mesh is shared by all rows and one of them raises the minimum level, so it goes back to
    // 0 before each set-up.
    Shown.Mesh.SetMinimumLod(0);
    Component->SetWorldTransform(Placed(1.0f, 0.0f, 0.0f));
    auto* Provider = Make<MeshLodProvider>();
    Provider->SetSourceComponent(Component);
    MeshInstance I(Provider);
    ASSERT_TRUE(I.Init());
    EXPECT_EQ(I.Data().UsedLod, 0);
    // Moving after the set-up separates the two matrices: the tick must shift x = 1 into the
    // previous one and read x = 3 into the current one.
    Component->SetWorldTransform(Placed(3.0f, 0.0f, 0.0f));
    C.Change(I);
    EXPECT_EQ(Provider->PreSimulateInstance(I.Slot.Bytes, &I.Instance, 0.25f), C.Reinitialise);
    // The matrices are checked just for the row that carries on, since a request for new set-up
    // makes the old data obsolete.
    if (!C.Reinitialise) {
      EXPECT_EQ(I.Data().DeltaTime, 0.25f);
      EXPECT_EQ(I.Data().PreviousLocalToWorld.M[3][0], 1.0f);
      EXPECT_EQ(I.Data().LocalToWorld.M[3][0], 3.0f);
      MeshLodRenderTickData Tick;
      MeshLodProvider::CopyRenderData(Tick, I.Data());
      EXPECT_EQ(Tick.Flags, 1);  // area data
      EXPECT_EQ(Tick.DeltaTime, 0.25f);
      EXPECT_TRUE(SameMatrix(Tick.LocalToWorld, I.Data().LocalToWorld));
      EXPECT_TRUE(SameMatrix(Tick.PreviousLocalToWorld, I.Data().PreviousLocalToWorld));
    }
  }
  Shown.Mesh.SetMinimumLod(0);
  Component->SetMesh(nullptr);
}

// With GPU emitters an instance adds its GPU record to the render proxy,
// and removes it when destroyed; the bucket table reference goes too.
TEST(ProviderInstanceData, GpuInstancesAddAndRemoveTheirRenderEntries) {
  InitializeGpuDevice();
  RunMainThreadQueue();  // what earlier tests left for the render side
  LevelledMesh Shown({true, true});
  auto* Provider = Make<MeshLodProvider>();
  Provider->SetDefaultMesh(&Shown.Mesh);
  const MeshLodResource* Lod = Shown.Mesh.GetLod(0);
  // Taken before the instance exists, so the checks below count the references relative to those
  // the mesh already holds.
  const int32_t References = Lod->GetReferenceCount();
  auto Buckets = MakeShared<TriangleBucketTable, RefMode::Plain>();
  {
    MeshInstance I(Provider);
    I.Instance.UniqueId = 77;
    // Must come before Init, which is where the instance decides whether to create a GPU record.
    // The unique id above is the key of its entry.
    I.Instance.SetHasGpuEmitters(true);
    ASSERT_TRUE(I.Init());
    I.Data().Buckets = Buckets;
    MeshLodRenderProxy& Proxy = *Provider->GetMeshRenderProxy();
    // The entry is added on the render side, here at once: no separate
    // render thread runs.
    EXPECT_EQ(RunMainThreadQueue(), 0);
    const MeshLodRenderEntry* Entry = Proxy.Instances.Find(77);
    ASSERT_NE(Entry, nullptr);
    const auto* Gpu = dynamic_cast<const MeshLodGpuData*>(Entry->Object);
    ASSERT_NE(Gpu, nullptr);
    // The GPU record keeps the level alive with one reference of its own, given back when the
    // entry is removed.
    EXPECT_EQ(Lod->GetReferenceCount(), References + 1);
    ASSERT_EQ(Gpu->Sections.GetCount(), 2);
    // The section's first index 3 is turned into triangle 3 / 3 = 1.
    EXPECT_EQ(Gpu->Sections[1].FirstTriangle, 1u);
    EXPECT_EQ(Gpu->Sections[1].TriangleCount, 1u);
    EXPECT_EQ(Gpu->Sections[0].Weight, 3.0f);
    EXPECT_EQ(Gpu->Sections[1].SamplerValue, 1);
    for (const SharedResourceHandle* View : {&Gpu->IndexView, &Gpu->PositionView, &Gpu->TangentView,
                                             &Gpu->TexCoordView, &Gpu->ColorView, &Gpu->SectionView,
                                             &Gpu->SamplingView}) {
      EXPECT_NE(View->Get(), nullptr);
    }
    EXPECT_EQ(Gpu->LevelSections.GetCount(), 2);

    // The tick data reaches the entry; an unknown id is ignored.
    MeshLodRenderTickData Tick;
    Tick.Flags = 1;
    Tick.DeltaTime = 0.5f;
    Tick.LocalToWorld.M[3][0] = 6.0f;
    const uint64_t Known = 77, Unknown = 78;
    Proxy.TakePerInstanceData(&Tick, &Unknown);
    EXPECT_EQ(Proxy.Instances.GetCount(), 1);
    // Data for id 78 neither creates an entry nor touches the one for 77, whose delta time is
    // still 0.
    EXPECT_EQ(Proxy.Instances.Find(77)->DeltaTime, 0.0f);
    Proxy.TakePerInstanceData(&Tick, &Known);
    EXPECT_EQ(Proxy.Instances.Find(77)->DeltaTime, 0.5f);
    EXPECT_EQ(Proxy.Instances.Find(77)->LocalToWorld.M[3][0], 6.0f);
    // One reference is the local one, the other the instance's. The closing brace then destroys
    // the instance, so the checks after it see the removal.
    EXPECT_EQ(Buckets.GetSharedReferenceCount(), 2);
  }
  EXPECT_EQ(RunMainThreadQueue(), 0);
  EXPECT_EQ(Provider->GetMeshRenderProxy()->Instances.Find(77), nullptr);
  EXPECT_EQ(Lod->GetReferenceCount(), References);
  EXPECT_EQ(Buckets.GetSharedReferenceCount(), 1);
  // The entry has gone already, so a second removal finds nothing and answers false.
  EXPECT_FALSE(Provider->GetMeshRenderProxy()->RemoveInstance(77));
}

// The bucket table's counts are plain: an instance drops its reference only
// while it holds the cache's lock.
TEST(ProviderInstanceData, DestroyDropsTheBucketTableUnderTheCacheLock) {
  LevelledMesh Shown;
  auto* Provider = Make<MeshLodProvider>();
  Provider->SetDefaultMesh(&Shown.Mesh);
  auto Buckets = MakeShared<TriangleBucketTable, RefMode::Plain>();
  // Made on the heap so that another thread can run its destructor at a chosen moment.
  auto* I = new MeshInstance(Provider);
  ASSERT_TRUE(I->Init());
  I->Data().Buckets = Buckets;
  std::atomic<bool> Done{false};
  std::thread Worker;
  {
    std::lock_guard<CriticalSection> Guard(TriangleBucketCacheLock);
    // Started while this thread holds the lock, so the delete has to wait at the point where it
    // would drop the table.
    Worker = std::thread([&] {
      delete I;
      Done.store(true);
    });
    // Gives the worker time to get as far as the lock. A worker that starts late leaves Done false
    // as well, so a busy machine cannot make this fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(Done.load());
    // The plain count can be read here because this thread holds the lock that guards it.
    EXPECT_EQ(Buckets.GetSharedReferenceCount(), 2);
  }
  // After the guard's scope on purpose: joining while holding the lock would wait for ever. The
  // join also makes the worker's change to the count visible to the next line.
  Worker.join();
  EXPECT_EQ(Buckets.GetSharedReferenceCount(), 1);
}

// ---------------------------------------------------------------------------
// Layouts and binding by name.

std::vector<std::u16string> MemberNames(const StaticTypeLayout& Layout) {
  std::vector<std::u16string> Names;
  // Follows the linked list from its head, so the result shows the list's order, which need not be
  // the order of the offsets.
  for (const StaticTypeLayoutMember* M = Layout.Members; M; M = M->Next) Names.push_back(M->Name);
  return Names;
}

TEST(ProviderGpuParameters, LayoutsListTheirMembersAtTheRecordsOffsets) {
  struct Case {
    StaticTypeLayout* Layout;
    uint32_t Size;
    std::vector<std::u16string> Order;  // from the head of the list
    std::vector<std::pair<std::u16string, uint32_t>> Positions;
  };
  // Three of the lists run from the highest offset down after the base, while GetStaticTypeLayoutC
  // runs upwards. In the mesh record seven resources of 4 bytes start at 8 and nine values of 6
  // bytes at 36, so the last value is at 36 + 8 x 6 = 84.
  const Case Cases[] = {
      {GetMeshLodGpuParametersLayout(), 96,
       {u"Base", u"HasColorBuffer", u"NumTexCoordSets", u"AreaWeighted", u"Velocity", u"InvDeltaTime",
        u"PrevTransform", u"InverseTransposed", u"Transform", u"SectionCount", u"SamplingBuffer", u"SectionBuffer",
        u"ColorBuffer", u"TexCoordBuffer", u"TangentBuffer", u"VertexBuffer", u"IndexBuffer"},
       {{u"IndexBuffer", 8}, {u"SamplingBuffer", 32}, {u"SectionCount", 36}, {u"HasColorBuffer", 84}}},
      {GetTexture2dGpuParametersLayout(), 24, {u"Base", u"Size", u"Sampler", u"Texture"},
       {{u"Texture", 8}, {u"Sampler", 12}, {u"Size", 16}}},
      {GetStaticTypeLayoutC(), 24, {u"Base", u"Texture", u"Sampler", u"Size"},
       {{u"Texture", 8}, {u"Sampler", 12}, {u"Size", 16}}},
      {GetVectorFieldGpuParametersLayout(), 40,
       {u"Base", u"MaxBounds", u"MinBounds", u"Dimensions", u"Tiling", u"Field", u"Sampler"},
       {{u"Sampler", 8}, {u"Field", 12}, {u"Tiling", 16}, {u"Dimensions", 22}, {u"MinBounds", 28}, {u"MaxBounds", 34}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Size << "-byte layout");
    EXPECT_TRUE(C.Layout->IsBuilt());
    EXPECT_EQ(C.Layout->Size, C.Size);
    EXPECT_EQ(C.Layout->MemberCount, int32_t(C.Order.size()));
    EXPECT_EQ(MemberNames(*C.Layout), C.Order);
    for (const auto& [Name, Position] : C.Positions) {
      const StaticTypeLayoutMember* Member = C.Layout->FindMember(Name.c_str());
      // Stops the test on a missing name, because the next lines read through the pointer.
      ASSERT_NE(Member, nullptr);
      EXPECT_EQ(Member->Position, Position);
      EXPECT_EQ(Member->NameHash, HashShaderParameterName(Name.c_str()));
    }
    EXPECT_EQ(C.Layout->FindMember(u"Base")->Type, GetProviderGpuParametersBaseLayout());
  }
  // The four layouts of the table; the base part they share is not counted.
  EXPECT_EQ(GetBuiltProviderLayoutCount(), 4);
  // The base part: one pointer at 0, on the host's list as soon as built.
  const StaticTypeLayout* Base = GetProviderGpuParametersBaseLayout();
  EXPECT_EQ(Base->Size, 8u);
  EXPECT_EQ(Base->MemberCount, 1);
  ASSERT_NE(Base->Members, nullptr);
  EXPECT_EQ(Base->Members->Position, 0u);
  EXPECT_EQ(Base->Members->Type->Size, sizeof(void*));
  EXPECT_TRUE(StaticTypeLayout::IsRegistered(Base));
  // Two getters of one layout hand out the same record.
  EXPECT_EQ(GetStaticTypeLayoutC(), GetStaticTypeLayoutC());
  // The two describe the same members at the same offsets but remain separate records.
  EXPECT_NE(GetStaticTypeLayoutC(), GetTexture2dGpuParametersLayout());
}

TEST(ProviderGpuParameters, RecordsBindByPrefixAndSymbol) {
  ShaderParameterMap Map;
  String Name;
  const String Symbol(u"_Emitter3");
  for (int32_t p = 0; p < MeshLodParameterCount; ++p) {
    MakeProviderParameterName(Name, MeshLodParameterPrefixes[p], Symbol);
    // The first seven prefixes are resources and the rest are values. Each gets a different index
    // or offset, so a swapped pair of names would show.
    if (p < 7) {
      Map.AddResource(Name.GetText(), uint16_t(10 + p), 1);
    } else {
      Map.AddValue(Name.GetText(), 0, uint16_t(16 * p), 16);
    }
  }
  for (int32_t k = 0; k < 3; ++k) {
    MakeProviderParameterName(Name, TextureParameterPrefixes[k], Symbol);
    // Prefixes 0 and 1 are the texture and the sampler, bound at 30 and 31. Prefix 2 is the size,
    // placed in buffer 1 at byte 32 with 8 bytes.
    k < 2 ? Map.AddResource(Name.GetText(), uint16_t(30 + k), 1) : Map.AddValue(Name.GetText(), 1, 32, 8);
  }
  MeshLodGpuParameters Mesh;
  BindMeshLodGpuParameters(Mesh, Map, Symbol);
  for (int32_t r = 0; r < 7; ++r) EXPECT_EQ(Mesh.Resources[r].BaseIndex, 10 + r) << r;
  for (int32_t v = 0; v < 9; ++v) {
    // Value v was added as parameter v + 7, so value 0 is expected at byte 16 x 7 = 112.
    EXPECT_EQ(Mesh.Values[v].BaseIndex, 16 * (v + 7)) << v;
    EXPECT_EQ(Mesh.Values[v].NumBytes, 16) << v;
  }
  TextureGpuParameters Texture;
  BindTextureGpuParameters(Texture, Map, Symbol, TextureParameterPrefixes);
  EXPECT_EQ(Texture.Texture.BaseIndex, 30);
  EXPECT_EQ(Texture.Sampler.BaseIndex, 31);
  EXPECT_EQ(Texture.Size.BufferIndex, 1);
  EXPECT_EQ(Texture.Size.NumBytes, 8);
  // Another instance's symbol finds nothing.
  TextureGpuParameters Other;
  BindTextureGpuParameters(Other, Map, String(u"_Emitter4"), TextureParameterPrefixes);
  // A count of 0 marks a parameter as not bound, which is the state a missing name must leave.
  EXPECT_EQ(Other.Texture.NumResources, 0);
  EXPECT_EQ(Other.Size.NumBytes, 0);
}

// ---------------------------------------------------------------------------
// Setters.

// The recorded commands of one kind, and the floats a value command set.
template <typename T>
std::vector<const T*> CommandsOf(const GpuCommandList& List) {
  std::vector<const T*> Out;
  for (const GpuCommand& Command : List.GetCommands()) {
    // The pointers lead into the list's own commands, so the list has to outlive them and must not
    // be recorded to in between.
    if (const T* Found = std::get_if<T>(&Command)) Out.push_back(Found);
  }
  return Out;
}

std::vector<float> ValueAt(const GpuCommandList& List, int32_t ByteOffset) {
  for (const GpuSetParameterValueCommand* Command : CommandsOf<GpuSetParameterValueCommand>(List)) {
    if (Command->ByteOffset != ByteOffset) continue;
    std::vector<float> Floats(size_t(Command->ByteCount / 4));
    // The command stores an offset into the list's value bytes, not the bytes themselves. Copying
    // them out avoids reading floats through a byte pointer.
    std::memcpy(Floats.data(), List.GetValueBytes(Command->ValueOffset), Floats.size() * 4);
    return Floats;
  }
  // Records a failure and returns no floats, so the caller's comparison fails as well and names
  // its own line.
  ADD_FAILURE() << "no value set at byte " << ByteOffset;
  return {};
}

const void* ResourceAt(const GpuCommandList& List, int32_t Index) {
  // Buffer views, textures and samplers are searched in this order and the first match wins. Tests
  // therefore give every resource an index of its own.
  for (const GpuSetResourceViewCommand* C : CommandsOf<GpuSetResourceViewCommand>(List)) {
    if (C->ResourceIndex == Index) return C->View;
  }
  for (const GpuSetTextureCommand* C : CommandsOf<GpuSetTextureCommand>(List)) {
    if (C->ResourceIndex == Index) return C->Texture;
  }
  for (const GpuSetSamplerCommand* C : CommandsOf<GpuSetSamplerCommand>(List)) {
    if (C->ResourceIndex == Index) return C->Sampler;
  }
  ADD_FAILURE() << "nothing bound at resource " << Index;
  return nullptr;
}

// Value k at byte 64 k (matrices need 64), resource r at index r.
MeshLodGpuParameters BoundMeshParameters() {
  MeshLodGpuParameters P;
  for (int32_t r = 0; r < 7; ++r) P.Resources[r] = {uint16_t(r), 1};
  // Values 1 to 3 are the transform, its inverse transposed and the previous transform, at 64
  // bytes each. The others take 16.
  for (int32_t k = 0; k < 9; ++k) P.Values[k] = {0, uint16_t(64 * k), uint16_t(k >= 1 && k <= 3 ? 64 : 16)};
  return P;
}

std::vector<float> MatrixFloats(const Matrix44& M) {
  std::vector<float> Out(16);
  std::memcpy(Out.data(), &M, 64);
  return Out;
}

TEST(ProviderSetters, MeshSetterWritesTheEntryOrItsFallbacks) {
  InitializeGpuDevice();
  LevelledMesh Shown({true, true});
  const MeshLodGpuParameters Parameters = BoundMeshParameters();
  ShaderObject* Program = nullptr;
  const void* Fallback = GetFallbackGpuBuffer(MeshFallbackBufferFormat).Get();
  ASSERT_NE(Fallback, nullptr);

  MeshLodRenderProxy Proxy;
  {
    // No per-instance data: fallbacks, identity matrices, zeros.
    GpuCommandList List;
    // The number beside the program is the instance's id. The proxy is still empty, so id 5 has no
    // entry and everything comes from the fallbacks.
    SetMeshLodShaderParameters(Proxy, List, Parameters, {Program, 5});
    for (int32_t r = 0; r < 7; ++r) EXPECT_EQ(ResourceAt(List, r), Fallback) << r;
    for (int32_t k : {1, 2, 3}) EXPECT_EQ(ValueAt(List, 64 * k), MatrixFloats(DefaultMatrix)) << k;
    for (int32_t k : {0, 4, 5, 6, 7, 8}) EXPECT_EQ(ValueAt(List, 64 * k), (std::vector<float>{0, 0, 0, 0})) << k;
  }

  auto* Gpu = new MeshLodGpuData;
  Gpu->Lod = Shown.Mesh.GetLod(0);
  // Removing the entry gives back one reference to the level. It is taken by hand here because no
  // provider set up this record.
  Gpu->Lod->AddReference();
  Gpu->Sections = {{0, 1, 3.0f, 0}, {1, 1, 1.0f, 1}};
  // Deliberately swapped, so that the uploaded areas come out as 1, 3 and show that they follow
  // this mapping and not the section order.
  Gpu->LevelSections = {1, 0};
  AddInstanceRenderDataPayload Add{&Proxy, 5, Gpu};
  GpuCommandList Setup;
  // Hands the record over to the proxy, which is why it is not deleted here. The views that are
  // compared below exist after this call.
  AddInstanceRenderDataOnRenderThread(Add, Setup);
  MeshLodRenderTickData Tick;
  Tick.Flags = 1;
  Tick.DeltaTime = 0.5f;
  Tick.LocalToWorld = DefaultMatrix;
  Tick.LocalToWorld.M[0][0] = 2.0f;
  Tick.LocalToWorld.M[3][0] = 4.0f;
  Tick.PreviousLocalToWorld = DefaultMatrix;
  Tick.PreviousLocalToWorld.M[3][0] = 3.0f;
  const uint64_t Id = 5;
  // Has to follow the add, since tick data for an id without an entry is ignored.
  Proxy.TakePerInstanceData(&Tick, &Id);

  GpuCommandList List;
  SetMeshLodShaderParameters(Proxy, List, Parameters, {Program, 5});
  // Every member gets the view of the level data it names.
  const SharedResourceHandle* Views[7] = {&Gpu->IndexView, &Gpu->PositionView, &Gpu->TangentView,
                                          &Gpu->TexCoordView, &Gpu->ColorView, &Gpu->SectionView,
                                          &Gpu->SamplingView};
  for (int32_t r = 0; r < 7; ++r) {
    ASSERT_NE(Views[r]->Get(), nullptr) << r;
    EXPECT_EQ(ResourceAt(List, r), Views[r]->Get()) << r;
  }
  const auto* Tangents = GetGpuResource<GpuShaderView>(Gpu->TangentView);
  EXPECT_EQ(Tangents->Stride, 4u) << "four 8-bit components an element";
  EXPECT_EQ(GetGpuResource<GpuBuffer>(Gpu->TangentBuffer)->Size, 4u * 8u) << "a tangent and a normal per vertex";
  EXPECT_EQ(GetGpuResource<GpuShaderView>(Gpu->TexCoordView)->Stride, 8u) << "full-precision pairs";
  EXPECT_EQ(GetGpuResource<GpuBuffer>(Gpu->TexCoordBuffer)->Size, 4u * 8u);
  const auto* Sampling = GetGpuResource<GpuBuffer>(Gpu->SamplingBuffer);
  ASSERT_EQ(Sampling->Size, 8u) << "one area per section entry";
  float Areas[2] = {};
  std::memcpy(Areas, Sampling->Memory.GetData(), sizeof(Areas));
  EXPECT_EQ(Areas[0], 1.0f) << "the area of the entry's level section";
  EXPECT_EQ(Areas[1], 3.0f);
  EXPECT_EQ(ValueAt(List, 0), (std::vector<float>{2, 0, 0, 0}));  // section count
  EXPECT_EQ(ValueAt(List, 64), MatrixFloats(Tick.LocalToWorld));
  const std::vector<float> InverseTransposed = ValueAt(List, 128);
  // Undoing a scale of 2 gives 0.5, and undoing the shift by 4 gives -4 x 0.5 = -2.
  EXPECT_FLOAT_EQ(InverseTransposed[0], 0.5f);
  EXPECT_FLOAT_EQ(InverseTransposed[3], -2.0f);  // the translation, transposed
  EXPECT_EQ(ValueAt(List, 192), MatrixFloats(Tick.PreviousLocalToWorld));
  EXPECT_EQ(ValueAt(List, 256), (std::vector<float>{2, 0, 0, 0}));  // 1 / dt
  // The x translation went from 3 to 4 in half a second, so the velocity is (4 - 3) / 0.5 = 2.
  EXPECT_EQ(ValueAt(List, 320), (std::vector<float>{2, 0, 0, 0}));  // velocity
  EXPECT_EQ(ValueAt(List, 384), (std::vector<float>{1, 0, 0, 0}));  // by area
  EXPECT_EQ(ValueAt(List, 512), (std::vector<float>{1, 0, 0, 0}));  // colours

  // Another instance's dispatch still gets the fallbacks.
  GpuCommandList Other;
  SetMeshLodShaderParameters(Proxy, Other, Parameters, {Program, 6});
  EXPECT_EQ(ResourceAt(Other, 0), Fallback);

  RemoveInstanceRenderDataPayload Remove{&Proxy, 5, 0};
  // Removal goes through the render-side function, as the add did, and leaves the proxy empty
  // before it goes out of scope.
  RemoveInstanceRenderDataOnRenderThread(Remove, Setup);
  EXPECT_TRUE(Proxy.Instances.IsEmpty());
}

TEST(ProviderSetters, TextureSettersBindTheSourceOrTheFallbacks) {
  GpuDevice& Device = InitializeGpuDevice();
  TextureGpuParameters Parameters;
  Parameters.Texture = {3, 1};
  Parameters.Sampler = {4, 1};
  Parameters.Size = {0, 32, 16};
  ShaderObject* Program = nullptr;

  struct Case {
    const char* Name;
    int32_t SizeComponents;
    bool HasResource;
  };
  for (const Case& C : {Case{"2-D, no source", 2, false}, Case{"volume, no source", 3, false},
                        Case{"2-D with its texture", 2, true}, Case{"volume with its texture", 3, true}}) {
    SCOPED_TRACE(C.Name);
    SourceRenderProxy Proxy;
    Proxy.Size[0] = 8.0f;
    Proxy.Size[1] = 4.0f;
    // Set in every case, so that the 2-D cases can show that a third component is left out and
    // written as 0.
    Proxy.Size[2] = 2.0f;
    if (C.HasResource) {
      // The volume case uses a 2-D texture as well. The check is that the setter passes on the
      // proxy's resource, whatever its dimension.
      Proxy.Resource = Device.CreateTexture2D(8, 4, 13, 1, 1, 0, GpuResourceCreateInfo());
      Proxy.Sampler = GetVectorFieldSamplerState(5);
    }
    GpuCommandList List;
    SetTextureShaderParameters(Proxy, List, Parameters, {Program, 1}, C.SizeComponents);
    // Without a resource the fallback depends on the number of size components: a volume texture
    // for three, a 2-D one for two.
    const void* Texture = C.HasResource ? Proxy.Resource.Get()
                                        : (C.SizeComponents == 3 ? GetFallbackGpuVolumeTexture().Get()
                                                                 : GetFallbackGpuTexture().Get());
    ASSERT_NE(Texture, nullptr);
    EXPECT_EQ(ResourceAt(List, 3), Texture);
    const void* Sampler = C.HasResource ? Proxy.Sampler.Get() : GetDefaultSamplerState().Get();
    ASSERT_NE(Sampler, nullptr);
    EXPECT_EQ(ResourceAt(List, 4), Sampler);
    EXPECT_EQ(ValueAt(List, 32), (std::vector<float>{8, 4, C.SizeComponents == 3 ? 2.0f : 0.0f, 0}));
  }
}

TEST(ProviderSetters, FieldSetterPicksTheSamplerOfItsTiling) {
  InitializeGpuDevice();
  VectorFieldGpuParameters Parameters;
  Parameters.Sampler = {0, 1};
  Parameters.Field = {1, 1};
  Parameters.Tiling = {0, 0, 16};
  Parameters.Dimensions = {0, 16, 16};
  Parameters.MinBounds = {0, 32, 16};
  Parameters.MaxBounds = {0, 48, 16};
  for (int32_t Index = 0; Index < 8; ++Index) {
    SCOPED_TRACE(Index);
    SourceRenderProxy Proxy;
    // Bit 0 of the index is tiling in x, bit 1 in y and bit 2 in z. Index 5 therefore tiles in x
    // and z, and the sampler is looked up under the same number.
    Proxy.Tiling[0] = uint8_t(Index & 1);
    Proxy.Tiling[1] = uint8_t((Index >> 1) & 1);
    Proxy.Tiling[2] = uint8_t((Index >> 2) & 1);
    Proxy.Size[0] = 3.0f;
    Proxy.Size[1] = 4.0f;
    Proxy.Size[2] = 5.0f;
    GpuCommandList List;
    SetVectorFieldShaderParameters(Proxy, List, Parameters, {nullptr, 0});
    // Without this check, two null pointers would count as a match on the next line.
    ASSERT_NE(GetVectorFieldSamplerState(Index).Get(), nullptr);
    EXPECT_EQ(ResourceAt(List, 0), GetVectorFieldSamplerState(Index).Get());
    EXPECT_EQ(ResourceAt(List, 1), GetFallbackGpuVolumeTexture().Get());
    EXPECT_EQ(ValueAt(List, 0), (std::vector<float>{float(Index & 1), float((Index >> 1) & 1), float(Index >> 2), 0}));
    EXPECT_EQ(ValueAt(List, 16), (std::vector<float>{3, 4, 5, 0}));
    // The test sets no bounds on the proxy, and the setter is expected to write the cube from -1
    // to 1.
    EXPECT_EQ(ValueAt(List, 32), (std::vector<float>{-1, -1, -1, 0}));
    EXPECT_EQ(ValueAt(List, 48), (std::vector<float>{1, 1, 1, 0}));
  }
}

TEST(ProviderSetters, ParticleBuffersBindTheirViewsOrTheFallbacks) {
  InitializeGpuDevice();
  ParticleBufferShaderParameters Parameters;
  Parameters.InputFloat = {0, 1};
  Parameters.InputInt = {1, 1};
  Parameters.InputFloatStride = {0, 0, 4};
  Parameters.OutputFloat.Write = {2, 1};
  Parameters.OutputInt.Write = {3, 1};
  Parameters.OutputFloatStride = {0, 16, 4};

  auto* Made = new ParticleDataBuffer(nullptr);
  // Frees the buffer when the scope ends, including when one of the assertions below returns
  // early. It goes through DeleteThis instead of a plain delete.
  struct Deleter {
    ParticleDataBuffer* Buffer;
    ~Deleter() { Buffer->DeleteThis(1); }
  } Delete{Made};
  ParticleDataBuffer& Buffer = *Made;
  // In bytes. The shader receives the stride in floats, so 256 / 4 = 64 is expected below.
  Buffer.FloatStride = 256;
  {
    // Without GPU capacity: the float and int fallbacks.
    GpuCommandList List;
    SetShaderBuffers(Buffer, Parameters, List, nullptr, true);
    EXPECT_EQ(ResourceAt(List, 0), GetFallbackGpuBuffer(FallbackFloatFormat).Get());
    EXPECT_EQ(ResourceAt(List, 1), GetFallbackGpuBuffer(FallbackIntFormat).Get());
    uint32_t Stride = 0;
    // The stride is an integer that ValueAt hands back as a float, so its bits are copied out
    // rather than its value converted.
    std::memcpy(&Stride, ValueAt(List, 0).data(), 4);
    EXPECT_EQ(Stride, 64u);
  }
  // A capacity above 0 is what makes the setter use the buffer's own views, so those are
  // initialised before it is called again.
  Buffer.GpuCapacity = 16;
  ASSERT_TRUE(Buffer.GpuFloatData.Initialize(4, 16, 48, 0, GpuResourceCreateInfo()));
  ASSERT_TRUE(Buffer.GpuIntData.Initialize(4, 16, 28, 0, GpuResourceCreateInfo()));
  ASSERT_TRUE(Buffer.GpuIdToIndex.Initialize(4, 16, 28, 0, GpuResourceCreateInfo()));
  {
    GpuCommandList List;
    SetShaderBuffers(Buffer, Parameters, List, nullptr, true);
    EXPECT_EQ(ResourceAt(List, 0), Buffer.GpuFloatData.ReadView.Get());
    EXPECT_EQ(ResourceAt(List, 1), Buffer.GpuIntData.ReadView.Get());
  }
  for (bool WithIds : {false, true}) {
    SCOPED_TRACE(WithIds ? "with an id table" : "without an id table");
    ParticleBufferShaderParameters Out = Parameters;
    // The output id table is bound just in this pass. Without it the setter must skip the table
    // even though the buffer has one.
    if (WithIds) Out.OutputIdToIndex.Write = {4, 1};
    GpuCommandList List;
    SetShaderBuffers(Buffer, Out, List, nullptr, false);
    const std::vector<const GpuSetWritableViewCommand*> Views = CommandsOf<GpuSetWritableViewCommand>(List);
    // Checked with an assertion because the lines below index into the list. The order is floats,
    // integers, then the id table.
    ASSERT_EQ(Views.size(), WithIds ? 3u : 2u);
    EXPECT_EQ(Views[0]->View, Buffer.GpuFloatData.WriteView.Get());
    EXPECT_EQ(Views[1]->View, Buffer.GpuIntData.WriteView.Get());
    if (WithIds) {
      EXPECT_EQ(Views[2]->View, Buffer.GpuIdToIndex.WriteView.Get());
    }
    uint32_t Stride = 0;
    std::memcpy(&Stride, ValueAt(List, 16).data(), 4);
    EXPECT_EQ(Stride, 64u);

    GpuCommandList Cleared;
    ClearShaderOutputs(Out, Cleared, nullptr);
    for (const GpuSetWritableViewCommand* Command : CommandsOf<GpuSetWritableViewCommand>(Cleared)) {
      EXPECT_EQ(Command->View, nullptr);
    }
    // The loop above would also pass with no commands at all, so the count makes sure that each
    // bound output was cleared.
    EXPECT_EQ(CommandsOf<GpuSetWritableViewCommand>(Cleared).size(), WithIds ? 3u : 2u);
  }
}

}  // namespace
