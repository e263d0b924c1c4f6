#include "media/image_sequence/load_window.h"

namespace {

// One step of a window side: appends Cursor when the side is still open,
// then moves the cursor on by Step.
void StepWindowSide(int32_t& Cursor, int32_t& Left, int32_t Step, bool Loop, int32_t FrameCount,
                    DynArray<int32_t>& Out) {
  if (Cursor < 0) {
    if (Loop) {
      Cursor += FrameCount;
    } else {
      Left = 0;
    }
  } else if (Cursor >= FrameCount) {
    if (Loop) {
      Cursor -= FrameCount;
    } else {
      Left = 0;
    }
  }
  if (Left <= 0) return;
  // A window wider than the sequence wraps more than once; such an index is
  // out of range even after one wrap and is not a frame.
  if (Cursor >= 0 && Cursor < FrameCount) Out.Add(Cursor);
  Cursor += Step;
  --Left;
}

}  // namespace

void BuildLoadWindow(int32_t Start, float Rate, bool Loop, int32_t FrameCount, int32_t Ahead, int32_t Behind,
                     DynArray<int32_t>& Out) {
  Out.Empty(Ahead + Behind > 0 ? Ahead + Behind : 0);
  if (FrameCount <= 0) return;
  const int32_t Direction = Rate >= 0.0f ? 1 : -1;
  int32_t AheadCursor = Start;
  int32_t BehindCursor = Start - Direction;
  while (Ahead > 0 || Behind > 0) {
    if (Ahead > 0) StepWindowSide(AheadCursor, Ahead, Direction, Loop, FrameCount, Out);
    if (Behind > 0) StepWindowSide(BehindCursor, Behind, -Direction, Loop, FrameCount, Out);
  }
}
