// The tangent generator on meshes whose tangents are known in closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

#include "platform/tangent_space/tangent_angle.h"
#include "platform/tangent_space/tangent_space.h"

namespace {

struct Corner {
  float P[3];
  float N[3];
  float Uv[2];
  float T[3] = {0, 0, 0};
  float Sign = 0;
  int Calls = 0;
};
using Face = std::vector<Corner>;

struct TestMesh {
  std::vector<Face> Faces;
  // Per face, per corner, the number handed to the generator; empty: none.
  std::vector<std::vector<int32_t>> Keys;

  void Generate() {
    static const TangentSpaceCallbacks Callbacks = {
        [](const TangentSpaceContext* C) { return int32_t(Self(C).Faces.size()); },
        [](const TangentSpaceContext* C, int32_t F) { return int32_t(Self(C).Faces[size_t(F)].size()); },
        [](const TangentSpaceContext* C, float Out[3], int32_t F, int32_t V) {
          for (int I = 0; I < 3; ++I) Out[I] = Self(C).Faces[size_t(F)][size_t(V)].P[I];
        },
        [](const TangentSpaceContext* C, float Out[3], int32_t F, int32_t V) {
          for (int I = 0; I < 3; ++I) Out[I] = Self(C).Faces[size_t(F)][size_t(V)].N[I];
        },
        [](const TangentSpaceContext* C, float Out[2], int32_t F, int32_t V) {
          for (int I = 0; I < 2; ++I) Out[I] = Self(C).Faces[size_t(F)][size_t(V)].Uv[I];
        },
        [](const TangentSpaceContext* C, const float T[3], float Sign, int32_t F, int32_t V) {
          Corner& K = Self(C).Faces[size_t(F)][size_t(V)];
          for (int I = 0; I < 3; ++I) K.T[I] = T[I];
          K.Sign = Sign;
          ++K.Calls;
        },
        nullptr};
    static const TangentSpaceCallbacks Numbered = [] {
      TangentSpaceCallbacks C = Callbacks;
      C.GetCornerKey = [](const TangentSpaceContext* Context, int32_t F, int32_t V) {
        return Self(Context).Keys[size_t(F)][size_t(V)];
      };
      return C;
    }();
    const TangentSpaceContext Context{Keys.empty() ? &Callbacks : &Numbered, this};
    ASSERT_TRUE(GenerateTangentSpaceDefault(&Context));
  }
  static TestMesh& Self(const TangentSpaceContext* C) { return *static_cast<TestMesh*>(C->UserData); }
};

float Dot3(const float* A, const float* B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; }

// Every corner got exactly one unit tangent perpendicular to its normal.
void ExpectUnitAndPerpendicular(const TestMesh& M) {
  for (const Face& F : M.Faces)
    for (const Corner& C : F) {
      EXPECT_EQ(C.Calls, 1);
      EXPECT_NEAR(Dot3(C.T, C.T), 1.0f, 1e-5f);
      EXPECT_NEAR(Dot3(C.T, C.N), 0.0f, 1e-5f);
      EXPECT_TRUE(C.Sign == 1.0f || C.Sign == -1.0f);
    }
}

// A unit quad in z = 0 with texture coordinates from a 2x2 map of (x, y).
Face FlatQuad(float A, float B, float C, float D, float Du = 0, float Dv = 0) {
  Face F;
  const float Xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const auto& P : Xy)
    F.push_back({{P[0], P[1], 0}, {0, 0, 1}, {A * P[0] + B * P[1] + Du, C * P[0] + D * P[1] + Dv}});
  return F;
}

TEST(TangentSpace, FlatQuadsFollowTheTextureMapping) {
  const float R = std::numbers::pi_v<float> / 6;  // 30 degrees
  struct Case {
    const char* Name;
    float A, B, C, D;  // uv = [A B; C D] (x, y)
    float Tangent[3];
    float Sign;
  } Cases[] = {
      {"aligned", 1, 0, 0, 1, {1, 0, 0}, 1},
      {"mirrored v", 1, 0, 0, -1, {1, 0, 0}, -1},
      {"mirrored u", -1, 0, 0, 1, {-1, 0, 0}, -1},
      {"scaled", 4, 0, 0, 0.5f, {1, 0, 0}, 1},
      // u along a direction rotated by 30 degrees: the tangent is that
      // direction.
      {"rotated", std::cos(R), std::sin(R), -std::sin(R), std::cos(R), {std::cos(R), std::sin(R), 0}, 1},
  };
  for (const Case& K : Cases) {
    TestMesh M;
    M.Faces.push_back(FlatQuad(K.A, K.B, K.C, K.D));
    M.Generate();
    ExpectUnitAndPerpendicular(M);
    for (const Corner& C : M.Faces[0]) {
      for (int I = 0; I < 3; ++I) EXPECT_NEAR(C.T[I], K.Tangent[I], 1e-5f) << K.Name;
      EXPECT_EQ(C.Sign, K.Sign) << K.Name;
    }
  }
}

TEST(TangentSpace, DegenerateTextureCoordinatesStillGiveAUnitPerpendicular) {
  TestMesh M;
  M.Faces.push_back(FlatQuad(0, 0, 0, 0, 0.5f, 0.5f));  // every corner at one uv
  Face Line = FlatQuad(1, 0, 0, 0);                    // v constant: a line in uv
  for (Corner& C : Line) C.P[2] = 5;
  M.Faces.push_back(Line);
  M.Generate();
  ExpectUnitAndPerpendicular(M);
}

