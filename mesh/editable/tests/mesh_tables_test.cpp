// Slot rules of the element tables and the rules of the attribute sets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/io/archive.h"
#include "host/testing/fatal_error_recorder.h"
#include "mesh/editable/mesh_element_tables.h"
#include "mesh/editable/tests/mesh_test_builder.h"

namespace {

// One operation of a slot sequence: add (expects an id), remove an id,
// reserve for n new elements, or allocate a requested id.
struct SlotStep {
  // Value is the id for Remove and AllocateAt and the number of new elements for ReserveFor. Add
  // ignores it, so the cases pass 0.
  enum Kind { Add, Remove, ReserveFor, AllocateAt } Op;
  int32_t Value;
};

// ExpectedAdds holds the ids returned by the Add steps alone, in order. An id taken through
// AllocateAt never appears there, but it does count towards ExpectedSlots, which is the number of
// slots, live and free, after the last step.
struct SlotCase {
  const char* Name;
  std::vector<SlotStep> Steps;
  std::vector<int32_t> ExpectedAdds;
  int32_t ExpectedSlots;
};

// Each case replays its steps on a fresh table of vertices, collects the ids handed out, and then
// checks them with the slot count and the table's own invariant check. The ids follow from the
// order of the free list, so a change to that order shows up here as a different sequence.
TEST(MeshElementTableSlots, SequencesGiveTheExpectedIds) {
  using S = SlotStep;
  std::vector<S> TenThenFree47;
  for (int i = 0; i < 10; ++i) TenThenFree47.push_back({S::Add, 0});
  // Slot 4 is freed before slot 7, so the free list reads 7, then 4. The later cases build on this
  // state of ten slots with two free.
  TenThenFree47.push_back({S::Remove, 4});
  TenThenFree47.push_back({S::Remove, 7});
  std::vector<S> Reserved = TenThenFree47;
  // Room for five with two slots free adds three slots, 10 to 12. They go ahead of the older free
  // ones and come out in ascending order, so the next five adds give 10, 11, 12, 7, 4.
  Reserved.push_back({S::ReserveFor, 5});
  for (int i = 0; i < 5; ++i) Reserved.push_back({S::Add, 0});
  std::vector<S> FiveSixFree = {{S::Add, 0}, {S::Add, 0}, {S::Add, 0}, {S::Add, 0}, {S::Add, 0}, {S::Add, 0}};
  // Freeing 3 and then 5 puts 5 at the head, so the two adds that follow return 5 and then 3 and
  // the table stays at six slots.
  FiveSixFree.push_back({S::Remove, 3});
  FiveSixFree.push_back({S::Remove, 5});
  FiveSixFree.push_back({S::Add, 0});
  FiveSixFree.push_back({S::Add, 0});
  // Asking for id 8 in a table of five slots extends it to nine and frees the skipped slots 5, 6
  // and 7. They are handed out from the highest down, 7, 6, 5, and only then does the table grow
  // to give 9.
  std::vector<S> Requested = {{S::Add, 0}, {S::Add, 0}, {S::Add, 0}, {S::Add, 0}, {S::Add, 0}, {S::AllocateAt, 8},
                              {S::Add, 0}, {S::Add, 0}, {S::Add, 0}, {S::Add, 0}};
  // Reserve with enough old free slots reuses them, most recently freed first.
  std::vector<S> ReuseOld = TenThenFree47;
  // Two slots wanted and two free asks for 10 + 2 - 2 = 10 slots, so nothing is added and the adds
  // return 7 and 4.
  ReuseOld.push_back({S::ReserveFor, 2});
  ReuseOld.push_back({S::Add, 0});
  ReuseOld.push_back({S::Add, 0});
  // Requesting a slot in the middle of the free list unlinks it there.
  std::vector<S> MiddleOfFreeList = TenThenFree47;
  // After this third removal the free list reads 2, 7, 4. Taking 7 out must join 2 to 4, which the
  // two adds prove by returning 2 and then 4.
  MiddleOfFreeList.push_back({S::Remove, 2});
  MiddleOfFreeList.push_back({S::AllocateAt, 7});
  MiddleOfFreeList.push_back({S::Add, 0});
  MiddleOfFreeList.push_back({S::Add, 0});

  const SlotCase Cases[] = {
      {"fresh table counts up", {{S::Add, 0}, {S::Add, 0}, {S::Add, 0}}, {0, 1, 2}, 3},
      {"last freed first", FiveSixFree, {0, 1, 2, 3, 4, 5, 5, 3}, 6},
      {"reserve for more than the free slots", Reserved, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 7, 4}, 13},
      {"reserve within the free slots", ReuseOld, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 7, 4}, 10},
      {"requested id beyond the end", Requested, {0, 1, 2, 3, 4, 7, 6, 5, 9}, 10},
      {"requested id inside the free list", MiddleOfFreeList, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 2, 4}, 10},
  };
  for (const SlotCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    MeshElementTables Tables;
    // Tables and Adds are made anew for every case, so no free list carries over from one case to
    // the next.
    std::vector<int32_t> Adds;
    for (const SlotStep& Step : C.Steps) {
      switch (Step.Op) {
        case S::Add: Adds.push_back(Tables.AddVertexRecord(VertexRecord())); break;
        case S::Remove: Tables.Vertices.Remove(Step.Value); break;
        case S::ReserveFor:
          // Reserve takes a total slot count, not a number of extra elements. Free slots already
          // serve some of the request, so they are subtracted: 10 + 5 - 2 = 13 for the case that
          // reserves five.
          Tables.Vertices.Reserve(Tables.Vertices.GetSlotCount() + Step.Value - Tables.Vertices.GetFreeCount());
          break;
        // A null result means the id could not be taken. The ASSERT ends the whole test then,
        // since the ids expected from the later adds assume that this slot is occupied.
        case S::AllocateAt: ASSERT_NE(Tables.Vertices.AllocateSlotAt(Step.Value), nullptr); break;
      }
    }
    EXPECT_EQ(Adds, C.ExpectedAdds);
    EXPECT_EQ(Tables.Vertices.GetSlotCount(), C.ExpectedSlots);
    // A null result means that no invariant is broken. This catches a damaged free list even where
    // the ids happened to come out right.
    EXPECT_EQ(Tables.FindInvariantFault(), nullptr);
  }
}

