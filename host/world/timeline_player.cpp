/*
 * Compiles a timeline's sections into templates, runs them for each evaluated time and puts back
 * the saved state of objects when playback stops. Compiling also hooks change handlers onto the
 * tracks and sections; these only raise flags, which the next Evaluate acts on first. Evaluate
 * then gathers records from the templates that apply to the frame, runs them in that order and
 * lets the templates update their outputs. A state key of sequence, track index and section index
 * ties each template to its persistent state. Stop restores saved states before it tears the
 * templates down.
 */
#include "host/world/timeline_player.h"

#include <cmath>

#include "core/containers/hashing.h"
#include "host/io/archive.h"
#include "host/objects/field_declarations.h"
#include "host/objects/math_reflection.h"
#include "host/objects/reflected_serialization.h"

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(TimelineAsset, u"/Script/TimelinePlayer", 0,
    REFLECTED_FIELD(TickResolution)
    REFLECTED_FIELD(DisplayRate)
    REFLECTED_FIELD(Tracks))
DEFINE_REFLECTED_STRUCT(TimelineBinding,
    REFLECTED_FIELD(BindingGuid)
    REFLECTED_FIELD(SequenceKey)
    REFLECTED_FIELD(OperandId))
DEFINE_REFLECTED_CLASS(TimedSectionBase, u"/Script/TimelinePlayer", 0)
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(TimelineSection, u"/Script/TimelinePlayer", 0,
    REFLECTED_FIELD(Range)
    REFLECTED_FIELD(OptionPairA)
    REFLECTED_FIELD(OptionPairB)
    REFLECTED_FIELD(OptionByte)
    REFLECTED_FIELD(LeadInFrames)
    REFLECTED_FIELD(RowIndex))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(TimelineTrack, u"/Script/TimelinePlayer", 0,
    REFLECTED_FIELD(Binding)
    REFLECTED_FIELD(OptionWord)
    REFLECTED_FIELD(OptionSet)
    REFLECTED_FIELD(Sections))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(TimelinePropertyTrack, u"/Script/TimelinePlayer", 0,
    REFLECTED_FIELD(PropertyName)
    REFLECTED_FIELD(PropertyPath)
    REFLECTED_FIELD(DisplayPath))
DEFINE_REFLECTED_STRUCT(TimelineTemplate,
    REFLECTED_FIELD(HeaderA)
    REFLECTED_FIELD(HeaderB)
    REFLECTED_FIELD(HeaderPair))
DEFINE_REFLECTED_DERIVED_STRUCT(TimelinePropertyTemplate, TimelineTemplate,
    REFLECTED_FIELD(PropertyName)
    REFLECTED_FIELD(PropertyPath))

// ---------------------------------------------------------------------------
// Records.

TimedRecord TimedRecord::Construct(const TimelineRecordIdentity& Identity, const uint8_t (&Tag)[16],
                                   const TimelineRecordSource& Source, TimedRecordCallable& Callable) {
  TimedRecord Record;
  Record.Identity = Identity;
  std::memcpy(Record.Tag, Tag, sizeof(Record.Tag));
  Record.Source = Source;
  // Only the record's own flag bits come along.
  Record.Source.FlagBits &= TimelineSourceFlagMask;
  // The callable is moved out of the caller's variable, which is why it comes as a non-const
  // reference; the caller must not count on it afterwards.
  Record.Callable = std::move(Callable);
  return Record;
}

void TimelineCompileTarget::Append(TimedRecordCallable& Callable) {
  // The record is stamped with whatever identity, tag and source the target holds now, so these
  // must be set before a template emits.
  TimedRecord Made = TimedRecord::Construct(CurrentIdentity, CurrentTag, CurrentSource, Callable);
  Records.Add(std::move(Made));
}

// ---------------------------------------------------------------------------
// Saved states.

TimelineStateKeyValue AllocateTimelineStateKey(TimelineStateKeyValue& Cell) {
  // The cell's own address is unique for the life of the process.
  if (!Cell) Cell = &Cell;
  // A cell that is already filled comes back unchanged, so repeated calls with one cell give the
  // same key.
  return Cell;
}

ObjectSavedStates::~ObjectSavedStates() {
  // The second holder of each entry goes before the first.
  for (SavedStateEntry& Entry : SavedStates) {
    Entry.Discard.Reset();
    Entry.Restore.Reset();
  }
}

