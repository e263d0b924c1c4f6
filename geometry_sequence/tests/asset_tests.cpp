/*
 * Checks the sequence asset and its tracks: how a time maps to frames, keys and bounds, what the
 * tracks report about themselves, how frames and tracks survive saving and loading, and how
 * scripts pass frames in. Several lookup tests reuse output variables across calls, because the
 * tracks compare them with the new answer to report a change. Storage tests write through
 * MemoryWriter into a byte vector and read it back through MemoryReader, some after overwriting a
 * count in place. Fixture tests build their objects under a fresh package and start with no posted
 * notifications.
 */
#include "geometry_sequence/geometry_sequence_asset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/math/matrix_math.h"
#include "geometry_sequence/frame_constants.h"
#include "geometry_sequence/tests/sequence_test_support.h"
#include "host/objects/functions.h"
#include "host/render/material.h"
#include "host/startup/notifications.h"

namespace {

// Gives each test a package of its own to build objects in, and clears the posted notifications,
// because one test below counts them exactly.
class SequenceAssetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Package = ConstructObject(GetModuleRootClass(), nullptr, nullptr);
    ClearPostedNotifications();
  }
  ReflectedObject* Package = nullptr;
};

// The x translation sits in row 3, so M[3][0] serves as a marker that tells matrices apart after a
// lookup or a load.
Matrix44 TranslationMatrix(float X) {
  Matrix44 M = DefaultMatrix;
  M.M[3][0] = X;
  return M;
}

}  // namespace

TEST_F(SequenceAssetTest, DurationIsTheLongestTrackFromZero) {
  auto* Sequence = ConstructObject<GeometrySequence>(Package);
  EXPECT_EQ(Sequence->GetDuration(), 0.0f);
  // Tracks whose keys lie before 0 must not pull the duration below 0, which is also the answer
  // without tracks.
  for (float Time : {-1.0f, -2.0f}) {
    auto* Track = ConstructObject<GeometryTrack>(Package);
    Track->AddTransformKey(TranslationMatrix(0), Time);
    Sequence->Tracks.Add(Track);
  }
  EXPECT_EQ(Sequence->GetDuration(), 0.0f);
  Sequence->Tracks.Add(MakeStreamedTrack(Package, {0.0f, 0.5f, 3.0f}));
  EXPECT_EQ(Sequence->GetDuration(), 3.0f);
}

TEST_F(SequenceAssetTest, FramesAtTimeWithLoopingAndReverse) {
  StreamedGeometryTrack* Track = MakeStreamedTrack(Package, {0.0f, 1.0f, 2.0f});
  struct Case {
    float Time;
    bool Loop, Reverse;
    int32_t A, B;
    float Blend;
  };
  // The frames span 2 seconds. Without looping, 5.0 holds the last frame twice and -1.0 gives the
  // first pair with no blend. With looping, 2.5 wraps to 0.5 and -0.5 to 1.5, hence the pairs 0, 1
  // and 1, 2. Reverse swaps the pair and turns the blend into BlendOne minus it. A time on a
  // frame, such as 1.0, starts the pair there with blend 0.
  const Case Cases[] = {
      {1.5f, false, false, 1, 2, 0.5f}, {5.0f, false, false, 2, 2, 0.0f}, {-1.0f, false, false, 0, 1, 0.0f},
      {2.5f, true, false, 0, 1, 0.5f},  {1.5f, false, true, 2, 1, GeometrySequenceConstants::BlendOne - 0.5f},
      {1.0f, false, false, 1, 2, 0.0f}, {-0.5f, true, false, 1, 2, 0.5f},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << "time " << C.Time << " loop " << C.Loop << " reverse " << C.Reverse);
    // Values the cases do not expect, so an output left unwritten fails the comparison.
    int32_t A = -9, B = -9;
    float Blend = -9.0f;
    Track->GetFramesAtTime(C.Time, C.Loop, C.Reverse, A, B, Blend);
    EXPECT_EQ(A, C.A);
    EXPECT_EQ(B, C.B);
    EXPECT_FLOAT_EQ(Blend, C.Blend);
  }
  // With a single frame, the time, looping and reverse make no difference.
  StreamedGeometryTrack* Single = MakeStreamedTrack(Package, {0.5f});
  int32_t A = -9, B = -9;
  float Blend = -9.0f;
  Single->GetFramesAtTime(7.0f, true, true, A, B, Blend);
  EXPECT_EQ(A, 0);
  EXPECT_EQ(B, 0);
  EXPECT_EQ(Blend, 0.0f);
}

