/*
 * Answers the sampling functions an effect program calls on a skeletal mesh: how many bones,
 * sockets, vertices or triangles there are, which one sits at a position, a random one of them,
 * whether an index is in range, and what colour a vertex or surface point has. A member first
 * decodes its operands from the context, then looks up what it needs once, and then runs one loop
 * that steps its operands a lane per instance. Members that depend on level data go through a
 * resolved frame and test HasLodData before touching the level. Missing data is never an error:
 * counts become 0, indices -1 and colours white. The region mode and the weighting are template
 * arguments, so their branches are settled at compile time, and the list at the end creates the
 * combinations.
 */
#include "effects/providers/mesh_sampling/selection_sampling.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// The operands of a selection member: the handle, Inputs inputs, Outputs
// outputs, decoded in that order.
template <int Inputs, int Outputs>
struct SelectionOperands {
  // May be null, so members test it before reading the record and fall back to their missing-data
  // value.
  const MeshInstanceData* Instance = nullptr;
  // An array of length zero is not legal C++, so a member without inputs still gets one unused
  // slot; the loops count to Inputs and leave it alone.
  VmInputOperand In[Inputs > 0 ? Inputs : 1];
  VmOutputOperand Out[Outputs];

  // Members construct their operands before any early return, so the handle, inputs and outputs
  // are decoded even when there is no mesh.
  explicit SelectionOperands(VmContext& Context) {
    Instance = static_cast<const MeshInstanceData*>(VmContext::ReadUserData(Context));
    for (int k = 0; k < Inputs; ++k) VmContext::DecodeInputOperand(In[k], Context);
    for (VmOutputOperand& Output : Out) VmContext::DecodeOutputOperand(Output, Context);
  }
  // Every instance: inputs stepped, Value written to every output.
  template <typename T>
  void Fill(int32_t InstanceCount, T Value) {
    for (int32_t i = 0; i < InstanceCount; ++i) {
      for (int k = 0; k < Inputs; ++k) ReadIntLane(In[k]);
      // T decides the bits stored: counts and indices must be passed as int32_t and colours as
      // float, since 1 and 1.0f are different lane contents.
      for (VmOutputOperand& Output : Out) WriteLane(Output, Value);
    }
  }
};

using CountOperands = SelectionOperands<0, 1>;
using IndexOperands = SelectionOperands<1, 1>;
using RandomOperands = SelectionOperands<3, 1>;
using CoordinateOperands = SelectionOperands<1, 4>;         // index -> coordinate
using RandomCoordinateOperands = SelectionOperands<3, 4>;   // seeds -> coordinate
using TriangleTestOperands = SelectionOperands<4, 1>;       // coordinate -> bool
using TriangleColorOperands = SelectionOperands<4, 4>;      // coordinate -> colour
using VertexColorOperands = SelectionOperands<1, 4>;        // vertex -> colour

// The operands with the instance's frame resolved after decoding.
template <typename Ops>
struct Framed : Ops {
  // Frame.Lod may be dereferenced only after HasLodData() has returned true; Frame.Region may be
  // null even then.
  MeshSamplingFrame Frame;
  // The base is built first, so Instance is already set when the frame is resolved from it. The
  // this-> is required because Ops is a dependent base.
  explicit Framed(VmContext& Context) : Ops(Context) { ResolveMeshSamplingFrame(this->Instance, Frame); }
};

// Gives each instance triangle -1 with three zero weights. It steps however many inputs Ops has,
// so it serves both the lookup by index and the picks by seeds.
template <typename Ops>
void WriteMissingCoordinates(Ops& O, int32_t InstanceCount) {
  for (int32_t i = 0; i < InstanceCount; ++i) {
    for (VmInputOperand& Input : O.In) ReadIntLane(Input);
    WriteLane(O.Out[0], int32_t(-1));
    for (int k = 1; k < 4; ++k) WriteLane(O.Out[k], 0.0f);
  }
}

// Output order is the triangle, then the weights of its first, second and third corner. Each call
// moves all four outputs by one lane, so a loop must reach it exactly once per instance.
template <typename Ops>
void WriteCoordinate(Ops& O, int32_t Triangle, float B0, float B1, float B2) {
  WriteLane(O.Out[0], Triangle);
  WriteLane(O.Out[1], B0);
  WriteLane(O.Out[2], B1);
  WriteLane(O.Out[3], B2);
}

// Value into InstanceCount lanes of Out (one scratch write when unwanted).
inline void FillLanes(VmOutputOperand& Out, float Value, int32_t InstanceCount) {
  if (!Out.Wanted) {
    if (InstanceCount > 0) WriteLane(Out, Value);
    return;
  }
  // A wanted output is treated as a contiguous run of 4-byte lanes, which allows one bulk fill in
  // place of a store per instance.
  float* Lanes = reinterpret_cast<float*>(Out.Address);
  std::fill_n(Lanes, InstanceCount, Value);
  // Leaves the operand where single writes would have left it: 16 instances move it by 64 bytes.
  Out.Address += 4 * size_t(InstanceCount);
}

// The region of the mesh at Index, or null for an index the mesh lacks.
const MeshSamplingRegion* RegionAt(const SampledMesh& Mesh, int32_t Index) {
  return Index >= 0 && Index < Mesh.GetRegionCount() ? &Mesh.GetRegion(Index) : nullptr;
}

// Counts a region the mesh lacks as 0, so a stale entry in RegionIndices adds nothing to a total.
int32_t RegionTriangleCount(const SampledMesh& Mesh, int32_t Index) {
  const MeshSamplingRegion* Region = RegionAt(Mesh, Index);
  return Region ? Region->Triangles.GetCount() : 0;
}

int32_t RegionVertexCount(const SampledMesh& Mesh, int32_t Index) {
  const MeshSamplingRegion* Region = RegionAt(Mesh, Index);
  return Region ? Region->Vertices.GetCount() : 0;
}

// The triangles of the several-region set.
int32_t SeveralTriangleCount(const MeshSamplingFrame& Frame) {
  // A region listed twice counts twice. The lookups walk the same list in the same way, so
  // positions below this total match an entry.
  int32_t Total = 0;
  for (int32_t Index : Frame.Instance->RegionIndices) Total += RegionTriangleCount(*Frame.Mesh, Index);
  return Total;
}

