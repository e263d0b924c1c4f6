/*
 * Turns sprites and component colours into sections and vertices and brings them to the render
 * side. A component's CreateRenderProxy makes the proxy. For flipbook and single-sprite
 * components, SendSpriteDrawRecord then applies or queues a draw record, which ends in
 * SetDrawRecord and RefreshSections. The spline terrain and tile map fill their proxies on
 * creation, and CreateRenderResources makes the buffers from what it finds. The setters store the
 * new value before they announce it, so whatever reads the component next sees the new state.
 */
#include "sprites/sprite_render_proxies.h"

#include "host/render/render_commands.h"
#include "host/render/render_component.h"
#include "host/render/render_frame.h"
#include "host/tasks/render_handoff.h"
#include "host/render/platform_features.h"
#include "sprites/sprite_assets.h"
#include "sprites/sprite_components.h"
#include "sprites/sprite_module.h"
#include "sprites/tile_map_component.h"

// A null Source leaves the record untouched instead of clearing it, so pass a freshly constructed
// record where null should mean "no vertices", as MakeComponentRecord does.
void SpriteDrawRecord::InitFromSprite(const Sprite* Source) {
  if (!Source) return;
  Destination = {0.0f, 0.0f, 0.0f};
  Texture = Source->BaseTexture;
  AdditionalTextures.Reset();
  for (ReflectedObject* Extra : Source->AdditionalTextures) AdditionalTextures.Add(Extra);
  // Back to the default colour, so a reused record doesn't keep its last tint. Callers must
  // therefore set their own colour after this call.
  Color = SpriteDrawRecord().Color;
  RenderVertices.Reset();
  RenderVertices.Reserve(Source->RenderVertices.GetCount());
  for (const StoredRenderVertex& V : Source->RenderVertices) RenderVertices.Add({V.X, V.Y, V.U, V.V});
}

// ---------------------------------------------------------------------------
// Proxies

SpriteRenderProxy::SpriteRenderProxy(const RenderComponentBase& Owner, CollisionSetup* InCollision)
    : RenderProxy(Owner), Flags(SpriteProxyFlagsFromSettings()), Collision(InCollision) {
  if (Owner.ProxySettings.ReverseCulling) Flags |= SpriteProxyReverseCullingFlag;
  EditSettings().ShowFlag = ViewShowFlag::Sprites;
}

// The proxy owns its section material proxies. Entries of sections that were never drawn are null,
// which delete accepts.
SpriteRenderProxy::~SpriteRenderProxy() {
  for (SpriteTextureMaterialProxy* Proxy : MaterialProxies) delete Proxy;
}

size_t SpriteRenderProxy::GetMemoryFootprint() const {
  // Inline sections already lie within sizeof(*this). Counting them again would overstate the
  // size, so only a heap block adds its capacity.
  const size_t SectionHeap = Sections.UsesInlineStorage() ? 0 : size_t(Sections.GetCapacity());
  return sizeof(*this) + GetBaseAllocatedSize() + SectionHeap * sizeof(SpriteMeshSection) +
         size_t(Vertices.GetCapacity()) * sizeof(SpriteVertex);
}

void SpriteRenderProxy::CreateRenderResources() {
  if (!(Flags & SpriteProxyVertexBufferFlag) || Vertices.IsEmpty()) return;
  // An update applied before this call has made them already.
  if (VertexBuffers.AllocatedVertexCount > 0) return;
  VertexBuffers.PendingVertices = Vertices;
  if (VertexBuffers.IsInitialized())
    VertexBuffers.Upload();
  else
    VertexBuffers.InitResource();
  // The factory describes the buffers, so this has to follow their creation or upload.
  SpriteVertexFactory::Init(Factory, VertexBuffers);
}

