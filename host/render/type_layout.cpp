#include "host/render/type_layout.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/containers/hashing.h"
#include "core/memory.h"
#include "host/text/registry_text.h"
#include <mutex>
#include <string_view>
#include <vector>

namespace {

struct LayoutList {
  std::mutex Lock;
  std::vector<StaticTypeLayout*> Layouts;
};

LayoutList& Registered() {
  static LayoutList* const List = new LayoutList();  // never destroyed
  return *List;
}

void ConstructZeroed(void*) {}
void DestructNothing(void*) {}
void CopyBytes(void* Destination, const void* Source, uint32_t Size) { std::memcpy(Destination, Source, Size); }
uint32_t NoExtraBytes(const void*) { return 0; }

}  // namespace

const StaticTypeLayoutOperations StandardLayoutOperations{&ConstructZeroed, &DestructNothing, &CopyBytes,
                                                          &NoExtraBytes};

uint64_t HashShaderParameterName(const char16_t* Name) {
  return Name ? HashTextFnv64(Name, false) : 0;
}

void StaticTypeLayout::AddMember(StaticTypeLayoutMember& Member) {
  Member.NameHash = HashShaderParameterName(Member.Name);
  Member.Next = Members;
  Members = &Member;
}

const StaticTypeLayoutMember* StaticTypeLayout::FindMember(const char16_t* MemberName) const {
  if (!MemberName) return nullptr;
  const uint64_t Hash = HashShaderParameterName(MemberName);
  int32_t Steps = 0;
  for (const StaticTypeLayoutMember* Member = Members; Member && Steps <= MemberCount; Member = Member->Next, ++Steps) {
    if (Member->NameHash == Hash && Member->Name && std::u16string_view(Member->Name) == MemberName) return Member;
  }
  return nullptr;
}

bool StaticTypeLayout::Initialize(StaticTypeLayout& Layout) {
  // A list longer than any layout can hold is taken for a cycle.
  constexpr int32_t MaxMembers = 1 << 16;
  int32_t Count = 0;
  for (const StaticTypeLayoutMember* Member = Layout.Members; Member; Member = Member->Next) {
    const uint32_t TypeSize = Member->Type ? Member->Type->Size : 0;
    const uint64_t End = uint64_t(Member->Position) + uint64_t(TypeSize) * (Member->ArrayCount ? Member->ArrayCount : 1);
    const bool Circular = ++Count > MaxMembers;
    if (End > Layout.Size || Circular) {
      const std::u16string_view LayoutName = Layout.Name ? Layout.Name : u"(unnamed)";
      const std::u16string_view MemberName = Member->Name ? Member->Name : u"(unnamed)";
      detail::LogWarning(u"Static type layout " + std::u16string(LayoutName) + u": member " +
                         std::u16string(MemberName) +
                         (Circular ? u" is on a circular member list" : u" does not fit its bytes"));
      return false;
    }
  }
  Layout.MemberCount = Count;
  Layout.Flags |= LayoutFlagBuilt;
  return true;
}

void StaticTypeLayout::Register(StaticTypeLayout* Layout) {
  if (!Layout) return;
  LayoutList& List = Registered();
  std::lock_guard<std::mutex> Guard(List.Lock);
  if (std::find(List.Layouts.begin(), List.Layouts.end(), Layout) == List.Layouts.end()) {
    List.Layouts.push_back(Layout);
  }
}

bool StaticTypeLayout::IsRegistered(const StaticTypeLayout* Layout) {
  LayoutList& List = Registered();
  std::lock_guard<std::mutex> Guard(List.Lock);
  return std::find(List.Layouts.begin(), List.Layouts.end(), Layout) != List.Layouts.end();
}

int32_t StaticTypeLayout::GetRegisteredCount() {
  LayoutList& List = Registered();
  std::lock_guard<std::mutex> Guard(List.Lock);
  return int32_t(List.Layouts.size());
}

StaticTypeLayout* StaticTypeLayout::GetRegisteredAt(int32_t Index) {
  LayoutList& List = Registered();
  std::lock_guard<std::mutex> Guard(List.Lock);
  return Index >= 0 && size_t(Index) < List.Layouts.size() ? List.Layouts[size_t(Index)] : nullptr;
}

StaticTypeLayout* StaticTypeLayout::FindRegistered(const char16_t* Name) {
  if (!Name) return nullptr;
  LayoutList& List = Registered();
  std::lock_guard<std::mutex> Guard(List.Lock);
  for (StaticTypeLayout* Layout : List.Layouts) {
    if (Layout->Name && std::u16string_view(Layout->Name) == Name) return Layout;
  }
  return nullptr;
}

StaticTypeLayout* GetStaticTypeLayoutB() {
  static StaticTypeLayout* Layout = [] {
    static StaticTypeLayout Built;
    Built.Name = u"LaidOutObject";
    Built.Size = sizeof(LaidOutObject);
    Built.Alignment = alignof(LaidOutObject);
    StaticTypeLayout::Initialize(Built);
    return &Built;
  }();
  return Layout;
}

void DestroyFrozenObject(void* Object, const StaticTypeLayout* Layout, bool Frozen) {
  if (!Object) return;
  const StaticTypeLayout* Actual = static_cast<LaidOutObject*>(Object)->ActualLayout;
  if (!Actual) Actual = Layout;
  if (Actual && Actual->Operations && Actual->Operations->Destruct) Actual->Operations->Destruct(Object);
  if (!Frozen) FreeMemory(Object);
}