int32_t SeveralVertexCount(const MeshSamplingFrame& Frame) {
  int32_t Total = 0;
  for (int32_t Index : Frame.Instance->RegionIndices) Total += RegionVertexCount(*Frame.Mesh, Index);
  return Total;
}

// Adds in 64 bits and caps the result, because it is handed on as a signed 32-bit lane value.
int32_t SectionTriangleTotal(const MeshLodResource& Lod) {
  int64_t Total = 0;
  for (const MeshRenderSection& Section : Lod.GetSections()) Total += Section.TriangleCount;
  return int32_t(std::min<int64_t>(Total, INT32_MAX));
}

// The instance's regions resolved once per call, in list order (a region
// the mesh lacks is empty).
struct RegionSpan {
  // Entries are positions in the level's index list, not triangle numbers; readers divide by 3, so
  // an entry of 12 means triangle 4.
  const int32_t* Triangles = nullptr;
  int32_t TriangleCount = 0;
  const int32_t* Vertices = nullptr;
  int32_t VertexCount = 0;
  // Not null once resolved: a region the mesh lacks points at the shared empty table, so the
  // weighted pick can dereference it without a test.
  const AliasSampler* Table = nullptr;
};

// The static lives until program end, so spans may keep its address.
const AliasSampler& AliasSamplerNone() {
  static const AliasSampler Empty;
  return Empty;
}

// Makes one span per list entry, including entries the mesh lacks, so Spans[J] always belongs to
// RegionIndices[J]. The spans borrow the regions' arrays and are meant for one call only.
void ResolveRegionSpans(const MeshSamplingFrame& Frame, DynArray<RegionSpan>& Out) {
  Out.Reset();
  for (int32_t Index : Frame.Instance->RegionIndices) {
    // This reference points into Out and is good only until the next AddDefaulted, which may move
    // the elements.
    RegionSpan& Span = Out[Out.AddDefaulted()];
    Span.Table = &AliasSamplerNone();
    if (const MeshSamplingRegion* Region = RegionAt(*Frame.Mesh, Index)) {
      Span = {Region->Triangles.GetData(), Region->Triangles.GetCount(), Region->Vertices.GetData(),
              Region->Vertices.GetCount(), &Region->AreaTable};
    }
  }
}

// The point on a triangle from the context generator: u1 then u2.
inline void ContextPoint(VmContext& Context, float& B0, float& B1, float& B2) {
  // The two draws are separate statements so that their order is fixed. The square root spreads
  // points evenly over the triangle's area; without it they would crowd towards the first corner.
  // With U1 = 0.25 and U2 = 0.5, R is 0.5 and the weights are 0.5, 0.25 and 0.25, which add up to
  // 1.
  const float U1 = Context.NextRandom();
  const float U2 = Context.NextRandom();
  const float R = std::sqrt(U1);
  B0 = UnitValue - R;
  B1 = (UnitValue - U2) * R;
  B2 = U2 * R;
}

// The alias pick: the test draw, then the bucket draw.
inline int32_t AliasPick(const AliasSampler& Table, VmContext& Context, const int32_t* Seeds, int32_t i) {
  // Kept in named locals because C++ does not fix the order in which call arguments are evaluated;
  // drawing inside the Pick call could swap the two values.
  const float A = VmContext::DrawUniform(Context, Seeds[0], Seeds[1], Seeds[2], i);
  const float B = VmContext::DrawUniform(Context, Seeds[0], Seeds[1], Seeds[2], i);
  return Table.Pick(A, B);
}

inline float Draw(VmContext& Context, const int32_t* Seeds, int32_t i) {
  return VmContext::DrawUniform(Context, Seeds[0], Seeds[1], Seeds[2], i);
}

// Steps the three seed inputs by one lane, so it has to run once per instance, before the draws
// that use the seeds.
template <typename Ops>
inline void ReadSeeds(Ops& O, int32_t (&Seeds)[3]) {
  for (int k = 0; k < 3; ++k) Seeds[k] = ReadIntLane(O.In[k]);
}

inline float ColorChannel(uint32_t Color, int Byte) { return float((Color >> (8 * Byte)) & 0xffu) * ColorByteScale; }
// Output j takes byte ColorByteOrder[j], counted from the lowest. The colour 0xFF804020 gives
// 0x80, 0x40, 0x20 and 0xFF, which is about 0.502, 0.251, 0.125 and 1.
constexpr int ColorByteOrder[4] = {2, 1, 0, 3};

}  // namespace

// --- Counts of the instance ----------------------------------------------------

void GetFilteredBoneCount(const MeshProvider&, VmContext& Context) {
  CountOperands O(Context);
  O.Fill(Context.InstanceCount, O.Instance ? O.Instance->FilteredBoneCount : 0);
}

void GetUnfilteredBoneCount(const MeshProvider&, VmContext& Context) {
  CountOperands O(Context);
  O.Fill(Context.InstanceCount, O.Instance ? O.Instance->UnfilteredBoneCount : 0);
}

void GetFilteredSocketCount(const MeshProvider&, VmContext& Context) {
  CountOperands O(Context);
  O.Fill(Context.InstanceCount, O.Instance ? O.Instance->SocketCount : 0);
}

void GetFilteredBoneOrSocketCount(const MeshProvider& Provider, VmContext& Context) {
  CountOperands O(Context);
  // The socket part comes from the provider's own list, not from the record's SocketCount, and is
  // added even without an instance.
  O.Fill(Context.InstanceCount, (O.Instance ? O.Instance->FilteredBoneCount : 0) + Provider.FilteredSockets.GetCount());
}

// --- Sampling-set counts and lookups --------------------------------------------

template <MeshRegionMode Mode, bool Weighted>
void GetFilteredTriangleCount(const MeshProvider&, VmContext& Context) {
  Framed<CountOperands> O(Context);
  const MeshSamplingFrame& Frame = O.Frame;
  int32_t Count = 0;
  if (Frame.HasLodData()) {
    if constexpr (Mode == MeshRegionMode::Single) {
      // The weighted form counts the entries of the area table and the other form the triangle
      // list, so the two answers differ when the table does not cover the list.
      if (Frame.Region) Count = Weighted ? Frame.Region->AreaTable.GetCount() : Frame.Region->Triangles.GetCount();
    } else if constexpr (Mode == MeshRegionMode::Several) {
      // Weighting makes no difference here: both forms add up the listed regions' triangles.
      Count = SeveralTriangleCount(Frame);
    } else {
      Count = Weighted ? Frame.Lod->GetTriangleAreaSampler().GetCount() : SectionTriangleTotal(*Frame.Lod);
    }
  }
  O.Fill(Context.InstanceCount, Count);
}