// Material proxies are made lazily, so their list can be shorter or longer than Sections, and the
// loop stops at the shorter one. After an update from two sections to one, the second material
// proxy keeps its old values until a later refresh has a second section again.
void SpriteRenderProxy::RefreshSections() {
  for (int32_t I = 0; I < MaterialProxies.GetCount() && I < Sections.GetCount(); ++I) {
    SpriteTextureMaterialProxy* Proxy = MaterialProxies[I];
    if (!Proxy) continue;
    const SpriteMeshSection& Section = Sections[I];
    const MaterialRenderProxy* Parent = MaterialOrDefault(Section.Material)->GetRenderProxy();
    // Keeps an unchanged proxy and its ParentSerial as they are. Successive flipbook frames that
    // share textures and material stop here.
    if (Proxy->Parent == Parent && Proxy->Texture == Section.Texture &&
        Proxy->AdditionalTextures == Section.AdditionalTextures)
      continue;
    Proxy->Parent = Parent;
    Proxy->Texture = Section.Texture;
    Proxy->AdditionalTextures = Section.AdditionalTextures;
    Proxy->ParentSerial = -1;
  }
  // An empty update leaves the old vertices in the buffers. They aren't drawn, because a section
  // without vertices is skipped.
  if (!(Flags & SpriteProxyVertexBufferFlag) || Vertices.IsEmpty()) return;
  // Read before the upload, which may change the count. Going from 6 to 6 vertices returns below
  // with the factory kept, while 6 to 12 describes it again.
  const int32_t Before = VertexBuffers.AllocatedVertexCount;
  VertexBuffers.PendingVertices = Vertices;
  // This can run before CreateRenderResources, since a component sends its first record while
  // creating the proxy. The buffers are then made here, and the later call finds a vertex count
  // above zero and returns.
  if (Before < 1 && !VertexBuffers.IsInitialized()) {
    VertexBuffers.InitResource();
  } else {
    VertexBuffers.Upload();
    if (Before == VertexBuffers.AllocatedVertexCount) return;
  }
  SpriteVertexFactory::Init(Factory, VertexBuffers);
}

SingleSpriteProxy::SingleSpriteProxy(const RenderComponentBase& Owner, CollisionSetup* InCollision)
    : SpriteRenderProxy(Owner, InCollision) {
  // Resolved once here, so that SetDrawRecord can use the stored pointers on the render side
  // without reading the component.
  Materials[0] = MaterialOrDefault(Owner.GetMaterial(0));
  Materials[1] = MaterialOrDefault(Owner.GetMaterial(1));
  Relevance = Owner.GetMaterialRelevance(StandInFeatureLevel);
}

// With 9 vertices, a split of 6 gives slot 0 vertices 0 to 5 and slot 1 the last 3. A split of 12
// is clamped to 9 and leaves the second section empty; -5 becomes 0 and leaves the first one
// empty. Only -1 itself means a single section, so it is tested before clamping.
void SingleSpriteProxy::SetDrawRecord(const SpriteDrawRecord& Record, int32_t SplitIndex) {
  Sections.Reset();
  Vertices.Reset();
  const int32_t Count = Record.RenderVertices.GetCount();
  // Stored sprites may carry any split index; a section must not reach
  // past the record's vertices.
  if (SplitIndex != -1) SplitIndex = SplitIndex < 0 ? 0 : (SplitIndex > Count ? Count : SplitIndex);
  const int32_t FirstEnd = SplitIndex == -1 ? Count : SplitIndex;
  SpriteMeshSection& First = Sections[Sections.AddDefaulted()];
  First.Material = Materials[0];
  First.AppendVertices(Record, 0, FirstEnd, Vertices);
  if (SplitIndex != -1) {
    SpriteMeshSection& Second = Sections[Sections.AddDefaulted()];
    Second.Material = Materials[1];
    Second.AppendVertices(Record, SplitIndex, Count - SplitIndex, Vertices);
  }
  // Has to come last, as it compares and uploads the sections and vertices just rebuilt.
  RefreshSections();
}

// All sections append to the one Vertices array. Relevance is the union over the section
// materials, because each section may bring a different one. The records are read only here, so
// later edits to them don't reach this proxy.
SpriteListProxy::SpriteListProxy(const SpriteModuleComponentD& Owner)
    : SpriteRenderProxy(Owner, Owner.CollisionSetupRef) {
  for (const SpriteRecordSection& Source : Owner.DrawSections) {
    SpriteMeshSection& Section = Sections[Sections.AddDefaulted()];
    Section.Material = MaterialOrDefault(Source.Material);
    Relevance |= AsMaterial(Section.Material)->GetRelevance(StandInFeatureLevel);
    for (const SpriteDrawRecord& Record : Source.Records)
      Section.AppendVertices(Record, 0, Record.RenderVertices.GetCount(), Vertices);
  }
}