bool ObjectSavedStates::HasState(TimelineStateKeyValue Key) const {
  for (const SavedStateEntry& Entry : SavedStates) {
    if (Entry.Key == Key) return true;
  }
  return false;
}

void ObjectSavedStates::Save(uint8_t Enabled, TimelineStateKeyValue Key, const TimelineSaveContext& Context,
                             const TimelineStateProducer& Producer, TimedRecordStore& Store) {
  (void)Store;
  // The first save under a key wins. Later ones must not replace it, or the restore would go back
  // to a state that playback had already changed.
  if (Enabled == 0 || HasState(Key)) return;
  ReflectedObject* Target = Object.Get();
  if (!Target) return;
  StateKeys.Add(StateKeyEntry{Key, Context});
  // Entry refers into SavedStates and holds only while nothing is added to that array.
  SavedStateEntry& Entry = SavedStates[SavedStates.AddDefaulted()];
  Entry.Key = Key;
  Producer.CreateSavedState(Entry.Restore, *Target);
}

void ObjectSavedStates::RestoreAll() {
  ReflectedObject* Target = Object.Get();
  // Newest first: a state saved on top of an earlier one is undone before it. If the object is
  // gone the callbacks are skipped, but the lists are still emptied, so a second call has nothing
  // to restore.
  for (int32_t i = SavedStates.GetCount() - 1; i >= 0; --i) {
    SavedStateEntry& Entry = SavedStates[i];
    if (Target && Entry.Restore) Entry.Restore(Target);
  }
  SavedStates.Reset();
  StateKeys.Reset();
  TokenKeys.Reset();
}

uint32_t HashTimelineObjectKey(const WeakObjectReference& Key) {
  // Index and serial number both go in, so a new object that reuses an old index is still told
  // apart.
  uint32_t A = uint32_t(Key.ObjectIndex);
  uint32_t B = 0x9e3779b9u;
  uint32_t C = uint32_t(Key.SerialNumber);
  detail::JenkinsMix(A, B, C);
  return C;
}

void TimedRecordStore::Upsert(TimelineStateKeyValue StateKey, const TimelineStateProducer& Producer,
                              ReflectedObject* Object, uint8_t Enabled, const TimelineSaveContext& Context) {
  // Tested before the lookup, so a disabled save does not leave an empty entry in the map.
  if (Enabled == 0) return;
  WeakObjectReference Key;
  if (Object) Key.Set(Object);
  ObjectSavedStates* States = Find(Key);
  if (!States) {
    ObjectSavedStates Fresh;
    // Save finds its target through this reference, so it must be set before the call below.
    Fresh.Object = Key;
    States = &Add(Key, std::move(Fresh));
  }
  States->Save(Enabled, StateKey, Context, Producer, *this);
}

void TimedRecordStore::RestoreAll() {
  for (auto& Pair : *this) Pair.Value.RestoreAll();
  Reset();
}

// ---------------------------------------------------------------------------
// Change handlers.

uint64_t TimedSectionBase::AddChangeHandler(ChangeHandler&& Handler) {
  if (!Handler.IsBound()) return 0;
  // The handle is read before the handler is moved into the list. The early return gives 0 for an
  // unbound handler, which RemoveChangeHandler refuses, so a result can be passed back unchecked.
  const uint64_t Handle = Handler.GetHandle();
  ChangeHandlers.Add(std::move(Handler));
  return Handle;
}

bool TimedSectionBase::RemoveChangeHandler(uint64_t Handle) {
  if (Handle == 0) return false;
  for (int32_t i = 0; i < ChangeHandlers.GetCount(); ++i) {
    if (ChangeHandlers[i].GetHandle() == Handle) {
      ChangeHandlers.RemoveAt(i);
      return true;
    }
  }
  return false;
}

void TimedSectionBase::NotifyChanged() {
  // A handler may remove handlers (itself among them), which shifts the
  // ones after it: the walk goes by the handles present at the start, so
  // none of those still present is passed over, and one removed meanwhile
  // is not called. Each call takes a copy of its entry.
  DynArray<uint64_t> Handles;
  // Handlers added during the walk are not in this list and wait for the next change.
  for (const ChangeHandler& Each : ChangeHandlers) Handles.Add(Each.GetHandle());
  for (const uint64_t Handle : Handles) {
    for (int32_t i = 0; i < ChangeHandlers.GetCount(); ++i) {
      if (ChangeHandlers[i].GetHandle() != Handle) continue;
      // The copy keeps the callable alive while it runs, even if it removes its own entry. After
      // the call the list may have shifted, so the inner search ends instead of using its index
      // again.
      const ChangeHandler Handler = ChangeHandlers[i];
      Handler.ExecuteIfBound(*this);
      break;
    }
  }
}

