/*
 * Checks what sprite render proxies hand to a RenderBatchCollector: meshes or GPU batches,
 * collision shapes, relevance flags, and the sections built by the list and tile-map proxies. The
 * fixture builds a sprite, puts it in a component with two materials and has that component create
 * the proxy; a test then passes views and a view mask to the proxy and reads the collector. One
 * proxy flag chooses between the mesh path and the batch path, so it has to be set before the
 * render resources are made. The shared sprite plane is reset before each test, and proxies live
 * until TearDown deletes them.
 */
#include <gtest/gtest.h>

#include "sprites/tests/sprite_test_support.h"

#include <vector>

#include "core/math/color_math.h"
#include "core/math/transform_math.h"
#include "host/render/render_device.h"
#include "host/render/render_frame.h"
#include "host/render/texture.h"
#include "sprites/sprite_components.h"
#include "sprites/sprite_module.h"
#include "sprites/sprite_render_proxies.h"
#include "sprites/tile_map_component.h"

namespace {

// Fixture for the tests below. Package is the outer object of everything constructed here, so
// SetUp creates it before the materials and the texture.
class SpriteDrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreDefaultRuleList();
    SpritePlane::Reset();
    Package = ConstructObject(GetModuleRootClass(), nullptr, nullptr);
    MaterialA = ConstructObject<Material>(Package);
    MaterialB = ConstructObject<Material>(Package);
    Streamed = MakeTexture(true);
  }
  // Without a GPU resource the texture object exists but has nothing to bind, a state the
  // undrawable-section test needs.
  Texture2D* MakeTexture(bool WithGpuResource) {
    Texture2D* T = ConstructObject<Texture2D>(Package);
    T->SizeX = T->SizeY = 4;
    if (WithGpuResource) T->Resource = InitializeGpuDevice().CreateTexture2D(4, 4, 1, 1, 1, 0, {});
    return T;
  }
  // A sprite of Quads quads (six vertices each) on Texture.
  Sprite* MakeSprite(int32_t Quads, ReflectedObject* Texture, int32_t Split = -1) {
    // Quad Q covers x from 2Q to 2Q + 1, so neighbours are one unit apart and a wrong vertex
    // offset shows up as a wrong position. Quad 1, for instance, spans x 2 to 3 with U from 0.25
    // to 0.375. Split is a vertex index, not a quad index; with -1 the sprite keeps a single
    // section.
    Sprite* S = ConstructObject<Sprite>(Package);
    for (int32_t Q = 0; Q < Quads; ++Q) {
      const float X = float(Q) * 2.0f;
      const float Corners[6][2] = {{X, 0}, {X + 1, 0}, {X + 1, 1}, {X, 0}, {X + 1, 1}, {X, 1}};
      for (const auto& C : Corners) S->RenderVertices.Add({C[0], C[1], C[0] / 8.0f, C[1]});
    }
    S->BaseTexture = Texture;
    S->SecondaryMaterialStartIndex = Split;
    return S;
  }
  // Returns a proxy whose drawing path is forced by Batches, whatever the settings gave it at
  // creation. The flag is changed before CreateRenderResources and the data is sent after it, so
  // resources and data both follow the chosen path. The fixture owns the result; a test must not
  // delete it.
  SingleSpriteProxy* MakeProxy(Sprite* S, bool Batches) {
    auto* C = ConstructObject<SpriteModuleComponentC>(Package);
    // The component is placed at z = 50, a value the matrix and collision checks look for later.
    C->Sprite = S;
    C->SetMaterial(0, MaterialA);
    C->SetMaterial(1, MaterialB);
    C->SetWorldTransform(MakeTransform({0, 0, 0, 1}, {0, 0, 50}, {1, 1, 1}));
    auto* Proxy = static_cast<SingleSpriteProxy*>(C->CreateRenderProxy());
    if (Batches)
      Proxy->Flags |= SpriteProxyVertexBufferFlag;
    else
      Proxy->Flags &= ~SpriteProxyVertexBufferFlag;
    Proxy->CreateRenderResources();
    C->SendRenderDataTo(*Proxy);  // again, now with the path chosen
    Owned.push_back(Proxy);
    return Proxy;
  }
  // Deletes through the base class pointer, since Owned mixes single, list and tile-map proxies,
  // then flushes the render commands queued up to that point.
  void TearDown() override {
    for (SpriteRenderProxy* P : Owned) delete P;
    FlushRenderCommands();
  }
  // Stores the address of View and not a copy, so the view must outlive the array. Passing a
  // temporary is fine within one call expression, because it lives until that full expression
  // ends.
  static DynArray<const SceneView*> OneView(const SceneView& View) {
    DynArray<const SceneView*> Views;
    Views.Add(&View);
    return Views;
  }

  ReflectedObject* Package = nullptr;
  Material* MaterialA = nullptr;
  Material* MaterialB = nullptr;
  Texture2D* Streamed = nullptr;
  // Proxies to delete in TearDown; a test that creates one without MakeProxy has to add it here
  // itself.
  std::vector<SpriteRenderProxy*> Owned;
};

