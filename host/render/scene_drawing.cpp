/*
 * Gathers what is drawn in one frame and holds it until that frame ends. DynamicMeshBuilder builds
 * triangles and hands them to a RenderBatchCollector, which also takes world-space lines, pointers
 * to render batches, and objects to destroy later; CollisionElementSet draws its shapes through
 * both. The collector's batch pool, object allocator and read buffer keep their blocks from frame
 * to frame, so its EndFrame, called by the render frame's end listener, ends the life of what they
 * handed out. Beside this stand the view's matrices and platform queries, the relevance bit mask
 * and the sort service's registry of key writers.
 */
#include "host/render/scene_drawing.h"

#include <cmath>
#include <cstring>

#include "core/math/color_math.h"
#include "core/memory.h"
#include "core/math/matrix_math.h"
#include "core/math/quaternion_math.h"
#include "core/math/scalar_math.h"
#include "core/math/transform_math.h"
#include "core/math/vector_math.h"
#include "host/render/platform_features.h"
#include "host/render/render_frame.h"

// ---------------------------------------------------------------------------
// Views

SceneView::SceneView()
    : ViewMatrix(DefaultMatrix), ProjectionMatrix(DefaultMatrix), ViewProjectionMatrix(DefaultMatrix) {
  FeatureLevel = StandInFeatureLevel;
  ShaderPlatform = GetCurrentShaderPlatform();
  ShowFlags.Set(ViewShowFlag::Geometry, true);
  ShowFlags.Set(ViewShowFlag::Sprites, true);
  ShowFlags.Set(ViewShowFlag::Shadows, true);
}

// The product is stored, not computed on reading, so a view whose matrices are written one by one
// keeps a stale ViewProjectionMatrix.
void SceneView::SetMatrices(const Matrix44& View, const Matrix44& Projection) {
  ViewMatrix = View;
  ProjectionMatrix = Projection;
  ViewProjectionMatrix = View * Projection;
}

int32_t CurrentShaderPlatform = PlatformCodeStandIn;
uint64_t PlatformFamilyWithoutBufferViews = 0x4C45474143593000ull;  // "LEGACY0"
uint64_t PlatformFamilyWithBufferViews = 0x4D4F4445524E3000ull;     // "MODERN0"

int32_t GetCurrentShaderPlatform() { return CurrentShaderPlatform; }

uint8_t GpuSceneFeatureByte = 1;

// Three gates must all be open: the feature byte, bit 19 of the platform's capability entry, and
// the platform's own bit in EnabledPlatformMask. A platform without an entry answers false.
bool IsEagerTrackUpdateEnabled() {
  const int32_t Platform = GetCurrentShaderPlatform();
  const PlatformCapabilityEntry* Entry = FindPlatformCapabilityEntry(uint32_t(Platform));
  if (GpuSceneFeatureByte == 0 || !Entry || (Entry->CapabilityFlags & (1u << 19)) == 0) return false;
  // The range test comes before the shift because shifting by a negative count, or by the full
  // width of the mask, is undefined.
  return Platform >= 0 && Platform < 64 && ((EnabledPlatformMask >> Platform) & 1u) != 0;
}

// A negative code is refused before the cast, which would turn -1 into 4294967295 and look that
// up.
const PlatformCapabilityEntry* GetShaderPlatformEntry(int32_t Platform) {
  return Platform < 0 ? nullptr : FindPlatformCapabilityEntry(uint32_t(Platform));
}

// A platform without an entry answers 0, which a caller cannot tell from an entry whose byte is 0.
uint8_t GetShaderPlatformFlagByte(int32_t Platform) {
  const PlatformCapabilityEntry* Entry = GetShaderPlatformEntry(Platform);
  return Entry ? Entry->Further[0] : 0;
}

// ---------------------------------------------------------------------------
// Dynamic mesh builder

void DynamicMeshBuilder::Begin(int32_t InFeatureLevel) {
  FeatureLevel = InFeatureLevel;
  Vertices.Reset();
  Indices.Reset();
  Data = nullptr;
}