TEST(TangentSpace, MirroredSeamStaysSplit) {
  // Two quads meet at x = 1 with the same position, normal and uv on the
  // shared corners; the second is mirrored in u, so those corners differ in
  // handedness and must not average their tangents away.
  TestMesh M;
  M.Faces.push_back(FlatQuad(1, 0, 0, 1));
  Face Right;
  const float Xy[4][2] = {{1, 0}, {2, 0}, {2, 1}, {1, 1}};
  for (const auto& P : Xy) Right.push_back({{P[0], P[1], 0}, {0, 0, 1}, {2 - P[0], P[1]}});
  M.Faces.push_back(Right);
  M.Generate();
  ExpectUnitAndPerpendicular(M);
  for (const Corner& C : M.Faces[0]) EXPECT_NEAR(C.T[0], 1.0f, 1e-5f);
  for (const Corner& C : M.Faces[1]) {
    EXPECT_NEAR(C.T[0], -1.0f, 1e-5f);
    EXPECT_EQ(C.Sign, -1.0f);
  }
}

TEST(TangentSpace, UnitCubeCornersTakeTheirFacesUDirection) {
  // Each face: origin corner O, +u edge U, +v edge V, normal U x V.
  const float Faces[6][3][3] = {
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}}, {{1, 0, 1}, {0, 0, -1}, {0, 1, 0}},
      {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}},   {{0, 1, 1}, {1, 0, 0}, {0, 0, -1}}, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
  };
  TestMesh M;
  for (const auto& F : Faces) {
    const float* O = F[0];
    const float* U = F[1];
    const float* V = F[2];
    const float N[3] = {U[1] * V[2] - U[2] * V[1], U[2] * V[0] - U[0] * V[2], U[0] * V[1] - U[1] * V[0]};
    Face Q;
    const float Uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& T : Uv) {
      Corner C{{O[0] + U[0] * T[0] + V[0] * T[1], O[1] + U[1] * T[0] + V[1] * T[1], O[2] + U[2] * T[0] + V[2] * T[1]},
               {N[0], N[1], N[2]},
               {T[0], T[1]}};
      Q.push_back(C);
    }
    M.Faces.push_back(Q);
  }
  M.Generate();
  ExpectUnitAndPerpendicular(M);
  for (size_t F = 0; F < 6; ++F)
    for (const Corner& C : M.Faces[F]) {
      for (int I = 0; I < 3; ++I) EXPECT_NEAR(C.T[I], Faces[F][1][I], 1e-5f) << "face " << F;
      EXPECT_EQ(C.Sign, 1.0f);
    }
}

TEST(TangentSpace, CylinderTangentsAreCircumferential) {
  // u runs around the axis (z), v along it; the seam at u = 0 / 1 keeps two
  // corner sets that differ in u only.
  constexpr int Segments = 16;
  TestMesh M;
  for (int S = 0; S < Segments; ++S) {
    Face Q;
    const int Around[4] = {S, S + 1, S + 1, S};
    const float Z[4] = {0, 0, 1, 1};
    for (int K = 0; K < 4; ++K) {
      const float A = 2 * std::numbers::pi_v<float> * float(Around[K]) / Segments;
      Q.push_back({{std::cos(A), std::sin(A), Z[K]}, {std::cos(A), std::sin(A), 0}, {float(Around[K]) / Segments, Z[K]}});
    }
    M.Faces.push_back(Q);
  }
  M.Generate();
  ExpectUnitAndPerpendicular(M);
  for (const Face& F : M.Faces)
    for (const Corner& C : F) {
      const float Expected[3] = {-C.P[1], C.P[0], 0};
      for (int I = 0; I < 3; ++I) EXPECT_NEAR(C.T[I], Expected[I], 1e-4f);
    }
}

TEST(TangentSpace, NormalsOfAnyLengthGivePerpendicularTangents) {
  // A tilted normal of length 3 on a flat quad: the tangent is made
  // perpendicular to its direction.
  TestMesh M;
  M.Faces.push_back(FlatQuad(1, 0, 0, 1));
  for (Corner& C : M.Faces[0]) {
    C.N[0] = 1.2f;
    C.N[1] = 0;
    C.N[2] = std::sqrt(9.0f - 1.44f);
  }
  M.Generate();
  for (const Corner& C : M.Faces[0]) {
    EXPECT_NEAR(Dot3(C.T, C.T), 1.0f, 1e-5f);
    EXPECT_NEAR(Dot3(C.T, C.N) / 3.0f, 0.0f, 1e-5f);
    EXPECT_GT(C.T[0], 0.9f);
  }
}

TEST(TangentSpace, CornersThatDifferOnlyInTheSignOfZeroAccumulateTogether) {
  // Two quads meet at x = 0, the left one giving its seam corners x = -0,
  // the right one +0. Their uv agree on the seam, but the right quad's map
  // is sheared (v = y + x / 2), so its own tangent leans to -y: once the
  // seam corners accumulate together, the left quad's seam corners lean too
  // and both sides of the seam get one tangent.
  TestMesh M;
  Face Left = FlatQuad(1, 0, 0, 1, -1, 0);
  for (Corner& C : Left) C.P[0] = C.P[0] == 1 ? -0.0f : C.P[0] - 1;
  Face Right = FlatQuad(1, 0, 0.5f, 1);
  M.Faces = {Left, Right};
  M.Generate();
  ExpectUnitAndPerpendicular(M);
  int Seam = 0;
  for (const Corner& L : M.Faces[0])
    for (const Corner& R : M.Faces[1]) {
      if (L.P[0] != R.P[0] || L.P[1] != R.P[1]) continue;
      ++Seam;
      EXPECT_TRUE(std::signbit(L.P[0]) && !std::signbit(R.P[0]));
      EXPECT_LT(L.T[1], -0.05f);
      for (int I = 0; I < 3; ++I) EXPECT_EQ(L.T[I], R.T[I]);
    }
  EXPECT_EQ(Seam, 2);
  // Away from the seam the left quad keeps its own +x.
  EXPECT_NEAR(M.Faces[0][0].T[0], 1.0f, 1e-5f);
}