// Covers what the id sequences do not: bounds and holes in IsValid, iteration that skips freed
// slots, records that are moved in, and the refusal of an id already in use.
TEST(MeshElementTableSlots, ValidityAndIterationAndLiveRequests) {
  MeshElementTables Tables;
  for (int i = 0; i < 6; ++i) Tables.AddEdgeRecord(EdgeRecord());
  Tables.Edges.Remove(2);
  // The four probes are below the range, one past the last slot, a freed slot inside the range,
  // and the last live slot.
  EXPECT_FALSE(Tables.Edges.IsValid(-1));
  EXPECT_FALSE(Tables.Edges.IsValid(6));
  EXPECT_FALSE(Tables.Edges.IsValid(2));
  EXPECT_TRUE(Tables.Edges.IsValid(5));
  EXPECT_EQ(Tables.Edges.GetCount(), 5);
  std::vector<int32_t> Visited;
  // The loop ends on the sentinel and reads the id from the iterator, because position and id part
  // ways after the hole at 2.
  for (auto It = Tables.Edges.begin(); It != std::default_sentinel; ++It) Visited.push_back(It.GetIndex());
  EXPECT_EQ(Visited, (std::vector<int32_t>{0, 1, 3, 4, 5}));

  // A record moved in takes its lists over: inline ids move with the
  // record, a list past its inline room keeps its heap block.
  VertexRecord Record;
  Record.VertexInstanceIds = {1, 2, 3};
  Record.ConnectedEdgeIds = {1, 2, 3, 4, 5, 6, 7, 8};
  // The address is taken before the move. Finding the same address in the table afterwards shows
  // that the heap block was handed over and not copied.
  const int32_t* Storage = Record.ConnectedEdgeIds.GetData();
  const int32_t Id = Tables.AddVertexRecord(std::move(Record));
  EXPECT_EQ(Tables.Vertices[Id].ConnectedEdgeIds.GetData(), Storage);
  EXPECT_EQ(std::vector<int32_t>(Tables.Vertices[Id].VertexInstanceIds.begin(),
                                 Tables.Vertices[Id].VertexInstanceIds.end()),
            (std::vector<int32_t>{1, 2, 3}));
  // The source record is read after the move on purpose: both lists must be left empty, the inline
  // one as well, so that no ids remain in two places.
  EXPECT_TRUE(Record.ConnectedEdgeIds.IsEmpty());
  EXPECT_TRUE(Record.VertexInstanceIds.IsEmpty());

  // The recorder is created just before the refused call, so the one report it counts belongs to
  // that call.
  FatalErrorRecorder Fatal;
  // Edge 3 is live, so the request is reported as a fatal error and returns null. The counts below
  // must stay at five live and one free, as a refused request may not touch the table.
  EXPECT_EQ(Tables.Edges.AllocateSlotAt(3), nullptr);
  EXPECT_EQ(Fatal.Reports().size(), 1u);
  EXPECT_EQ(Tables.Edges.GetCount(), 5);
  EXPECT_EQ(Tables.Edges.GetFreeCount(), 1);
}