// Answers the index of the first vertex added, which the caller adds to its own indices: with 4
// vertices held, adding 3 answers 4 and fills places 4 to 6. When nothing is added it answers the
// current count.
int32_t DynamicMeshBuilder::AddVertices(const DynamicMeshVertex* Source, int32_t Count) {
  const int32_t First = Vertices.GetCount();
  if (Count <= 0 || !Source) return First;
  Vertices.AddUninitialized(Count);
  // A raw byte copy over uninitialised places, so DynamicMeshVertex must stay trivially copyable.
  std::memcpy(Vertices.GetData() + First, Source, size_t(Count) * sizeof(DynamicMeshVertex));
  return First;
}

void DynamicMeshBuilder::ReserveTriangles(int32_t Count) {
  if (Count > 0) Indices.Reserve(Indices.GetCount() + Count * 3);
}

// The corners must have been added before the triangle that uses them; a triangle with an index
// out of range is dropped whole. That keeps the indices in threes and inside the vertex array,
// which GetTriangle relies on without checking.
void DynamicMeshBuilder::AddTriangle(uint32_t A, uint32_t B, uint32_t C) {
  const uint32_t Count = uint32_t(Vertices.GetCount());
  if (A >= Count || B >= Count || C >= Count) return;
  Indices.Add(A);
  Indices.Add(B);
  Indices.Add(C);
}

// Can be called several times between Begin and End to draw parts of one geometry with other
// materials, ranges or views. The first call moves the arrays into Data and later calls share it,
// so vertices and triangles added after the first call do not reach these draws.
void DynamicMeshBuilder::EmitMesh(const Matrix44& LocalToWorld, const MaterialRenderProxy* Material,
                                  uint8_t DepthPriorityGroup, const DynamicMeshSettings& Settings,
                                  const DynamicMeshRange& Range, int32_t ViewIndex, RenderBatchCollector& Collector,
                                  int32_t HitProxyId) {
  if (!Data) {
    // The span's geometry is sent once, on its first draw, and kept until
    // the frame has been drawn.
    Data = &Collector.AllocateOneFrameResource<DynamicMeshData>();
    Data->Vertices = static_cast<DynArray<DynamicMeshVertex>&&>(Vertices);
    Data->Indices = static_cast<DynArray<uint32_t>&&>(Indices);
  }
  const uint32_t Triangles = uint32_t(Data->Indices.GetCount() / 3);
  CollectedMesh Mesh{ViewIndex, Data, Material, DepthPriorityGroup, Settings, Range, LocalToWorld, HitProxyId};
  // FirstIndex is rounded down to a whole triangle. With 30 indices (10 triangles), FirstIndex 24
  // gives triangle 8, and a requested count of 5 is cut to 2. A start past the end is handled
  // first, so the unsigned subtraction cannot wrap.
  const uint32_t FirstTriangle = Range.FirstIndex / 3;
  if (FirstTriangle >= Triangles)
    Mesh.Range.TriangleCount = 0;
  else if (Range.TriangleCount > Triangles - FirstTriangle)
    Mesh.Range.TriangleCount = Triangles - FirstTriangle;
  Collector.AddMesh(Mesh);
}

void DynamicMeshBuilder::End() {
  // Only the pointer is dropped: the emitted meshes still refer to the data, which the collector
  // keeps.
  Data = nullptr;
  Vertices.Reset();
  Indices.Reset();
}

// T counts from the start of the mesh's range and must be below Range.TriangleCount. With
// FirstIndex 24, T 1 reads indices 27 to 29.
void CollectedMesh::GetTriangleIndices(int32_t T, uint32_t (&Out)[3]) const {
  const uint32_t Base = (Range.FirstIndex / 3 + uint32_t(T)) * 3;
  for (int32_t C = 0; C < 3; ++C) Out[C] = Data->Indices[int32_t(Base) + C];
}

