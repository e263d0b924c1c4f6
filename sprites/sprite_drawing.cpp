// Per-frame drawing of the sprite proxies: the walk over the views, the
// mesh-builder and batch paths, the section material proxies with their
// texture answers, view relevance and the collision view.
#include <cmath>

#include "core/math/color_math.h"
#include "core/math/matrix_math.h"
#include "core/math/transform_math.h"
#include "host/render/texture.h"
#include "sprites/sprite_module.h"
#include "sprites/sprite_render_proxies.h"

// ---------------------------------------------------------------------------
// Views and paths

void SpriteRenderProxy::GetDynamicElements(const DynArray<const SceneView*>& Views, uint32_t VisibilityMask,
                                           RenderBatchCollector& Collector) {
  // Bit is the mask bit of the view at Index. The loop header moves both together, so they stay in
  // step when a view is skipped.
  uint32_t Bit = 1;
  // The bit is rotated, not just shifted, so it never becomes 0: view 31 tests bit 31 and view 32
  // tests bit 0 again.
  for (int32_t Index = 0; Index < Views.GetCount(); ++Index, Bit = (Bit << 1) | (Bit >> 31)) {
    if (!(VisibilityMask & Bit) || !Views[Index]) continue;
    const SceneView& View = *Views[Index];
    const bool CollisionView = View.ShowFlags.Test(ViewShowFlag::Collision);
    // In collision-only mode a collision view gets the shapes without the sprite. In the other
    // modes the shapes are added after the sprite's own geometry.
    if (!(CollisionView && GetSettings().CollisionViewMode == CollisionViewModeCollisionOnly))
      DrawView(View, Index, Collector);
    if (CollisionView) DrawCollisionView(View, Index, Collector);
  }
}

// Both paths walk the same sections and share the cached section material proxies. The batch path
// points at the proxy's own buffers, while the other one rebuilds a mesh from Vertices on each
// call.
void SpriteRenderProxy::DrawView(const SceneView& View, int32_t ViewIndex, RenderBatchCollector& Collector) {
  if (Flags & SpriteProxyVertexBufferFlag)
    DrawViewWithBatches(View, ViewIndex, Collector);
  else
    DrawViewWithMeshBuilder(View, ViewIndex, Collector);
}

// Both paths skip a section that fails this test. A skipped section still keeps its index, which
// is also its slot in MaterialProxies.
bool SpriteRenderProxy::IsSectionDrawable(const SpriteMeshSection& Section) {
  return Section.Material && Section.VertexCount > 0 && TextureHasGpuResource(Section.Texture);
}

// Builds one mesh from the whole vertex list, then emits it once per drawable section with a range
// that picks out that section's triangles.
void SpriteRenderProxy::DrawViewWithMeshBuilder(const SceneView& View, int32_t ViewIndex,
                                                RenderBatchCollector& Collector) {
  if (Sections.IsEmpty() || Vertices.IsEmpty()) return;
  DynamicMeshBuilder Builder;
  Builder.Begin(View.FeatureLevel);
  Builder.AddVertices(Vertices.GetData(), Vertices.GetCount());
  const int32_t Count = Vertices.GetCount();
  Builder.ReserveTriangles(Count / 3);
  // Vertices are stored three per triangle without sharing, so the indices simply count up. An
  // incomplete last triple is left out: 7 vertices give (0, 1, 2) and (3, 4, 5).
  for (int32_t I = 0; I + 2 < Count; I += 3) Builder.AddTriangle(uint32_t(I), uint32_t(I + 1), uint32_t(I + 2));

  const uint8_t DepthGroup = GetDepthPriorityGroup(View);
  DynamicMeshSettings Settings;
  Settings.ReverseCulling = (Flags & SpriteProxyReverseCullingFlag) ? 1 : 0;
  Settings.DrawFlag = (Flags & SpriteProxyDrawFlag) ? 1 : 0;
  Settings.DisableDepthTest = 0;
  Settings.ReceivesDecals = 1;
  Settings.SelectionOutline = 1;
  Settings.WireframeSelection = 1;
  Settings.HasStateFlag = GetSettings().StateFlag ? 1 : 0;
  for (int32_t I = 0; I < Sections.GetCount(); ++I) {
    const SpriteMeshSection& Section = Sections[I];
    if (!IsSectionDrawable(Section)) continue;
    const MaterialRenderProxy* Parent = MaterialOrDefault(Section.Material)->GetRenderProxy();
    SpriteTextureMaterialProxy* Proxy = GetSectionMaterialProxy(I, Parent);
    // Index n names vertex n in this mesh, so FirstVertex also serves as the first index.
    // FirstVertex 6 with VertexCount 12 means four triangles over vertices 6 to 17.
    const DynamicMeshRange Range{uint32_t(Section.FirstVertex), 0, 0, uint32_t(Section.VertexCount / 3)};
    Builder.EmitMesh(LocalToWorld, Proxy, DepthGroup, Settings, Range, ViewIndex, Collector, -1);
  }
  // The builder is ended only after the loop, because all sections are emitted from its one vertex
  // list.
  Builder.End();
}

