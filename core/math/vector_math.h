#pragma once
// Vector3 helpers: arithmetic, products and the shared normalisations.
#include "core/math/math_types.h"
#include "core/math/scalar_math.h"

// The result of a normalisation that failed (a vector too short to
// normalise) and the corner of an empty bounding box.
inline constexpr Vector3 DefaultVector{0.0f, 0.0f, 0.0f};
inline constexpr Vector2 DefaultVector2{0.0f, 0.0f};
// The face normal given to a degenerate triangle.
inline constexpr Vector3 TriangleFrameFallbackVector{0.0f, 0.0f, 1.0f};

inline Vector3 operator+(const Vector3& A, const Vector3& B) {
  return {A.x + B.x, A.y + B.y, A.z + B.z};
}
inline Vector3 operator-(const Vector3& A, const Vector3& B) {
  return {A.x - B.x, A.y - B.y, A.z - B.z};
}
inline Vector3 operator-(const Vector3& A) { return {-A.x, -A.y, -A.z}; }
inline Vector3 operator*(const Vector3& A, float S) { return {A.x * S, A.y * S, A.z * S}; }
inline Vector3 operator*(float S, const Vector3& A) { return A * S; }
inline bool operator==(const Vector3& A, const Vector3& B) {
  return A.x == B.x && A.y == B.y && A.z == B.z;
}

inline float Dot(const Vector3& A, const Vector3& B) {
  return A.x * B.x + A.y * B.y + A.z * B.z;
}
inline Vector3 Cross(const Vector3& A, const Vector3& B) {
  return {A.y * B.z - A.z * B.y, A.z * B.x - A.x * B.z, A.x * B.y - A.y * B.x};
}
inline float LengthSquared(const Vector3& A) { return Dot(A, A); }
// From + (To - From) * Factor, component by component.
inline Vector3 Lerp(const Vector3& From, const Vector3& To, float Factor) { return From + (To - From) * Factor; }

// Unit vector or the zero vector: a vector whose squared length is exactly
// 1 comes back unchanged; one whose squared length is below
// SmallSquaredLength becomes the zero vector; any other is scaled by the
// portable estimate of 1/sqrt(s) refined twice in the form y * (1.5 - 0.5 * s * y^2).
inline Vector3 Vector3UnitOrFallback(const Vector3& V) {
  const float S = LengthSquared(V);
  if (S == 1.0f) return V;
  if (S < SmallSquaredLength) return Vector3{0.0f, 0.0f, 0.0f};
  float Y = PortableReciprocalSqrtEstimate(S);
  Y = Y * (1.5f - 0.5f * S * (Y * Y));
  Y = Y * (1.5f - 0.5f * S * (Y * Y));
  return V * Y;
}

// The direction between a previous-frame and a current-frame unit
// direction at Factor (0 gives the previous, 1 the current), scaled to the
// length Unit into Out; returns Out. The blend is linear and renormalised;
// when it is too short to normalise (opposite directions half way), the
// direction of the nearer frame is taken instead.
inline Vector3* ResolveSampledDirection(Vector3& Out, const Vector3& Previous, const Vector3& Current,
                                        float Factor, float Unit) {
  const Vector3 Blend = Previous + (Current - Previous) * Factor;
  const float S = LengthSquared(Blend);
  if (S > SmallSquaredLength) {
    Out = Blend * (Unit * ReciprocalSqrt(S));
  } else {
    Out = Factor < 0.5f ? Previous : Current;
  }
  return &Out;
}