// ---------------------------------------------------------------------------
// Attributes

InternedName Key(const char16_t* Text) { return InternedName(Text); }

// A name holds one attribute at a time. Registering it with another value type replaces the
// attribute, while registering it with the same type keeps the object and its values and changes
// only the channel count and flags.
TEST(MeshAttributeSets, RegistrationReplacesOtherKindsAndReshapesTheSameKind) {
  MeshAttributeSet Set;
  // The argument is the highest element id that must exist, not a count: 2 gives three elements,
  // as the three sevens below show.
  Set.SetElementCountAtLeast(2);
  Set.RegisterVector2Attribute(Key(u"Weight"), 1, Vector2{1, 2}, 0);
  Set.RegisterFloatAttribute(Key(u"Weight"), 1, 7.0f, 1);
  MeshAttributeFloat* Weight = Set.FindFloatAttribute(Key(u"Weight"));
  ASSERT_NE(Weight, nullptr);
  EXPECT_EQ(Set.FindVector2Attribute(Key(u"Weight")), nullptr);
  EXPECT_EQ(Weight->GetChannel(0), (DynArray<float>{7, 7, 7}));

  // This non-default value shows whether the next registration keeps existing channel contents or
  // refills them.
  Weight->GetChannel(0)[1] = 5.0f;
  Set.RegisterFloatAttribute(Key(u"Weight"), 3, 9.0f, 4);
  // The pointer taken earlier must still be the registered attribute, so callers may hold on to it
  // across a registration of the same type.
  ASSERT_EQ(Weight, Set.FindFloatAttribute(Key(u"Weight")));
  EXPECT_EQ(Weight->GetChannelCount(), 3);
  EXPECT_EQ(Weight->GetChannel(0), (DynArray<float>{7, 5, 7}));
  EXPECT_EQ(Weight->GetChannel(2), (DynArray<float>{7, 7, 7}));  // the old default stays
  EXPECT_EQ(Weight->GetFlags(), 4u);

  Set.SetElementCountAtLeast(9);
  EXPECT_EQ(Weight->GetChannel(1).GetCount(), 10);
  EXPECT_EQ(Set.GetElementCount(), 10);
  // A lower id never shrinks the set; the ten elements made by the call with 9 stay.
  Set.SetElementCountAtLeast(2);
  EXPECT_EQ(Weight->GetChannel(1).GetCount(), 10);
  // The second call returns false because the name is already gone. Weight is not used past this
  // point, since its attribute has been dropped.
  EXPECT_TRUE(Set.UnregisterAttribute(Key(u"Weight")));
  EXPECT_FALSE(Set.UnregisterAttribute(Key(u"Weight")));
}

