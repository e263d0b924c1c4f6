// The subdivision preview, checked against the subdivision library fed the
// same cage directly, and its calls from loading and from modifications.
#include <opensubdiv/bfr/refinerSurfaceFactory.h>
#include <opensubdiv/bfr/surface.h>
#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>

#include <cstring>
#include <map>

#include "core/math/vector_math.h"
#include "host/testing/log_capture.h"
#include "mesh/editable/editable_mesh_settings.h"
#include "mesh/editable/polygon_octree.h"
#include "mesh/editable/tests/mesh_edit_testing.h"

namespace {

namespace Far = OpenSubdiv::Far;
namespace Sdc = OpenSubdiv::Sdc;
namespace Bfr = OpenSubdiv::Bfr;

// A setting held at a value for one scope.
class HeldSetting {
 public:
  HeldSetting(SettingHolder<int32_t>& Holder, int32_t Value) : Holder(Holder), Old(Holder.Get()) {
    Holder.GetEntry()->SetInt(Value, SetByCode);
  }
  ~HeldSetting() { Holder.GetEntry()->SetInt(Old, SetByCode); }

 private:
  SettingHolder<int32_t>& Holder;
  int32_t Old;
};

struct Cage {
  const char* Name;
  std::vector<Vector3> Vertices;
  std::vector<std::vector<int32_t>> Faces;  // in group order
  std::vector<int32_t> FaceGroups;          // empty: all in group 0
  std::vector<std::pair<int32_t, int32_t>> Creases;
  float CreaseSharpness = 0;
  std::vector<int32_t> Corners;
  float CornerSharpness = 0;
  int32_t Level = 1;
  bool FreeSlot = false;  // one more vertex slot, freed
  // Each face its own texture square (side by side in u), u along the
  // face's first edge.
  bool UnitSquareUv = false;
  int32_t GroupCount() const { return FaceGroups.empty() ? 1 : 1 + *std::max_element(FaceGroups.begin(), FaceGroups.end()); }
};

Cage MakeCage(const char* Name, std::vector<Vector3> Vertices, std::vector<std::vector<int32_t>> Faces) {
  Cage C;
  C.Name = Name;
  C.Vertices = std::move(Vertices);
  C.Faces = std::move(Faces);
  return C;
}

Cage CubeCage(int32_t Level = 1) {
  Cage C = MakeCage("cube", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
         {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
  C.Level = Level;
  return C;
}

Cage GridCage() {
  Cage C = MakeCage("open grid", {}, {});
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) C.Vertices.push_back({float(x), float(y), float((x * y) % 3) * 0.25f});
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) C.Faces.push_back({y * 4 + x, y * 4 + x + 1, y * 4 + x + 5, y * 4 + x + 4});
  C.Level = 2;
  return C;
}

const std::vector<Cage>& Cages() {
  static const std::vector<Cage> All = [] {
    std::vector<Cage> V;
    V.push_back(CubeCage(1));
    V.push_back(CubeCage(3));
    V.push_back(GridCage());
    Cage Creased = CubeCage(2);
    Creased.Name = "creased edge and sharp corner";
    Creased.Creases = {{0, 1}};
    // Scaled to 10: infinitely sharp. (A semi-sharp crease whose sharpness
    // outlasts the refinement has a limit the library's vertex limit rules
    // only approximate; its evaluator and its limit masks then differ.)
    Creased.CreaseSharpness = 1.0f;
    Creased.Corners = {6};
    Creased.CornerSharpness = 1.0f;  // scaled to 10: the limit is the vertex
    V.push_back(Creased);
    V.push_back(MakeCage("triangle and pentagon",
                     {{0, 0, 0}, {2, 0, 0}, {2.5f, 1, 0.5f}, {1, 2, 0}, {-0.5f, 1, 0.3f}, {1, -1.5f, 0.2f}},
                     {{0, 1, 2, 3, 4}, {1, 0, 5}}));
    Cage Free = GridCage();
    Free.Name = "vertex table with a free slot";
    Free.FreeSlot = true;
    V.push_back(Free);
    Cage Groups = CubeCage(2);
    Groups.Name = "two polygon groups";
    Groups.FaceGroups = {0, 0, 0, 1, 1, 1};
    V.push_back(Groups);
    return V;
  }();
  return All;
}

// Texture coordinates of a cage corner: distinct per face so a seam is
// visible to face-varying interpolation.
Vector2 CornerUv(const Cage& C, size_t Face, size_t Corner) {
  if (C.UnitSquareUv) {
    const Vector2 Square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    return {Square[Corner % 4].x + 2.0f * float(Face), Square[Corner % 4].y};
  }
  const Vector3 P = C.Vertices[size_t(C.Faces[Face][Corner])];
  return {P.x * 0.5f + P.z * 0.25f + float(Face) * 0.125f, P.y * 0.5f - P.z * 0.125f};
}

// The mesh of a cage, built through the edits, with its level set.
class SubdivisionTest : public ::testing::Test {
 protected:
  void Build(const Cage& C) {
    Mesh = ConstructObject<EditableMesh>(nullptr);
    StandardMeshAttributes::Register(MeshAttributeRegistrar{Mesh->ElementTables});
    Mesh->SetTextureCoordinateCount(1);
    Mesh->StartModification(MeshModificationKind::Final, true);
    MeshIdList Ids;
    DynArray<PolygonGroupDescription> GroupDescriptions;
    GroupDescriptions.AddDefaulted(C.GroupCount());
    Mesh->CreatePolygonGroups(GroupDescriptions, Ids);
    Groups = std::vector<int32_t>(Ids.begin(), Ids.end());
    DynArray<VertexDescription> Vertices;
    for (const Vector3& P : C.Vertices) Vertices.Emplace().Values.Add(EditableMeshEditFixture::Position(P));
    if (C.FreeSlot) Vertices.Emplace().Values.Add(EditableMeshEditFixture::Position({9, 9, 9}));
    Mesh->CreateVertices(Vertices, Ids);
    if (C.FreeSlot) {
      MeshIdList Last;
      Last.Add(Ids.Last());
      Mesh->DeleteOrphanVertices(Last);
    }
    DynArray<PolygonDescription> Polygons;
    for (size_t F = 0; F < C.Faces.size(); ++F) {
      PolygonDescription& D = Polygons.Emplace();
      D.Group = Groups[C.FaceGroups.empty() ? 0 : size_t(C.FaceGroups[F])];
      for (size_t K = 0; K < C.Faces[F].size(); ++K) {
        PolygonCornerDescription& Corner = D.Corners.Emplace();
        Corner.Vertex = C.Faces[F][K];
        Corner.Values.Add(EditableMeshEditFixture::Uv(CornerUv(C, F, K)));
      }
    }
    MeshIdList NewEdges;
    Mesh->CreatePolygons(Polygons, Ids, NewEdges);
    if (!C.Creases.empty()) {
      MeshIdList Edges;
      DynArray<float> Sharpness;
      for (auto [A, B] : C.Creases) {
        Edges.Add(Mesh->GetEdgeThatConnectsVertices(A, B));
        Sharpness.Add(C.CreaseSharpness);
      }
      Mesh->SetEdgesCreaseSharpness(Edges, Sharpness);
    }
    if (!C.Corners.empty()) {
      MeshIdList Corners(C.Corners.data(), int32_t(C.Corners.size()));
      DynArray<float> Sharpness;
      for (size_t I = 0; I < C.Corners.size(); ++I) Sharpness.Add(C.CornerSharpness);
      Mesh->SetVerticesCornerSharpness(Corners, Sharpness);
    }
    Mesh->SetSubdivisionLevel(C.Level);
    Mesh->EndModification(false);
  }
  void TearDown() override {
    if (Mesh) Mesh->MarkForDisposal();
    CollectGarbage();
  }
  const SubdivisionOutput& Out() const { return Mesh->GetSubdivisionOutput(); }
  int32_t QuadCount() const {
    int32_t N = 0;
    for (const auto& Quads : Out().GroupQuads) N += Quads.GetCount();
    return N;
  }
  // Every output array's bytes: positions, each group's quads, edges.
  std::vector<std::vector<uint8_t>> OutputBytes() const {
    std::vector<std::vector<uint8_t>> Bytes;
    auto Take = [&Bytes](const auto& Array) {
      const uint8_t* B = reinterpret_cast<const uint8_t*>(Array.GetData());
      Bytes.emplace_back(B, B + sizeof(Array[0]) * size_t(Array.GetCount()));
    };
    Take(Out().Positions);
    for (const auto& Quads : Out().GroupQuads) Take(Quads);
    Take(Out().Edges);
    return Bytes;
  }