TEST_F(SequenceAssetTest, FrameLookupOffsetShiftsTheFrameButNotTheBlend) {
  StreamedGeometryTrack* Track = MakeStreamedTrack(Package, {0.0f, 1.0f, 2.0f});
  // The offset is added to the time before the frame is chosen: 0.5 + 0.6 = 1.1 falls in frame 1,
  // and 0.3 + 0.6 = 0.9 is still in frame 0.
  Track->FrameLookupOffset = 0.6f;
  EXPECT_EQ(Track->FindFrameIndex(0.5f, false), 1);
  EXPECT_EQ(Track->FindFrameIndex(0.3f, false), 0);
}

TEST_F(SequenceAssetTest, KeySearchKeepsItsUnevenAnswers) {
  auto* Track = ConstructObject<GeometryTrack>(Package);
  // Set by hand because no transform keys are added; the looping case wraps at it, so 4.5 becomes
  // 1.5 and gives key 2 like the unlooped 1.5.
  Track->Duration = 3.0f;
  const DynArray<float> Keys{0.0f, 1.0f, 2.0f, 3.0f};
  struct Case {
    float Time;
    bool Loop;
    int32_t Index;
  };
  // Between keys the search lands on the upper key, on a key it lands on
  // that key or below: 1.0 gives 0 while 2.0 gives 2.
  const Case Cases[] = {{-1.0f, false, 0}, {0.5f, false, 0}, {1.0f, false, 0}, {1.5f, false, 2},
                        {2.0f, false, 2},  {2.5f, false, 3}, {3.0f, false, 3}, {9.0f, false, 3},
                        {4.5f, true, 2}};
  for (const Case& C : Cases) EXPECT_EQ(Track->FindKeyIndex(Keys, C.Time, C.Loop), C.Index) << C.Time;
  // A lone key is the answer even for a time before it.
  EXPECT_EQ(Track->FindKeyIndex(DynArray<float>{5.0f}, 1.0f, false), 0);
}

TEST_F(SequenceAssetTest, TransformEvaluationReportsKeyChangesOnly) {
  auto* Track = ConstructObject<GeometryTrack>(Package);
  Track->AddTransformKey(TranslationMatrix(1), 0.0f);
  Track->AddTransformKey(TranslationMatrix(2), 1.0f);
  EXPECT_EQ(Track->Duration, 1.0f);
  // The caller keeps the last key between calls, and -1 matches none, so the first evaluation
  // reports a change. At 5.0 and 6.0 the last key holds; the second call finds Key already 1 and
  // returns false.
  int32_t Key = -1;
  Matrix44 Out{};
  EXPECT_TRUE(Track->EvaluateTransform(5.0f, false, Key, Out));
  EXPECT_EQ(Key, 1);
  EXPECT_EQ(Out.M[3][0], 2.0f);
  EXPECT_FALSE(Track->EvaluateTransform(6.0f, false, Key, Out));
  auto* Empty = ConstructObject<GeometryTrack>(Package);
  EXPECT_FALSE(Empty->EvaluateTransform(0.0f, false, Key, Out));
}

TEST_F(SequenceAssetTest, StreamedBoundsAreTheUnionOfBothFrames) {
  StreamedGeometryTrack* Track = MakeStreamedTrack(Package, {0.0f, 1.0f, 2.0f});
  // Frame i covers x from i to i + 1 in this track, so the expected limits show which frames took
  // part. Clearing IsValid takes frame 2 out of the union.
  Track->FrameInfos[2].Bounds.IsValid = 0;
  int32_t Frame = -1;
  BoundsRecord Out{};
  EXPECT_TRUE(Track->EvaluateBounds(0.5f, false, false, Frame, Out));
  EXPECT_EQ(Frame, 0);
  EXPECT_EQ(Out.Min.x, 0.0f);
  EXPECT_EQ(Out.Max.x, 2.0f);  // frames 0 and 1
  // 0.7 still falls between frames 0 and 1, and Frame already holds 0 from the call above, so no
  // change is reported.
  EXPECT_FALSE(Track->EvaluateBounds(0.7f, false, false, Frame, Out));
  EXPECT_TRUE(Track->EvaluateBounds(1.5f, false, false, Frame, Out));
  EXPECT_EQ(Out.Min.x, 1.0f);  // frame 2 invalid: frame 1's alone
  EXPECT_EQ(Out.Max.x, 2.0f);
}