void TimedSectionBase::Destroy() { ChangeHandlers.Empty(); }

// ---------------------------------------------------------------------------
// Assets, tracks and sections.

void TimelineAsset::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  for (TimelineTrack*& Track : Tracks) Collector.AddReference(Track, this);
}

ReflectedClass* GetTimelineClass() { return TimelineAsset::StaticClass(); }

ReflectedObject* FindOuterOfClass(const ReflectedObject* Object, const ReflectedClass* Class) {
  return Object ? Object->GetTypedOuter(Class) : nullptr;
}

FrameRate GetOwningTickResolution(const ReflectedObject* Object, FrameRate Fallback) {
  // The downcast holds because the search asks for the timeline class. An object outside a
  // timeline, or a null one, gets the fallback.
  auto* Asset = static_cast<TimelineAsset*>(FindOuterOfClass(Object, GetTimelineClass()));
  return Asset ? Asset->TickResolution : Fallback;
}

FrameRate GetOwningDisplayRate(const ReflectedObject* Object, FrameRate Fallback) {
  auto* Asset = static_cast<TimelineAsset*>(FindOuterOfClass(Object, GetTimelineClass()));
  return Asset ? Asset->DisplayRate : Fallback;
}

TimelineSection::TimelineSection() : SharedObject(this) {
  // The range starts as [0, 0), which contains no frame, until the section is placed.
  Range.Lower = {FrameBoundKind::Inclusive, 0};
  Range.Upper = {FrameBoundKind::Exclusive, 0};
}

// The shared object goes with the section's reference: holders of a weak
// one see the section gone from now on.
TimelineSection::~TimelineSection() { SharedObject.Release(); }

FrameRate TimelineSection::GetTickResolution() const { return GetOwningTickResolution(this, {24000, 1}); }

void TimelineSection::InitialPlacement(const DynArray<TimelineSection*>& Sections, int32_t Start, int32_t Length,
                                       int32_t Row) {
  Range.Lower = {FrameBoundKind::Inclusive, Start};
  // The sum is taken in 64 bits and capped: Start 2147483000 with Length 1000 would pass the int32
  // limit, so the end becomes 2147483647. A negative length counts as 0.
  const int64_t End = int64_t(Start) + (Length > 0 ? Length : 0);
  Range.Upper = {FrameBoundKind::Exclusive, int32_t(End > INT32_MAX ? INT32_MAX : End)};
  if (Row >= 0) {
    RowIndex = Row;
    return;
  }
  // The first row on which no other section overlaps the new range.
  RowIndex = 0;
  // Each step to a new row starts the scan again, because sections already passed over may lie on
  // that row. With others at [5, 15) on row 0 and [0, 3) on row 1, a new [0, 10) lands on row 2.
  // An explicit Row skips this check.
  for (bool Moved = true; Moved;) {
    Moved = false;
    for (const TimelineSection* Other : Sections) {
      if (!Other || Other == this || Other->RowIndex != RowIndex) continue;
      // Ends are exclusive, so [0, 10) and [10, 20) touch without overlapping and can share a row.
      const bool Overlaps = Other->Range.InclusiveStart() < Range.ExclusiveEnd() &&
                            Range.InclusiveStart() < Other->Range.ExclusiveEnd();
      if (Overlaps) {
        ++RowIndex;
        Moved = true;
        break;
      }
    }
  }
}

bool TimelineSection::TryModify(bool AlwaysMark) {
  // Callers ask here before they change anything and give up on false. Handlers therefore run
  // before the new values are in place; the player's handler only sets a flag and reads the
  // section at its next evaluation.
  if (Locked) return false;
  if (AlwaysMark) SetFlags(ModifiedFlag);
  NotifyChanged();
  return true;
}

void TimelineSection::GetSnapTimes(DynArray<int32_t>& Out, bool IncludeBounds) const {
  if (!IncludeBounds) return;
  if (!Range.HasOpenLower()) Out.Add(Range.Lower.Value);
  // The upper bound goes in as stored: [0, 10) adds 0 and 10, though frame 10 is outside the
  // section.
  if (!Range.HasOpenUpper()) Out.Add(Range.Upper.Value);
}

