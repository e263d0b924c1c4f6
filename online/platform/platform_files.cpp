/*
 * Moves shared files and the logged-on user's own files between the SDK's remote-file interface
 * and records in memory. Look-ups answer from those records alone, while most requests put a task
 * on the owner's runner. A task talks to the SDK in TickOnWorker and reports through the service
 * events in NotifyListeners. Shared-file records are filled in FinishOnMainThread and have no lock
 * here; user-file records are filled on the worker and shared with callers under UserFilesLock. A
 * user needs a record before a read or write can be queued, and either a listing or
 * SendUserFileName makes one.
 */
#include "online/platform/platform_files.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "core/text_compare.h"
#include "host/text/text.h"
#include "online/platform/platform_events.h"
#include "online/platform/platform_runner.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_texts.h"
#include "online/platform/sdk_interfaces.h"

// Fifteen handles of one content family, ascending.
const uint64_t SharedContentHandles[15] = {
    0x0000A11C00000101ull, 0x0000A11C00000102ull, 0x0000A11C00000103ull, 0x0000A11C00000104ull,
    0x0000A11C00000105ull, 0x0000A11C00000106ull, 0x0000A11C00000107ull, 0x0000A11C00000108ull,
    0x0000A11C00000109ull, 0x0000A11C0000010Aull, 0x0000A11C0000010Bull, 0x0000A11C0000010Cull,
    0x0000A11C0000010Dull, 0x0000A11C0000010Eull, 0x0000A11C0000010Full,
};

// The map holds plain pointers, so the records have to be deleted by hand here.
PlatformSharedFileService::~PlatformSharedFileService() {
  for (auto& Pair : Records) delete Pair.Value;
}

// Each record is its own heap object, so the returned reference stays good when the map grows. It
// ends with ClearSharedFile, ClearSharedFiles or the service itself.
SharedFileRecord& PlatformSharedFileService::FindOrAddRecord(const ContentHandle& Handle) {
  if (SharedFileRecord* Found = FindRecord(Handle)) return *Found;
  auto* Made = new SharedFileRecord();
  Made->Handle.Value = Handle.Value;
  Records.Add(Handle.Value, Made);
  return *Made;
}

SharedFileRecord* PlatformSharedFileService::FindRecord(const ContentHandle& Handle) {
  SharedFileRecord** Found = Records.Find(Handle.Value);
  return Found ? *Found : nullptr;
}

bool PlatformSharedFileService::GetSharedFileContents(const ContentHandle& Handle, DynArray<uint8_t>& Out) {
  SharedFileRecord* Record = FindRecord(Handle);
  // State 2 alone is not enough: a finished download without bytes also ends in state 2, and it is
  // answered here like a missing file.
  if (Record && Record->State == 2 && Record->Contents.GetCount() > 0) {
    if (&Out != &Record->Contents) Out = Record->Contents;
    return true;
  }
  // When Out is the record's own array, emptying it would wipe the record through a mere look-up.
  if (!Record || &Out != &Record->Contents) Out.Empty();
  return false;
}

// Out is not emptied first, so a second call with the same array leaves thirty entries in it.
void PlatformSharedFileService::GetContentHandleList(DynArray<SharedRef<ContentHandle>>& Out) const {
  for (uint64_t Value : SharedContentHandles) Out.Add(MakeShared<ContentHandle>(Value));
}

namespace {

// The owner's shared-file service, held while a task's finish uses it;
// empty without an owner.
OnlineInterfaceRef SharedFilesOf(void* Owner) {
  // The cast from void* is valid only if the pointer was stored as an OnlinePlatformService*; a
  // pointer to another type would not be noticed here.
  auto* Service = static_cast<OnlinePlatformService*>(Owner);
  return Service ? Service->GetService4() : OnlineInterfaceRef();
}

}  // namespace