TileMapProxy::TileMapProxy(const TileMapComponent& Owner)
    : SpriteRenderProxy(Owner, Owner.TileMapAsset ? Owner.TileMapAsset->CollisionSetup : nullptr),
      Map(Owner.TileMapAsset),
      Layer(Owner.ShowOnlyOneLayer ? Owner.OnlyLayerIndex : -1) {
  Relevance = Owner.GetMaterialRelevance(StandInFeatureLevel);
}

RenderProxy* SpriteModuleComponentD::CreateRenderProxy() { return new SpriteListProxy(*this); }

RenderProxy* TileMapComponent::CreateRenderProxy() {
  auto* Proxy = new TileMapProxy(*this);
  // The sections are built in a plain array and moved over, because the proxy's own list is an
  // inline array of another type. The vertices go straight into the proxy, which is still private
  // to this function.
  DynArray<SpriteMeshSection> Built;
  BuildMeshBuffers(Built, Proxy->Vertices);
  Proxy->Sections.Reserve(Built.GetCount());
  for (SpriteMeshSection& Section : Built) Proxy->Sections.Add(static_cast<SpriteMeshSection&&>(Section));
  return Proxy;
}

// ---------------------------------------------------------------------------
// Hand-off

namespace {

// Holds the record by value, so the sender's copy can go away before the command runs. Target is a
// plain pointer: the proxy must outlive the queued command.
struct SetSpriteDrawRecordCommand {
  SingleSpriteProxy* Target;
  SpriteDrawRecord Record;
  int32_t SplitIndex;
  bool SetCollision;
  CollisionSetup* Collision;

  void Apply() const {
    Target->SetDrawRecord(Record, SplitIndex);
    // SetCollision tells "leave the setup alone" from "set it to null", which a null Collision
    // alone couldn't express.
    if (SetCollision) Target->Collision = Collision;
  }
};

void RunSpriteDrawRecordCommand(void* Argument) {
  auto* Command = static_cast<SetSpriteDrawRecordCommand*>(Argument);
  Command->Apply();
  delete Command;
}

}  // namespace

void SendSpriteDrawRecord(SingleSpriteProxy& Proxy, SpriteDrawRecord&& Record, int32_t SplitIndex,
                          bool SetCollision, CollisionSetup* Collision) {
  // Built on the stack, so the immediate path needs no heap command. Only the queued path moves it
  // to the heap, where RunSpriteDrawRecordCommand deletes it after applying it.
  SetSpriteDrawRecordCommand Command{&Proxy, std::move(Record), SplitIndex, SetCollision, Collision};
  if (CanDoRenderWorkNow()) {
    // The render thread, or the main thread with no render thread: the
    // proxy is ours to write now.
    Command.Apply();
    return;
  }
  RunOnRenderSide(RunSpriteDrawRecordCommand, new SetSpriteDrawRecordCommand(std::move(Command)));
}

// ---------------------------------------------------------------------------
// The components' proxies and render data

namespace {

// The record of Source coloured with the component's colour, and its split.
SpriteDrawRecord MakeComponentRecord(const Sprite* Source, const StoredLinearColor& Color, int32_t& SplitIndex) {
  SpriteDrawRecord Record;
  Record.InitFromSprite(Source);
  Record.Color = LinearColorToColor8(Color.Get(), false);
  // Without a sprite the split is -1 and the record has no vertices, so the proxy ends up with one
  // empty section.
  SplitIndex = Source ? Source->SecondaryMaterialStartIndex : -1;
  return Record;
}

}  // namespace

RenderProxy* FlipbookComponent::CreateRenderProxy() {
  auto* Proxy = new SingleSpriteProxy(*this, GetCollisionSetup());
  // Must precede the lookup below, so that the new proxy starts on the current key frame. The
  // collision setup already went in through the constructor, hence the false in the send.
  UpdateKeyFrameIndex();
  int32_t SplitIndex = -1;
  const Sprite* Current = Flipbook ? Flipbook->GetSpriteAtKeyFrame(CachedKeyFrameIndex) : nullptr;
  SpriteDrawRecord Record = MakeComponentRecord(Current, Color, SplitIndex);
  SendSpriteDrawRecord(*Proxy, std::move(Record), SplitIndex, false, nullptr);
  return Proxy;
}

