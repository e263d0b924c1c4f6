#include "sprites/sprite_render_proxies.h"

#include "host/render_commands.h"
#include "host/render_component.h"
#include "host/render_frame.h"
#include "host/render_handoff.h"
#include "sprites/sprite_assets.h"
#include "sprites/sprite_components.h"
#include "sprites/sprite_module.h"

void InitDrawRecordFromSprite(SpriteDrawRecord& Record, const Sprite* Source) {
  if (!Source) return;
  Record.Destination = {0.0f, 0.0f, 0.0f};
  Record.Texture = Source->BaseTexture;
  Record.AdditionalTextures.Reset();
  for (ReflectedObject* Texture : Source->AdditionalTextures) Record.AdditionalTextures.Add(Texture);
  Record.Color = SpriteDrawRecord().Color;
  Record.RenderVertices.Reset();
  Record.RenderVertices.Reserve(Source->RenderVertices.GetCount());
  for (const StoredRenderVertex& V : Source->RenderVertices) Record.RenderVertices.Add({V.X, V.Y, V.U, V.V});
}

// ---------------------------------------------------------------------------
// Proxies

SpriteRenderProxy::SpriteRenderProxy(const RenderComponentBase& Owner, CollisionSetup* InCollision)
    : RenderProxy(Owner), Collision(InCollision), Flags(SpriteProxyFlagsFromSettings()) {}

size_t SpriteRenderProxy::GetMemoryFootprint() const {
  return sizeof(*this) + GetBaseAllocatedSize() + size_t(Sections.GetCapacity()) * sizeof(SpriteMeshSection) +
         size_t(Vertices.GetCapacity()) * sizeof(SpriteVertex);
}

void SpriteRenderProxy::CreateRenderResources() {
  if (!(Flags & SpriteProxyVertexBufferFlag) || Vertices.IsEmpty()) return;
  VertexBuffers.PendingVertices = Vertices;
  VertexBuffers.Upload();
  SpriteVertexFactory::Init(Factory, VertexBuffers);
}

void SpriteRenderProxy::RefreshSections() {
  if (!(Flags & SpriteProxyVertexBufferFlag) || Vertices.IsEmpty()) return;
  const int32_t Before = VertexBuffers.AllocatedVertexCount;
  VertexBuffers.PendingVertices = Vertices;
  VertexBuffers.Upload();
  if (Before < 1 || Before != VertexBuffers.AllocatedVertexCount) SpriteVertexFactory::Init(Factory, VertexBuffers);
}

SingleSpriteProxy::SingleSpriteProxy(const RenderComponentBase& Owner, CollisionSetup* InCollision)
    : SpriteRenderProxy(Owner, InCollision) {
  Materials[0] = Owner.GetMaterial(0);
  Materials[1] = Owner.GetMaterial(1);
}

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
  RefreshSections();
}

// ---------------------------------------------------------------------------
// Hand-off

namespace {

struct SetSpriteDrawRecordCommand {
  SingleSpriteProxy* Target;
  SpriteDrawRecord Record;
  int32_t SplitIndex;
  bool SetCollision;
  CollisionSetup* Collision;

  void Apply() const {
    Target->SetDrawRecord(Record, SplitIndex);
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
  InitDrawRecordFromSprite(Record, Source);
  Record.Color = LinearColorToColor8(Color.Get(), false);
  SplitIndex = Source ? Source->SecondaryMaterialStartIndex : -1;
  return Record;
}

}  // namespace

RenderProxy* FlipbookComponent::CreateRenderProxy() {
  auto* Proxy = new SingleSpriteProxy(*this, GetCollisionSetup());
  UpdateKeyFrameIndex();
  int32_t SplitIndex = -1;
  const Sprite* Current = Flipbook ? Flipbook->GetSpriteAtKeyFrame(CachedKeyFrameIndex) : nullptr;
  SpriteDrawRecord Record = MakeComponentRecord(Current, Color, SplitIndex);
  SendSpriteDrawRecord(*Proxy, std::move(Record), SplitIndex, false, nullptr);
  return Proxy;
}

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

bool SameColor(const StoredLinearColor& Stored, const LinearColor& C) {
  return Stored.R == C.R && Stored.G == C.G && Stored.B == C.B && Stored.A == C.A;
}

}  // namespace

void FlipbookComponent::SetSpriteColor(const LinearColor& NewColor) {
  if (SameColor(Color, NewColor)) return;
  Color = NewColor;
  InvalidateRenderData();
}

void SpriteModuleComponentC::SetSpriteColor(const LinearColor& NewColor) {
  if (SameColor(Color, NewColor)) return;
  Color = NewColor;
  InvalidateRenderData();
}

bool SpriteModuleComponentC::SetSprite(class Sprite* New) {
  if (New == Sprite) return false;
  Sprite = New;
  InvalidateRenderState();
  RefreshPhysicsState();
  return true;
}
