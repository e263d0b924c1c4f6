#pragma once
// Compute-program text of the providers: how the parameter names of an
// instance are formed and which names each template receives. The
// templates themselves live in provider_text.cpp.
#include "effects/providers/functions/function_providers.h"
#include "host/text/text.h"

// The 16 parameter names of a mesh provider instance, P0..P15.
struct MeshLodParameterNames {
  String Names[MeshLodParameterCount];

  static void Build(MeshLodParameterNames& Out, const String& Symbol);
};

// The 18 named arguments of a mesh function template, in this order:
// the function's name (InstanceName), the coordinate type's name, then the
// parameters P7, P5, P0, P6, P1, P2, P3, P4, P8 .. P15. The map is sized
// for all 18 before it is filled.
void BuildMeshLodFunctionArguments(NamedFormatArguments& Out, const MeshLodParameterNames& Names,
                                   const String& InstanceName);

// The key of each mesh parameter in the templates (P0..P15), and the keys of
// the function name and the coordinate type.
extern const char16_t* const MeshLodParameterKeys[MeshLodParameterCount];
inline constexpr char16_t MeshFunctionKey[] = u"Function";
inline constexpr char16_t MeshCoordinateKey[] = u"Coord";
// The coordinate type's name as the program knows it (17 characters).
inline constexpr char MeshCoordinateTypeText[] = "MeshTriangleCoord";

// The curve providers' parameter prefixes A, B and C (18, 12 and 20
// characters) and their one function's text: the positional format filled
// with InstanceName, A, C, C, n, n, then B 2n times (n curves).
inline constexpr char16_t CurveTablePrefix[] = u"CurveLookupValues_";
inline constexpr char16_t CurveOffsetPrefix[] = u"CurveOffset_";
inline constexpr char16_t CurveRangePrefix[] = u"CurveLookupSettings_";
void WriteCurveFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t CurveCount,
                            String& Out);