// Draws one sprite through both paths into the same collector and compares the results triangle by
// triangle. The mesh path fills only the mesh list and the batch path only the batch list, so
// index Section refers to the same section in both.
TEST_F(SpriteDrawingTest, BothPathsDrawTheSameTrianglesWithTheSameMaterials) {
  Sprite* S = MakeSprite(3, Streamed, 6);  // two sections: 6 and 12 vertices
  SingleSpriteProxy* MeshProxy = MakeProxy(S, false);
  SingleSpriteProxy* BatchProxy = MakeProxy(S, true);
  SceneView View;
  RenderBatchCollector Collector;
  // The mask 1 has only bit 0 set, which selects the single view in the list.
  MeshProxy->GetDynamicElements(OneView(View), 1, Collector);
  BatchProxy->GetDynamicElements(OneView(View), 1, Collector);
  ASSERT_EQ(Collector.GetMeshes().GetCount(), 2);
  ASSERT_EQ(Collector.GetBatches().GetCount(), 2);
  const GpuBuffer* Positions = GetGpuResource<GpuBuffer>(BatchProxy->VertexBuffers.Positions);
  const GpuBuffer* Indices = GetGpuResource<GpuBuffer>(BatchProxy->VertexBuffers.Indices);
  ASSERT_NE(Positions, nullptr);
  for (int32_t Section = 0; Section < 2; ++Section) {
    SCOPED_TRACE(Section);
    const CollectedMesh& Mesh = Collector.GetMeshes()[Section];
    const RenderBatch& Batch = *Collector.GetBatches()[Section].Batch;
    const RenderBatchElement& Element = Batch.Elements[0];
    ASSERT_EQ(Mesh.Range.TriangleCount, Element.TriangleCount);
    // Three vertices make a triangle: 6 / 3 = 2 for the first section and 12 / 3 = 4 for the
    // second.
    EXPECT_EQ(Mesh.Range.TriangleCount, Section == 0 ? 2u : 4u);
    // The same material behind each path's section proxy.
    const Material* Expected = Section == 0 ? MaterialA : MaterialB;
    EXPECT_EQ(Mesh.Material->GetMaterial(0), Expected);
    EXPECT_EQ(Batch.Material->GetMaterial(0), Expected);
    EXPECT_EQ(Batch.Factory, &BatchProxy->Factory);
    EXPECT_EQ(Element.IndexBuffer, &BatchProxy->VertexBuffers.Indices);
    EXPECT_NE(Element.UniformBuffer, nullptr);
    for (uint32_t T = 0; T < Element.TriangleCount; ++T) {
      Vector3 Corners[3];
      Mesh.GetTriangle(int32_t(T), Corners);
      for (uint32_t C = 0; C < 3; ++C) {
        // Indices are 32 bits wide and three in a row form a triangle, so corner 1 of triangle 2
        // is read at FirstIndex + 7.
        const uint32_t Index =
            reinterpret_cast<const uint32_t*>(Indices->Memory.GetData())[Element.FirstIndex + 3 * T + C];
        Vector3 FromGpu;
        // Positions are packed as three floats, 12 bytes each, so vertex 6 starts at byte 72.
        // Copying the bytes avoids reading a Vector3 through a pointer into a raw byte array.
        std::memcpy(&FromGpu, Positions->Memory.GetData() + Index * 12, 12);
        EXPECT_EQ(Corners[C], FromGpu);
      }
    }
    // Row 3 of the matrix holds the translation, here the z = 50 given in MakeProxy.
    EXPECT_EQ(Mesh.LocalToWorld.M[3][2], 50.0f);
  }
  // The element reads FirstVertex .. FirstVertex + VertexCount - 1.
  const RenderBatchElement& Second = Collector.GetBatches()[1].Batch->Elements[0];
  // The second section starts at vertex 6 and has 12 vertices, so its last one is 6 + 12 - 1 = 17.
  // The maximum is inclusive.
  EXPECT_EQ(Second.MinVertexIndex, 6u);
  EXPECT_EQ(Second.MaxVertexIndex, 17u);
}