// The corners are in local space; the caller applies the mesh's LocalToWorld.
void CollectedMesh::GetTriangle(int32_t T, Vector3 (&Corners)[3]) const {
  uint32_t Indices[3];
  GetTriangleIndices(T, Indices);
  for (int32_t C = 0; C < 3; ++C) Corners[C] = Data->Vertices[int32_t(Indices[C])].Position;
}

// ---------------------------------------------------------------------------
// Render batches

void RenderBatch::Construct(RenderBatch& Batch) {
  // Pool chunks are used again, so a batch may still hold elements of an earlier frame; it
  // restarts with exactly one default element.
  Batch.Elements.Reset();
  RenderBatchElement& Element = Batch.Elements[Batch.Elements.AddDefaulted()];
  Element = RenderBatchElement();
  Batch.Factory = nullptr;
  Batch.Material = nullptr;
  Batch.LightCache = nullptr;
  Batch.LodIndex = -1;
  // Bits outside ConstructMask keep their value from the batch's previous use.
  Batch.Flags = (Batch.Flags & ~RenderBatchFlag::ConstructMask) | RenderBatchFlag::ConstructBits;
  Batch.VisualizeIndex = 0;
  Batch.SortKey = 0xffff0000u;
  Batch.HitProxy = nullptr;
  Batch.SegmentIndex = 0;
}

RenderBatchPool::~RenderBatchPool() {
  // Reset moves the chunks in use to the spare list, so the one loop below frees them all.
  Reset();
  for (RenderBatch* Chunk : SpareChunks) delete[] Chunk;
}

// Answers the index of the first batch; the following ones have consecutive indices but may lie in
// different chunks. Chunks are never moved or resized, so a pointer to a batch holds until Reset.
int32_t RenderBatchPool::TakeBatches(int32_t Count) {
  const int32_t First = Taken;
  for (int32_t I = 0; I < Count; ++I) {
    // Taken at a multiple of ChunkSize means the last chunk is full, or there is none yet. With
    // one place left and Count 2, the first batch takes that place and the second opens a chunk.
    if (Taken % ChunkSize == 0) {
      RenderBatch* Chunk = nullptr;
      if (!SpareChunks.IsEmpty()) {
        Chunk = SpareChunks.Last();
        SpareChunks.RemoveAt(SpareChunks.GetCount() - 1, 1, false);
      } else {
        Chunk = new RenderBatch[ChunkSize];
      }
      for (int32_t K = 0; K < ChunkSize; ++K) RenderBatch::Construct(Chunk[K]);
      Chunks.Add(Chunk);
    }
    ++Taken;
  }
  return First;
}

void RenderBatchPool::Reset() {
  for (RenderBatch* Chunk : Chunks) SpareChunks.Add(Chunk);
  Chunks.Reset();
  Taken = 0;
}

// ---------------------------------------------------------------------------
// Per-frame memory

FrameObjectAllocator::~FrameObjectAllocator() {
  // The registered destructors run while the blocks their objects lie in still exist.
  EndFrame();
  for (Block& Each : Blocks) FreeMemory(Each.Data);
}

void* FrameObjectAllocator::Allocate(size_t Bytes) {
  // Rounding sizes up to 16 keeps each following address 16-byte aligned: 20 bytes take 32.
  Bytes = (Bytes + 15) & ~size_t(15);
  // The search only moves forward: once a request does not fit, the rest of that block stays
  // unused until EndFrame, even for smaller requests.
  while (CurrentBlock < Blocks.GetCount()) {
    Block& Current = Blocks[CurrentBlock];
    if (Current.Size - Current.Used >= Bytes) {
      void* Result = Current.Data + Current.Used;
      Current.Used += Bytes;
      return Result;
    }
    ++CurrentBlock;
  }
  // A request larger than BlockBytes gets a block of just its own size, which later frames use
  // again like the others.
  const size_t Size = Bytes > BlockBytes ? Bytes : BlockBytes;
  auto* Data = static_cast<uint8_t*>(ReallocateMemory(nullptr, Size, 16));
  if (!Data) return nullptr;
  Blocks.Add(Block{Data, Size, Bytes});
  CurrentBlock = Blocks.GetCount() - 1;
  return Data;
}

