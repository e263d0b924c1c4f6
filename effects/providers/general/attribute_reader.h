#pragma once
// The attribute reader's processor side: scripts of one emitter read the
// particles of another emitter of the same effect instance (the source,
// found by name when the instance sets up): counts, the ids spawned last,
// the index a persistent id has now, and attributes of nine value types by
// id or by index, from the source's last committed buffer.
//
// Binding: the four plain functions bind by name; a typed reader needs the
// call site's AttributeSpecifier naming an attribute that the source's data
// set holds with exactly the reader's type, and binds with that name as its
// word. Anything else binds nothing.
//
// Threads: the functions run on the reading emitter's task threads and only
// read the source's data set and current buffer; they take no lock.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "core/math/vector_math.h"
#include "effects/runtime/vm_variable.h"
#include "host/text/names.h"
#include "host/vm/vm_context.h"

class AttributeReaderProvider;

// The functions, in the order of AttributeReaderFunctionNames: four plain
// ones, nine by id, nine by index.
enum class ReaderFunction : int32_t {
  GetNumSpawnedParticles, GetSpawnedIdAtIndex, GetNumParticles, GetParticleIndex,
  IntById, BoolById, FloatById, Vector2ById, Vector3ById, Float4CById, Float4AById, Float4BById, IdById,
  IntByIndex, BoolByIndex, FloatByIndex, Vector2ByIndex, Vector3ByIndex, Float4CByIndex, Float4AByIndex,
  Float4BByIndex, IdByIndex, Count
};
// The value type of a typed reader, in the order of each family.
enum class ReaderValueType : int32_t { Int, Bool, Float, Vector2, Vector3, Float4C, Float4A, Float4B, ParticleId, Count };

// The specifier key that names a typed reader's attribute, and the data
// set's persistent-id attribute (two int components, Index then AcquireTag).
const InternedName& AttributeSpecifierName();
inline constexpr char16_t ParticleIdAttributeName[] = u"Particles.Id";

// The values a reader gives when it has none (vectors: the host's
// DefaultVector2 and DefaultVector of core/math/vector_math.h).
inline constexpr float DefaultFloat4A[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // white
inline constexpr float DefaultFloat4B[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // the identity rotation
// A by-id four-float reader's value of a valid id whose attribute has no
// components.
inline constexpr float Float4CMissingValue[4] = {0.0f, 0.0f, 0.0f, 1.0f};

// The index of the first variable of Variables with Key's name, type object
// and kind, or -1.
int32_t FindVariableIndex(const VmVariableArray& Variables, const VmVariable& Key);

// The type pair of a value type (the runtime's well-known pairs).
const VmTypePair& ReaderTypePair(ReaderValueType Type);

// The plain functions.
void GetNumParticlesBody(AttributeReaderProvider& Provider, VmContext& Context);
void GetNumSpawnedParticlesBody(AttributeReaderProvider& Provider, VmContext& Context);
void GetSpawnedIdAtIndexBody(AttributeReaderProvider& Provider, VmContext& Context);
void GetParticleIndexBody(AttributeReaderProvider& Provider, VmContext& Context);
// The typed readers: Word is the attribute's name (InternedName::ToWord).
template <ReaderValueType Type, bool ById>
void ReadAttributeBody(AttributeReaderProvider& Provider, VmContext& Context, uint64_t Word);
