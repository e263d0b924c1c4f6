#pragma once
// The configured constants of the spatial query provider, in one place.
//
// The grid limits are chosen so that the cell arithmetic cannot overflow:
// an axis extent stays below SpatialGridExtentUpperLimit and a cell edge is
// at least SpatialGridMinCellSize, so an axis has at most 1000 cells and the
// total 1000^3 fits in int32. The minimum cell size is also the numerator of
// the x index factor (1: the x index is a plain division) and the constant
// K1 of entry generation.
#include <cstdint>
#include <numbers>

// Updates are due every SpatialUpdateIntervalNumerator / UpdateRate units
// of source time.
inline constexpr double SpatialUpdateIntervalNumerator = 1.0;
// Every random number is rand() times this factor: uniform in [0, 1].
inline constexpr float SpatialRandomFactor = 1.0f / 32767.0f;
// The random comparison answers true below this value.
inline constexpr float SpatialRandomCompareThreshold = 0.5f;

inline constexpr float SpatialGridExtentLowerLimit = 0.0f;
inline constexpr float SpatialGridExtentUpperLimit = 1000.0f;
inline constexpr float SpatialGridMinCellSize = 1.0f;
// Rounding terms: W makes the cell count a ceiling, H splits the widening
// evenly and makes the cap positions a floor.
inline constexpr float SpatialGridCeilTerm = -0.5f;
inline constexpr float SpatialGridHalf = 0.5f;

// K1: upper clamp of the keep chance and the term of direction draws.
inline constexpr float SpatialUnit = SpatialGridMinCellSize;
// E: vectors are normalised only above this squared length.
inline constexpr float SpatialNormaliseThreshold = 1.0e-8f;
// Velocity mode 1: the factor is A when a draw is at least Q, else B.
inline constexpr double SpatialRandomFactorThreshold = 0.5;
inline constexpr float SpatialRandomFactorHigh = 1.0f;
inline constexpr float SpatialRandomFactorLow = 0.5f;
// KA: ConeAngle is read in degrees.
inline constexpr float SpatialConeAngleFactor = std::numbers::pi_v<float> / 180.0f;

// The colour of every entry (four 32-bit floats, white).
inline constexpr float SpatialEntryColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
// The fixed scalars of every entry.
inline constexpr float SpatialEntryScalarA = 1.0f;
inline constexpr float SpatialEntryScalarB = 0.7f;
inline constexpr float SpatialEntryScalarC = 0.3f;

// c1 .. c7 of the provider's debug colour list.
inline constexpr float SpatialDebugColorTerms[7] = {0.5f, 0.25f, 0.75f, 0.25f, 0.5f, 0.75f, 0.25f};

// Limits on what the settings can ask of one update: attempts per item, and
// entries per update (further attempts generate nothing), so that no
// setting can make the entry arrays grow without bound.
inline constexpr int32_t SpatialMaxAttemptsPerItem = 1024;
inline constexpr int32_t SpatialMaxEntriesPerUpdate = 1 << 20;