// Second half of a shared-file read. TickOnWorker has only had the SDK download the file and noted
// the handle and size; the bytes are fetched here, and the record's state then follows the outcome
// of both halves.
void SharedFileReadTask::FinishOnMainThread() {
  const OnlineInterfaceRef Held = SharedFilesOf(Owner);
  auto* Files = static_cast<PlatformSharedFileService*>(Held.Get());
  if (!Files) return;
  SharedFileRecord& Record = Files->FindOrAddRecord(Requested);
  bool Succeeded = WasSuccessful();
  if (Succeeded) {
    // The answer must be for the handle that was asked for, and its size is checked before
    // anything is allocated: 0 bytes or one byte over 100 MiB fails the read and leaves the old
    // contents alone.
    if (ReportedHandle == Requested.Value && FileSize >= 1 && FileSize <= MaximumSharedFileSize) {
      Record.Contents.Reset();
      Record.Contents.SetCapacityElem(FileSize);
      // The array needs FileSize real elements, not just capacity, before the SDK writes through
      // GetData.
      Record.Contents.AddZeroed(FileSize);
      auto* Storage = GetSdkInterface<SdkRemoteFileInterface>(SdkContext7);
      const int32_t Read = Storage ? Storage->ReadSharedFile(Requested.Value, Record.Contents.GetData(), FileSize, 0, 0) : 0;
      // A partial read counts as a failure: with a FileSize of 4096 and 4000 bytes read, the 4000
      // are dropped, so a record in state 2 does not hold a cut-off file.
      if (Read != FileSize) {
        Record.Contents.Empty();
        Succeeded = false;
      }
    } else {
      Succeeded = false;
    }
  }
  // The download may have succeeded while the read did not; completing again with false makes the
  // task's result cover both.
  if (!Succeeded) Complete(false);
  // A record in state 3 may still hold bytes of an earlier read. GetSharedFileContents checks the
  // state first and so does not hand them out.
  Record.State = Succeeded ? 2 : 3;
}

void SharedFileDownloadTask::FinishOnMainThread() {
  // A failed download gets no service here, so it neither adds a record nor changes an existing
  // one.
  const OnlineInterfaceRef Held = WasSuccessful() ? SharedFilesOf(Owner) : OnlineInterfaceRef();
  if (auto* Files = static_cast<PlatformSharedFileService*>(Held.Get())) {
    SharedFileRecord& Record = Files->FindOrAddRecord(ContentHandle(HandleValue));
    Record.Contents = Bytes;
    Record.State = 2;
  }
  // The record has its own copy by now, and after a failure the bytes have no use, so they are let
  // go in both cases.
  Bytes.Empty();
}

// The record is a separate heap object and keeps its address when the map grows, unlike the cache
// entries and headers inside it, which live in arrays.
UserFileRecord& FindOrAddUserFileRecord(OnlinePlatformService& Service, const PlatformUniqueId& User) {
  if (UserFileRecord* Found = FindUserFileRecord(Service, User)) return *Found;
  auto* Made = new UserFileRecord();
  Made->UserId = User;
  Service.UserFileRecords.Add(User, Made);
  return *Made;
}

UserFileRecord* FindUserFileRecord(OnlinePlatformService& Service, const PlatformUniqueId& User) {
  UserFileRecord** Found = Service.UserFileRecords.Find(User);
  return Found ? *Found : nullptr;
}

// Searches by name from the front. The result points into Record.Cache, so a later add or removal
// can move or end it; use it only while the same hold of UserFilesLock lasts, and look it up again
// afterwards.
UserFileCacheEntry* FindUserFileCacheEntry(UserFileRecord& Record, const String& Name, bool Add) {
  if (Name.GetLength() < 1) return nullptr;
  for (UserFileCacheEntry& Entry : Record.Cache)
    if (Entry.FileName == Name) return &Entry;
  if (!Add) return nullptr;
  return &Record.Cache[Record.Cache.Add(UserFileCacheEntry(Name))];
}

// Works like FindUserFileCacheEntry, with the same limit on how long the pointer into
// Record.Headers may be used.
UserFileHeader* FindUserFileHeader(UserFileRecord& Record, const String& Name, bool Add) {
  if (Name.GetLength() < 1) return nullptr;
  for (UserFileHeader& Header : Record.Headers)
    if (Header.FileName == Name) return &Header;
  if (!Add) return nullptr;
  UserFileHeader Made;
  // A header carries its name in both fields, just as ReadUserFileListing fills them, so entries
  // from either source look alike.
  Made.Text2 = Name;
  Made.FileName = Name;
  return &Record.Headers[Record.Headers.Add(static_cast<UserFileHeader&&>(Made))];
}