TimelineOptionContext TimelineSection::GetOptionContext() const { return TimelineOptionContext{}; }

bool TimelineSection::ContainsFrame(int32_t Frame) const {
  // An open side sets no limit. [10, 20) contains 10 and 19 but not 20.
  if (!Range.HasOpenLower() && Frame < Range.InclusiveStart()) return false;
  if (!Range.HasOpenUpper() && Frame >= Range.ExclusiveEnd()) return false;
  return true;
}

int32_t TimelineSection::TickFrameOf(FrameTime Time, FrameRate TimeRate) const {
  // Only the whole frame number is kept, in the section's own tick resolution.
  return ConvertFrameTime(Time, TimeRate, GetTickResolution()).FrameNumber;
}

TimelineSection* TimelineSection::SplitBase(FrameTime Time, FrameRate TimeRate, uint8_t Mode) {
  (void)Mode;
  const int32_t Frame = TickFrameOf(Time, TimeRate);
  // A cut at the first frame would leave the left part empty, so it is refused. ContainsFrame
  // already rules out a cut at the end.
  if (!ContainsFrame(Frame) || (!Range.HasOpenLower() && Frame == Range.InclusiveStart())) return nullptr;
  if (!TryModify(true)) return nullptr;
  auto* Copy = static_cast<TimelineSection*>(DuplicateObject(this, GetOuter()));
  if (!Copy) return nullptr;
  Copy->Range.Lower = {FrameBoundKind::Inclusive, Frame};
  // The copy must take the old end before the next line shortens this section. Splitting [0, 10)
  // at 4 gives [0, 4) here and [4, 10) in the copy; in the other order the copy would be empty.
  Copy->Range.Upper = Range.Upper;
  Range.Upper = {FrameBoundKind::Exclusive, Frame};
  if (auto* Track = CastObject<TimelineTrack>(GetOuter())) Track->AddSection(Copy);
  return Copy;
}

void TimelineSection::TrimBase(FrameTime Time, FrameRate TimeRate, bool TrimLeft, uint8_t Mode) {
  (void)Mode;
  const int32_t Frame = TickFrameOf(Time, TimeRate);
  // Trimming [0, 10) at 4 leaves [4, 10) when the left side is cut and [0, 4) otherwise. A frame
  // outside the range changes nothing.
  if (!ContainsFrame(Frame) || !TryModify(true)) return;
  if (TrimLeft) {
    Range.Lower = {FrameBoundKind::Inclusive, Frame};
  } else {
    Range.Upper = {FrameBoundKind::Exclusive, Frame};
  }
}

void TimelineTrack::RemoveSection(TimelineSection* Section) {
  bool Removed = false;
  // Walking backwards keeps the indexes still to be visited valid after a removal. Repeated
  // entries of the section all go, with one notice at the end.
  for (int32_t i = Sections.GetCount() - 1; i >= 0; --i) {
    if (Sections[i] == Section) {
      Sections.RemoveAt(i, 1, false);
      Removed = true;
    }
  }
  if (Removed) NotifyChanged();
}

void TimelineTrack::RemoveSectionAt(int32_t Index) {
  if (!Sections.IsValidIndex(Index)) return;
  Sections.RemoveAt(Index);
  // Later sections have moved down, and the player's state keys contain section indexes, so its
  // track handler asks for a full recompile.
  NotifyChanged();
}

bool TimelineTrack::HasSection(const TimelineSection* Section) const {
  for (const TimelineSection* Held : Sections) {
    if (Held == Section) return true;
  }
  return false;
}

void TimelineTrack::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  for (TimelineSection*& Section : Sections) Collector.AddReference(Section, this);
}

void TimelinePropertyTrack::SetProperty(InternedName Name, const String& Path) {
  // DisplayPath stays as it is, and change handlers are not called.
  PropertyName = Name;
  PropertyPath = Path;
}

// ---------------------------------------------------------------------------
// Templates' stored form.

void TimelineTemplate::SerializeBase(Archive& Ar) {
  // The fields' offsets are from the start of the whole template.
  SerializeReflectedFields(Ar, GetStruct(), dynamic_cast<void*>(this));
}