void FrameObjectAllocator::EndFrame() {
  // Last registered goes first, so an object may still use those registered before it while it is
  // destroyed.
  for (int32_t I = Destructors.GetCount() - 1; I >= 0; --I) Destructors[I].Destroy(Destructors[I].Object);
  Destructors.Reset();
  for (Block& Each : Blocks) Each.Used = 0;
  CurrentBlock = 0;
}

DynamicReadBuffer::~DynamicReadBuffer() {
  for (Block* Each : Blocks) delete Each;
}

// Takes the first block with enough room left, looking at all of them from the start. Out is
// emptied first, so a refused request leaves no old allocation in it.
bool DynamicReadBuffer::Allocate(int32_t Count, DynamicReadAllocation& Out) {
  Out.Reset();
  if (Count <= 0) return false;
  const uint32_t Wanted = uint32_t(Count);
  Block* Found = nullptr;
  for (Block* Each : Blocks) {
    if (uint32_t(Each->Values.GetCount()) - Each->Used >= Wanted) {
      Found = Each;
      break;
    }
  }
  if (!Found) {
    Found = new Block();
    const uint32_t Size = Wanted > BlockValues ? Wanted : BlockValues;
    Found->Values.AddZeroed(int32_t(Size));
    auto* View = new DynamicReadBufferView();
    View->DestroyImmediately = 1;
    // The view borrows the block's memory. This holds because Values is sized once, just above,
    // and not resized here afterwards.
    View->Values = Found->Values.GetData();
    View->Count = Size;
    Found->View = SharedResourceHandle(View);
    Blocks.Add(Found);
  }
  Out.Data = Found->Values.GetData() + Found->Used;
  // The view covers the whole block, so a reader going through it starts at FirstIndex, while Data
  // already points at the allocation.
  Out.FirstIndex = Found->Used;
  Out.Count = Wanted;
  Out.View = Found->View;
  Found->Used += Wanted;
  return true;
}

void DynamicReadBuffer::EndFrame() {
  // Blocks are zeroed only when made. Later frames hand out places with old values, so the caller
  // must write all it asked for.
  for (Block* Each : Blocks) Each->Used = 0;
}

// ---------------------------------------------------------------------------
// Collector

namespace {
void EndCollectorFrame(void* Collector) { static_cast<RenderBatchCollector*>(Collector)->EndFrame(); }
}  // namespace

// The listener holds this object's address, so the collector must not be moved while registered.
RenderBatchCollector::RenderBatchCollector() { AddRenderFrameEndListener(EndCollectorFrame, this); }

RenderBatchCollector::~RenderBatchCollector() {
  // Unregistered first, so that no frame end calls into a collector being destroyed.
  RemoveRenderFrameEndListener(EndCollectorFrame, this);
  EndFrame();
}

// Only the batch's address is kept: the batch must stay alive and in place until EndFrame, as one
// from the pool does.
void RenderBatchCollector::AddBatch(int32_t ViewIndex, const RenderBatch& Batch) { Batches.Add({ViewIndex, &Batch}); }

void RenderBatchCollector::DrawLine(int32_t ViewIndex, const Vector3& Start, const Vector3& End, Color8 Color,
                                    uint8_t DepthPriorityGroup) {
  Lines.Add({ViewIndex, Start, End, Color, DepthPriorityGroup});
}

// The collector takes ownership and deletes the resource at EndFrame, so it must come from new and
// be added once.
void RenderBatchCollector::AddOneFrameResource(OneFrameResource* Resource) {
  if (Resource) Resources.Add(Resource);
}