TEST(TangentSpace, AGenerationStartedFromACallbackLeavesTheOuterOneIntact) {
  // The outer mesh starts a generation of another mesh from its first
  // set-tangent call; its own tangents must equal those of a plain run.
  struct Outer : TestMesh {
    bool Started = false;
    TestMesh Inner;
  };
  auto MakeTwoQuads = [](TestMesh& M) {
    M.Faces.push_back(FlatQuad(1, 0, 0, -1));
    M.Faces.push_back(FlatQuad(0, 1, -1, 0, 3, 3));
  };
  TestMesh Plain;
  MakeTwoQuads(Plain);
  Plain.Generate();

  Outer O;
  MakeTwoQuads(O);
  O.Inner.Faces.push_back(FlatQuad(1, 0, 0, 1));
  for (int I = 0; I < 40; ++I) O.Inner.Faces.push_back(FlatQuad(0, -1, 1, 0, float(I), 0));
  static const TangentSpaceCallbacks Callbacks = {
      [](const TangentSpaceContext* C) { return int32_t(TestMesh::Self(C).Faces.size()); },
      [](const TangentSpaceContext* C, int32_t F) { return int32_t(TestMesh::Self(C).Faces[size_t(F)].size()); },
      [](const TangentSpaceContext* C, float Out[3], int32_t F, int32_t V) {
        for (int I = 0; I < 3; ++I) Out[I] = TestMesh::Self(C).Faces[size_t(F)][size_t(V)].P[I];
      },
      [](const TangentSpaceContext* C, float Out[3], int32_t F, int32_t V) {
        for (int I = 0; I < 3; ++I) Out[I] = TestMesh::Self(C).Faces[size_t(F)][size_t(V)].N[I];
      },
      [](const TangentSpaceContext* C, float Out[2], int32_t F, int32_t V) {
        for (int I = 0; I < 2; ++I) Out[I] = TestMesh::Self(C).Faces[size_t(F)][size_t(V)].Uv[I];
      },
      [](const TangentSpaceContext* C, const float T[3], float Sign, int32_t F, int32_t V) {
        Outer& Me = static_cast<Outer&>(TestMesh::Self(C));
        if (!Me.Started) {
          Me.Started = true;
          Me.Inner.Generate();
        }
        Corner& K = Me.Faces[size_t(F)][size_t(V)];
        for (int I = 0; I < 3; ++I) K.T[I] = T[I];
        K.Sign = Sign;
        ++K.Calls;
      },
      nullptr};
  const TangentSpaceContext Context{&Callbacks, static_cast<TestMesh*>(&O)};
  ASSERT_TRUE(GenerateTangentSpaceDefault(&Context));
  ASSERT_TRUE(O.Started);
  ExpectUnitAndPerpendicular(O);
  ExpectUnitAndPerpendicular(O.Inner);
  for (size_t F = 0; F < Plain.Faces.size(); ++F)
    for (size_t K = 0; K < Plain.Faces[F].size(); ++K) {
      for (int I = 0; I < 3; ++I) EXPECT_EQ(O.Faces[F][K].T[I], Plain.Faces[F][K].T[I]) << F << " " << K;
      EXPECT_EQ(O.Faces[F][K].Sign, Plain.Faces[F][K].Sign);
    }
}

// A strip of quads with alternately mirrored, sheared maps, a -0 / +0 seam
// and a corner repeated in a far quad.
std::vector<Face> SeamedStrip() {
  std::vector<Face> Faces;
  for (int I = 0; I < 6; ++I) {
    Face F = FlatQuad(I % 2 ? -1.0f : 1.0f, 0.25f * float(I), 0.5f, 1, float(I), 0);
    for (Corner& C : F) C.P[0] += float(I);
    Faces.push_back(F);
  }
  Faces[2][0].P[0] = -0.0f;
  Faces[3][1].P[0] = 0.0f;
  Faces[3][1].P[1] = 0.0f;
  Faces[5][2] = Faces[0][2];
  return Faces;
}

TEST(TangentSpace, CornerNumbersChangeNoTangent) {
  // A strip of quads with a mirrored seam, a -0 / +0 seam and a repeated
  // position, generated without numbers and then with numbers that are
  // right, wrong (one number for corners of different values), partly
  // missing or out of range: every run gives the same bits.
  TestMesh Plain;
  Plain.Faces = SeamedStrip();
  Plain.Generate();
  ExpectUnitAndPerpendicular(Plain);

  using KeyOf = int32_t (*)(size_t FaceIndex, size_t CornerIndex, const Corner& C);
  const KeyOf Cases[] = {
      // By position: corners that differ only in texture coordinate share numbers.
      [](size_t, size_t, const Corner& C) { return int32_t(C.P[0] * 2 + 0.5f) * 8 + int32_t(C.P[1] + 0.5f); },
      // One number for all.
      [](size_t, size_t, const Corner&) { return int32_t{0}; },
      // Every other corner without a number.
      [](size_t F, size_t K, const Corner&) { return (F + K) % 2 ? int32_t(-1) : int32_t(F * 4 + K); },
      // Far above the corner count.
      [](size_t F, size_t K, const Corner&) { return int32_t(1 << 30) - int32_t(F * 4 + K); },
  };
  for (size_t Case = 0; Case < std::size(Cases); ++Case) {
    TestMesh M;
    M.Faces = Plain.Faces;
    for (size_t F = 0; F < M.Faces.size(); ++F) {
      M.Keys.emplace_back();
      for (size_t K = 0; K < M.Faces[F].size(); ++K) {
        M.Faces[F][K].Calls = 0;
        M.Keys.back().push_back(Cases[Case](F, K, M.Faces[F][K]));
      }
    }
    M.Generate();
    for (size_t F = 0; F < M.Faces.size(); ++F)
      for (size_t K = 0; K < M.Faces[F].size(); ++K) {
        EXPECT_EQ(M.Faces[F][K].Calls, 1);
        for (int I = 0; I < 3; ++I) EXPECT_EQ(M.Faces[F][K].T[I], Plain.Faces[F][K].T[I]) << Case << " " << F << " " << K;
        EXPECT_EQ(M.Faces[F][K].Sign, Plain.Faces[F][K].Sign) << Case;
      }
  }
}