namespace {

// A new template of Struct by its construction callback, or null when
// Struct is no template kind that can be made.
std::unique_ptr<TimelineTemplate> MakeTemplateOfStruct(const ReflectedStruct* Struct) {
  if (!Struct || Struct == TimelineTemplate::StaticStruct() ||
      !Struct->IsChildOfStruct(TimelineTemplate::StaticStruct())) {
    return nullptr;
  }
  const FieldValueOperations* Ops = Struct->GetValueOperations();
  // The memory below comes from plain operator new, which guarantees only the default alignment,
  // so types that need more are refused, as are those without a construction callback.
  if (!Ops || !Ops->Initialize || Struct->GetStructSize() <= 0 ||
      Struct->GetMinAlignment() > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    return nullptr;
  }
  // Sized like the most derived type, so the template's own deleting
  // destructor frees it.
  void* Memory = ::operator new(size_t(Struct->GetStructSize()));
  Ops->Initialize(Memory);
  // The start of the memory is taken as the TimelineTemplate, so a derived template must have that
  // base at offset 0.
  return std::unique_ptr<TimelineTemplate>(static_cast<TimelineTemplate*>(Memory));
}

void SerializeTemplateFields(void* Template, Archive& Ar) { static_cast<TimelineTemplate*>(Template)->Serialize(Ar); }

}  // namespace

void SerializeTimelineTemplate(Archive& Ar, TimelineTemplateHolder& Holder) {
  // The stored form is the struct's name followed by its versioned data. An empty name stands for
  // no template and has no data after it.
  if (!Ar.IsLoading()) {
    String Name;
    if (Holder.Template) Name = Holder.Template->GetStruct()->GetStructName().ToString();
    Ar.SerializeString(Name);
    if (Holder.Template) SerializeVersionedData(Ar, &SerializeTemplateFields, Holder.Template.get());
    return;
  }
  // Cleared first, so each failed load leaves an empty holder instead of the old template.
  Holder = TimelineTemplateHolder();
  String Name;
  Ar.SerializeString(Name);
  if (Ar.HasError() || Name.IsEmpty()) return;
  std::unique_ptr<TimelineTemplate> Made = MakeTemplateOfStruct(FindReflectedStruct(Name.GetText()));
  // A name that leads to no usable template kind is an error, unlike an empty name. Made stays
  // local until its data has been read, so a half-read template does not reach the holder.
  if (!Made) {
    Ar.SetError();
    return;
  }
  SerializeVersionedData(Ar, &SerializeTemplateFields, Made.get());
  if (Ar.HasError()) return;
  Holder.Template = std::move(Made);
  Holder.Flags = 3;
}

// ---------------------------------------------------------------------------
// Persistent states.

const TimelineSection* TimelinePersistentState::GetSection() const {
  // The pin keeps the shared object alive while its pointer is read. The section itself is not
  // kept alive by the result.
  const TimelineSectionSharedRef Pinned = SectionShared.Pin();
  return Pinned ? Pinned->Section : nullptr;
}

TimelinePersistentState* TimelinePersistentStates::Add(const TimelineStateKey& Key,
                                                       std::unique_ptr<TimelinePersistentState> State) {
  // The map owns each state through a unique_ptr, so the bare pointer given out survives a move of
  // the map's entries but not the removal of its key.
  return AddIdKeySlot32(States, Key, State)->get();
}

TimelinePersistentState* TimelinePersistentStates::Find(const TimelineStateKey& Key) const {
  const std::unique_ptr<TimelinePersistentState>* Found = States.Find(Key);
  return Found ? Found->get() : nullptr;
}

// ---------------------------------------------------------------------------
// The player.

void ResolveTimelineBinding(const TimelineSequenceInstance& Instance, DynArray<WeakObjectReference>& Out,
                            const TimelineBinding& Binding, const TimelinePlayer& Player) {
  (void)Player;
  for (const TimelineSequenceInstance::BoundObjects& Bound : Instance.Bindings) {
    // Matches are appended after whatever Out already holds, and the references are not checked
    // for objects that are gone.
    if (Bound.BindingGuid == Binding.BindingGuid) Out.Append(Bound.Objects.GetData(), Bound.Objects.GetCount());
  }
}

TimelinePlayer::TimelinePlayer() = default;

// Stopping here restores the objects and cuts the link, so a handler that is still held elsewhere
// cannot reach the destroyed player.
TimelinePlayer::~TimelinePlayer() { Stop(); }

