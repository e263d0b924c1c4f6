#pragma once
// The host's timeline player: timeline assets of tracks that hold sections,
// the templates that sections build for the player, the timed records that
// templates emit on every evaluation, the store of saved object states and
// the per-section persistent states.
//
// Evaluation: Compile takes every section's template once (and lets each
// template set up its persistent state) and listens to the compiled tracks
// and sections: the next evaluation after a section changed takes that
// section's template anew (its persistent state stays), and after a track's
// section list changed it compiles the timeline again (the saved object
// states stay until Stop). Evaluate(context) then lets every
// template whose section range holds the context's frame (or, in a lead-in
// evaluation, whose lead-in frames before its start do) emit its records
// into the compile target, runs all records in order, then lets every
// template update its outputs. A record's callable receives the context, the binding
// of its track, the key of its template's persistent state and the player.
// Stop restores every saved object state (the newest first) and tears the
// templates and their persistent states down. A persistent state whose
// section went (the section's shared object with it) is torn down at the
// next evaluation.
//
// Stored form: each template kind is a reflected structure derived from the
// header's ("TimelineTemplate"); SerializeTimelineTemplate stores a holder's
// template by its structure's name and loads it as that kind again.
//
// Saved states: a record about to change an object calls
// TimedRecordStore::Upsert with a state key (one per kind of saved state,
// AllocateTimelineStateKey) and a producer; the first call for an object and
// key saves that object's state through the producer, later calls find it.
//
// Main thread only. Objects are held weakly: an object that is gone when a
// record runs or when its state is restored is skipped.
#include <cstdint>
#include <memory>

#include "core/containers/callable_record.h"
#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/id_keyed_map.h"
#include "core/containers/shared_ref.h"
#include "host/curves/frame_time.h"
#include "host/io/format_version.h"
#include "host/objects/objects.h"
#include "host/text/names.h"

class Archive;
class TimelinePlayer;
class TimelineSection;
class TimelineTrack;

// ---------------------------------------------------------------------------
// Evaluation context and bindings.

// Bits of TimelineEvaluationContext::Flags.
inline constexpr uint8_t TimelineFlagJump = 0x01;          // the time jumped (scrub)
inline constexpr uint8_t TimelineFlagLeadIn = 0x04;        // a lead-in evaluation
inline constexpr uint8_t TimelineFlagQuiet = 0x08;         // media sections do nothing
inline constexpr uint8_t TimelineFlagLeadInFromStart = 0x10;  // lead-in time measured from the section start
inline constexpr uint8_t TimelineFlagQuietAlso = 0x20;     // media sections do nothing
inline constexpr int32_t TimelineStatusPlaying = 1;
// The current frame is given only as one of two frame times.
inline constexpr int32_t TimelineFrameFromTimes = INT32_MIN;

// One end of the span an evaluation covers.
inline constexpr uint8_t TimelineBoundExclusive = 0;
inline constexpr uint8_t TimelineBoundInclusive = 1;
inline constexpr uint8_t TimelineBoundOpen = 2;
struct TimelineRangeBound {
  uint8_t BoundType = TimelineBoundOpen;
  FrameTime Time{};
};
// Frame times ordered by frame, then subframe (a NaN subframe is never equal).
inline bool TimelineTimeBefore(FrameTime A, FrameTime B) {
  return A.FrameNumber < B.FrameNumber || (A.FrameNumber == B.FrameNumber && A.SubFrame < B.SubFrame);
}
inline bool TimelineTimeEqual(FrameTime A, FrameTime B) {
  return A.FrameNumber == B.FrameNumber && A.SubFrame == B.SubFrame;
}
// The span of time one evaluation covers, from the previous time to the
// current one (either may be the lower bound).
struct TimelineTimeRange {
  TimelineRangeBound Lower{};
  TimelineRangeBound Upper{};
  // Empty (holding nothing) when both bounds are closed and lower is above
  // upper, or they are equal and either is exclusive; otherwise each bound
  // holds Time on its side (inclusive: also at the bound, open: always).
  bool Contains(FrameTime Time) const;
};