TEST_F(SequenceAssetTest, DurationsOfTheTrackKinds) {
  auto* InMemory = ConstructObject<InMemoryGeometryTrack>(Package);
  // The transform key moves Duration to 1.0 and the frames do not touch it; GetDuration takes the
  // later of the two ends, here the frame at 2.5. MaxSectionCount keeps the larger of 3 and 1.
  InMemory->AddTransformKey(TranslationMatrix(0), 1.0f);
  InMemory->AddFrame(MakeTestFrame(0, 2, 2, 3), 0.0f);
  InMemory->AddFrame(MakeTestFrame(1, 2, 2, 1), 2.5f);
  EXPECT_EQ(InMemory->FrameCount, 2);
  EXPECT_EQ(InMemory->MaxSectionCount, 3);
  EXPECT_EQ(InMemory->Duration, 1.0f);  // frames leave Duration alone
  EXPECT_EQ(InMemory->GetDuration(), 2.5f);
  StreamedGeometryTrack* Streamed = MakeStreamedTrack(Package, {0.0f, 4.0f});
  EXPECT_EQ(Streamed->GetDuration(), 4.0f);
}

TEST_F(SequenceAssetTest, AddTransformKeysAppendsEachArrayOnItsOwn) {
  auto* Track = ConstructObject<GeometryTrack>(Package);
  // Two matrices and no times: the arrays need not match in length, and the capacities show that
  // each is sized exactly to what was passed.
  Track->AddTransformKeys(DynArray<Matrix44>{TranslationMatrix(1), TranslationMatrix(2)}, DynArray<float>{});
  EXPECT_EQ(Track->TransformKeys.GetCount(), 2);
  EXPECT_EQ(Track->TransformKeys.GetCapacity(), 2);
  EXPECT_TRUE(Track->TransformKeyTimes.IsEmpty());
  EXPECT_EQ(Track->TransformKeyTimes.GetCapacity(), 0);
}

TEST_F(SequenceAssetTest, StaticTracksHandTheirFrameOutOnce) {
  auto* Track = ConstructObject<StaticGeometryTrackAlias>(Package);
  Track->SetFrame(MakeTestFrame(0, 3, 3, 2));
  EXPECT_EQ(Track->MaxSectionCount, 2);
  int32_t Index = -1;
  const FrameGeometryStreams* Out = nullptr;
  // Index goes from -1 to 0, which counts as a change; at 3.0 it is already 0, so the second
  // lookup returns false. Out points at the track's own frame, not at a copy.
  EXPECT_TRUE(Track->LookUpFrame(0.0f, false, Index, Out));
  EXPECT_EQ(Out, &Track->Frame);
  EXPECT_EQ(Index, 0);
  EXPECT_FALSE(Track->LookUpFrame(3.0f, false, Index, Out));
  EXPECT_EQ(Track->GetRenderBufferNeeds(0.0f, false).VertexCount, 9);
}

TEST_F(SequenceAssetTest, ResourceSizesCountElementsOfEachKind) {
  StreamedGeometryTrack* Streamed = MakeStreamedTrack(Package, {0.0f, 1.0f, 2.0f});
  Streamed->AddTransformKey(TranslationMatrix(0), 0.0f);
  ResourceSizeRecord Base, Size;
  // Subtracting the base size leaves what the track itself adds. In the sum, 64 + 4 is the one
  // matrix key with its time and 40 * 3 the three frame infos.
  GetBaseResourceSize(*Streamed, Base);
  Streamed->CountResourceSize(Size);
  EXPECT_EQ(Size.DedicatedBytes - Base.DedicatedBytes, 64 + 4 + 4 * 3 + 16 + 40 * 3 + 16);
  EXPECT_EQ(Size.SharedBytes, 0);

  auto* InMemory = ConstructObject<InMemoryGeometryTrack>(Package);
  const FrameGeometryStreams Frame = MakeTestFrame(0, 2, 2, 1, true);
  InMemory->AddFrame(Frame, 0.0f);
  ResourceSizeRecord MemoryBase, MemorySize;
  GetBaseResourceSize(*InMemory, MemoryBase);
  InMemory->CountResourceSize(MemorySize);
  // A 2 x 2 grid has 4 vertices and 6 indices: 12 bytes a position, 8 a texture coordinate, 4 each
  // for normal, tangent and colour, 12 a motion vector, 12 for the section and 4 an index. The
  // track reports these bytes as shared, not dedicated.
  const int64_t FrameBytes = 12 * 4 + 8 * 4 + 4 * 4 * 3 + 12 * 4 + 12 * 1 + 124 + 4 * 6 + 24;
  EXPECT_EQ(Frame.GetResourceBytes(), FrameBytes);
  EXPECT_EQ(MemorySize.SharedBytes, FrameBytes);
  EXPECT_EQ(MemorySize.DedicatedBytes - MemoryBase.DedicatedBytes, 16 + 4 + 20);
}

