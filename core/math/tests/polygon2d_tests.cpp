/*
 * Checks how outlines are built, oriented, cut into triangles, merged and reduced to convex
 * shapes. Signed area is the common measure: it is positive for counter-clockwise corners, so a
 * lost piece, a double cover or a flipped winding shows up as a wrong number. Small helpers turn
 * brace lists into point arrays and built polygons, and tables of labelled cases run through one
 * loop of checks. A seeded random test then compares merged outlines with their inputs by area and
 * by a point-inside test. Several tests put old content into the output array first, to pin down
 * whether a call replaces it or leaves it alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/math/polygon2d.h"

namespace {

// Copies the list as it stands, repeats and winding included, so that the tests can hand untidy
// outlines to Build.
DynArray<Vector2> Points(std::initializer_list<Vector2> List) {
  DynArray<Vector2> Out;
  for (const Vector2& P : List) Out.Add(P);
  return Out;
}

// Half the cross product of the two edges from A, so the sign gives the winding: (0,0), (2,0),
// (0,2) gives 0.5 * (2 * 2 - 0 * 0) = 2, and swapping the last two corners gives -2.
float TriangleArea(const Vector2& A, const Vector2& B, const Vector2& C) {
  return 0.5f * ((B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x));
}

TEST(Polygon2D, BuildOrientsAndDropsRepeats) {
  Polygon2D P;
  // Six clockwise points with two kinds of repeat: (0,1) twice in a row, and a last point that
  // closes the outline on the first. Both must go, which leaves four corners.
  Polygon2D::Build(P, Points({{0, 0}, {0, 1}, {0, 1}, {1, 1}, {1, 0}, {0, 0}}), false);
  ASSERT_EQ(P.Points.GetCount(), 4);
  EXPECT_GT(P.SignedArea(), 0.0f);  // made counter-clockwise
  Polygon2D Kept;
  Polygon2D::Build(Kept, Points({{0, 0}, {0, 1}, {1, 1}, {1, 0}}), true);
  EXPECT_LT(Kept.SignedArea(), 0.0f);  // the flag keeps the authored winding

  DynArray<Polygon2D> List;
  // An empty list counts as invalid, not as trivially valid.
  EXPECT_FALSE(Polygon2D::AreValid(List));
  List.Add(P);
  EXPECT_TRUE(Polygon2D::AreValid(List));
  Polygon2D Line;
  // Three points on one line enclose no area. One such polygon is enough to fail a list that
  // passed just before.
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
    // Keeping the winding lets the clockwise square reach Triangulate still clockwise; the area
    // checks below then show that its triangles come out counter-clockwise all the same.
    Polygon2D::Build(P, C.Outline, true);
    DynArray<Vector2> Triangles;
    ASSERT_TRUE(Polygon2D::Triangulate(Triangles, P)) << C.Name;
    ASSERT_EQ(Triangles.GetCount() % 3, 0) << C.Name;
    // A simple outline of n corners cuts into n - 2 triangles: the six corners of the L give 4
    // triangles, or 12 points. The count comes from the built polygon, so it follows whatever
    // Build kept.
    EXPECT_EQ(Triangles.GetCount(), 3 * (P.Points.GetCount() - 2)) << C.Name;
    float Sum = 0;
    for (int32_t I = 0; I < Triangles.GetCount(); I += 3) {
      const float A = TriangleArea(Triangles[I], Triangles[I + 1], Triangles[I + 2]);
      // Zero is allowed because a point in the middle of a straight edge can produce a flat
      // triangle. With no negative areas, an overlap cannot cancel out in the sum.
      EXPECT_GE(A, 0.0f) << C.Name;
      Sum += A;
    }
    EXPECT_NEAR(Sum, C.Area, 1e-5f) << C.Name;
  }
  // A bow tie crosses itself: no triangles.
  Polygon2D Bow;
  // The edges (0,0)-(2,2) and (2,0)-(0,2) cross at (1,1).
  Polygon2D::Build(Bow, Points({{0, 0}, {2, 2}, {2, 0}, {0, 2}}), true);
  DynArray<Vector2> Out;
  // A marker point: a failed call must leave the output as it was, so the count stays 1.
  Out.Add({9, 9});
  EXPECT_FALSE(Polygon2D::Triangulate(Out, Bow));
  EXPECT_EQ(Out.GetCount(), 1);
}

// Adds signed areas, so a clockwise polygon subtracts and ground covered by two polygons counts
// twice. The sum is the covered area only when the outlines are counter-clockwise and do not
// overlap.
float OutlineArea(const DynArray<Polygon2D>& List) {
  float Sum = 0;
  for (const Polygon2D& P : List) Sum += P.SignedArea();
  return Sum;
}

// With the default flag the result is counter-clockwise in whatever order the corners are listed;
// passing true keeps the order and marks the polygon as one that Merge must not combine.
Polygon2D Built(std::initializer_list<Vector2> List, bool KeepWinding = false) {
  Polygon2D P;
  Polygon2D::Build(P, Points(List), KeepWinding);
  return P;
}

TEST(Polygon2D, MergeMakesTheUnionOfOverlappingPolygons) {
  struct Case {
    const char* Name;
    std::vector<Polygon2D> Input;
    bool Merged;
    int32_t Count;    // polygons after the merge
    float Area;       // total area of the result
    int32_t Corners;  // points of the first result polygon (0: not checked)
  };
  const Polygon2D Square = Built({{0, 0}, {2, 0}, {2, 2}, {0, 2}});
  // Merged areas are the sum less the overlap: 4 + 4 - 2 = 6 for the strip and 4 + 4 - 1 = 7 for
  // the corner. Unmerged rows hold the plain sum, so the four bars of the ring give 4 * 3 = 12
  // with their shared corners counted twice.
  const Case Cases[] = {
      // Two squares overlapping in a 1 x 2 strip: one 3 x 2 rectangle.
      {"overlap", {Square, Built({{1, 0}, {3, 0}, {3, 2}, {1, 2}})}, true, 1, 6, 4},
      // Sharing a whole edge: the shared edge disappears.
      {"shared edge", {Square, Built({{2, 0}, {4, 0}, {4, 2}, {2, 2}})}, true, 1, 8, 4},
      // Overlapping at a corner: an outline of eight corners.
      {"corner overlap", {Square, Built({{1, 1}, {3, 1}, {3, 3}, {1, 3}})}, true, 1, 7, 8},
      {"contained", {Square, Built({{0.5f, 0.5f}, {1, 0.5f}, {1, 1}})}, true, 1, 4, 4},
      {"identical", {Square, Square}, true, 1, 4, 4},
      {"apart", {Square, Built({{5, 5}, {6, 5}, {6, 6}})}, false, 2, 4.5f, 0},
      // A flagged polygon stands on its own even where it overlaps.
      {"flagged", {Square, Built({{1, 0}, {3, 0}, {3, 2}, {1, 2}}, true)}, false, 2, 8, 0},
      // A ring of four bars encloses a hole: kept as they were.
      {"hole",
       {Built({{0, 0}, {3, 0}, {3, 1}, {0, 1}}), Built({{2, 0}, {3, 0}, {3, 3}, {2, 3}}),
        Built({{0, 2}, {3, 2}, {3, 3}, {0, 3}}), Built({{0, 0}, {1, 0}, {1, 3}, {0, 3}})},
       false, 4, 12, 0},
  };
  for (const Case& C : Cases) {
    DynArray<Polygon2D> List;
    for (const Polygon2D& P : C.Input) List.Add(P);
    DynArray<Polygon2D> Out;
    Out.Add(Square);  // untouched when nothing is combined
    const bool Merged = Polygon2D::Merge(List, Out);
    EXPECT_EQ(Merged, C.Merged) << C.Name;
    // When Merge returns false the list itself is the result, so the count and area checks below
    // also show that the input was not changed.
    const DynArray<Polygon2D>& Result = Merged ? Out : List;
    if (!Merged) {
      EXPECT_EQ(Out.GetCount(), 1) << C.Name;
    }
    // On success the square placed in Out beforehand must be gone: "overlap" expects one polygon
    // in total, not two.
    ASSERT_EQ(Result.GetCount(), C.Count) << C.Name;
    EXPECT_NEAR(OutlineArea(Result), C.Area, 1e-4f) << C.Name;
    if (C.Corners) {
      // Four corners for "overlap" and "shared edge" means that points left in the middle of a
      // straight side are removed, such as (2,0) and (2,2) where the two squares meet.
      EXPECT_EQ(Result[0].Points.GetCount(), C.Corners) << C.Name;
    }
    for (const Polygon2D& P : Result) {
      DynArray<Vector2> Triangles;
      EXPECT_TRUE(Polygon2D::Triangulate(Triangles, P)) << C.Name;
    }
  }
}

TEST(Polygon2D, MergeKeepsFlaggedPolygonsAfterTheUnion) {
  DynArray<Polygon2D> List;
  // Lies inside the next square, so its area would vanish into the union if the flag were ignored.
  List.Add(Built({{0, 0}, {0, 1}, {1, 1}, {1, 0}}, true));  // clockwise, kept so
  List.Add(Built({{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
  List.Add(Built({{2, 0}, {4, 0}, {4, 2}, {2, 2}}));
  DynArray<Polygon2D> Out;
  ASSERT_TRUE(Polygon2D::Merge(List, Out));
  // The two squares become one 4 x 2 polygon at the front, and the flagged one follows it although
  // it came first in the input.
  ASSERT_EQ(Out.GetCount(), 2);
  EXPECT_NEAR(Out[0].SignedArea(), 8.0f, 1e-5f);
  EXPECT_TRUE(Out[1].KeepWinding);
  EXPECT_NEAR(Out[1].SignedArea(), -1.0f, 1e-5f);
}

TEST(Polygon2D, FanModeAndTriangleListRebuild) {
  const Polygon2D Hexagon = Built({{2, 0}, {1, 2}, {-1, 2}, {-2, 0}, {-1, -2}, {1, -2}});
  DynArray<Vector2> Fan;
  // Mode 1 cuts a convex outline as a fan: each triangle starts at the first corner (2,0), and six
  // corners give 4 triangles, or 12 points.
  ASSERT_TRUE(Polygon2D::Triangulate(Fan, Hexagon, 1));
  ASSERT_EQ(Fan.GetCount(), 12);
  for (int32_t I = 0; I < Fan.GetCount(); I += 3) {
    EXPECT_EQ(Fan[I].x, 2.0f);
    EXPECT_EQ(Fan[I].y, 0.0f);
    EXPECT_GT(TriangleArea(Fan[I], Fan[I + 1], Fan[I + 2]), 0.0f);
  }
  // A concave outline is cut by ears in every mode.
  const Polygon2D L = Built({{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}});
  DynArray<Vector2> Cut;
  ASSERT_TRUE(Polygon2D::Triangulate(Cut, L, 1));
  float Area = 0;
  for (int32_t I = 0; I < Cut.GetCount(); I += 3) Area += TriangleArea(Cut[I], Cut[I + 1], Cut[I + 2]);
  EXPECT_NEAR(Area, 5.0f, 1e-5f);

  // Repeats (in any rotation), flat triangles and a partial tail go.
  const DynArray<Vector2> List =
      Points({{0, 0}, {1, 0}, {0, 1}, {1, 0}, {0, 1}, {0, 0}, {0, 0}, {1, 1}, {2, 2}, {5, 5}, {6, 5}, {5, 6}, {7, 7}});
  DynArray<Vector2> Out;
  Out.Add({9, 9});
  // The 13 points read as four triangles and a spare. The second is the first one rotated, the
  // third lies on the line y = x, and (7,7) is the tail, so the first and fourth remain: 6 points.
  // The old (9,9) in Out is replaced as well.
  Polygon2D::RebuildTriangleList(Out, List);
  ASSERT_EQ(Out.GetCount(), 6);
  EXPECT_EQ(Out[0].x, 0.0f);
  EXPECT_EQ(Out[3].x, 5.0f);
  EXPECT_EQ(Out[5].y, 6.0f);
}

// Writes each outline as bracketed (x,y) pairs, so that a failed random trial can be rebuilt by
// hand from the message.
std::string Dump(const DynArray<Polygon2D>& List) {
  std::string Text;
  for (const Polygon2D& P : List) {
    Text += "[";
    for (const Vector2& V : P.Points) Text += "(" + std::to_string(V.x) + "," + std::to_string(V.y) + ")";
    Text += "]";
  }
  return Text;
}

// Random overlapping triangles and quads on a small grid (shared corners,
// collinear edges and crossings are common): whenever Merge combines them,
// the union's area lies between the largest input and the sum of the
// inputs, the outlines cut into triangles of the same area, and no input
// corner lies outside the union.
TEST(Polygon2D, MergeOfRandomPolygonsKeepsArea) {
  // The fixed seed makes a failing trial repeatable with the same standard library. The standard
  // does not fix the algorithm of uniform_int_distribution, so another library may draw other
  // shapes.
  std::mt19937 Random(5);
  std::uniform_int_distribution<int> Coordinate(0, 6);
  int32_t MergedCount = 0;
  for (int32_t Trial = 0; Trial < 2000; ++Trial) {
    DynArray<Polygon2D> List;
    // Two, three or four polygons in turn.
    const int32_t Count = 2 + Trial % 3;
    for (int32_t P = 0; P < Count; ++P) {
      DynArray<Vector2> Corners;
      const Vector2 Origin{float(Coordinate(Random)), float(Coordinate(Random))};
      const float W = float(1 + Coordinate(Random)), H = float(1 + Coordinate(Random));
      Corners.Add(Origin);
      Corners.Add({Origin.x + W, Origin.y});
      // With this corner the shape is a rectangle, without it a right triangle. Both are convex,
      // and the inside test further down relies on that.
      if (Random() % 2) Corners.Add({Origin.x + W, Origin.y + H});
      Corners.Add({Origin.x, Origin.y + H});
      Polygon2D Built;
      Polygon2D::Build(Built, Corners, false);
      List.Add(Built);
    }
    float Largest = 0, Sum = 0;
    for (const Polygon2D& P : List) {
      Largest = std::fmax(Largest, P.SignedArea());
      Sum += P.SignedArea();
    }
    DynArray<Polygon2D> Out;
    // Trials where nothing combined have no union to check; the count after the loop makes sure
    // that enough trials get past this line.
    if (!Polygon2D::Merge(List, Out)) continue;
    ++MergedCount;
    ASSERT_LT(Out.GetCount(), List.GetCount()) << Trial;
    const float Union = OutlineArea(Out);
    EXPECT_GE(Union, Largest - 1e-3f) << Trial;
    EXPECT_LE(Union, Sum + 1e-3f) << Trial;
    for (const Polygon2D& P : Out) {
      DynArray<Vector2> Triangles;
      ASSERT_TRUE(Polygon2D::Triangulate(Triangles, P)) << Trial << Dump(List) << " -> " << Dump(Out);
      float Area = 0;
      for (int32_t I = 0; I < Triangles.GetCount(); I += 3)
        Area += TriangleArea(Triangles[I], Triangles[I + 1], Triangles[I + 2]);
      EXPECT_NEAR(Area, P.SignedArea(), 1e-3f) << Trial;
    }
    for (const Polygon2D& In : List)
      for (const Vector2& Corner : In.Points) {
        // Nudged towards the polygon's centre, a corner is strictly inside
        // the union.
        Vector2 Centre{0, 0};
        const float Share = 1.0f / float(In.Points.GetCount());
        for (const Vector2& Q : In.Points) Centre = {Centre.x + Q.x * Share, Centre.y + Q.y * Share};
        // A corner may lie exactly on the union's border, where an inside test has no clear
        // answer. In a convex polygon a 1% step towards the average of the corners lands strictly
        // inside: corner (0,0) of a 2 x 2 square gives (0.01, 0.01).
        const Vector2 Probe{Corner.x + (Centre.x - Corner.x) * 0.01f, Corner.y + (Centre.y - Corner.y) * 0.01f};
        int32_t Crossings = 0;
        for (const Polygon2D& P : Out)
          for (int32_t I = 0, J = P.Points.GetCount() - 1; I < P.Points.GetCount(); J = I++) {
            const Vector2 &A = P.Points[I], &B = P.Points[J];
            // Counts the edges hit by a ray from Probe towards +x. Comparing with > on both ends
            // counts a corner at the ray's height once rather than twice, and skips horizontal
            // edges, for which the division would be by zero.
            if ((A.y > Probe.y) != (B.y > Probe.y) && Probe.x < (B.x - A.x) * (Probe.y - A.y) / (B.y - A.y) + A.x)
              ++Crossings;
          }
        // Crossings add up over all result outlines, so an odd total also fails to appear if two
        // of them cover the same probe.
        EXPECT_EQ(Crossings % 2, 1) << Trial;
      }
  }
  EXPECT_GT(MergedCount, 100);
}

}  // namespace

namespace {

// The unnamed namespace reopened here is the same one as above, so a second function called Points
// with this signature would be a redefinition.
DynArray<Vector2> Points2(std::initializer_list<Vector2> List) {
  DynArray<Vector2> Out;
  for (const Vector2& P : List) Out.Add(P);
  return Out;
}

float PiecesArea(const DynArray<Polygon2D>& Pieces) {
  float Sum = 0;
  for (const Polygon2D& P : Pieces) Sum += P.SignedArea();
  return Sum;
}

TEST(Polygon2DConvexPieces, NeighboursMergeWhileConvex) {
  // A square cut into two triangles becomes one piece of four corners.
  DynArray<Vector2> Square = Points2({{0, 0}, {2, 0}, {2, 2}, {0, 0}, {2, 2}, {0, 2}});
  DynArray<Polygon2D> Pieces;
  // The triangles share the diagonal (0,0)-(2,2); dropping it leaves a convex outline, so they
  // join.
  Polygon2D::MergeIntoConvexPieces(Pieces, Square);
  ASSERT_EQ(Pieces.GetCount(), 1);
  EXPECT_EQ(Pieces[0].Points.GetCount(), 4);
  EXPECT_FLOAT_EQ(Pieces[0].SignedArea(), 4.0f);

  // An L of three unit squares cannot be one convex piece; nothing is lost.
  Polygon2D L;
  Polygon2D::Build(L, Points2({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}), false);
  DynArray<Vector2> Triangles;
  ASSERT_TRUE(Polygon2D::Triangulate(Triangles, L));
  // Pieces still holds the square from before, so a count of 2 also shows that the call starts its
  // output afresh.
  Polygon2D::MergeIntoConvexPieces(Pieces, Triangles);
  EXPECT_EQ(Pieces.GetCount(), 2);
  EXPECT_FLOAT_EQ(PiecesArea(Pieces), 3.0f);
  for (const Polygon2D& P : Pieces) {
    const int32_t N = P.Points.GetCount();
    for (int32_t I = 0; I < N; ++I) {
      const Vector2 &A = P.Points[I], &B = P.Points[(I + 1) % N], &C = P.Points[(I + 2) % N];
      // The cross product of the edges at B must be strictly positive: zero would be a straight
      // corner that should have been removed, a negative value a reflex one.
      EXPECT_GT((B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x), 0.0f) << "convex, no straight corners";
    }
  }
  // A partial triangle at the end is ignored.
  DynArray<Vector2> Partial = Points2({{0, 0}, {1, 0}, {0, 1}, {5, 5}});
  Polygon2D::MergeIntoConvexPieces(Pieces, Partial);
  EXPECT_EQ(Pieces.GetCount(), 1);
}

TEST(Polygon2DConvexHull, HullOfPoints) {
  DynArray<Vector2> Hull;
  // Of the seven points, (1,1) is inside, (1,0) lies on the bottom edge and (0,0) comes twice,
  // which leaves the four corners of the square. The result starts at (0,0) although the input
  // does not.
  Polygon2D::ConvexHull(Hull, Points2({{1, 1}, {0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 0}, {0, 0}}));
  ASSERT_EQ(Hull.GetCount(), 4) << "inner, repeated and collinear points dropped";
  EXPECT_EQ(Hull[0].x, 0.0f);
  EXPECT_EQ(Hull[0].y, 0.0f);
  Polygon2D AsPolygon;
  // Assigned directly rather than through Build, which could reorder the points and hide a
  // clockwise hull.
  AsPolygon.Points = Hull;
  EXPECT_FLOAT_EQ(AsPolygon.SignedArea(), 4.0f) << "counter-clockwise";
  // Only two distinct points: the hull is that pair, not an empty list.
  Polygon2D::ConvexHull(Hull, Points2({{3, 3}, {3, 3}, {1, 1}}));
  EXPECT_EQ(Hull.GetCount(), 2);
  Polygon2D::ConvexHull(Hull, Points2({}));
  EXPECT_TRUE(Hull.IsEmpty());
}

}  // namespace
