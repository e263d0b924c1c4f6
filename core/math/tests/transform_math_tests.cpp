/*
 * Checks transform composition, relative transforms, moved bounds and moved planes against plain
 * matrix products or values worked out by hand. One shared table of child and parent pairs feeds
 * both the composition test and the relative-transform test, which undoes what composition did.
 * The pairs are picked so that both the direct form and the matrix path run. Flat scales, singular
 * matrices and a NaN determinant are tested apart, where the point is a finite, defined result.
 */
#include "core/math/transform_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Angles are in degrees; the second one turns about z and takes +x to +y, as the point tests below
// show. The quaternion is normalised so that rounding in the conversion does not reach the
// comparisons.
Transform Make(const EulerRotation& Angles, const Vector3& Location, const Vector3& Scale) {
  return MakeTransform(QuaternionNormalize(EulerRotationToQuaternion(Angles)), Location, Scale);
}

// Rows 0 to 2 are the scaled axes and row 3 the translation. The fourth column is not compared.
void ExpectMatrixNear(const Matrix44& A, const Matrix44& B, float Tolerance, const std::string& What) {
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 3; ++C) EXPECT_NEAR(A.M[R][C], B.M[R][C], Tolerance) << What << " (" << R << ", " << C << ")";
}

void ExpectTransformNear(const Transform& A, const Transform& B, float Tolerance, const std::string& What) {
  // A quaternion and its negative are the same rotation, so only the magnitude of the dot product
  // counts.
  EXPECT_NEAR(std::fabs(QuaternionDot(A.Rotation, B.Rotation)), 1.0f, Tolerance) << What << ": rotation";
  EXPECT_NEAR(A.Translation.x, B.Translation.x, Tolerance) << What;
  EXPECT_NEAR(A.Translation.y, B.Translation.y, Tolerance) << What;
  EXPECT_NEAR(A.Translation.z, B.Translation.z, Tolerance) << What;
  EXPECT_NEAR(A.Scale.x, B.Scale.x, Tolerance) << What;
  EXPECT_NEAR(A.Scale.y, B.Scale.y, Tolerance) << What;
  EXPECT_NEAR(A.Scale.z, B.Scale.z, Tolerance) << What;
}

// Cases where the product of the two matrices is a transform again: the
// child's scale is free when the parent's is uniform.
struct ComposeCase {
  const char* Name;
  Transform Child;
  Transform Parent;
};
// The first three pairs have positive scales and take the direct form; the four mirrored ones have
// a negative component and go through the matrices.
const ComposeCase ComposeCases[] = {
    {"identity parent", Make({10, 20, 30}, {1, 2, 3}, {1, 2, 3}), IdentityTransform},
    {"turned parent", Make({0, 0, 0}, {1, 0, 0}, {1, 1, 1}), Make({0, 90, 0}, {5, 0, 0}, {1, 1, 1})},
    {"both turned, scaled", Make({-20, 45, 10}, {3, -1, 2}, {0.5f, 2, 1}), Make({30, -60, 5}, {10, 20, 30}, {3, 3, 3})},
    {"mirrored child", Make({0, 30, 0}, {1, 2, 3}, {-1, 1, 1}), Make({15, 0, 40}, {4, 5, 6}, {2, 2, 2})},
    {"mirrored parent", Make({0, 30, 0}, {1, 2, 3}, {1, 2, 1}), Make({15, 0, 40}, {4, 5, 6}, {-2, -2, -2})},
    // A socket under a component mirrored in x: the matrix path must give
    // back the mirrored socket, not the unmirrored one.
    {"parent mirrored in x", Make({0, 0, 30}, {2, 3, 0}, {1, 1, 1}), Make({0, 10, 0}, {5, 0, 0}, {-1, 1, 1})},
    {"scaled child, parent mirrored in x", Make({20, 0, 35}, {-2, 1, 4}, {0.5f, 0.5f, 0.5f}),
     Make({0, -25, 10}, {1, 2, 3}, {-1, 1, 1})},
};

TEST(TransformCompose, MatchesTheProductOfTheMatrices) {
  for (const ComposeCase& C : ComposeCases) {
    const Transform Composed = TransformCompose(C.Child, C.Parent);
    // Points are row vectors here, so the transform applied first stands on the left.
    ExpectMatrixNear(TransformToMatrix(Composed), TransformToMatrix(C.Child) * TransformToMatrix(C.Parent), 1e-4f,
                     C.Name);
    EXPECT_NEAR(QuaternionDot(Composed.Rotation, Composed.Rotation), 1.0f, 1e-6f) << C.Name;
    // Compared exactly because both paths write a literal 0 into the fourth floats.
    EXPECT_EQ(Composed.Translation.w, 0.0f) << C.Name;
    EXPECT_EQ(Composed.Scale.w, 0.0f) << C.Name;
    // The scale is the product of the scales, signs included.
    EXPECT_NEAR(Composed.Scale.x, C.Child.Scale.x * C.Parent.Scale.x, 1e-5f) << C.Name;
    EXPECT_NEAR(Composed.Scale.y, C.Child.Scale.y * C.Parent.Scale.y, 1e-5f) << C.Name;
    EXPECT_NEAR(Composed.Scale.z, C.Child.Scale.z * C.Parent.Scale.z, 1e-5f) << C.Name;
  }
}