struct TimelineEvaluationContext {
  FrameRate Rate = DefaultTickResolution;
  // The whole current frame, or TimelineFrameFromTimes.
  int32_t Frame = 0;
  // Used when Frame is TimelineFrameFromTimes: UseSecondTime picks one.
  FrameTime Times[2] = {};
  bool UseSecondTime = false;
  int32_t LeadInFrame = 0;
  int32_t Status = TimelineStatusPlaying;
  uint8_t Flags = 0;
  // The span this evaluation covers, and whether the current time is its
  // lower bound (non-zero: playing backwards).
  TimelineTimeRange Range{};
  int32_t Direction = 0;

  // The current time: {Frame, 0}, or the selected frame time.
  FrameTime GetCurrentTime() const { return Frame != TimelineFrameFromTimes ? FrameTime{Frame, 0.0f} : Times[UseSecondTime ? 1 : 0]; }
  // The whole frame of the current time.
  int32_t GetCurrentFrame() const { return GetCurrentTime().FrameNumber; }
};

// What a track animates: a binding of a sequence instance (an all-zero Guid
// binds nothing) and the id under which the player keeps its bound objects.
// Stored with the track.
struct TimelineBinding {
  Guid BindingGuid;
  int32_t SequenceKey = 0;
  int32_t OperandId = 0;

  static const ReflectedStruct* StaticStruct();
  static void DeclareReflectedMembers(MemberDeclarer& Declare);
  friend bool operator==(const TimelineBinding&, const TimelineBinding&) = default;
};

// The key of a persistent state: three int32, hashed as ~B ^ C ^ A.
using TimelineStateKey = IdKey;

// What a record's callable receives.
struct TimelineExecution {
  const TimelineEvaluationContext& Context;
  const TimelineBinding& Binding;
  TimelineStateKey StateKey;
  TimelinePlayer& Player;
};

// ---------------------------------------------------------------------------
// Timed records.

// Where a record came from; the player's, copied by the templates unread.
struct TimelineSourceItem {
  uint8_t Bytes[20] = {};
};
struct TimelineRecordSource {
  uint8_t BlockA[16] = {};
  uint8_t BlockB[16] = {};
  uint8_t BlockC[8] = {};
  uint8_t HeaderBytes[8] = {};
  int32_t HeaderValue = 0;
  DynArray<TimelineSourceItem> SourceItems;
  int32_t Values[3] = {};
  uint8_t FlagBits = 0;  // bits 0 to 5 are the record's; the others are left alone
};
inline constexpr uint8_t TimelineSourceFlagMask = 0x3F;

struct TimelineRecordIdentity {
  Guid Id;
  int32_t Index = 0;
};

// A record's callable: up to 64 bytes of captures live in the record.
using TimedRecordCallable = CallableRecord<void(const TimelineExecution&), 64>;

struct TimedRecord {
  TimelineRecordIdentity Identity;
  uint8_t Tag[16] = {};
  TimelineRecordSource Source;
  TimedRecordCallable Callable;

  TimedRecord() = default;
  // A record from the target's current identity, tag and source; Callable is
  // moved in (the caller's holder is left empty).
  static TimedRecord Construct(const TimelineRecordIdentity& Identity, const uint8_t (&Tag)[16],
                               const TimelineRecordSource& Source, TimedRecordCallable& Callable);
  // Takes Other's source items and callable; Other keeps neither.
  TimedRecord(TimedRecord&& Other) noexcept = default;
  TimedRecord& operator=(TimedRecord&& Other) noexcept = default;
};

// Where templates emit: the current identity, tag and source of the section
// being compiled, and the records emitted so far.
struct TimelineCompileTarget {
  TimelineRecordIdentity CurrentIdentity;
  uint8_t CurrentTag[16] = {};
  TimelineRecordSource CurrentSource;
  DynArray<TimedRecord> Records;

  // Appends a record of the current identity, tag and source holding
  // Callable (left empty).
  void Append(TimedRecordCallable& Callable);
};

// ---------------------------------------------------------------------------
// Saved object states.

// A saved state: restores the object it was saved from.
using TimelineSavedStateCallable = CallableRecord<void(ReflectedObject*), 32>;

// Makes the saved state of an object (one producer per kind of state).
class TimelineStateProducer {
 public:
  virtual ~TimelineStateProducer() = default;
  virtual void CreateSavedState(TimelineSavedStateCallable& Out, ReflectedObject& Object) const = 0;
};

// The player's save context: whose saves these are.
struct TimelineSaveContext {
  uint64_t Owner = 0;
  int32_t Index = 0;
};