void SpriteRenderProxy::DrawViewWithBatches(const SceneView& View, int32_t ViewIndex, RenderBatchCollector& Collector) {
  RenderBatchPool& Pool = Collector.GetBatchPool();
  const uint32_t DepthGroup = GetDepthPriorityGroup(View);
  for (int32_t I = 0; I < Sections.GetCount(); ++I) {
    RenderBatch& Batch = Pool.Get(Pool.TakeBatches(1));
    const SpriteMeshSection& Section = Sections[I];
    if (!IsSectionDrawable(Section)) continue;
    RenderBatchElement& Element = Batch.Elements[0];
    Element.IndexBuffer = &VertexBuffers.Indices;
    // A vertex number is used as an index position, which relies on entry n of Indices naming
    // vertex n. For FirstVertex 6 and VertexCount 12 the element has 4 triangles and a vertex
    // range of 6 to 17.
    Element.FirstIndex = uint32_t(Section.FirstVertex);
    Element.TriangleCount = uint32_t(Section.VertexCount / 3);
    Element.MinVertexIndex = uint32_t(Section.FirstVertex);
    // The last vertex the element reads, not one past it.
    Element.MaxVertexIndex = uint32_t(Section.FirstVertex + Section.VertexCount - 1);
    Element.UniformBuffer = Factory.GetUniformBuffer().Get();
    Batch.Factory = &Factory;
    Batch.Material = GetSectionMaterialProxy(I, MaterialOrDefault(Section.Material)->GetRenderProxy());
    Batch.HitProxy = nullptr;
    Batch.SegmentIndex = 0;
    // Starts from the flags the batch already has and replaces only the bits handled below; the
    // others pass through unchanged.
    uint32_t Bits = Batch.Flags;
    Bits |= RenderBatchFlag::Dynamic;
    Bits = GetSettings().StateFlag ? (Bits | RenderBatchFlag::HasStateFlag) : (Bits & ~RenderBatchFlag::HasStateFlag);
    const uint32_t Low = (GetSettings().CastShadow ? RenderBatchFlag::CastShadow : 0u) |
                         ((Flags & SpriteProxyDrawFlag) ? RenderBatchFlag::DrawFlag : 0u) |
                         ((Flags & SpriteProxyReverseCullingFlag) ? RenderBatchFlag::ReverseCulling : 0u);
    // Bits 0 to 2 are cleared and rewritten together, so the three flags in Low must stay within
    // those bits. A new flag placed elsewhere needs its own clearing step.
    Bits = (Bits & ~7u) | Low;
    Bits &= ~RenderBatchFlag::WireframeMask;
    // The old group is cleared before the new one is merged in, as OR alone would mix the two. The
    // mask keeps the group to three bits, so it cannot spill into neighbouring flags.
    Bits = (Bits & ~RenderBatchFlag::DepthPriorityMask) | ((DepthGroup & 7u) << RenderBatchFlag::DepthPriorityShift);
    Batch.Flags = Bits;
    Collector.AddBatch(ViewIndex, Batch);
  }
}