// The faces as a table of corners and indices into it: corners with the
// same bits share an entry, except that every third repeat gets an entry
// of its own (equal values at two indices); the table is filled back to
// front and holds one entry no face names.
struct IndexedForm {
  std::vector<TangentSpaceCorner> Table;
  std::vector<int32_t> FaceCorners;
};
IndexedForm IndexedFormOf(const std::vector<Face>& Faces) {
  std::vector<TangentSpaceCorner> Unique;
  std::vector<size_t> UniqueOf;
  size_t Repeats = 0;
  for (const Face& F : Faces)
    for (const Corner& C : F) {
      TangentSpaceCorner Values{{C.P[0], C.P[1], C.P[2], C.N[0], C.N[1], C.N[2], C.Uv[0], C.Uv[1]}};
      size_t Found = Unique.size();
      for (size_t I = 0; I < Unique.size(); ++I)
        if (std::memcmp(Unique[I].Values, Values.Values, sizeof(Values.Values)) == 0) Found = I;
      if (Found < Unique.size() && ++Repeats % 3 == 0) Found = Unique.size();
      if (Found == Unique.size()) Unique.push_back(Values);
      UniqueOf.push_back(Found);
    }
  IndexedForm Form;
  Form.Table.push_back({{7, 7, 7, 0, 0, 1, 0.5f, 0.5f}});  // named by no face
  for (size_t I = Unique.size(); I-- > 0;) Form.Table.push_back(Unique[I]);
  for (const size_t U : UniqueOf) Form.FaceCorners.push_back(int32_t(Unique.size() - U));
  return Form;
}

TEST(TangentSpace, IndexedCornersGiveTheCallbackTangents) {
  struct Case {
    const char* Name;
    std::vector<Face> Faces;  // all of one corner count
  };
  std::vector<Case> Cases;
  {
    // Quads with mirrored and sheared maps, a -0 / +0 seam and a repeated corner.
    Case Strip{"quad strip", SeamedStrip()};
    Strip.Faces.push_back(FlatQuad(0, 0, 0, 0, 0.5f, 0.5f));  // degenerate texture coordinates
    Cases.push_back(Strip);
  }
  {
    // A curved fan of triangles around a shared centre, one of them mirrored.
    Case Fan{"triangle fan", {}};
    constexpr int Segments = 7;
    for (int S = 0; S < Segments; ++S) {
      Face F;
      const float A0 = 0.9f * float(S), A1 = 0.9f * float(S + 1);
      F.push_back({{0, 0, 1}, {0, 0, 1}, {0.5f, 0.5f}});
      F.push_back({{std::cos(A0), std::sin(A0), 0.8f}, {0.3f * std::cos(A0), 0.3f * std::sin(A0), 1}, {0.5f + 0.5f * std::cos(A0), 0.5f + 0.5f * std::sin(A0)}});
      F.push_back({{std::cos(A1), std::sin(A1), 0.8f}, {0.3f * std::cos(A1), 0.3f * std::sin(A1), 1}, {0.5f + 0.5f * std::cos(A1), 0.5f + (S == 3 ? -0.5f : 0.5f) * std::sin(A1)}});
      Fan.Faces.push_back(F);
    }
    Cases.push_back(Fan);
  }
  {
    // Pentagons sharing an edge, normals of several lengths.
    Case Pentagons{"pentagons", {}};
    for (int P = 0; P < 3; ++P) {
      Face F;
      for (int K = 0; K < 5; ++K) {
        const float A = 1.2566371f * float(K);
        const float X = std::cos(A) + 1.9f * float(P), Y = std::sin(A);
        F.push_back({{X, Y, 0.1f * X * Y}, {0.1f * Y, 0, 1.0f + float(K)}, {0.25f * X, 0.25f * Y + 0.1f * float(P)}});
      }
      Pentagons.Faces.push_back(F);
    }
    Cases.push_back(Pentagons);
  }
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    TestMesh Plain;
    Plain.Faces = K.Faces;
    Plain.Generate();
    ExpectUnitAndPerpendicular(Plain);
    const IndexedForm Form = IndexedFormOf(K.Faces);
    const int32_t PerFace = int32_t(K.Faces[0].size());
    std::vector<TangentSpaceResult> Results(Form.FaceCorners.size(), TangentSpaceResult{{9, 9, 9}, 0});
    const TangentSpaceIndexedMesh Mesh{Form.Table.data(),       int32_t(Form.Table.size()), Form.FaceCorners.data(),
                                       int32_t(K.Faces.size()), PerFace,                   Results.data()};
    ASSERT_TRUE(GenerateTangentSpaceIndexed(&Mesh));
    for (size_t F = 0; F < K.Faces.size(); ++F)
      for (size_t C = 0; C < K.Faces[F].size(); ++C) {
        const TangentSpaceResult& R = Results[F * size_t(PerFace) + C];
        for (int I = 0; I < 3; ++I) EXPECT_EQ(R.Tangent[I], Plain.Faces[F][C].T[I]) << F << " " << C;
        EXPECT_EQ(R.Sign, Plain.Faces[F][C].Sign) << F << " " << C;
      }
  }
}

