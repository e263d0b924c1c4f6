// Settings: copies and comparisons per provider, the curve list, the time
// range and lookup table, and the texture and field providers' pushes to
// their render proxies (inline where render work may run, else queued).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "effects/providers/functions/function_providers.h"
#include "effects/providers/functions/provider_render.h"
#include "effects/providers/functions/tests/provider_test_support.h"
#include "host/render/render_device.h"
#include "host/tasks/render_handoff.h"
#include "host/world/sampled_mesh.h"
#include "host/tests/task_test_support.h"
#include "host/render/texture.h"
#include "host/world/world.h"
#include "platform/thread.h"

namespace {

// ---------------------------------------------------------------------------
// Copies and comparisons.

struct CopyCase {
  const char* Name;
  std::function<FunctionProvider*()> MakeSource;  // with settings away from the defaults
  // Makes a provider with default settings; it is both the target of copies and the reference for
  // one left untouched.
  std::function<FunctionProvider*()> MakeFresh;
  // Changes one setting of a provider equal to the source.
  std::vector<std::pair<const char*, std::function<void(FunctionProvider&)>>> Differences;
};

std::vector<CopyCase> CopyCases() {
  // Static for two reasons: each call of CopyCases gives providers with the same source objects,
  // so equal settings mean equal pointers, and the captureless lambdas below can name them.
  static Texture2D* Texture = Make<Texture2D>();
  static VolumeTexture* Volume = Make<VolumeTexture>();
  static VectorField* Field = Make<VectorField>();
  static ReflectedObject* Holder = Make<Texture2D>();
  static MeshComponent* Component = Make<MeshComponent>();
  std::vector<CopyCase> Cases;
  Cases.push_back({"spline",
                   [] {
                     auto* P = Make<SplineProvider>();
                     P->Source = Holder;
                     return P;
                   },
                   [] { return Make<SplineProvider>(); },
                   {{"source", [](FunctionProvider& P) { static_cast<SplineProvider&>(P).Source = nullptr; }}}});
  Cases.push_back({"mesh",
                   [] {
                     auto* P = Make<MeshLodProvider>();
                     P->SourceComponent = Component;
                     // The order is part of the setting: {0, 2} below names the same sections and
                     // must still compare as different.
                     P->SectionFilter = {2, 0};
                     return P;
                   },
                   [] { return Make<MeshLodProvider>(); },
                   {{"component", [](FunctionProvider& P) { static_cast<MeshLodProvider&>(P).SourceComponent = nullptr; }},
                    {"section order", [](FunctionProvider& P) { static_cast<MeshLodProvider&>(P).SectionFilter = {0, 2}; }},
                    {"owner", [](FunctionProvider& P) {
                       static_cast<MeshLodProvider&>(P).SourceActor = Make<PlaceableObject>();
                     }}}});
  Cases.push_back({"texture",
                   [] {
                     auto* P = Make<Texture2dProvider>();
                     P->Source = Texture;
                     return P;
                   },
                   [] { return Make<Texture2dProvider>(); },
                   {{"source", [](FunctionProvider& P) { static_cast<Texture2dProvider&>(P).Source = Volume; }}}});
  Cases.push_back({"volume texture",
                   [] {
                     auto* P = Make<Texture3dProvider>();
                     P->Source = Volume;
                     return P;
                   },
                   [] { return Make<Texture3dProvider>(); },
                   {{"source", [](FunctionProvider& P) { static_cast<Texture3dProvider&>(P).Source = nullptr; }}}});
  Cases.push_back({"vector field",
                   [] {
                     auto* P = Make<VectorFieldProvider>();
                     P->Source = Field;
                     // Only y is set here. The differences below therefore change x and z, since
                     // setting y to 1 again would change nothing.
                     P->TilingY = 1;
                     return P;
                   },
                   [] { return Make<VectorFieldProvider>(); },
                   {{"source", [](FunctionProvider& P) { static_cast<VectorFieldProvider&>(P).Source = nullptr; }},
                    {"x tiling", [](FunctionProvider& P) { static_cast<VectorFieldProvider&>(P).TilingX = 1; }},
                    {"z tiling", [](FunctionProvider& P) { static_cast<VectorFieldProvider&>(P).TilingZ = 1; }}}});
  Cases.push_back({"three curves",
                   [] {
                     auto* P = Make<Curve3Provider>();
                     P->Curves[1].AddKey(0.0f, 4.0f);
                     P->Curves[2].AddKey(1.0f, -2.0f);
                     P->LookupPointCount = 16;
                     // Comes after the keys and the point count, which it works from: 16 points of
                     // three curves give 48 values, so the table difference below has an element 5
                     // to change.
                     P->RebuildLookupTable();
                     return P;
                   },
                   [] { return Make<Curve3Provider>(); },
                   {{"a key", [](FunctionProvider& P) { static_cast<Curve3Provider&>(P).Curves[0].AddKey(2.0f, 1.0f); }},
                    {"point count", [](FunctionProvider& P) { static_cast<Curve3Provider&>(P).LookupPointCount = 8; }},
                    {"table", [](FunctionProvider& P) { static_cast<Curve3Provider&>(P).LookupTable[5] += 1.0f; }},
                    {"evaluated", [](FunctionProvider& P) { static_cast<Curve3Provider&>(P).UseLookupTable = false; }}}});
  return Cases;
}

TEST(ProviderSettings, CopiesMakeEqualProvidersAndEachSettingCounts) {
  for (const CopyCase& C : CopyCases()) {
    SCOPED_TRACE(C.Name);
    FunctionProvider* Source = C.MakeSource();
    FunctionProvider* Target = C.MakeFresh();
    // Shows that the source really is away from the defaults; if it were equal already, the copy
    // below would prove nothing.
    EXPECT_FALSE(Source->HasEqualSettings(Target));
    ASSERT_TRUE(Source->CopySettingsIfSameClass(Target));
    EXPECT_TRUE(Source->HasEqualSettings(Target));
    // Asked from both sides, as each object runs its own comparison against the other.
    EXPECT_TRUE(Target->HasEqualSettings(Source));
    EXPECT_TRUE(Source->HasEqualSettings(Source));
    // A copy onto itself changes nothing.
    EXPECT_TRUE(Source->CopySettingsIfSameClass(Source));
    EXPECT_TRUE(Source->HasEqualSettings(Target));
    for (const auto& [What, Change] : C.Differences) {
      SCOPED_TRACE(What);
      // A new copy for each difference, so that just one setting is off at a time and a comparison
      // that overlooks it cannot be rescued by another.
      FunctionProvider* Changed = C.MakeFresh();
      ASSERT_TRUE(Source->CopySettingsIfSameClass(Changed));
      Change(*Changed);
      EXPECT_FALSE(Source->HasEqualSettings(Changed));
      EXPECT_FALSE(Changed->HasEqualSettings(Source));
    }
  }
}

TEST(ProviderSettings, AnotherClassCopiesNothingAndIsNeverEqual) {
  // Kept in one list, because the inner loop recognises a pair of the same case by its address.
  const std::vector<CopyCase> Cases = CopyCases();
  for (const CopyCase& From : Cases) {
    for (const CopyCase& To : Cases) {
      if (&From == &To) continue;
      SCOPED_TRACE(std::string(From.Name) + " onto " + To.Name);
      FunctionProvider* Source = From.MakeSource();
      FunctionProvider* Target = To.MakeFresh();
      // Never copied onto, so it stands for Target's state before the refused copy; a copy that
      // changed some settings and then returned false would be caught by the last check of the
      // loop.
      FunctionProvider* Untouched = To.MakeFresh();
      EXPECT_FALSE(Source->CopySettingsIfSameClass(Target));
      EXPECT_FALSE(Source->HasEqualSettings(Target));
      EXPECT_TRUE(Target->HasEqualSettings(Untouched));
    }
  }
  // Curve providers of different sizes share a base but not a class.
  auto* Two = Make<Curve2Provider>();
  auto* Four = Make<Curve4Provider>();
  EXPECT_FALSE(Two->CopySettingsIfSameClass(Four));
  EXPECT_FALSE(Four->HasEqualSettings(Two));
  EXPECT_FALSE(Two->HasEqualSettings(nullptr));
  EXPECT_FALSE(Two->CopySettingsIfSameClass(nullptr));
}

// Without the table in use, the table and its size do not count.
TEST(ProviderSettings, EvaluatedCurvesIgnoreTheTable) {
  auto* A = Make<Curve2Provider>();
  auto* B = Make<Curve2Provider>();
  A->UseLookupTable = B->UseLookupTable = false;
  // Two differences that belong to the table: its contents on A and the point count on B. They
  // stay in place while the switch is flipped, so the change of answer below comes from
  // UseLookupTable alone.
  A->LookupTable = {1.0f, 2.0f};
  B->LookupPointCount = 3;
  EXPECT_TRUE(A->HasEqualSettings(B));
  A->UseLookupTable = B->UseLookupTable = true;
  EXPECT_FALSE(A->HasEqualSettings(B));
}

TEST(ProviderSettings, MeshSourcesClearEachOtherAndCountChanges) {
  auto* Provider = Make<MeshLodProvider>();
  auto* Component = Make<MeshComponent>();
  StaticMesh Mesh;
  Provider->SetSourceComponent(Component);
  EXPECT_EQ(Provider->SourceComponent, Component);
  // Each setter counts one change, so the counter reads 1 here and 2 after the default mesh is
  // set.
  EXPECT_EQ(Provider->ChangeCounter, 1);
  Provider->SetDefaultMesh(&Mesh);
  EXPECT_EQ(Provider->SourceComponent, nullptr);
  EXPECT_EQ(Provider->SourceActor, nullptr);
  EXPECT_EQ(Provider->DefaultMesh, &Mesh);
  EXPECT_EQ(Provider->ChangeCounter, 2);
  // Mesh lives on this function's stack while the provider was made with Make and may outlive it,
  // so the pointer is taken back before Mesh goes.
  Provider->SetDefaultMesh(nullptr);
}

// ---------------------------------------------------------------------------
// Curves.

TEST(ProviderSettings, ListCurvesNamesEveryCurveInOrder) {
  struct Case {
    CurveProviderBase* Provider;
    std::vector<std::u16string> Names;
  };
  auto* Two = Make<Curve2Provider>();
  auto* Three = Make<Curve3Provider>();
  auto* Four = Make<Curve4Provider>();
  const Case Cases[] = {
      {Two, {u"XCurve", u"YCurve"}},
      {Three, {u"XCurve", u"YCurve", u"ZCurve"}},
      {Four, {u"RedCurve", u"GreenCurve", u"BlueCurve", u"AlphaCurve"}},
  };
  DynArray<CurveListEntry> List;
  List.Add(CurveListEntry());  // appended after what is there
  // The three calls append to one list, so each provider's entries follow those of the one before.
  for (const Case& C : Cases) C.Provider->ListCurves(List);
  ASSERT_EQ(List.GetCount(), 1 + 2 + 3 + 4);
  // Skips the entry put in beforehand. At runs on across the providers, while k starts again at 0
  // for each one.
  int32_t At = 1;
  for (const Case& C : Cases) {
    for (size_t k = 0; k < C.Names.size(); ++k, ++At) {
      // The entry must point at the provider's own curve and not at a copy, since the address is
      // what is compared.
      EXPECT_EQ(List[At].Address, C.Provider->GetCurve(int32_t(k)));
      EXPECT_TRUE(List[At].MemberName.EqualsText(C.Names[k].c_str())) << At;
      // The two- and three-curve sets carry the type descriptor, the
      // colour curve its channel's display colour.
      const void* Display = C.Provider == Four ? static_cast<const void*>(&CurveListColours[k]) : CurveTypeDescriptor;
      EXPECT_EQ(List[At].Display, Display);
    }
  }
  EXPECT_EQ(Four->GetCurve(3), &Four->Curves[3]);
  // Valid indices for four curves are 0 to 3; one past the end and a negative one give null, not a
  // neighbouring member.
  EXPECT_EQ(Four->GetCurve(4), nullptr);
  EXPECT_EQ(Four->GetCurve(-1), nullptr);
}

TEST(ProviderSettings, TimeRangeSpansTheCurvesWithKeys) {
  struct Case {
    const char* Name;
    std::vector<std::vector<float>> KeyTimes;  // per curve
    // The inverse is 1 / (End - Start): for -1 to 4 that is 1 / 5 = 0.2. When all keys share one
    // instant the range is 0, and the inverse is 0 instead of a division by zero. Without keys the
    // range is 0 to 1.
    float Start, End, InverseRange;
  };
  const Case Cases[] = {
      {"no keys", {{}, {}, {}}, 0.0f, 1.0f, 1.0f},
      {"one curve", {{2.0f, 5.0f}, {}, {}}, 2.0f, 5.0f, 1.0f / 3.0f},
      {"widest of three", {{2.0f, 3.0f}, {-1.0f, 0.0f}, {4.0f}}, -1.0f, 4.0f, 0.2f},
      {"one instant", {{3.0f}, {}, {3.0f}}, 3.0f, 3.0f, 0.0f},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto* Provider = Make<Curve3Provider>();
    for (size_t k = 0; k < C.KeyTimes.size(); ++k) {
      // Only the times matter here; the values are there because a key needs one. A curve with an
      // empty list gets no key and must not pull the range towards 0.
      for (float T : C.KeyTimes[k]) Provider->Curves[k].AddKey(T, T * 10.0f);
    }
    Provider->UpdateTimeRange();
    EXPECT_FLOAT_EQ(Provider->LookupStart, C.Start);
    EXPECT_FLOAT_EQ(Provider->LookupEnd, C.End);
    EXPECT_FLOAT_EQ(Provider->LookupInvRange, C.InverseRange);
  }
}

TEST(ProviderSettings, LookupTableInterleavesTheCurvesOverTheRange) {
  auto* Provider = Make<Curve3Provider>();
  // x rises 0 → 4 over [2, 6]; y is constant 7; z falls 1 → -1 over [3, 4].
  Provider->Curves[0].AddKey(2.0f, 0.0f);
  Provider->Curves[0].AddKey(6.0f, 4.0f);
  Provider->Curves[1].AddKey(4.0f, 7.0f);
  Provider->Curves[2].AddKey(3.0f, 1.0f);
  Provider->Curves[2].AddKey(4.0f, -1.0f);
  // Has to run before the first table is built: BuildLookupTable samples over the stored range,
  // here 2 to 6, the earliest and latest key of the three curves.
  Provider->UpdateTimeRange();

  struct Case {
    int32_t Points;
    // Three values a point, x then y then z. Five points fall at times 2, 3, 4, 5 and 6. z holds 1
    // before its first key at 3 and -1 after its last at 4. Three points fall at 2, 4 and 6.
    std::vector<float> Expected;
  };
  const Case Cases[] = {
      {5, {0, 7, 1, 1, 7, 1, 2, 7, -1, 3, 7, -1, 4, 7, -1}},
      {3, {0, 7, 1, 2, 7, -1, 4, 7, -1}},
      {1, {0, 7, 1}},  // the range start
      {0, {}},
      {-2, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Points);
    DynArray<float> Table = {99.0f};  // replaced
    Provider->BuildLookupTable(Table, C.Points);
    // Fatal, as the loop below indexes Expected by the table's own count. A count of 0 or less
    // must leave an empty table, without the 99 it held before.
    ASSERT_EQ(Table.GetCount(), int32_t(C.Expected.size()));
    for (int32_t i = 0; i < Table.GetCount(); ++i) EXPECT_FLOAT_EQ(Table[i], C.Expected[size_t(i)]) << i;
  }

  Provider->LookupPointCount = 5;
  Provider->Curves[0].AddKey(10.0f, 4.0f);  // widens the range to [2, 10]
  // Called without UpdateTimeRange, so the rebuild must refresh the range itself before it fills
  // the table; with the old end of 6 the checks below would fail.
  Provider->RebuildLookupTable();
  EXPECT_FLOAT_EQ(Provider->LookupEnd, 10.0f);
  ASSERT_EQ(Provider->LookupTable.GetCount(), 15);
  // Five points over [2, 10] are 2 apart, so point 1 is at time 4 and its x is at index 1 * 3.
  // Point 4 is at time 10, index 12, where x is still 4.
  EXPECT_FLOAT_EQ(Provider->LookupTable[3], 2.0f);  // x at 4
  EXPECT_FLOAT_EQ(Provider->LookupTable[12], 4.0f);
}

// ---------------------------------------------------------------------------
// Pushes.

// Restores the render hand-off state the tests change.
struct HandoffState {
  HandoffState() {
    // Names the current thread as the main one, with no render thread, so that pushes made here
    // run at once. This has to be set up before a provider is made, because making one already
    // pushes.
    MainThreadIdIsSet.store(true);
    MainThreadId.store(GetCurrentThreadId());
    UseRenderThread.store(false);
    RunMainThreadQueue();  // what earlier tests left for the render side
  }
  ~HandoffState() {
    // Runs whatever is left as well as counting it, so a forgotten command fails this test and
    // does not reach the next one.
    EXPECT_EQ(RunMainThreadQueue(), 0) << "commands left queued";
    MainThreadIdIsSet.store(false);
  }
};

void OnWorker(const std::function<void()>& Work) {
  std::thread Worker(Work);
  // Joined before returning, so Work may capture locals by reference, and the caller can read what
  // it wrote without a lock.
  Worker.join();
}

// A push applies at once where render work may run now: on the render
// thread, and on the main thread while no separate render thread runs; from
// a worker it is queued for the render side (drained here by the main
// thread).
struct PushCase {
  const char* Name;
  bool OnRenderThread;
  // Decides first: when it is set, OnRenderThread is not looked at. With both flags false the push
  // runs on the calling main thread.
  bool OnWorker;
};
const PushCase PushCases[] = {{"at once on the render thread", true, false},
                              {"at once on the main thread without a render thread", false, false},
                              {"queued from a worker", false, true}};

void OnRenderThread(const std::function<void()>& Work) {
  std::thread Render([&] {
    // Marks this new thread as the render thread for the scheduler, which is what lets the push
    // run at once. It is detached again before the thread ends, so that the scheduler is not left
    // with a thread that is gone.
    GetTaskScheduler().AttachToThread(TaskThreadRender);
    Work();
    GetTaskScheduler().DetachFromThread();
  });
  Render.join();
}

// Runs Push where the case says, draining the queue in the queued case
// only after checking that Proxy has not changed yet.
void RunPush(const PushCase& Case, const SourceRenderProxy& Proxy, const std::function<void()>& Push) {
  // Taken as a starting count because the proxy already has pushes, the provider's own first one
  // among them.
  const int32_t Before = Proxy.Pushes;
  if (!Case.OnWorker) {
    if (Case.OnRenderThread) {
      OnRenderThread(Push);
    } else {
      Push();
    }
    EXPECT_EQ(Proxy.Pushes, Before + 1);
    return;
  }
  OnWorker(Push);
  // The worker has been joined by now, so an unchanged count means that the push is waiting and
  // not merely late. Then exactly one command has to be in the queue, and running it applies the
  // push.
  EXPECT_EQ(Proxy.Pushes, Before);
  EXPECT_EQ(RunMainThreadQueue(), 1);
  EXPECT_EQ(Proxy.Pushes, Before + 1);
}

TEST(ProviderPushes, TexturePushCarriesSizeResourceAndSampler) {
  GpuDevice& Device = InitializeGpuDevice();
  for (const PushCase& Case : PushCases) {
    SCOPED_TRACE(Case.Name);
    // One for each case and declared before the provider, so that the provider's first push runs
    // at once and the queue is checked at the end of each round.
    HandoffState State;
    auto* Provider = Make<Texture2dProvider>();
    EXPECT_EQ(RunMainThreadQueue(), 0) << "made on the main thread with a push of its own, run at once";
    SourceRenderProxy& Proxy = *Provider->GetSourceRenderProxy();
    EXPECT_EQ(Proxy.Pushes, 1);
    auto* Texture = Make<Texture2D>();
    // Different from the 4 by 4 of the resource made below, so the test shows that the pushed size
    // comes from the texture's own fields.
    Texture->SizeX = 300;
    Texture->SizeY = 200;
    Texture->Resource = Device.CreateTexture2D(4, 4, 13, 1, 1, 0, GpuResourceCreateInfo());
    Texture->Sampler = GetVectorFieldSamplerState(3);
    RunPush(Case, Proxy, [&] { Provider->SetSource(Texture); });
    EXPECT_EQ(Proxy.Size[0], 300.0f);
    EXPECT_EQ(Proxy.Size[1], 200.0f);
    EXPECT_EQ(Proxy.Resource.Get(), Texture->Resource.Get());
    EXPECT_EQ(Proxy.Sampler.Get(), Texture->Sampler.Get());

    // No texture (or one of another class): (0, 0) and no resources.
    for (ReflectedObject* Other : {static_cast<ReflectedObject*>(nullptr), static_cast<ReflectedObject*>(Make<VectorField>())}) {
      RunPush(Case, Proxy, [&] { Provider->SetSource(Other); });
      // The source is stored even when it is of the wrong class; only the pushed values fall back
      // to empty.
      EXPECT_EQ(Provider->Source, Other);
      EXPECT_EQ(Proxy.Size[0], 0.0f);
      EXPECT_EQ(Proxy.Size[1], 0.0f);
      EXPECT_EQ(Proxy.Resource.Get(), nullptr);
      EXPECT_EQ(Proxy.Sampler.Get(), nullptr);
    }
  }
}

TEST(ProviderPushes, VolumePushCarriesItsDescriptionAndANullSourceIsIgnored) {
  GpuDevice& Device = InitializeGpuDevice();
  for (const PushCase& Case : PushCases) {
    SCOPED_TRACE(Case.Name);
    HandoffState State;
    auto* Provider = Make<Texture3dProvider>();
    RunMainThreadQueue();  // its own first push
    SourceRenderProxy& Proxy = *Provider->GetSourceRenderProxy();
    auto* Volume = Make<VolumeTexture>();
    // The third number carries a flag in its top bit beside the depth. The pushed depth has to be
    // 2, so the bit must be masked off.
    Volume->SetDescription({8, 4, 0x80000000u | 2u});
    Volume->Resource = Device.CreateTexture3D(8, 4, 2, 13, 1, 0, GpuResourceCreateInfo());
    RunPush(Case, Proxy, [&] { Provider->SetSource(Volume); });
    EXPECT_EQ(Proxy.Size[0], 8.0f);
    EXPECT_EQ(Proxy.Size[1], 4.0f);
    EXPECT_EQ(Proxy.Size[2], 2.0f);
    EXPECT_EQ(Proxy.Resource.Get(), Volume->Resource.Get());

    const int32_t Pushes = Proxy.Pushes;
    // Called directly and not through RunPush, which would expect one more push. Unlike the 2D
    // provider, this one keeps its old source, and the proxy stays as it was.
    Provider->SetSource(nullptr);
    EXPECT_EQ(Provider->Source, Volume);
    EXPECT_EQ(Proxy.Pushes, Pushes);
    EXPECT_EQ(Proxy.Size[2], 2.0f);

    // A volume without its description yet: the resource, size 0.
    auto* Unbuilt = Make<VolumeTexture>();
    RunPush(Case, Proxy, [&] { Provider->SetSource(Unbuilt); });
    EXPECT_EQ(Proxy.Size[0], 0.0f);
    EXPECT_EQ(Proxy.Size[2], 0.0f);
    EXPECT_EQ(Proxy.Resource.Get(), nullptr);
  }
}

TEST(ProviderPushes, FieldPushCarriesGridBoundsTilingAndAReference) {
  GpuDevice& Device = InitializeGpuDevice();
  for (const PushCase& Case : PushCases) {
    SCOPED_TRACE(Case.Name);
    HandoffState State;
    auto* Provider = Make<VectorFieldProvider>();
    RunMainThreadQueue();
    SourceRenderProxy& Proxy = *Provider->GetSourceRenderProxy();
    auto* Field = Make<VectorField>();
    Field->SizeX = 5;
    Field->SizeY = 6;
    Field->SizeZ = 7;
    Field->BoundsMin = {-3.0f, -2.0f, -1.0f};
    Field->BoundsMax = {3.0f, 2.0f, 1.0f};
    Field->Resource = Device.CreateTexture3D(5, 6, 7, 13, 1, 0, GpuResourceCreateInfo());
    // Set directly on the provider, which pushes nothing by itself; the SetSource below carries
    // the tiling along with the field, so it must come afterwards.
    Provider->TilingX = 1;
    Provider->TilingZ = 1;
    RunPush(Case, Proxy, [&] { Provider->SetSource(Field); });
    EXPECT_EQ(Proxy.Size[0], 5.0f);
    EXPECT_EQ(Proxy.Size[1], 6.0f);
    EXPECT_EQ(Proxy.Size[2], 7.0f);
    EXPECT_EQ(Proxy.MinBounds.y, -2.0f);
    EXPECT_EQ(Proxy.MaxBounds.z, 1.0f);
    EXPECT_EQ(Proxy.Tiling[0], 1);
    EXPECT_EQ(Proxy.Tiling[1], 0);
    EXPECT_EQ(Proxy.Tiling[2], 1);
    EXPECT_EQ(Proxy.Resource.Get(), Field->Resource.Get());

    // A source of another class: the defaults, the provider's tiling kept.
    RunPush(Case, Proxy, [&] { Provider->SetSource(Make<Texture2D>()); });
    // Unlike the texture providers, whose size falls back to 0, a field that is missing pushes a
    // grid of 1 in each axis, with bounds from -1 to 1.
    for (int32_t a = 0; a < 3; ++a) EXPECT_EQ(Proxy.Size[a], 1.0f);
    EXPECT_EQ(Proxy.MinBounds.x, -1.0f);
    EXPECT_EQ(Proxy.MaxBounds.x, 1.0f);
    EXPECT_EQ(Proxy.Tiling[2], 1);
    EXPECT_EQ(Proxy.Resource.Get(), nullptr);
  }
}

// A copy pushes the target's new source.
TEST(ProviderPushes, CopyingSettingsPushesTheTarget) {
  HandoffState State;
  auto* Texture = Make<Texture2D>();
  Texture->SizeX = 12;
  Texture->SizeY = 34;
  auto* Source = Make<Texture2dProvider>();
  // Assigned as a plain member and not through SetSource, so the copy is what brings the texture
  // to a proxy.
  Source->Source = Texture;
  auto* Target = Make<Texture2dProvider>();
  RunMainThreadQueue();
  // Counted after the queue has been run, so the target's first push is already in it and the copy
  // must add exactly one.
  const int32_t Pushes = Target->GetSourceRenderProxy()->Pushes;
  ASSERT_TRUE(Source->CopySettingsIfSameClass(Target));
  EXPECT_EQ(Target->GetSourceRenderProxy()->Pushes, Pushes + 1);
  EXPECT_EQ(Target->GetSourceRenderProxy()->Size[1], 34.0f);
}

// A provider whose pushes are still queued when it goes: its proxy goes on
// the render side after them, so the pushes never reach a deleted proxy.
TEST(ProviderPushes, AProviderGoneBeforeItsQueuedPushesRanKeepsItsProxyForThem) {
  HandoffState State;
  // Objects earlier tests left for the collector would queue their own
  // proxies' deletions into the count below.
  CollectGarbage();
  RunMainThreadQueue();
  auto* Texture = Make<Texture2D>();
  auto* Provider = Make<Texture2dProvider>();
  // Runs the provider's own first push, so that the worker's push is the only command waiting when
  // the provider is disposed of.
  RunMainThreadQueue();
  OnWorker([&] { Provider->SetSource(Texture); });  // a worker cannot push now: queued
  Provider->MarkForDisposal();
  // Collects the provider while its push still waits. The proxy's deletion joins the queue behind
  // that push, so running the queue in order uses the proxy first and deletes it second.
  CollectGarbage();
  EXPECT_EQ(RunMainThreadQueue(), 2) << "the push, then the proxy's deletion";
}

}  // namespace