// Turns a position in the sampling set into a triangle of the level, with the centroid as the
// point on it. A negative position is taken as 0. Past the end, a single region gives its last
// entry, while the walks over several regions or over sections find no match and leave triangle 0.
template <MeshRegionMode Mode, bool Weighted>
void GetFilteredTriangle(const MeshProvider&, VmContext& Context) {
  Framed<CoordinateOperands> O(Context);
  const MeshSamplingFrame& Frame = O.Frame;
  if (!Frame.HasLodData()) return WriteMissingCoordinates(O, Context.InstanceCount);
  const MeshLodResource& Lod = *Frame.Lod;
  int32_t SetSize = 0;
  if constexpr (Mode == MeshRegionMode::Single) {
    SetSize = Frame.Region ? Frame.Region->Triangles.GetCount() : 0;
  } else if constexpr (Mode == MeshRegionMode::Several) {
    SetSize = SeveralTriangleCount(Frame);
  } else {
    SetSize = Weighted ? Frame.TriangleCount : SectionTriangleTotal(Lod);
  }
  // Beyond this test a single-region set is known to have a region, and Last is at least 0, so the
  // dereference and the clamp below are valid.
  if (SetSize <= 0 || Frame.TriangleCount <= 0) return WriteMissingCoordinates(O, Context.InstanceCount);
  const int32_t Last = Frame.TriangleCount - 1;
  // The bits of the float nearest to one third, about 0.33333334.
  const float Third = std::bit_cast<float>(0x3eaaaaabu);
  DynArray<RegionSpan> Spans;
  if constexpr (Mode == MeshRegionMode::Several) ResolveRegionSpans(Frame, Spans);
  // Locals: the output stores may alias any object, but not these.
  const RegionSpan* const SpanBegin = Spans.GetData();
  const RegionSpan* const SpanEnd = SpanBegin + Spans.GetCount();
  const int32_t* const FirstTriangles = Mode == MeshRegionMode::Single ? Frame.Region->Triangles.GetData() : nullptr;
  const int32_t InstanceCount = Context.InstanceCount;
  // Stepped in locals (a discarded output still lands in O's scratch).
  VmInputOperand In = O.In[0];
  // Only these copies advance. O.In[0] and O.Out[0] still hold their starting addresses after the
  // loop and must not be stepped again.
  VmOutputOperand Out = O.Out[0];
  for (int32_t i = 0; i < InstanceCount; ++i) {
    int32_t Index = std::max(ReadIntLane(In), 0);
    int32_t T = 0;
    if constexpr (Mode == MeshRegionMode::Single) {
      T = FirstTriangles[std::min(Index, SetSize - 1)] / 3;
    } else if constexpr (Mode == MeshRegionMode::Several) {
      // The regions act as one joined list. With regions of 10 and 5 triangles, index 12 passes
      // the first, becomes 2, and reads the third entry of the second.
      for (const RegionSpan* Span = SpanBegin; Span != SpanEnd; ++Span) {
        if (Index < Span->TriangleCount) {
          T = Span->Triangles[Index] / 3;
          break;
        }
        Index -= Span->TriangleCount;
      }
    } else if constexpr (Weighted) {
      // The weighted whole-level set is the level's triangles in order, so the position is already
      // the triangle number; the clamp below bounds it.
      T = Index;
    } else {
      // Same walk over the sections, in unsigned arithmetic to match their counts; Index is
      // already at least 0. With a first section of 100 triangles and a second whose FirstIndex is
      // 600, index 105 leaves 5 and gives triangle 200 + 5 = 205.
      uint32_t Remaining = uint32_t(Index);
      for (const MeshRenderSection& Section : Lod.GetSections()) {
        if (Remaining < Section.TriangleCount) {
          T = int32_t(Section.FirstIndex / 3 + Remaining);
          break;
        }
        Remaining -= Section.TriangleCount;
      }
    }
    // Keeps the result inside the level even if a region entry or a section points past the index
    // list.
    WriteLane(Out, std::clamp(T, 0, Last));
  }
  // The centroid weights, the same for every instance.
  for (int k = 1; k < 4; ++k) FillLanes(O.Out[k], Third, InstanceCount);
}

template <MeshRegionMode Mode>
void GetFilteredVertexCount(const MeshProvider&, VmContext& Context) {
  Framed<CountOperands> O(Context);
  const MeshSamplingFrame& Frame = O.Frame;
  int32_t Count = 0;
  if (Frame.HasLodData()) {
    if constexpr (Mode == MeshRegionMode::Single) {
      Count = Frame.Region ? Frame.Region->Vertices.GetCount() : 0;
    } else if constexpr (Mode == MeshRegionMode::Several) {
      Count = SeveralVertexCount(Frame);
    } else {
      Count = Frame.Lod->GetVertexCount();
    }
  }
  O.Fill(Context.InstanceCount, Count);
}

// Turns a position in the sampling set into a vertex number. A single region clamps the position
// at both ends; with several regions a position past the last one leaves vertex 0.
template <MeshRegionMode Mode>
void GetFilteredVertex(const MeshProvider&, VmContext& Context) {
  Framed<IndexOperands> O(Context);
  const MeshSamplingFrame& Frame = O.Frame;
  if (!Frame.HasLodData()) return O.Fill(Context.InstanceCount, int32_t(-1));
  if constexpr (Mode == MeshRegionMode::WholeLod) {
    // For the whole level, position and vertex number are the same thing, so the input is passed
    // through without a range check.
    for (int32_t i = 0; i < Context.InstanceCount; ++i) WriteLane(O.Out[0], ReadIntLane(O.In[0]));
    return;
  }
  const int32_t SetSize =
      Mode == MeshRegionMode::Single ? (Frame.Region ? Frame.Region->Vertices.GetCount() : 0) : SeveralVertexCount(Frame);
  // A missing single region has size 0 and leaves here, so Frame.Region can be dereferenced in the
  // loop.
  if (SetSize <= 0) return O.Fill(Context.InstanceCount, int32_t(-1));
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    int32_t Index = std::max(ReadIntLane(O.In[0]), 0);
    int32_t Vertex = 0;
    if constexpr (Mode == MeshRegionMode::Single) {
      Vertex = Frame.Region->Vertices[std::min(Index, SetSize - 1)];
    } else {
      for (int32_t RegionIndex : Frame.Instance->RegionIndices) {
        const MeshSamplingRegion* Region = RegionAt(*Frame.Mesh, RegionIndex);
        const int32_t Count = Region ? Region->Vertices.GetCount() : 0;
        // Index is at least 0, so this cannot hold for a missing region with Count 0; Region is
        // therefore not null inside the branch.
        if (Index < Count) {
          Vertex = Region->Vertices[Index];
          break;
        }
        Index -= Count;
      }
    }
    WriteLane(O.Out[0], Vertex);
  }
}