// Meshes large enough that the indexed entry works its triangles in full
// batches and a partial last one, with the awkward corners spread through
// them: mirrored patches, texture coordinates that give no tangent, an edge
// of no length, normals of several lengths and -0 beside +0.
TEST(TangentSpace, IndexedBatchesGiveTheCallbackTangents) {
  uint32_t Seed = 12345;
  auto Next = [&Seed] {
    Seed = Seed * 1664525u + 1013904223u;
    return float(Seed >> 8) / float(1u << 24);
  };
  auto CornerAt = [&](float X, float Y, bool Mirrored) {
    const float Height = 0.3f * Next();
    const float U = (Mirrored ? -0.2f : 0.2f) * X, V = 0.2f * Y + 0.01f * Next();
    return Corner{{X, Y, Height}, {0.2f * Next() - 0.1f, 0.1f * Next(), 0.5f + 2.0f * Next()}, {U == 0 ? -0.0f : U, V}};
  };
  std::vector<Face> Quads;
  for (int Y = 0; Y < 7; ++Y)
    for (int X = 0; X < 9; ++X) {
      const bool Mirrored = X >= 3 && X < 5;
      Face F = {CornerAt(float(X), float(Y), Mirrored), CornerAt(float(X + 1), float(Y), Mirrored),
                CornerAt(float(X + 1), float(Y + 1), Mirrored), CornerAt(float(X), float(Y + 1), Mirrored)};
      if (X == 6 && Y == 2)
        for (Corner& C : F) C.Uv[0] = C.Uv[1] = 0.5f;  // no tangent from this quad
      if (X == 1 && Y == 4) std::memcpy(F[2].P, F[1].P, sizeof(F[1].P));  // an edge of no length
      Quads.push_back(F);
    }
  std::vector<Face> Triangles;
  for (int T = 0; T < 13; ++T) {
    const float X = float(T % 5), Y = float(T / 5);
    Triangles.push_back({CornerAt(X, Y, T == 7), CornerAt(X + 1, Y, T == 7), CornerAt(X + 0.5f, Y + 1, T == 7)});
  }
  for (const std::vector<Face>* Faces : {&Quads, &Triangles}) {
    TestMesh Plain;
    Plain.Faces = *Faces;
    Plain.Generate();
    const IndexedForm Form = IndexedFormOf(*Faces);
    const size_t PerFace = Faces->front().size();
    std::vector<TangentSpaceResult> Results(Form.FaceCorners.size(), TangentSpaceResult{{9, 9, 9}, 0});
    const TangentSpaceIndexedMesh Mesh{Form.Table.data(),     int32_t(Form.Table.size()), Form.FaceCorners.data(),
                                       int32_t(Faces->size()), int32_t(PerFace),           Results.data()};
    ASSERT_TRUE(GenerateTangentSpaceIndexed(&Mesh));
    int Mirrored = 0;
    for (size_t F = 0; F < Faces->size(); ++F)
      for (size_t C = 0; C < PerFace; ++C) {
        const TangentSpaceResult& R = Results[F * PerFace + C];
        const Corner& Expected = Plain.Faces[F][C];
        for (int I = 0; I < 3; ++I) EXPECT_EQ(R.Tangent[I], Expected.T[I]) << PerFace << ": " << F << " " << C;
        EXPECT_EQ(R.Sign, Expected.Sign) << PerFace << ": " << F << " " << C;
        Mirrored += R.Sign < 0;
      }
    EXPECT_GT(Mirrored, 0) << PerFace;  // the mirrored patch was seen as such
  }
}

// Every lane width of the indexed entry (eight only where the processor
// has AVX2, sixteen only where it has AVX-512) over a mesh whose awkward
// corners fall inside full batches of any width: quads whose texture coordinates give no tangent (their
// corners finish at a perpendicular), mirrored quads, a zero normal, an
// edge of no length and a normal along the tangent.
TEST(TangentSpace, EveryLaneWidthGivesTheCallbackTangents) {
  uint32_t Seed = 777;
  auto Next = [&Seed] {
    Seed = Seed * 1664525u + 1013904223u;
    return float(Seed >> 8) / float(1u << 24);
  };
  std::vector<Face> Quads;
  for (int Y = 0; Y < 12; ++Y)
    for (int X = 0; X < 20; ++X) {
      const int Index = Y * 20 + X;
      const bool Mirrored = Index % 11 == 4;
      Face F;
      for (const auto& [Dx, Dy] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
        const float Px = float(X + Dx), Py = float(Y + Dy);
        F.push_back({{Px, Py, 0.2f * Next()},
                     {0.3f * Next() - 0.15f, 0.3f * Next() - 0.15f, 0.2f + Next()},
                     {(Mirrored ? -0.1f : 0.1f) * Px + 0.01f * Next(), 0.1f * Py}});
      }
      if (Index % 7 == 3)
        for (Corner& C : F) C.Uv[0] = C.Uv[1] = 0.25f;
      if (Index == 37) F[1].N[0] = F[1].N[1] = F[1].N[2] = 0.0f;
      if (Index == 58) std::memcpy(F[3].P, F[2].P, sizeof(F[2].P));
      if (Index == 90) F[0].N[0] = 1.0f, F[0].N[1] = F[0].N[2] = 0.0f;
      Quads.push_back(F);
    }
  TestMesh Plain;
  Plain.Faces = Quads;
  Plain.Generate();
  const IndexedForm Form = IndexedFormOf(Quads);
  const int32_t Previous = LimitTangentSpaceLanes(16);
  for (const int32_t Width : {4, 8, 16}) {
    LimitTangentSpaceLanes(Width);
    SCOPED_TRACE(Width);
    std::vector<TangentSpaceResult> Results(Form.FaceCorners.size(), TangentSpaceResult{{9, 9, 9}, 0});
    const TangentSpaceIndexedMesh Mesh{Form.Table.data(),     int32_t(Form.Table.size()), Form.FaceCorners.data(),
                                       int32_t(Quads.size()), 4,                          Results.data()};
    ASSERT_TRUE(GenerateTangentSpaceIndexed(&Mesh));
    int Mirrored = 0;
    for (size_t F = 0; F < Quads.size(); ++F)
      for (size_t C = 0; C < 4; ++C) {
        const TangentSpaceResult& R = Results[F * 4 + C];
        const Corner& Expected = Plain.Faces[F][C];
        for (int I = 0; I < 3; ++I) EXPECT_EQ(R.Tangent[I], Expected.T[I]) << F << " " << C;
        EXPECT_EQ(R.Sign, Expected.Sign) << F << " " << C;
        Mirrored += R.Sign < 0;
      }
    EXPECT_GT(Mirrored, 0);
  }
  LimitTangentSpaceLanes(Previous);
}

