// Slot rules of the element tables and the rules of the attribute sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/testing/fatal_error_recorder.h"
#include "mesh/editable/mesh_element_tables.h"

namespace {

// One operation of a slot sequence: add (expects an id), remove an id,
// reserve for n new elements, or allocate a requested id.
struct SlotStep {
  enum Kind { Add, Remove, ReserveFor, AllocateAt } Op;
  int32_t Value;
};

struct SlotCase {
  const char* Name;
  std::vector<SlotStep> Steps;
  std::vector<int32_t> ExpectedAdds;
  int32_t ExpectedSlots;
};

TEST(MeshElementTableSlots, SequencesGiveTheExpectedIds) {
  using S = SlotStep;
  std::vector<S> TenThenFree47;
  for (int i = 0; i < 10; ++i) TenThenFree47.push_back({S::Add, 0});
  TenThenFree47.push_back({S::Remove, 4});
  TenThenFree47.push_back({S::Remove, 7});
  std::vector<S> Reserved = TenThenFree47;
  Reserved.push_back({S::ReserveFor, 5});
  for (int i = 0; i < 5; ++i) Reserved.push_back({S::Add, 0});
  std::vector<S> FiveSixFree = {{S::Add, 0}, {S::Add, 0}, {S::Add, 0}, {S::Add, 0}, {S::Add, 0}, {S::Add, 0}};
  FiveSixFree.push_back({S::Remove, 3});
  FiveSixFree.push_back({S::Remove, 5});
  FiveSixFree.push_back({S::Add, 0});
  FiveSixFree.push_back({S::Add, 0});
  std::vector<S> Requested = {{S::Add, 0}, {S::Add, 0}, {S::Add, 0}, {S::Add, 0}, {S::Add, 0}, {S::AllocateAt, 8},
                              {S::Add, 0}, {S::Add, 0}, {S::Add, 0}, {S::Add, 0}};
  // Reserve with enough old free slots reuses them, most recently freed first.
  std::vector<S> ReuseOld = TenThenFree47;
  ReuseOld.push_back({S::ReserveFor, 2});
  ReuseOld.push_back({S::Add, 0});
  ReuseOld.push_back({S::Add, 0});
  // Requesting a slot in the middle of the free list unlinks it there.
  std::vector<S> MiddleOfFreeList = TenThenFree47;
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
    std::vector<int32_t> Adds;
    for (const SlotStep& Step : C.Steps) {
      switch (Step.Op) {
        case S::Add: Adds.push_back(Tables.AddVertexRecord(VertexRecord())); break;
        case S::Remove: Tables.Vertices.Remove(Step.Value); break;
        case S::ReserveFor:
          Tables.Vertices.Reserve(Tables.Vertices.GetSlotCount() + Step.Value - Tables.Vertices.GetFreeCount());
          break;
        case S::AllocateAt: ASSERT_NE(Tables.Vertices.AllocateSlotAt(Step.Value), nullptr); break;
      }
    }
    EXPECT_EQ(Adds, C.ExpectedAdds);
    EXPECT_EQ(Tables.Vertices.GetSlotCount(), C.ExpectedSlots);
    EXPECT_EQ(Tables.FindInvariantFault(), nullptr);
  }
}