// Mode does not affect the answer: the triangle is compared with the index list of the whole
// level, not with the chosen regions.
template <MeshRegionMode Mode>
void IsValidTriangle(const MeshProvider&, VmContext& Context) {
  Framed<TriangleTestOperands> O(Context);
  const MeshSamplingFrame& Frame = O.Frame;
  if (!Frame.HasLodData()) return O.Fill(Context.InstanceCount, VmFalse);
  // Held in 64 bits, like T below, because three times a large 32-bit triangle number would
  // overflow. With 12 indices, triangle 3 ends at index 11 and passes, while triangle 4 would end
  // at 14 and fails.
  const int64_t IndexCount = Frame.Lod->GetIndexSource().GetIndexCount();
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const int64_t T = ReadIntLane(O.In[0]);
    // The weights are not tested; they are read only to step their operands.
    for (int k = 1; k < 4; ++k) ReadIntLane(O.In[k]);
    WriteLane(O.Out[0], 3 * T + 2 < IndexCount ? VmTrue : VmFalse);
  }
}

// As with triangles, Mode plays no part: the limit is the level's vertex count, or 0 when the
// level's data may not be read.
template <MeshRegionMode Mode>
void IsValidFilteredVertex(const MeshProvider&, VmContext& Context) {
  Framed<IndexOperands> O(Context);
  const MeshSamplingFrame& Frame = O.Frame;
  const int32_t Count = Frame.HasLodData() ? Frame.Lod->GetVertexCount() : 0;
  for (int32_t i = 0; i < Context.InstanceCount; ++i) WriteLane(O.Out[0], ReadIntLane(O.In[0]) < Count ? VmTrue : VmFalse);
}

// --- Random picks over the sampling set -----------------------------------------

template <MeshRegionMode Mode>
void GetRandomFilteredVertex(const MeshProvider&, VmContext& Context) {
  Framed<RandomOperands> O(Context);
  const MeshSamplingFrame& Frame = O.Frame;
  if (!Frame.HasLodData()) return O.Fill(Context.InstanceCount, int32_t(-1));
  int32_t SetSize = 0;
  if constexpr (Mode == MeshRegionMode::Single) {
    SetSize = Frame.Region ? Frame.Region->Vertices.GetCount() : 0;
  } else if constexpr (Mode == MeshRegionMode::Several) {
    SetSize = SeveralVertexCount(Frame);
  } else {
    SetSize = Frame.Lod->GetVertexCount();
  }
  // A positive total also proves that RegionIndices is not empty, so the region pick below has
  // something to choose from.
  if (SetSize <= 0) return O.Fill(Context.InstanceCount, int32_t(-1));
  int32_t Seeds[3];
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    ReadSeeds(O, Seeds);
    int32_t Vertex = -1;
    if constexpr (Mode == MeshRegionMode::Single) {
      Vertex = Frame.Region->Vertices[ScaledPick(SetSize, Draw(Context, Seeds, i))];
    } else if constexpr (Mode == MeshRegionMode::Several) {
      // The region is chosen first, each list entry being equally likely, and then a vertex within
      // it. Vertices of small regions therefore come up more often: with regions of 10 and 1000
      // vertices, one vertex has a chance of 1 in 20 or 1 in 2000.
      const DynArray<int32_t>& List = Frame.Instance->RegionIndices;
      const MeshSamplingRegion* Region = RegionAt(*Frame.Mesh, List[ScaledPick(List.GetCount(), Draw(Context, Seeds, i))]);
      // Drawn before the region is tested, so an instance uses two draws whether or not its region
      // has vertices.
      const float D2 = Draw(Context, Seeds, i);
      // A region without vertices in a set that has some: nothing to give.
      if (Region && !Region->Vertices.IsEmpty()) Vertex = Region->Vertices[ScaledPick(Region->Vertices.GetCount(), D2)];
    } else {
      Vertex = ScaledPick(SetSize, Draw(Context, Seeds, i));
    }
    WriteLane(O.Out[0], Vertex);
  }
}