void TimelinePlayer::BindObjects(const TimelineBinding& Binding, const DynArray<ReflectedObject*>& Objects) {
  DynArray<WeakObjectReference> References;
  for (ReflectedObject* Object : Objects) References.Add(WeakObjectReference(Object));
  TimelineSequenceInstance& Instance = Instances.FindOrAdd(Binding.SequenceKey);
  TimelineSequenceInstance::BoundObjects* Entry = nullptr;
  // Binding the same guid again replaces that entry's objects instead of adding a second entry.
  for (TimelineSequenceInstance::BoundObjects& Bound : Instance.Bindings) {
    if (Bound.BindingGuid == Binding.BindingGuid) Entry = &Bound;
  }
  if (!Entry) {
    Entry = &Instance.Bindings[Instance.Bindings.AddDefaulted()];
    Entry->BindingGuid = Binding.BindingGuid;
  }
  // This has to be the copy and the line below the move; swapped, the entry would copy a list that
  // had been moved from.
  Entry->Objects = References;
  BoundById.Add(Binding.OperandId, std::move(References));
}

bool TimelineTimeRange::Contains(FrameTime Time) const {
  // Bounds that meet need both to be inclusive: [5, 5] contains 5 and [5, 5) contains nothing. A
  // reversed range is empty too.
  if (Lower.BoundType != TimelineBoundOpen && Upper.BoundType != TimelineBoundOpen) {
    if (TimelineTimeBefore(Upper.Time, Lower.Time)) return false;
    if (TimelineTimeEqual(Lower.Time, Upper.Time) &&
        (Lower.BoundType == TimelineBoundExclusive || Upper.BoundType == TimelineBoundExclusive)) {
      return false;
    }
  }
  const bool UpperHolds = Upper.BoundType == TimelineBoundOpen || TimelineTimeBefore(Time, Upper.Time) ||
                          (Upper.BoundType == TimelineBoundInclusive && TimelineTimeEqual(Time, Upper.Time));
  const bool LowerHolds = Lower.BoundType == TimelineBoundOpen || TimelineTimeBefore(Lower.Time, Time) ||
                          (Lower.BoundType == TimelineBoundInclusive && TimelineTimeEqual(Time, Lower.Time));
  return UpperHolds && LowerHolds;
}

TimelineObjectListView TimelinePlayer::FindInIdKeyedMap(int32_t Id) const {
  const DynArray<WeakObjectReference>* Found = BoundById.Find(Id);
  // The view points into the stored list, so it must not be kept across a later BindObjects. An
  // unknown id gives an empty view.
  return Found ? TimelineObjectListView{Found->GetData(), Found->GetCount()} : TimelineObjectListView{};
}

void TimelinePlayer::Compile(TimelineAsset& Asset) {
  // The previous timeline's saved states are restored and its handlers removed before the new one
  // is built.
  Stop();
  BuildTemplates(Asset);
}

void TimelinePlayer::Listen(TimedSectionBase& Object, TimedSectionBase::ChangeHandler&& Handler) {
  const uint64_t Handle = Object.AddChangeHandler(std::move(Handler));
  if (Handle != 0) Subscriptions.Add(ChangeSubscription{WeakObjectReference(&Object), Handle});
}

void TimelinePlayer::BuildTemplates(TimelineAsset& Asset) {
  CompiledAsset = WeakObjectReference(&Asset);
  // The handlers share this link instead of holding the player itself; tearing down sets its
  // pointer to null, which turns leftover handlers into no-ops.
  Link = SharedRef<ChangeLink, RefMode::Plain>(new ChangeLink{this});
  for (int32_t TrackIndex = 0; TrackIndex < Asset.Tracks.GetCount(); ++TrackIndex) {
    TimelineTrack* Track = Asset.Tracks[TrackIndex];
    if (!Track) continue;
    Listen(*Track, TimedSectionBase::ChangeHandler::CreateLambda([Held = Link](TimedSectionBase&) {
      if (Held->Player) Held->Player->RecompileNeeded = true;
    }));
    for (int32_t SectionIndex = 0; SectionIndex < Track->Sections.GetCount(); ++SectionIndex) {
      TimelineSection* Section = Track->Sections[SectionIndex];
      if (!Section) continue;
      // The captured Section serves only for comparison in OnSectionChanged and is not
      // dereferenced there.
      Listen(*Section, TimedSectionBase::ChangeHandler::CreateLambda([Held = Link, Section](TimedSectionBase&) {
        if (Held->Player) Held->Player->OnSectionChanged(Section);
      }));
      CompiledTemplate Compiled;
      Compiled.Section = Section;
      Compiled.SectionReference = WeakObjectReference(Section);
      Compiled.Binding = Track->Binding;
      Compiled.StateKey = {Track->Binding.SequenceKey, TrackIndex, SectionIndex};
      Section->GenerateTemplate(Compiled.Holder);
      // A section without a template keeps its handler, so a later change to it can still bring
      // about a recompile.
      if (!Compiled.Holder.Template) continue;
      Templates.Add(std::move(Compiled));
    }
  }
  // Setup runs in a second pass, when Templates has stopped growing and references to its elements
  // hold. A state that exists after Setup is tied to its section here, which is how its loss is
  // noticed later.
  for (CompiledTemplate& Compiled : Templates) {
    Compiled.Holder.Template->Setup({Compiled.StateKey, PersistentStates, *this});
    if (TimelinePersistentState* State = PersistentStates.Find(Compiled.StateKey)) State->SetSection(*Compiled.Section);
  }
}