// The quad batches take a lane's worth of quads at a time and hand the
// rest to the triangle batches: around each width's batch size, and at
// every width, the tangents are the callback entry's bit for bit.
TEST(TangentSpace, QuadCountsAroundTheBatchSizesGiveTheCallbackTangents) {
  const int32_t Previous = LimitTangentSpaceLanes(16);
  for (const int Count : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47}) {
    std::vector<Face> Quads;
    for (int Q = 0; Q < Count; ++Q) {
      Face F;
      for (const auto& [Dx, Dy] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
        const float Px = float(Q + Dx), Py = float(Dy);
        F.push_back({{Px, Py, 0.05f * Px * Px - 0.1f * Py},
                     {-0.1f * Px, 0.1f, 1.0f},
                     {(Q % 5 == 2 ? -0.2f : 0.2f) * Px + 0.01f * Py * Py, 0.3f * Py + 0.02f * Px}});
      }
      // A normal turned over mirrors the contributions at that corner
      // alone, so each corner must take its own triangle's handedness.
      if (Q % 3 == 1) F[3].N[2] = -1.0f;
      if (Q % 4 == 2) F[1].N[2] = -1.0f;
      Quads.push_back(F);
    }
    TestMesh Plain;
    Plain.Faces = Quads;
    Plain.Generate();
    const IndexedForm Form = IndexedFormOf(Quads);
    for (const int32_t Width : {4, 8, 16}) {
      LimitTangentSpaceLanes(Width);
      SCOPED_TRACE(testing::Message() << Count << " quads, " << Width << " lanes");
      std::vector<TangentSpaceResult> Results(Form.FaceCorners.size(), TangentSpaceResult{{9, 9, 9}, 0});
      const TangentSpaceIndexedMesh Mesh{Form.Table.data(), int32_t(Form.Table.size()), Form.FaceCorners.data(),
                                         Count,             4,                          Results.data()};
      ASSERT_TRUE(GenerateTangentSpaceIndexed(&Mesh));
      for (size_t F = 0; F < Quads.size(); ++F)
        for (size_t C = 0; C < 4; ++C) {
          const TangentSpaceResult& R = Results[F * 4 + C];
          const Corner& Expected = Plain.Faces[F][C];
          EXPECT_EQ(std::memcmp(R.Tangent, Expected.T, sizeof(R.Tangent)), 0) << F << " " << C;
          EXPECT_EQ(R.Sign, Expected.Sign) << F << " " << C;
        }
    }
  }
  LimitTangentSpaceLanes(Previous);
}