// The element-wide operations reach exactly the attributes the set holds
// after every way of adding, replacing and dropping them (a dropped one
// reached would be a freed block; a missed one stays short).
TEST(MeshAttributeSets, ElementWideOperationsReachEveryCurrentAttribute) {
  MeshAttributeSet Set;
  int32_t Grown = 0;
  // Each call grows the set by one element and resets it, then checks every channel of every
  // attribute for the new length. Grown is shared by all calls and goes up by one, so an attribute
  // missed in any round stays short and turns the result false.
  const auto EveryChannelReaches = [&](MeshAttributeSet& S) {
    S.SetElementCountAtLeast(Grown);
    S.ResetElement(Grown);
    bool All = true;
    S.ForEach([&](const InternedName&, const MeshAttribute& A) {
      for (int32_t c = 0; c < A.GetChannelCount(); ++c) All &= A.GetChannelLength(c) == Grown + 1;
    });
    ++Grown;
    return All;
  };
  Set.RegisterFloatAttribute(Key(u"A"), 1, 1.0f, 0);
  Set.RegisterVector3Attribute(Key(u"B"), 2, Vector3{0, 0, 0}, 0);
  Set.RegisterBoolAttribute(Key(u"C"), 1, false, 0);
  EXPECT_TRUE(EveryChannelReaches(Set));
  ASSERT_TRUE(Set.UnregisterAttribute(Key(u"B")));
  EXPECT_TRUE(EveryChannelReaches(Set));
  Set.RegisterVector2Attribute(Key(u"A"), 1, Vector2{0, 0}, 0);  // another kind replaces A
  Set.RegisterVector2Attribute(Key(u"A"), 3, Vector2{0, 0}, 0);  // the same kind is reshaped
  EXPECT_TRUE(EveryChannelReaches(Set));
  // Builds an attribute outside the set, as a loader would, and passes it the present value of
  // Grown, which is 3 at both calls below.
  const auto Made = [&](MeshValueType Type) {
    std::unique_ptr<MeshAttribute> A = MakeMeshAttribute(Type, Grown, 0);
    A->SetChannelCount(1);
    return A;
  };
  Set.AddLoaded(Key(u"C"), Made(MeshValueType::Float));  // replaces C
  Set.AddLoaded(Key(u"D"), Made(MeshValueType::Int32));
  EXPECT_TRUE(EveryChannelReaches(Set));
  // A, C and D remain: B was unregistered, and the loaded C took the place of the bool one.
  EXPECT_EQ(Set.GetAttributeCount(), 3);

  MeshAttributeSet Moved(std::move(Set));
  EXPECT_TRUE(EveryChannelReaches(Moved));
  EXPECT_EQ(Set.GetAttributeCount(), 0);
  // Grown is 5 here, so this asks for id 10. Had it reached the moved attributes they would have
  // 11 elements, and the next check, which expects 6, would fail.
  Set.SetElementCountAtLeast(Grown + 5);  // reaches nothing of the moved attributes
  EXPECT_TRUE(EveryChannelReaches(Moved));
  MeshAttributeSet Assigned;
  // E must vanish in the assignment below, which is why the count afterwards is 3 and not 4.
  Assigned.RegisterFloatAttribute(Key(u"E"), 1, 0.0f, 0);
  Assigned = std::move(Moved);
  EXPECT_TRUE(EveryChannelReaches(Assigned));
  EXPECT_EQ(Assigned.GetAttributeCount(), 3);
  Assigned.Clear();
  // Growing after Clear would touch freed attributes if the set still kept references to them.
  Assigned.SetElementCountAtLeast(Grown);
  EXPECT_EQ(Assigned.GetAttributeCount(), 0);
}

// Interpolated integers drop their fraction on both sides of zero, and bools are picked from one
// of the two elements rather than blended.
TEST(MeshAttributeSets, InterpolationAndPickRules) {
  MeshAttributeSet Set;
  Set.SetElementCountAtLeast(2);
  Set.RegisterInt32Attribute(Key(u"Count"), 2, 0, MeshAttributeFlagInterpolate);
  Set.RegisterBoolAttribute(Key(u"Flag"), 1, false, MeshAttributeFlagInterpolate);
  auto* Count = Set.Find<int32_t>(Key(u"Count"));
  Count->GetChannel(0)[0] = 1;
  Count->GetChannel(0)[1] = 4;
  // Channel 1 mirrors channel 0 with negative values, so rounding down instead of towards zero
  // would show up as -3 at the halfway point.
  Count->GetChannel(1)[0] = -1;
  Count->GetChannel(1)[1] = -4;
  Set.FindBoolAttribute(Key(u"Flag"))->GetChannel(0)[1] = true;

  struct Case {
    float T;
    int32_t Channel0;
    int32_t Channel1;
    bool Flag;
  };
  // At 0.5 the blend from 1 to 4 is 2.5 and gives 2; at 0.75 it is 3.25 and gives 3. The bool
  // still comes from the first element at the threshold itself and from the second at 0.75.
  const Case Cases[] = {{0.5f, 2, -2, false}, {MeshPickThreshold, 2, -2, false}, {0.75f, 3, -3, true}, {0.0f, 1, -1, false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.T);
    DynArray<MeshAttributeValue> Out;
    Set.GetInterpolatedValues(Out, 0, 1, C.T);
    // Two channels of Count and one of Flag make three values. The loop matches them by name and
    // channel, so it does not depend on their order.
    ASSERT_EQ(Out.GetCount(), 3);
    for (const MeshAttributeValue& V : Out) {
      if (V.Name == Key(u"Count")) {
        EXPECT_EQ(V.Tag, 5);
        EXPECT_EQ(V.Int32Value, V.Channel == 0 ? C.Channel0 : C.Channel1);
      } else {
        EXPECT_EQ(V.Tag, 6);
        EXPECT_EQ(V.BoolValue, C.Flag);
      }
    }
  }
}