TEST(TransformCompose, PointsGoThroughTheChildFirst) {
  const Transform Child = Make({0, 90, 0}, {1, 0, 0}, {2, 2, 2});
  const Transform Parent = Make({0, 0, 0}, {0, 0, 10}, {1, 1, 1});
  const Vector3 P{1, 0, 0};
  // The child scales (1,0,0) to (2,0,0), turns it to (0,2,0) and moves it to (1,2,0); the parent
  // then lifts it to (1,2,10). In the opposite order the lift would be scaled too and z would be
  // 20, so the test tells the two orders apart.
  const Vector3 Direct = TransformPosition(Parent, TransformPosition(Child, P));
  const Vector3 Composed = TransformPosition(TransformCompose(Child, Parent), P);
  EXPECT_NEAR(Direct.x, 1.0f, 1e-5f);
  EXPECT_NEAR(Direct.y, 2.0f, 1e-5f);
  EXPECT_NEAR(Direct.z, 10.0f, 1e-5f);
  EXPECT_NEAR(Composed.x, Direct.x, 1e-5f);
  EXPECT_NEAR(Composed.y, Direct.y, 1e-5f);
  EXPECT_NEAR(Composed.z, Direct.z, 1e-5f);
}

TEST(TransformCompose, ZeroScaleTakesTheMatrixPathWithoutNaN) {
  // A y scale of 0 is below TransformScaleThreshold, which sends the pair to the matrix path even
  // though nothing is mirrored.
  const Transform Flat = Make({0, 30, 0}, {1, 2, 3}, {1, 0, 1});
  const Transform Parent = Make({10, 0, 0}, {0, 0, 1}, {2, 2, 2});
  const Transform Composed = TransformCompose(Flat, Parent);
  for (float V : {Composed.Rotation.x, Composed.Rotation.y, Composed.Rotation.z, Composed.Rotation.w,
                  Composed.Translation.x, Composed.Translation.y, Composed.Translation.z})
    EXPECT_TRUE(std::isfinite(V));
  EXPECT_NEAR(Composed.Scale.y, 0.0f, 1e-6f);
  // The translation is the product's; a flat axis leaves no rotation to read,
  // so the rotation falls back to the identity.
  const Matrix44 Product = TransformToMatrix(Flat) * TransformToMatrix(Parent);
  EXPECT_NEAR(Composed.Translation.x, Product.M[3][0], 1e-5f);
  EXPECT_NEAR(Composed.Translation.y, Product.M[3][1], 1e-5f);
  EXPECT_NEAR(Composed.Translation.z, Product.M[3][2], 1e-5f);
  EXPECT_EQ(Composed.Rotation.w, 1.0f);
}

TEST(TransformGetRelativeTransform, ComposingTheResultWithTheOtherGivesTheTransformBack) {
  for (const ComposeCase& C : ComposeCases) {
    const Transform Whole = TransformCompose(C.Child, C.Parent);
    Transform Relative;
    // The function returns the very object passed as output, so the addresses must match.
    EXPECT_EQ(&TransformGetRelativeTransform(Whole, Relative, C.Parent), &Relative);
    ExpectTransformNear(TransformCompose(Relative, C.Parent), Whole, 1e-4f, C.Name);
    // Whole was made from Child and Parent, so taking Parent off again must give Child back,
    // mirrored scales included.
    ExpectTransformNear(Relative, C.Child, 1e-4f, C.Name);
  }
}

TEST(TransformGetRelativeTransform, DegenerateOtherGivesZeroScaleInsteadOfInfinity) {
  const Transform T = Make({0, 0, 0}, {1, 2, 3}, {1, 1, 1});
  // The zero y scale has no reciprocal. SafeReciprocal gives 0 for it, so the relative scale is 1
  // * 0 = 0 instead of infinity.
  const Transform Flat = Make({0, 0, 0}, {0, 0, 0}, {1, 0, 1});
  Transform Relative;
  TransformGetRelativeTransform(T, Relative, Flat);
  EXPECT_EQ(Relative.Scale.y, 0.0f);
  for (float V : {Relative.Translation.x, Relative.Translation.y, Relative.Translation.z, Relative.Rotation.w})
    EXPECT_TRUE(std::isfinite(V));
}

TEST(TransformMultiplyByMatrix, AppliesTheTransformThenTheMatrix) {
  const Transform T = Make({0, 90, 0}, {1, 0, 0}, {1, 1, 1});
  Matrix44 Shift = DefaultMatrix;
  Shift.M[3][2] = 5.0f;
  Matrix44 Out;
  // The matrix is passed before the transform, yet the transform acts first: (1,0,0) turns to
  // (0,1,0), moves to (1,1,0), and Shift raises it to (1,1,5).
  TransformMultiplyByMatrix(Out, Shift, T);
  const Vector3 P = Matrix44TransformPosition(Out, {1, 0, 0});
  EXPECT_NEAR(P.x, 1.0f, 1e-5f);
  EXPECT_NEAR(P.y, 1.0f, 1e-5f);
  EXPECT_NEAR(P.z, 5.0f, 1e-5f);
}