TEST_F(SequenceAssetTest, TagsCarryTheTrackCount) {
  auto* Sequence = ConstructObject<GeometrySequence>(Package);
  // Twelve tracks make a two-digit count, so the tag must hold the number as decimal text.
  for (int32_t i = 0; i < 12; ++i) Sequence->Tracks.Add(ConstructObject<GeometryTrack>(Package));
  DynArray<ObjectTag> Tags;
  Sequence->AppendTags(Tags);
  ASSERT_GE(Tags.GetCount(), 1);
  EXPECT_EQ(Tags[0].Name, InternedName(u"TrackCount"));
  EXPECT_EQ(String(Tags[0].Value), String(u"12"));
  EXPECT_EQ(Tags[0].Kind, ObjectTagKindNumber);
}

TEST(GeometrySequenceTexts, FixedTextsHaveTheirLengths) {
  struct Case {
    String Text;
    int32_t Length;
  };
  const Case Cases[] = {{GeometrySequence::GetCategoryText(), 10},
                        {GeometrySequence::GetDisplayText(), 23},
                        {GeometrySequence::GetTrackDescriptionText(), 20}};
  for (const Case& C : Cases) EXPECT_EQ(C.Text.GetLength(), C.Length);
  // The category text reads as its literal.
  EXPECT_EQ(GeometrySequence::GetCategoryText(), String(u"MeshFrames"));
}

TEST(FrameSegments, FramesOfOneSegmentAreCompatible) {
  // The starts split the frames into those below 10, 10 to 19, 20 to 29, and 30 onwards. A start
  // belongs to the segment it opens, so 12 and 20 differ, while 3 and 9 share the stretch before
  // the first start. Without starts, frames 1 and 500 count as one segment.
  const DynArray<int32_t> Starts{10, 20, 30};
  struct Case {
    int32_t A, B;
    bool Same;
  };
  const Case Cases[] = {{12, 19, true}, {12, 20, false}, {25, 20, true}, {35, 99, true}, {35, 29, false},
                        {3, 9, true},   {3, 10, false},  {10, 10, true}};
  for (const Case& C : Cases) EXPECT_EQ(AreFramesInSameSegment(Starts, C.A, C.B), C.Same) << C.A << " " << C.B;
  EXPECT_TRUE(AreFramesInSameSegment(DynArray<int32_t>{}, 1, 500));
}

// ---------------------------------------------------------------------------
// Stored forms

TEST(FrameStoredForm, RawFramesRoundTripAndDropMotionVectorsWhenFlagged) {
  FrameGeometryStreams Frame = MakeTestFrame(2, 3, 2, 2, true);
  std::vector<uint8_t> Bytes;
  {
    MemoryWriter Writer(Bytes);
    SerializeFrameGeometry(Writer, Frame);
  }
  FrameGeometryStreams Loaded;
  {
    MemoryReader Reader(Bytes);
    SerializeFrameGeometry(Reader, Loaded);
    EXPECT_FALSE(Reader.HasError());
    // Reaching the end shows that loading consumed exactly the bytes that saving produced.
    EXPECT_TRUE(Reader.AtEnd());
  }
  EXPECT_EQ(Loaded.Positions.GetCount(), 6);
  EXPECT_EQ(0, std::memcmp(Loaded.Positions.GetData(), Frame.Positions.GetData(), 6 * 12));
  EXPECT_EQ(Loaded.Indices, Frame.Indices);
  EXPECT_EQ(Loaded.Sections, Frame.Sections);
  EXPECT_EQ(Loaded.MotionVectors.GetCount(), 6);

  // The array still holds its six vectors, so this shows that the flag alone decides whether they
  // are stored; the saving is 6 * 12 = 72 bytes.
  Frame.StreamFlags[FrameStreamFlag::HasMotionVectors] = 0;
  std::vector<uint8_t> Without;
  {
    MemoryWriter Writer(Without);
    SerializeFrameGeometry(Writer, Frame);
  }
  EXPECT_EQ(Bytes.size() - Without.size(), 6u * 12u);
  MemoryReader Reader(Without);
  // Loaded still has the motion vectors of the first load, so this load must empty the array
  // rather than leave it.
  SerializeFrameGeometry(Reader, Loaded);
  EXPECT_TRUE(Loaded.MotionVectors.IsEmpty());
  EXPECT_TRUE(Reader.AtEnd());
}

