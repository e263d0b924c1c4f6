#pragma once
// The scored object manager: one per game world. Code registers objects
// under a tag with a score function (and optionally a post-score callback);
// every Update scores each object against the viewpoints (in parallel, one
// entry per item), tells the objects that asked, and keeps each tag's list
// ordered by score. A debug display prints the scores.
//
// Order: with SortAscending false higher scores are better (a score is the
// maximum over the viewpoints, lists run from the highest down); with it set
// lower scores are better (the minimum, lists from the lowest up). Entries
// of equal score keep the order they had: new ones go after the equal ones,
// and the per-update re-sort is stable.
//
// Threads: every operation runs on the game thread, except the score
// functions and the Concurrent post-score callbacks, which run on the task
// workers during Update (at the same time for different entries). Sequential
// callbacks run on the calling thread once every score is final.
#include <cstdint>
#include <span>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/math/math_types.h"
#include "host/render/debug_display.h"
#include "host/startup/modules.h"
#include "host/text/names.h"
#include "host/objects/object_paths.h"
#include "host/objects/objects.h"

class World;
class ScoredObjectEntry;

// A place the world is seen from; score functions read it, the manager only
// copies it.
struct Viewpoint {
  Vector3 Location{0.0f, 0.0f, 0.0f};
  Vector3 Forward{1.0f, 0.0f, 0.0f};
};

enum class PostScoreMode : uint8_t { None = 0, Concurrent = 1, Sequential = 2 };

using ScoreFunction = BoundFunction<float(const ScoredObjectEntry&, const Viewpoint&)>;
// (entry, old score, new score, final call)
using PostScoreFunction = BoundFunction<void(const ScoredObjectEntry&, float, float, bool)>;

class ScoredObjectEntry {
 public:
  ScoredObjectEntry(ReflectedObject* Object, InternedName Tag, ScoreFunction&& Score, PostScoreMode Mode,
                    PostScoreFunction&& Post);
  virtual ~ScoredObjectEntry() = default;
  ScoredObjectEntry(const ScoredObjectEntry&) = delete;
  ScoredObjectEntry& operator=(const ScoredObjectEntry&) = delete;

  // Scores the entry over Viewpoints (0 without any) and, for a Concurrent
  // entry, calls its post-score function on this thread.
  void ComputeScore(std::span<const Viewpoint> Viewpoints, bool Ascending);

  ReflectedObject* Object;
  InternedName Tag;
  float Score = 1.0f;
  PostScoreMode Mode;
  ScoreFunction ScoreFn;
  PostScoreFunction PostScoreFn;
};

class ScoredObjectManager : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ScoredObjectManager, ReflectedObject)

 public:
  ScoredObjectManager();
  ~ScoredObjectManager() override;
  ScoredObjectManager& operator=(const ScoredObjectManager&) = delete;

  // Takes both callables (the caller's objects are left empty). An object
  // already registered keeps its first registration.
  void RegisterObject(ReflectedObject* Object, InternedName Tag, ScoreFunction&& Score, PostScoreMode Mode,
                      PostScoreFunction&& Post);
  // Takes ownership of Entry (destroyed at once when its object is
  // registered already).
  void AddEntry(ScoredObjectEntry* Entry);
  // Removes the object's entry with a final post-score call; an object that
  // is not registered is ignored.
  void UnregisterObject(ReflectedObject* Object);

  void Update(std::span<const Viewpoint> NewViewpoints);

  // The object's score, 0 when it is not registered.
  float GetScore(const ReflectedObject* Object) const;
  // Appends every entry (tags in map order, each list in its order); with
  // Sort the whole array is then put in the manager's order.
  void GetAllEntries(DynArray<ScoredObjectEntry*>& Out, bool Sort) const;
  // The tag's list in the manager's order, or null when the tag has none.
  const DynArray<ScoredObjectEntry*>* GetEntriesOfTag(InternedName Tag) const;
  int32_t GetEntryCount() const { return EntriesByObject.GetCount(); }

  // Draws the header and the score lines (see the module's display
  // settings); a class default object draws the display world's manager.
  void DrawDebug(const DebugView* View, DebugDisplay* Display);

  void StartDestruction() override;

  bool CreateSwitch0 = true;
  bool CreateSwitch1 = true;
  bool SortAscending = false;
  // In the class default object: the class made per world.
  ObjectPath ManagerClassPath;

 private:
  // True when A goes before B in the manager's order.
  bool OrderedBefore(const ScoredObjectEntry* A, const ScoredObjectEntry* B) const;
  void DestroyAllEntries();

  struct SequentialScore {
    ScoredObjectEntry* Entry;
    float OldScore;
  };

  DynArray<Viewpoint> Viewpoints;
  int32_t SequentialPostCount = 0;
  HashMap<InternedName, DynArray<ScoredObjectEntry*>> EntriesByTag;
  HashMap<const ReflectedObject*, ScoredObjectEntry*> EntriesByObject;
  DynArray<ScoredObjectEntry*> UpdateScratch;
  DynArray<SequentialScore> SequentialScratch;
};

// The module: the per-world map, the configured manager class, the world
// and debug-display handlers, the reference reporter and the two display
// settings.
class ScoredObjectModule : public ModuleInterface, public ReferenceReporter {
 public:
  static ModuleInterface* Create(void* Registrant);
  ~ScoredObjectModule() override;
  // Binds the three handlers; Shutdown removes them.
  void Startup() override;
  void Shutdown() override;
  void ReportReferences(ReferenceCollector& Collector) override;
  bool IsRegisteredAsReporter() const { return Registered; }

  static void OnWorldInitialized(World* TargetWorld);
  static void OnWorldCleanup(World* TargetWorld, bool SessionEnded, bool CleanupResources);
  static void OnDebugDisplay(const DebugView* View, DebugDisplay* Display, float* Y, float* LineHeight);

  // The world's manager, or null.
  static ScoredObjectManager* GetManager(const World* TargetWorld);
  static int32_t GetManagerCount();
  // The class made per world, loaded on first need; null until then or
  // when it could not be loaded.
  static ReflectedClass* GetConfiguredManagerClass();
  // Forgets the loaded class, so that the next world loads it again (after
  // the default object's ManagerClassPath changed).
  static void ForgetConfiguredManagerClass();

 private:
  uint64_t InitializedHandle = 0;
  uint64_t CleanupHandle = 0;
  uint64_t DisplayHandle = 0;
  bool Registered = false;
};

inline constexpr const char16_t* ScoredObjectModuleName = u"ScoredObjectManager";  // 19 characters
inline constexpr const char16_t* ScoreDisplayTagSettingName = u"scored.DisplayTag";
inline constexpr const char16_t* ScoreDisplayMaxLinesSettingName = u"scored.DisplayMaxLines";
inline constexpr const char16_t* ScoreDisplayCategoryText = u"ScoredObjects";
// The old score given at registration and the new one at unregistration.
inline constexpr float NeutralScore = 0.0f;
inline constexpr int32_t ScoreDisplayMaxLinesDefault = 20;
