#pragma once
// Small pieces shared by the modelling operations of EditableMesh: the
// values they write and their configured constants.
#include "core/math/scalar_math.h"
#include "core/math/vector_math.h"
#include "mesh/editable/mesh_element_tables.h"

// Squared lengths at or below this are not normalised.
inline constexpr float ModellingTolerance = 1.0e-8f;
// The starting bound of the minimum searches.
inline constexpr float ModellingLargeBound = 3.4e38f;

inline MeshAttributeValue MakePositionValue(const Vector3& Position) {
  MeshAttributeValue Value;
  Value.Name = VertexAttribute::Position();
  Value.Tag = MeshValueTag(MeshValueType::Vector3);
  Value.Vector3Value = Position;
  return Value;
}

inline MeshAttributeValue MakeHardValue(bool Hard) {
  MeshAttributeValue Value;
  Value.Name = EdgeAttribute::IsHard();
  Value.Tag = MeshValueTag(MeshValueType::Bool);
  Value.BoolValue = Hard;
  return Value;
}

// V scaled to unit length when its squared length exceeds the tolerance,
// else V as it is.
inline Vector3 NormalizeIfLong(const Vector3& V) {
  const float S = LengthSquared(V);
  return S > ModellingTolerance ? V * ReciprocalSqrt(S) : V;
}

// The edge's hard flag (false when the attribute is missing).
inline bool IsEdgeHard(const MeshElementTables& T, int32_t Edge) {
  const MeshAttributeBool* Hard = T.EdgeAttributes.Find<bool>(EdgeAttribute::IsHard());
  return Hard && Hard->GetChannelCount() > 0 && Edge < Hard->GetChannel(0).GetCount() && Hard->GetChannel(0)[Edge];
}