// Returns the cached material proxy of a section, creating it on first use. The textures are taken
// from the section at creation and are not refreshed here; only the parent is brought up to date
// on later calls.
SpriteTextureMaterialProxy* SpriteRenderProxy::GetSectionMaterialProxy(int32_t Section,
                                                                      const MaterialRenderProxy* Parent) {
  // New slots are zeroed because null marks a proxy not yet made. The array must grow before Entry
  // is bound, since growing can move the slots.
  if (MaterialProxies.GetCount() < Sections.GetCount())
    MaterialProxies.AddZeroed(Sections.GetCount() - MaterialProxies.GetCount());
  SpriteTextureMaterialProxy*& Entry = MaterialProxies[Section];
  if (!Entry) Entry = new SpriteTextureMaterialProxy(Parent, Sections[Section]);
  // Serials of two different parents cannot be compared, so a new parent resets the stored one to
  // -1. Any other serial then triggers the invalidation below.
  if (Entry->Parent != Parent) {
    Entry->Parent = Parent;
    Entry->ParentSerial = -1;
  }
  const int32_t Serial = Parent ? Parent->GetCacheSerial() : -1;
  // Invalidates once per change of the parent: going from serial 4 to 5 invalidates and stores 5,
  // and the next call with 5 leaves the cache alone.
  if (Entry->ParentSerial != Serial) {
    Entry->InvalidateCache(1);
    Entry->ParentSerial = Serial;
  }
  return Entry;
}

ViewRelevance& SpriteRenderProxy::GetViewRelevance(ViewRelevance& Out, const SceneView& View) const {
  Out = ViewRelevance();
  const RenderProxySettings& S = GetSettings();
  Out.Bytes[2] |= ViewRelevanceDynamicElements;
  uint32_t Bits = ViewRelevanceFlag::Dynamic;
  if (IsShownInView(View) && (View.Flags & SceneViewFlag::DynamicGeometry)) Bits |= ViewRelevanceFlag::Draw;
  if (QueryViewFlag(View)) Bits |= ViewRelevanceFlag::Shadow;
  if (S.SelectionOutline) Bits |= ViewRelevanceFlag::SelectionOutline;
  if (S.Editor) Bits |= ViewRelevanceFlag::Editor;
  if (S.OwnerOnlySee || S.OwnerNoSee) Bits |= ViewRelevanceFlag::OwnerVisibility;
  if (S.CollisionViewMode != CollisionViewModeCollisionOnly) Bits |= ViewRelevanceFlag::MainPass;
  Out.Flags = Bits;
  // Runs after Flags is stored, since it works on Out. The collision test that follows reads Out
  // again instead of Bits, so it sees the result of this call.
  Relevance.ApplyToViewRelevance(Out);
  if (S.ShowsCollisionShapes() && (Out.Bytes[2] & ViewRelevanceDynamicElements) &&
      (Out.Flags & ViewRelevanceFlag::Editor))
    Out.Flags |= ViewRelevanceFlag::EditorCollision;
  else
    Out.Flags &= ~ViewRelevanceFlag::EditorCollision;
  return Out;
}

// ---------------------------------------------------------------------------
// Section material proxies

SpriteTextureMaterialProxy::SpriteTextureMaterialProxy(const MaterialRenderProxy* InParent,
                                                       const SpriteMeshSection& Section)
    : WrappingMaterialProxy(InParent), Texture(Section.Texture), AdditionalTextures(Section.AdditionalTextures) {}

// Answers the section's own textures by hashed parameter name and passes other names to the
// wrapped parent. A matching name counts as answered even if the stored texture is null, so the
// parent is not asked then.
bool SpriteTextureMaterialProxy::GetTextureValue(const MaterialParameterInfo& Parameter, const ReflectedObject** Out,
                                                 const MaterialRenderContext& Context) const {
  uint64_t Hash = 0;
  if (MakeHashedName(Hash, BaseTextureParameterName) == Parameter.HashedName) {
    *Out = Texture;
    return true;
  }
  for (int32_t I = 0; I < AdditionalTextures.GetCount(); ++I) {
    InternedName Numbered = AdditionalTextureParameterName;
    // Array positions count from 0 but the names from 1: AdditionalTextures[0] answers the name
    // with Number 1.
    Numbered.Number = I + 1;
    if (MakeHashedName(Hash, Numbered) == Parameter.HashedName) {
      *Out = AdditionalTextures[I];
      return true;
    }
  }
  return WrappingMaterialProxy::GetTextureValue(Parameter, Out, Context);
}