// Prefers the thread's memory stack and falls back to FrameObjects. Both give 16-byte alignment,
// so a stricter request answers null.
void* RenderBatchCollector::AllocateFrameScratch(size_t Bytes, size_t Alignment) {
  if (Alignment > 16) return nullptr;
  DetachedMemoryMark* Mark = nullptr;
  for (DetachedMemoryMark* Held : ScratchMarks)
    if (Held->IsOnCallingThread()) Mark = Held;
  // A mark is opened only on a stack without marks: inside another one, the memory would go when
  // that outer mark is released, perhaps before the frame ends.
  if (!Mark && MemoryStack::Get().GetNumMarks() == 0) {
    Mark = DetachedMemoryMark::Open();
    if (Mark) ScratchMarks.Add(Mark);
  }
  // Memory above marks the thread opened since would go with them.
  if (Mark && Mark->IsInnermostOnCallingThread()) return MemoryStack::Get().Allocate(Bytes, 1, 16);
  return FrameObjects.Allocate(Bytes);
}

// EndFrame runs the record's destructor without freeing its memory, so the record must be
// constructed in memory that something else owns, such as AllocateFrameScratch gives.
void RenderBatchCollector::AddFrameRecord(FrameRecord* Record) {
  if (Record) FrameRecords.Add(Record);
}

// The order matters: records are destroyed before the marks and frame objects whose memory they
// may lie in, and marks are released last opened first, as a stack needs.
void RenderBatchCollector::EndFrame() {
  for (int32_t I = FrameRecords.GetCount() - 1; I >= 0; --I) FrameRecords[I]->~FrameRecord();
  FrameRecords.Reset();
  for (int32_t I = ScratchMarks.GetCount() - 1; I >= 0; --I) ScratchMarks[I]->Release();
  ScratchMarks.Reset();
  for (OneFrameResource* Resource : Resources) delete Resource;
  Resources.Reset();
  Batches.Reset();
  Meshes.Reset();
  Lines.Reset();
  Pool.Reset();
  FrameObjects.EndFrame();
  ReadBuffer.EndFrame();
  ++FramesEnded;
}

// ---------------------------------------------------------------------------
// Collision view

LinearColor GetSelectionAdjustedColor(const LinearColor& Base, bool Selected, bool Hovered,
                                      bool UseOverlayIntensity) {
  static constexpr LinearColor SelectionColor{0.83f, 0.36f, 0.0f, 1.0f};
  LinearColor Out = Base;
  if (Selected) {
    // An even mix with the selection colour that keeps the base alpha: white becomes (0.915, 0.68,
    // 0.5).
    Out = {Base.R * 0.5f + SelectionColor.R * 0.5f, Base.G * 0.5f + SelectionColor.G * 0.5f,
           Base.B * 0.5f + SelectionColor.B * 0.5f, Base.A};
  }
  // Applied after the selection mix and not clamped, so a channel may pass 1: the 0.915 above
  // becomes 1.3725.
  if (Hovered && UseOverlayIntensity) {
    Out.R *= 1.5f;
    Out.G *= 1.5f;
    Out.B *= 1.5f;
  }
  return Out;
}

namespace {

// Draws lines or triangles of one element into the collector.
struct ElementPainter {
  const Matrix44 World;
  const Color8 Color;
  // Used by meshes only; null stands for the default surface material.
  const MaterialRenderProxy* Material;
  const DynamicMeshSettings Settings;
  const int32_t ViewIndex;
  RenderBatchCollector& Collector;

