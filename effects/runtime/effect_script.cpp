/*
 * Copies, compares and frees the records an effect script is made of, and turns its bytecode into
 * an optimized copy. A program holder owns one counted reference on its shared entry, so copying,
 * replacing and freeing a holder all keep that count balanced. RequestOptimizedByteCode either
 * optimizes on the calling thread or sends copies to a worker, whose result goes back to the main
 * thread and is matched against the script's identity key. GetRunnableByteCode then prefers the
 * optimized array, so a script stays runnable while that work is pending.
 */
#include "effects/runtime/effect_script.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "host/objects/field_declarations.h"
#include "host/startup/settings.h"
#include "host/tasks/task_graph.h"
#include "host/tasks/task_scheduler.h"

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(EffectScript, u"/Script/Effects", 0, REFLECTED_FIELD(Usage))

void ShaderParameterRecord::Assign(const ShaderParameterRecord& Source) {
  Head = Source.Head;
  HostFeatureLevel = Source.HostFeatureLevel;
  Middle = Source.Middle;
  Tail = Source.Tail;
  Word = Source.Word;
  Index = Source.Index;
  Extra = Source.Extra;
  Version = Source.Version;
  // Copying the plain fields above onto themselves changes nothing, so the self check stands just
  // before the two arrays, whose assignment would otherwise read from the storage it is replacing.
  if (&Source == this) return;
  Texts.Assign(Source.Texts);
  Entries.Assign(Source.Entries);
}

// The initializer list copies Program as a bare pointer; the AddRef in the body turns it into this
// holder's own reference. Without it, two holders would each release the same single reference.
// CurrentEntry is copied without a count, because it borrows from Program.
ScriptGpuProgramHolder::ScriptGpuProgramHolder(const ScriptGpuProgramHolder& Source)
    : SourceName(Source.SourceName),
      EntryName(Source.EntryName),
      Word2(Source.Word2),
      Entries3(Source.Entries3),
      Program(Source.Program),
      Word5(Source.Word5),
      ProgramBindings(Source.ProgramBindings),
      Block7(Source.Block7),
      Entries8(Source.Entries8),
      Word9(Source.Word9),
      Bytes10(Source.Bytes10),
      Block11(Source.Block11),
      ByteArrays12(Source.ByteArrays12),
      Indices13(Source.Indices13),
      HostFeatureLevel(Source.HostFeatureLevel),
      Value49(Source.Value49),
      FlagBits(Source.FlagBits),
      Parameters(Source.Parameters),
      Entries17(Source.Entries17),
      Name18(Source.Name18),
      CurrentEntry(Source.CurrentEntry),
      ProgramMode(Source.ProgramMode),
      HolderFlags(Source.HolderFlags),
      CachedKey(Source.CachedKey),
      KeyTexts(Source.KeyTexts) {
  if (Program) Program->AddRef();
}

ScriptGpuProgramHolder& ScriptGpuProgramHolder::operator=(const ScriptGpuProgramHolder& Source) {
  SourceName = Source.SourceName;
  EntryName = Source.EntryName;
  SetProgram(Source.Program);
  if (&Source == this) return *this;
  Word2 = Source.Word2;
  Entries3 = Source.Entries3;
  Word5 = Source.Word5;
  ProgramBindings = Source.ProgramBindings;
  Block7 = Source.Block7;
  Entries8 = Source.Entries8;
  Word9 = Source.Word9;
  Bytes10 = Source.Bytes10;
  Block11 = Source.Block11;
  ByteArrays12 = Source.ByteArrays12;
  Indices13 = Source.Indices13;
  HostFeatureLevel = Source.HostFeatureLevel;
  Value49 = Source.Value49;
  FlagBits = Source.FlagBits;
  Parameters.Assign(Source.Parameters);
  Entries17 = Source.Entries17;
  Name18 = Source.Name18;
  CurrentEntry = Source.CurrentEntry;
  ProgramMode = Source.ProgramMode;
  HolderFlags = Source.HolderFlags;
  CachedKey = Source.CachedKey;
  KeyTexts = Source.KeyTexts;
  return *this;
}

// The new entry is referenced before the old one is released. With the same entry at a count of 1
// the count goes 1, 2, 1; in the opposite order it would reach 0 while still in use. Passing null
// drops the held program.
void ScriptGpuProgramHolder::SetProgram(SharedShaderEntry* Entry) {
  if (Entry) Entry->AddRef();
  SharedShaderEntry* Old = std::exchange(Program, Entry);
  if (Old) Old->Release();
}

