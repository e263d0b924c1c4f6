/*
 * Captures a scene component's transform, visibility, owner and draw settings in a proxy, answers
 * per-view questions from that copy, and fills the constant block of one primitive. The proxy
 * queries combine the captured fields with the view they are given, so they don't go back to the
 * component. The block builder uses no proxy at all: everything comes from its input record.
 */
#include "host/render/render_proxy.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/matrix_math.h"
#include "platform/critical_section.h"

#include "core/math/transform_math.h"
#include "host/objects/objects.h"
#include "host/render/render_component.h"
#include "host/world/scene_component.h"
#include "host/render/scene_drawing.h"
#include "host/world/world.h"

RenderProxy::RenderProxy(const SceneComponent& Owner)
    : LocalToWorld(TransformToMatrix(Owner.GetWorldTransform())), Visible(Owner.IsVisible()) {
  if (const ReflectedObject* Entity = Owner.GetOwner()) Owners.Add(Entity);
  // A component of another class leaves Settings at its defaults.
  if (const auto* Drawn = CastObject<RenderComponentBase>(&Owner)) Settings = Drawn->ProxySettings;
}

RenderProxy::RenderProxy() : LocalToWorld{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}} {}

uint8_t RenderProxy::QueryFlagByte() const {
  // CastShadow and StateFlag without ReverseCulling give 1 | 4 = 5.
  return uint8_t((Settings.CastShadow ? 1u : 0u) | (Settings.ReverseCulling ? 2u : 0u) | (Settings.StateFlag ? 4u : 0u));
}

CriticalSection& GetSceneUpdateLock() {
  // Built on the first call, so every caller shares one lock whatever the order of static
  // initialisation.
  static CriticalSection Lock;
  return Lock;
}

bool RenderProxy::IsShownInView(const SceneView& View) const {
  if (!Visible || !View.ShowFlags.Test(Settings.ShowFlag)) return false;
  // Both owner rules use this answer; a proxy with both set is hidden in every view, since one of
  // them rejects either result.
  const bool OwnedView = HasOwner(View.Owner);
  if (Settings.OwnerOnlySee && !OwnedView) return false;
  if (Settings.OwnerNoSee && OwnedView) return false;
  if (Settings.Editor && !View.ShowFlags.Test(ViewShowFlag::Editor)) return false;
  return !View.HiddenProxies.Contains(this);
}

bool RenderProxy::QueryViewFlag(const SceneView& View) const {
  return Settings.CastShadow && View.ShowFlags.Test(ViewShowFlag::Shadows);
}

uint8_t RenderProxy::GetDepthPriorityGroup(const SceneView& View) const {
  if ((Settings.PriorityByte & ProxyPriorityUseOwnerGroup) && HasOwner(View.Owner))
    return uint8_t(Settings.OwnerDepthPriorityGroup & 7);
  // Bits 4 to 6 hold the group used otherwise: 0x30 gives 3. Both returns stay within 0 to 7.
  return uint8_t((Settings.PriorityByte >> 4) & 7);
}

RenderProxy::~RenderProxy() = default;

size_t RenderProxy::GetMemoryFootprint() const { return sizeof(*this) + GetBaseAllocatedSize(); }

namespace {

Vector4 Point(const Vector3& V) { return Vector4{V.x, V.y, V.z, 0.0f}; }

// 1 / sqrt(X) refined by two Newton steps.
float PrimitiveReciprocalSqrt(float X) {
  // X must be above zero: for 0 the estimate is infinite and the refinement turns it into NaN.
  float Y = 1.0f / std::sqrt(X);
  for (int32_t Step = 0; Step < 2; ++Step) Y = Y * (1.5f - 0.5f * X * Y * Y);
  return Y;
}

}  // namespace

int32_t BuildPrimitiveUniformBlock(PrimitiveUniformBlock& Out, const PrimitiveUniformInput& Input) {
  // Clears padding and the custom values not filled below, so no stale bytes remain in the block.
  std::memset(&Out, 0, sizeof(Out));
  Out.LocalToWorld = Input.LocalToWorld;
  Out.LocalToWorldTransposed = Matrix44Transpose(Input.LocalToWorld);
  Out.PreviousLocalToWorld = Input.PreviousLocalToWorld;
  Out.PreviousLocalToWorldTransposed = Matrix44Transpose(Input.PreviousLocalToWorld);
  Out.ActorPosition = Point(Input.ActorPosition);
  const Vector3& C = Input.WorldBounds.Origin;
  const Vector3& E = Input.WorldBounds.BoxExtent;
  Out.WorldBoundsMin = Vector4{C.x - E.x, C.y - E.y, C.z - E.z, 0.0f};
  Out.WorldBoundsMax = Vector4{C.x + E.x, C.y + E.y, C.z + E.z, 0.0f};
  Out.LocalBoundsMin = Point(Input.LocalBoundsMin);
  Out.LocalBoundsMax = Point(Input.LocalBoundsMax);
  const Vector3& D = Input.Direction;
  const float Squared = D.x * D.x + D.y * D.y + D.z * D.z;
  // A NaN length fails this comparison too and gets the default direction.
  if (Squared > PrimitiveDirectionThreshold) {
    const float R = PrimitiveReciprocalSqrt(Squared);
    Out.Direction = Vector4{D.x * R, D.y * R, D.z * R, 0.0f};
  } else {
    Out.Direction = Point(PrimitiveDefaultDirection);
  }
  float Scales[3];
  for (int32_t Row = 0; Row < 3; ++Row) {
    const float* M = Input.LocalToWorld.M[Row];
    // Row lengths lose any mirroring: scales -2, 1, 1 are stored as 2, 1, 1, and DeterminantSign
    // keeps the -1.
    Scales[Row] = std::sqrt(M[0] * M[0] + M[1] * M[1] + M[2] * M[2]);
  }
  // A collapsed axis gets inverse 0 instead of a division by zero.
  auto Inverse = [](float S) { return S > PrimitiveScaleThreshold ? 1.0f / S : 0.0f; };
  Out.Scales = Vector4{Scales[0], Scales[1], Scales[2], 0.0f};
  Out.InverseScales = Vector4{Inverse(Scales[0]), Inverse(Scales[1]), Inverse(Scales[2]), 0.0f};
  Out.DeterminantSign = Matrix44Determinant(Input.LocalToWorld) < 0.0f ? -1.0f : 1.0f;
  std::memcpy(Out.Flags, Input.Flags, sizeof(Out.Flags));
  Out.LightingMaskA = Input.LightingMaskA;
  Out.LightingMaskB = Input.LightingMaskB;
  Out.Value = Input.Value < 0 ? 0 : Input.Value;
  Out.SceneValue = Input.SceneValue;
  // The custom area holds 32 values; more are not taken.
  const int32_t Taken = Input.CustomValues ? std::clamp(Input.CustomValueCount, 0, 32) : 0;
  if (Taken > 0) std::memcpy(Out.CustomValues, Input.CustomValues, size_t(Taken) * 4);
  return Taken;
}