  EditableMesh* Mesh = nullptr;
  std::vector<int32_t> Groups;
};

// The library fed the cage directly, with the same descriptor and options.
struct ReferenceSurface {
  std::unique_ptr<Far::TopologyRefiner> Refiner;
  std::vector<int32_t> Counts, Indices, Crease, CornerIds, FaceVarying;
  std::vector<float> CreaseWeights, CornerWeights;

  explicit ReferenceSurface(const Cage& C) {
    for (const auto& F : C.Faces) {
      Counts.push_back(int32_t(F.size()));
      for (int32_t V : F) {
        Indices.push_back(V);
        FaceVarying.push_back(int32_t(FaceVarying.size()));
      }
    }
    for (auto [A, B] : C.Creases) {
      Crease.push_back(A);
      Crease.push_back(B);
      CreaseWeights.push_back(C.CreaseSharpness * SubdivisionSharpnessScale);
    }
    for (int32_t V : C.Corners) {
      CornerIds.push_back(V);
      CornerWeights.push_back(C.CornerSharpness * SubdivisionSharpnessScale);
    }
    Far::TopologyDescriptor D;
    D.numVertices = int32_t(C.Vertices.size()) + (C.FreeSlot ? 1 : 0);
    D.numFaces = int32_t(Counts.size());
    D.numVertsPerFace = Counts.data();
    D.vertIndicesPerFace = Indices.data();
    D.numCreases = int32_t(CreaseWeights.size());
    D.creaseVertexIndexPairs = Crease.data();
    D.creaseWeights = CreaseWeights.data();
    D.numCorners = int32_t(CornerWeights.size());
    D.cornerVertexIndices = CornerIds.data();
    D.cornerWeights = CornerWeights.data();
    D.isLeftHanded = true;
    Far::TopologyDescriptor::FVarChannel Channel;
    Channel.numValues = int32_t(FaceVarying.size());
    Channel.valueIndices = FaceVarying.data();
    D.numFVarChannels = 1;
    D.fvarChannels = &Channel;
    Sdc::Options O;
    O.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
    O.SetFVarLinearInterpolation(Sdc::Options::FVAR_LINEAR_ALL);
    O.SetCreasingMethod(Sdc::Options::CREASE_UNIFORM);
    O.SetTriangleSubdivision(Sdc::Options::TRI_SUB_CATMARK);
    Refiner.reset(Far::TopologyRefinerFactory<Far::TopologyDescriptor>::Create(
        D, Far::TopologyRefinerFactory<Far::TopologyDescriptor>::Options(Sdc::SCHEME_CATMARK, O)));
  }
  void Refine(int32_t Levels) {
    Far::TopologyRefiner::UniformOptions U(Levels);
    U.fullTopologyInLastLevel = true;
    Refiner->RefineUniform(U);
  }
};

struct Point3 {
  float v[3];
  void Clear() { v[0] = v[1] = v[2] = 0; }
  void AddWithWeight(const Point3& S, float W) {
    for (int I = 0; I < 3; ++I) v[I] += W * S.v[I];
  }
};
struct Point2 {
  float v[2];
  void Clear() { v[0] = v[1] = 0; }
  void AddWithWeight(const Point2& S, float W) {
    for (int I = 0; I < 2; ++I) v[I] += W * S.v[I];
  }
};

// Uniformly refined values of the cage, as the library gives them.
template <typename T>
std::vector<T> RefineValues(const Far::TopologyRefiner& R, std::vector<T> Values, bool FaceVarying) {
  const Far::PrimvarRefiner P(R);
  for (int32_t L = 1; L <= R.GetMaxLevel(); ++L) {
    std::vector<T> Next(size_t(FaceVarying ? R.GetLevel(L).GetNumFVarValues(0) : R.GetLevel(L).GetNumVertices()));
    T* Source = Values.data();
    T* Target = Next.data();
    if (FaceVarying) P.InterpolateFaceVarying(L, Source, Target, 0);
    else P.Interpolate(L, Source, Target);
    Values.swap(Next);
  }
  return Values;
}

float CageSize(const Cage& C) {
  float Size = 0;
  for (const Vector3& P : C.Vertices) Size = std::max({Size, std::fabs(P.x), std::fabs(P.y), std::fabs(P.z)});
  return Size;
}

TEST_F(SubdivisionTest, MatchesTheLibraryFedTheSameCage) {
  for (const Cage& C : Cages()) {
    SCOPED_TRACE(C.Name);
    ReferenceSurface Reference(C);
    ASSERT_TRUE(Reference.Refiner);
    const int32_t Levels = C.Level;
    Reference.Refine(Levels);
    const Far::TopologyRefiner& R = *Reference.Refiner;
    ASSERT_EQ(R.GetMaxLevel(), Levels);
    const Far::TopologyLevel& Last = R.GetLevel(Levels);

    // Refined cage positions (free slot at the origin) and corner values.
    std::vector<Point3> Base;
    for (const Vector3& P : C.Vertices) Base.push_back({{P.x, P.y, P.z}});
    if (C.FreeSlot) Base.push_back({{0, 0, 0}});
    std::vector<Point2> BaseUv;
    for (size_t F = 0; F < C.Faces.size(); ++F)
      for (size_t K = 0; K < C.Faces[F].size(); ++K) BaseUv.push_back({{CornerUv(C, F, K).x, CornerUv(C, F, K).y}});
    const std::vector<Point3> Refined = RefineValues(R, Base, false);
    const std::vector<Point2> RefinedUv = RefineValues(R, BaseUv, true);

    for (const int32_t LimitPositions : {0, 1}) {
      HeldSetting Positions(SubdivisionSettingB, LimitPositions);
      Build(C);
      EXPECT_EQ(Mesh->GetSubdivisionLevel(), C.Level) << "the stored level stays as set";
      ASSERT_EQ(Out().Positions.GetCount(), Last.GetNumVertices());
      ASSERT_EQ(QuadCount(), Last.GetNumFaces());
      ASSERT_EQ(Out().Edges.GetCount(), Last.GetNumEdges());
      ASSERT_EQ(Out().GroupQuads.GetCount(), C.GroupCount());
      if (LimitPositions == 0) {
        for (int32_t V = 0; V < Last.GetNumVertices(); ++V) {
          const Vector3& P = Out().Positions[V];
          ASSERT_TRUE(P.x == Refined[size_t(V)].v[0] && P.y == Refined[size_t(V)].v[1] && P.z == Refined[size_t(V)].v[2])
              << "refined vertex " << V << " differs from the library's interpolation";
        }
      } else {
        // Independent limit evaluation at each vertex's corner of a face.
        // Irregular regions are approximated below the factory's level: take
        // it well past the preview's so the comparison sees the limit.
        Bfr::SurfaceFactory::Options FactoryOptions;
        FactoryOptions.SetApproxLevelSmooth(10).SetApproxLevelSharp(10);
        Bfr::RefinerSurfaceFactory<> Factory(R, FactoryOptions);
        Bfr::Surface<float> Surface;
        std::vector<float> Patch;
        std::vector<bool> Checked(size_t(Last.GetNumVertices()), false);
        std::set<int> NormalSigns;
        const float Tolerance = 1e-5f * std::max(CageSize(C), 1.0f);
        // Refined faces are quads whose corner c sits at (0,0),(1,0),(1,1),(0,1)
        // of the base face's sub-square; evaluate on the base faces instead:
        // the limit of a refined vertex is the base surface at the same point,
        // found by locating the vertex in its base face's uniform parameter
        // grid (valid for quad base faces, which are all but one row).
        for (int32_t BaseFace = 0; BaseFace < R.GetLevel(0).GetNumFaces(); ++BaseFace) {
          if (R.GetLevel(0).GetFaceVertices(BaseFace).size() != 4) continue;
          ASSERT_TRUE(Factory.InitVertexSurface(BaseFace, &Surface));
          Patch.resize(size_t(Surface.GetNumPatchPoints()) * 3);
          Surface.PreparePatchPoints(&Base[0].v[0], 3, Patch.data(), 3);
          // Walk the refined faces of this base face and their corners.
          for (int32_t F = 0; F < Last.GetNumFaces(); ++F) {
            // The chain of faces from the base face down to F.
            std::vector<int32_t> Chain{F};
            for (int32_t L = Levels; L > 0; --L) Chain.push_back(R.GetLevel(L).GetFaceParentFace(Chain.back()));
            if (Chain.back() != BaseFace) continue;
            // Each child vertex is the child of a parent corner, of a parent
            // edge (its middle) or of the parent face (its centre): map the
            // base face's unit square down the chain.
            float Corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (int32_t L = 1; L <= Levels; ++L) {
              const int32_t ParentFace = Chain[size_t(Levels - L + 1)];
              const int32_t ChildFace = Chain[size_t(Levels - L)];
              const Far::TopologyLevel& Up = R.GetLevel(L - 1);
              const Far::ConstIndexArray PV = Up.GetFaceVertices(ParentFace);
              const Far::ConstIndexArray PE = Up.GetFaceEdges(ParentFace);
              const Far::ConstIndexArray CV = R.GetLevel(L).GetFaceVertices(ChildFace);
              float Next[4][2];
              for (int32_t K = 0; K < 4; ++K) {
                for (int32_t J = 0; J < 4; ++J) {
                  if (CV[K] == Up.GetVertexChildVertex(PV[J])) {
                    Next[K][0] = Corner[J][0];
                    Next[K][1] = Corner[J][1];
                  } else if (CV[K] == Up.GetEdgeChildVertex(PE[J])) {
                    Next[K][0] = 0.5f * (Corner[J][0] + Corner[(J + 1) % 4][0]);
                    Next[K][1] = 0.5f * (Corner[J][1] + Corner[(J + 1) % 4][1]);
                  }
                }
                if (CV[K] == Up.GetFaceChildVertex(ParentFace)) {
                  Next[K][0] = 0.25f * (Corner[0][0] + Corner[1][0] + Corner[2][0] + Corner[3][0]);
                  Next[K][1] = 0.25f * (Corner[0][1] + Corner[1][1] + Corner[2][1] + Corner[3][1]);
                }
              }
              std::memcpy(Corner, Next, sizeof(Corner));
            }
            const Far::ConstIndexArray Fv = Last.GetFaceVertices(F);
            for (int32_t K = 0; K < 4; ++K) {
              const int32_t V = Fv[K];
              if (Checked[size_t(V)]) continue;
              const float Uv[2] = {Corner[K][0], Corner[K][1]};
              float P[3], Su[3], Sv[3];
              Surface.Evaluate(Uv, Patch.data(), 3, P, Su, Sv);
              Checked[size_t(V)] = true;
              // A crease end (one sharp edge) has no closed-form limit rule:
              // the library's limit masks treat it as smooth, its evaluator
              // approximates it, and the two differ by design.
              int32_t SharpEdges = 0;
              for (const int32_t E : Last.GetVertexEdges(V)) SharpEdges += Last.GetEdgeSharpness(E) > 0 ? 1 : 0;
              if (SharpEdges == 1) continue;
              const Vector3& Ours = Out().Positions[V];
              EXPECT_NEAR(Ours.x, P[0], Tolerance) << "vertex " << V;
              EXPECT_NEAR(Ours.y, P[1], Tolerance) << "vertex " << V;
              EXPECT_NEAR(Ours.z, P[2], Tolerance) << "vertex " << V;
              // The normal: the normalised cross product of the derivatives,
              // with one sign over the whole cage.
              const Vector3 N = Cross(Vector3{Su[0], Su[1], Su[2]}, Vector3{Sv[0], Sv[1], Sv[2]});
              const float NL = std::sqrt(LengthSquared(N));
              if (NL < 1e-6f) continue;
              // Where the surface has no single tangent plane (sharp
              // features) or where the evaluator approximates the surface
              // (interior extraordinary vertices) the derivatives are not a
              // reference; the cube test checks those normals in closed form.
              bool Irregular = Last.GetVertexSharpness(V) > 0;
              for (const int32_t E : Last.GetVertexEdges(V)) Irregular = Irregular || Last.GetEdgeSharpness(E) > 0;
              const int32_t Faces = Last.GetVertexFaces(V).size(), Edges = Last.GetVertexEdges(V).size();
              if (Faces == Edges && Faces != 4) Irregular = true;
              if (Irregular) continue;
              for (const auto& Quads : Out().GroupQuads)
                for (const SubdivisionQuad& Q : Quads)
                  for (const SubdivisionCorner& Corner : Q.Corners) {
                    if (Corner.VertexIndex != V) continue;
                    const float Cos = Dot(Corner.Normal, N * (1.0f / NL)) /
                                      std::max(std::sqrt(LengthSquared(Corner.Normal)), 1e-12f);
                    EXPECT_GT(std::fabs(Cos), std::cos(1e-3f)) << "normal of vertex " << V;
                    NormalSigns.insert(Cos > 0 ? 1 : -1);
                  }
            }
          }
        }
        EXPECT_LE(NormalSigns.size(), 1u) << "normals flip sign across the cage";
      }
      // Texture coordinates before packing: the library's face-varying
      // values, with and without the face-varying limit.
      for (const int32_t LimitValues : {0, 1}) {
        HeldSetting FaceVarying(SubdivisionSettingA, LimitValues);
        Mesh->RebuildSubdivisionPreview();
        int32_t Seen = 0;
        std::vector<int32_t> NextInGroup(Out().GroupQuads.GetCount(), 0);
        for (int32_t F = 0; F < Last.GetNumFaces(); ++F) {
          int32_t BaseFace = F;
          for (int32_t L = Levels; L > 0; --L) BaseFace = R.GetLevel(L).GetFaceParentFace(BaseFace);
          const int32_t Group = C.FaceGroups.empty() ? 0 : C.FaceGroups[size_t(BaseFace)];
          const SubdivisionQuad& Q = Out().GroupQuads[Group][NextInGroup[size_t(Group)]++];
          const Far::ConstIndexArray Values = Last.GetFaceFVarValues(F, 0);
          const Far::ConstIndexArray Fv = Last.GetFaceVertices(F);
          for (int32_t K = 0; K < 4; ++K) {
            ASSERT_EQ(Q.Corners[K].VertexIndex, Fv[K]);
            EXPECT_NEAR(Q.Corners[K].TextureCoordinate0.x, RefinedUv[size_t(Values[K])].v[0], 1e-6f);
            EXPECT_NEAR(Q.Corners[K].TextureCoordinate0.y, RefinedUv[size_t(Values[K])].v[1], 1e-6f);
            EXPECT_EQ(Q.Corners[K].TextureCoordinate1.x, 0.0f) << "one texture coordinate channel";
            ++Seen;
          }
        }
        EXPECT_EQ(Seen, 4 * Last.GetNumFaces());
      }
      // Quads per base face: 4^L per quad, n * 4^(L-1) per n-gon.
      int32_t Expected = 0;
      for (const auto& F : C.Faces) Expected += (F.size() == 4 ? 4 : int32_t(F.size())) << (2 * (Levels - 1));
      EXPECT_EQ(QuadCount(), Expected);
      // Edge sources: the base edge every last-level edge descends from.
      std::vector<int32_t> BaseOf(size_t(Last.GetNumEdges()), -1);
      for (int32_t E0 = 0; E0 < R.GetLevel(0).GetNumEdges(); ++E0) {
        std::vector<int32_t> List{E0};
        for (int32_t L = 0; L < Levels; ++L) {
          std::vector<int32_t> Next;
          for (int32_t E : List)
            for (int32_t Child : R.GetLevel(L).GetEdgeChildEdges(E)) Next.push_back(Child);
          List.swap(Next);
        }
        for (int32_t E : List) BaseOf[size_t(E)] = E0;
      }
      for (int32_t E = 0; E < Last.GetNumEdges(); ++E) {
        const int32_t Source = Out().Edges[E].SourceEdge;
        if (BaseOf[size_t(E)] < 0) {
          EXPECT_EQ(Source, EdgeId::Invalid) << "edge " << E << " lies inside a face";
          continue;
        }
        const Far::ConstIndexArray Ends = R.GetLevel(0).GetEdgeVertices(BaseOf[size_t(E)]);
        EXPECT_EQ(Source, Mesh->GetEdgeThatConnectsVertices(Ends[0], Ends[1])) << "edge " << E;
        EXPECT_NE(Source, EdgeId::Invalid);
      }
      Mesh->MarkForDisposal();
      Mesh = nullptr;
    }
  }
}

// The rebuild that reuses what the topology fixes against the one that
// derives everything again, on every cage (creases, corners, boundaries,
// a triangle and a pentagon, free vertex slots, two groups) at levels 1 to
// 3 and with both limit switches: the same outputs, bit for bit.
TEST_F(SubdivisionTest, ReusedTopologyGivesThePlainRebuildsOutputs) {
  auto Snapshot = [this] {
    std::vector<std::vector<uint8_t>> Bytes;
    auto Take = [&Bytes](const void* Data, size_t Size) {
      const uint8_t* B = static_cast<const uint8_t*>(Data);
      Bytes.emplace_back(B, B + Size);
    };
    Take(Out().Positions.GetData(), sizeof(Vector3) * size_t(Out().Positions.GetCount()));
    for (const auto& Quads : Out().GroupQuads) Take(Quads.GetData(), sizeof(SubdivisionQuad) * size_t(Quads.GetCount()));
    Take(Out().Edges.GetData(), sizeof(SubdivisionEdge) * size_t(Out().Edges.GetCount()));
    return Bytes;
  };
  static_assert(sizeof(SubdivisionCorner) == 52, "corners compared byte for byte have no padding");
  for (const Cage& Base : Cages()) {
    for (const int32_t Level : {1, 2, 3}) {
      Cage C = Base;
      C.Level = Level;
      SCOPED_TRACE(std::string(C.Name) + " at level " + std::to_string(Level));
      Build(C);
      ASSERT_GT(QuadCount(), 0);
      for (const int32_t LimitPositions : {0, 1})
        for (const int32_t LimitValues : {0, 1}) {
          HeldSetting Positions(SubdivisionSettingB, LimitPositions);
          HeldSetting Values(SubdivisionSettingA, LimitValues);
          const bool Previous = SetSubdivisionPlainRebuilds(true);
          Mesh->RebuildSubdivisionPreview();
          const auto Plain = Snapshot();
          SetSubdivisionPlainRebuilds(false);
          Mesh->RebuildSubdivisionPreview();
          const auto Reused = Snapshot();
          SetSubdivisionPlainRebuilds(Previous);
          ASSERT_EQ(Plain.size(), Reused.size());
          for (size_t I = 0; I < Plain.size(); ++I) EXPECT_TRUE(Plain[I] == Reused[I]) << "output array " << I;
        }
      Mesh->MarkForDisposal();
      Mesh = nullptr;
    }
  }
}

// The replays' vector bodies (four, eight and sixteen float lanes, each
// where the processor runs it) give the plain rebuild's bytes: the
// limit's shared-source and per-output paths, the normals made a block at a
// time (exact unit, short and general tangents on these cages) and the
// face-varying steps with the limit taken in the last level or on its own.
TEST_F(SubdivisionTest, EveryVectorWidthGivesThePlainRebuildsOutputs) {
  for (const Cage& Base : Cages()) {
    for (const int32_t Level : {1, 3}) {
      Cage C = Base;
      C.Level = Level;
      SCOPED_TRACE(std::string(C.Name) + " at level " + std::to_string(Level));
      Build(C);
      for (const int32_t LimitPositions : {0, 1})
        for (const int32_t LimitValues : {0, 1}) {
          HeldSetting Positions(SubdivisionSettingB, LimitPositions);
          HeldSetting Values(SubdivisionSettingA, LimitValues);
          const bool Previous = SetSubdivisionPlainRebuilds(true);
          Mesh->RebuildSubdivisionPreview();
          const auto Plain = OutputBytes();
          SetSubdivisionPlainRebuilds(false);
          for (const int32_t Lanes : {4, 8, 16}) {
            const int32_t Widest = SetSubdivisionVectorLanes(Lanes);
            Mesh->RebuildSubdivisionPreview();
            SetSubdivisionVectorLanes(Widest);
            EXPECT_TRUE(OutputBytes() == Plain) << Lanes << " lanes, limit positions " << LimitPositions
                                                << ", limit values " << LimitValues;
          }
          SetSubdivisionPlainRebuilds(Previous);
        }
      Mesh->MarkForDisposal();
      Mesh = nullptr;
    }
  }
}

// The output keeps its edges while their mesh edges stay; an output that
// was replaced under the same topology gets them again.
TEST_F(SubdivisionTest, ReplacedOutputGetsItsEdgesAgain) {
  Build(CubeCage(2));
  Mesh->RebuildSubdivisionPreview();
  const auto Before = OutputBytes();
  ASSERT_GT(Out().Edges.GetCount(), 0);
  Mesh->Preview.Output = SubdivisionOutput();
  Mesh->RebuildSubdivisionPreview();
  EXPECT_TRUE(OutputBytes() == Before);
}

// The library's level field has four bits: 16 would wrap to no refinement
// (and faces that are not quads); the preview refines 15 times instead.
// This is checked on the count and on the library's own options record, not
// by building a preview: fifteen levels of the smallest cage the library
// takes (one triangle; it refuses a mesh without faces) are 3 * 4^14, about
// 805 million quads.
TEST(SubdivisionRefinement, LevelsAboveTheFieldClampToItsLargest) {
  const int32_t Cases[][2] = {{1, 1}, {2, 2}, {15, 15}, {16, 15}, {17, 15}, {32, 15}};
  for (const auto& C : Cases) {
    EXPECT_EQ(SubdivisionRefinementCount(C[0]), C[1]) << "level " << C[0];
    EXPECT_EQ(int32_t(Far::TopologyRefiner::UniformOptions(SubdivisionRefinementCount(C[0])).refinementLevel), C[1])
        << "level " << C[0] << " as the library's refinement options hold it";
  }
  // Unclamped, the field wraps.
  EXPECT_EQ(int32_t(Far::TopologyRefiner::UniformOptions(16).refinementLevel), 0);
}

// A level whose last level would hold more faces than the budget previews
// at the deepest level within it, with a warning, and keeps the level as
// set; a level within the budget is refined in full. (The default budget,
// about two million faces, keeps a script's level 15 from asking for the
// billions of quads that would exhaust memory; the cube's 24 corners give
// 24 faces at level 1 and four times as many at each further one.)
TEST_F(SubdivisionTest, LevelsPastTheFaceBudgetPreviewAtTheDeepestThatFits) {
  struct BudgetScope {
    int64_t Previous = SetSubdivisionFaceBudget(24 * 16);
    ~BudgetScope() { SetSubdivisionFaceBudget(Previous); }
  } Budget;
  LogCapture Log;
  const auto Warned = [&](const std::u16string& Part) {
    for (const std::u16string& Text : Log.Texts())
      if (Text.find(Part) != std::u16string::npos) return true;
    return false;
  };
  Build(CubeCage(3));
  EXPECT_EQ(QuadCount(), 24 * 16);
  EXPECT_FALSE(Warned(u"face budget")) << "within the budget: no warning";
  Mesh->MarkForDisposal();
  Build(CubeCage(4));
  EXPECT_EQ(QuadCount(), 24 * 16);
  EXPECT_EQ(Mesh->GetSubdivisionLevel(), 4);
  EXPECT_TRUE(Warned(u"the subdivision preview of level 4 refines 3 levels"));
}

TEST_F(SubdivisionTest, CubeAtLevelOneHasTheExpectedCountsAndEdgeSources) {
  Build(CubeCage(1));
  EXPECT_EQ(QuadCount(), 24);
  EXPECT_EQ(Out().Positions.GetCount(), 26);
  ASSERT_EQ(Out().Edges.GetCount(), 48);
  std::map<int32_t, int32_t> PerSource;
  for (const SubdivisionEdge& E : Out().Edges) ++PerSource[E.SourceEdge];
  EXPECT_EQ(PerSource[EdgeId::Invalid], 24);
  for (int32_t E = 0; E < Mesh->ElementTables->Edges.GetSlotCount(); ++E) EXPECT_EQ(PerSource[E], 2) << "cube edge " << E;
  // Every edge joins the two vertices of its refined face edge.
  for (const SubdivisionEdge& E : Out().Edges) EXPECT_NE(E.Vertex0, E.Vertex1);
  // The 26 vertices sit at the cube's corners, edge middles and face
  // centres: by symmetry every limit normal points away from the centre.
  for (const auto& Quads : Out().GroupQuads)
    for (const SubdivisionQuad& Q : Quads)
      for (const SubdivisionCorner& K : Q.Corners) {
        const Vector3 Away = Out().Positions[K.VertexIndex] - Vector3{0.5f, 0.5f, 0.5f};
        const float Cos = Dot(K.Normal, Away) / std::sqrt(LengthSquared(K.Normal) * LengthSquared(Away));
        EXPECT_GT(std::fabs(Cos), std::cos(1e-3f)) << "vertex " << K.VertexIndex;
      }
}

TEST_F(SubdivisionTest, GroupsAndFreeSlotsAndCreaseThreshold) {
  Cage C = CubeCage(1);
  C.FaceGroups = {0, 1, 0, 1, 0, 1};
  // Faces go to the descriptor group by group: reorder so the table's
  // faces are in that order too.
  Build(C);
  ASSERT_EQ(Out().GroupQuads.GetCount(), 2);
  EXPECT_EQ(Out().GroupQuads[0].GetCount(), 12);
  EXPECT_EQ(Out().GroupQuads[1].GetCount(), 12);
  // The quads of a group lie on that group's faces: group 0 holds the
  // faces z = 0, y = 0 and y = 1, group 1 the faces z = 1, x = 1 and x = 0,
  // so seen from the centre no quad of group 0 lies mostly along x and no
  // quad of group 1 mostly along y.
  for (int32_t G = 0; G < 2; ++G)
    for (const SubdivisionQuad& Q : Out().GroupQuads[G]) {
      Vector3 Centre{0, 0, 0};
      for (const SubdivisionCorner& K : Q.Corners) Centre = Centre + Out().Positions[K.VertexIndex] * 0.25f;
      const Vector3 D = Centre - Vector3{0.5f, 0.5f, 0.5f};
      const float Ax = std::fabs(D.x), Ay = std::fabs(D.y), Az = std::fabs(D.z);
      if (G == 0) EXPECT_FALSE(Ax > Ay && Ax > Az) << "a quad of group 0 on an x face";
      else EXPECT_FALSE(Ay > Ax && Ay > Az) << "a quad of group 1 on a y face";
    }
  Mesh->MarkForDisposal();

  // Crease sharpness at the threshold adds no crease; above it one of
  // sharpness x scale.
  for (const float S : {SubdivisionSharpnessThreshold, 0.5f}) {
    Cage K = CubeCage(1);
    K.Creases = {{0, 1}};
    K.CreaseSharpness = S;
    Build(K);
    if (S <= SubdivisionSharpnessThreshold) {
      EXPECT_EQ(Mesh->Preview.CreaseWeights.GetCount(), 0);
    } else {
      ASSERT_EQ(Mesh->Preview.CreaseWeights.GetCount(), 1);
      EXPECT_FLOAT_EQ(Mesh->Preview.CreaseWeights[0], 0.5f * SubdivisionSharpnessScale);
      EXPECT_EQ(Mesh->Preview.CreaseVertexPairs.GetCount(), 2);
    }
    Mesh->MarkForDisposal();
  }
  Mesh = nullptr;
}

TEST_F(SubdivisionTest, FreeVertexSlotsBecomeIsolatedVerticesAtTheOrigin) {
  Cage C = GridCage();
  C.FreeSlot = true;
  C.Level = 1;
  Build(C);
  ASSERT_FALSE(Out().Positions.IsEmpty());
  EXPECT_EQ(Mesh->Preview.FaceVertexCounts.GetCount(), 9);
  // The isolated vertex refines to itself: some position is the origin
  // though no cage vertex is there... the grid has (0,0,0) itself, so look
  // for the count instead: one more vertex than the grid alone.
  Cage Plain = GridCage();
  Plain.Level = 1;
  ReferenceSurface Reference(Plain);
  Reference.Refine(1);
  EXPECT_EQ(Out().Positions.GetCount(), Reference.Refiner->GetLevel(1).GetNumVertices() + 1);
}

TEST_F(SubdivisionTest, ASecondTextureCoordinateNeedsACountOfTwo) {
  Build(CubeCage(1));
  for (const SubdivisionQuad& Q : Out().GroupQuads[0])
    for (const SubdivisionCorner& K : Q.Corners) {
      EXPECT_EQ(K.TextureCoordinate1.x, 0.0f);
      EXPECT_EQ(K.TextureCoordinate1.y, 0.0f);
      // White vertex colours pack to white.
      EXPECT_EQ(K.Color.R, 255);
      EXPECT_EQ(K.Color.A, 255);
    }
}

TEST_F(SubdivisionTest, TexturedCubeTangentsPointToTheFacesUSide) {
  // One texture square per face: u along the face's first edge.
  Cage C = CubeCage(2);
  C.UnitSquareUv = true;
  Build(C);
  ASSERT_EQ(QuadCount(), 96);
  const Far::TopologyRefiner* R = nullptr;
  (void)R;
  int32_t Index = 0;
  for (const SubdivisionQuad& Q : Out().GroupQuads[0]) {
    // Base face: quads come 16 per base face in face order at level 2.
    const size_t BaseFace = size_t(Index++ / 16);
    const std::vector<int32_t>& F = C.Faces[BaseFace];
    const Vector3 U = C.Vertices[size_t(F[1])] - C.Vertices[size_t(F[0])];
    for (const SubdivisionCorner& K : Q.Corners) {
      EXPECT_NEAR(LengthSquared(K.Tangent), 1.0f, 1e-5f);
      const float NL = std::sqrt(LengthSquared(K.Normal));
      ASSERT_GT(NL, 0.0f);
      EXPECT_NEAR(Dot(K.Tangent, K.Normal) / NL, 0.0f, 1e-5f);
      EXPECT_GT(Dot(K.Tangent, U), 0.0f) << "base face " << BaseFace;
    }
  }
}

// A rebuild refills the outputs in the storage of the previous one: nothing
// of a larger preview, or of a group that went away, may be left behind,
// and a level of 0 gives the storage back.
TEST_F(SubdivisionTest, RebuildsRefillTheOutputsAndLevelZeroReleasesThem) {
  auto ExpectSameBytes = [](const auto& A, const auto& B, const char* What) {
    ASSERT_EQ(A.GetCount(), B.GetCount()) << What;
    EXPECT_EQ(std::memcmp(A.GetData(), B.GetData(), sizeof(A[0]) * size_t(A.GetCount())), 0) << What;
  };
  Cage Fresh = CubeCage(1);
  Fresh.UnitSquareUv = true;
  Build(Fresh);
  EditableMesh* Reference = Mesh;
  Cage Shrinking = Fresh;
  Shrinking.Level = 3;
  Shrinking.FaceGroups = {0, 0, 0, 0, 0, 1};
  Build(Shrinking);
  ASSERT_EQ(Out().GroupQuads.GetCount(), 2);
  ASSERT_EQ(QuadCount(), 384);

  // Down to level 1, then the last face into the first group: one group of
  // 24 quads that equal a fresh preview's.
  Mesh->StartModification(MeshModificationKind::Final, true);
  Mesh->SetSubdivisionLevel(1);
  Mesh->EndModification(false);
  EXPECT_EQ(QuadCount(), 24);
  Mesh->StartModification(MeshModificationKind::Final, true);
  DynArray<PolygonGroupAssignment> Moves;
  Moves.Add({5, Groups[0]});
  Mesh->SetPolygonsPolygonGroup(Moves, true);
  Mesh->EndModification(false);
  ASSERT_EQ(Out().GroupQuads.GetCount(), 1);
  const SubdivisionOutput& Expected = Reference->GetSubdivisionOutput();
  ExpectSameBytes(Out().GroupQuads[0], Expected.GroupQuads[0], "quads");
  ExpectSameBytes(Out().Positions, Expected.Positions, "positions");
  ExpectSameBytes(Out().Edges, Expected.Edges, "edges");

  Mesh->StartModification(MeshModificationKind::Final, true);
  Mesh->SetSubdivisionLevel(0);
  Mesh->EndModification(false);
  EXPECT_EQ(Out().GroupQuads.GetCapacity(), 0);
  EXPECT_EQ(Out().Positions.GetCapacity(), 0);
  EXPECT_EQ(Out().Edges.GetCapacity(), 0);
  Reference->MarkForDisposal();
}

TEST_F(SubdivisionTest, AfterLoadBuildsTopologyThenIndexThenTellsObservers) {
  Build(CubeCage(1));
  Mesh->SpatialIndexEnabled = true;
  Mesh->SpatialIndex = nullptr;
  Mesh->Preview.Topology = nullptr;
  Mesh->Preview.Output = SubdivisionOutput();
  EditLogObserver* Observer = ConstructObject<EditLogObserver>(nullptr);
  Mesh->Observers.Add(Observer);
  Mesh->AfterLoad();
  EXPECT_EQ(QuadCount(), 24);
  EXPECT_EQ(Out().Positions.GetCount(), 26);
  EXPECT_EQ(Out().Edges.GetCount(), 48);
  ASSERT_TRUE(Mesh->SpatialIndex);
  EXPECT_EQ(Mesh->SpatialIndexLocations.GetCount(), 6);
  EXPECT_EQ(Mesh->SpatialIndex->GetRoot().GetSubtreeCount(), 6);
  // Then the observers hear of the whole change.
  EXPECT_EQ(Observer->Log, (std::vector<std::string>{"ChangeBegin 1", "Rebuild", "ChangeEnd 10"}));
  Mesh->Observers.Reset();
  Observer->MarkForDisposal();
}

TEST_F(SubdivisionTest, ModificationEndsRebuildWhatTheirKindAsks) {
  Build(CubeCage(1));
  struct Case {
    const char* Name;
    MeshModificationKind Kind;
    bool Topology;
    bool Undo;
    bool NewTopology;
    bool NewPreview;
  } Cases[] = {
      {"final topology change", MeshModificationKind::Final, true, false, true, true},
      {"final value change", MeshModificationKind::Final, false, false, false, true},
      {"interim undo end", MeshModificationKind::Interim, true, true, false, false},
  };
  for (const Case& C : Cases) {
    const SharedRef<SubdivisionRefiner, RefMode::Plain> Before = Mesh->Preview.Topology;  // kept alive
    ASSERT_TRUE(Before);
    const Vector3 First = Out().Positions[0];
    Mesh->StartModification(C.Kind, C.Topology);
    DynArray<VertexMove> Moves;
    Moves.Add({0, Mesh->ElementTables->GetPosition(0) + Vector3{-0.5f, 0, 0}});
    Mesh->MoveVertices(Moves);
    Mesh->EndModification(C.Undo);
    EXPECT_EQ(Mesh->Preview.Topology.Get() != Before.Get(), C.NewTopology) << C.Name;
    EXPECT_EQ(!(Out().Positions[0] == First), C.NewPreview) << C.Name;
  }
}

}  // namespace
