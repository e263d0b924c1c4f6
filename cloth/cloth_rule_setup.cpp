/*
 * Builds the constraint rules for one cloth asset's particle range and computes particle masses
 * from triangle areas. Rest lengths, angles, heights and volume are measured from Solver.Positions
 * as they stand at the call, so the positions must already hold the rest shape. The non-XPBD edge
 * springs sort triangles by inverse mass, so ComputeClothParticleMasses has to run before
 * BuildClothConstraintRules. Finished rules are handed to the solver inside callables, and values
 * that may change later are reached through shared arrays and the asset index.
 */
#include <algorithm>
#include <cmath>

#include "cloth/cloth_simulation.h"
#include "core/math/vector_math.h"

namespace {

// Both comparisons are false for 0 and also for NaN, so a NaN inverse mass counts as kinematic
// too.
bool SetupIsKinematic(float InverseMass) { return !(InverseMass > 0.0f) && !(InverseMass < 0.0f); }

float SetupDistance(const Vector3& A, const Vector3& B) { return std::sqrt(LengthSquared(A - B)); }

// An edge shared by two triangles is added by each of them, possibly in opposite directions: (0,
// 1, 2) and (2, 1, 3) give both 1-2 and 2-1. MakeSpringRule passes the list on to
// RemoveDuplicatePairs.
void AddTrianglePairs(DynArray<ClothParticlePair>& Pairs, const DynArray<ClothTriangle>& Triangles) {
  for (const ClothTriangle& T : Triangles) {
    Pairs.Add({T.Index[0], T.Index[1]});
    Pairs.Add({T.Index[0], T.Index[2]});
    Pairs.Add({T.Index[1], T.Index[2]});
  }
}

template <typename Rule>
Rule MakeSpringRule(DynArray<ClothParticlePair> Pairs, float Stiffness, const ClothSolver& Solver,
                    ClothParticleRange Range) {
  Rule Made;
  Made.Pairs = std::move(Pairs);
  Made.Stiffness = Stiffness;
  Made.Core.Construct(Range.First, Range.End);
  // Duplicates go first, so that the rest lengths are computed for the final list. Callers must
  // likewise take the pair count from the finished rule, not from the list they passed in.
  RemoveDuplicatePairs(Made.Pairs);
  ComputePairRestLengths(Made, Solver);
  return Made;
}

void Note(DynArray<ClothRuleRecord>* Created, ClothRuleKind Kind, int32_t Count, float Stiffness) {
  if (Created) Created->Add({Kind, Count, Stiffness});
}

void AddPbdSprings(ClothSolver& Solver, DynArray<ClothParticlePair> Pairs, float Stiffness, ClothParticleRange Range,
                   DynArray<ClothRuleRecord>* Created) {
  auto Rule = MakeSpringRule<ClothEdgeSpringRule>(std::move(Pairs), Stiffness, Solver, Range);
  // The count is read before the rule is moved into the callable below.
  Note(Created, ClothRuleKind::EdgeSprings, Rule.Pairs.GetCount(), Stiffness);
  Solver.AddConstraintRule([Rule = std::move(Rule)](ClothSolver& S, float Dt) mutable { Rule.Apply(S, Dt); });
}

void AddXpbdSprings(ClothSolver& Solver, DynArray<ClothParticlePair> Pairs, float Stiffness,
                    ClothParticleRange Range, DynArray<ClothRuleRecord>* Created) {
  // The reset and the apply callable must work on the same multipliers, so they share one rule;
  // with a copy in each, the reset would never reach the multipliers that Apply uses.
  auto Rule = std::make_shared<ClothEdgeSpringRuleXpbd>(
      MakeSpringRule<ClothEdgeSpringRuleXpbd>(std::move(Pairs), Stiffness, Solver, Range));
  Note(Created, ClothRuleKind::EdgeSpringsXpbd, Rule->Pairs.GetCount(), Stiffness);
  Rule->Multipliers.SetCountZeroedElem(Rule->Pairs.GetCount(), false);
  Solver.AddRulePair([Rule] { Rule->Reset(); }, [Rule](ClothSolver& S, float Dt) { Rule->Apply(S, Dt); });
}

// Orthogonal projection parameter of K on the line From + t (To - From),
// clamped to [0, 1].
float ProjectionParameter(const Vector3& K, const Vector3& From, const Vector3& To) {
  const Vector3 Edge = To - From;
  const float L = LengthSquared(Edge);
  // For From (0, 0, 0), To (4, 0, 0) and K (1, 3, 0) this is 4 / 16 = 0.25. With K at x = 6 it is
  // 1.5, which the clamp turns into 1. An edge of zero length gives 0, the point From, instead of
  // a division by zero.
  const float T = L > 0.0f ? Dot(K - From, Edge) / L : 0.0f;
  return std::clamp(T, 0.0f, 1.0f);
}

}  // namespace