TEST(MeshElementTableSlots, ValidityAndIterationAndLiveRequests) {
  MeshElementTables Tables;
  for (int i = 0; i < 6; ++i) Tables.AddEdgeRecord(EdgeRecord());
  Tables.Edges.Remove(2);
  EXPECT_FALSE(Tables.Edges.IsValid(-1));
  EXPECT_FALSE(Tables.Edges.IsValid(6));
  EXPECT_FALSE(Tables.Edges.IsValid(2));
  EXPECT_TRUE(Tables.Edges.IsValid(5));
  EXPECT_EQ(Tables.Edges.GetCount(), 5);
  std::vector<int32_t> Visited;
  for (auto It = Tables.Edges.begin(); It != std::default_sentinel; ++It) Visited.push_back(It.GetIndex());
  EXPECT_EQ(Visited, (std::vector<int32_t>{0, 1, 3, 4, 5}));

  // A record moved in takes its lists over: inline ids move with the
  // record, a list past its inline room keeps its heap block.
  VertexRecord Record;
  Record.VertexInstanceIds = {1, 2, 3};
  Record.ConnectedEdgeIds = {1, 2, 3, 4, 5, 6, 7, 8};
  const int32_t* Storage = Record.ConnectedEdgeIds.GetData();
  const int32_t Id = Tables.AddVertexRecord(std::move(Record));
  EXPECT_EQ(Tables.Vertices[Id].ConnectedEdgeIds.GetData(), Storage);
  EXPECT_EQ(std::vector<int32_t>(Tables.Vertices[Id].VertexInstanceIds.begin(),
                                 Tables.Vertices[Id].VertexInstanceIds.end()),
            (std::vector<int32_t>{1, 2, 3}));
  EXPECT_TRUE(Record.ConnectedEdgeIds.IsEmpty());
  EXPECT_TRUE(Record.VertexInstanceIds.IsEmpty());

  FatalErrorRecorder Fatal;
  EXPECT_EQ(Tables.Edges.AllocateSlotAt(3), nullptr);
  EXPECT_EQ(Fatal.Reports().size(), 1u);
  EXPECT_EQ(Tables.Edges.GetCount(), 5);
  EXPECT_EQ(Tables.Edges.GetFreeCount(), 1);
}

// ---------------------------------------------------------------------------
// Attributes

InternedName Key(const char16_t* Text) { return InternedName(Text); }

TEST(MeshAttributeSets, RegistrationReplacesOtherKindsAndReshapesTheSameKind) {
  MeshAttributeSet Set;
  Set.SetElementCountAtLeast(2);
  Set.RegisterVector2Attribute(Key(u"Weight"), 1, Vector2{1, 2}, 0);
  Set.RegisterFloatAttribute(Key(u"Weight"), 1, 7.0f, 1);
  MeshAttributeFloat* Weight = Set.FindFloatAttribute(Key(u"Weight"));
  ASSERT_NE(Weight, nullptr);
  EXPECT_EQ(Set.FindVector2Attribute(Key(u"Weight")), nullptr);
  EXPECT_EQ(Weight->GetChannel(0), (DynArray<float>{7, 7, 7}));

  Weight->GetChannel(0)[1] = 5.0f;
  Set.RegisterFloatAttribute(Key(u"Weight"), 3, 9.0f, 4);
  ASSERT_EQ(Weight, Set.FindFloatAttribute(Key(u"Weight")));
  EXPECT_EQ(Weight->GetChannelCount(), 3);
  EXPECT_EQ(Weight->GetChannel(0), (DynArray<float>{7, 5, 7}));
  EXPECT_EQ(Weight->GetChannel(2), (DynArray<float>{7, 7, 7}));  // the old default stays
  EXPECT_EQ(Weight->GetFlags(), 4u);

  Set.SetElementCountAtLeast(9);
  EXPECT_EQ(Weight->GetChannel(1).GetCount(), 10);
  EXPECT_EQ(Set.GetElementCount(), 10);
  Set.SetElementCountAtLeast(2);
  EXPECT_EQ(Weight->GetChannel(1).GetCount(), 10);
  EXPECT_TRUE(Set.UnregisterAttribute(Key(u"Weight")));
  EXPECT_FALSE(Set.UnregisterAttribute(Key(u"Weight")));
}