TEST(MeshAttributeSets, TrianglePickFavoursTheLargestThenTheLaterWeight) {
  MeshAttributeSet Set;
  Set.SetElementCountAtLeast(3);
  Set.RegisterFloatAttribute(Key(u"Value"), 1, 0.0f, 0);
  auto* Value = Set.FindFloatAttribute(Key(u"Value"));
  Value->GetChannel(0) = {10, 20, 30};
  struct Case {
    float Wa, Wb, Wc;
    float Expected;
  };
  // Without the interpolate flag the value is copied from one corner. The tie at 0.4 goes to the
  // second corner and gives 20; the other rows each put a clear maximum on a different corner.
  const Case Cases[] = {{0.4f, 0.4f, 0.2f, 20}, {0.3f, 0.3f, 0.4f, 30}, {0.5f, 0.3f, 0.2f, 10}, {0.2f, 0.5f, 0.3f, 20}};
  for (const Case& C : Cases) {
    DynArray<MeshAttributeValue> Out;
    Set.GetTriangleInterpolatedValues(Out, 0, 1, 2, C.Wa, C.Wb, C.Wc);
    ASSERT_EQ(Out.GetCount(), 1);
    EXPECT_EQ(Out[0].FloatValue, C.Expected) << C.Wa << " " << C.Wb << " " << C.Wc;
  }
  // With the flag set the same call blends: 10 * 0.5 + 20 * 0.25 + 30 * 0.25 = 17.5.
  Value->SetFlags(MeshAttributeFlagInterpolate);
  DynArray<MeshAttributeValue> Out;
  Set.GetTriangleInterpolatedValues(Out, 0, 1, 2, 0.5f, 0.25f, 0.25f);
  EXPECT_FLOAT_EQ(Out[0].FloatValue, 17.5f);
}

TEST(MeshAttributeSets, EqualityNeedsTheFlagOnEveryAttributeAndUsesInclusiveTolerance) {
  MeshAttributeSet Set;
  Set.SetElementCountAtLeast(2);
  Set.RegisterVector3Attribute(Key(u"Normal"), 1, Vector3{0, 0, 0}, MeshAttributeFlagEquality);
  auto* Normal = Set.Find<Vector3>(Key(u"Normal"));
  // A difference of exactly the tolerance still counts as equal; twice the tolerance, tried next
  // on y, does not.
  Normal->GetChannel(0)[1] = Vector3{MeshVectorTolerance, 0, 0};
  bool Equal = true;
  Set.AreElementValuesEqual(0, 1, Equal);
  EXPECT_TRUE(Equal);
  Normal->GetChannel(0)[1] = Vector3{0, 2 * MeshVectorTolerance, 0};
  Equal = true;
  Set.AreElementValuesEqual(0, 1, Equal);
  EXPECT_FALSE(Equal);

  Normal->GetChannel(0)[1] = Vector3{0, 0, 0};
  // Both elements hold the same name and the normals match again, yet the result is false: one
  // attribute without the equality flag is enough to make elements differ.
  Set.RegisterNameAttribute(Key(u"Label"), 1, InternedName(), 0);  // no equality flag
  Equal = true;
  Set.AreElementValuesEqual(0, 1, Equal);
  EXPECT_FALSE(Equal);
}

