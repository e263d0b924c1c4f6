#pragma once
// Shared and per-user files of the platform.
//
// Shared files are addressed by a 64-bit content handle and read whole into
// memory (at most MaximumSharedFileSize bytes); the shared-file service
// keeps one record per handle for its life: state 0 new, 2 contents
// present, 3 read failed. Per-user files are listed (headers) and cached
// (entries) per user in records the platform service keeps under its
// UserFilesLock, which worker-side tasks take too.
//
// Records are made only by what fills them (a read or download finishing,
// a file name sent for a user); a look-up that finds nothing adds nothing,
// so asking for unknown users or handles costs no memory. Both kinds are
// kept in a hash map by their key.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "online/base/online_service_base.h"
#include "online/platform/platform_unique_id.h"
#include "online/platform/request_tasks.h"
#include "online/platform/service_events.h"

class OnlinePlatformService;
class SdkRemoteFileInterface;

inline constexpr int32_t MaximumSharedFileSize = 0x6400000;  // 100 MiB

class ContentHandle {
 public:
  ContentHandle() = default;
  explicit ContentHandle(uint64_t Value) : Value(Value) {}
  virtual ~ContentHandle() = default;
  virtual bool Equals(const ContentHandle& Other) const { return Value == Other.Value; }
  uint64_t Value = 0;
};

struct SharedFileRecord {
  int32_t State = 0;
  DynArray<uint8_t> Contents;
  ContentHandle Handle;
};

// The shared-file service (the service's fourth interface object).
class PlatformSharedFileService final : public OnlineInterfaceBase {
 public:
  explicit PlatformSharedFileService(OnlinePlatformService* Owner) : Owner(Owner) {}
  ~PlatformSharedFileService() override;

  // The record of Handle's value, added in state 0 when there is none.
  SharedFileRecord& FindOrAddRecord(const ContentHandle& Handle);
  // The record of Handle's value, or null.
  SharedFileRecord* FindRecord(const ContentHandle& Handle);
  // A record in state 2 with bytes: true and Out holds exactly the bytes.
  // Otherwise (no record among them) false and Out is emptied (Out being
  // the record's own array is left alone).
  bool GetSharedFileContents(const ContentHandle& Handle, DynArray<uint8_t>& Out);
  // Appends the fifteen handles of SharedContentHandles, in order.
  void GetContentHandleList(DynArray<SharedRef<ContentHandle>>& Out) const;
  int32_t GetRecordCount() const { return Records.GetCount(); }
  // Drops the record of Handle's value: false without one or while its
  // read runs (state 1).
  bool ClearSharedFile(const ContentHandle& Handle);
  // Drops every record: false, nothing changed, while any read runs.
  bool ClearSharedFiles();

  // A shared file's read ended: (succeeded, its handle).
  ServiceEvent<bool, const ContentHandle&> ReadComplete;
  // A user file was shared: (succeeded, user, file name, the shared
  // file's handle, all bits set when it failed).
  ServiceEvent<bool, const PlatformUniqueId&, const String&, const SharedRef<ContentHandle>&> ShareComplete;

  OnlinePlatformService* Owner;

 private:
  HashMap<uint64_t, SharedFileRecord*> Records;  // by handle value, owned
};

// The handles the shared-file service reports (ascending, one high word).
extern const uint64_t SharedContentHandles[15];

// The read of a shared file: the worker step downloads it (SDK interface
// 7, slot 24, for the logged-on user; answered by 1317 with code 1), the
// SDK reports the handle it completed and the file's size, and the finish
// reads the file into the record.
class SharedFileReadTask : public OnlineRequestTask {
 public:
  SharedFileReadTask(OnlinePlatformService* Service, const ContentHandle& Requested)
      : OnlineRequestTask(Service), Requested(Requested) {}
  String GetDescription() const override;
  void TickOnWorker() override;
  void FinishOnMainThread() override;
  void NotifyListeners() override;

  ContentHandle Requested;
  uint64_t ReportedHandle = 0;
  int32_t FileSize = 0;
};

// A download whose bytes arrived with the answer.
class SharedFileDownloadTask : public OnlineRequestTask {
 public:
  SharedFileDownloadTask(OnlinePlatformService* Service, uint64_t HandleValue)
      : OnlineRequestTask(Service), HandleValue(HandleValue) {}
  String GetDescription() const override;
  void FinishOnMainThread() override;

  DynArray<uint8_t> Bytes;
  uint64_t HandleValue;
};
using DownloadSharedFileTask = SharedFileReadTask;