// A state key: the address of a cell a module owns, set once on first use.
using TimelineStateKeyValue = const void*;
// The key of Cell, allocated on first use (a fresh distinct key per cell).
TimelineStateKeyValue AllocateTimelineStateKey(TimelineStateKeyValue& Cell);

class TimedRecordStore;

struct ObjectSavedStates {
  struct StateKeyEntry {
    TimelineStateKeyValue Key = nullptr;
    TimelineSaveContext Context;
  };
  struct SavedStateEntry {
    TimelineStateKeyValue Key = nullptr;
    TimelineSavedStateCallable Restore;
    TimelineSavedStateCallable Discard;  // set by producers that must free something unrestored
  };
  DynArray<StateKeyEntry, 8> StateKeys;
  // Keys of token-level saves (per-token states); kept for their users.
  DynArray<uint64_t, 8> TokenKeys;
  DynArray<SavedStateEntry> SavedStates;
  WeakObjectReference Object;

  ObjectSavedStates() = default;
  ObjectSavedStates(ObjectSavedStates&&) noexcept = default;
  ObjectSavedStates& operator=(ObjectSavedStates&&) noexcept = default;
  ~ObjectSavedStates();

  // Saves the object's state under Key once (enabled flag 0: nothing).
  void Save(uint8_t Enabled, TimelineStateKeyValue Key, const TimelineSaveContext& Context,
            const TimelineStateProducer& Producer, TimedRecordStore& Store);
  bool HasState(TimelineStateKeyValue Key) const;
  // Restores every state, the newest first, and forgets them.
  void RestoreAll();
};

// The 96-bit Jenkins mix of (index, 0x9e3779b9, serial); the result is c.
uint32_t HashTimelineObjectKey(const WeakObjectReference& Key);

struct TimedRecordStoreKeyFuncs {
  using KeyType = WeakObjectReference;
  static const WeakObjectReference& GetSetKey(const HashMapPair<WeakObjectReference, ObjectSavedStates>& Pair) {
    return Pair.Key;
  }
  static bool Matches(const WeakObjectReference& A, const WeakObjectReference& B) {
    return A.ObjectIndex == B.ObjectIndex && A.SerialNumber == B.SerialNumber;
  }
  static uint32_t HashKey(const WeakObjectReference& Key) { return HashTimelineObjectKey(Key); }
};

class TimedRecordStore : public HashMap<WeakObjectReference, ObjectSavedStates, TimedRecordStoreKeyFuncs> {
 public:
  // Saves Object's state under StateKey through Producer unless it was saved
  // (nothing when Enabled is 0). A null object is kept under {-1, 0}.
  void Upsert(TimelineStateKeyValue StateKey, const TimelineStateProducer& Producer, ReflectedObject* Object,
              uint8_t Enabled, const TimelineSaveContext& Context);
  // Restores and forgets every saved state.
  void RestoreAll();
};

// ---------------------------------------------------------------------------
// Timeline assets, tracks and sections.

class TimelineAsset : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(TimelineAsset, ReflectedObject)

 public:
  TimelineAsset() = default;
  FrameRate TickResolution{24000, 1};
  FrameRate DisplayRate{30, 1};
  DynArray<TimelineTrack*> Tracks;
  void ReportReferences(ReferenceCollector& Collector) override;
};
ReflectedClass* GetTimelineClass();
// The nearest outer of Object of Class, or null.
ReflectedObject* FindOuterOfClass(const ReflectedObject* Object, const ReflectedClass* Class);
// The tick resolution of the timeline asset that owns Object; Fallback without one.
FrameRate GetOwningTickResolution(const ReflectedObject* Object, FrameRate Fallback = DefaultTickResolution);
FrameRate GetOwningDisplayRate(const ReflectedObject* Object, FrameRate Fallback = {30, 1});

// Whether an option value is accepted (the section's track decides).
struct TimelineOptionContext {
  uint32_t RefusedValues = 0;  // bit v set: value v is refused
  bool Accepts(uint8_t Value) const { return Value >= 32 || (RefusedValues & (1u << Value)) == 0; }
};

class TimelineTemplate;

// The owner of a section's template, made by the section for the player.
struct TimelineTemplateHolder {
  std::unique_ptr<TimelineTemplate> Template;
  uint8_t Flags = 0;  // bit 0: holds a template; bit 1: built by its section
  template <typename T, typename... Args>
  T& Emplace(Args&&... Arguments) {
    auto Made = std::make_unique<T>(std::forward<Args>(Arguments)...);
    T& Result = *Made;
    Template = std::move(Made);
    Flags = 3;
    return Result;
  }
};