TEST(MeshAttributeSets, SingleValuesAndRemapAndChannels) {
  MeshAttributeSet Set;
  Set.SetElementCountAtLeast(3);
  Set.RegisterVector4Attribute(Key(u"Color"), 1, Vector4{1, 1, 1, 1}, 0);
  MeshAttributeValue Write;
  Write.Name = Key(u"Color");
  Write.Tag = 1;
  Write.Vector4Value = {0.5f, 0.25f, 0, 1};
  DynArray<MeshAttributeValue> Old;
  // The current value has to be saved before the write, or Old would receive the new colour
  // instead of the default 1.
  Set.AppendCurrentValue(Old, 2, Write);
  Set.WriteValue(2, Write);
  ASSERT_EQ(Old.GetCount(), 1);
  EXPECT_EQ(Old[0].Vector4Value.x, 1.0f);
  auto* Color = Set.FindVector4Attribute(Key(u"Color"));
  EXPECT_EQ(Color->GetChannel(0)[2].y, 0.25f);
  Write.Tag = 9;  // outside 1..7: nothing
  Set.AppendCurrentValue(Old, 2, Write);
  EXPECT_EQ(Old.GetCount(), 1);

  Set.ResetElement(2);
  EXPECT_EQ(Color->GetChannel(0)[2].y, 1.0f);

  Color->GetChannel(0)[1].x = 3.0f;
  SparseArray<int32_t> Map;
  Map.Add(4);  // old 0 -> new 4
  Map.Add(0);  // old 1 -> new 0
  // Old element 2 has no entry in the map and is dropped. The new length is the highest new id
  // plus one, 4 + 1 = 5, and slots that nothing maps to hold the default.
  Color->Remap(Map);
  EXPECT_EQ(Color->GetElementCount(), 5);
  EXPECT_EQ(Color->GetChannel(0)[0].x, 3.0f);
  EXPECT_EQ(Color->GetChannel(0)[2].x, 1.0f);

  // Inserting at 0 shifts the existing channel to index 1, where its 3.0 is found, and removing
  // channel 0 brings it back.
  Color->InsertChannel(0);
  EXPECT_EQ(Color->GetChannelCount(), 2);
  EXPECT_EQ(Color->GetChannel(1)[0].x, 3.0f);
  const uint32_t Sum = Color->Checksum();
  Color->RemoveChannel(0);
  EXPECT_NE(Color->Checksum(), Sum);
  EXPECT_EQ(Color->GetChannel(0)[0].x, 3.0f);
  const std::unique_ptr<MeshAttribute> Copy = Color->Clone();
  EXPECT_EQ(Copy->Checksum(), Color->Checksum());
}

// Channels of defaults alone hold no storage. Each sequence runs on two
// attributes: one left to hold storage only where it must, and its twin
// made to store every channel after each step. Every value, length,
// checksum, interpolation and the saved bytes must agree, and the first
// must store exactly the channels a non-default value reached.
struct StorageStep {
  // A is the element id for Grow, the writes and Reset, the channel index for Insert and Remove,
  // the count for Initialize and SetChannels, and the multiplier for Remap. B is the channel for
  // the writes and the modulus for Remap.
  enum Kind { Grow, Remap, Insert, Remove, Initialize, SetChannels, WriteDefault, WriteOther, Reset } Op;
  int32_t A = 0;
  int32_t B = 0;
};

struct StorageCase {
  const char* Name;
  std::vector<StorageStep> Steps;
  std::vector<bool> Stored;  // per channel of the first attribute at the end
};

void ApplyStorageStep(MeshAttributeVector4& Attribute, const StorageStep& Step) {
  using S = StorageStep;
  switch (Step.Op) {
    case S::Grow: Attribute.GrowToIndex(Step.A); break;
    case S::Remap: {
      // Old id i -> new id (i * A) % B: a permutation into B slots.
      SparseArray<int32_t> Map;
      // The ids stay distinct only if A and B share no factor and there are at most B elements.
      // With A = 3 and B = 11, ids 0 to 6 go to 0, 3, 6, 9, 1, 4, 7, which leaves ten elements.
      for (int32_t i = 0; i < Attribute.GetElementCount(); ++i) Map.Add((i * Step.A) % Step.B);
      Attribute.Remap(Map);
      break;
    }
    case S::Insert: Attribute.InsertChannel(Step.A); break;
    case S::Remove: Attribute.RemoveChannel(Step.A); break;
    case S::Initialize: Attribute.Initialize(Step.A); break;
    case S::SetChannels: Attribute.SetChannelCount(Step.A); break;
    case S::WriteDefault: Attribute.SetValue(Step.A, Step.B, Attribute.GetDefaultValue()); break;
    // The y of 2 differs from the test's default of 0.5, so this write is never a default, even
    // for element 1.
    case S::WriteOther: Attribute.SetValue(Step.A, Step.B, Vector4{float(Step.A), 2, 3, 4}); break;
    case S::Reset: Attribute.ResetElement(Step.A); break;
  }
}