// The same indexed table made again, unchanged or with one value changed
// in a way that merges, splits or only re-signs a zero of its classes:
// every generation gives the callback entry's tangents for the table it
// was given, never those of the table before it.
TEST(TangentSpace, IndexedTablesMadeAgainGiveTheirOwnTangents) {
  IndexedForm Original = IndexedFormOf(SeamedStrip());
  constexpr size_t PerFace = 4;
  const size_t FaceCount = Original.FaceCorners.size() / PerFace;
  // Two entries with the same bits, each named by a corner of its own:
  // the entry of the third face's first corner, repeated for the fourth
  // face's first corner; and an entry holding a +0.
  const size_t RepeatA = size_t(Original.FaceCorners[2 * PerFace]), RepeatB = Original.Table.size();
  Original.Table.push_back(Original.Table[RepeatA]);
  Original.FaceCorners[3 * PerFace] = int32_t(RepeatB);
  size_t Zero = 0;
  for (size_t I = 1; I < RepeatB; ++I)
    if (I != RepeatA && !std::signbit(Original.Table[I].Values[1]) && Original.Table[I].Values[1] == 0.0f) Zero = I;
  ASSERT_NE(Zero, 0u);
  struct Case {
    const char* Name;
    void (*Change)(std::vector<TangentSpaceCorner>& Table, size_t A, size_t B, size_t Zero);
  };
  const Case Cases[] = {
      {"unchanged", [](std::vector<TangentSpaceCorner>&, size_t, size_t, size_t) {}},
      {"unchanged again", [](std::vector<TangentSpaceCorner>&, size_t, size_t, size_t) {}},
      {"a repeat split off", [](std::vector<TangentSpaceCorner>& T, size_t, size_t B, size_t) { T[B].Values[7] += 0.125f; }},
      {"+0 made -0", [](std::vector<TangentSpaceCorner>& T, size_t, size_t, size_t Z) { T[Z].Values[1] = -0.0f; }},
      {"two entries made equal",
       [](std::vector<TangentSpaceCorner>& T, size_t A, size_t, size_t Z) { T[Z] = T[A == 1 ? 2 : 1]; }},
      {"unchanged once more", [](std::vector<TangentSpaceCorner>&, size_t, size_t, size_t) {}},
  };
  // The callback entry's tangents for every case first: a callback
  // generation between two indexed ones would hide what the second keeps.
  std::vector<std::vector<TangentSpaceCorner>> Tables;
  std::vector<TestMesh> Expected;
  for (const Case& K : Cases) {
    Tables.push_back(Original.Table);
    K.Change(Tables.back(), RepeatA, RepeatB, Zero);
    TestMesh Plain;
    for (size_t F = 0; F < FaceCount; ++F) {
      Face Corners;
      for (size_t C = 0; C < PerFace; ++C) {
        const float* V = Tables.back()[size_t(Original.FaceCorners[F * PerFace + C])].Values;
        Corners.push_back({{V[0], V[1], V[2]}, {V[3], V[4], V[5]}, {V[6], V[7]}});
      }
      Plain.Faces.push_back(Corners);
    }
    Plain.Generate();
    Expected.push_back(Plain);
  }
  for (size_t Index = 0; Index < std::size(Cases); ++Index) {
    SCOPED_TRACE(Cases[Index].Name);
    std::vector<TangentSpaceResult> Results(Original.FaceCorners.size(), TangentSpaceResult{{9, 9, 9}, 0});
    const TangentSpaceIndexedMesh Mesh{Tables[Index].data(), int32_t(Tables[Index].size()), Original.FaceCorners.data(),
                                       int32_t(FaceCount),   int32_t(PerFace),              Results.data()};
    ASSERT_TRUE(GenerateTangentSpaceIndexed(&Mesh));
    for (size_t F = 0; F < FaceCount; ++F)
      for (size_t C = 0; C < PerFace; ++C) {
        const TangentSpaceResult& R = Results[F * PerFace + C];
        for (int I = 0; I < 3; ++I) EXPECT_EQ(R.Tangent[I], Expected[Index].Faces[F][C].T[I]) << F << " " << C;
        EXPECT_EQ(R.Sign, Expected[Index].Faces[F][C].Sign) << F << " " << C;
      }
  }
}