  void Line(const Vector3& A, const Vector3& B) const {
    // Lines are stored without a matrix, so their ends are brought to world space here; Mesh keeps
    // local points and passes World along.
    Collector.DrawLine(ViewIndex, Matrix44TransformPosition(World, A), Matrix44TransformPosition(World, B), Color,
                       0);
  }
  // A mesh of the given triangles (three local points each).
  void Mesh(const DynArray<Vector3>& Corners) const {
    // Also keeps the last vertex index, count - 1, from wrapping below.
    if (Corners.IsEmpty()) return;
    DynamicMeshBuilder Builder;
    Builder.Begin(0);
    DynArray<DynamicMeshVertex> Vertices;
    Vertices.AddZeroed(Corners.GetCount());
    for (int32_t I = 0; I < Corners.GetCount(); ++I) {
      Vertices[I].Position = Corners[I];
      Vertices[I].Color = Color;
    }
    Builder.AddVertices(Vertices.GetData(), Vertices.GetCount());
    Builder.ReserveTriangles(Corners.GetCount() / 3);
    // Corners are not shared between triangles, so the indices simply count up; one or two
    // left-over corners make no triangle.
    for (uint32_t I = 0; I + 2 < uint32_t(Corners.GetCount()); I += 3) Builder.AddTriangle(I, I + 1, I + 2);
    const MaterialRenderProxy* Proxy =
        Material ? Material : GetDefaultMaterial(MaterialDomainSurface)->GetRenderProxy();
    Builder.EmitMesh(World, Proxy, 0, Settings, {0, 0, uint32_t(Corners.GetCount() - 1), uint32_t(Corners.GetCount() / 3)},
                     ViewIndex, Collector, -1);
    Builder.End();
  }
};

// The faces of the convex hull of Points: every triangle of points with
// all others on one side (the hulls of collision setups are small).
void HullFaces(const DynArray<Vector3>& Points, DynArray<Vector3>& Triangles) {
  // Tries each triple against the points, so the work grows with the fourth power of their number.
  // Coplanar points give overlapping triangles: the 8 corners of a cube give 4 for each face, 24
  // in all.
  const int32_t N = Points.GetCount();
  for (int32_t A = 0; A < N; ++A)
    for (int32_t B = A + 1; B < N; ++B)
      for (int32_t C = B + 1; C < N; ++C) {
        const Vector3 Normal = Cross(Points[B] - Points[A], Points[C] - Points[A]);
        const float Size = LengthSquared(Normal);
        // Collinear or repeated points have no normal and are skipped; written as a negation, the
        // test rejects NaN too.
        if (!(Size > 1e-12f)) continue;
        // Side below is the distance from the plane times the normal's length. Scaling the
        // tolerance by that length makes it a distance of 1e-4, whatever the triangle's size.
        const float Tolerance = 1e-4f * std::sqrt(Size);
        bool Above = false, Below = false;
        for (int32_t P = 0; P < N && !(Above && Below); ++P) {
          const float Side = Dot(Normal, Points[P] - Points[A]);
          Above |= Side > Tolerance;
          Below |= Side < -Tolerance;
        }
        if (Above && Below) continue;
        // Outward winding: the other points lie below the face.
        Triangles.Add(Points[A]);
        Triangles.Add(Above ? Points[C] : Points[B]);
        Triangles.Add(Above ? Points[B] : Points[C]);
      }
}

}  // namespace