TEST(FrameStoredForm, BadVertexOrIndexCountsStopTheLoad) {
  FrameGeometryStreams Frame = MakeTestFrame(0, 2, 2, 1);
  std::vector<uint8_t> Good;
  {
    MemoryWriter Writer(Good);
    SerializeFrameGeometry(Writer, Frame);
  }
  // Byte offsets of the two counts in the saved 2 x 2 frame. Four vertices of 32 bytes each (12
  // position, 8 texture coordinates, 3 * 4 packed bytes) lie between them, so the index count is
  // at 73 + 4 + 128 = 205. A change to the stored layout must be matched here.
  const size_t VertexCountAt = 25 + 4 + 12 + 32;
  const size_t IndexCountAt = VertexCountAt + 4 + 4 * 32;
  struct Case {
    const char* Name;
    size_t Offset;
    int32_t Value;
  };
  const Case Cases[] = {{"negative vertices", VertexCountAt, -1},
                        {"more vertices than bytes", VertexCountAt, 5000},
                        {"vertices above the limit", VertexCountAt, 1398102},
                        {"negative indices", IndexCountAt, -4},
                        {"more indices than bytes", IndexCountAt, 1000}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<uint8_t> Bytes = Good;
    std::memcpy(&Bytes[C.Offset], &C.Value, 4);
    // A 5 x 5 frame, so that 25 positions left over prove that a refused vertex count stopped the
    // load before the positions were touched. A bad index count comes after the vertices, so that
    // check is skipped for it.
    FrameGeometryStreams Loaded = MakeTestFrame(5, 5, 5, 1);
    MemoryReader Reader(Bytes);
    Reader.SetSizeLimit(true);
    SerializeFrameGeometry(Reader, Loaded);
    EXPECT_TRUE(Reader.HasError());
    if (C.Offset == VertexCountAt) {
      EXPECT_EQ(Loaded.Positions.GetCount(), 25);  // nothing more was read
    }
  }
}

TEST(FrameStoredForm, ArrayFormsRejectNegativeCountsAndKeepTheArray) {
  // The first four bytes hold the count -1, and the same bytes serve the four array forms below.
  // Each array starts with one element, so clearing or resizing it before the count is checked
  // would show.
  auto Negative = [] {
    std::vector<uint8_t> Bytes(8, 0);
    const int32_t Count = -1;
    std::memcpy(Bytes.data(), &Count, 4);
    return Bytes;
  }();
  {
    DynArray<uint64_t> Array{7};
    MemoryReader Reader(Negative);
    SerializeElem8(Reader, Array);
    EXPECT_TRUE(Reader.HasError());
    EXPECT_EQ(Array, (DynArray<uint64_t>{7}));
  }
  {
    DynArray<OptionalTimeRange> Array;
    Array.AddDefaulted();
    MemoryReader Reader(Negative);
    SerializeElem20(Reader, Array);
    EXPECT_TRUE(Reader.HasError());
    EXPECT_EQ(Array.GetCount(), 1);
  }
  {
    DynArray<FrameInfoRecord> Array{InfoAt(3.0f)};
    MemoryReader Reader(Negative);
    SerializeElem40(Reader, Array);
    EXPECT_TRUE(Reader.HasError());
    EXPECT_EQ(Array[0].Time, 3.0f);
  }
  {
    DynArray<Matrix44> Array{TranslationMatrix(4)};
    MemoryReader Reader(Negative);
    SerializeElem64(Reader, Array);
    EXPECT_TRUE(Reader.HasError());
    EXPECT_EQ(Array[0].M[3][0], 4.0f);
  }
}