void FreeBindingRecordArray(DynArray<TextPairRecord>& Records) {
  // Each record's entries (their texts and items) go with it.
  Records.Empty();
}

void ScriptGpuProgramHolder::Destruct() {
  // The members in reverse order of declaration.
  KeyTexts.Empty();
  CachedKey.Digests.Clear();
  CachedKey.Texts.Clear();
  // The key's contents were just cleared, so the bit announcing a cached key has to go too;
  // otherwise an empty key would pass for a present one.
  HolderFlags &= ~HolderFlagCachedKey;
  // This pointer carries no reference, so it is cleared before Program gives up the one that keeps
  // the entry alive.
  CurrentEntry = nullptr;
  Name18 = String();
  Entries17.Empty();
  Parameters.Entries.Clear();
  Parameters.Texts.Clear();
  Indices13.Empty();
  ByteArrays12.Empty();
  Bytes10.Empty();
  Entries8.Empty();
  FreeBindingRecordArray(ProgramBindings);
  // Swapping in null makes a second Destruct harmless. That happens in practice: ~EffectScript
  // calls Destruct on GpuProgram, and the holder's own destructor calls it again afterwards.
  if (SharedShaderEntry* Old = std::exchange(Program, nullptr)) Old->Release();
  Entries3.Empty();
  EntryName = String();
  SourceName = String();
}

// ProviderId is left out of the request: it selects who binds the function and is not part of what
// is asked for.
VmFunctionBindingRequest ScriptCallEntry::MakeRequest() const {
  VmFunctionBindingRequest Request;
  Request.Name = Name;
  Request.ConstantInputs = ConstantInputs;
  Request.NumOutputs = NumOutputs;
  Request.Specifiers = Specifiers;
  return Request;
}

DynArray<uint8_t> ScriptVmExecutable::BuildCallOperandCounts() const {
  DynArray<uint8_t> Counts;
  Counts.Reserve(CallEntries.GetCount());
  // The position in the result ties a count to its call entry, so no entry may be skipped. An
  // entry with three inputs and one output adds 4; constant inputs count like the others.
  for (const ScriptCallEntry& Entry : CallEntries) Counts.Add(Entry.GetOperandCount());
  return Counts;
}

bool operator==(const ScriptIdentityKey& A, const ScriptIdentityKey& B) {
  // Three bits of LowBits take part, so 0x0B and 0x03 compare equal: both give 3 under the mask.
  // The byte comparisons cover whole arrays of plain integers, which have no padding between
  // elements.
  return std::memcmp(A.Guid, B.Guid, sizeof(A.Guid)) == 0 && A.Byte == B.Byte &&
         std::memcmp(A.Values, B.Values, sizeof(A.Values)) == 0 && (A.LowBits & 7) == (B.LowBits & 7);
}

EffectScript::EffectScript() = default;

EffectScript::~EffectScript() {
  TrailingA.Empty();
  TrailingB.Empty();
  ShaderMap.Release();
  GpuProgram.Destruct();
  // These holders are owned through raw pointers, allocated by AfterLoad, so they must be deleted
  // by hand. Unused levels are null, which delete accepts.
  for (ScriptGpuProgramHolder*& Holder : PerLevelGpuPrograms) {
    delete Holder;
    Holder = nullptr;
  }
  for (ScriptGpuProgramHolder& Variant : ProgramVariants) Variant.Destruct();
  ProgramVariants.Empty();
}

namespace {

// A named integer setting of the host, found once it exists.
int32_t ReadNamedIntSetting(std::atomic<SettingEntry*>& Cache, const char16_t* Name) {
  SettingEntry* Entry = Cache.load(std::memory_order_acquire);
  if (!Entry) {
    Entry = GetSettingsRegistry().FindByName(Name);
    // A failed lookup is not cached, so a setting registered later is still found by a later call.
    // Until then it reads as 0, which leaves the feature it controls off.
    if (!Entry) return 0;
    Cache.store(Entry, std::memory_order_release);
  }
  return Entry->GetInt();
}

std::atomic<SettingEntry*> OptimizeSettingEntry{nullptr};
std::atomic<SettingEntry*> OptimizeNowSettingEntry{nullptr};

// The worker's result, applied on the main thread while the script still
// holds the compile the work started from.
void DeliverOptimizedByteCode(const WeakObjectReference& Script, const ScriptIdentityKey& Key,
                              DynArray<uint8_t>& Result) {
  EffectScript* Target = CastObject<EffectScript>(Script.Get());
  // The weak reference yields nothing once the script is gone, and a changed key means the script
  // was compiled again while the worker ran. Either way the result is dropped, since it belongs to
  // other bytecode.
  if (!Target || !(Target->IdentityKey == Key)) return;
  Target->Executable.OptimizedByteCode = std::move(Result);
}

}  // namespace