// The base of timeline tracks and sections: the handlers that want to hear
// when the object changes (a section accepted a change, a track's section
// list changed). A player that compiled the object listens, so that its next
// evaluation follows the edit.
class TimedSectionBase : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(TimedSectionBase, ReflectedObject)

 public:
  using ChangeHandler = BoundFunction<void(TimedSectionBase&)>;

  TimedSectionBase() = default;
  // The handlers belong to the object that took them: a copy (a split's
  // duplicate, any duplication, an object made from a template) starts
  // with its own list, or an edit of the copy would reach the source's
  // listeners as an edit of the source.
  TimedSectionBase& operator=(const TimedSectionBase& Other) {
    ReflectedObject::operator=(Other);
    return *this;
  }
  ~TimedSectionBase() override { Destroy(); }

  // The handler's handle (0: nothing was bound), by which it is removed.
  uint64_t AddChangeHandler(ChangeHandler&& Handler);
  bool RemoveChangeHandler(uint64_t Handle);
  int32_t GetChangeHandlerCount() const { return ChangeHandlers.GetCount(); }
  // Calls every handler present when the call starts.
  void NotifyChanged();
  // Destroys every handler and frees the list (the destructor runs it).
  void Destroy();

 private:
  DynArray<ChangeHandler> ChangeHandlers;
};

// What a section shares with the player's per-section state: the section
// holds the one strong reference and drops it when it goes, so a state that
// holds a weak one can tell whether its section still exists without
// pointing into it.
struct TimelineSectionShared {
  const TimelineSection* Section = nullptr;
};
using TimelineSectionSharedRef = SharedRef<TimelineSectionShared, RefMode::Plain>;
using TimelineSectionSharedWeakRef = WeakRef<TimelineSectionShared, RefMode::Plain>;

// A section's own shared object: a section copied into another (a split's
// duplicate) keeps its own, naming itself.
class TimelineSectionSharedHolder {
 public:
  explicit TimelineSectionSharedHolder(const TimelineSection* Section) : Ref(new TimelineSectionShared{Section}) {}
  TimelineSectionSharedHolder(const TimelineSectionSharedHolder&) = delete;
  TimelineSectionSharedHolder& operator=(const TimelineSectionSharedHolder&) { return *this; }
  ~TimelineSectionSharedHolder() = default;
  const TimelineSectionSharedRef& Get() const { return Ref; }
  void Release() { Ref.Release(); }

 private:
  TimelineSectionSharedRef Ref;
};

// An optional int32 (a section's offset time).
struct OptionalInt32 {
  int32_t Value = 0;
  bool IsSet = false;
};

class TimelineSection : public TimedSectionBase {
  DECLARE_REFLECTED_CLASS(TimelineSection, TimedSectionBase)

 public:
  TimelineSection();
  ~TimelineSection() override;
  FrameRange Range;
  uint8_t OptionPairA[2] = {0, 0};
  uint8_t OptionPairB[2] = {0, 0};
  uint8_t OptionByte = 0;
  int32_t LeadInFrames = 0;
  int32_t RowIndex = 0;
  // A locked section refuses TryModify.
  bool Locked = false;
  // Flag 8 of an object: the section was changed since it was saved.
  static constexpr uint32_t ModifiedFlag = 8;

  // The owning timeline's tick resolution (24000/1 for a section of no timeline).
  FrameRate GetTickResolution() const;
  // Places the section at [Start, Start + Length) on Row (−1: the first row
  // free of Sections at that range, else 0).
  virtual void InitialPlacement(const DynArray<TimelineSection*>& Sections, int32_t Start, int32_t Length,
                                int32_t Row);
  // True when the section may change now (marks it modified and tells the
  // change handlers).
  bool TryModify(bool AlwaysMark);
  TimelineOptionContext GetOptionContext() const;
  // A copy of the section that covers [split frame, end); this section then
  // ends at the split frame. Null when the split time is not inside the range.
  TimelineSection* SplitBase(FrameTime Time, FrameRate TimeRate, uint8_t Mode);
  // Moves the lower (TrimLeft) or upper bound to the trim frame when it lies
  // inside the range.
  void TrimBase(FrameTime Time, FrameRate TimeRate, bool TrimLeft, uint8_t Mode);
  // The template the player evaluates; an empty holder: nothing.
  virtual void GenerateTemplate(TimelineTemplateHolder& Out) const { (void)Out; }

