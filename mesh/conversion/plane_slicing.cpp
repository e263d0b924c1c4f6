/*
 * Cuts a sectioned mesh component by a world-space plane, keeping the part in front and optionally
 * building a second component from the rest. The plane is first brought into the component's local
 * space, where sections are kept, moved or split triangle by triangle. Each split triangle leaves
 * one segment on the plane, and the collected segments are joined into polygons that close the
 * cut. Convex collision shapes are then divided by the same plane. The far sections and their
 * materials are gathered in parallel arrays and handed to the new component at the end.
 */
#include "mesh/conversion/plane_slicing.h"

#include <cmath>
#include <vector>

#include "core/math/matrix_math.h"
#include "core/math/plane_box.h"
#include "core/math/quaternion_math.h"
#include "mesh/conversion/conversion_library.h"

namespace {

// Undoes translation, rotation and scale in that order, the reverse of applying them. The
// conjugate serves as the inverse rotation, which needs a unit quaternion. A scale axis at or
// below the threshold yields 0 instead of a division by almost nothing.
Vector3 InverseTransformPoint(const Transform& T, const Vector3& P) {
  const Quaternion Q{T.Rotation.x, T.Rotation.y, T.Rotation.z, T.Rotation.w};
  const Quaternion Inverse{-Q.x, -Q.y, -Q.z, Q.w};
  const Vector3 Unrotated = QuaternionRotateVector(Inverse, P - TransformGetLocation(T));
  auto Reciprocal = [](float S) { return std::fabs(S) > TransformScaleThreshold ? 1.0f / S : 0.0f; };
  return {Unrotated.x * Reciprocal(T.Scale.x), Unrotated.y * Reciprocal(T.Scale.y), Unrotated.z * Reciprocal(T.Scale.z)};
}

Vector3 InverseRotateVector(const Transform& T, const Vector3& V) {
  const Quaternion Inverse{-T.Rotation.x, -T.Rotation.y, -T.Rotation.z, T.Rotation.w};
  return QuaternionRotateVector(Inverse, V);
}

// Adding vertices through here keeps the section's bounds in step with its vertices, which matters
// because a later slice classifies whole sections by those bounds.
uint32_t AppendVertex(MeshSection& S, const MeshSectionVertex& V) {
  S.Vertices.Add(V);
  BoundsRecordAddPoint(S.Bounds, V.Position);
  return uint32_t(S.Vertices.GetCount() - 1);
}

// Fans out from the first vertex, so the polygon must be convex and its winding carries over. Four
// vertices give triangles 0-1-2 and 0-2-3; fewer than three give none.
void FanInto(MeshSection& S, const std::vector<uint32_t>& Polygon) {
  for (size_t J = 2; J < Polygon.size(); ++J) {
    const uint32_t Triangle[3] = {Polygon[0], Polygon[J - 1], Polygon[J]};
    S.Indices.Append(Triangle, 3);
  }
}

}  // namespace

void MeshConversionLibrary::AppendCapVertices(const CapPolygon& Polygon, const Matrix44& PlaneToLocal, MeshSection& Target) {
  Vector3 Z, X;
  Matrix44GetUnitAxis(PlaneToLocal, Z, 3);
  Z = -Z;
  Matrix44GetUnitAxis(PlaneToLocal, X, 1);
  const Vector3 Row0{PlaneToLocal.M[0][0], PlaneToLocal.M[0][1], PlaneToLocal.M[0][2]};
  const Vector3 Row1{PlaneToLocal.M[1][0], PlaneToLocal.M[1][1], PlaneToLocal.M[1][2]};
  const Vector3 Row3{PlaneToLocal.M[3][0], PlaneToLocal.M[3][1], PlaneToLocal.M[3][2]};
  for (const CapPolygonVertex& C : Polygon.Vertices) {
    MeshSectionVertex V;
    // Cap points are two-dimensional and lie in the plane, so the third matrix row has no part in
    // the sum; Row3 supplies the origin.
    V.Position = Row0 * C.Position.x + Row1 * C.Position.y + Row3;
    V.Normal = Z;
    V.Tangent = {X, false};
    V.Color = C.Color;
    V.UV0 = C.UV;
    AppendVertex(Target, V);
  }
}