struct UserFileHeader {
  String Text1;
  int64_t Value1 = 0;
  String Text2;
  String FileName;
  int64_t Value2 = 0;
  String Text3;
  int64_t Value3 = 0;
};

class UserFileCacheEntry {
 public:
  UserFileCacheEntry() = default;
  explicit UserFileCacheEntry(const String& FileName) : FileName(FileName) {}
  virtual ~UserFileCacheEntry() = default;
  String FileName;
  int32_t State = 0;  // 2: contents present
  SharedRef<DynArray<uint8_t>, RefMode::Plain> Contents;
};

struct UserFileRecord {
  DynArray<UserFileHeader> Headers;
  DynArray<UserFileCacheEntry> Cache;
  PlatformUniqueId UserId;
};

// With Service.UserFilesLock held: the record of User, added empty when
// there is none.
UserFileRecord& FindOrAddUserFileRecord(OnlinePlatformService& Service, const PlatformUniqueId& User);
// With Service.UserFilesLock held: the record of User, or null.
UserFileRecord* FindUserFileRecord(OnlinePlatformService& Service, const PlatformUniqueId& User);
// The entry (header) named Name; added when Add is set and none is. A name
// without characters gives null, even with Add.
UserFileCacheEntry* FindUserFileCacheEntry(UserFileRecord& Record, const String& Name, bool Add);
UserFileHeader* FindUserFileHeader(UserFileRecord& Record, const String& Name, bool Add);
// Removes Count listing entries of Record from Index on; false, nothing
// removed, for a range outside the listing (AllowShrink lets the storage
// shrink).
bool RemoveUserFileListing(UserFileRecord& Record, int32_t Index, int32_t Count, bool AllowShrink);
// Empties and drops every cache entry of Record (states not consulted);
// true.
bool ClearUserFileCache(UserFileRecord& Record);

// The per-user file service (the service's fifth interface object).
class PlatformUserFileService final : public OnlineInterfaceBase {
 public:
  explicit PlatformUserFileService(OnlinePlatformService* Owner) : Owner(Owner) {}

  // A cached entry in state 2 with bytes: true and Out holds them; else
  // false and Out is untouched.
  bool GetUserFileContents(const PlatformUniqueId& User, const String& Name, DynArray<uint8_t>& Out);
  // Out receives a copy of the user's headers (none for a user without a
  // record).
  void GetUserFileList(const PlatformUniqueId& User, DynArray<UserFileHeader>& Out);

  // Requests on the owner's task runner (false without one).
  bool RequestUserFile(const PlatformUniqueId& User, const String& Name, uint8_t First, uint8_t Second);
  bool RequestUserFileList(const PlatformUniqueId& User);
  // The read of User's file Name (RequestUserFile with its two option
  // bytes is the delete): for a user with a record and a name with
  // characters, the cache entry of Name is marked as being read (state 1)
  // and a ReadUserFileTask queued; true. Otherwise false.
  bool RequestUserFileRead(const PlatformUniqueId& User, const String& Name);
  // A name with characters: the user gets a record, then the SDK is asked
  // for the file's size (interface 7, slot 15) outside the lock.
  void SendUserFileName(const PlatformUniqueId& User, const String& Name);
  // Asks the SDK for the quota (interface 7, slot 20) and ignores it.
  void QuerySdkFilePair();
  // Drops the user's cached file Name: false while its read runs (state 1),
  // true otherwise (also when it is not cached). The order of the other
  // entries is not kept.
  bool ClearUserFile(const PlatformUniqueId& User, const String& Name);
  // Drops every cached file of the user, whatever their state; true.
  bool ClearUserFiles(const PlatformUniqueId& User);
  // Queues the write of User's file Name (its cache entry marked as being
  // written, state 1); false, nothing changed, for a user without a record
  // or an empty name.
  bool WriteUserFile(const PlatformUniqueId& User, const String& Name, const DynArray<uint8_t>& Contents);
  // Queues the write of the file and then its share; true (no cache entry
  // is touched before the write).
  bool ShareUserFile(const PlatformUniqueId& User, const String& Name, const DynArray<uint8_t>& Contents);

  // The requests' ends: the listing (succeeded, user) and the read, write
  // and delete of a file (succeeded, user, file name).
  ServiceEvent<bool, const PlatformUniqueId&> EnumerateComplete;
  ServiceEvent<bool, const PlatformUniqueId&, const String&> ReadComplete;
  ServiceEvent<bool, const PlatformUniqueId&, const String&> WriteComplete;
  ServiceEvent<bool, const PlatformUniqueId&, const String&> DeleteComplete;

