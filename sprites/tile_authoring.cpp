/*
 * Adds layers to a tile map and gives each new one a numbered name that no layer already in the
 * map has, ignoring the case of A to Z.
 */
#include <cstdint>

#include "core/containers/hash_set.h"
#include "core/containers/hashing.h"
#include "host/text/text.h"
#include "sprites/sprite_assets.h"

namespace {

char16_t FoldCase(char16_t C) { return (C >= u'A' && C <= u'Z') ? char16_t(C - u'A' + u'a') : C; }

// Layer names compare without regard to the case of A..Z.
struct LayerNameKeyFuncs {
  using KeyType = String;
  // HashKey and Matches must agree: two names that match need the same hash, or the set would miss
  // one of them.
  static const KeyType& GetSetKey(const String& Element) { return Element; }
  static bool Matches(const String& A, const String& B) {
    if (A.GetLength() != B.GetLength()) return false;
    for (int32_t I = 0; I < A.GetLength(); ++I)
      if (FoldCase(A[I]) != FoldCase(B[I])) return false;
    return true;
  }
  static uint32_t HashKey(const String& Key) { return HashStringIgnoreCase(Key.GetLength(), Key.GetText()); }
};

}  // namespace

// The counter lives in the map and is raised before each try, so with "LAYER 4" present and the
// counter at 3 the result is "Layer 5".
DisplayText TileMap::GenerateNewLayerName() {
  HashSet<String, LayerNameKeyFuncs> Taken;
  for (const TileLayer* Layer : Layers)
    if (Layer) Taken.Add(Layer->LayerName.ToString());
  DisplayText Pattern;
  DisplayText::InitFromLiterals(Pattern, u"Sprites", u"NewLayerName", u"Layer {0}");
  for (;;) {
    ++LayerNameCounter;
    String Number;
    FormatString(Number, u"%d", LayerNameCounter);
    DisplayText Name = DisplayText::Format(Pattern, {DisplayText::FromString(Number)});
    if (!Taken.Contains(Name.ToString())) return Name;
  }
}

TileLayer* TileMap::AddNewLayer(int32_t Index) {
  if (!ValidateNewObjectOwner(this, u"TileMap::AddNewLayer")) return nullptr;
  TileLayer* Layer = ConstructObject<TileLayer>(this);
  if (!Layer) return nullptr;
  Layer->SetFlags(SpriteEditedObjectFlag);
  Layer->ResetCells(MapWidth, MapHeight);
  // Names the layer before it joins Layers, so its own initial name is not among those taken.
  Layer->LayerName = GenerateNewLayerName();
  if (Index >= 0 && Index < Layers.GetCount()) Layers.Insert(Index, Layer);
  else Layers.Add(Layer);
  return Layer;
}