bool PlatformUserFileService::GetUserFileContents(const PlatformUniqueId& User, const String& Name,
                                                  DynArray<uint8_t>& Out) {
  if (!Owner) return false;
  // Held through the copy as well, because ReadUserFileTask and WriteUserFileNow change the same
  // array on the worker.
  std::lock_guard<CriticalSection> Hold(Owner->UserFilesLock);
  UserFileRecord* Record = FindUserFileRecord(*Owner, User);
  const UserFileCacheEntry* Entry = Record ? FindUserFileCacheEntry(*Record, Name, false) : nullptr;
  // An entry that was queued but not yet filled has no contents object at all, so the pointer is
  // tested before the count.
  if (!Entry || Entry->State != 2 || !Entry->Contents.IsValid() || Entry->Contents->GetCount() <= 0) return false;
  if (&Out != Entry->Contents.Get()) Out = *Entry->Contents;
  return true;
}

void PlatformUserFileService::GetUserFileList(const PlatformUniqueId& User, DynArray<UserFileHeader>& Out) {
  if (!Owner) return;
  std::lock_guard<CriticalSection> Hold(Owner->UserFilesLock);
  UserFileRecord* Record = FindUserFileRecord(*Owner, User);
  // A user without a record gets an empty list, whereas without an owner Out keeps what it had.
  if (!Record) {
    Out.Empty();
  } else if (&Out != &Record->Headers) {
    Out = Record->Headers;
  }
}

// True means only that the task was queued. Whether the file was forgotten or deleted is reported
// later through DeleteComplete.
bool PlatformUserFileService::RequestUserFile(const PlatformUniqueId& User, const String& Name, uint8_t First,
                                              uint8_t Second) {
  if (!Owner || !Owner->TaskRunner) return false;
  Owner->TaskRunner->AddToFirstQueue(new UserFileRequestTask(Owner, User, Name, First, Second));
  return true;
}

bool PlatformUserFileService::RequestUserFileList(const PlatformUniqueId& User) {
  if (!Owner || !Owner->TaskRunner) return false;
  Owner->TaskRunner->AddToFirstQueue(new UserFileListTask(Owner, User));
  return true;
}

bool PlatformUserFileService::RequestUserFileRead(const PlatformUniqueId& User, const String& Name) {
  if (!Owner || !Owner->TaskRunner || Name.GetLength() < 1) return false;
  std::lock_guard<CriticalSection> Hold(Owner->UserFilesLock);
  UserFileRecord* Record = FindUserFileRecord(*Owner, User);
  // Adds the entry when the name is new, so that there is something to mark, but adds no record:
  // an unknown user is refused below.
  UserFileCacheEntry* Entry = Record ? FindUserFileCacheEntry(*Record, Name, true) : nullptr;
  if (!Entry) return false;
  // The task is made before the entry is marked. If memory runs out, the entry is not left in
  // state 1, in which ClearUserFile would refuse it with no task coming to end that state.
  auto* Task = new (std::nothrow) ReadUserFileTask(Owner, User, Name);
  if (!Task) return false;
  // Marked before the task is queued, so that the worker's final 2 or 3 cannot be overwritten by
  // this 1. Until then GetUserFileContents answers false, even if older contents are still there.
  Entry->State = UserFileReading;
  Owner->TaskRunner->AddToFirstQueue(Task);
  return true;
}

String ReadUserFileTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"ReadUserFileTask user %s file %s succeeded %d", PlatformIdDescription(User),
                      FileName.GetText(), int(WasSuccessful()));
}