TEST(MeshAttributeStorage, ChannelsOfDefaultsAnswerAsStoredOnes) {
  using S = StorageStep;
  // Storage stays with a channel once a value has reached it: a reset does not release it. It goes
  // when the channel is removed, cut off by a lower channel count, or initialized again, and it
  // moves along when a channel is inserted before it.
  const std::vector<StorageCase> Cases = {
      {"grown only", {{S::Grow, 9}}, {false, false}},
      {"a default written", {{S::Grow, 5}, {S::WriteDefault, 3, 1}, {S::Reset, 2}}, {false, false}},
      {"one value written", {{S::Grow, 5}, {S::WriteOther, 3, 1}, {S::Grow, 12}}, {false, true}},
      {"written, then reset", {{S::Grow, 5}, {S::WriteOther, 4, 0}, {S::Reset, 4}}, {true, false}},
      {"remapped", {{S::Grow, 6}, {S::WriteOther, 2, 0}, {S::Remap, 3, 11}}, {true, false}},
      {"remapped while unstored", {{S::Grow, 6}, {S::Remap, 5, 13}, {S::Grow, 14}}, {false, false}},
      {"channels inserted and removed",
       {{S::Grow, 4}, {S::WriteOther, 1, 1}, {S::Insert, 0}, {S::Remove, 2}, {S::Insert, 2}},
       {false, false, false}},
      {"initialized after a write", {{S::WriteOther, 1, 0}, {S::Initialize, 7}, {S::WriteOther, 6, 1}}, {false, true}},
      {"channel count changed", {{S::Grow, 3}, {S::SetChannels, 4}, {S::WriteOther, 2, 3}, {S::SetChannels, 3}},
       {false, false, false}},
  };
  for (const StorageCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    MeshAttributeVector4 Lazy(2, MeshAttributeFlagInterpolate | MeshAttributeFlagEquality, Vector4{1, 0.5f, 0, 1});
    Lazy.SetChannelCount(2);
    MeshAttributeVector4 Stored = Lazy;
    // Asking for the channel arrays makes the twin store all of them. It is repeated after every
    // step, because steps such as Insert and Initialize produce channels without storage.
    Stored.GetChannels();
    for (const StorageStep& Step : Case.Steps) {
      ApplyStorageStep(Lazy, Step);
      ApplyStorageStep(Stored, Step);
      Stored.GetChannels();
    }
    // The counts are asserted first, since the loop indexes both the expected flags and the twin
    // by channel.
    ASSERT_EQ(Lazy.GetChannelCount(), int32_t(Case.Stored.size()));
    ASSERT_EQ(Stored.GetChannelCount(), Lazy.GetChannelCount());
    EXPECT_EQ(Lazy.GetElementCount(), Stored.GetElementCount());
    for (int32_t c = 0; c < Lazy.GetChannelCount(); ++c) {
      // Storage is checked before anything asks for the array itself, as GetChannel would make the
      // channel stored.
      EXPECT_EQ(Lazy.IsChannelStored(c), Case.Stored[size_t(c)]) << "channel " << c;
      ASSERT_EQ(Lazy.GetChannelLength(c), Stored.GetChannelLength(c)) << "channel " << c;
      for (int32_t e = 0; e < Lazy.GetChannelLength(c); ++e) {
        const Vector4 L = Lazy.GetValue(e, c), R = Stored.GetValue(e, c);
        EXPECT_TRUE(L.x == R.x && L.y == R.y && L.z == R.z && L.w == R.w) << "channel " << c << " element " << e;
      }
    }
    EXPECT_EQ(Lazy.Checksum(), Stored.Checksum());
    // Interpolations over defaults are the sums of the defaults, not the
    // default itself.
    if (Lazy.GetChannelCount() > 0 && Lazy.GetElementCount() >= 3) {
      DynArray<MeshAttributeValue> FromLazy, FromStored;
      // The weights add up to 2.1 on purpose. A default x of 1 must then give about 2.1, so a
      // shortcut that returned the default would be caught.
      Lazy.AppendTriangleInterpolatedValues(Key(u"C"), FromLazy, 0, 1, 2, 0.7f, 0.7f, 0.7f);
      Stored.AppendTriangleInterpolatedValues(Key(u"C"), FromStored, 0, 1, 2, 0.7f, 0.7f, 0.7f);
      Lazy.AppendInterpolatedValues(Key(u"C"), FromLazy, 0, 2, 0.3f);
      Stored.AppendInterpolatedValues(Key(u"C"), FromStored, 0, 2, 0.3f);
      ASSERT_EQ(FromLazy.GetCount(), FromStored.GetCount());
      // The bytes are compared, not the numbers, so a different rounding or the sign of a zero
      // also counts as a mismatch.
      for (int32_t i = 0; i < FromLazy.GetCount(); ++i)
        EXPECT_EQ(std::memcmp(&FromLazy[i].Vector4Value, &FromStored[i].Vector4Value, sizeof(Vector4)), 0) << i;
      bool LazyEqual = true, StoredEqual = true;
      Lazy.CompareElements(0, 2, LazyEqual);
      Stored.CompareElements(0, 2, StoredEqual);
      EXPECT_EQ(LazyEqual, StoredEqual);
    }
    // The save is the default-filled array, byte for byte, and saving
    // leaves the channels as they were.
    EXPECT_EQ(SavedBytes(Lazy), SavedBytes(Stored));
    for (int32_t c = 0; c < Lazy.GetChannelCount(); ++c) EXPECT_EQ(Lazy.IsChannelStored(c), Case.Stored[size_t(c)]);
    const std::vector<uint8_t> Bytes = SavedBytes(Lazy);
    // The loaded attribute starts without any shape or default of its own, so the matching
    // checksum shows that the saved bytes carry what it needs.
    MeshAttributeVector4 Loaded;
    MemoryReader Reader(Bytes);
    Loaded.Serialize(Reader);
    ASSERT_FALSE(Reader.HasError());
    EXPECT_EQ(Loaded.Checksum(), Stored.Checksum());
    // The array itself is handed out stored, at the channel's length.
    for (int32_t c = 0; c < Lazy.GetChannelCount(); ++c) {
      // This has to come after all checks of unstored channels, because the call itself turns them
      // into stored ones.
      EXPECT_EQ(Lazy.GetChannel(c).GetCount(), Stored.GetChannelLength(c));
      EXPECT_TRUE(Lazy.IsChannelStored(c));
    }
    EXPECT_EQ(Lazy.Checksum(), Stored.Checksum());
  }
}

