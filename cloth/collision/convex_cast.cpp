/*
 * Finds when a moving sphere first touches a convex by tracking the difference X - (A - B), where
 * X is the position along the ray, A a support point of the convex and B one of the sphere.
 * ConvexSphereCast asks both supports for a new point along the current nearest vector V, moves X
 * forward when that point proves a gap, and lets ConvexSimplex::Reduce shrink the simplex and
 * supply the next V. The reduction works down from tetrahedron to triangle to segment, handing
 * index arrays down and mapping the kept positions back up. CollisionConvex::SweepSphere wraps the
 * cast for the shape interface.
 */
#include "cloth/collision/convex_cast.h"

#include <cfloat>
#include <cmath>

#include "core/math/quaternion_math.h"
#include "core/math/vector_math.h"

namespace {

// The conjugate undoes the rotation only for a unit quaternion, so Q must be normalised.
Vector3 QuaternionInverseRotate(const Quaternion& Q, const Vector3& V) {
  return QuaternionRotateVector(Quaternion{-Q.x, -Q.y, -Q.z, Q.w}, V);
}

// The support is found in the sphere's own frame and rotated back. The pose's translation is left
// out because the cast adds X itself.
Vector3 SphereSupport(const CollisionSphere& Sphere, const Quaternion& Rotation, const Vector3& Direction,
                      float Inflation) {
  const Vector3 Local = QuaternionInverseRotate(Rotation, Direction);
  const float S = LengthSquared(Local);
  Vector3 Point = Sphere.Center;
  // A direction too short to normalise yields the centre, which avoids dividing by almost zero.
  if (S > ConvexCastDirectionEpsilon) Point = Point + Local * ((Sphere.Radius + Inflation) / std::sqrt(S));
  return QuaternionRotateVector(Rotation, Point);
}

// The closest point to the origin on the segment of entries 0 and 1.
Vector3 ReduceSegment(const Vector3* P, int32_t* Kept, float* Weights, int32_t& KeptCount) {
  const Vector3 A = P[0];
  const Vector3 B = P[1];
  const float Span = LengthSquared(B - A);
  // T places the origin's projection on the line from A to B: A = (-1, 1, 0) and B = (3, 1, 0)
  // give 4 / 16 = 0.25, so the point is (0, 1, 0) with weights 0.75 and 0.25. Coincident points
  // have no line; T = 1 then keeps entry 1.
  const float T = Span > 0.0f ? Dot(A - B, A) / Span : 1.0f;
  if (T <= 0.0f) {
    Kept[0] = 0;
    Weights[0] = 1.0f;
    KeptCount = 1;
    return A;
  }
  if (T >= 1.0f) {
    Kept[0] = 1;
    Weights[0] = 1.0f;
    KeptCount = 1;
    return B;
  }
  Kept[0] = 0;
  Kept[1] = 1;
  Weights[0] = 1.0f - T;
  Weights[1] = T;
  KeptCount = 2;
  return A + (B - A) * T;
}

float Component(const Vector3& V, int32_t Axis) { return Axis == 0 ? V.x : (Axis == 1 ? V.y : V.z); }

// Twice the signed area of (P, Q, R) projected onto the axes (U, W).
float ProjectedArea(const Vector3& P, const Vector3& Q, const Vector3& R, int32_t U, int32_t W) {
  return (Component(Q, U) - Component(P, U)) * (Component(R, W) - Component(P, W)) -
         (Component(R, U) - Component(P, U)) * (Component(Q, W) - Component(P, W));
}

// Zero matches neither sign, so an origin exactly on an edge or face is handled by the smaller
// simplex.
bool SameSign(float A, float B) { return (A > 0.0f && B > 0.0f) || (A < 0.0f && B < 0.0f); }

// The sub-simplex of Points[Indices[0..Count)] nearest the origin; Kept
// receives positions within Indices' numbering of Points.
Vector3 ReduceIndexed(const Vector3* Points, const int32_t* Indices, int32_t Count, int32_t* Kept, float* Weights,
                      int32_t& KeptCount);

Vector3 ReduceTriangle(const Vector3* Points, const int32_t* Indices, int32_t* Kept, float* Weights,
                       int32_t& KeptCount) {
  const Vector3& S1 = Points[Indices[0]];
  const Vector3& S2 = Points[Indices[1]];
  const Vector3& S3 = Points[Indices[2]];
  const Vector3 N = Cross(S2 - S1, S3 - S1);
  const float NN = LengthSquared(N);
  if (NN <= 0.0f) return ReduceIndexed(Points, Indices, 2, Kept, Weights, KeptCount);
  // The origin projected onto the triangle's plane, and the coordinate plane
  // in which the triangle's area is largest.
  const Vector3 P0 = N * (Dot(S1, N) / NN);
  const float Areas[3] = {std::fabs(N.x), std::fabs(N.y), std::fabs(N.z)};
  // Dropping the axis where the normal is largest keeps Full as far from zero as possible: N = (0,
  // 0, 2) gives Drop 2, U 0 and W 1. The cyclic choice of U and W makes Full equal the dropped
  // component of N, sign included.
  const int32_t Drop = Areas[0] >= Areas[1] ? (Areas[0] >= Areas[2] ? 0 : 2) : (Areas[1] >= Areas[2] ? 1 : 2);
  const int32_t U = (Drop + 1) % 3;
  const int32_t W = (Drop + 2) % 3;
  const float Full = ProjectedArea(S1, S2, S3, U, W);
  const float Sub[3] = {ProjectedArea(P0, S2, S3, U, W), ProjectedArea(S1, P0, S3, U, W),
                        ProjectedArea(S1, S2, P0, U, W)};
  if (SameSign(Sub[0], Full) && SameSign(Sub[1], Full) && SameSign(Sub[2], Full)) {
    KeptCount = 3;
    for (int32_t I = 0; I < 3; ++I) {
      Kept[I] = I;
      Weights[I] = Sub[I] / Full;
    }
    return S1 * Weights[0] + S2 * Weights[1] + S3 * Weights[2];
  }
  // The nearest of the edges facing away from the regions the origin is in.
  float Best = FLT_MAX;
  Vector3 Nearest{0, 0, 0};
  for (int32_t Opposite = 0; Opposite < 3; ++Opposite) {
    // Matching signs put the projection on the inner side of this edge, so the edge is not tried.
    if (SameSign(Sub[Opposite], Full)) continue;
    // The pairs are {1, 2}, {0, 2} and {0, 1}. Their rising order must stay, because Reduce
    // compacts its entries in place.
    const int32_t Edge[2] = {Opposite == 0 ? 1 : 0, Opposite == 2 ? 1 : 2};
    const int32_t EdgeIndices[2] = {Indices[Edge[0]], Indices[Edge[1]]};
    int32_t EdgeKept[2];
    float EdgeWeights[2];
    int32_t EdgeCount = 0;
    const Vector3 Candidate = ReduceIndexed(Points, EdgeIndices, 2, EdgeKept, EdgeWeights, EdgeCount);
    const float D = LengthSquared(Candidate);
    if (D < Best) {
      Best = D;
      Nearest = Candidate;
      KeptCount = EdgeCount;
      for (int32_t I = 0; I < EdgeCount; ++I) {
        // EdgeKept counts within the edge and Edge turns that into a corner of this triangle: with
        // Opposite 1, edge position 1 is corner 2.
        Kept[I] = Edge[EdgeKept[I]];
        Weights[I] = EdgeWeights[I];
      }
    }
  }
  return Nearest;
}

float TripleProduct(const Vector3& A, const Vector3& B, const Vector3& C) { return Dot(A, Cross(B, C)); }

Vector3 ReduceTetrahedron(const Vector3* Points, const int32_t* Indices, int32_t* Kept, float* Weights,
                          int32_t& KeptCount) {
  const Vector3 S[4] = {Points[Indices[0]], Points[Indices[1]], Points[Indices[2]], Points[Indices[3]]};
  const Vector3 Origin{0, 0, 0};
  const auto Volume = [](const Vector3& A, const Vector3& B, const Vector3& C, const Vector3& D) {
    return TripleProduct(B - A, C - A, D - A);
  };
  const float Full = Volume(S[0], S[1], S[2], S[3]);
  const float Sub[4] = {Volume(Origin, S[1], S[2], S[3]), Volume(S[0], Origin, S[2], S[3]),
                        Volume(S[0], S[1], Origin, S[3]), Volume(S[0], S[1], S[2], Origin)};
  // As with the triangle's areas, each sub-volume puts the origin in place of one corner. Four
  // matching signs mean the origin is inside, and the zero vector returned then ends the cast as a
  // contact.
  if (Full != 0.0f && SameSign(Sub[0], Full) && SameSign(Sub[1], Full) && SameSign(Sub[2], Full) &&
      SameSign(Sub[3], Full)) {
    KeptCount = 4;
    for (int32_t I = 0; I < 4; ++I) {
      Kept[I] = I;
      Weights[I] = Sub[I] / Full;
    }
    return Origin;
  }
  float Best = FLT_MAX;
  Vector3 Nearest{0, 0, 0};
  for (int32_t Opposite = 0; Opposite < 4; ++Opposite) {
    // A flat tetrahedron has no sign to compare with, so all four faces are tried.
    if (Full != 0.0f && SameSign(Sub[Opposite], Full)) continue;
    int32_t Face[3];
    int32_t FaceIndices[3];
    for (int32_t I = 0, J = 0; I < 4; ++I) {
      if (I == Opposite) continue;
      Face[J] = I;
      FaceIndices[J++] = Indices[I];
    }
    int32_t FaceKept[3];
    float FaceWeights[3];
    int32_t FaceCount = 0;
    const Vector3 Candidate = ReduceTriangle(Points, FaceIndices, FaceKept, FaceWeights, FaceCount);
    const float D = LengthSquared(Candidate);
    if (D < Best) {
      Best = D;
      Nearest = Candidate;
      KeptCount = FaceCount;
      for (int32_t I = 0; I < FaceCount; ++I) {
        Kept[I] = Face[FaceKept[I]];
        Weights[I] = FaceWeights[I];
      }
    }
  }
  return Nearest;
}

Vector3 ReduceIndexed(const Vector3* Points, const int32_t* Indices, int32_t Count, int32_t* Kept, float* Weights,
                      int32_t& KeptCount) {
  if (Count == 1) {
    Kept[0] = 0;
    Weights[0] = 1.0f;
    KeptCount = 1;
    return Points[Indices[0]];
  }
  if (Count == 2) {
    const Vector3 Segment[2] = {Points[Indices[0]], Points[Indices[1]]};
    return ReduceSegment(Segment, Kept, Weights, KeptCount);
  }
  if (Count == 3) return ReduceTriangle(Points, Indices, Kept, Weights, KeptCount);
  return ReduceTetrahedron(Points, Indices, Kept, Weights, KeptCount);
}

}  // namespace