void ReadUserFileTask::TickOnWorker() {
  if (IsComplete()) return;
  auto* Service = static_cast<OnlinePlatformService*>(Owner);
  auto* Files = GetSdkInterface<SdkRemoteFileInterface>(SdkContext7);
  auto* Users = GetSdkInterface<SdkUserInterface>(SdkContext1);
  bool Read = false;
  uint64_t Own = 0;
  // The comma expression first lets GetOwnId fill Own and then compares it. The SDK's file calls
  // take only a name, so without this check another user's entry would receive the logged-on
  // user's file.
  if (Service && Files && Users && FileName.GetLength() > 0 && Users->IsLoggedOn() &&
      (Users->GetOwnId(Own), Own == User.GetValue())) {
    const Utf8ConversionBuffer Name(FileName.GetText());
    const int32_t Size = Files->GetFileSize(Name.GetData());
    // The upper bound is tested before the allocation below. Size 0 is allowed: an empty file can
    // end in state 2, though GetUserFileContents still answers false for it.
    if (Size >= 0 && Size <= MaxUserFileReadBytes) {
      // The SDK writes straight into the cached array, so the lock is held until the read is over.
      std::lock_guard<CriticalSection> Hold(Service->UserFilesLock);
      // The entry is looked up again by name, and added if ClearUserFiles dropped it while the
      // task was waiting.
      UserFileCacheEntry* Entry = FindUserFileCacheEntry(FindOrAddUserFileRecord(*Service, User), FileName, true);
      if (Entry) {
        if (!Entry->Contents.IsValid()) Entry->Contents = MakeShared<DynArray<uint8_t>, RefMode::Plain>();
        DynArray<uint8_t>& Bytes = *Entry->Contents;
        Bytes.Empty();
        Bytes.AddUninitialized(Size);
        Read = Files->ReadFile(Name.GetData(), Bytes.GetData(), Size) == Size;
        if (!Read) Bytes.Empty();
      }
    }
  }
  // Reached on failures too, including those that made no read, since RequestUserFileRead left the
  // entry in state 1 and something must end that. The look-up does not add, so a refused read
  // makes no new entry.
  if (Service) {
    std::lock_guard<CriticalSection> Hold(Service->UserFilesLock);
    UserFileRecord* Record = FindUserFileRecord(*Service, User);
    if (UserFileCacheEntry* Entry = Record ? FindUserFileCacheEntry(*Record, FileName, false) : nullptr)
      Entry->State = Read ? UserFileRead : UserFileReadFailed;
  }
  // Completes only after the entry has its final state and the lock is free, so a listener told of
  // success can fetch the contents.
  Complete(Read);
}

// The size the SDK returns is not kept. The lasting effect here is the user's record, without
// which RequestUserFileRead and WriteUserFile refuse the user.
void PlatformUserFileService::SendUserFileName(const PlatformUniqueId& User, const String& Name) {
  if (!Owner || Name.GetLength() < 1) return;
  {
    std::lock_guard<CriticalSection> Hold(Owner->UserFilesLock);
    FindOrAddUserFileRecord(*Owner, User);
  }
  if (auto* Storage = GetSdkInterface<SdkRemoteFileInterface>(SdkContext7)) {
    const Utf8ConversionBuffer Utf8(Name.GetText());
    Storage->GetFileSize(Utf8.GetData());
  }
}

void PlatformUserFileService::QuerySdkFilePair() {
  uint64_t Total = 0, Available = 0;
  if (auto* Storage = GetSdkInterface<SdkRemoteFileInterface>(SdkContext7)) Storage->GetQuota(Total, Available);
}

// ---- Clearing cached contents

bool PlatformSharedFileService::ClearSharedFile(const ContentHandle& Handle) {
  SharedFileRecord* Record = FindRecord(Handle);
  if (!Record || Record->State == 1) return false;
  // Taken out of the map before it is deleted, so the map does not hold a pointer to a dead
  // record.
  Records.Remove(Handle.Value);
  delete Record;
  return true;
}

bool PlatformSharedFileService::ClearSharedFiles() {
  // All states are checked in a pass of their own before anything is deleted; a single loop could
  // meet a running read with half the records already gone.
  for (const auto& Pair : Records) {
    if (Pair.Value->State == 1) return false;
  }
  for (auto& Pair : Records) delete Pair.Value;
  Records.Reset();
  return true;
}

bool RemoveUserFileListing(UserFileRecord& Record, int32_t Index, int32_t Count, bool AllowShrink) {
  const int32_t Listed = Record.Headers.GetCount();
  // Compares Count with what is left instead of adding Index and Count, which could overflow. With
  // 5 entries and Index 3, a Count of 2 passes and 3 is refused; Index 5 passes only with Count 0.
  if (Index < 0 || Count < 0 || Index > Listed || Count > Listed - Index) return false;
  if (Count > 0) Record.Headers.RemoveAt(Index, Count, AllowShrink);
  return true;
}