TEST(FrameStoredForm, TimeRangesAndFrameInfosRoundTrip) {
  DynArray<OptionalTimeRange> Ranges(nullptr, 0);
  OptionalTimeRange Range;
  Range.Lower = TimeRangeBound{1, {}, 0.5f};
  Range.Upper = TimeRangeBound{0, {}, 2.5f};
  Range.Shown = 1;
  Ranges.Add(Range);
  Ranges.AddDefaulted();
  DynArray<FrameInfoRecord> Infos{InfoAt(0.25f, 3.0f), InfoAt(0.75f)};
  Infos[1].InfoValue0 = 11;
  Infos[1].InfoValue1 = -12;
  std::vector<uint8_t> Bytes;
  {
    MemoryWriter Writer(Bytes);
    SerializeElem20(Writer, Ranges);
    SerializeElem40(Writer, Infos);
  }
  // Two counts of 4 bytes, ranges of 14 and infos of 37: 4 + 28 + 4 + 74 = 110. Stored entries are
  // smaller than the 20 and 40 in the function names.
  EXPECT_EQ(Bytes.size(), 4u + 2u * 14u + 4u + 2u * 37u);
  DynArray<OptionalTimeRange> LoadedRanges;
  DynArray<FrameInfoRecord> LoadedInfos;
  MemoryReader Reader(Bytes);
  SerializeElem20(Reader, LoadedRanges);
  SerializeElem40(Reader, LoadedInfos);
  ASSERT_EQ(LoadedRanges.GetCount(), 2);
  EXPECT_EQ(LoadedRanges[0].Lower.Kind, 1);
  EXPECT_EQ(LoadedRanges[0].Upper.Seconds, 2.5f);
  EXPECT_EQ(LoadedRanges[0].Shown, 1);
  EXPECT_EQ(LoadedRanges[1].Lower.Kind, 2);
  EXPECT_EQ(LoadedRanges[1].Shown, 0);
  ASSERT_EQ(LoadedInfos.GetCount(), 2);
  EXPECT_EQ(LoadedInfos[0].Bounds.Min.x, 3.0f);
  EXPECT_EQ(LoadedInfos[1].InfoValue1, -12);
}

TEST_F(SequenceAssetTest, StreamedTrackChunkTableRoundTripsThroughMemoryAndFile) {
  StreamedGeometryTrack* Track = MakeStreamedTrack(Package, {0.0f, 0.5f, 1.0f});
  Track->Chunks[1].ChunkLastFrame = 2;
  Track->TimeRanges.AddDefaulted();
  Track->TimeRanges[0].Shown = 1;
  std::vector<uint8_t> Bytes;
  {
    MemoryWriter Writer(Bytes);
    Track->Serialize(Writer);
  }
  auto* Loaded = ConstructObject<StreamedGeometryTrack>(Package);
  MemoryReader Reader(Bytes);
  Loaded->Serialize(Reader);
  ASSERT_FALSE(Reader.HasError());
  EXPECT_TRUE(Reader.AtEnd());
  ASSERT_EQ(Loaded->Chunks.GetCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Loaded->Chunks[i].ChunkByteSize, Track->Chunks[i].ChunkByteSize);
    EXPECT_EQ(Loaded->Chunks[i].ChunkFirstFrame, Track->Chunks[i].ChunkFirstFrame);
    EXPECT_EQ(Loaded->Chunks[i].ChunkLastFrame, Track->Chunks[i].ChunkLastFrame);
    // Chunks read from memory hold their bytes at once, while the one checked from the file below
    // stays on disk and remembers its path until ReadBlocking fetches the bytes.
    EXPECT_TRUE(Loaded->Chunks[i].BulkData.IsInMemory());
    EXPECT_EQ(0, std::memcmp(Loaded->Chunks[i].BulkData.LockReadOnly(), Track->Chunks[i].BulkData.LockReadOnly(),
                             size_t(Track->Chunks[i].ChunkByteSize)));
  }
  EXPECT_EQ(Loaded->FrameInfos.GetCount(), 3);
  EXPECT_EQ(Loaded->FrameInfos[2].Time, 1.0f);
  EXPECT_EQ(Loaded->TimeRanges.GetCount(), 1);
  EXPECT_EQ(Loaded->Codec, Track->Codec);
  EXPECT_EQ(Loaded->Duration, 1.0f);

  ScratchFile File("track");
  StreamedGeometryTrack* FromFile = ReloadFromFile(*Track, Package, File);
  ASSERT_EQ(FromFile->Chunks.GetCount(), 3);
  const BulkDataRef& OnDisk = FromFile->Chunks[2].BulkData;
  EXPECT_TRUE(OnDisk.IsOnDisk());
  EXPECT_EQ(OnDisk.GetPath(), File.Path);
  std::vector<uint8_t> Read(size_t(OnDisk.GetSize()));
  ASSERT_TRUE(OnDisk.ReadBlocking(Read.data()));
  EXPECT_EQ(0, std::memcmp(Read.data(), Track->Chunks[2].BulkData.LockReadOnly(), Read.size()));
  ASSERT_NE(FromFile->ChunkSource.Decoder, nullptr);
  // The chunk source must refer to the loaded track, not to the one that was saved.
  EXPECT_EQ(FromFile->ChunkSource.Track, FromFile);
}

