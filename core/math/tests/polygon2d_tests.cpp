#include <gtest/gtest.h>

#include <cmath>

#include "core/math/polygon2d.h"

namespace {

DynArray<Vector2> Points(std::initializer_list<Vector2> List) {
  DynArray<Vector2> Out;
  for (const Vector2& P : List) Out.Add(P);
  return Out;
}

float TriangleArea(const Vector2& A, const Vector2& B, const Vector2& C) {
  return 0.5f * ((B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x));
}

TEST(Polygon2D, BuildOrientsAndDropsRepeats) {
  Polygon2D P;
  Polygon2D::Build(P, Points({{0, 0}, {0, 1}, {0, 1}, {1, 1}, {1, 0}, {0, 0}}), false);
  ASSERT_EQ(P.Points.GetCount(), 4);
  EXPECT_GT(P.SignedArea(), 0.0f);  // made counter-clockwise
  Polygon2D Kept;
  Polygon2D::Build(Kept, Points({{0, 0}, {0, 1}, {1, 1}, {1, 0}}), true);
  EXPECT_LT(Kept.SignedArea(), 0.0f);  // the flag keeps the authored winding

  DynArray<Polygon2D> List;
  EXPECT_FALSE(Polygon2D::AreValid(List));
  List.Add(P);
  EXPECT_TRUE(Polygon2D::AreValid(List));
  Polygon2D Line;
  Polygon2D::Build(Line, Points({{0, 0}, {1, 1}, {2, 2}}), false);
  List.Add(Line);
  EXPECT_FALSE(Polygon2D::AreValid(List));
}

TEST(Polygon2D, EarClippingCoversTheArea) {
  struct Case {
    const char* Name;
    DynArray<Vector2> Outline;
    float Area;
  };
  const Case Cases[] = {
      {"triangle", Points({{0, 0}, {2, 0}, {0, 2}}), 2},
      {"clockwise square", Points({{0, 0}, {0, 2}, {2, 2}, {2, 0}}), 4},
      // An L shape: one reflex corner.
      {"concave", Points({{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}}), 5},
      {"collinear point on an edge", Points({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}), 4},
  };
  for (const Case& C : Cases) {
    Polygon2D P;
    Polygon2D::Build(P, C.Outline, true);
    DynArray<Vector2> Triangles;
    ASSERT_TRUE(Polygon2D::Triangulate(Triangles, P)) << C.Name;
    ASSERT_EQ(Triangles.GetCount() % 3, 0) << C.Name;
    EXPECT_EQ(Triangles.GetCount(), 3 * (P.Points.GetCount() - 2)) << C.Name;
    float Sum = 0;
    for (int32_t I = 0; I < Triangles.GetCount(); I += 3) {
      const float A = TriangleArea(Triangles[I], Triangles[I + 1], Triangles[I + 2]);
      EXPECT_GE(A, 0.0f) << C.Name;
      Sum += A;
    }
    EXPECT_NEAR(Sum, C.Area, 1e-5f) << C.Name;
  }
  // A bow tie crosses itself: no triangles.
  Polygon2D Bow;
  Polygon2D::Build(Bow, Points({{0, 0}, {2, 2}, {2, 0}, {0, 2}}), true);
  DynArray<Vector2> Out;
  Out.Add({9, 9});
  EXPECT_FALSE(Polygon2D::Triangulate(Out, Bow));
  EXPECT_EQ(Out.GetCount(), 1);
}

}  // namespace