TEST(MeshAttributeStorage, StandardAttributesOfNewElementsHoldNoStorageUntilWritten) {
  MeshElementTables T;
  // Registration comes before the growth, so the standard attributes have to reach 100 elements
  // without allocating arrays.
  StandardMeshAttributes::Register(MeshAttributeRegistrar{&T});
  T.VertexInstanceAttributes.SetElementCountAtLeast(99);
  const auto* Normals = T.VertexInstanceAttributes.Find<Vector3>(VertexInstanceAttribute::Normal());
  const auto* Signs = T.VertexInstanceAttributes.Find<float>(VertexInstanceAttribute::BinormalSign());
  EXPECT_FALSE(Normals->IsChannelStored(0));
  EXPECT_EQ(Normals->GetChannelLength(0), 100);
  // A single read answers 1.0 from the default alone; only the array access at the end of the test
  // makes a channel stored.
  EXPECT_EQ(T.VertexInstanceAttributes.GetFloatValue(42, VertexInstanceAttribute::BinormalSign(), 0), 1.0f);
  bool Equal = true;
  T.VertexInstanceAttributes.AreElementValuesEqual(3, 97, Equal);
  EXPECT_TRUE(Equal);
  MeshAttributeValue Sign;
  Sign.Name = VertexInstanceAttribute::BinormalSign();
  Sign.Tag = MeshValueTag(MeshValueType::Float);
  Sign.FloatValue = -1.0f;
  // The write stores the channel of the binormal sign and leaves the normals unstored, as storage
  // is decided per channel.
  T.VertexInstanceAttributes.WriteValue(97, Sign);
  EXPECT_TRUE(Signs->IsChannelStored(0));
  EXPECT_FALSE(Normals->IsChannelStored(0));
  // Equal is still true from the comparison before, so the false result comes from the sign: 1 at
  // element 3 against -1 at element 97.
  T.VertexInstanceAttributes.AreElementValuesEqual(3, 97, Equal);
  EXPECT_FALSE(Equal);
  // Reading through the array stores the channel; its values are the
  // defaults.
  EXPECT_EQ(Signs->GetChannel(0)[96], 1.0f);
  // Normals points to a const attribute, yet GetChannel still makes its channel stored. Constness
  // therefore does not mean that the storage stays as it is.
  EXPECT_EQ(Normals->GetChannel(0).GetCount(), 100);
  EXPECT_TRUE(Normals->IsChannelStored(0));
}

}  // namespace