// Uses CachedKeyFrameIndex and CachedCollisionSetup as they stand, so both must be up to date
// before the call. The setup is sent along so that the collision view changes together with the
// frame.
void FlipbookComponent::SendRenderData() {
  auto* Proxy = static_cast<SingleSpriteProxy*>(GetRenderProxy());
  if (!Proxy) return;
  int32_t SplitIndex = -1;
  const Sprite* Current = Flipbook ? Flipbook->GetSpriteAtKeyFrame(CachedKeyFrameIndex) : nullptr;
  SpriteDrawRecord Record = MakeComponentRecord(Current, Color, SplitIndex);
  SendSpriteDrawRecord(*Proxy, std::move(Record), SplitIndex, true, CachedCollisionSetup);
}

RenderProxy* SpriteModuleComponentC::CreateRenderProxy() {
  auto* Proxy = new SingleSpriteProxy(*this, Sprite ? Sprite->CollisionSetup : nullptr);
  // A new proxy has no sections, so without a sprite there is nothing to send. SendRenderData does
  // send for a null sprite, since a live proxy may have old geometry to replace.
  if (Sprite) SendRenderDataTo(*Proxy);
  return Proxy;
}

void SpriteModuleComponentC::SendRenderData() {
  if (auto* Proxy = static_cast<SingleSpriteProxy*>(GetRenderProxy())) SendRenderDataTo(*Proxy);
}

void SpriteModuleComponentC::SendRenderDataTo(SingleSpriteProxy& Proxy) {
  int32_t SplitIndex = -1;
  SpriteDrawRecord Record = MakeComponentRecord(Sprite, Color, SplitIndex);
  SendSpriteDrawRecord(Proxy, std::move(Record), SplitIndex, false, nullptr);
}

// ---------------------------------------------------------------------------
// Setters

namespace {

// Compares exactly, without tolerance. A NaN channel never equals itself, so such a colour always
// counts as new.
bool SameColor(const StoredLinearColor& Stored, const LinearColor& C) {
  return Stored.R == C.R && Stored.G == C.G && Stored.B == C.B && Stored.A == C.A;
}

}  // namespace

void FlipbookComponent::SetSpriteColor(const LinearColor& NewColor) {
  if (RefusesDataChange() || SameColor(Color, NewColor)) return;
  Color = NewColor;
  InvalidateRenderData();
}

void SpriteModuleComponentC::SetSpriteColor(const LinearColor& NewColor) {
  if (RefusesDataChange() || SameColor(Color, NewColor)) return;
  Color = NewColor;
  InvalidateRenderData();
}

// Each terrain record carries its own packed colour, so storing the component's colour isn't
// enough and all records are rewritten before the geometry change is announced.
void SpriteModuleComponentD::SetColor(const LinearColor& NewColor) {
  if (RefusesDataChange() || SameColor(Color, NewColor)) return;
  Color = NewColor;
  const Color8 Packed = LinearColorToColor8(NewColor, false);
  for (SpriteRecordSection& Section : DrawSections)
    for (SpriteDrawRecord& Record : Section.Records) Record.Color = Packed;
  NotifyGeometryChanged();
}

// False means nothing changed: the sprite was already set or the change was refused. The pointer
// is stored first, so the updates that follow see the new sprite.
bool SpriteModuleComponentC::SetSprite(class Sprite* New) {
  if (New == Sprite) return false;
  // The guard refuses only while registered.
  if (RefusesDataChange()) return false;
  Sprite = New;
  InvalidateRenderState();
  RefreshPhysicsState();
  NotifyComponentChanged(*this);
  UpdateBounds();
  return true;
}

// Runs the full SetSprite update for the sprite already in place. Clearing the pointer first gets
// past SetSprite's equality test; if SetSprite still returns false, the pointer is put back.
void SpriteModuleComponentC::ReapplyAssetUnless(const ReflectedObject* Unchanged) {
  if (Sprite == Unchanged) return;
  class Sprite* Previous = Sprite;
  Sprite = nullptr;
  if (!SetSprite(Previous)) Sprite = Previous;
}
