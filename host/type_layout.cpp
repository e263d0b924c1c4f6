/*
 * Holds a process-wide list of layout pointers in registration order, with every access to the
 * list made under one lock. Entries are added but never removed, so an index keeps its layout and
 * each registered object must outlive all lookups.
 */
#include "host/type_layout.h"

#include <algorithm>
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

}  // namespace

void StaticTypeLayout::Register(StaticTypeLayout* Layout) {
  if (!Layout) return;
  LayoutList& List = Registered();
  std::lock_guard<std::mutex> Guard(List.Lock);
  // Repeats are recognised by address, so two objects with equal names are both kept. Search and
  // insertion share one lock, or two threads could add the same layout.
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
    // Compares characters, not pointers; the null test comes first because a view cannot be built
    // from a null name.
    if (Layout->Name && std::u16string_view(Layout->Name) == Name) return Layout;
  }
  return nullptr;
}