// In.Solver must not be null. The other pointers may be: without a solver config the non-XPBD
// forms are used, and sections lacking their mesh, animated positions, tether list or weight maps
// are skipped. The animated positions, weight maps, tether list and scale arrays are kept by
// pointer in the callables, so they must live as long as the solver can run them. Nothing is
// removed here, so another call for the same asset adds its rules again.
void BuildClothConstraintRules(const ClothMaterialConfig& Material, const ClothRuleInputs& In) {
  ClothSolver& Solver = *In.Solver;
  const ClothTriangleMesh* Mesh = In.Mesh;
  const int32_t F = In.Range.First, E = In.Range.End;
  const bool Xpbd = In.SolverConfig && In.SolverConfig->UseXpbdConstraints;
  static const DynArray<ClothTriangle> NoTriangles;
  const DynArray<ClothTriangle>& Triangles = Mesh ? Mesh->GetElementData() : NoTriangles;

  // 1. Animation distance.
  if (Material.AnimationDistanceStiffness != 0.0f && In.Animated) {
    ClothAnimationDistanceRule Rule;
    Rule.AnimatedPositions = In.Animated;
    // The list covers every solver particle, not just this range, so a distance is found by
    // particle index. The animated array must hold at least ParticleCount entries.
    for (int32_t I = 0; I < Solver.ParticleCount; ++I)
      Rule.RestDistances.Add(SetupDistance(Solver.Positions[I], (*In.Animated)[I]));
    Rule.Stiffness = Material.AnimationDistanceStiffness;
    Rule.FirstParticle = F;
    Rule.Count = E - F;
    Note(In.Created, ClothRuleKind::AnimationDistance, Rule.Count, Rule.Stiffness);
    Solver.AddConstraintRule([Rule = std::move(Rule)](ClothSolver& S, float Dt) mutable { Rule.Apply(S, Dt); });
  }

  // 2. Edge springs.
  if (Material.EdgeStiffness != 0.0f) {
    if (Xpbd) {
      DynArray<ClothParticlePair> Pairs;
      AddTrianglePairs(Pairs, Triangles);
      if (!Pairs.IsEmpty()) AddXpbdSprings(Solver, std::move(Pairs), Material.EdgeStiffness, In.Range, In.Created);
    } else {
      DynArray<ClothTriangle> Uniform;
      DynArray<ClothParticlePair> Mixed;
      for (const ClothTriangle& T : Triangles) {
        bool K[3];
        for (int C = 0; C < 3; ++C) K[C] = SetupIsKinematic(Solver.InverseMasses[T.Index[C]]);
        // Triangles whose corners are all kinematic or all dynamic keep their three edges. A mixed
        // triangle gives only the two edges that join a kinematic corner to a dynamic one: with
        // corner 0 pinned, 0-1 and 2-0 are added and 1-2 is not.
        if (K[0] == K[1] && K[1] == K[2]) {
          Uniform.Add(T);
          continue;
        }
        for (int C = 0; C < 3; ++C) {
          const int Next = (C + 1) % 3;
          if (K[C] != K[Next]) Mixed.Add({T.Index[C], T.Index[Next]});
        }
      }
      // The two lists cannot share a pair, since the ends of a mixed edge differ in kind and those
      // of a uniform edge do not. Removing duplicates within each rule is therefore enough.
      if (!Mixed.IsEmpty()) AddPbdSprings(Solver, std::move(Mixed), Material.EdgeStiffness, In.Range, In.Created);
      if (!Uniform.IsEmpty()) {
        DynArray<ClothParticlePair> Pairs;
        AddTrianglePairs(Pairs, Uniform);
        AddPbdSprings(Solver, std::move(Pairs), Material.EdgeStiffness, In.Range, In.Created);
      }
    }
  }

  // 3. Bending.
  if (Material.BendingStiffness != 0.0f && Mesh) {
    if (Material.UseDihedralBending) {
      if (!Mesh->GetBendingElements().IsEmpty()) {
        ClothBendingAngleRule Rule;
        Rule.Elements = Mesh->GetBendingElements();
        // Elements and RestAngles run in parallel, with one angle for each element in the same
        // order.
        for (const ClothBendingElement& B : Rule.Elements)
          Rule.RestAngles.Add(ComputeClothDihedralAngle(Solver.Positions[B.Index[0]], Solver.Positions[B.Index[1]],
                                                        Solver.Positions[B.Index[2]], Solver.Positions[B.Index[3]]));
        Rule.Stiffness = Material.BendingStiffness;
        Note(In.Created, ClothRuleKind::BendingAngles, Rule.Elements.GetCount(), Rule.Stiffness);
        Solver.AddConstraintRule([Rule = std::move(Rule)](ClothSolver& S, float Dt) mutable { Rule.Apply(S, Dt); });
      }
    } else if (!Mesh->GetSpringPairs().IsEmpty()) {
      if (Xpbd) {
        AddXpbdSprings(Solver, Mesh->GetSpringPairs(), Material.BendingStiffness, In.Range, In.Created);
      } else {
        AddPbdSprings(Solver, Mesh->GetSpringPairs(), Material.BendingStiffness, In.Range, In.Created);
      }
    }
  }

  // 4. Triangle heights.
  if (Material.TriangleHeightStiffness != 0.0f && !Triangles.IsEmpty()) {
    auto Rule = std::make_shared<ClothTriangleHeightRule>();
    Rule->Stiffness = Material.TriangleHeightStiffness;
    const DynArray<Vector3>& X = Solver.Positions;
    for (const ClothTriangle& T : Triangles) {
      const int32_t A = T.Index[0], B = T.Index[1], C = T.Index[2];
      const float Ta = ProjectionParameter(X[A], X[C], X[B]);  // c + t (b - c)
      const float Tb = ProjectionParameter(X[B], X[A], X[C]);  // a + t (c - a)
      const float Tc = ProjectionParameter(X[C], X[B], X[A]);  // b + t (a - b)
      // The corner chosen as apex is the one whose height meets the opposite edge nearest its
      // middle. For A (0, 0), B (4, 0) and C (1, 3) the parameters are about 0.33, 0.4 and 0.75,
      // so B wins with a deviation of 0.1. The tests below are strict, so a tie for the smallest
      // falls to the last branch; an equilateral triangle keeps A.
      const float Da = std::fabs(Ta - 0.5f), Db = std::fabs(Tb - 0.5f), Dc = std::fabs(Tc - 0.5f);
      // Rotated holds the apex first, then the end and the start of the opposite edge, matching
      // the direction in which the parameter was measured. Swapping the last two would turn t into
      // 1 - t and move the foot.
      ClothTriangle Rotated;
      float Parameter;
      if (Dc < Da && Dc < Db) {
        Rotated = {{C, A, B}};
        Parameter = Tc;
      } else if (Db < Da && Db < Dc) {
        Rotated = {{B, C, A}};
        Parameter = Tb;
      } else {
        Rotated = {{A, B, C}};
        Parameter = Ta;
      }
      const Vector3 Apex = X[Rotated.Index[0]];
      // Continuing with B as apex, the foot is A + 0.4 (C - A) = (0.4, 1.2) and the rest height is
      // about 3.79.
      const Vector3 Foot = X[Rotated.Index[2]] + (X[Rotated.Index[1]] - X[Rotated.Index[2]]) * Parameter;
      Rule->Triples.Add(Rotated);
      Rule->EdgeParameters.Add(Parameter);
      Rule->RestHeights.Add(SetupDistance(Apex, Foot));
    }
    Note(In.Created, Xpbd ? ClothRuleKind::TriangleHeightsXpbd : ClothRuleKind::TriangleHeights,
         Rule->Triples.GetCount(), Rule->Stiffness);
    if (Xpbd) {
      Rule->Multipliers.SetCountZeroedElem(Rule->Triples.GetCount(), false);
      Solver.AddRulePair([Rule] { Rule->Reset(); }, [Rule](ClothSolver& S, float Dt) { Rule->ApplyXpbd(S, Dt); });
    } else {
      Solver.AddConstraintRule([Rule](ClothSolver& S, float Dt) { Rule->Apply(S, Dt); });
    }
  }

  // 5. Volume, or springs between the partners of each particle.
  if (Material.VolumeStiffness != 0.0f && !Material.SuppressVolumeRule && Mesh) {
    if (Material.UseNeighbourPairSprings) {
      // Two particles that share a spring partner get a spring between them: pairs 1-5 and 1-7
      // make 5 and 7 partners of 1, which adds 5-7. Order keeps the particles as first met, so the
      // springs come out in a repeatable order.
      DynArray<int32_t> Order;
      DynArray<DynArray<int32_t>> Partners;
      DynArray<int32_t> SlotOf;
      const int32_t Base = Mesh->GetNeighbourMap().GetBase(), Span = Mesh->GetNeighbourMap().GetSpan();
      // Maps a particle, less Base, to its slot in Order and Partners, with -1 for one not met
      // yet. Every particle in the spring pairs must lie within the neighbour map's span.
      SlotOf.AddUninitialized(Span);
      std::fill(SlotOf.begin(), SlotOf.end(), -1);
      auto Register = [&](int32_t P, int32_t Partner) {
        // The reference stays valid while Order and Partners grow, because SlotOf itself is never
        // resized here.
        int32_t& Slot = SlotOf[P - Base];
        if (Slot < 0) {
          Slot = Order.Add(P);
          Partners.AddDefaulted();
        }
        Partners[Slot].Add(Partner);
      };
      for (const ClothParticlePair& Pair : Mesh->GetSpringPairs()) {
        Register(Pair.First, Pair.Second);
        Register(Pair.Second, Pair.First);
      }
      DynArray<ClothParticlePair> Pairs;
      HashSet<ClothParticlePair> Seen;
      for (int32_t Slot = 0; Slot < Order.GetCount(); ++Slot) {
        const DynArray<int32_t>& List = Partners[Slot];
        for (int32_t Q = 0; Q < List.GetCount(); ++Q)
          for (int32_t R = Q + 1; R < List.GetCount(); ++R) {
            // A partner listed twice would otherwise be joined to itself.
            if (List[Q] == List[R]) continue;
            const ClothParticlePair Pair{List[Q], List[R]};
            if (Seen.Contains(Pair)) continue;
            Seen.Add(Pair);
            // Both directions are remembered, so 7-5 found through another particle is not added
            // after 5-7.
            Seen.Add({List[R], List[Q]});
            Pairs.Add(Pair);
          }
      }
      if (!Pairs.IsEmpty()) AddPbdSprings(Solver, std::move(Pairs), Material.VolumeStiffness, In.Range, In.Created);
    } else if (!Triangles.IsEmpty()) {
      ClothVolumeRule Rule;
      Rule.Triangles = Triangles;
      // VolumeStiffness only decides whether this rule is made; the rule itself gets a stiffness
      // of 1.
      Rule.Stiffness = 1.0f;
      Rule.RestVolume = ComputeClothVolume(Rule.Triangles, Solver.Positions, Solver.ParticleCount);
      Note(In.Created, ClothRuleKind::Volume, Rule.Triangles.GetCount(), Rule.Stiffness);
      Solver.AddConstraintRule([Rule = std::move(Rule)](ClothSolver& S, float Dt) mutable { Rule.Apply(S, Dt); });
    }
  }

  // 6. Tethers: the callables find the asset's rule when they run.
  if (Material.TetherStiffness != 0.0f && Mesh && In.Tethers) {
    // The XPBD form is built with scale 1 and mode 0, so the material's TetherScale and TetherMode
    // affect only the other form.
    auto Rule = Xpbd ? BuildClothTethers(Solver, Mesh->GetNeighbourMap(), ClothTetherAnchors,
                                         Material.TetherStiffness, 1.0f, 0)
                     : BuildClothTethers(Solver, Mesh->GetNeighbourMap(), ClothTetherAnchors,
                                         Material.TetherStiffness, Material.TetherScale, Material.TetherMode);
    if (Xpbd) Rule->Multipliers.SetCountZeroedElem(Rule->Paths.GetCount(), false);
    Note(In.Created, Xpbd ? ClothRuleKind::TethersXpbd : ClothRuleKind::Tethers, Rule->Paths.GetCount(),
         Rule->Stiffness);
    // The list is grown until it has a slot for this asset: index 2 on an empty list gives three
    // entries, the first two null. The callables test for null at each run, so an emptied slot
    // simply stops its tethers.
    DynArray<std::shared_ptr<ClothTetherRule>>* States = In.Tethers;
    while (States->GetCount() <= In.AssetIndex) States->AddDefaulted();
    (*States)[In.AssetIndex] = std::move(Rule);
    const int32_t Asset = In.AssetIndex;
    if (Xpbd) {
      Solver.AddRulePair(
          [States, Asset] {
            if (ClothTetherRule* R = (*States)[Asset].get()) std::fill(R->Multipliers.begin(), R->Multipliers.end(), 0.0f);
          },
          [States, Asset](ClothSolver& S, float Dt) {
            if (ClothTetherRule* R = (*States)[Asset].get()) ApplyClothTethersXpbd(*R, S, Dt);
          });
    } else {
      Solver.AddConstraintRule([States, Asset](ClothSolver& S, float Dt) {
        if (ClothTetherRule* R = (*States)[Asset].get()) ApplyClothTethers(*R, S, Dt);
      });
    }
  }

  // Weight maps cover only the entries that exist in every map a rule reads
  // and that lie within the asset's range.
  const auto MapOf = [&](ClothWeightMapKind Kind) -> const DynArray<float>* {
    const DynArray<float>* Map = In.MeshData ? In.MeshData->GetWeightMap(Kind) : nullptr;
    return Map && !Map->IsEmpty() ? Map : nullptr;
  };
  // A range whose end lies before its start counts as empty, which keeps the rule counts below
  // from going negative.
  const int32_t RangeCount = std::max(E - F, 0);

  // 7. Max distance.
  if (const DynArray<float>* Radii = MapOf(ClothWeightMapKind::MaxDistance); Radii && In.Animated) {
    // The asset's scale goes back to 1 whenever its rules are built. The callable reads it again
    // at each run, so a later change takes effect without rebuilding.
    DynArray<float>* Scales = In.ContextScales;
    if (Scales) {
      while (Scales->GetCount() <= In.AssetIndex) Scales->Add(1.0f);
      (*Scales)[In.AssetIndex] = 1.0f;
    }
    ClothSphereLimitRule Rule;
    Rule.FirstParticle = F;
    // With 100 particles in the range, a map of 120 values covers all 100, while a map of 80
    // leaves the last 20 without a limit.
    Rule.Count = std::min(Radii->GetCount(), RangeCount);
    Rule.Mode = ClothSphereLimitMode::MaxDistance;
    Rule.AnimatedPositions = In.Animated;
    Rule.Radii = Radii;
    Note(In.Created, ClothRuleKind::MaxDistance, Rule.Count, 1.0f);
    const int32_t Asset = In.AssetIndex;
    Solver.AddConstraintRule([Rule, Scales, Asset](ClothSolver& S, float Dt) mutable {
      if (Scales) Rule.Scale = (*Scales)[Asset];
      Rule.Apply(S, Dt);
    });
  }

  // 8. Backstop: needs both maps.
  const DynArray<float>* BackRadii = MapOf(ClothWeightMapKind::BackstopRadius);
  const DynArray<float>* BackOffsets = MapOf(ClothWeightMapKind::BackstopOffset);
  if (BackRadii && BackOffsets && In.Animated) {
    ClothSphereLimitRule Rule;
    Rule.FirstParticle = F;
    Rule.Count = std::min({BackRadii->GetCount(), BackOffsets->GetCount(), RangeCount});
    Rule.Mode = ClothSphereLimitMode::Backstop;
    Rule.AnimatedPositions = In.Animated;
    Rule.Radii = BackRadii;
    Rule.Offsets = BackOffsets;
    Rule.AnimatedNormals = In.AnimatedNormals;
    Note(In.Created, ClothRuleKind::Backstop, Rule.Count, 1.0f);
    Solver.AddConstraintRule([Rule](ClothSolver& S, float Dt) { Rule.Apply(S, Dt); });
  }

  // 9. Animation drive: the multiplier is always written.
  DynArray<float>* Multipliers = In.MaterialScales;
  // The write does not depend on a drive map being present. Slots added for lower asset indices
  // start at 0 until those assets are built.
  if (Multipliers) {
    while (Multipliers->GetCount() <= In.AssetIndex) Multipliers->Add(0.0f);
    (*Multipliers)[In.AssetIndex] = Material.AnimationDriveStiffness;
  }
  if (const DynArray<float>* Drive = MapOf(ClothWeightMapKind::AnimationDrive); Drive && In.Animated) {
    ClothAnimationDriveRule Rule;
    Rule.FirstParticle = F;
    Rule.Count = std::min(Drive->GetCount(), RangeCount);
    Rule.Stiffness = Material.AnimationDriveStiffness;
    Rule.AnimatedPositions = In.Animated;
    Rule.Weights = Drive;
    Note(In.Created, ClothRuleKind::AnimationDrive, Rule.Count, Rule.Stiffness);
    const int32_t Asset = In.AssetIndex;
    // The multiplier is read through the array and the index, so that the
    // array may grow (another asset registered) without leaving a dangling
    // pointer behind.
    Solver.AddConstraintRule([Rule, Multipliers, Asset](ClothSolver& S, float Dt) mutable {
      // The stiffness stored at build time serves only when there is no multiplier array.
      if (Multipliers) Rule.Stiffness = (*Multipliers)[Asset];
      Rule.Apply(S, Dt);
    });
  }
}