// The caller holds UserFilesLock. Pointers from FindUserFileCacheEntry for this record are dead
// afterwards.
bool ClearUserFileCache(UserFileRecord& Record) {
  Record.Cache.Reset();
  return true;
}

bool PlatformUserFileService::ClearUserFile(const PlatformUniqueId& User, const String& Name) {
  if (!Owner) return true;
  std::lock_guard<CriticalSection> Hold(Owner->UserFilesLock);
  UserFileRecord* Record = FindUserFileRecord(*Owner, User);
  if (!Record) return true;
  for (int32_t Index = 0; Index < Record->Cache.GetCount(); ++Index) {
    UserFileCacheEntry& Entry = Record->Cache[Index];
    if (CompareWideText(Entry.FileName.GetText(), Name.GetText()) != 0) continue;
    // State 1 marks a queued write as well as a read, so both keep the entry from being dropped.
    if (Entry.State == 1) return false;
    Entry.Contents.Reset();
    // The last entry moves into the gap: removing A from A, B, C leaves C, B. The loop ends here,
    // so the moved entry need not be visited.
    Record->Cache.RemoveAtSwap(Index);
    return true;
  }
  return true;
}

// Entries in state 1 go too. Their tasks cope with that, since ReadUserFileTask and
// WriteUserFileNow find their entry by name again instead of keeping a pointer.
bool PlatformUserFileService::ClearUserFiles(const PlatformUniqueId& User) {
  if (!Owner) return true;
  std::lock_guard<CriticalSection> Hold(Owner->UserFilesLock);
  UserFileRecord* Record = FindUserFileRecord(*Owner, User);
  return Record ? ClearUserFileCache(*Record) : true;
}

// ---- Listing, writing, sharing and deleting user files

const char16_t* const WrittenListingMark = u"w";

namespace {

// The SDK's remote files when User is its logged-on own user; else null.
SdkRemoteFileInterface* FilesOfOwnUser(const PlatformUniqueId& User) {
  // The SDK's file calls name no user and act for the one logged on, so the tasks that list,
  // write, share or delete pass through here to refuse a request for somebody else.
  auto* Files = GetSdkInterface<SdkRemoteFileInterface>(SdkContext7);
  auto* Users = GetSdkInterface<SdkUserInterface>(SdkContext1);
  uint64_t Own = 0;
  if (!Files || !Users || !Users->IsLoggedOn()) return nullptr;
  Users->GetOwnId(Own);
  return Own == User.GetValue() ? Files : nullptr;
}

OnlineInterfaceRef UserFilesOf(void* Owner) {
  auto* Service = static_cast<OnlinePlatformService*>(Owner);
  return Service ? Service->GetService5() : OnlineInterfaceRef();
}

// Gives null both for an empty reference and for an object of another class, so callers need one
// test. The pointer is good only while Held lives.
PlatformUserFileService* AsUserFiles(const OnlineInterfaceRef& Held) {
  return dynamic_cast<PlatformUserFileService*>(Held.Get());
}

}  // namespace

int32_t ReadUserFileListing(SdkRemoteFileInterface& Files, UserFileRecord& Record) {
  Record.Headers.Empty();
  // The cap bounds the work whatever the SDK reports; a negative count simply gives an empty
  // listing.
  const int32_t Count = std::min(Files.GetFileCount(), MaxListedUserFiles);
  for (int32_t Index = 0; Index < Count; ++Index) {
    // Starts negative so that an entry whose size the SDK does not fill in is skipped below.
    int32_t Size = -1;
    const char* Name = Files.GetFileNameAndSize(Index, Size);
    // The SDK's text: used only when it ends within MaxUserFileNameBytes.
    if (!Name || Size < 0) continue;
    // Looks at no more than 1025 bytes. A name of 1024 bytes gives 1024 and is taken; a longer or
    // unterminated one gives 1025 and is skipped.
    const size_t Length = strnlen(Name, size_t(MaxUserFileNameBytes) + 1);
    if (Length == 0 || Length > size_t(MaxUserFileNameBytes)) continue;
    UserFileHeader Header;
    Header.FileName = SdkTextToString(Name);
    Header.Text2 = Header.FileName;
    Header.Value2 = Size;
    Record.Headers.Add(static_cast<UserFileHeader&&>(Header));
  }
  return Record.Headers.GetCount();
}