  // The editor's operations; a section kind overrides those it refines.
  // The automatic length (unset: none) and the offset time (unset: none).
  virtual OptionalFrameRange GetAutoSizeRange() const { return {}; }
  virtual OptionalInt32 GetOffsetTime() const { return {}; }
  // The frames a time snaps to: the closed bounds when IncludeBounds.
  virtual void GetSnapTimes(DynArray<int32_t>& Out, bool IncludeBounds) const;
  // SplitBase and TrimBase, and the same with the mode byte 0.
  virtual TimelineSection* Split(FrameTime Time, FrameRate TimeRate, uint8_t Mode) {
    return SplitBase(Time, TimeRate, Mode);
  }
  virtual void Trim(FrameTime Time, FrameRate TimeRate, bool TrimLeft, uint8_t Mode) {
    TrimBase(Time, TimeRate, TrimLeft, Mode);
  }
  TimelineSection* Split(FrameTime Time, FrameRate TimeRate) { return Split(Time, TimeRate, 0); }
  void Trim(FrameTime Time, FrameRate TimeRate, bool TrimLeft) { Trim(Time, TimeRate, TrimLeft, 0); }
  // How many kinds of snap times GetSnapTimes reports: 1 for the range's
  // bounds alone, 2 for a kind that adds its loop points.
  virtual int32_t GetSnapTimeKindCount() const { return 1; }
  // The object the section shares with the player's per-section state.
  const TimelineSectionSharedRef& GetSharedObject() const { return SharedObject.Get(); }
  // Whether the range holds Frame (open bounds hold everything on their side).
  bool ContainsFrame(int32_t Frame) const;
  // Whether Frame lies in the LeadInFrames before a closed start.
  bool IsInLeadIn(int32_t Frame) const;
  // The frame at the tick resolution of a time at TimeRate.
  int32_t TickFrameOf(FrameTime Time, FrameRate TimeRate) const;

 private:
  TimelineSectionSharedHolder SharedObject;
};

// A track's section list changes through its operations below, which tell
// the change handlers.
class TimelineTrack : public TimedSectionBase {
  DECLARE_REFLECTED_CLASS(TimelineTrack, TimedSectionBase)

 public:
  TimelineTrack() = default;
  TimelineBinding Binding;
  uint32_t OptionWord = 0;
  DynArray<int32_t> OptionSet;
  DynArray<TimelineSection*> Sections;

  void InitOptionSet(int32_t Value) { OptionSet.Add(Value); }
  int32_t CountOptions() const { return OptionSet.GetCount(); }

  virtual TimelineSection* CreateNewSection() { return nullptr; }
  virtual bool SupportsSectionClass(const ReflectedClass* Class) const { (void)Class; return false; }
  virtual void AddSection(TimelineSection* Section) {
    Sections.Add(Section);
    NotifyChanged();
  }
  void RemoveSection(TimelineSection* Section);
  void RemoveSectionAt(int32_t Index);
  void RemoveAllSections() {
    Sections.Empty();
    NotifyChanged();
  }
  bool HasSection(const TimelineSection* Section) const;
  bool IsEmpty() const { return Sections.IsEmpty(); }
  const DynArray<TimelineSection*>& GetSections() const { return Sections; }
  uint32_t GetOptionMask() const { return CountOptions() > 0 ? 15u : 0u; }
  bool HasOptions() const { return CountOptions() != 0; }
  void ReportReferences(ReferenceCollector& Collector) override;
};

// A track that animates one property of its bound objects.
class TimelinePropertyTrack : public TimelineTrack {
  DECLARE_REFLECTED_CLASS(TimelinePropertyTrack, TimelineTrack)

 public:
  TimelinePropertyTrack() = default;
  InternedName PropertyName;
  String PropertyPath;
  String DisplayPath;
  void SetProperty(InternedName Name, const String& Path);
};

// ---------------------------------------------------------------------------
// Templates and persistent states.

// Per-section state the player keeps while it plays (by the template's key).
// The player hands it its section's shared object (weakly): once the section
// is gone the player tears the state down at its next evaluation.
class TimelinePersistentState {
 public:
  virtual ~TimelinePersistentState() = default;
  // The section the state was set up for, or null once it is gone.
  const TimelineSection* GetSection() const;
  void SetSection(const TimelineSection& Section) { SectionShared = Section.GetSharedObject(); }
  bool HasSection() const { return GetSection() != nullptr; }