// The element-wide operations reach exactly the attributes the set holds
// after every way of adding, replacing and dropping them (a dropped one
// reached would be a freed block; a missed one stays short).
TEST(MeshAttributeSets, ElementWideOperationsReachEveryCurrentAttribute) {
  MeshAttributeSet Set;
  int32_t Grown = 0;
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
  const auto Made = [&](MeshValueType Type) {
    std::unique_ptr<MeshAttribute> A = MakeMeshAttribute(Type, Grown, 0);
    A->SetChannelCount(1);
    return A;
  };
  Set.AddLoaded(Key(u"C"), Made(MeshValueType::Float));  // replaces C
  Set.AddLoaded(Key(u"D"), Made(MeshValueType::Int32));
  EXPECT_TRUE(EveryChannelReaches(Set));
  EXPECT_EQ(Set.GetAttributeCount(), 3);

  MeshAttributeSet Moved(std::move(Set));
  EXPECT_TRUE(EveryChannelReaches(Moved));
  EXPECT_EQ(Set.GetAttributeCount(), 0);
  Set.SetElementCountAtLeast(Grown + 5);  // reaches nothing of the moved attributes
  EXPECT_TRUE(EveryChannelReaches(Moved));
  MeshAttributeSet Assigned;
  Assigned.RegisterFloatAttribute(Key(u"E"), 1, 0.0f, 0);
  Assigned = std::move(Moved);
  EXPECT_TRUE(EveryChannelReaches(Assigned));
  EXPECT_EQ(Assigned.GetAttributeCount(), 3);
  Assigned.Clear();
  Assigned.SetElementCountAtLeast(Grown);
  EXPECT_EQ(Assigned.GetAttributeCount(), 0);
}

TEST(MeshAttributeSets, InterpolationAndPickRules) {
  MeshAttributeSet Set;
  Set.SetElementCountAtLeast(2);
  Set.RegisterInt32Attribute(Key(u"Count"), 2, 0, MeshAttributeFlagInterpolate);
  Set.RegisterBoolAttribute(Key(u"Flag"), 1, false, MeshAttributeFlagInterpolate);
  auto* Count = Set.Find<int32_t>(Key(u"Count"));
  Count->GetChannel(0)[0] = 1;
  Count->GetChannel(0)[1] = 4;
  Count->GetChannel(1)[0] = -1;
  Count->GetChannel(1)[1] = -4;
  Set.FindBoolAttribute(Key(u"Flag"))->GetChannel(0)[1] = true;

  struct Case {
    float T;
    int32_t Channel0;
    int32_t Channel1;
    bool Flag;
  };
  const Case Cases[] = {{0.5f, 2, -2, false}, {MeshPickThreshold, 2, -2, false}, {0.75f, 3, -3, true}, {0.0f, 1, -1, false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.T);
    DynArray<MeshAttributeValue> Out;
    Set.GetInterpolatedValues(Out, 0, 1, C.T);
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
  const Case Cases[] = {{0.4f, 0.4f, 0.2f, 20}, {0.3f, 0.3f, 0.4f, 30}, {0.5f, 0.3f, 0.2f, 10}, {0.2f, 0.5f, 0.3f, 20}};
  for (const Case& C : Cases) {
    DynArray<MeshAttributeValue> Out;
    Set.GetTriangleInterpolatedValues(Out, 0, 1, 2, C.Wa, C.Wb, C.Wc);
    ASSERT_EQ(Out.GetCount(), 1);
    EXPECT_EQ(Out[0].FloatValue, C.Expected) << C.Wa << " " << C.Wb << " " << C.Wc;
  }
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
  Normal->GetChannel(0)[1] = Vector3{MeshVectorTolerance, 0, 0};
  bool Equal = true;
  Set.AreElementValuesEqual(0, 1, Equal);
  EXPECT_TRUE(Equal);
  Normal->GetChannel(0)[1] = Vector3{0, 2 * MeshVectorTolerance, 0};
  Equal = true;
  Set.AreElementValuesEqual(0, 1, Equal);
  EXPECT_FALSE(Equal);

  Normal->GetChannel(0)[1] = Vector3{0, 0, 0};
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
  Color->Remap(Map);
  EXPECT_EQ(Color->GetElementCount(), 5);
  EXPECT_EQ(Color->GetChannel(0)[0].x, 3.0f);
  EXPECT_EQ(Color->GetChannel(0)[2].x, 1.0f);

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

}  // namespace