bool WriteUserFileNow(OnlinePlatformService& Service, const PlatformUniqueId& User, const String& Name,
                      const DynArray<uint8_t>& Contents) {
  // Failed preconditions do not return early. They leave Files null, which makes Written false, so
  // the code below still takes the cache entry out of state 1.
  SdkRemoteFileInterface* Files = Name.GetLength() > 0 && Contents.GetCount() > 0 &&
                                          Contents.GetCount() < MaxUserFileReadBytes
                                      ? FilesOfOwnUser(User)
                                      : nullptr;
  const Utf8ConversionBuffer Utf8(Name.GetText());
  const bool Written = Files && Files->WriteFile(Utf8.GetData(), Contents.GetData(), Contents.GetCount());
  // Asked of the SDK after the write, so the listing shows the stored size and not the count
  // passed in.
  const int32_t Size = Written ? Files->GetFileSize(Utf8.GetData()) : 0;
  // Taken only after the SDK calls, so look-ups are not held up while the file is written.
  std::lock_guard<CriticalSection> Hold(Service.UserFilesLock);
  UserFileRecord* Record = FindUserFileRecord(Service, User);
  // Can happen through ShareUserFile, which does not ask for a record: the file is written, but
  // nothing is listed or cached.
  if (!Record) return Written;
  if (Written) {
    if (UserFileHeader* Header = FindUserFileHeader(*Record, Name, true)) {
      Header->Value2 = Size;
      Header->Text1 = String(WrittenListingMark);
    }
  }
  // Adds an entry even for a failed write. Contents cached earlier stay in place then, but state 3
  // keeps GetUserFileContents from returning them.
  if (UserFileCacheEntry* Entry = FindUserFileCacheEntry(*Record, Name, true)) {
    if (Written) {
      if (!Entry->Contents.IsValid()) Entry->Contents = MakeShared<DynArray<uint8_t>, RefMode::Plain>();
      *Entry->Contents = Contents;
    }
    Entry->State = Written ? UserFileRead : UserFileReadFailed;
  }
  return Written;
}

// Follows the order of RequestUserFileRead: task first, then the mark, then the queue. The size of
// Contents is not checked here, so an empty or oversized write is queued with true and fails on
// the worker.
bool PlatformUserFileService::WriteUserFile(const PlatformUniqueId& User, const String& Name,
                                            const DynArray<uint8_t>& Contents) {
  if (!Owner || !Owner->TaskRunner || Name.GetLength() < 1) return false;
  std::lock_guard<CriticalSection> Hold(Owner->UserFilesLock);
  UserFileRecord* Record = FindUserFileRecord(*Owner, User);
  UserFileCacheEntry* Entry = Record ? FindUserFileCacheEntry(*Record, Name, true) : nullptr;
  if (!Entry) return false;
  auto* Task = new (std::nothrow) WriteUserFileTask(Owner, Contents, User, Name);
  if (!Task) return false;
  Entry->State = UserFileReading;
  Owner->TaskRunner->AddToFirstQueue(Task);
  return true;
}

// The return value says nothing about the outcome, which arrives through ShareComplete on the
// shared-file service, not on this one.
bool PlatformUserFileService::ShareUserFile(const PlatformUniqueId& User, const String& Name,
                                            const DynArray<uint8_t>& Contents) {
  if (Owner && Owner->TaskRunner)
    Owner->TaskRunner->AddToFirstQueue(new (std::nothrow) ShareUserFileTask(Owner, Contents, User, Name));
  return true;
}

String UserFileListTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"EnumerateUserFilesTask user %s succeeded %d", PlatformIdDescription(User),
                      int(WasSuccessful()));
}

