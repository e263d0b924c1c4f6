/*
 * Checks the conversion library's geometry functions by calling them directly on plain arrays. The
 * generators are compared with exact indices and positions, and tangent computation is checked on
 * small hand-made meshes. The indexed tangent path is then compared with the plain scan on random
 * input, byte for byte. The last tests cover what slicing needs: blending two vertices,
 * triangulating a cap polygon and testing a point against a triangle. Output arrays are often
 * reused or filled beforehand, which shows whether a function appends to them, replaces them or
 * leaves them alone.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "core/math/barycentric.h"
#include "mesh/conversion/conversion_library.h"

namespace {

// Copies into a standard vector, which the test macros can compare and print element by element.
template <typename T>
std::vector<T> ToVector(const DynArray<T>& A) {
  return std::vector<T>(A.begin(), A.end());
}

TEST(ConversionGenerators, QuadsGridsAndTrianglesGiveTheirExactIndices) {
  // The four nines must survive, because the function appends. The quad 1, 2, 3, 4 is split along
  // the diagonal from 2 to 4.
  DynArray<int32_t> Quad{9, 9, 9, 9};
  AppendQuadIndices(Quad, 1, 2, 3, 4);
  EXPECT_EQ(ToVector(Quad), (std::vector<int32_t>{9, 9, 9, 9, 1, 2, 4, 2, 3, 4}));

  DynArray<int32_t> Triangles;
  MeshConversionLibrary::CreateGridTriangles(2, 2, false, Triangles);
  EXPECT_EQ(ToVector(Triangles), (std::vector<int32_t>{0, 1, 2, 1, 3, 2}));
  MeshConversionLibrary::CreateGridTriangles(2, 2, true, Triangles);
  EXPECT_EQ(ToVector(Triangles), (std::vector<int32_t>{0, 2, 1, 2, 3, 1}));
  // One column of points has no cells, so the indices of the previous call must be cleared.
  MeshConversionLibrary::CreateGridTriangles(1, 5, true, Triangles);
  EXPECT_TRUE(Triangles.IsEmpty());

  DynArray<Vector3> Positions;
  DynArray<Vector2> UVs;
  // The x index runs fastest. Point (i, j) lies at ((i - 1) * 10, (j - 0.5) * 10), and its texture
  // coordinate is i / 2 and j / 1, so point 1 has u = 0.5.
  MeshConversionLibrary::CreateGridMesh(3, 2, Triangles, Positions, UVs, 10.0f);
  ASSERT_EQ(Positions.GetCount(), 6);
  const Vector3 ExpectedPositions[6] = {{-10, -5, 0}, {0, -5, 0}, {10, -5, 0}, {-10, 5, 0}, {0, 5, 0}, {10, 5, 0}};
  for (int32_t I = 0; I < 6; ++I) EXPECT_TRUE(Positions[I] == ExpectedPositions[I]) << I;
  // Each cell has the same diagonal and winding as the reversed CreateGridTriangles, but its
  // second triangle starts at another corner: 1, 3, 4 and not 3, 4, 1.
  EXPECT_EQ(ToVector(Triangles), (std::vector<int32_t>{0, 3, 1, 1, 3, 4, 1, 4, 2, 2, 4, 5}));
  EXPECT_EQ(UVs[5].x, 1.0f);
  EXPECT_EQ(UVs[1].x, 0.5f);
  EXPECT_EQ(UVs[3].y, 1.0f);
  // Fewer than two points in either direction make no cell. The arrays still hold the last grid,
  // so they must be emptied.
  for (auto [X, Y] : {std::pair{1, 5}, std::pair{4, 1}, std::pair{0, 0}}) {
    MeshConversionLibrary::CreateGridMesh(X, Y, Triangles, Positions, UVs, 10.0f);
    EXPECT_TRUE(Triangles.IsEmpty() && Positions.IsEmpty() && UVs.IsEmpty());
  }

  DynArray<Vector2> UV1;
  MeshConversionLibrary::CreateGridMeshSplit(3, 2, Triangles, Positions, UVs, UV1, 2.0f);
  ASSERT_EQ(Positions.GetCount(), 8);  // two quads of four vertices
  EXPECT_TRUE(Positions[0] == (Vector3{-3.0f, -2.0f, 0.0f}));  // offsets use NumX and NumY
  EXPECT_TRUE(Positions[4] == (Vector3{-1.0f, -2.0f, 2.0f}));  // quad 1 lifted by fmod(1, K) * s
  EXPECT_EQ(ToVector(Triangles), (std::vector<int32_t>{3, 1, 0, 3, 2, 1, 7, 5, 4, 7, 6, 5}));
  // The second channel is the same for a whole quad: its centre over the point counts. Quad 1
  // gives (1 + 0.5) / 3 and (0 + 0.5) / 2.
  EXPECT_EQ(UV1[4].x, 1.5f / 3.0f);
  EXPECT_EQ(UV1[4].y, 0.25f);
}

TEST(ConversionGenerators, BoxHasTwentyFourVerticesWithTheFaceTable) {
  DynArray<Vector3> Positions, Normals;
  // The three old indices must go: six faces of two triangles give exactly 36.
  DynArray<int32_t> Triangles{1, 2, 3};
  DynArray<Vector2> UVs;
  DynArray<MeshSectionTangent> Tangents;
  MeshConversionLibrary::CreateBoxMesh({1, 2, 3}, Positions, Triangles, Normals, UVs, Tangents);
  ASSERT_EQ(Positions.GetCount(), 24);
  ASSERT_EQ(Triangles.GetCount(), 36);
  EXPECT_TRUE(Positions[0] == (Vector3{-1, 2, 3}));
  EXPECT_TRUE(Normals[4] == (Vector3{-1, 0, 0}));
  EXPECT_TRUE(Tangents[8].TangentX == (Vector3{-1, 0, 0}));
  EXPECT_TRUE(Normals[16] == (Vector3{0, -1, 0}));
  EXPECT_TRUE(Positions[23] == (Vector3{-1, 2, -3}));
  EXPECT_EQ(UVs[1].y, 1.0f);
  EXPECT_EQ(ToVector(Triangles).back(), 23);
  for (const MeshSectionTangent& T : Tangents) EXPECT_FALSE(T.FlipBinormal);
  // Every face's normal agrees with its winding: (b - a) x (d - a) points inwards for a, b, d.
  for (int32_t F = 0; F < 6; ++F) {
    // Corners 0 and 2 of a face are opposite, so their midpoint is the face centre. The box is
    // centred on the origin, so a positive dot product means that the normal points outwards. Face
    // 1 has centre (-1, 0, 0) and normal (-1, 0, 0), which gives 1.
    const Vector3 Centre = (Positions[4 * F] + Positions[4 * F + 2]) * 0.5f;
    EXPECT_GT(Dot(Centre, Normals[4 * F]), 0.0f) << F;
  }
}

TEST(ConversionTangents, SmoothingSharesNormalsAcrossDuplicatesButTangentsStayOwn) {
  // Two triangles sharing an edge through duplicated vertices: 1 == 3, 2 == 4.
  DynArray<Vector3> Positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
  DynArray<int32_t> Triangles{0, 1, 2, 3, 5, 4};
  DynArray<Vector2> UVs{{0, 0}, {1, 0}, {0, 1}, {1, 0}, {0, 1}, {1, 1}};
  DynArray<Vector3> Normals;
  DynArray<MeshSectionTangent> Tangents;
  // Face 0 has a normal along -z and the second face is tilted. Vertices 1 to 4 lie on the shared
  // edge and blend both normals, while vertex 0 keeps the first one alone.
  MeshConversionLibrary::ComputeTangents(Positions, Triangles, UVs, Normals, Tangents);
  ASSERT_EQ(Normals.GetCount(), 6);
  EXPECT_TRUE(Normals[1] == Normals[3]);
  EXPECT_TRUE(Normals[2] == Normals[4]);
  EXPECT_FALSE(Normals[0] == Normals[1]);  // vertex 0 sees only its own face
  EXPECT_NEAR(LengthSquared(Normals[1]), 1.0f, 1e-5f);
  // Tangent of triangle 0 is +x; vertex 1's tangent is triangle 0's, orthogonalised.
  EXPECT_NEAR(Dot(Tangents[1].TangentX, Normals[1]), 0.0f, 1e-5f);
  EXPECT_GT(Tangents[0].TangentX.x, 0.99f);

  // Texture coordinates of the wrong length: tangents come from P0 - P2.
  DynArray<Vector2> Short{{0, 0}};
  MeshConversionLibrary::ComputeTangents(Positions, Triangles, Short, Normals, Tangents);
  const Vector3 Edge = Positions[0] - Positions[2];  // (0, -1, 0)
  // The edge has length 1 and is perpendicular to vertex 0's normal, so neither normalising nor
  // orthogonalising changes it and the dot product is 1.
  EXPECT_NEAR(Dot(Tangents[0].TangentX, Edge), 1.0f, 1e-5f);
}

TEST(ConversionTangents, ClampsHighIndicesSkipsNegativeOnesAndIgnoresEmptyInput) {
  DynArray<Vector3> Positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  DynArray<Vector2> UVs;
  DynArray<Vector3> Normals{{5, 5, 5}};
  DynArray<MeshSectionTangent> Tangents;
  // 7 indices: the last is dropped; 100 is clamped to vertex 2.
  MeshConversionLibrary::ComputeTangents(Positions, DynArray<int32_t>{0, 1, 100, 0, -1, 2, 1}, UVs, Normals,
                                         Tangents);
  // The single old normal is replaced by one for each position. The indices were read as 0, 1, 2,
  // then 0, -1, 2, which is skipped, and a lone 1.
  ASSERT_EQ(Normals.GetCount(), 3);
  EXPECT_NEAR(Normals[2].z, -1.0f, 1e-5f);  // (P1 - P2) x (P0 - P2)
  EXPECT_NEAR(Normals[0].z, -1.0f, 1e-5f);  // the triangle with -1 added nothing
  DynArray<Vector3> None;
  // Without positions the function returns before it touches its outputs, so the three normals of
  // the last call remain.
  MeshConversionLibrary::ComputeTangents(None, DynArray<int32_t>{0, 1, 2}, UVs, Normals, Tangents);
  EXPECT_EQ(Normals.GetCount(), 3);  // untouched
}

TEST(ConversionTangents, PositionIndexGivesTheScansResultsBitForBit) {
  // The fixed seed repeats the same meshes on each run, so a reported trial number can be
  // reproduced.
  std::mt19937 Random(3);
  std::uniform_int_distribution<int32_t> Cell(0, 6);
  for (int Trial = 0; Trial < 20; ++Trial) {
    DynArray<Vector3> Positions;
    DynArray<Vector2> UVs;
    const int32_t V = 60;
    for (int32_t I = 0; I < V; ++I) {
      // A coarse lattice (many same positions), nudged within and past the tolerance.
      const float Nudge = (I % 5 == 0) ? TangentPositionTolerance * 0.5f : (I % 7 == 0 ? 1e-3f : 0.0f);
      // Every fifth point is moved by half the tolerance and must still match its neighbours on
      // the lattice. The other multiples of 7 move by 1e-3 and must not.
      Positions.Add({float(Cell(Random)) + Nudge, float(Cell(Random)), float(Cell(Random) % 2)});
      UVs.Add({float(Cell(Random)) * 0.1f, float(Cell(Random)) * 0.1f});
    }
    // Positions that are not finite must not make the index and the scan disagree either.
    if (Trial % 4 == 1) Positions[3].y = std::nanf("");
    if (Trial % 4 == 2) Positions[7] = {INFINITY, 1, 0};
    DynArray<int32_t> Triangles;
    // Indices run from 0 to 62 with 60 vertices, so some are too high and take the clamping path.
    for (int32_t I = 0; I < 120; ++I) Triangles.Add(int32_t(Random() % uint32_t(V + 3)));
    DynArray<Vector2> NoUVs;
    // The empty channel has the wrong length and forces the tangents that come from edges, so both
    // ways of making them are compared.
    for (const DynArray<Vector2>* Channel : {&UVs, &NoUVs}) {
      DynArray<Vector3> N1, N2;
      DynArray<MeshSectionTangent> T1, T2;
      MeshConversionLibrary::ComputeTangents(Positions, Triangles, *Channel, N1, T1);
      MeshConversionLibrary::ComputeTangentsByScan(Positions, Triangles, *Channel, N2, T2);
      ASSERT_EQ(N1.GetCount(), V);
      // Bytes are compared because NaN is unequal to itself and -0 equals 0, either of which would
      // mislead a comparison of floats.
      EXPECT_EQ(std::memcmp(N1.GetData(), N2.GetData(), sizeof(Vector3) * size_t(V)), 0) << Trial;
      for (int32_t I = 0; I < V; ++I) {
        EXPECT_EQ(std::memcmp(&T1[I].TangentX, &T2[I].TangentX, sizeof(Vector3)), 0) << Trial << " " << I;
        EXPECT_EQ(T1[I].FlipBinormal, T2[I].FlipBinormal);
      }
    }
  }
}

TEST(ConversionSlicingHelpers, LerpTruncatesColoursAndFallsBackToB) {
  MeshSectionVertex A, B, Out;
  A.Color = {0, 0, 10, 255};
  B.Color = {255, 254, 20, 0};
  A.Position = {0, 0, 0};
  B.Position = {2, 4, 6};
  A.UV1 = {5, 5};
  A.Tangent.FlipBinormal = true;
  MeshConversionLibrary::LerpSectionVertex(Out, A, B, 0.5f);
  EXPECT_EQ(Out.Color.R, 127);  // 127.5 truncated
  EXPECT_EQ(Out.Color.G, 127);
  EXPECT_EQ(Out.Color.B, 15);
  EXPECT_EQ(Out.Color.A, 127);
  EXPECT_TRUE(Out.Position == (Vector3{1, 2, 3}));
  // The second channel is not carried over: A holds 5 and the result is 0. The flip flag below
  // comes out set, as it is in A.
  EXPECT_EQ(Out.UV1.x, 0.0f);
  EXPECT_TRUE(Out.Tangent.FlipBinormal);
  // A factor that is not finite gives B's own values and no NaN positions.
  for (float T : {std::nanf(""), INFINITY}) {
    MeshConversionLibrary::LerpSectionVertex(Out, A, B, T);
    EXPECT_TRUE(Out.Position == B.Position);
    EXPECT_EQ(Out.Color.R, 255);
  }
}

TEST(ConversionSlicingHelpers, CapTriangulationClipsEarsOrRefuses) {
  // Leading puts unrelated vertices in front of the polygon, so the cap starts at a later index
  // and the results must count from the start of the section.
  auto MakeSection = [](std::initializer_list<Vector3> Points, int32_t Leading) {
    MeshSection Section;
    for (int32_t I = 0; I < Leading; ++I) Section.Vertices.Add(MeshSectionVertex{});
    for (const Vector3& P : Points) {
      MeshSectionVertex V;
      V.Position = P;
      Section.Vertices.Add(V);
    }
    return Section;
  };
  const Vector3 Down{0, 0, -1};  // candidates need ((Pj - Pp) x (Pn - Pp)) . n <= 0
  // A square after two other vertices: two triangles, absolute indices.
  MeshSection Square = MakeSection({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 2);
  DynArray<uint32_t> Indices{7};
  EXPECT_TRUE(MeshConversionLibrary::TriangulateCapPolygon(Indices, Square, 2, Down));
  // The 7 was there before and stays. The ear at vertex 2 is written as previous, next, ear: 5, 3,
  // 2. Vertices 3, 4 and 5 remain, and the ear at 3 gives 5, 4, 3.
  EXPECT_EQ(ToVector(Indices), (std::vector<uint32_t>{7, 5, 3, 2, 5, 4, 3}));
  // A concave L: four triangles, none covering the notch.
  MeshSection L = MakeSection({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}, 0);
  Indices.Empty();
  EXPECT_TRUE(MeshConversionLibrary::TriangulateCapPolygon(Indices, L, 0, Down));
  // A polygon of n corners takes n - 2 triangles, so six corners give four triangles and 12
  // indices.
  EXPECT_EQ(Indices.GetCount(), 12);
  // Wrong winding for the normal: no ear, nothing kept.
  Indices = {7};
  // With the normal turned round, the product at each corner of the square is 1 and not -1, so no
  // corner qualifies.
  EXPECT_FALSE(MeshConversionLibrary::TriangulateCapPolygon(Indices, Square, 2, Vector3{0, 0, 1}));
  EXPECT_EQ(ToVector(Indices), (std::vector<uint32_t>{7}));
  // Fewer than 3 vertices: nothing appended, false.
  MeshSection Two = MakeSection({{0, 0, 0}, {1, 0, 0}}, 3);
  EXPECT_FALSE(MeshConversionLibrary::TriangulateCapPolygon(Indices, Two, 3, Down));
  EXPECT_EQ(Indices.GetCount(), 1);
}

TEST(ConversionSlicingHelpers, PointInTriangleCountsTheBorderAndNotDegenerateTriangles) {
  const Vector3 A{0, 0, 0}, B{2, 0, 0}, C{0, 2, 0};
  EXPECT_TRUE(PointInTriangle(A, B, C, {0.5f, 0.5f, 3.0f}, 0.0f));  // projected onto the plane
  EXPECT_TRUE(PointInTriangle(A, B, C, {1, 0, 0}, 0.0f));
  EXPECT_TRUE(PointInTriangle(C, B, A, {1, 1, 0}, 0.0f));  // either winding
  EXPECT_FALSE(PointInTriangle(A, B, C, {1.5f, 1.5f, 0}, 0.0f));
  // The point lies just past the long side: its weight for A is 1 - 0.505 - 0.505, about -0.01,
  // which the tolerance of 0.01 still admits.
  EXPECT_TRUE(PointInTriangle(A, B, C, {1.01f, 1.01f, 0}, 0.01f));
  // The three corners lie on one line. The point lies between them, but a triangle without area
  // contains nothing.
  EXPECT_FALSE(PointInTriangle(A, B, {4, 0, 0}, {1, 0, 0}, 0.0f));
}

}  // namespace