void EffectScript::RequestOptimizedByteCode() {
  ScriptVmExecutable& Vm = Executable;
  // A script that already has an optimized copy is left alone. This also covers a script optimized
  // at once earlier, whose ByteCode has been emptied.
  if (!Vm.ExecutableFlag || !Vm.OptimizedByteCode.IsEmpty() || Vm.ByteCode.IsEmpty()) return;
  if (ReadNamedIntSetting(OptimizeSettingEntry, OptimizeByteCodeSettingName) == 0) return;
  InlineDynArray<uint8_t, 32> Counts;
  for (const ScriptCallEntry& Entry : Vm.CallEntries) Counts.Add(Entry.GetOperandCount());
  const std::span<const uint8_t> CountSpan(Counts.GetData(), size_t(Counts.GetCount()));

  if (ReadNamedIntSetting(OptimizeNowSettingEntry, OptimizeByteCodeNowSettingName) != 0) {
    OptimizeVmByteCode(std::span<const uint8_t>(Vm.ByteCode.GetData(), size_t(Vm.ByteCode.GetCount())),
                       Vm.OptimizedByteCode, CountSpan);
    // The original is dropped only when there is a replacement. If the optimizer produced nothing,
    // ByteCode stays and remains the program to run.
    if (!Vm.OptimizedByteCode.IsEmpty()) Vm.ByteCode.Empty();
    return;
  }
  // The worker sees only copies; the script is held by a weak reference.
  struct OptimizeWork {
    WeakObjectReference Script;
    ScriptIdentityKey Key;
    DynArray<uint8_t> ByteCode;
    DynArray<uint8_t> Counts;
  };
  // Counts lives on this function's stack and the script may change or vanish, so the work item
  // copies both arrays. The worker task owns the item and deletes it.
  auto* Work = new OptimizeWork{WeakObjectReference(this), IdentityKey, Vm.ByteCode,
                                DynArray<uint8_t>(Counts.GetData(), Counts.GetCount())};
  LaunchTaskOnThread(TaskThreadAny, TaskCallable([Work] {
    auto* Result = new DynArray<uint8_t>();
    OptimizeVmByteCode(std::span<const uint8_t>(Work->ByteCode.GetData(), size_t(Work->ByteCode.GetCount())),
                       *Result, std::span<const uint8_t>(Work->Counts.GetData(), size_t(Work->Counts.GetCount())));
    // The reference and key are copied out before the work item is deleted, because the main
    // thread task still needs them. Result passes to that task, which frees it whether or not it
    // was delivered.
    const WeakObjectReference Script = Work->Script;
    const ScriptIdentityKey Key = Work->Key;
    delete Work;
    LaunchTaskOnThread(TaskThreadMain, TaskCallable([Script, Key, Result] {
      DeliverOptimizedByteCode(Script, Key, *Result);
      delete Result;
    }));
  }));
}

bool EffectScript::IsGpuScriptReady() const {
  if (Usage != EffectScriptUsageGpuCompute || !Executable.ExecutableFlag) return false;
  // One provider that is not ready holds back the whole script; a script without providers passes.
  // CarriesVariants also uses this answer for newer stored data, so a change here affects which
  // scripts have a variant list in their data.
  for (const ScriptProviderInfo& Info : Executable.DataInterfaceInfo) {
    if (!Info.IsReady(1)) return false;
  }
  return true;
}

EffectScript* NewEffectScript(ReflectedObject* Outer, const char16_t* Name, uint32_t Flags) {
  // An unnamed script gets its owner checked first (a live owner is
  // required); a named one is made as asked.
  return CastObject<EffectScript>(
      CreateObjectOfClass(Outer ? Outer : GetDefaultObjectOwner(), EffectScript::StaticClass(), Name, Flags));
}