void UserFileListTask::TickOnWorker() {
  if (IsComplete()) return;
  auto* Service = static_cast<OnlinePlatformService*>(Owner);
  SdkRemoteFileInterface* Files = Service ? FilesOfOwnUser(User) : nullptr;
  // A refused listing returns before the record is touched, so the previous listing stays.
  if (!Files) {
    Complete(false);
    return;
  }
  // Held for the whole listing, because the headers are emptied and refilled in place and
  // GetUserFileList would otherwise copy a half-filled list.
  std::lock_guard<CriticalSection> Hold(Service->UserFilesLock);
  ReadUserFileListing(*Files, FindOrAddUserFileRecord(*Service, User));
  Complete(true);
}

void UserFileListTask::NotifyListeners() {
  // The reference is kept in a local so that the service stays held while the listeners run.
  const OnlineInterfaceRef Held = UserFilesOf(Owner);
  if (PlatformUserFileService* Files = AsUserFiles(Held)) Files->EnumerateComplete.TriggerEvent(WasSuccessful(), User);
}

void ReadUserFileTask::NotifyListeners() {
  const OnlineInterfaceRef Held = UserFilesOf(Owner);
  if (PlatformUserFileService* Files = AsUserFiles(Held))
    Files->ReadComplete.TriggerEvent(WasSuccessful(), User, FileName);
}

String UserFileRequestTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"DeleteUserFileTask user %s file %s succeeded %d", PlatformIdDescription(User),
                      FileName.GetText(), int(WasSuccessful()));
}

// Runs the two halves the request can ask for. A half that was not asked for counts as done: First
// 1 and Second 0 succeeds on ForgetFile alone. A forget that worked is not undone when the delete
// is then refused.
void UserFileRequestTask::TickOnWorker() {
  if (IsComplete()) return;
  auto* Service = static_cast<OnlinePlatformService*>(Owner);
  SdkRemoteFileInterface* Files = Service && FileName.GetLength() > 0 ? FilesOfOwnUser(User) : nullptr;
  bool Deleted = false;
  if (Files) {
    const Utf8ConversionBuffer Name(FileName.GetText());
    const bool Forgotten = !First || Files->ForgetFile(Name.GetData());
    bool Removed = !Second;
    if (Second) {
      const OnlineInterfaceRef Held = UserFilesOf(Owner);
      PlatformUserFileService* Cache = AsUserFiles(Held);
      // The cache goes first because it can refuse: with the entry in state 1 the SDK's file is
      // left alone and the task fails. ClearUserFile takes UserFilesLock itself, so the lock is
      // taken here only after it has returned.
      if (Cache && Cache->ClearUserFile(User, FileName)) {
        Removed = Files->DeleteFile(Name.GetData());
        std::lock_guard<CriticalSection> Hold(Service->UserFilesLock);
        if (UserFileRecord* Record = FindUserFileRecord(*Service, User)) {
          for (int32_t Index = 0; Index < Record->Headers.GetCount(); ++Index) {
            if (!(Record->Headers[Index].FileName == FileName)) continue;
            RemoveUserFileListing(*Record, Index, 1, true);
            // The removal shifts the later headers, so the loop stops at once; the find-or-add
            // look-up keeps names from being listed twice by a write.
            break;
          }
        }
      }
    }
    Deleted = Forgotten && Removed;
  }
  Complete(Deleted);
}

void UserFileRequestTask::NotifyListeners() {
  const OnlineInterfaceRef Held = UserFilesOf(Owner);
  if (PlatformUserFileService* Files = AsUserFiles(Held))
    Files->DeleteComplete.TriggerEvent(WasSuccessful(), User, FileName);
}

String WriteUserFileTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"WriteUserFileTask user %s file %s bytes %d succeeded %d", PlatformIdDescription(User),
                      this->Text.GetText(), Bytes.GetCount(), int(WasSuccessful()));
}

void WriteUserFileTask::TickOnWorker() {
  if (IsComplete()) return;
  auto* Service = static_cast<OnlinePlatformService*>(Owner);
  const bool Written = Service && WriteUserFileNow(*Service, User, Text, Bytes);
  // The contents are no longer needed once the write was tried; a description made after this
  // shows 0 bytes.
  Bytes.Empty();
  Complete(Written);
}

