// Transformed-box-bounds body, built once per processor level: one box per
// call, each corner one four-float group (w cleared before scaling, never
// stored).
#include "kernels/physics/bodies/geometry_bodies.h"
#include "kernels/physics/simd_quaternion.h"

namespace SIMD_LEVEL_NAMESPACE {

void ComputeTransformedBoxBounds(const Transform* BodyTransform, const Vector3* BoxMin, const Vector3* BoxMax,
                                 Vector3* OutMin, Vector3* OutMax) {
  const Float4 Rotation = Load4(&BodyTransform->Rotation.x);
  const Float4 Translation = Load4(&BodyTransform->Translation.x);
  const Float4 Scale = Load4(&BodyTransform->Scale.x);
  const Float4 Lo = Load3(&BoxMin->x);
  const Float4 Hi = Load3(&BoxMax->x);
  const Float4 D = Hi - Lo;

  // Scale, then rotate (u = a x v + a x v, r = (v + w u) + a x u), then
  // translate.
  const auto Place = [&](Float4 Corner) { return RotateVector(Rotation, Scale * ClearW(Corner)) + Translation; };

  const Float4 P0 = Place(Lo);
  const Float4 P1 = Place(Hi);
  Float4 Low = Min(P0, P1);
  Float4 High = Max(P0, P1);
  const Float4 Axes[3] = {MakeFloat4(1.0f, 0.0f, 0.0f, 0.0f), MakeFloat4(0.0f, 1.0f, 0.0f, 0.0f),
                          MakeFloat4(0.0f, 0.0f, 1.0f, 0.0f)};
  for (const Float4& E : Axes) {
    const Float4 Step = E * D;
    const Float4 Near = Place(Lo + Step);
    const Float4 Far = Place(Hi - Step);
    Low = Min(Min(Low, Near), Far);
    High = Max(Max(High, Near), Far);
  }
  Store3(&OutMin->x, Low);
  Store3(&OutMax->x, High);
}

}  // namespace SIMD_LEVEL_NAMESPACE