// A curved grid given twice: once with every grid point one entry, once
// with every quad holding entries of its own, so the entries of one point
// lie a row of quads apart in the table. The second must find those
// repeats by their values and give the first's tangents bit for bit; the
// same grid with the repeats nudged apart shows the repeats matter.
TEST(TangentSpace, RepeatsFarApartInTheTableAccumulateTogether) {
  constexpr int Side = 40;
  auto Point = [](int X, int Y, float Nudge) {
    const float Fx = float(X), Fy = float(Y);
    const float Z = 0.01f * Fx * Fx + 0.3f * std::sin(0.2f * Fy);
    return TangentSpaceCorner{{Fx, Fy, Z, -0.02f * Fx, -0.06f * std::cos(0.2f * Fy), 1.0f, 0.1f * Fx,
                               0.1f * Fy + 0.002f * Fx * Fx + Nudge}};
  };
  const int Quad[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  auto Generate = [&](bool Shared, bool Nudged) {
    std::vector<TangentSpaceCorner> Table;
    std::vector<int32_t> FaceCorners;
    if (Shared)
      for (int Y = 0; Y <= Side; ++Y)
        for (int X = 0; X <= Side; ++X) Table.push_back(Point(X, Y, 0));
    for (int Y = 0; Y < Side; ++Y)
      for (int X = 0; X < Side; ++X)
        for (int K = 0; K < 4; ++K) {
          const int Px = X + Quad[K][0], Py = Y + Quad[K][1];
          if (Shared) {
            FaceCorners.push_back(Py * (Side + 1) + Px);
          } else {
            FaceCorners.push_back(int32_t(Table.size()));
            Table.push_back(Point(Px, Py, Nudged ? 1e-3f * float(K) : 0));
          }
        }
    std::vector<TangentSpaceResult> Results(FaceCorners.size(), TangentSpaceResult{{9, 9, 9}, 0});
    const TangentSpaceIndexedMesh Mesh{Table.data(), int32_t(Table.size()), FaceCorners.data(), Side * Side, 4,
                                       Results.data()};
    EXPECT_TRUE(GenerateTangentSpaceIndexed(&Mesh));
    return Results;
  };
  const std::vector<TangentSpaceResult> Shared = Generate(true, false), Split = Generate(false, false),
                                        Nudged = Generate(false, true);
  ASSERT_EQ(Split.size(), Shared.size());
  size_t Differing = 0;
  for (size_t I = 0; I < Shared.size(); ++I) {
    EXPECT_EQ(std::memcmp(&Split[I], &Shared[I], sizeof(TangentSpaceResult)), 0) << I;
    Differing += std::memcmp(&Nudged[I], &Shared[I], sizeof(TangentSpaceResult)) != 0;
  }
  EXPECT_GT(Differing, Shared.size() / 2);
}

TEST(TangentSpace, InconsistentIndexedMeshesAreRefused) {
  const TangentSpaceCorner Table[3] = {{{0, 0, 0, 0, 0, 1, 0, 0}}, {{1, 0, 0, 0, 0, 1, 1, 0}}, {{0, 1, 0, 0, 0, 1, 0, 1}}};
  const int32_t Good[3] = {0, 1, 2}, Outside[3] = {0, 1, 3}, Negative[3] = {0, -1, 2};
  TangentSpaceResult Results[3];
  struct Case {
    const char* Name;
    TangentSpaceIndexedMesh Mesh;
  } Cases[] = {
      {"index past the table", {Table, 3, Outside, 1, 3, Results}},
      {"negative index", {Table, 3, Negative, 1, 3, Results}},
      {"two corners a face", {Table, 3, Good, 1, 2, Results}},
      {"no results", {Table, 3, Good, 1, 3, nullptr}},
      {"no table", {nullptr, 3, Good, 1, 3, Results}},
  };
  for (const Case& K : Cases) {
    Results[0].Sign = 5;
    EXPECT_FALSE(GenerateTangentSpaceIndexed(&K.Mesh)) << K.Name;
    EXPECT_EQ(Results[0].Sign, 5) << K.Name;
  }
  EXPECT_FALSE(GenerateTangentSpaceIndexed(nullptr));
  const TangentSpaceIndexedMesh Mesh{Table, 3, Good, 1, 3, Results};
  ASSERT_TRUE(GenerateTangentSpaceIndexed(&Mesh));
  for (const TangentSpaceResult& R : Results) EXPECT_NEAR(R.Tangent[0], 1.0f, 1e-6f);
}

// The index check runs over the whole list in vector lanes: one bad index
// is found wherever it sits (in a full vector or the last few corners),
// whatever its value, and nothing is written.
TEST(TangentSpace, ABadIndexAnywhereInALongListIsRefused) {
  constexpr int32_t Quads = 67;  // 268 corners: full vectors and a tail
  std::vector<TangentSpaceCorner> Table;
  std::vector<int32_t> FaceCorners;
  for (int32_t Q = 0; Q < Quads; ++Q)
    for (const Corner& C : FlatQuad(1, 0, 0, 1, float(Q), 0)) {
      FaceCorners.push_back(int32_t(Table.size()));
      Table.push_back({{C.P[0] + float(Q), C.P[1], C.P[2], C.N[0], C.N[1], C.N[2], C.Uv[0], C.Uv[1]}});
    }
  const int32_t Count = int32_t(Table.size());
  const struct {
    size_t Place;
    int32_t Index;
  } Cases[] = {{0, -1}, {100, Count}, {131, INT32_MIN}, {FaceCorners.size() - 1, INT32_MAX},
               {FaceCorners.size() - 3, Count + 1}};
  std::vector<TangentSpaceResult> Results(FaceCorners.size());
  for (const auto& K : Cases) {
    std::vector<int32_t> Named = FaceCorners;
    Named[K.Place] = K.Index;
    for (TangentSpaceResult& R : Results) R.Sign = 5;
    const TangentSpaceIndexedMesh Mesh{Table.data(), Count, Named.data(), Quads, 4, Results.data()};
    EXPECT_FALSE(GenerateTangentSpaceIndexed(&Mesh)) << K.Place << " " << K.Index;
    EXPECT_TRUE(std::all_of(Results.begin(), Results.end(), [](const TangentSpaceResult& R) { return R.Sign == 5; }));
  }
  const TangentSpaceIndexedMesh Mesh{Table.data(), Count, FaceCorners.data(), Quads, 4, Results.data()};
  ASSERT_TRUE(GenerateTangentSpaceIndexed(&Mesh));
  for (const TangentSpaceResult& R : Results) EXPECT_NEAR(R.Tangent[0], 1.0f, 1e-5f);
}

// The corner angle against the double-precision arccosine over a dense
// sweep of [-1, 1] and its ends.
TEST(TangentSpace, CornerAngleIsWithinTwoUnitsInTheLastPlace) {
  double Worst = 0;
  auto Check = [&Worst](float C) {
    const double Reference = std::acos(double(C));
    const float Rounded = float(Reference);
    const double Unit = double(std::nextafter(Rounded, 4.0f)) - double(Rounded);
    const float Scalar = TangentSpaceArcCosine(C);
    Worst = std::max(Worst, std::fabs(double(Scalar) - Reference) / Unit);
    // The four-lane form gives the scalar bits in every lane.
    alignas(16) float Lanes[4];
    _mm_store_ps(Lanes, TangentSpaceArcCosine4(_mm_setr_ps(C, -C, C, -C)));
    ASSERT_EQ(std::memcmp(&Lanes[0], &Scalar, sizeof(float)), 0) << C;
    const float Mirrored = TangentSpaceArcCosine(-C);
    ASSERT_EQ(std::memcmp(&Lanes[1], &Mirrored, sizeof(float)), 0) << -C;
  };
  for (int32_t I = -(1 << 21); I <= (1 << 21); ++I) Check(float(I) / float(1 << 21));
  for (const float C : {-1.0f, -0.0f, 0.0f, 1.0f, 0.5f, -0.5f, std::nextafter(0.5f, 1.0f), std::nextafter(-0.5f, -1.0f),
                        std::nextafter(1.0f, 0.0f), std::nextafter(-1.0f, 0.0f), 1e-30f, -1e-30f})
    Check(C);
  EXPECT_LT(Worst, 2.0);
  EXPECT_EQ(TangentSpaceArcCosine(1.0f), 0.0f);
}

TEST(TangentSpace, MissingCallbackIsRefused) {
  TangentSpaceCallbacks Callbacks{};
  const TangentSpaceContext Context{&Callbacks, nullptr};
  EXPECT_FALSE(GenerateTangentSpaceDefault(&Context));
  EXPECT_FALSE(GenerateTangentSpaceDefault(nullptr));
}

}  // namespace