void WriteUserFileTask::NotifyListeners() {
  const OnlineInterfaceRef Held = UserFilesOf(Owner);
  if (PlatformUserFileService* Files = AsUserFiles(Held)) Files->WriteComplete.TriggerEvent(WasSuccessful(), User, Text);
}

String ShareUserFileTask::GetDescription() const {
  String Out;
  return FormatString(Out, u"ShareUserFileTask user %s file %s succeeded %d", PlatformIdDescription(User),
                      Text.GetText(), int(WasSuccessful()));
}

void ShareUserFileTask::TickOnWorker() {
  if (IsComplete()) return;
  auto* Service = static_cast<OnlinePlatformService*>(Owner);
  // The first step writes the file and starts the share, then returns without completing; later
  // steps come past this block and only poll for the answer.
  if (!Started) {
    Started = true;
    const bool Written = Service && WriteUserFileNow(*Service, User, Text, Bytes);
    Bytes.Empty();
    auto* Files = GetSdkInterface<SdkRemoteFileInterface>(SdkContext7);
    if (Written && Files) {
      const Utf8ConversionBuffer Name(Text.GetText());
      CallHandle = Files->ShareFile(Name.GetData());
    }
    // One test covers a failed write, a missing interface and a share the SDK did not start, since
    // each leaves the handle at 0 and there is nothing to poll.
    if (CallHandle == 0) Complete(false);
    return;
  }
  SdkResult1307 Answer{};
  if (!PollCall(*this, 1307, Answer)) return;
  // Stored before Complete, because NotifyListeners passes it on.
  SharedHandle = Answer.SharedFile;
  Complete(Answer.Code == SdkResultOk);
}

void ShareUserFileTask::NotifyListeners() {
  const OnlineInterfaceRef Held = SharedFilesOf(Owner);
  if (auto* Shared = dynamic_cast<PlatformSharedFileService*>(Held.Get())) {
    const bool Ok = WasSuccessful();
    // SharedHandle may have been set by an answer with a failure code, so the result decides which
    // value is sent, not the handle.
    Shared->ShareComplete.TriggerEvent(Ok, User, Text,
                                       MakeShared<ContentHandle>(Ok ? SharedHandle : ~uint64_t(0)));
  }
}

// ---- Shared-file reads

String SharedFileReadTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"DownloadSharedFileTask handle %llu size %d succeeded %d",
                      static_cast<unsigned long long>(Requested.Value), FileSize, int(WasSuccessful()));
}

// Works in two phases like ShareUserFileTask: one step starts the download, later ones poll. It
// asks only for a logged-on user, not a particular one, as a shared file is addressed by its
// handle alone.
void SharedFileReadTask::TickOnWorker() {
  if (IsComplete()) return;
  if (!Started) {
    Started = true;
    auto* Files = GetSdkInterface<SdkRemoteFileInterface>(SdkContext7);
    auto* Users = GetSdkInterface<SdkUserInterface>(SdkContext1);
    if (Files && Requested.Value != 0 && Users && Users->IsLoggedOn())
      CallHandle = Files->DownloadSharedFile(Requested.Value, 0);
    if (CallHandle == 0) Complete(false);
    return;
  }
  SdkResult1317 Answer{};
  if (!PollCall(*this, 1317, Answer)) return;
  // Kept even when the code reports failure; FinishOnMainThread uses the handle and size only
  // after WasSuccessful.
  ReportedHandle = Answer.SharedFile;
  FileSize = Answer.Size;
  Complete(Answer.Code == SdkResultOk);
}

// Passes the handle that was asked for, not the one the SDK reported, so a listener can match a
// failure to its request.
void SharedFileReadTask::NotifyListeners() {
  const OnlineInterfaceRef Held = SharedFilesOf(Owner);
  if (auto* Shared = dynamic_cast<PlatformSharedFileService*>(Held.Get()))
    Shared->ReadComplete.TriggerEvent(WasSuccessful(), Requested);
}

String SharedFileDownloadTask::GetDescription() const {
  String Text;
  return FormatString(Text, u"SharedFileDownloadTask handle %llu bytes %d succeeded %d",
                      static_cast<unsigned long long>(HandleValue), Bytes.GetCount(), int(WasSuccessful()));
}
