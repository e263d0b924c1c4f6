/*
 * Keeps the active viewport pointer, the shown debug categories and the drawn text lines in
 * memory, and hands out the one delegate through which drawers are reached.
 */
#include "host/render/debug_display.h"

#include <algorithm>

namespace {
Viewport* ActiveViewport = nullptr;
}

Viewport* GetActiveViewport() { return ActiveViewport; }
void SetActiveViewport(Viewport* Active) { ActiveViewport = Active; }

void DebugView::ShowCategory(const InternedName& Name, bool Show) {
  auto Found = std::find(Shown.begin(), Shown.end(), Name);
  // Adding only when absent keeps names unique, so one erase is enough to hide a category.
  if (Show && Found == Shown.end()) Shown.push_back(Name);
  if (!Show && Found != Shown.end()) Shown.erase(Found);
}

bool DebugView::IsCategoryShown(const InternedName& Name) const {
  return std::find(Shown.begin(), Shown.end(), Name) != Shown.end();
}

void DebugCanvas::SetColor(float R, float G, float B, float A) {
  Current[0] = R;
  Current[1] = G;
  Current[2] = B;
  Current[3] = A;
}

void DebugCanvas::DrawTextLine(const String& Text, int32_t* Offset) {
  (void)Offset;
  // The line copies the current colour, so a later SetColor does not alter it.
  Lines.push_back(Line{Text, {Current[0], Current[1], Current[2], Current[3]}});
}

DebugDisplayDelegate& GetDebugDisplayDelegate() {
  static DebugDisplayDelegate Delegate;
  return Delegate;
}