// Picks a triangle with draws made from the instance's seeds, then a point on it from the
// context's own generator. The weighted forms use alias tables, which take two draws per choice
// instead of one.
template <MeshRegionMode Mode, bool Weighted>
void GetRandomFilteredTriangle(const MeshProvider&, VmContext& Context) {
  Framed<RandomCoordinateOperands> O(Context);
  const MeshSamplingFrame& Frame = O.Frame;
  if (!Frame.HasLodData()) return WriteMissingCoordinates(O, Context.InstanceCount);
  const MeshLodResource& Lod = *Frame.Lod;
  const DynArray<int32_t>& List = Frame.Instance->RegionIndices;
  // What every pick of this member draws from must hold something.
  bool Usable = false;
  // For a single region this settles the matter. For several regions, and for unweighted sections,
  // it covers only the first choice: the region or section then picked may still be empty, which
  // the loop reports as T = -1.
  if constexpr (Mode == MeshRegionMode::Single) {
    Usable = Frame.Region && (Weighted ? !Frame.Region->AreaTable.IsEmpty() : !Frame.Region->Triangles.IsEmpty());
  } else if constexpr (Mode == MeshRegionMode::Several) {
    Usable = Weighted ? !Frame.Instance->RegionAreaSampler.Table.IsEmpty() : SeveralTriangleCount(Frame) > 0;
  } else {
    Usable = Weighted ? !Lod.GetTriangleAreaSampler().IsEmpty() : Lod.GetSectionCount() > 0;
  }
  if (!Usable) return WriteMissingCoordinates(O, Context.InstanceCount);
  DynArray<RegionSpan> Spans;
  if constexpr (Mode == MeshRegionMode::Several) ResolveRegionSpans(Frame, Spans);
  // Used for a position outside Spans. Its table is empty rather than null, so such a pick still
  // goes through the same draws as the others.
  const RegionSpan NoRegion{nullptr, 0, nullptr, 0, &AliasSamplerNone()};
  int32_t Seeds[3];
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    ReadSeeds(O, Seeds);
    int32_t T = -1;
    if constexpr (Mode == MeshRegionMode::Single) {
      const MeshSamplingRegion& Region = *Frame.Region;
      // K indexes Triangles without a further check, so the region's area table must not have more
      // entries than the region has triangles.
      const int32_t K = Weighted ? AliasPick(Region.AreaTable, Context, Seeds, i)
                                 : ScaledPick(Region.Triangles.GetCount(), Draw(Context, Seeds, i));
      T = Region.Triangles[K] / 3;
    } else if constexpr (Mode == MeshRegionMode::Several) {
      int32_t J = 0;
      if constexpr (Weighted) {
        J = AliasPick(Frame.Instance->RegionAreaSampler.Table, Context, Seeds, i);
      } else {
        J = ScaledPick(List.GetCount(), Draw(Context, Seeds, i));
      }
      // An alias table over the regions may name a position the list lacks
      // when the list changed after it was built: that pick has no region.
      const RegionSpan& Span = uint32_t(J) < uint32_t(Spans.GetCount()) ? Spans[J] : NoRegion;
      if constexpr (Weighted) {
        const int32_t K = AliasPick(*Span.Table, Context, Seeds, i);
        // The range test covers a region with an empty table and one whose table is longer than
        // its triangle list; both leave T at -1.
        if (K >= 0 && K < Span.TriangleCount) T = Span.Triangles[K] / 3;
      } else {
        // Taken even when the region is empty, so the number of draws does not depend on which
        // region was picked.
        const float D2 = Draw(Context, Seeds, i);
        if (Span.TriangleCount > 0) T = Span.Triangles[ScaledPick(Span.TriangleCount, D2)] / 3;
      }
    } else if constexpr (Weighted) {
      T = AliasPick(Lod.GetTriangleAreaSampler(), Context, Seeds, i);
    } else {
      // Sections are equally likely whatever their size, so triangles of small sections come up
      // more often. A section with FirstIndex 300 starts at triangle 100, and a pick of 7 within
      // it gives 107.
      const MeshRenderSection& Section = Lod.GetSections()[ScaledPick(Lod.GetSectionCount(), Draw(Context, Seeds, i))];
      const float D2 = Draw(Context, Seeds, i);
      T = Section.TriangleCount == 0 ? -1
                                     : int32_t(Section.FirstIndex / 3u) + ScaledPick(int32_t(Section.TriangleCount), D2);
    }
    // This path skips ContextPoint, so an instance without a triangle takes nothing from the
    // context's generator.
    if (T < 0) {
      // The chosen part of the set has no triangle: the missing-data value.
      WriteCoordinate(O, -1, 0.0f, 0.0f, 0.0f);
      continue;
    }
    float B0, B1, B2;
    ContextPoint(Context, B0, B1, B2);
    WriteCoordinate(O, T, B0, B1, B2);
  }
}

// --- Bones and sockets ----------------------------------------------------------

namespace {

// The excluded-bone draw over Count bones with Excluded left out; false
// when there is nothing to draw from.
struct ExcludedBoneDraw {
  int32_t N = 0;
  int32_t Excluded = -1;
  // A negative ExcludedBone means that no bone is left out; otherwise the draw covers one value
  // fewer than Count.
  ExcludedBoneDraw(int32_t Count, int32_t ExcludedBone) : N(ExcludedBone >= 0 ? Count - 1 : Count), Excluded(ExcludedBone) {}
  // Callers test this before Pick. One bone with an exclusion set gives N = 0, and there is then
  // no range to scale a draw to.
  bool Empty() const { return N < 1; }
  int32_t Pick(float R) const {
    const int32_t U = ScaledPick(N, R);
    return U == Excluded ? Excluded + 1 : U;
  }
};

// Makes one seeded draw per instance and stores what Make returns for it. Make must return
// int32_t, since its return type decides how the lane is written. The lambdas capture locals by
// reference, which holds because they run before the caller returns.
template <typename Body>
void ForEachDraw(RandomOperands& O, VmContext& Context, Body&& Make) {
  int32_t Seeds[3];
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    ReadSeeds(O, Seeds);
    WriteLane(O.Out[0], Make(Draw(Context, Seeds, i)));
  }
}

}  // namespace

// Needs only the mesh; the level's data does not have to be readable.
void GetBoneCount(const MeshProvider&, VmContext& Context) {
  CountOperands O(Context);
  O.Fill(Context.InstanceCount, O.Instance && O.Instance->Mesh ? O.Instance->Mesh->GetTotalBoneCount() : 0);
}

void IsValidBone(const MeshProvider&, VmContext& Context) {
  IndexOperands O(Context);
  // Without a mesh the count is 0, so no bone number passes the test.
  const int32_t T = O.Instance && O.Instance->Mesh ? O.Instance->Mesh->GetTotalBoneCount() : 0;
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const int32_t Bone = ReadIntLane(O.In[0]);
    WriteLane(O.Out[0], Bone >= 0 && Bone < T ? VmTrue : VmFalse);
  }
}

namespace {

// The bone table entry at Position, or -1 when the table lacks it (the
// table and its counts are the initialisation's; they should agree).
inline int32_t BoneTableEntry(const MeshInstanceData& Instance, int32_t Position) {
  // The 16-bit entry is widened first, so -1 cannot collide with a bone number.
  return Instance.BoneTable.IsValidIndex(Position) ? int32_t(Instance.BoneTable[Position]) : -1;
}

}  // namespace

void GetFilteredBone(const MeshProvider&, VmContext& Context) {
  IndexOperands O(Context);
  const int32_t F = O.Instance ? O.Instance->FilteredBoneCount : 0;
  if (F <= 0) return O.Fill(Context.InstanceCount, int32_t(-1));
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    // Positions outside the filtered part are clamped to its ends: with F = 4, position 9 reads
    // entry 3.
    WriteLane(O.Out[0], BoneTableEntry(*O.Instance, std::clamp(ReadIntLane(O.In[0]), 0, F - 1)));
  }
}