TEST(BoxSphereBoundsTransformBy, HoldsTheMovedBoxAndScalesTheSphere) {
  BoxSphereBounds Local;
  Local.Origin = {1, 0, 0};
  Local.BoxExtent = {1, 2, 3};
  Local.SphereRadius = 4.0f;
  // The origin (1,0,0) turns to (0,1,0) and moves to (10,1,0). The quarter turn swaps the x and y
  // half-sizes, and z becomes 3 * |-2| = 6, since extents use magnitudes. The radius takes the
  // largest scale magnitude: 4 * 2 = 8.
  const BoxSphereBounds Moved = BoxSphereBoundsTransformBy(Local, Make({0, 90, 0}, {10, 0, 0}, {1, 1, -2}));
  EXPECT_NEAR(Moved.Origin.x, 10.0f, 1e-5f);
  EXPECT_NEAR(Moved.Origin.y, 1.0f, 1e-5f);
  EXPECT_NEAR(Moved.BoxExtent.x, 2.0f, 1e-5f);
  EXPECT_NEAR(Moved.BoxExtent.y, 1.0f, 1e-5f);
  EXPECT_NEAR(Moved.BoxExtent.z, 6.0f, 1e-5f);
  EXPECT_NEAR(Moved.SphereRadius, 8.0f, 1e-5f);
}

}  // namespace

#include "core/math/plane_box.h"

namespace {

TEST(PlaneTransformByMatrix, MovedPointsStayOnTheMovedPlane) {
  struct Case {
    const char* Name;
    Matrix44 M;
  };
  // Under a shear or a non-uniform scale, moving the normal like a direction would leave it no
  // longer perpendicular to the plane, so these rows tell a proper normal transform from a plain
  // one.
  const Case Cases[] = {
      {"rotation and translation", {{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {3, -2, 5, 1}}}},
      {"non-uniform scale", {{{2, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 4, 0}, {1, 1, 1, 1}}}},
      {"shear", {{{1, 0.7f, 0, 0}, {0, 1, 0, 0}, {0.3f, 0, 1, 0}, {0, 0, -4, 1}}}},
      {"mirror", {{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 2, 0, 1}}}},
  };
  const Vector3 N = Vector3{1.0f / 3, 2.0f / 3, -2.0f / 3};
  // The plane holds the points X with Dot(N, X) = w. N has length 1 (1/9 + 4/9 + 4/9), so w is the
  // distance from the origin.
  const Plane P{N.x, N.y, N.z, 1.5f};
  // Two directions in the plane.
  const Vector3 U = Vector3UnitOrFallback(Cross(N, Vector3{0, 0, 1})), V = Cross(N, U);
  for (const Case& C : Cases) {
    const Plane Q = PlaneTransformByMatrix(P, C.M);
    const Vector3 QN{Q.x, Q.y, Q.z};
    // Q.w is a distance only while the normal has unit length, which the checks below rely on.
    EXPECT_NEAR(Dot(QN, QN), 1.0f, 1e-5f) << C.Name;
    for (const float A : {-3.0f, 0.0f, 2.0f})
      for (const float B : {-1.0f, 4.0f}) {
        // N * P.w is the point of the plane nearest the origin; U and V slide it within the plane.
        const Vector3 OnPlane = N * P.w + U * A + V * B;
        const Vector3 Moved = Matrix44TransformPosition(C.M, OnPlane);
        EXPECT_NEAR(Dot(Moved, QN), Q.w, 1e-4f) << C.Name;
      }
    // A point in front of the plane stays in front: the normal keeps its side
    // (mirroring included).
    const Vector3 Front = Matrix44TransformPosition(C.M, N * (P.w + 1.0f));
    EXPECT_GT(Dot(Front, QN) - Q.w, 0.0f) << C.Name;
  }
}

TEST(PlaneTransformByMatrix, ADegenerateMatrixGivesAZeroNormal) {
  const Matrix44 Flat{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 7, 1}}};
  const Plane Q = PlaneTransformByMatrix(Plane{1, 0, 0, 2}, Flat);  // the cofactors of x vanish
  EXPECT_EQ(Q.x, 0.0f);
  EXPECT_EQ(Q.y, 0.0f);
  EXPECT_EQ(Q.z, 0.0f);
  // The distance is cleared together with the normal, although the plane started with w = 2.
  EXPECT_EQ(Q.w, 0.0f);
  // A NaN determinant turns the normal round, as a mirror does.
  const Vector3 Cofactors[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const Matrix44 Identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  // Comparisons with NaN are false, so the way the sign is tested decides which side NaN falls on.
  // This line fixes that choice, and the next shows the ordinary positive case.
  EXPECT_EQ(PlaneTransformByCofactors(Plane{0, 0, 1, 1}, Identity, std::nanf(""), Cofactors).z, -1.0f);
  EXPECT_EQ(PlaneTransformByCofactors(Plane{0, 0, 1, 1}, Identity, 1.0f, Cofactors).z, 1.0f);
}

}  // namespace