  OnlinePlatformService* Owner;
};

// The longest file name and the most files a listing takes from the SDK;
// a name without characters, a longer one or a negative size is left out.
inline constexpr int32_t MaxUserFileNameBytes = 1024;
inline constexpr int32_t MaxListedUserFiles = 4096;
// The marker of a listing entry the write made (the next listing replaces
// it with the SDK's own).
extern const char16_t* const WrittenListingMark;
// With the file-cache lock held: Record's listing replaced by the SDK's
// (slots 18 and 19). The count of entries taken.
int32_t ReadUserFileListing(SdkRemoteFileInterface& Files, UserFileRecord& Record);

// Writes User's file with the SDK (interface 7, slot 0) for the logged-on
// user only, with a name and 1 to MaxUserFileReadBytes - 1 bytes; a
// written file gets its listing entry (the SDK's size) and its contents
// cached, and the cache entry (when the user has a record) ends in state 2,
// else 3. Worker thread (the file tasks' steps).
bool WriteUserFileNow(OnlinePlatformService& Service, const PlatformUniqueId& User, const String& Name,
                      const DynArray<uint8_t>& Contents);

// The delete of one of the logged-on user's files: with First the SDK's
// local copy is forgotten (slot 5), with Second the cached file is dropped
// (refused while it is read), the file deleted (slot 6) and its listing
// entry removed; each half that is asked for must succeed.
class UserFileRequestTask : public OnlineRequestTask {
 public:
  UserFileRequestTask(OnlinePlatformService* Service, const PlatformUniqueId& User, const String& Name,
                      uint8_t First, uint8_t Second)
      : OnlineRequestTask(Service), First(First), Second(Second), User(User), FileName(Name) {}
  String GetDescription() const override;
  void TickOnWorker() override;
  void NotifyListeners() override;
  uint8_t First;
  uint8_t Second;
  PlatformUniqueId User;
  String FileName;
};

// The largest user file read (100 MiB); a larger size the SDK reports is
// refused before anything is allocated.
inline constexpr int32_t MaxUserFileReadBytes = 100 * 1024 * 1024;
// Cache entry states of a read.
inline constexpr int32_t UserFileReading = 1;
inline constexpr int32_t UserFileRead = 2;
inline constexpr int32_t UserFileReadFailed = 3;

// The read of one of the logged-on user's files, in one worker step: the
// SDK's size (0 to MaxUserFileReadBytes), then the bytes into the user's
// cache entry under UserFilesLock; the entry ends in state 2 when the
// whole file was read, else 3 with no contents. Another user than the
// SDK's own, a missing interface or an empty name fail it.
class ReadUserFileTask final : public OnlineRequestTask {
 public:
  ReadUserFileTask(OnlinePlatformService* Service, const PlatformUniqueId& User, const String& Name)
      : OnlineRequestTask(Service), User(User), FileName(Name) {}
  String GetDescription() const override;
  void TickOnWorker() override;
  void NotifyListeners() override;
  PlatformUniqueId User;
  String FileName;
};
using DeleteUserFileTask = UserFileRequestTask;

// The listing of the logged-on user's files: the user's listing entries
// replaced by the SDK's, under the file-cache lock.
class UserFileListTask : public OnlineRequestTask {
 public:
  UserFileListTask(OnlinePlatformService* Service, const PlatformUniqueId& User)
      : OnlineRequestTask(Service), User(User) {}
  String GetDescription() const override;
  void TickOnWorker() override;
  void NotifyListeners() override;
  PlatformUniqueId User;
};
using EnumerateUserFilesTask = UserFileListTask;

// A file task: the contents, the user and the file name (its text).
using UserFileTask = ByteBlockRequestTask;

// Writes the file in one worker step (WriteUserFileNow); the contents are
// let go afterwards.
class WriteUserFileTask : public UserFileTask {
 public:
  using UserFileTask::UserFileTask;
  String GetDescription() const override;
  void TickOnWorker() override;
  void NotifyListeners() override;
};

// Writes the file, then shares it (slot 7, answered by 1307 with code 1
// and the shared file's handle).
class ShareUserFileTask final : public UserFileTask {
 public:
  using UserFileTask::UserFileTask;
  String GetDescription() const override;
  void TickOnWorker() override;
  void NotifyListeners() override;
  uint64_t SharedHandle = 0;
};