void GetUnfilteredBone(const MeshProvider&, VmContext& Context) {
  IndexOperands O(Context);
  const int32_t U = O.Instance ? O.Instance->UnfilteredBoneCount : 0;
  if (U <= 0) return O.Fill(Context.InstanceCount, int32_t(-1));
  const int32_t F = O.Instance->FilteredBoneCount;
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const int32_t K = std::clamp(ReadIntLane(O.In[0]), 0, U - 1);
    // The table holds the F filtered bones first and the others after them, so with F = 3 position
    // 1 reads entry 4. With no filtered bones the table is not used, and the position itself is
    // the bone number.
    WriteLane(O.Out[0], F != 0 ? BoneTableEntry(*O.Instance, F + K) : K);
  }
}

void GetFilteredSocket(const MeshProvider& Provider, VmContext& Context) {
  IndexOperands O(Context);
  const int32_t S = Provider.FilteredSockets.GetCount();
  if (S == 0 || !O.Instance) return O.Fill(Context.InstanceCount, int32_t(-1));
  const int32_t B = O.Instance->SocketIndexBase;
  // Sockets are numbered from SocketIndexBase: with a base of 60 and 4 sockets, position 9 is
  // clamped to 3 and gives 63.
  for (int32_t i = 0; i < Context.InstanceCount; ++i) WriteLane(O.Out[0], B + std::clamp(ReadIntLane(O.In[0]), 0, S - 1));
}

void GetFilteredBoneOrSocket(const MeshProvider& Provider, VmContext& Context) {
  IndexOperands O(Context);
  const int32_t F = O.Instance ? O.Instance->FilteredBoneCount : 0;
  const int32_t S = Provider.FilteredSockets.GetCount();
  if (F + S <= 0 || !O.Instance) return O.Fill(Context.InstanceCount, int32_t(-1));
  const int32_t B = O.Instance->SocketIndexBase;
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    // A negative index would address before the table: taken as 0.
    const int32_t Index = std::max(ReadIntLane(O.In[0]), 0);
    // Positions below F are bones from the table and the rest are sockets. With F = 3 and a base
    // of 60, position 1 reads table entry 1 and position 4 gives socket number 61.
    WriteLane(O.Out[0], Index < F ? BoneTableEntry(*O.Instance, Index) : B + (Index - F));
  }
}

void GetRandomBone(const MeshProvider&, VmContext& Context) {
  RandomOperands O(Context);
  const int32_t Excluded = O.Instance ? O.Instance->ExcludedBoneIndex : -1;
  // Without a mesh the draw runs over one value: 0, or 1 when bone 0 is
  // excluded.
  const ExcludedBoneDraw Bones = O.Instance && O.Instance->Mesh
                                     ? ExcludedBoneDraw(O.Instance->Mesh->GetTotalBoneCount(), Excluded)
                                     : ExcludedBoneDraw(Excluded >= 0 ? 2 : 1, Excluded);
  // True for a mesh without bones, and for a mesh with a single bone while an exclusion is set.
  if (Bones.Empty()) return O.Fill(Context.InstanceCount, int32_t(-1));
  ForEachDraw(O, Context, [&](float R) { return Bones.Pick(R); });
}

void GetRandomFilteredBone(const MeshProvider&, VmContext& Context) {
  RandomOperands O(Context);
  const int32_t F = O.Instance ? O.Instance->FilteredBoneCount : 0;
  if (F <= 0) return O.Fill(Context.InstanceCount, int32_t(-1));
  ForEachDraw(O, Context, [&](float R) { return BoneTableEntry(*O.Instance, ScaledPick(F, R)); });
}

void GetRandomUnfilteredBone(const MeshProvider&, VmContext& Context) {
  RandomOperands O(Context);
  const int32_t U = O.Instance ? O.Instance->UnfilteredBoneCount : 0;
  if (U <= 0) return O.Fill(Context.InstanceCount, int32_t(-1));
  const int32_t F = O.Instance->FilteredBoneCount;
  // With a filter the unfiltered bones are read from the table, after the F filtered ones, and
  // ExcludedBoneIndex is not consulted on this path.
  if (F != 0) {
    return ForEachDraw(O, Context, [&](float R) { return BoneTableEntry(*O.Instance, F + ScaledPick(U, R)); });
  }
  // Without a filter the draw gives a bone number directly, so the exclusion has to be applied
  // here.
  const ExcludedBoneDraw Bones(U, O.Instance->ExcludedBoneIndex);
  if (Bones.Empty()) return O.Fill(Context.InstanceCount, int32_t(-1));
  ForEachDraw(O, Context, [&](float R) { return Bones.Pick(R); });
}

void GetRandomFilteredSocket(const MeshProvider& Provider, VmContext& Context) {
  RandomOperands O(Context);
  const int32_t S = Provider.FilteredSockets.GetCount();
  if (S == 0 || !O.Instance) return O.Fill(Context.InstanceCount, int32_t(-1));
  const int32_t B = O.Instance->SocketIndexBase;
  ForEachDraw(O, Context, [&](float R) { return B + ScaledPick(S, R); });
}

void GetRandomFilteredBoneOrSocket(const MeshProvider& Provider, VmContext& Context) {
  RandomOperands O(Context);
  const int32_t F = O.Instance ? O.Instance->FilteredBoneCount : 0;
  const int32_t S = Provider.FilteredSockets.GetCount();
  if (F + S <= 0 || !O.Instance) return O.Fill(Context.InstanceCount, int32_t(-1));
  const int32_t B = O.Instance->SocketIndexBase;
  ForEachDraw(O, Context, [&](float R) {
    // One draw covers bones and sockets together, each equally likely. With F = 3, S = 2 and a
    // base of 60, picks 0 to 2 read the table, and 3 and 4 give 60 and 61.
    const int32_t J = ScaledPick(F + S, R);
    return J < F ? BoneTableEntry(*O.Instance, J) : B + (J - F);
  });
}