// Each case takes away one thing a section needs and leaves the others in place, so an empty
// result can be traced to that one cause. Both paths must skip the section without adding an
// entry.
TEST_F(SpriteDrawingTest, SectionsThatCannotBeDrawnYieldNothing) {
  struct Case {
    const char* Name;
    int32_t Quads;
    bool Textured;
    bool GpuResource;
    bool DropMaterial;
  };
  const Case Cases[] = {
      {"no vertices", 0, true, true, false},
      {"no texture", 1, false, false, false},
      {"texture not on the GPU", 1, true, false, false},
      {"no material", 1, true, true, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Sprite* S = MakeSprite(C.Quads, C.Textured ? (C.GpuResource ? Streamed : MakeTexture(false)) : nullptr);
    for (bool Batches : {false, true}) {
      SingleSpriteProxy* Proxy = MakeProxy(S, Batches);
      // MakeProxy fills both material slots, so the material can only be removed from the finished
      // section.
      if (C.DropMaterial) Proxy->Sections[0].Material = nullptr;
      SceneView View;
      RenderBatchCollector Collector;
      Proxy->GetDynamicElements(OneView(View), 1, Collector);
      EXPECT_TRUE(Collector.GetMeshes().IsEmpty());
      EXPECT_TRUE(Collector.GetBatches().IsEmpty());
      // A batch record is still taken per section on the batch path.
      EXPECT_EQ(Collector.GetBatchPool().GetTakenCount(), Batches ? Proxy->Sections.GetCount() : 0);
    }
  }
}

// Mask bit N stands for list entry N: 0b1010 selects views 1 and 3. ViewIndex must report the
// position in the list, not a running count of drawn views.
TEST_F(SpriteDrawingTest, ViewsOutsideTheMaskAreSkipped) {
  SingleSpriteProxy* Proxy = MakeProxy(MakeSprite(1, Streamed), false);
  SceneView Views[4];
  DynArray<const SceneView*> List;
  for (const SceneView& V : Views) List.Add(&V);
  RenderBatchCollector Collector;
  Proxy->GetDynamicElements(List, 0b1010, Collector);
  ASSERT_EQ(Collector.GetMeshes().GetCount(), 2);
  EXPECT_EQ(Collector.GetMeshes()[0].ViewIndex, 1);
  EXPECT_EQ(Collector.GetMeshes()[1].ViewIndex, 3);
}

// A chunk of the pool holds 102 records. The sprite has one section, so each DrawView call takes
// one record, and the 103rd, index 102, becomes entry 0 of chunk 1.
TEST_F(SpriteDrawingTest, OneHundredAndThreeBatchesTakeTwoChunks) {
  Sprite* S = MakeSprite(1, Streamed);
  SingleSpriteProxy* Proxy = MakeProxy(S, true);
  SceneView View;
  RenderBatchCollector Collector;
  for (int32_t I = 0; I < 103; ++I) Proxy->DrawView(View, 0, Collector);
  EXPECT_EQ(Collector.GetBatches().GetCount(), 103);
  EXPECT_EQ(Collector.GetBatchPool().GetChunkCount(), 2);
  EXPECT_EQ(Collector.GetBatches()[102].Batch, &Collector.GetBatchPool().GetChunk(1)[0]);
}

// The material proxy of a section is kept and reused: a lookup compares the parent and its cache
// serial with the stored ones and invalidates only if one differs. The steps build on each other,
// because every count is relative to the value saved after the first lookup.
TEST_F(SpriteDrawingTest, SectionMaterialProxiesAreRepointedAndInvalidatedOnlyOnChange) {
  SingleSpriteProxy* Proxy = MakeProxy(MakeSprite(1, Streamed), false);
  const MaterialRenderProxy* ParentA = MaterialA->GetRenderProxy();
  SpriteTextureMaterialProxy* First = Proxy->GetSectionMaterialProxy(0, ParentA);
  EXPECT_EQ(First->ParentSerial, ParentA->GetCacheSerial());
  const int32_t Invalidations = First->GetInvalidationCount();
  EXPECT_EQ(Invalidations, 1) << "a new proxy has seen no serial yet";

  // Unchanged parent and serial: the same proxy, no invalidation.
  EXPECT_EQ(Proxy->GetSectionMaterialProxy(0, ParentA), First);
  EXPECT_EQ(First->GetInvalidationCount(), Invalidations);

  // The parent's serial moved: invalidated once.
  MaterialA->SetScalarParameter(InternedName(u"Glow"), 2.0f);
  Proxy->GetSectionMaterialProxy(0, ParentA);
  EXPECT_EQ(First->GetInvalidationCount(), Invalidations + 1);
  EXPECT_EQ(First->GetLastInvalidationReason(), 1);

  // Another parent: re-pointed and invalidated.
  const MaterialRenderProxy* ParentB = MaterialB->GetRenderProxy();
  EXPECT_EQ(Proxy->GetSectionMaterialProxy(0, ParentB), First);
  EXPECT_EQ(First->Parent, ParentB);
  EXPECT_EQ(First->ParentSerial, ParentB->GetCacheSerial());
  EXPECT_EQ(First->GetInvalidationCount(), Invalidations + 2);

  // A new record with another texture re-points the existing proxy to it.
  Texture2D* Other = MakeTexture(true);
  SpriteDrawRecord Record;
  Record.InitFromSprite(MakeSprite(1, Other));
  // The section proxy object survives a new record, so First stays valid. Its parent goes back to
  // the one of MaterialA, the material in slot 0, although ParentB was looked up last. The stored
  // serial becomes -1 and not the parent's current serial.
  Proxy->SetDrawRecord(Record, -1);
  EXPECT_EQ(First->Texture, Other);
  EXPECT_EQ(First->ParentSerial, -1);
  EXPECT_EQ(First->Parent, ParentA);
}

// A section proxy answers the base texture and its numbered extra textures itself and passes other
// names to the parent material. The parent is given its own base texture as well, so the first
// case fails if the parent's value wins.
TEST_F(SpriteDrawingTest, TexturesAreAnsweredByParameterName) {
  Sprite* S = MakeSprite(1, Streamed);
  Texture2D* Extra1 = MakeTexture(true);
  Texture2D* Extra2 = MakeTexture(true);
  S->AdditionalTextures.Add(Extra1);
  S->AdditionalTextures.Add(Extra2);
  SingleSpriteProxy* Proxy = MakeProxy(S, false);
  Texture2D* ParentsOwn = MakeTexture(true);
  const InternedName Detail(u"DetailTexture");
  MaterialA->SetTextureParameter(Detail, ParentsOwn);
  MaterialA->SetTextureParameter(BaseTextureParameterName, ParentsOwn);
  SpriteTextureMaterialProxy* Section = Proxy->GetSectionMaterialProxy(0, MaterialA->GetRenderProxy());

  auto Ask = [Section](InternedName Name, const ReflectedObject*& Out) {
    // Out is preset to a non-null marker that is never dereferenced. This lets the last check tell
    // a null that was written from an output that was left alone.
    Out = reinterpret_cast<const ReflectedObject*>(uintptr_t(1));
    return Section->GetTextureValue(MakeParameterInfo(Name), &Out, {});
  };
  // Extra textures share one name and differ by its number, counted from 1: number 1 is
  // AdditionalTextures[0]. Numbers 0 and 3 are therefore outside the two slots filled here.
  auto Numbered = [](int32_t N) {
    InternedName Name = AdditionalTextureParameterName;
    Name.Number = N;
    return Name;
  };
  struct Case {
    const char* Name;
    InternedName Parameter;
    bool Found;
    const ReflectedObject* Texture;
  };
  const Case Cases[] = {
      {"base texture: the section's, not the parent's", BaseTextureParameterName, true, Streamed},
      {"additional 1", Numbered(1), true, Extra1},
      {"additional 2", Numbered(2), true, Extra2},
      {"additional 0 is no slot", Numbered(0), false, nullptr},
      {"additional 3 goes to the parent", Numbered(3), false, nullptr},
      {"any other name: the parent's answer", Detail, true, ParentsOwn},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const ReflectedObject* Out = nullptr;
    EXPECT_EQ(Ask(C.Parameter, Out), C.Found);
    // A failed lookup promises nothing about the output, so the texture is compared only when one
    // was found.
    if (C.Found) {
      EXPECT_EQ(Out, C.Texture);
    }
  }
  // The four other queries pass through unchanged.
  MaterialA->SetScalarParameter(Detail, 3.0f);
  float Scalar = 0;
  EXPECT_TRUE(Section->GetScalarValue(MakeParameterInfo(Detail), &Scalar, {}));
  EXPECT_EQ(Scalar, 3.0f);
  EXPECT_EQ(Section->GetMaterial(0), MaterialA);
  EXPECT_EQ(Section->GetFallback(0), MaterialA->GetRenderProxy());

  // Without a texture the base name is still answered, with null.
  SpriteDrawRecord Bare;
  Bare.InitFromSprite(MakeSprite(1, nullptr));
  // Ask still holds the pointer obtained earlier; this works because SetDrawRecord keeps the
  // section's proxy object.
  Proxy->SetDrawRecord(Bare, -1);
  const ReflectedObject* Out = nullptr;
  EXPECT_TRUE(Ask(BaseTextureParameterName, Out));
  EXPECT_EQ(Out, nullptr);
}

// Walks one proxy through changes to the view and to its own settings. R is reused throughout, so
// each call has to rewrite the flags and not just add to them.
TEST_F(SpriteDrawingTest, ViewRelevance) {
  SingleSpriteProxy* Proxy = MakeProxy(MakeSprite(1, Streamed), false);
  MaterialA->Relevance.Bits = MaterialRelevance::Masked;
  // The material's bits were changed after the proxy was built, so they are copied into it by
  // hand.
  Proxy->Relevance = MaterialA->GetRelevance(0);
  SceneView View;
  ViewRelevance R;
  Proxy->GetViewRelevance(R, View);
  EXPECT_EQ(R.Bytes[2] & ViewRelevanceDynamicElements, ViewRelevanceDynamicElements);
  // Masking both bits and comparing with Dynamic also proves that Static is clear.
  EXPECT_EQ(R.Flags & (ViewRelevanceFlag::Static | ViewRelevanceFlag::Dynamic), ViewRelevanceFlag::Dynamic);
  EXPECT_NE(R.Flags & ViewRelevanceFlag::Draw, 0u);
  EXPECT_NE(R.Flags & ViewRelevanceFlag::Shadow, 0u);
  EXPECT_NE(R.Flags & ViewRelevanceFlag::MainPass, 0u);
  EXPECT_EQ(R.Flags & ViewRelevanceFlag::EditorCollision, 0u);
  EXPECT_EQ(R.Materials.Bits, MaterialRelevance::Masked);

  // A view without dynamic geometry, or one that hides sprites: not drawn.
  View.Flags = 0;
  EXPECT_EQ(Proxy->GetViewRelevance(R, View).Flags & ViewRelevanceFlag::Draw, 0u);
  // The dynamic geometry flag is restored first, so that the hidden sprites are the only reason
  // left for not drawing.
  View.Flags = SceneViewFlag::DynamicGeometry;
  View.ShowFlags.Set(ViewShowFlag::Sprites, false);
  EXPECT_EQ(Proxy->GetViewRelevance(R, View).Flags & ViewRelevanceFlag::Draw, 0u);

  // Collision only: no main pass; an editor proxy gets the collision bit.
  Proxy->EditSettings().CollisionViewMode = CollisionViewModeCollisionOnly;
  EXPECT_EQ(Proxy->GetViewRelevance(R, View).Flags & ViewRelevanceFlag::MainPass, 0u);
  // Reads R as filled by the call just above. Collision-only mode is not enough for this bit; the
  // proxy must also be an editor one.
  EXPECT_EQ(R.Flags & ViewRelevanceFlag::EditorCollision, 0u);
  Proxy->EditSettings().Editor = true;
  EXPECT_NE(Proxy->GetViewRelevance(R, View).Flags & ViewRelevanceFlag::EditorCollision, 0u);
}

// --- Collision view --------------------------------------------------------

class SpriteCollisionViewTest : public SpriteDrawingTest {
 protected:
  CollisionSetup* MakeSetup() {
    CollisionSetup* Setup = ConstructObject<CollisionSetup>(Package);
    CollisionBoxElement Box;
    // Extents are full edge lengths: 2 means from -1 to +1 around the centre. One box gives 12
    // edges, hence the 12 lines expected below.
    Box.Extent[0] = Box.Extent[1] = Box.Extent[2] = 2;
    Setup->Boxes.Add(Box);
    return Setup;
  }
  SceneView CollisionView(bool Wireframe) {
    SceneView View;
    View.ShowFlags.Set(ViewShowFlag::Collision, true);
    if (Wireframe) View.Flags |= SceneViewFlag::Wireframe;
    return View;
  }
};

// Runs four frames on one collector. EndFrame between them empties the meshes, lines and one-frame
// resources, so each count covers a single frame.
TEST_F(SpriteCollisionViewTest, OwnSetupDrawnSolidOrAsWireframe) {
  SingleSpriteProxy* Proxy = MakeProxy(MakeSprite(1, Streamed), false);
  RenderBatchCollector Collector;

  // No setup: nothing beyond the geometry.
  Proxy->Collision = nullptr;
  Proxy->GetDynamicElements(OneView(CollisionView(true)), 1, Collector);
  EXPECT_TRUE(Collector.GetLines().IsEmpty());
  EXPECT_EQ(Collector.GetMeshes().GetCount(), 1);
  Collector.EndFrame();

  Proxy->Collision = MakeSetup();
  Proxy->GetDynamicElements(OneView(CollisionView(true)), 1, Collector);
  EXPECT_EQ(Collector.GetLines().GetCount(), 12);
  const Color8 Expected = LinearColorToColor8(GetSpriteCollisionColor(), true);
  EXPECT_EQ(Collector.GetLines()[0].Color.R, Expected.R);
  // The box is centred on the component at z = 50, so an edge starts at 49 or 51. The expression
  // accepts either end, as the order of the edges does not matter.
  EXPECT_EQ(Collector.GetLines()[0].Start.z, 50.0f + (Collector.GetLines()[0].Start.z > 50.0f ? 1.0f : -1.0f));
  const int32_t ResourcesAfterWireframe = Collector.GetOneFrameResources().GetCount();
  EXPECT_EQ(ResourcesAfterWireframe, 1) << "only the geometry's copy; a wireframe makes no material proxy";
  Collector.EndFrame();

  Proxy->GetDynamicElements(OneView(CollisionView(false)), 1, Collector);
  ASSERT_EQ(Collector.GetMeshes().GetCount(), 2);  // the geometry, then the box
  EXPECT_NE(dynamic_cast<const ColoredMaterialProxy*>(Collector.GetMeshes()[1].Material), nullptr);
  EXPECT_EQ(Collector.GetOneFrameResources().GetCount(), 3);  // two copies of geometry and one material proxy
  LinearColor Color;
  // Solid shapes get their colour through a material parameter, and the constant for them is
  // separate from the wireframe colour checked above.
  EXPECT_TRUE(Collector.GetMeshes()[1].Material->GetVectorValue(MakeParameterInfo(InternedName(PredefinedName::Color)),
                                                                &Color, {}));
  EXPECT_EQ(Color, SpriteSolidCollisionColor);
  Collector.EndFrame();

  // Collision only: the geometry is left out of the collision view.
  Proxy->EditSettings().CollisionViewMode = CollisionViewModeCollisionOnly;
  Proxy->GetDynamicElements(OneView(CollisionView(true)), 1, Collector);
  EXPECT_TRUE(Collector.GetMeshes().IsEmpty());
  EXPECT_EQ(Collector.GetLines().GetCount(), 12);
}

// DrawCollision receives the setup and the matrix as arguments, so the proxy's own setup is not
// needed. The collector is not cleared in between: the first call must add nothing for the final
// count to be 12.
TEST_F(SpriteCollisionViewTest, MatricesWithoutVolumeAreSkipped) {
  SingleSpriteProxy* Proxy = MakeProxy(MakeSprite(1, Streamed), false);
  CollisionSetup* Setup = MakeSetup();
  RenderBatchCollector Collector;
  const SceneView View = CollisionView(true);
  Matrix44 Flat = DefaultMatrix;
  // Clearing the Y scale flattens the box to a plane and makes the determinant zero.
  Flat.M[1][1] = 0.0f;
  Proxy->DrawCollision(View, 0, Collector, Setup, Flat, GetSpriteCollisionColor(), false);
  EXPECT_TRUE(Collector.GetLines().IsEmpty());
  Proxy->DrawCollision(View, 0, Collector, Setup, DefaultMatrix, GetSpriteCollisionColor(), false);
  EXPECT_EQ(Collector.GetLines().GetCount(), 12);
}

// --- List and tile-map proxies ---------------------------------------------

TEST_F(SpriteDrawingTest, ListProxyMakesOneSectionPerRecordSection) {
  auto* Terrain = ConstructObject<SpriteModuleComponentD>(Package);
  // A refers to an array element and is filled completely before the next AddDefaulted, since
  // growing the array may move its elements.
  SpriteRecordSection& A = Terrain->DrawSections[Terrain->DrawSections.AddDefaulted()];
  A.Material = MaterialA;
  SpriteDrawRecord Empty;  // a record without vertices sets nothing
  A.Records.Add(Empty);
  SpriteDrawRecord One;
  One.InitFromSprite(MakeSprite(1, Streamed));
  One.Destination = {0, 7, 0};
  A.Records.Add(One);
  A.Records.Add(One);
  SpriteRecordSection& B = Terrain->DrawSections[Terrain->DrawSections.AddDefaulted()];
  B.Records.Add(One);  // no material: the default one
  // Relevance is gathered while the proxy is created, so the bits have to be set before that.
  MaterialA->Relevance.Bits = MaterialRelevance::Translucent;

  auto* Proxy = static_cast<SpriteListProxy*>(Terrain->CreateRenderProxy());
  Owned.push_back(Proxy);
  ASSERT_EQ(Proxy->Sections.GetCount(), 2);
  EXPECT_EQ(Proxy->Sections[0].FirstVertex, 0);
  EXPECT_EQ(Proxy->Sections[0].VertexCount, 12);
  // The texture comes from the first record that has vertices; the empty record ahead of it leaves
  // the section untouched.
  EXPECT_EQ(Proxy->Sections[0].Texture, Streamed);
  EXPECT_EQ(Proxy->Sections[1].FirstVertex, 12);
  EXPECT_EQ(Proxy->Sections[1].Material, GetDefaultMaterial(0));
  EXPECT_EQ(Proxy->Vertices.GetCount(), 18);
  EXPECT_EQ(Proxy->Vertices[0].Position.y, 7.0f) << "placed at the record's destination";
  // The proxy's relevance is the union of the bits of all its section materials, including the
  // default one that stands in for B.
  EXPECT_EQ(Proxy->Relevance.Bits, MaterialRelevance::Translucent | GetDefaultMaterial(0)->Relevance.Bits);
}

// The layer index counts only while ShowOnlyOneLayer is set; otherwise the proxy gets -1, meaning
// every layer. The choice is read when the proxy is created, which is why a second one is made
// after the switch.
TEST_F(SpriteDrawingTest, TileMapProxyDrawsTheChosenLayer) {
  auto* Component = ConstructObject<TileMapComponent>(Package);
  ASSERT_TRUE(Component->CreateNewTileMap(2, 2, 32, 32, 1.0f, true));
  Component->OnlyLayerIndex = 0;
  auto* All = static_cast<TileMapProxy*>(Component->CreateRenderProxy());
  Owned.push_back(All);
  EXPECT_EQ(All->Layer, -1);
  EXPECT_EQ(All->Map, Component->TileMapAsset);
  Component->ShowOnlyOneLayer = 1;
  auto* One = static_cast<TileMapProxy*>(Component->CreateRenderProxy());
  Owned.push_back(One);
  EXPECT_EQ(One->Layer, 0);
}

}  // namespace