// Shapes are built in local space and T is applied by the painter. Solid makes one mesh for each
// shape that has triangles; otherwise its outline is drawn as lines.
void CollisionElementSet::DrawElements(const Transform& T, Color8 Color, const MaterialRenderProxy* Material,
                                       bool NoComponent, bool Solid, bool DrawnInCollisionView, int32_t ViewIndex,
                                       RenderBatchCollector& Collector) const {
  DynamicMeshSettings Settings;
  Settings.SelectionOutline = NoComponent ? 0 : 1;
  Settings.HasStateFlag = DrawnInCollisionView ? 1 : 0;
  const ElementPainter Paint{TransformToMatrix(T), Color, Material, Settings, ViewIndex, Collector};

  for (const CollisionBoxElement& Box : Boxes) {
    Vector3 Corner[8];
    Box.GetCorners(Corner);
    if (!Solid) {
      // Corner numbers hold one bit per axis, so an edge joins two corners that differ in one bit.
      // Starting only where the bit is clear draws each of the 12 edges once: corner 0 reaches 1,
      // 2 and 4, corner 7 none.
      for (int32_t I = 0; I < 8; ++I)
        for (int32_t Bit = 1; Bit < 8; Bit <<= 1)
          if (!(I & Bit)) Paint.Line(Corner[I], Corner[I | Bit]);
      continue;
    }
    // Six faces by their corners' bits (x 1, y 2, z 4), two triangles each.
    static constexpr int32_t Faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                                            {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
    DynArray<Vector3> Triangles;
    for (const auto& Face : Faces) {
      // Splits the quad along its first diagonal: 0, 2, 6, 4 becomes 0, 2, 6 and 0, 6, 4.
      const int32_t Order[6] = {Face[0], Face[1], Face[2], Face[0], Face[2], Face[3]};
      for (int32_t K : Order) Triangles.Add(Corner[K]);
    }
    Paint.Mesh(Triangles);
  }

  constexpr int32_t Segments = 16;
  constexpr float Step = 2.0f * MathPi / float(Segments);
  for (const CollisionSphereElement& Sphere : Spheres) {
    if (!Solid) {
      // Three circles, one around each axis, of 16 lines of 22.5 degrees each; the last line ends
      // at a full turn, back at the start.
      for (int32_t Axis = 0; Axis < 3; ++Axis)
        for (int32_t S = 0; S < Segments; ++S) {
          auto At = [&](int32_t K) {
            const float C = std::cos(Step * float(K)) * Sphere.Radius, D = std::sin(Step * float(K)) * Sphere.Radius;
            const Vector3 P = Axis == 0 ? Vector3{0, C, D} : Axis == 1 ? Vector3{C, 0, D} : Vector3{C, D, 0};
            return Sphere.Center + P;
          };
          Paint.Line(At(S), At(S + 1));
        }
      continue;
    }
    // A latitude-longitude sphere of 8 rings.
    DynArray<Vector3> Triangles;
    constexpr int32_t Rings = 8;
    auto Point = [&](int32_t Ring, int32_t S) {
      const float Polar = MathPi * float(Ring) / float(Rings), Azimuth = Step * float(S);
      return Sphere.Center + Vector3{std::sin(Polar) * std::cos(Azimuth), std::sin(Polar) * std::sin(Azimuth),
                                     std::cos(Polar)} *
                                 Sphere.Radius;
    };
    for (int32_t Ring = 0; Ring < Rings; ++Ring)
      for (int32_t S = 0; S < Segments; ++S) {
        const Vector3 A = Point(Ring, S), B = Point(Ring + 1, S), C = Point(Ring + 1, S + 1), D = Point(Ring, S + 1);
        // In the first ring A and D are both the pole, and in the last B and C are, so one
        // triangle of each quad has no area and is left out. That leaves 224 triangles.
        if (Ring > 0) {
          Triangles.Add(A);
          Triangles.Add(B);
          Triangles.Add(D);
        }
        if (Ring < Rings - 1) {
          Triangles.Add(B);
          Triangles.Add(C);
          Triangles.Add(D);
        }
      }
    Paint.Mesh(Triangles);
  }

  for (const ConvexHullShape& Hull : Convexes) {
    DynArray<Vector3> Triangles;
    HullFaces(Hull.Vertices, Triangles);
    if (Solid) {
      Paint.Mesh(Triangles);
      continue;
    }
    // Each face edge once (faces of coplanar points share their edges).
    DynArray<Vector3> Drawn;
    for (int32_t F = 0; F + 2 < Triangles.GetCount(); F += 3)
      for (int32_t E = 0; E < 3; ++E) {
        const Vector3& A = Triangles[F + E];
        const Vector3& B = Triangles[F + (E + 1) % 3];
        bool Seen = false;
        // Drawn holds the edges as pairs of points, compared in both directions because
        // neighbouring faces may run along an edge in opposite order. Exact comparison works since
        // the corners are copies of the same hull points.
        for (int32_t K = 0; K + 1 < Drawn.GetCount() && !Seen; K += 2)
          Seen = (Drawn[K] == A && Drawn[K + 1] == B) || (Drawn[K] == B && Drawn[K + 1] == A);
        if (Seen) continue;
        Drawn.Add(A);
        Drawn.Add(B);
        Paint.Line(A, B);
      }
  }
}

uint8_t DynamicParticleBatchesEnabled = 1;

namespace {
// The byte of the relevance mask that holds Bit, or null past 128 bits.
uint8_t* RelevanceByte(ViewRelevance& Record, uint32_t Bit) {
  // Bits 0 to 31 lie in Bytes, 32 to 63 in Flags and 64 to 127 in More. Bit 70 is bit 6 of
  // More[0].
  if (Bit < 32) return &Record.Bytes[Bit / 8];
  if (Bit < 64) return reinterpret_cast<uint8_t*>(&Record.Flags) + (Bit - 32) / 8;
  if (Bit < 128) return &Record.More[(Bit - 64) / 8];
  return nullptr;
}
}  // namespace

bool ViewRelevance::TestBit(uint32_t Bit) const {
  // Bits past the mask read as clear, matching SetBit, which ignores them.
  if (Bit >= 128) return false;
  if (Bit >= 32 && Bit < 64) return ((Flags >> (Bit - 32)) & 1u) != 0;
  const uint8_t Byte = Bit < 32 ? Bytes[Bit / 8] : More[(Bit - 64) / 8];
  return ((Byte >> (Bit % 8)) & 1u) != 0;
}

void ViewRelevance::SetBit(uint32_t Bit, bool On) {
  // Flags is changed as a whole word, by the same shift TestBit reads it with, so this range does
  // not depend on byte order.
  if (Bit >= 32 && Bit < 64) {
    const uint32_t Mask = 1u << (Bit - 32);
    Flags = On ? (Flags | Mask) : (Flags & ~Mask);
    return;
  }
  uint8_t* Byte = RelevanceByte(*this, Bit);
  if (!Byte) return;
  const uint8_t Mask = uint8_t(1u << (Bit % 8));
  *Byte = On ? uint8_t(*Byte | Mask) : uint8_t(*Byte & ~Mask);
}

// The result has a bit set when either record has it, so the relevance of several records can be
// gathered into one.
ViewRelevance& ViewRelevance::operator|=(const ViewRelevance& Other) {
  for (int32_t i = 0; i < 4; ++i) Bytes[i] |= Other.Bytes[i];
  Flags |= Other.Flags;
  for (int32_t i = 0; i < 8; ++i) More[i] |= Other.More[i];
  Materials |= Other.Materials;
  return *this;
}

// ---------------------------------------------------------------------------
// The GPU sort service's key writers

uint64_t GpuSortService::RegisterKeyWriter(uint32_t Flags, const InternedName& Name, const KeyWriter& Writer) {
  // 0 is the answer for an unbound writer, and UnregisterKeyWriter refuses that handle.
  if (!Writer.IsBound()) return 0;
  RegisteredWriter& Entry = Writers[Writers.AddDefaulted()];
  Entry.Flags = Flags;
  Entry.Name = Name;
  Entry.Writer = Writer;
  // Read from the stored copy, the one UnregisterKeyWriter compares with.
  return Entry.Writer.GetHandle();
}

bool GpuSortService::UnregisterKeyWriter(uint64_t Handle) {
  if (Handle == 0) return false;
  for (int32_t i = 0; i < Writers.GetCount(); ++i) {
    if (Writers[i].Writer.GetHandle() != Handle) continue;
    Writers.RemoveAt(i);
    // Returning at once matters: the removal changes the array the loop is indexing.
    return true;
  }
  return false;
}

// Runs each matching writer, not just the first, and counts those that report success. A writer
// must not register or unregister from inside its call, as the loop is walking Writers.
int32_t GpuSortService::WriteKeys(GpuCommandList& Commands, uint32_t BatchKey, int32_t Permutation, uint32_t Flags,
                                  const GpuWritableView* Keys, const GpuWritableView* Indices) const {
  int32_t Wrote = 0;
  for (const RegisteredWriter& Entry : Writers) {
    // An entry must have all the requested bits and may have more: a request of 5 accepts an entry
    // with 7 but not one with 4, and a request of 0 accepts them all.
    if ((Entry.Flags & Flags) != Flags) continue;
    if (Entry.Writer.Execute(Commands, BatchKey, Permutation, Flags, Keys, Indices)) ++Wrote;
  }
  return Wrote;
}