void TimelinePlayer::TearDownTemplates() {
  // Templates are torn down while their persistent states still exist, since the states are passed
  // to them; only then are both lists emptied.
  for (CompiledTemplate& Compiled : Templates) {
    Compiled.Holder.Template->TearDown({Compiled.StateKey, PersistentStates, *this});
  }
  Templates.Reset();
  PersistentStates.Reset();
  // Objects that are gone took their handlers with them.
  for (const ChangeSubscription& Subscription : Subscriptions) {
    if (auto* Object = static_cast<TimedSectionBase*>(Subscription.Object.Get())) {
      Object->RemoveChangeHandler(Subscription.Handle);
    }
  }
  Subscriptions.Reset();
  if (Link) Link->Player = nullptr;
  Link.Reset();
  CompiledAsset = WeakObjectReference();
  RecompileNeeded = false;
  SectionsChanged = false;
}

void TimelinePlayer::OnSectionChanged(const TimelineSection* Section) {
  bool Found = false;
  for (CompiledTemplate& Compiled : Templates) {
    if (Compiled.Section != Section) continue;
    Compiled.Changed = true;
    Found = true;
  }
  // A section that had no template may have one now.
  if (Found) {
    // The work waits for the next Evaluate, so many changes between two frames cost one rebuild of
    // each changed template.
    SectionsChanged = true;
  } else {
    RecompileNeeded = true;
  }
}

// This covers noticed changes only; sections that are gone are searched for separately by
// ApplyChanges.
bool TimelinePlayer::HasPendingChanges() const { return RecompileNeeded || SectionsChanged; }

void TimelinePlayer::DropGoneSectionStates() {
  // Backwards, so that removing an entry does not shift those still to be checked. Templates
  // without a persistent state stay here and are skipped by Evaluate once their section is gone.
  for (int32_t i = Templates.GetCount() - 1; i >= 0; --i) {
    CompiledTemplate& Compiled = Templates[i];
    const TimelinePersistentState* State = PersistentStates.Find(Compiled.StateKey);
    if (!State || State->HasSection()) continue;
    Compiled.Holder.Template->TearDown({Compiled.StateKey, PersistentStates, *this});
    PersistentStates.Remove(Compiled.StateKey);
    Templates.RemoveAt(i);
  }
}

void TimelinePlayer::ApplyChanges() {
  // A section that went takes its persistent state with it (a player the
  // state made is closed now, not when the timeline stops).
  DropGoneSectionStates();
  if (RecompileNeeded) {
    // Fetched first because TearDownTemplates clears CompiledAsset. If the asset is gone the
    // player is left without templates. Saved states are untouched, so Stop can still restore
    // them.
    auto* Asset = static_cast<TimelineAsset*>(CompiledAsset.Get());
    TearDownTemplates();
    if (Asset) BuildTemplates(*Asset);
    return;
  }
  if (!SectionsChanged) return;
  SectionsChanged = false;
  for (int32_t i = Templates.GetCount() - 1; i >= 0; --i) {
    CompiledTemplate& Compiled = Templates[i];
    if (!Compiled.Changed) continue;
    Compiled.Changed = false;
    TimelineTemplateHolder Made;
    // The weak reference is checked before the plain pointer is used. A section that is gone or
    // makes no template falls through to the removal below.
    if (Compiled.SectionReference.Get()) Compiled.Section->GenerateTemplate(Made);
    if (Made.Template) {
      // The section's persistent state is kept: the new template goes on
      // where the old one was.
      Compiled.Holder = std::move(Made);
      continue;
    }
    Compiled.Holder.Template->TearDown({Compiled.StateKey, PersistentStates, *this});
    PersistentStates.Remove(Compiled.StateKey);
    Templates.RemoveAt(i);
  }
}

