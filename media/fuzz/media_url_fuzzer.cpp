// Arbitrary addresses asked of the media file player factory: the input's
// bytes as UTF-16 units. The answer is true or false with at most one error
// text (none without an error list), and the same both ways.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/platform/file_player_factory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static MediaFilePlayerFactory* const Factory = [] {
    auto* Made = new MediaFilePlayerFactory;
    Made->Startup();
    return Made;
  }();
  std::vector<char16_t> Units(Size / 2 + 1, 0);
  std::memcpy(Units.data(), Data, Size / 2 * 2);
  for (size_t i = 0; i + 1 < Units.size(); ++i) {
    if (Units[i] == 0) Units[i] = u'?';  // a zero would end the text early
  }
  const String Url(Units.data(), int32_t(Size / 2));
  DynArray<DisplayText> Errors;
  const bool Plays = Factory->CanPlayUrl(Url, &Errors);
  if (Errors.GetCount() != (Plays ? 0 : 1)) std::abort();
  if (Factory->CanPlayUrl(Url, nullptr) != Plays) std::abort();
  return 0;
}