TEST_F(SequenceAssetTest, StreamedTrackChunkCountsAreChecked) {
  StreamedGeometryTrack* Track = MakeStreamedTrack(Package, {0.0f});
  std::vector<uint8_t> Bytes;
  {
    MemoryWriter Writer(Bytes);
    Track->Serialize(Writer);
  }
  // The chunk count follows the base fields: find it by saving a track
  // without chunks.
  auto* Empty = ConstructObject<StreamedGeometryTrack>(Package);
  // Everything stored ahead of the chunk count has to be equal in both tracks, or the search below
  // would stop too early.
  Empty->Codec = Track->Codec;
  Empty->Duration = Track->Duration;
  std::vector<uint8_t> EmptyBytes;
  {
    MemoryWriter Writer(EmptyBytes);
    Empty->Serialize(Writer);
  }
  // The streams first differ at the low byte of the count, 1 against 0, which is taken to be
  // stored first.
  size_t CountAt = 0;
  while (CountAt < EmptyBytes.size() && EmptyBytes[CountAt] == Bytes[CountAt]) ++CountAt;
  ASSERT_LT(CountAt, EmptyBytes.size());
  // A negative count, one past the limit, and one far above the single chunk stored. The load must
  // fail and leave both the chunks and the frame infos empty.
  for (int32_t Count : {-1, MaxStoredChunkCount + 1, 1000}) {
    SCOPED_TRACE(Count);
    std::vector<uint8_t> Damaged = Bytes;
    std::memcpy(&Damaged[CountAt], &Count, 4);
    auto* Loaded = ConstructObject<StreamedGeometryTrack>(Package);
    MemoryReader Reader(Damaged);
    Reader.SetSizeLimit(true);
    Loaded->Serialize(Reader);
    EXPECT_TRUE(Reader.HasError());
    EXPECT_TRUE(Loaded->Chunks.IsEmpty());
    EXPECT_TRUE(Loaded->FrameInfos.IsEmpty());
  }
}

TEST_F(SequenceAssetTest, OutdatedSequencesLoadWithoutTracksAndTellTheUser) {
  auto* Sequence = ConstructObject<GeometrySequence>(Package);
  Sequence->Tracks.Add(MakeStreamedTrack(Package, {0.0f, 1.0f}));
  Sequence->AuxArray.Add(ConstructObject<Material>(Package));
  std::vector<uint8_t> Current;
  {
    MemoryWriter Writer(Current);
    Sequence->Serialize(Writer);
  }
  struct Case {
    int32_t SharedVersion;
    bool Kept;
  };
  // The same bytes are read under three versions: 27 drops the content and posts one notification,
  // while 28 and 43 keep it and post none. Neither outcome is a read error.
  for (const Case& C : {Case{27, false}, Case{28, true}, Case{43, true}}) {
    SCOPED_TRACE(C.SharedVersion);
    ClearPostedNotifications();
    auto* Loaded = ConstructObject<GeometrySequence>(Package);
    MemoryReader Reader(Current);
    Reader.SetFormatVersion(SharedObjectFormatVersionKey, C.SharedVersion);
    Loaded->Serialize(Reader);
    EXPECT_FALSE(Reader.HasError());
    EXPECT_EQ(Loaded->Tracks.GetCount(), C.Kept ? 1 : 0);
    EXPECT_EQ(Loaded->AuxArray.GetCount(), C.Kept ? 1 : 0);
    EXPECT_EQ(GetPostedNotifications().GetCount(), C.Kept ? 0 : 1);
  }

  // Version 16: two 8-byte references, two dropped values, the materials.
  std::vector<uint8_t> Old;
  {
    MemoryWriter Writer(Old);
    DynArray<uint64_t> References{1, 2};
    SerializeElem8(Writer, References);
    int32_t Dropped = 5;
    Writer.SerializeInt32(Dropped);
    Writer.SerializeInt32(Dropped);
    DynArray<uint64_t> Materials{3};
    SerializeElem8(Writer, Materials);
  }
  ClearPostedNotifications();
  auto* Loaded = ConstructObject<GeometrySequence>(Package);
  // A track is already there, so an empty list afterwards shows that the load cleared it.
  Loaded->Tracks.Add(ConstructObject<GeometryTrack>(Package));
  MemoryReader Reader(Old);
  Reader.SetFormatVersion(GeometrySequenceFormatVersionKey, 16);
  Loaded->Serialize(Reader);
  EXPECT_FALSE(Reader.HasError());
  // The old values are dropped but must still be consumed, so that whatever follows in an archive
  // is read from the right place.
  EXPECT_TRUE(Reader.AtEnd());
  EXPECT_TRUE(Loaded->Tracks.IsEmpty());
  ASSERT_EQ(GetPostedNotifications().GetCount(), 1);
  EXPECT_GT(GetPostedNotifications()[0].ExpireSeconds, 0.0f);
}