// Keeps the part of the shape in front of Cut by adding the negated plane to the hull's own;
// passing a negated Cut yields the other part. Out is emptied first and stays empty when the shape
// has three planes or fewer, or when the rebuild fails, so callers can reuse one array.
void MeshConversionLibrary::ClipConvexShape(const ConvexHullShape& Shape, const Plane& Cut, DynArray<Vector3>& Out) {
  Out.Reset();
  DynArray<Plane> Planes;
  Shape.GetPlanes(Planes);
  if (Planes.GetCount() <= 3) return;
  Planes.Add({-Cut.x, -Cut.y, -Cut.z, -Cut.w});
  ConvexHullShape Clipped;
  if (Clipped.BuildFromPlanes(Planes, Shape.Vertices)) Out = Clipped.Vertices;
}

void MeshConversionLibrary::SliceSectionedMesh(SectionedMeshComponent* Component, const Vector3& PlanePosition,
                                      const Vector3& PlaneNormal, bool CreateOtherHalf,
                                      SectionedMeshComponent** OutOtherHalf, SliceCapOption CapOption,
                                      ReflectedObject* CapMaterial) {
  if (!Component) return;
  const Transform& ToWorld = Component->GetWorldTransform();
  const Vector3 LocalPosition = InverseTransformPoint(ToWorld, PlanePosition);
  const Vector3 N = SectionUnitOrDefault(InverseRotateVector(ToWorld, PlaneNormal));
  // Points on the plane satisfy Dot(N, P) = W. With N = (0, 0, 1) and a local plane position at z
  // = 5, W is 5; a vertex at z = 8 has distance 3 and is kept.
  const float W = Dot(N, LocalPosition);
  const Plane Cut{N.x, N.y, N.z, W};

  DynArray<MeshSection> FarSections;
  DynArray<ReflectedObject*> FarMaterials;
  DynArray<std::pair<Vector3, Vector3>> Segments;

  for (int32_t M = 0; M < Component->GetNumSections(); ++M) {
    // A copy, because the component's own section is cleared or overwritten while the source is
    // still in use.
    const MeshSection Source = Component->Sections[M];
    if (Source.Indices.IsEmpty() || Source.Vertices.IsEmpty()) continue;
    // A section wholly on one side skips the triangle work: in front it stays as it is, behind it
    // moves whole to the far half or is just cleared.
    const int32_t Side = ClassifyBoxAgainstPlane(Source.Bounds.Min, Source.Bounds.Max, Cut);
    if (Side == 1) continue;
    if (Side == -1) {
      if (CreateOtherHalf) {
        FarSections.Add(Source);
        FarMaterials.Add(Component->GetMaterial(M));
      }
      Component->ClearSection(M);
      continue;
    }
    MeshSection Kept;
    MeshSection* Far = nullptr;
    if (CreateOtherHalf) {
      FarSections.AddDefaulted();
      FarMaterials.Add(Component->GetMaterial(M));
      // This pointer holds only while FarSections does not grow, so the next far section must not
      // be added before this one is finished.
      Far = &FarSections.Last();
    }
    const int32_t V = Source.Vertices.GetCount();
    std::vector<float> Distance(static_cast<size_t>(V));
    std::vector<int32_t> KeptIndex(static_cast<size_t>(V), -1), FarIndex(static_cast<size_t>(V), -1);
    for (int32_t I = 0; I < V; ++I) {
      const float D = Dot(N, Source.Vertices[I].Position) - W;
      Distance[size_t(I)] = D;
      // A vertex exactly on the plane counts as behind, so it belongs to the far side. The index
      // tables map source vertices to their new places, with -1 for a side that did not receive
      // them.
      if (D > 0.0f) {
        KeptIndex[size_t(I)] = int32_t(AppendVertex(Kept, Source.Vertices[I]));
      } else if (Far) {
        FarIndex[size_t(I)] = int32_t(AppendVertex(*Far, Source.Vertices[I]));
      }
    }
    for (int32_t T = 0; T + 2 < Source.Indices.GetCount(); T += 3) {
      const uint32_t Corner[3] = {Source.Indices[T], Source.Indices[T + 1], Source.Indices[T + 2]};
      // Triangles with an index past the vertex array are skipped, since the corners are used
      // below to index the distance and remapping tables.
      if (Corner[0] >= uint32_t(V) || Corner[1] >= uint32_t(V) || Corner[2] >= uint32_t(V)) continue;
      const bool Front[3] = {Distance[Corner[0]] > 0.0f, Distance[Corner[1]] > 0.0f, Distance[Corner[2]] > 0.0f};
      if (Front[0] && Front[1] && Front[2]) {
        for (uint32_t C : Corner) Kept.Indices.Add(uint32_t(KeptIndex[C]));
        continue;
      }
      if (!Front[0] && !Front[1] && !Front[2]) {
        if (Far)
          for (uint32_t C : Corner) Far->Indices.Add(uint32_t(FarIndex[C]));
        continue;
      }
      // Walking the corners in order and inserting each crossing point into both polygons
      // preserves the winding. One corner in front gives a kept triangle and a far quad; two in
      // front give the opposite.
      std::vector<uint32_t> KeptPolygon, FarPolygon;
      Vector3 CutPoints[2];
      int32_t CutCount = 0;
      for (int32_t C = 0; C < 3; ++C) {
        const uint32_t A = Corner[C], B = Corner[(C + 1) % 3];
        if (Front[C]) {
          KeptPolygon.push_back(uint32_t(KeptIndex[A]));
        } else if (Far) {
          FarPolygon.push_back(uint32_t(FarIndex[A]));
        }
        if (Front[C] != Front[(C + 1) % 3]) {
          // Fraction of the way from A to B at which the distance reaches 0: distances 3 and -1
          // give 3 / 4 = 0.75. The signs differ, so finite distances do not divide by zero; a NaN
          // factor fails the self-comparison and becomes 0.
          float Factor = Distance[A] / (Distance[A] - Distance[B]);
          Factor = Factor == Factor ? std::fmin(std::fmax(Factor, 0.0f), 1.0f) : 0.0f;
          MeshSectionVertex CutVertex;
          MeshConversionLibrary::LerpSectionVertex(CutVertex, Source.Vertices[int32_t(A)],
                                                   Source.Vertices[int32_t(B)], Factor);
          KeptPolygon.push_back(AppendVertex(Kept, CutVertex));
          if (Far) FarPolygon.push_back(AppendVertex(*Far, CutVertex));
          if (CutCount < 2) CutPoints[CutCount] = CutVertex.Position;
          ++CutCount;
        }
      }
      // A mixed triangle changes side exactly twice around its edges, so it contributes one
      // segment to the cap outline.
      if (CutCount == 2) Segments.Add({CutPoints[0], CutPoints[1]});
      FanInto(Kept, KeptPolygon);
      if (Far) FanInto(*Far, FarPolygon);
    }
    // A far section without triangles is dropped together with its material, keeping both arrays
    // aligned for the final assignment by index.
    if (Far && (Far->Vertices.IsEmpty() || Far->Indices.IsEmpty())) {
      FarSections.RemoveAt(FarSections.GetCount() - 1);
      FarMaterials.RemoveAt(FarMaterials.GetCount() - 1);
    }
    if (Kept.Indices.IsEmpty() || Kept.Vertices.IsEmpty()) {
      Component->ClearSection(M);
    } else {
      Component->SetSectionRecord(M, Kept);
    }
  }

  // The cap: on the kept side, and reversed on the far side.
  if (CapOption != SliceCapOption::NoCap && !Segments.IsEmpty()) {
    DynArray<CapEdge> Edges;
    // Joining and simplifying work on edges in the plane's own coordinates; the returned matrix
    // brings the finished polygons back to local space.
    const Matrix44 PlaneToLocal = CapPolygonBuilder::ProjectSegments(Segments, N, W, Edges);
    DynArray<CapPolygon> Polygons;
    CapPolygonBuilder::JoinEdges(Edges, Polygons, SliceCapTolerance);
    int32_t TargetIndex = CapOption == SliceCapOption::UseLastSectionForCap ? Component->GetNumSections() - 1
                                                                              : Component->GetNumSections();
    if (TargetIndex < 0) TargetIndex = 0;
    // Works on a copy that starts with the existing section's contents when the cap shares the
    // last section, so the new triangles extend it. The copy is written back after all polygons
    // are added.
    MeshSection Target = TargetIndex < Component->GetNumSections() ? Component->Sections[TargetIndex] : MeshSection();
    MeshSection* FarCap = nullptr;
    if (CreateOtherHalf) {
      if (CapOption == SliceCapOption::NewSection) {
        FarSections.AddDefaulted();
        FarMaterials.Add(CapMaterial);
      }
      // With option 2 and no far section there is nothing to cap.
      if (!FarSections.IsEmpty()) FarCap = &FarSections.Last();
    }
    for (CapPolygon& Polygon : Polygons) {
      CapPolygonBuilder::Simplify(Polygon, SliceCapTolerance);
      // Marks where this polygon's vertices begin, since Target may already hold section geometry
      // or earlier polygons. Both the triangulation and the far copy rely on it.
      const int32_t First = Target.Vertices.GetCount();
      AppendCapVertices(Polygon, PlaneToLocal, Target);
      DynArray<uint32_t> CapIndices;
      MeshConversionLibrary::TriangulateCapPolygon(CapIndices, Target, First, N);
      Target.Indices.Append(CapIndices);
      if (FarCap) {
        const uint32_t Offset = uint32_t(FarCap->Vertices.GetCount());
        for (int32_t I = First; I < Target.Vertices.GetCount(); ++I) {
          MeshSectionVertex V = Target.Vertices[I];
          // The far cap faces the opposite way, so normal and tangent are negated on a copy and
          // the kept cap stays unchanged.
          V.Normal = V.Normal * SectionNegativeUnit;
          V.Tangent.TangentX = V.Tangent.TangentX * SectionNegativeUnit;
          AppendVertex(*FarCap, V);
        }
        for (int32_t I = 0; I + 2 < CapIndices.GetCount(); I += 3) {
          // Rebases each index from the kept cap to the far one and swaps the last two to reverse
          // the winding. With First 10 and Offset 4, the triangle 10, 11, 12 becomes 4, 6, 5.
          const uint32_t Reversed[3] = {CapIndices[I] - uint32_t(First) + Offset,
                                        CapIndices[I + 2] - uint32_t(First) + Offset,
                                        CapIndices[I + 1] - uint32_t(First) + Offset};
          FarCap->Indices.Append(Reversed, 3);
        }
      }
    }
    Component->SetSectionRecord(TargetIndex, Target);
    if (CapOption == SliceCapOption::NewSection) Component->SetMaterial(TargetIndex, CapMaterial);
  }

  // Collision: convex shapes kept, clipped or moved to the other half.
  DynArray<DynArray<Vector3>> KeptShapes, FarShapes;
  CollisionSetup* Setup = Component->GetCollisionSetup();
  const DynArray<ConvexHullShape> Shapes = Setup ? Setup->Convexes : DynArray<ConvexHullShape>();
  for (const ConvexHullShape& Shape : Shapes) {
    // Shapes follow the same rule as sections: in front is kept, behind goes to the far half, and
    // only a shape that straddles the plane is clipped.
    const int32_t Side = ClassifyBoxAgainstPlane(Shape.BoundsMin, Shape.BoundsMax, Cut);
    if (Side == -1) {
      if (CreateOtherHalf) FarShapes.Add(Shape.Vertices);
    } else if (Side == 1) {
      KeptShapes.Add(Shape.Vertices);
    } else {
      DynArray<Vector3> Part;
      ClipConvexShape(Shape, Cut, Part);
      // A solid needs at least four points, so smaller results, including the empty one from a
      // failed clip, are left out.
      if (Part.GetCount() > 3) KeptShapes.Add(Part);
      if (CreateOtherHalf) {
        ClipConvexShape(Shape, Plane{-Cut.x, -Cut.y, -Cut.z, -Cut.w}, Part);
        if (Part.GetCount() > 3) FarShapes.Add(Part);
      }
    }
  }
  Component->SetCollisionConvexMeshes(KeptShapes);

  if (CreateOtherHalf) {
    auto* Other = ConstructObject<SectionedMeshComponent>(Component->GetOuter());
    // The result is stored before the null check, so the caller receives null when construction
    // fails. Without CreateOtherHalf the output is not written at all.
    if (OutOtherHalf) *OutOtherHalf = Other;
    if (!Other) return;
    Other->SetWorldTransform(ToWorld);
    // Far sections are numbered afresh from 0, so their indices need not match those in the source
    // component.
    for (int32_t K = 0; K < FarSections.GetCount(); ++K) {
      Other->SetSectionRecord(K, FarSections[K]);
      Other->SetMaterial(K, FarMaterials[K]);
    }
    Other->SetCollisionProfileName(Component->GetCollisionProfileName(), true);
    Other->UseComplexAsSimpleCollision = Component->UseComplexAsSimpleCollision;
    Other->SetCollisionConvexMeshes(FarShapes);
    // Registration comes last, once transform, sections, materials and collision are in place, and
    // is skipped when the source component has no world.
    if (World* InWorld = Component->GetWorld()) Other->RegisterWithWorld(InWorld);
  }
}
