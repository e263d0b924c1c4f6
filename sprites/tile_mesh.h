#pragma once
// The geometry of a tile map: two triangles (six sprite vertices) for every
// drawn tile, grouped into draw sections by runs of one texture.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "sprites/sprite_assets.h"
#include "sprites/sprite_plane.h"

// What the drawing component adds to its map.
struct TileMeshSettings {
  LinearColor Color = DefaultSpriteColor;  // times each layer's colour
  bool ShowOnlyOneLayer = false;
  int32_t OnlyLayerIndex = 0;
  ReflectedObject* Material = nullptr;  // slot 0 of the component; null: the host's default material
};

// Appends the sections of Map to Sections and replaces Vertices with the
// tiles of every included layer, the last layer first. Vertices is sized up
// front to six per cell that names a tile. Without a map nothing changes.
//
// Each tile's depth along the plane normal is its own (its layer, column
// and row steps), and the sizes, draw offset and texture scale are taken
// from each tile's own tile set.
void BuildTileMeshBuffers(const TileMap* Map, const TileMeshSettings& Settings, DynArray<SpriteMeshSection>& Sections,
                          DynArray<SpriteVertex>& Vertices);