// Gives a sampled socket's translation (outputs 0 to 2), rotation (3 to 6) and scale (7 to 9), as
// stored or, when the second input is not 0, carried through the instance's current matrix.
// Without sockets the result is a zero translation, the default rotation and a scale of 1.
void GetFilteredSocketTransform(const MeshProvider&, VmContext& Context) {
  SelectionOperands<2, 10> O(Context);
  // Masking with 1 keeps the index inside the two buffers whatever the counter holds.
  const DynArray<Transform>* Sockets = O.Instance ? &O.Instance->SocketTransforms[O.Instance->SocketBufferIndex & 1u] : nullptr;
  const int32_t N = Sockets ? Sockets->GetCount() : 0;
  if (N == 0) {
    for (int32_t i = 0; i < Context.InstanceCount; ++i) {
      for (int k = 0; k < 3; ++k) WriteLane(O.Out[k], 0.0f);
      WriteLane(O.Out[3], DefaultRotation.x);
      WriteLane(O.Out[4], DefaultRotation.y);
      WriteLane(O.Out[5], DefaultRotation.z);
      WriteLane(O.Out[6], DefaultRotation.w);
      for (int k = 7; k < 10; ++k) WriteLane(O.Out[k], 1.0f);
    }
    return;
  }
  const Matrix44& M = O.Instance->CurrentMatrix;
  Quaternion R = DefaultRotation;
  // The rotation is extracted once for the whole call, and only if one of its lanes is wanted.
  // Otherwise R stays at its default, and the product made from it reaches only unwanted outputs.
  if (O.Out[3].Wanted | O.Out[4].Wanted | O.Out[5].Wanted | O.Out[6].Wanted) Matrix44ExtractRotation(M, R);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const Transform& Socket = (*Sockets)[std::clamp(ReadIntLane(O.In[0]), 0, N - 1)];
    const bool World = ReadIntLane(O.In[1]) != 0;
    Vector3 T{Socket.Translation.x, Socket.Translation.y, Socket.Translation.z};
    Vector3 S{Socket.Scale.x, Socket.Scale.y, Socket.Scale.z};
    Quaternion H = Socket.Rotation;
    if (World) {
      T = Matrix44TransformPosition(M, T);
      S = Matrix44TransformVector(M, S);  // a direction: it carries the matrix's rotation
      // The matrix's rotation is the left factor; quaternion products do not commute, so swapping
      // the two changes the result.
      H = QuaternionProduct(R, H);
    }
    WriteVectorLanes(O.Out, T);
    WriteQuaternionLanes(O.Out + 3, H);
    WriteVectorLanes(O.Out + 7, S);
  }
}

// --- The whole level -----------------------------------------------------------

void GetRandomTriangle(const MeshProvider&, VmContext& Context) {
  Framed<RandomCoordinateOperands> O(Context);
  const MeshSamplingFrame& Frame = O.Frame;
  if (!Frame.HasLodData()) return WriteMissingCoordinates(O, Context.InstanceCount);
  const MeshLodInfo* Info = Frame.Mesh->GetLodInfo(Frame.LodIndex);
  const AliasSampler& Weighted = Frame.Lod->GetTriangleAreaSampler();
  // A level without info, without the weighting flag or with an empty table falls back to an even
  // pick over the T whole triangles.
  const bool UseWeighted = Info && Info->AreaWeightedSampling && Weighted.GetCount() > 0;
  const int32_t T = Frame.Lod->GetIndexSource().GetIndexCount() / 3;
  if (!UseWeighted && T < 1) {
    // No triangle: every wanted lane gets all bits set.
    for (int32_t i = 0; i < Context.InstanceCount; ++i) {
      for (VmInputOperand& Input : O.In) ReadIntLane(Input);
      // Unlike WriteMissingCoordinates, this stores integer -1 in the weights as well, so read as
      // floats they are not numbers.
      for (VmOutputOperand& Output : O.Out) WriteLane(Output, int32_t(-1));
    }
    return;
  }
  int32_t Seeds[3];
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    ReadSeeds(O, Seeds);
    const int32_t Triangle = UseWeighted ? AliasPick(Weighted, Context, Seeds, i) : ScaledPick(T, Draw(Context, Seeds, i));
    float V, W;
    // The pair comes back as W and then V, and V is the one under the root. Unlike
    // GetRandomFilteredTriangle, the point also comes from the seeds and not from the context's
    // generator. With V = 0.64 and W = 0.5, R is 0.8 and the weights are 0.2, 0.4 and 0.4.
    VmContext::DrawUniformPair(Context, Seeds[0], Seeds[1], Seeds[2], i, W, V);
    const float R = std::sqrt(V);
    WriteCoordinate(O, Triangle, UnitValue - R, (UnitValue - W) * R, W * R);
  }
}

namespace {

// The level's vertex count when its data may be read, else 0.
int32_t ReadableVertexCount(const MeshInstanceData* Instance) {
  // Resolves a temporary frame for members that need nothing else from it and therefore decode
  // plain operands.
  MeshSamplingFrame Frame;
  ResolveMeshSamplingFrame(Instance, Frame);
  return Frame.HasLodData() ? Frame.Lod->GetVertexCount() : 0;
}

}  // namespace

void GetRandomVertex(const MeshProvider&, VmContext& Context) {
  RandomOperands O(Context);
  const int32_t C = ReadableVertexCount(O.Instance);
  if (C <= 0) return O.Fill(Context.InstanceCount, int32_t(-1));
  ForEachDraw(O, Context, [&](float D) { return ScaledPick(C, D); });
}

void IsValidVertex(const MeshProvider&, VmContext& Context) {
  IndexOperands O(Context);
  const int32_t C = ReadableVertexCount(O.Instance);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) WriteLane(O.Out[0], ReadIntLane(O.In[0]) < C ? VmTrue : VmFalse);
}

// --- Colours and counts --------------------------------------------------------

bool HasVertexColors(const MeshInstanceData& Instance) {
  // Asks only whether the level holds colours; it does not look at LodDataReadable.
  const MeshLodResource* Lod = Instance.Mesh ? Instance.Mesh->GetLod(Instance.LodIndex) : nullptr;
  return Lod && Lod->GetColorCount() != 0;
}