Vector3 ConvexSimplex::Reduce() {
  // With this identity numbering the kept positions index the entry arrays directly.
  const int32_t Indices[4] = {0, 1, 2, 3};
  int32_t Kept[4];
  float KeptWeights[4];
  int32_t KeptCount = 0;
  const Vector3 Nearest = ReduceIndexed(Points, Indices, Count, Kept, KeptWeights, KeptCount);
  // Kept positions are increasing, so moving them forward in order never
  // overwrites an entry still to be read.
  for (int32_t I = 0; I < KeptCount; ++I) {
    Points[I] = Points[Kept[I]];
    SupportA[I] = SupportA[Kept[I]];
    SupportB[I] = SupportB[Kept[I]];
    Weights[I] = KeptWeights[I];
  }
  Count = KeptCount;
  return Nearest;
}

Vector3& CollisionConvex::Support(Vector3& Out, const Vector3& Direction, float Inflation) const {
  if (SurfaceParticles.IsEmpty()) return Out = Vector3{0, 0, 0};
  int32_t Best = 0;
  float BestDot = Dot(SurfaceParticles[0], Direction);
  for (int32_t I = 1; I < SurfaceParticles.GetCount(); ++I) {
    const float D = Dot(SurfaceParticles[I], Direction);
    if (D > BestDot) {
      BestDot = D;
      Best = I;
    }
  }
  Out = SurfaceParticles[Best];
  // Skipping this at zero inflation also means a zero Direction is not normalised on that path.
  if (Inflation != 0.0f) Out = Out + Direction * (ReciprocalSqrt(LengthSquared(Direction)) * Inflation);
  return Out;
}

