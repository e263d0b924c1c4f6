#pragma once
// The on-screen debug display. When the host draws debug displays it
// broadcasts GetDebugDisplayDelegate() with the view (which debug categories
// are shown) and the display (whose canvas draws text lines in a colour).
// This host has no screen: the canvas records the lines and colours it was
// given, so tools and tests can read what was drawn.
#include <cstdint>
#include <vector>

#include "core/containers/delegates.h"
#include "core/containers/string.h"
#include "host/text/names.h"

class World;

class Viewport {
 public:
  explicit Viewport(float DisplayScale = 1.0f) : Scale(DisplayScale) {}
  float GetDisplayScale() const { return Scale; }

 private:
  float Scale;
};

// The viewport the host draws into now (null when there is none).
Viewport* GetActiveViewport();
void SetActiveViewport(Viewport* Active);

class DebugView {
 public:
  void ShowCategory(const InternedName& Name, bool Shown);
  bool IsCategoryShown(const InternedName& Name) const;

  // The world the view shows (null: none).
  World* GetWorld() const { return ViewWorld; }
  void SetWorld(World* Shown) { ViewWorld = Shown; }

 private:
  std::vector<InternedName> Shown;
  World* ViewWorld = nullptr;
};

class DebugCanvas {
 public:
  struct Line {
    String Text;
    float Color[4];
  };
  void SetColor(float R, float G, float B, float A);
  // Draws one line; *Offset is the line's horizontal offset (callers set 0).
  void DrawTextLine(const String& Text, int32_t* Offset);
  const std::vector<Line>& GetLines() const { return Lines; }
  void Clear() { Lines.clear(); }

  Viewport* LastViewport = nullptr;
  float TextScale = 1.0f;

 private:
  float Current[4] = {1, 1, 1, 1};
  std::vector<Line> Lines;
};

struct DebugDisplay {
  DebugCanvas Canvas;
};

// Arguments: the view, the display, and the display's vertical position and
// line height (unused by most drawers).
using DebugDisplayDelegate = MulticastDelegate<const DebugView*, DebugDisplay*, float*, float*>;
DebugDisplayDelegate& GetDebugDisplayDelegate();