 private:
  TimelineSectionSharedWeakRef SectionShared;
};

class TimelinePersistentStates {
 public:
  // Stores State under Key (replacing and destroying an earlier one);
  // returns the stored state.
  TimelinePersistentState* Add(const TimelineStateKey& Key, std::unique_ptr<TimelinePersistentState> State);
  TimelinePersistentState* Find(const TimelineStateKey& Key) const;
  void Remove(const TimelineStateKey& Key) { States.Remove(Key); }
  int32_t GetCount() const { return States.GetCount(); }
  void Reset() { States.Reset(); }

 private:
  IdKeyedOwnerMap<TimelinePersistentState> States;
};

// What the player hands a template besides the context.
struct TimelineTemplateScope {
  TimelineStateKey StateKey;
  TimelinePersistentStates& States;
  TimelinePlayer& Player;
};

class TimelineTemplate {
 public:
  virtual ~TimelineTemplate() = default;
  // The header: two zero bytes and the pair {−1, 0}.
  uint8_t HeaderA = 0;
  uint8_t HeaderB = 0;
  int32_t HeaderPair[2] = {-1, 0};

  // The reflected structure of the header ("TimelineTemplate"); each kind
  // registers its own, derived from it, and answers it from GetStruct.
  static const ReflectedStruct* StaticStruct();
  static void DeclareReflectedMembers(MemberDeclarer& Declare);
  virtual const ReflectedStruct* GetStruct() const { return StaticStruct(); }
  // Reads or writes the template's fields. A kind declares the format
  // versions its data depends on, then runs SerializeBase.
  virtual void Serialize(Archive& Ar) { SerializeBase(Ar); }
  // The reflected fields of GetStruct (the header's first).
  void SerializeBase(Archive& Ar);

  // Appends this evaluation's records to Target.
  virtual void Emit(const TimelineEvaluationContext& Context, TimelineCompileTarget& Target) const = 0;
  // True for a template that emits at every evaluation, also outside its
  // section's range (its records decide what a time before or after the
  // section means).
  virtual bool EmitsOutsideRange() const { return false; }
  virtual void Setup(const TimelineTemplateScope& Scope) const { (void)Scope; }
  virtual void UpdateOutputs(const TimelineEvaluationContext& Context, const TimelineTemplateScope& Scope) const {
    (void)Context;
    (void)Scope;
  }
  virtual void TearDown(const TimelineTemplateScope& Scope) const { (void)Scope; }
};

// The header of a property track's template: the property's name and path.
class TimelinePropertyTemplate : public TimelineTemplate {
 public:
  static const ReflectedStruct* StaticStruct();
  static void DeclareReflectedMembers(MemberDeclarer& Declare);
  const ReflectedStruct* GetStruct() const override { return StaticStruct(); }
  static void Construct(TimelinePropertyTemplate& Template, InternedName Name, const String& Path) {
    Template.PropertyName = Name;
    Template.PropertyPath = Path;
  }
  InternedName PropertyName;
  String PropertyPath;
};

// The stored form of a holder's template: the name of its reflected
// structure (empty: no template), then its fields with the format versions
// they were saved with in front. Loading makes a template of the structure
// of that name (by the structure's construction callback) and reads its
// fields; a name that is no template structure, or any error, sets the
// archive's error flag and leaves the holder empty.
void SerializeTimelineTemplate(Archive& Ar, TimelineTemplateHolder& Holder);

// ---------------------------------------------------------------------------
// The player.

// A sequence instance: its bindings' objects by binding Guid.
struct TimelineSequenceInstance {
  // The sequence's own frame rate (no rate until its owner sets one).
  FrameRate Rate{0, 0};
  struct BoundObjects {
    Guid BindingGuid;
    DynArray<WeakObjectReference> Objects;
  };
  DynArray<BoundObjects> Bindings;
};

// The objects of Binding in Instance, appended to Out.
void ResolveTimelineBinding(const TimelineSequenceInstance& Instance, DynArray<WeakObjectReference>& Out,
                            const TimelineBinding& Binding, const TimelinePlayer& Player);