// Triangle areas are added to whatever Solver.Masses already holds, so the masses must start at
// zero for the modes that build on area. After the first loop each particle holds a third of the
// area of every triangle it belongs to, and MassMode then decides how that becomes a mass. A mode
// other than 0, 1 or 2 leaves the area itself as the mass.
void ComputeClothParticleMasses(ClothSolver& Solver, const ClothTriangleMesh* Mesh, ClothParticleRange Range,
                                const ClothMaterialConfig& Material, const ClothMeshData& MeshData) {
  float Total = 0.0f;
  if (Mesh) {
    for (const ClothTriangle& T : Mesh->GetElementData()) {
      const Vector3 P0 = Solver.Positions[T.Index[0]], P1 = Solver.Positions[T.Index[1]],
                    P2 = Solver.Positions[T.Index[2]];
      // The cross product's length is twice the area: legs of 3 and 4 at a right angle give 12, so
      // an area of 6 and 2 for each corner.
      const float Area = 0.5f * std::sqrt(LengthSquared(Cross(P2 - P0, P1 - P0)));
      Total += Area;
      for (int C = 0; C < 3; ++C) Solver.Masses[T.Index[C]] += Area / 3.0f;
    }
    DynArray<int32_t> Referenced;
    Mesh->GetReferencedParticles(Referenced);
    for (int32_t I : Referenced) {
      float& M = Solver.Masses[I];
      switch (Material.MassMode) {
        case 0: M = Material.UniformMass; break;
        // Scales the shares so that they sum to TotalMass: with a total area of 4 and a TotalMass
        // of 0.5, a share of 1 becomes 0.125. Raising masses to MinimumMass afterwards can push
        // the sum above TotalMass. A mesh with no area skips the division.
        case 1: if (Total > 0.0f) M *= Material.TotalMass / Total; break;
        case 2: M *= Material.Density * ClothDensityUnitFactor; break;
        default: break;
      }
    }
  }
  const DynArray<float>* Kinematic = MeshData.GetWeightMap(ClothWeightMapKind::MaxDistance);
  for (int32_t I = Range.First; I < Range.End; ++I) {
    // The weight map is indexed from the start of the range, not by solver particle; particles
    // beyond its end are not pinned.
    const int32_t K = I - Range.First;
    float& M = Solver.Masses[I];
    // The argument order matters: std::max returns its first argument when the comparison is
    // false, so a NaN mass becomes MinimumMass.
    M = std::max(Material.MinimumMass, M);
    // A pinned particle keeps its positive mass; only its inverse mass becomes 0, which is what
    // SetupIsKinematic tests.
    const bool IsPinned = Kinematic && K < Kinematic->GetCount() && ClothKinematicThreshold >= (*Kinematic)[K];
    // A mass that is still not positive (a minimum of 0 on a particle in no
    // triangle) gives inverse mass 0, never infinity.
    Solver.InverseMasses[I] = (IsPinned || !(M > 0.0f)) ? 0.0f : 1.0f / M;
  }
}
