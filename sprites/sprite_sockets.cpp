// Sockets of sprites, and of the components that show them.
#include "host/world/world.h"
#include "sprites/sprite_assets.h"
#include "sprites/sprite_components.h"

// The first match wins when names repeat. The result points into Sockets, so it must not be kept
// across changes to that array.
const SpriteSocket* Sprite::FindSocket(InternedName Name) const {
  for (const SpriteSocket& Socket : Sockets)
    if (Socket.SocketName == Name) return &Socket;
  return nullptr;
}

void Sprite::ListSockets(DynArray<SocketListEntry>& Out) const {
  for (const SpriteSocket& Socket : Sockets) Out.Add(SocketListEntry{Socket.SocketName, SpriteSocketListKind});
}

// Lists the union over all key frames in order of first appearance: frames with sockets A, B and
// then B, C give A, B, C. Seen covers this call only, so entries already in Out are neither
// removed nor checked for duplicates.
void Flipbook::ListSockets(DynArray<SocketListEntry>& Out) const {
  DynArray<InternedName> Seen;
  DynArray<SocketListEntry> FrameSockets;
  for (const FlipbookKeyFrame& Frame : KeyFrames) {
    if (!Frame.FrameSprite) continue;
    // Sprite::ListSockets appends, so without the reset the earlier frames' entries would be
    // walked again.
    FrameSockets.Reset();
    Frame.FrameSprite->ListSockets(FrameSockets);
    for (const SocketListEntry& Entry : FrameSockets) {
      if (Seen.Find(Entry.Name) >= 0) continue;
      Seen.Add(Entry.Name);
      Out.Add(Entry);
    }
  }
}

namespace {

// The socket's transform in Space, or false for the default answer.
bool SpriteSocketTransform(const SceneComponent& Component, const Sprite& Source, const SpriteSocket& Socket,
                           int32_t Space, Transform& Out) {
  // Pixels to component units; the plane's axes are not applied.
  Transform Local = Socket.GetLocalTransform();
  // At 4 pixels per unit, an offset of 10 pixels becomes 2.5 units. Only the translation is
  // scaled; PixelsPerUnit must not be zero.
  const float UnitsPerPixel = 1.0f / Source.PixelsPerUnit;
  Local.Translation = {Local.Translation.x * UnitsPerPixel, Local.Translation.y * UnitsPerPixel,
                       Local.Translation.z * UnitsPerPixel, 0.0f};
  switch (Space) {
    case SocketSpaceWorld:
      Out = TransformCompose(Local, Component.GetWorldTransform());
      return true;
    // Goes through world space, because the component may sit anywhere below the root. Without a
    // root the result is the world transform; without an owner the caller falls back to its base
    // class.
    case SocketSpaceOwner: {
      const PlaceableObject* Owner = Component.GetOwner();
      if (!Owner) return false;
      const SceneComponent* Root = Owner->GetRootComponent();
      const Transform World = TransformCompose(Local, Component.GetWorldTransform());
      TransformGetRelativeTransform(World, Out, Root ? Root->GetWorldTransform() : IdentityTransform);
      return true;
    }
    case SocketSpaceComponent:
    case SocketSpaceParentJoint:
      Out = Local;
      return true;
    default:
      return false;
  }
}

}  // namespace

// An index of -1 means no frame has been cached yet, so the first one is used. Only that one frame
// is searched: a socket found on other frames alone gets the base class's answer, even though
// HasSocket reports it.
Transform& FlipbookComponent::GetSocketTransform(Transform& Out, InternedName Socket, int32_t Space) const {
  const int32_t Index = CachedKeyFrameIndex == -1 ? 0 : CachedKeyFrameIndex;
  const class Sprite* Current = Flipbook && !Socket.IsNone() ? Flipbook->GetSpriteAtKeyFrame(Index) : nullptr;
  const SpriteSocket* Found = Current ? Current->FindSocket(Socket) : nullptr;
  if (Found && SpriteSocketTransform(*this, *Current, *Found, Space, Out)) return Out;
  return Super::GetSocketTransform(Out, Socket, Space);
}

// Searches every frame, not just the one showing, so the answer doesn't change during playback.
bool FlipbookComponent::HasSocket(InternedName Socket) const {
  if (!Flipbook) return false;
  for (const FlipbookKeyFrame& Frame : Flipbook->KeyFrames)
    if (Frame.FrameSprite && Frame.FrameSprite->FindSocket(Socket)) return true;
  return false;
}

bool FlipbookComponent::HasAnySockets() const {
  if (!Flipbook) return false;
  for (const FlipbookKeyFrame& Frame : Flipbook->KeyFrames)
    if (Frame.FrameSprite && !Frame.FrameSprite->Sockets.IsEmpty()) return true;
  return false;
}

void FlipbookComponent::ListSockets(DynArray<SocketListEntry>& Out) const {
  if (Flipbook) Flipbook->ListSockets(Out);
}

// Falls back to the base class when the sprite or socket is missing, or when the requested space
// isn't handled.
Transform& SpriteModuleComponentC::GetSocketTransform(Transform& Out, InternedName Socket, int32_t Space) const {
  const SpriteSocket* Found = Sprite ? Sprite->FindSocket(Socket) : nullptr;
  if (Found && SpriteSocketTransform(*this, *Sprite, *Found, Space, Out)) return Out;
  return Super::GetSocketTransform(Out, Socket, Space);
}

bool SpriteModuleComponentC::HasSocket(InternedName Socket) const { return Sprite && Sprite->FindSocket(Socket); }

bool SpriteModuleComponentC::HasAnySockets() const { return Sprite && !Sprite->Sockets.IsEmpty(); }

void SpriteModuleComponentC::ListSockets(DynArray<SocketListEntry>& Out) const {
  if (Sprite) Sprite->ListSockets(Out);
}