// ---------------------------------------------------------------------------
// Collision view

LinearColor GetSpriteCollisionColor() {
  constexpr uint32_t Word = 0xff9d95dfu;  // a, r, g, b from the top byte down
  // The bytes are passed as r, g, b, a, here 157, 149, 223 and 255, so alpha moves from the top of
  // the word to the end.
  return Color8ToLinearColor({uint8_t(Word >> 16), uint8_t(Word >> 8), uint8_t(Word), uint8_t(Word >> 24)});
}

ColoredMaterialProxy::ColoredMaterialProxy(const MaterialRenderProxy* InParent, const LinearColor& InColor)
    : WrappingMaterialProxy(InParent), Color(InColor), ColorName(PredefinedName::Color) {}

// Overrides the one parameter named by ColorName; the parent answers the rest.
bool ColoredMaterialProxy::GetVectorValue(const MaterialParameterInfo& Parameter, LinearColor* Out,
                                          const MaterialRenderContext& Context) const {
  uint64_t Hash = 0;
  if (MakeHashedName(Hash, ColorName) == Parameter.HashedName) {
    // With a null Out the call still reports that the parameter exists.
    if (Out) *Out = Color;
    return true;
  }
  return WrappingMaterialProxy::GetVectorValue(Parameter, Out, Context);
}

// Color matters only when Solid is false; the solid form uses SpriteSolidCollisionColor for both
// its material and its element colour.
void SpriteRenderProxy::DrawCollision(const SceneView& View, int32_t ViewIndex, RenderBatchCollector& Collector,
                                      const CollisionSetup* Setup, const Matrix44& Matrix, const LinearColor& Color,
                                      bool Solid) {
  (void)View;
  // The absolute value lets mirrored matrices, whose determinant is negative, pass. Writing the
  // test as a negated >= also rejects a NaN determinant, which a plain < would let through.
  if (!Setup || !(std::fabs(Matrix44Determinant(Matrix)) >= SpriteCollisionDeterminantThreshold)) return;
  Transform Placement;
  TransformSetFromMatrix(Placement, Matrix);
  const RenderProxySettings& S = GetSettings();
  const bool ShownInCollisionView = S.ShowsCollisionShapes();
  if (Solid) {
    // The proxy is allocated from the collector, not on the stack, so its address stays usable
    // after this call returns.
    auto& Colored = Collector.AllocateOneFrameResource<ColoredMaterialProxy>(
        GetDefaultMaterial(MaterialDomainSurface)->GetRenderProxy(), SpriteSolidCollisionColor);
    Setup->GetElements().DrawElements(Placement, LinearColorToColor8(SpriteSolidCollisionColor, true), &Colored, false,
                                      true, ShownInCollisionView, ViewIndex, Collector);
    return;
  }
  // Selection and hover change the colour of this form only; the solid branch has already
  // returned.
  const LinearColor Adjusted = GetSelectionAdjustedColor(Color, S.Selected, S.Hovered, true);
  Setup->GetElements().DrawElements(Placement, LinearColorToColor8(Adjusted, true), nullptr, !KeepsComponent(), false,
                                    ShownInCollisionView, ViewIndex, Collector);
}

void SpriteRenderProxy::DrawOwnCollision(const SceneView& View, int32_t ViewIndex, RenderBatchCollector& Collector,
                                         bool Solid) {
  if (Collision) DrawCollision(View, ViewIndex, Collector, Collision, LocalToWorld, GetSpriteCollisionColor(), Solid);
}

// Wireframe views get the non-solid form with the sprite collision colour, other views the solid
// one.
void SpriteRenderProxy::DrawCollisionView(const SceneView& View, int32_t ViewIndex, RenderBatchCollector& Collector) {
  DrawOwnCollision(View, ViewIndex, Collector, !(View.Flags & SceneViewFlag::Wireframe));
}