struct TimelineObjectListView {
  const WeakObjectReference* Data = nullptr;
  int32_t Count = 0;
};

class TimelinePlayer {
 public:
  TimelinePlayer();
  ~TimelinePlayer();
  TimelinePlayer(const TimelinePlayer&) = delete;
  TimelinePlayer& operator=(const TimelinePlayer&) = delete;

  // Binds Objects to Binding (in its sequence instance and under its operand id).
  void BindObjects(const TimelineBinding& Binding, const DynArray<ReflectedObject*>& Objects);
  const TimelineSequenceInstance* FindSequenceInstance(int32_t SequenceKey) const {
    return Instances.Find(SequenceKey);
  }
  // The rate of the sequence instance under SequenceKey: false without one.
  bool FindSequenceRate(int32_t SequenceKey, FrameRate& Out) const {
    const TimelineSequenceInstance* Instance = FindSequenceInstance(SequenceKey);
    if (!Instance) return false;
    Out = Instance->Rate;
    return true;
  }
  // Sets the rate of the sequence instance under SequenceKey (made when missing).
  void SetSequenceRate(int32_t SequenceKey, FrameRate Rate) { Instances.FindOrAdd(SequenceKey).Rate = Rate; }
  // The objects bound under Id, or {null, 0}.
  TimelineObjectListView FindInIdKeyedMap(int32_t Id) const;

  // Takes every section's template of Asset and sets each up. A compiled
  // timeline is stopped first.
  void Compile(TimelineAsset& Asset);
  // Whether an edit waits to be taken by the next evaluation.
  bool HasPendingChanges() const;
  // Emits and runs the records of the sections at the context's frame.
  void Evaluate(const TimelineEvaluationContext& Context);
  // Restores the saved states and tears the templates down.
  void Stop();
  bool IsCompiled() const { return !Templates.IsEmpty(); }

  // The records of the last evaluation, in the order they ran (they stay
  // until the next one).
  const TimelineCompileTarget& GetCompileTarget() const { return Target; }
  TimedRecordStore& GetSavedStates() { return SavedStates; }
  TimelinePersistentStates& GetPersistentStates() { return PersistentStates; }

  // Whether records save the states they change (0: they do not).
  uint8_t EnabledByte = 1;
  TimelineSaveContext SaveContext;

  // The object field of Object named Property that holds an object (cached
  // per class): the object it holds, or null.
  ReflectedObject* ResolveObjectProperty(ReflectedObject* Object, InternedName Property);

 private:
  struct CompiledTemplate {
    const TimelineSection* Section = nullptr;
    WeakObjectReference SectionReference;
    TimelineBinding Binding;
    TimelineStateKey StateKey;
    TimelineTemplateHolder Holder;
    bool Changed = false;
  };
  // A change handler the player added, removed again when it stops.
  struct ChangeSubscription {
    WeakObjectReference Object;
    uint64_t Handle = 0;
  };
  // What the handlers reach the player through: cleared when the player
  // stops listening, so that a handler left on an object that could not be
  // reached any more (one pending disposal) does nothing.
  struct ChangeLink {
    TimelinePlayer* Player = nullptr;
  };
  void BuildTemplates(TimelineAsset& Asset);
  void TearDownTemplates();
  void Listen(TimedSectionBase& Object, TimedSectionBase::ChangeHandler&& Handler);
  void OnSectionChanged(const TimelineSection* Section);
  // Takes the edits made since the last evaluation.
  void ApplyChanges();
  // Tears down the templates whose section went while its state lived.
  void DropGoneSectionStates();
  struct PropertyCacheEntry {
    const ReflectedClass* Class = nullptr;
    InternedName Property;
    const ReflectedField* Field = nullptr;
  };
  HashMap<int32_t, TimelineSequenceInstance> Instances;
  HashMap<int32_t, DynArray<WeakObjectReference>> BoundById;
  TimedRecordStore SavedStates;
  TimelinePersistentStates PersistentStates;
  DynArray<CompiledTemplate> Templates;
  DynArray<ChangeSubscription> Subscriptions;
  SharedRef<ChangeLink, RefMode::Plain> Link;
  WeakObjectReference CompiledAsset;
  bool RecompileNeeded = false;
  bool SectionsChanged = false;
  DynArray<PropertyCacheEntry> PropertyCache;
  TimelineCompileTarget Target;
  DynArray<int32_t> RecordTemplates;  // the template of each record
};