// V points from the convex towards the sphere and serves as search direction, separating axis and,
// after a move, contact normal. Lambda only grows, and the simplex points are kept valid for the
// current X.
bool ConvexSphereCast(const CollisionConvex& Convex, const CollisionSphere& Sphere, const ConvexCastPose& Pose,
                      const Vector3& Direction, float Length, float& Time, Vector3& Position, Vector3& Normal,
                      float ConvexInflation, const Vector3& FirstDirection, float SphereInflation) {
  const Vector3 Start = Pose.Translation;
  float Lambda = 0.0f;
  Vector3 X = Start;
  Vector3 ContactNormal{0, 0, 0};
  ConvexSimplex Simplex;
  Vector3 A;
  Vector3 B = SphereSupport(Sphere, Pose.Rotation, -FirstDirection, SphereInflation);
  Convex.Support(A, FirstDirection, ConvexInflation);
  Simplex.Points[0] = X - (A - B);
  Simplex.SupportA[0] = A;
  Simplex.SupportB[0] = B;
  Simplex.Weights[0] = 1.0f;
  Simplex.Count = 1;
  Vector3 V = Simplex.Points[0];
  double Previous = double(FLT_MAX);
  for (int32_t Iteration = 0; Iteration < ConvexCastIterations; ++Iteration) {
    // A lies farthest along V and B farthest against it, so W has the smallest projection on V of
    // the whole difference. A positive VW therefore proves that the shapes are still apart.
    Convex.Support(A, V, ConvexInflation);
    B = SphereSupport(Sphere, Pose.Rotation, -V, SphereInflation);
    Vector3 W = X - (A - B);
    bool Add = true;
    const float VW = Dot(V, W);
    if (VW > 0.0f) {
      const float VR = Dot(V, Direction);
      // The gap closes only when moving against V, so this ray can never touch.
      if (VR >= 0.0f) return false;
      // V = (2, 0, 0), W = (1.5, 0, 0) and Direction = (-1, 0, 0) give VW = 3 and VR = -2. The ray
      // advances by 1.5, which brings the plane through W onto the origin.
      const float Next = Lambda - VW / VR;
      if (Next <= Lambda) {
        // The step was too small to change Lambda. No point is added, so V stops improving and the
        // progress test ends the loop.
        Add = false;
      } else {
        if (Next > Length) return false;
        const Vector3 Move = Direction * (Next - Lambda);
        Lambda = Next;
        X = Start + Direction * Lambda;
        ContactNormal = V;
        // The stored points contain X and must shift with it; the support points do not depend on
        // X.
        for (int32_t I = 0; I < Simplex.Count; ++I) Simplex.Points[I] = Simplex.Points[I] + Move;
        W = X - (A - B);
        // |v| of the earlier position says nothing about progress at this
        // one: without the reset a cast stops short after a move and
        // reports a contact that is not there.
        Previous = double(FLT_MAX);
      }
    }
    if (Add && Simplex.Count < 4) {
      Simplex.Points[Simplex.Count] = W;
      Simplex.SupportA[Simplex.Count] = A;
      Simplex.SupportB[Simplex.Count] = B;
      Simplex.Weights[Simplex.Count] = 0.0f;
      ++Simplex.Count;
    }
    V = Simplex.Reduce();
    const double Squared = double(V.x) * V.x + double(V.y) * V.y + double(V.z) * V.z;
    // Stops on contact or once the squared length no longer falls.
    if (Squared < ConvexCastTolerance || Squared >= Previous) break;
    Previous = Squared;
  }
  Time = Lambda;
  // ContactNormal is set only by an advance, so at Lambda 0 it is still the zero vector and cannot
  // be normalised.
  if (Lambda > 0.0f) {
    Normal = ContactNormal * ReciprocalSqrt(LengthSquared(ContactNormal));
    Vector3 OnSphere{0, 0, 0};
    // The weights of the nearest point blend the sphere's support points into the contact point
    // relative to X.
    for (int32_t I = 0; I < Simplex.Count; ++I) OnSphere = OnSphere + Simplex.SupportB[I] * Simplex.Weights[I];
    Position = Start + Direction * Lambda + OnSphere;
  }
  return true;
}

bool CollisionConvex::SweepSphere(const Vector3& Start, const Vector3& Direction, float Length, float Thickness,
                                  SweepHit& Out) const {
  const CollisionSphere Probe({0, 0, 0}, Thickness);
  ConvexCastPose Pose;
  Pose.Translation = Start;
  // The cast sees only particles and cannot name a face. The index is set before the cast, so a
  // miss leaves -1 as well.
  Out.FaceIndex = -1;
  return ConvexSphereCast(*this, Probe, Pose, Direction, Length, Out.Time, Out.Position, Out.Normal, 0.0f,
                          Vector3{1, 0, 0}, 0.0f);
}