// Scripts hand frames to the tracks by value: the parameter block holds a
// whole frame record (arrays, bounds and flags) and the track keeps its own
// copy once the block is gone.
TEST_F(SequenceAssetTest, ScriptsHandFramesToTheTracksByValue) {
  const FrameGeometryStreams Frame = MakeTestFrame(0, 3, 3, 2, true);
  auto ExpectSameFrame = [](const FrameGeometryStreams& Kept, const FrameGeometryStreams& Given) {
    // Compares the counts first, so memcmp does not read past the shorter array.
    auto SameBytes = [](const auto& A, const auto& B) {
      return A.GetCount() == B.GetCount() &&
             std::memcmp(A.GetData(), B.GetData(), size_t(A.GetCount()) * sizeof(*A.GetData())) == 0;
    };
    EXPECT_TRUE(SameBytes(Kept.Positions, Given.Positions));
    EXPECT_TRUE(SameBytes(Kept.TexCoords, Given.TexCoords));
    EXPECT_TRUE(SameBytes(Kept.Normals, Given.Normals));
    EXPECT_TRUE(SameBytes(Kept.MotionVectors, Given.MotionVectors));
    EXPECT_TRUE(SameBytes(Kept.Sections, Given.Sections));
    EXPECT_TRUE(SameBytes(Kept.Indices, Given.Indices));
    EXPECT_EQ(std::memcmp(&Kept.Bounds, &Given.Bounds, sizeof(BoundsRecord)), 0);
    EXPECT_EQ(std::memcmp(Kept.StreamFlags, Given.StreamFlags, sizeof(Given.StreamFlags)), 0);
  };
  // Empty arrays would compare equal, and the checks below would prove little.
  ASSERT_FALSE(Frame.Positions.IsEmpty());

  auto* InMemory = ConstructObject<InMemoryGeometryTrack>(Package);
  // Looked up by name, so the test also fails if the function cannot be found through reflection.
  ReflectedFunction* Add = InMemory->FindFunctionIfPresent(InternedName(u"AddFrame"));
  ASSERT_NE(Add, nullptr);
  {
    ScriptParameterBlock Block(Add);
    auto* Given = Block.GetParameter<FrameGeometryStreams>(u"Frame");
    ASSERT_NE(Given, nullptr);
    *Given = Frame;
    *Block.GetParameter<float>(u"Time") = 1.5f;
    ASSERT_TRUE(InMemory->CallFunction(Add, Block.GetData()));
  }
  ASSERT_EQ(InMemory->FrameCount, 1);
  EXPECT_EQ(InMemory->FrameTimes[0], 1.5f);
  EXPECT_EQ(InMemory->MaxSectionCount, 2);
  ExpectSameFrame(InMemory->Frames[0], Frame);

  auto* Static = ConstructObject<StaticGeometryTrackAlias>(Package);
  ReflectedFunction* Set = Static->FindFunctionIfPresent(InternedName(u"SetFrame"));
  ASSERT_NE(Set, nullptr);
  {
    ScriptParameterBlock Block(Set);
    *Block.GetParameter<FrameGeometryStreams>(u"Frame") = Frame;
    ASSERT_TRUE(Static->CallFunction(Set, Block.GetData()));
  }
  EXPECT_EQ(Static->MaxSectionCount, 2);
  ExpectSameFrame(Static->Frame, Frame);
}