bool TimelineSection::IsInLeadIn(int32_t Frame) const {
  if (Range.HasOpenLower() || LeadInFrames <= 0) return false;
  // In 64 bits, so the subtraction cannot overflow near the lowest frame. A start of 100 with 20
  // lead-in frames covers frames 80 to 99.
  const int64_t Start = Range.InclusiveStart();
  return Frame < Start && Frame >= Start - LeadInFrames;
}

void TimelinePlayer::Evaluate(const TimelineEvaluationContext& Context) {
  ApplyChanges();
  const int32_t Frame = Context.GetCurrentFrame();
  const bool LeadIn = (Context.Flags & (TimelineFlagLeadIn | TimelineFlagLeadInFromStart)) != 0;
  Target.Records.Reset();
  RecordTemplates.Reset();
  for (int32_t Index = 0; Index < Templates.GetCount(); ++Index) {
    const CompiledTemplate& Compiled = Templates[Index];
    // A section that went since it was compiled emits nothing.
    if (!Compiled.SectionReference.Get()) continue;
    // A template gets to emit if it works outside its range, if its section contains the frame, or
    // if the context allows lead-in and the frame lies there.
    if (!Compiled.Holder.Template->EmitsOutsideRange() && !Compiled.Section->ContainsFrame(Frame) &&
        !(LeadIn && Compiled.Section->IsInLeadIn(Frame))) {
      continue;
    }
    Target.CurrentIdentity.Index = Index;
    // One call may append several records or none; the loop below notes the template index once
    // for each new record. If template 0 emits two and template 2 one, the list is 0, 0, 2.
    Compiled.Holder.Template->Emit(Context, Target);
    while (RecordTemplates.GetCount() < Target.Records.GetCount()) RecordTemplates.Add(Index);
  }
  // Records run only after all emitting is done. A change notice sent by a callable just raises
  // flags, so it does not disturb the template indexes used here.
  for (int32_t i = 0; i < Target.Records.GetCount(); ++i) {
    const CompiledTemplate& Compiled = Templates[RecordTemplates[i]];
    TimedRecord& Record = Target.Records[i];
    if (Record.Callable) Record.Callable(TimelineExecution{Context, Compiled.Binding, Compiled.StateKey, *this});
  }
  // This reaches the templates that emitted nothing as well, so they can react to having left
  // their range.
  for (CompiledTemplate& Compiled : Templates) {
    Compiled.Holder.Template->UpdateOutputs(Context, {Compiled.StateKey, PersistentStates, *this});
  }
}

void TimelinePlayer::Stop() {
  // Bindings are kept, so the player can compile again without binding anew. A repeated Stop finds
  // nothing left to restore or tear down.
  SavedStates.RestoreAll();
  TearDownTemplates();
  Target.Records.Reset();
  RecordTemplates.Reset();
}

ReflectedObject* TimelinePlayer::ResolveObjectProperty(ReflectedObject* Object, InternedName Property) {
  if (!Object || !WeakObjectReference(Object).IsValid()) return nullptr;
  const ReflectedClass* Class = Object->GetClass();
  const ReflectedField* Field = nullptr;
  bool Cached = false;
  for (const PropertyCacheEntry& Entry : PropertyCache) {
    if (Entry.Class == Class && Entry.Property == Property) {
      Field = Entry.Field;
      Cached = true;
      break;
    }
  }
  if (!Cached) {
    Field = FindFieldByName(Class, Property);
    // Failed lookups are stored as well, with a null field, so a missing name is searched for only
    // once per class.
    PropertyCache.Add(PropertyCacheEntry{Class, Property, Field});
  }
  // The kind is checked before the value is read as an object pointer; deprecated and editor-only
  // fields also give null.
  if (!Field || Field->GetKind() != FieldKind::Object) return nullptr;
  if (Field->HasAnyFlags(FieldFlagDeprecated | FieldFlagEditorOnly)) return nullptr;
  return Field->GetObjectValue(Field->ContainerToValue(Object));
}
