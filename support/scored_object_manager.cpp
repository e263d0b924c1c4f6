/*
 * Scores registered objects against a set of viewpoints and keeps them sorted by score, with one
 * manager per game world. A manager holds each entry twice: in a map by object, which owns it, and
 * in a list per tag, ordered by score. Registering inserts an entry at its place, while Update
 * rescores everything in parallel, runs the sequential post functions and then sorts the lists
 * again. The module creates a manager when a world is initialized, reports it to the garbage
 * collector, drops it at world cleanup and passes debug drawing on to it.
 */
#include "support/scored_object_manager.h"

#include <mutex>

#include "core/sorting.h"
#include "host/tasks/parallel_for.h"
#include "host/startup/exit_request.h"
#include "host/startup/setting_holder.h"
#include "host/startup/settings.h"
#include "host/text/text.h"
#include "host/world/world.h"

DEFINE_REFLECTED_CLASS(ScoredObjectManager, u"/Script/ScoredObjects", 0)

namespace {

// Start value of the search for the best score, negated for descending order, so the first
// ordinary score replaces it.
constexpr float LargestFiniteScore = 3.4028235e38f;
constexpr const char16_t* ScoreHeaderFormat = u"Scored objects: %d";
constexpr const char16_t* ScoreLineFormat = u"%.3f  %s  [%s]";
// Colours as blue, green, red, alpha bytes.
constexpr uint8_t ScoreHeaderColor[4] = {255, 255, 255, 255};
constexpr uint8_t ScoreLineColor[4] = {64, 224, 255, 255};
constexpr float ColorByteScale = 1.0f / 255.0f;

// Holds raw pointers that own nothing. ReportReferences tells the collector about the managers,
// and OnWorldCleanup takes them out.
HashMap<const World*, ScoredObjectManager*> ManagersByWorld;
// Cached by the first game world that loads it and reused by later worlds. Null means that the
// path must be read again.
ReflectedClass* ConfiguredManagerClass = nullptr;
int32_t ScoreDisplayMaxLines = ScoreDisplayMaxLinesDefault;

uint8_t ScoredObjectRegistrant = 0;
[[maybe_unused]] const int32_t ScoredObjectRegistration =
    RegisterModule(&ScoredObjectRegistrant, ScoredObjectModuleName, &ScoredObjectModule::Create);

SettingRegistration ScoreDisplayTag(GetSettingsRegistry().RegisterTextSetting(
    ScoreDisplayTagSettingName, u"", u"Tag whose scored objects the debug display lists (empty: all tags)", 1));
SettingRegistration ScoreDisplayMaxLinesBinding(GetSettingsRegistry().BindInt32Variable(
    ScoreDisplayMaxLinesSettingName, &ScoreDisplayMaxLines,
    u"Most score lines the scored-object debug display prints", 1));

// Null counts as no manager class, so callers need no null check of their own.
bool IsManagerClass(const ReflectedClass* Class) {
  return Class && Class->IsChildOf(ScoredObjectManager::StaticClass());
}

// The bytes are stored blue first but passed on red first. ScoreLineColor {64, 224, 255, 255}
// becomes about 1.0, 0.878, 0.251, 1.0.
void SetCanvasDrawColorFromBytes(DebugCanvas& Canvas, const uint8_t (&Bgra)[4]) {
  Canvas.SetColor(float(Bgra[2]) * ColorByteScale, float(Bgra[1]) * ColorByteScale,
                  float(Bgra[0]) * ColorByteScale, float(Bgra[3]) * ColorByteScale);
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries

ScoredObjectEntry::ScoredObjectEntry(ReflectedObject* Object, InternedName Tag, ScoreFunction&& Score,
                                     PostScoreMode Mode, PostScoreFunction&& Post)
    : Object(Object), Tag(Tag), Mode(Mode), ScoreFn(std::move(Score)), PostScoreFn(std::move(Post)) {
  // Without a bound function the mode falls back to None, so code that finds Concurrent or
  // Sequential may call PostScoreFn unchecked. The parameter hides the member, hence this->.
  if (!PostScoreFn.IsBound()) this->Mode = PostScoreMode::None;
}

// Takes the best value over all viewpoints: values 5 and 2 give 2 when ascending and 5 when
// descending. Without viewpoints the score is 0. Update calls this from parallel tasks, so score
// functions must not change shared state without locking.
void ScoredObjectEntry::ComputeScore(std::span<const Viewpoint> Viewpoints, bool Ascending) {
  const float OldScore = Score;
  float NewScore = 0.0f;
  if (!Viewpoints.empty()) {
    NewScore = Ascending ? LargestFiniteScore : -LargestFiniteScore;
    for (const Viewpoint& View : Viewpoints) {
      const float Value = ScoreFn.IsBound() ? ScoreFn.Execute(*this, View) : 0.0f;
      // A NaN fails both comparisons and is ignored. If no viewpoint gives a better value, the
      // start value remains as the score.
      NewScore = Ascending ? (Value < NewScore ? Value : NewScore) : (Value > NewScore ? Value : NewScore);
    }
  }
  Score = NewScore;
  // Concurrent post functions run here, inside the parallel step of Update, so other entries may
  // still have their old scores.
  if (Mode == PostScoreMode::Concurrent) PostScoreFn.Execute(*this, OldScore, NewScore, false);
}

// ---------------------------------------------------------------------------
// The manager

ScoredObjectManager::ScoredObjectManager() {
  // The path starts as the object's own class. OnWorldInitialized reads it from the default object
  // to choose which class to load.
  if (GetClass()) ManagerClassPath = ObjectPath::FromText(GetClass()->GetPathName().GetText());
}

ScoredObjectManager::~ScoredObjectManager() { DestroyAllEntries(); }

// Entries are deleted through the object map only, since the tag lists hold the same pointers.
// Post functions are not called. Both maps end up empty, so the destructor can repeat this after
// StartDestruction.
void ScoredObjectManager::DestroyAllEntries() {
  for (auto& Pair : EntriesByObject) delete Pair.Value;
  EntriesByObject.Reset();
  EntriesByTag.Empty();
}

void ScoredObjectManager::StartDestruction() {
  ReflectedObject::StartDestruction();
  DestroyAllEntries();
}

// The comparison is strict: equal scores are not before each other in either direction, which the
// insertion and the stable sort need to keep arrival order.
bool ScoredObjectManager::OrderedBefore(const ScoredObjectEntry* A, const ScoredObjectEntry* B) const {
  return SortAscending ? A->Score < B->Score : B->Score < A->Score;
}

void ScoredObjectManager::RegisterObject(ReflectedObject* Object, InternedName Tag, ScoreFunction&& Score,
                                         PostScoreMode Mode, PostScoreFunction&& Post) {
  AddEntry(new ScoredObjectEntry(Object, Tag, std::move(Score), Mode, std::move(Post)));
}

void ScoredObjectManager::AddEntry(ScoredObjectEntry* Entry) {
  // Takes ownership of Entry in every case. The first registration of an object wins; a second one
  // is deleted without any of its functions being called.
  if (EntriesByObject.Contains(Entry->Object)) {
    delete Entry;
    return;
  }
  if (Entry->Mode == PostScoreMode::Sequential) ++SequentialPostCount;
  // Scores the newcomer with the viewpoints of the last Update, so that it can be inserted in
  // order at once. Its post function runs before the entry is in the maps, so GetScore still
  // returns 0 for the object.
  if (!Viewpoints.IsEmpty()) {
    Entry->ComputeScore(std::span<const Viewpoint>(Viewpoints.GetData(), size_t(Viewpoints.GetCount())),
                        SortAscending);
    if (Entry->Mode == PostScoreMode::Sequential) Entry->PostScoreFn.Execute(*Entry, NeutralScore, Entry->Score, false);
  }
  EntriesByObject.Add(Entry->Object, Entry);
  DynArray<ScoredObjectEntry*>& List = EntriesByTag.FindOrAdd(Entry->Tag);
  // The search below needs at least one element; with none, Hi would start at -1 and List[Mid]
  // would be out of range.
  if (List.IsEmpty()) {
    List.Add(Entry);
    return;
  }
  // Upper bound: the new entry goes after every entry it is not ordered
  // before, so equal scores keep their arrival order.
  int32_t Lo = 0;
  int32_t Hi = List.GetCount() - 1;
  for (;;) {
    // Mid rounds down, so neither branch can leave an empty range. Inserting 3 into ascending 1,
    // 3, 3, 5 tries index 1, then 2, then 3, where 3 is before 5, and lands at index 3 behind its
    // equals.
    const int32_t Mid = Lo + (Hi - Lo) / 2;
    if (OrderedBefore(Entry, List[Mid])) {
      if (Mid == Lo) {
        List.Insert(Lo, Entry);
        return;
      }
      Hi = Mid - 1;
    } else {
      if (Lo == Hi) {
        List.Insert(Lo + 1, Entry);
        return;
      }
      Lo = Mid + 1;
    }
  }
}

void ScoredObjectManager::UnregisterObject(ReflectedObject* Object) {
  ScoredObjectEntry** Found = EntriesByObject.Find(Object);
  if (!Found) return;
  ScoredObjectEntry* Entry = *Found;
  EntriesByObject.Remove(Object);
  if (Entry->Mode == PostScoreMode::Sequential) --SequentialPostCount;
  if (DynArray<ScoredObjectEntry*>* List = EntriesByTag.Find(Entry->Tag)) {
    // A tag's last entry takes the whole list with it, so GetEntriesOfTag returns null rather than
    // an empty list.
    if (List->GetCount() == 1) {
      EntriesByTag.Remove(Entry->Tag);
    } else {
      const int32_t Index = List->Find(Entry);
      if (Index >= 0) List->RemoveAt(Index, 1, false);
    }
  }
  // Both maps have already let go of the entry, so the function sees its object as unregistered.
  // It runs whatever the mode is, with true as the last argument to mark removal, and must finish
  // before the entry is deleted.
  if (Entry->PostScoreFn.IsBound()) Entry->PostScoreFn.Execute(*Entry, Entry->Score, NeutralScore, true);
  delete Entry;
}

void ScoredObjectManager::Update(std::span<const Viewpoint> NewViewpoints) {
  // The viewpoints are copied because AddEntry scores later arrivals with them between updates.
  Viewpoints.Reset();
  if (!NewViewpoints.empty()) Viewpoints.Append(NewViewpoints.data(), int32_t(NewViewpoints.size()));

  UpdateScratch.Reserve(EntriesByObject.GetCount());
  SequentialScratch.Reserve(SequentialPostCount);
  for (auto& Pair : EntriesByObject) {
    ScoredObjectEntry* Entry = Pair.Value;
    UpdateScratch.Add(Entry);
    // The old score is saved now because ComputeScore overwrites it before the sequential
    // functions run.
    if (Entry->Mode == PostScoreMode::Sequential) SequentialScratch.Add(SequentialScore{Entry, Entry->Score});
  }

  const std::span<const Viewpoint> Views(Viewpoints.GetData(), size_t(Viewpoints.GetCount()));
  const bool Ascending = SortAscending;
  ScoredObjectEntry* const* Entries = UpdateScratch.GetData();
  // Each index touches one entry only. Score and post functions must not register or unregister
  // objects during Update, because the scratch arrays hold raw entry pointers.
  ParallelFor(UpdateScratch.GetCount(), [Entries, Views, Ascending](int32_t Index) {
    Entries[Index]->ComputeScore(Views, Ascending);
  });

  // These run one after another on the calling thread, when scores are new but the tag lists still
  // have their previous order.
  for (const SequentialScore& Item : SequentialScratch) {
    Item.Entry->PostScoreFn.Execute(*Item.Entry, Item.OldScore, Item.Entry->Score, false);
  }
  UpdateScratch.Reset();
  SequentialScratch.Reset();

  for (auto& Pair : EntriesByTag) {
    DynArray<ScoredObjectEntry*>& List = Pair.Value;
    // A stable sort keeps entries with equal scores in the order they already had, so they don't
    // swap places from one update to the next.
    StableSort(List.GetData(), List.GetCount(),
               [this](const ScoredObjectEntry* A, const ScoredObjectEntry* B) { return OrderedBefore(A, B); });
  }
}

// An unregistered object also gives 0, so the result alone does not tell it from a real score of
// 0.
float ScoredObjectManager::GetScore(const ReflectedObject* Object) const {
  ScoredObjectEntry* const* Found = EntriesByObject.Find(Object);
  return Found ? (*Found)->Score : 0.0f;
}

void ScoredObjectManager::GetAllEntries(DynArray<ScoredObjectEntry*>& Out, bool Sort) const {
  Out.Reserve(Out.GetCount() + EntriesByObject.GetCount());
  for (const auto& Pair : EntriesByTag) {
    if (!Pair.Value.IsEmpty()) Out.Append(Pair.Value.GetData(), Pair.Value.GetCount());
  }
  if (Sort) {
    // Sorts all of Out, including what the caller had in it before. Unlike the tag lists, equal
    // scores may come out in any order.
    IntroSort(Out.GetData(), Out.GetCount(),
              [this](const ScoredObjectEntry* A, const ScoredObjectEntry* B) { return OrderedBefore(A, B); });
  }
}

// Returns the manager's own list, not a copy. Use it before the next register or unregister call,
// which may change or remove it.
const DynArray<ScoredObjectEntry*>* ScoredObjectManager::GetEntriesOfTag(InternedName Tag) const {
  return EntriesByTag.Find(Tag);
}

void ScoredObjectManager::DrawDebug(const DebugView* View, DebugDisplay* Display) {
  static const InternedName Category(ScoreDisplayCategoryText);
  if (!Display || !View || !View->IsCategoryShown(Category)) return;
  const World* ViewWorld = View->GetWorld();
  ScoredObjectManager* Manager = ScoredObjectModule::GetManager(ViewWorld);
  if (!Manager) return;
  // Only the class default object draws the manager of the view's world; any other instance draws
  // itself.
  if (!HasAnyFlags(ObjectFlagClassDefault)) Manager = this;

  DebugCanvas& Canvas = Display->Canvas;
  // The scale is read only when the active viewport changes. With no viewport the last scale stays
  // in use.
  if (Viewport* Active = GetActiveViewport(); Active != Canvas.LastViewport) {
    Canvas.LastViewport = Active;
    if (Active) Canvas.TextScale = Active->GetDisplayScale();
  }

  String Line;
  int32_t Offset = 0;
  SetCanvasDrawColorFromBytes(Canvas, ScoreHeaderColor);
  FormatString(Line, ScoreHeaderFormat, Manager->GetEntryCount());
  Canvas.DrawTextLine(Line, &Offset);

  String TagText;
  if (SettingEntry* TagSetting = ScoreDisplayTag.GetEntry()) TagText = TagSetting->GetText();
  const InternedName Tag(TagText.GetText());
  DynArray<ScoredObjectEntry*> AllEntries;
  // Starts at the still empty AllEntries, so a tag without entries prints the header and no lines.
  const DynArray<ScoredObjectEntry*>* Listed = &AllEntries;
  if (Tag.IsNone()) {
    Manager->GetAllEntries(AllEntries, true);
  } else if (const DynArray<ScoredObjectEntry*>* OfTag = Manager->GetEntriesOfTag(Tag)) {
    Listed = OfTag;
  }

  const int32_t MaxLines = ScoreDisplayMaxLines;
  // A limit of 10 with 3 entries prints 3 lines; a limit of 0 or below prints none.
  const int32_t Count = MaxLines <= 0 ? 0 : (Listed->GetCount() < MaxLines ? Listed->GetCount() : MaxLines);
  SetCanvasDrawColorFromBytes(Canvas, ScoreLineColor);
  for (int32_t i = 0; i < Count; ++i) {
    const ScoredObjectEntry* Entry = (*Listed)[i];
    const String EntryTag = Entry->Tag.ToString();
    Line.Empty();
    FormatString(Line, ScoreLineFormat, double(Entry->Score), Entry->Object ? Entry->Object->GetName() : u"",
                 EntryTag.GetText());
    Offset = 0;
    Canvas.DrawTextLine(Line, &Offset);
  }
}

// ---------------------------------------------------------------------------
// The module

ModuleInterface* ScoredObjectModule::Create(void* Registrant) {
  (void)Registrant;
  auto* Module = new ScoredObjectModule;
  // A module made while the host shuts down reports nothing: the collector
  // may already be gone.
  if (!ExitRequested.load()) {
    GetReferencerRegistry().AddObject(Module);
    Module->Registered = true;
  }
  return Module;
}

// Shutdown may already have run; it zeroes the handles, so the repeat removes nothing.
ScoredObjectModule::~ScoredObjectModule() {
  Shutdown();
  if (Registered) GetReferencerRegistry().RemoveObject(this);
}

void ScoredObjectModule::Startup() {
  // A nonzero handle means already bound, so a second Startup does not make the handlers run twice
  // per event.
  if (!InitializedHandle) {
    InitializedHandle = WorldEvents::Initialized().AddBoundFunction(
        MulticastDelegate<World*>::FunctionType::CreateFunction(&ScoredObjectModule::OnWorldInitialized));
  }
  if (!CleanupHandle) {
    CleanupHandle = WorldEvents::Cleanup().AddBoundFunction(
        MulticastDelegate<World*, bool, bool>::FunctionType::CreateFunction(&ScoredObjectModule::OnWorldCleanup));
  }
  if (!DisplayHandle) {
    DisplayHandle = GetDebugDisplayDelegate().AddBoundFunction(
        DebugDisplayDelegate::FunctionType::CreateFunction(&ScoredObjectModule::OnDebugDisplay));
  }
}

void ScoredObjectModule::Shutdown() {
  if (InitializedHandle) WorldEvents::Initialized().RemoveByHandle(InitializedHandle);
  if (CleanupHandle) WorldEvents::Cleanup().RemoveByHandle(CleanupHandle);
  if (DisplayHandle) GetDebugDisplayDelegate().RemoveByHandle(DisplayHandle);
  InitializedHandle = CleanupHandle = DisplayHandle = 0;
}

void ScoredObjectModule::ReportReferences(ReferenceCollector& Collector) {
  // The map's pointers are raw, so a manager that nothing else refers to stays alive through this
  // report.
  for (auto& Pair : ManagersByWorld) Collector.AddReference(Pair.Value, Pair.Key);
  // A class is not an object of the collection; one that no longer derives
  // from the manager class is dropped.
  if (!IsManagerClass(ConfiguredManagerClass)) ConfiguredManagerClass = nullptr;
}

ScoredObjectManager* ScoredObjectModule::GetManager(const World* TargetWorld) {
  if (!TargetWorld) return nullptr;
  ScoredObjectManager* const* Found = ManagersByWorld.Find(TargetWorld);
  return Found ? *Found : nullptr;
}

int32_t ScoredObjectModule::GetManagerCount() { return ManagersByWorld.GetCount(); }

ReflectedClass* ScoredObjectModule::GetConfiguredManagerClass() { return ConfiguredManagerClass; }

// The next game world to be initialized then reads the path and loads the class again.
void ScoredObjectModule::ForgetConfiguredManagerClass() { ConfiguredManagerClass = nullptr; }

void ScoredObjectModule::OnWorldInitialized(World* TargetWorld) {
  if (!TargetWorld || !TargetWorld->IsGameWorld()) return;
  if (!IsManagerClass(ConfiguredManagerClass)) {
    // The path comes from the default object of the base manager class, while the create switches
    // below are read from the loaded class's own defaults.
    auto* Defaults = static_cast<ScoredObjectManager*>(ScoredObjectManager::StaticClass()->GetDefaultObject(true));
    if (!Defaults) return;
    const String PathText = Defaults->ManagerClassPath.ToString();
    ConfiguredManagerClass = LoadClassByPath(ScoredObjectManager::StaticClass(), nullptr, PathText.GetText(),
                                             nullptr, 0, nullptr);
    if (!ConfiguredManagerClass) return;
  }
  if (!IsManagerClass(ConfiguredManagerClass)) return;
  auto* ClassDefaults = static_cast<ScoredObjectManager*>(ConfiguredManagerClass->GetDefaultObject(true));
  // Either switch is enough to get a manager; with both off the world has none and GetManager
  // returns null for it.
  if (!ClassDefaults || (!ClassDefaults->CreateSwitch0 && !ClassDefaults->CreateSwitch1)) return;
  auto* Manager =
      static_cast<ScoredObjectManager*>(CreateObjectOfClass(TargetWorld, ConfiguredManagerClass, nullptr));
  if (!Manager) return;
  ManagersByWorld.Add(TargetWorld, Manager);
}

void ScoredObjectModule::OnWorldCleanup(World* TargetWorld, bool SessionEnded, bool CleanupResources) {
  (void)SessionEnded;
  (void)CleanupResources;
  // From here on the manager is no longer reported. Once it is collected, StartDestruction deletes
  // its entries.
  ManagersByWorld.Remove(TargetWorld);
}

void ScoredObjectModule::OnDebugDisplay(const DebugView* View, DebugDisplay* Display, float* Y, float* LineHeight) {
  (void)Y;
  (void)LineHeight;
  if (!View || !Display) return;
  if (ScoredObjectManager* Manager = GetManager(View->GetWorld())) Manager->DrawDebug(View, Display);
}
