// libFuzzer target of the user-file listing: an SDK whose file count, names
// and sizes come from the input, read through ReadUserFileListing. Never a
// crash or an allocation beyond the files the input names; the listing
// holds only entries with a name of 1 to MaxUserFileNameBytes bytes and a
// size of at least 0, in the SDK's order, at most MaxListedUserFiles.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/fuzz/fuzz_input.h"
#include "online/platform/platform_files.h"
#include "online/sdk/online_sdk.h"

namespace {

struct ScriptedFile {
  std::string Name;
  int32_t Size;
};

// Input: int32 count, then per file an int32 size, a 16-bit name length
// and that many name bytes (cut at the input's end).
class ScriptedFiles final : public SdkRemoteFileInterface {
 public:
  bool WriteFile(const char*, const void*, int32_t) override { return false; }
  int32_t ReadFile(const char*, void*, int32_t) override { return 0; }
  bool ForgetFile(const char*) override { return false; }
  bool DeleteFile(const char*) override { return false; }
  uint64_t ShareFile(const char*) override { return 0; }
  int32_t GetFileSize(const char*) override { return 0; }
  int32_t GetFileCount() override { return Count; }
  const char* GetFileNameAndSize(int32_t Index, int32_t& Size) override {
    ++Asked;
    if (Index < 0 || size_t(Index) >= Files.size()) {
      Size = -1;
      return nullptr;
    }
    Size = Files[size_t(Index)].Size;
    return Files[size_t(Index)].Name.c_str();
  }
  bool GetQuota(uint64_t&, uint64_t&) override { return false; }
  uint64_t DownloadSharedFile(uint64_t, uint32_t) override { return 0; }
  int32_t ReadSharedFile(uint64_t, void*, int32_t, int32_t, int32_t) override { return 0; }

  int32_t Count = 0;
  int32_t Asked = 0;
  std::vector<ScriptedFile> Files;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  ScriptedFiles Sdk;
  size_t At = 0;
  auto Take = [&](void* Out, size_t Bytes) {
    std::memset(Out, 0, Bytes);
    const size_t Taken = std::min(Bytes, Size - At);
    std::memcpy(Out, Data + At, Taken);
    At += Taken;
  };
  Take(&Sdk.Count, sizeof(Sdk.Count));
  while (At < Size) {
    ScriptedFile File;
    uint16_t Length = 0;
    Take(&File.Size, sizeof(File.Size));
    Take(&Length, sizeof(Length));
    const size_t Taken = std::min<size_t>(Length, Size - At);
    File.Name.assign(reinterpret_cast<const char*>(Data + At), Taken);
    At += Taken;
    Sdk.Files.push_back(File);
  }

  UserFileRecord Record;
  Record.Headers.AddDefaulted(2);  // an earlier listing is replaced
  const int32_t Listed = ReadUserFileListing(Sdk, Record);
  FuzzCheck(Listed == Record.Headers.GetCount());
  FuzzCheck(Listed <= MaxListedUserFiles && Sdk.Asked <= MaxListedUserFiles);
  FuzzCheck(Sdk.Asked == std::max(0, std::min(Sdk.Count, MaxListedUserFiles)));
  int32_t Expected = 0;
  for (int32_t Index = 0; Index < Sdk.Asked && size_t(Index) < Sdk.Files.size(); ++Index) {
    const ScriptedFile& File = Sdk.Files[size_t(Index)];
    const size_t Length = strnlen(File.Name.c_str(), File.Name.size());
    if (File.Size < 0 || Length == 0 || Length > size_t(MaxUserFileNameBytes)) continue;
    FuzzCheck(Expected < Listed && Record.Headers[Expected].Value2 == File.Size);
    FuzzCheck(Record.Headers[Expected].FileName == Record.Headers[Expected].Text2);
    ++Expected;
  }
  FuzzCheck(Expected == Listed);
  return 0;
}