namespace {

// Null covers a missing instance, mesh or level and a level without colours, so callers need one
// test to choose white.
const MeshLodResource* ColorLod(const MeshInstanceData* Instance) {
  const MeshLodResource* Lod = Instance && Instance->Mesh ? Instance->Mesh->GetLod(Instance->LodIndex) : nullptr;
  return Lod && Lod->GetColorCount() > 0 ? Lod : nullptr;
}

}  // namespace

void GetTriangleColor(const MeshProvider&, VmContext& Context) {
  TriangleColorOperands O(Context);
  const MeshLodResource* Lod = ColorLod(O.Instance);
  // The division drops an incomplete last triangle: 14 indices make 4 triangles, so Last is 3.
  // Fewer than 3 indices give -1.
  const int32_t Last = Lod ? Lod->GetIndexSource().GetIndexCount() / 3 - 1 : -1;
  // A level without a whole triangle (or without colours) is white.
  if (Last < 0) return O.Fill(Context.InstanceCount, 1.0f);
  const MeshIndexSource& Indices = Lod->GetIndexSource();
  const uint32_t* Colors = Lod->GetColors();
  // The colour list may be shorter than the vertex list, so a corner beyond it uses the last
  // colour.
  const int32_t LastColor = Lod->GetColorCount() - 1;
  const float K = ColorByteScale;
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const int32_t T = std::clamp(ReadIntLane(O.In[0]), 0, Last);
    const float W0 = ReadFloatLane(O.In[1]), W1 = ReadFloatLane(O.In[2]), W2 = ReadFloatLane(O.In[3]);
    const uint32_t A = Colors[std::min(Indices.GetIndex(3 * T), LastColor)];
    const uint32_t B = Colors[std::min(Indices.GetIndex(3 * T + 1), LastColor)];
    const uint32_t C = Colors[std::min(Indices.GetIndex(3 * T + 2), LastColor)];
    for (int j = 0; j < 4; ++j) {
      const int Byte = ColorByteOrder[j];
      const float Aj = float((A >> (8 * Byte)) & 0xffu), Bj = float((B >> (8 * Byte)) & 0xffu);
      const float Cj = float((C >> (8 * Byte)) & 0xffu);
      // Blends one channel by the corner weights: bytes 255, 0 and 0 with weights 0.5, 0.25 and
      // 0.25 give 0.5. The weights are used as given, neither clamped nor normalised. The order of
      // the additions affects the last bits of the result, so rearranging them can change it.
      WriteLane(O.Out[j], (W1 * (K * Bj) + W0 * (K * Aj)) + W2 * (K * Cj));
    }
  }
}

// Answers without looking at the mesh, but still decodes and steps the same operands as
// GetTriangleColor, so either can take the same call.
void GetTriangleColorWhite(const MeshProvider&, VmContext& Context) {
  TriangleColorOperands O(Context);
  O.Fill(Context.InstanceCount, 1.0f);
}

void GetVertexColor(const MeshProvider&, VmContext& Context) {
  VertexColorOperands O(Context);
  const MeshLodResource* Lod = ColorLod(O.Instance);
  // Limited by the shorter of the two lists: with 100 vertices and 80 colours, Last is 79.
  const int32_t Last = Lod ? std::min(Lod->GetVertexCount(), Lod->GetColorCount()) - 1 : -1;
  // A level without vertices (or without colours) is white.
  if (Last < 0) return O.Fill(Context.InstanceCount, 1.0f);
  const uint32_t* Colors = Lod->GetColors();
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const uint32_t Color = Colors[std::clamp(ReadIntLane(O.In[0]), 0, Last)];
    for (int j = 0; j < 4; ++j) WriteLane(O.Out[j], ColorChannel(Color, ColorByteOrder[j]));
  }
}

// Has the same operands as GetVertexColor and gives 1 in all four channels.
void GetVertexColorWhite(const MeshProvider&, VmContext& Context) {
  VertexColorOperands O(Context);
  O.Fill(Context.InstanceCount, 1.0f);
}

void GetTriangleCount(const MeshProvider&, VmContext& Context) {
  Framed<CountOperands> O(Context);
  const MeshSamplingFrame& Frame = O.Frame;
  // Counts whole triangles of the index list, whereas the unweighted GetFilteredTriangleCount adds
  // up the sections.
  O.Fill(Context.InstanceCount, Frame.HasLodData() ? Frame.Lod->GetIndexSource().GetIndexCount() / 3 : 0);
}

void GetVertexCount(const MeshProvider&, VmContext& Context) {
  CountOperands O(Context);
  O.Fill(Context.InstanceCount, ReadableVertexCount(O.Instance));
}

// The members the binders name.
#define MESH_REGION_MEMBERS(Function)                                                      \
  template void Function<MeshRegionMode::Single>(const MeshProvider&, VmContext&);         \
  template void Function<MeshRegionMode::Several>(const MeshProvider&, VmContext&);        \
  template void Function<MeshRegionMode::WholeLod>(const MeshProvider&, VmContext&);
#define MESH_WEIGHTED_MEMBERS(Function)                                                     \
  template void Function<MeshRegionMode::Single, true>(const MeshProvider&, VmContext&);    \
  template void Function<MeshRegionMode::Single, false>(const MeshProvider&, VmContext&);   \
  template void Function<MeshRegionMode::Several, true>(const MeshProvider&, VmContext&);   \
  template void Function<MeshRegionMode::Several, false>(const MeshProvider&, VmContext&);  \
  template void Function<MeshRegionMode::WholeLod, true>(const MeshProvider&, VmContext&);  \
  template void Function<MeshRegionMode::WholeLod, false>(const MeshProvider&, VmContext&);
// The templates are defined in this source, so other units can link only to the combinations
// created here. A new templated member needs a line in this list, and a new region mode a line in
// both macros. The macros supply their own semicolons.
MESH_WEIGHTED_MEMBERS(GetFilteredTriangleCount)
MESH_WEIGHTED_MEMBERS(GetFilteredTriangle)
MESH_WEIGHTED_MEMBERS(GetRandomFilteredTriangle)
MESH_REGION_MEMBERS(GetFilteredVertexCount)
MESH_REGION_MEMBERS(GetFilteredVertex)
MESH_REGION_MEMBERS(IsValidTriangle)
MESH_REGION_MEMBERS(IsValidFilteredVertex)
MESH_REGION_MEMBERS(GetRandomFilteredVertex)
#undef MESH_REGION_MEMBERS
#undef MESH_WEIGHTED_MEMBERS
