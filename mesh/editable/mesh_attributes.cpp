/*
 * Keeps per-element mesh values in typed channels and derives new values from them by blending,
 * picking or comparing. A channel is either stored, with DefaultLengths at -1, or just a length of
 * default values with no storage, and Store turns the second into the first. ValueRules supplies
 * the arithmetic for each value type, and results leave as tagged MeshAttributeValue entries
 * appended to the caller's array. MeshAttributeSet owns the attributes through its name map and
 * holds the same pointers in Members, so both must change together. Its calls fan out to every
 * attribute in the set or go to the one a value names.
 */
#include "mesh/editable/mesh_attributes.h"

#include <cmath>
#include <utility>

#include "core/math/vector_math.h"
#include "host/io/checksum.h"

namespace {

// Per-kind value rules: interpolation, weighted sums and equality.
template <typename T>
struct ValueRules;

// The blends work lane by lane and do not renormalise: halfway between (1,0,0,0) and (0,1,0,0) is
// (0.5,0.5,0,0), which is shorter than either. Weights are used as given, so they must sum to 1
// for a true average.
template <>
struct ValueRules<Vector4> {
  static constexpr bool Interpolates = true;
  static Vector4 Lerp(const Vector4& A, const Vector4& B, float T) {
    return {A.x + (B.x - A.x) * T, A.y + (B.y - A.y) * T, A.z + (B.z - A.z) * T, A.w + (B.w - A.w) * T};
  }
  static Vector4 Weighted(const Vector4& A, const Vector4& B, const Vector4& C, float Wa, float Wb, float Wc) {
    return {A.x * Wa + B.x * Wb + C.x * Wc, A.y * Wa + B.y * Wb + C.y * Wc, A.z * Wa + B.z * Wb + C.z * Wc,
            A.w * Wa + B.w * Wb + C.w * Wc};
  }
  static bool Equal(const Vector4& A, const Vector4& B) {
    // Written as "not greater" so that a difference exactly at the tolerance is equal, and so is a
    // NaN difference, since comparisons with NaN are false.
    return !(std::fabs(A.x - B.x) > MeshVectorTolerance || std::fabs(A.y - B.y) > MeshVectorTolerance ||
             std::fabs(A.z - B.z) > MeshVectorTolerance || std::fabs(A.w - B.w) > MeshVectorTolerance);
  }
};
template <>
struct ValueRules<Vector3> {
  static constexpr bool Interpolates = true;
  // The leading :: is needed: without it the name finds this member first and the function would
  // call itself.
  static Vector3 Lerp(const Vector3& A, const Vector3& B, float T) { return ::Lerp(A, B, T); }
  static Vector3 Weighted(const Vector3& A, const Vector3& B, const Vector3& C, float Wa, float Wb, float Wc) {
    return {A.x * Wa + B.x * Wb + C.x * Wc, A.y * Wa + B.y * Wb + C.y * Wc, A.z * Wa + B.z * Wb + C.z * Wc};
  }
  static bool Equal(const Vector3& A, const Vector3& B) {
    return !(std::fabs(A.x - B.x) > MeshVectorTolerance || std::fabs(A.y - B.y) > MeshVectorTolerance ||
             std::fabs(A.z - B.z) > MeshVectorTolerance);
  }
};
template <>
struct ValueRules<Vector2> {
  static constexpr bool Interpolates = true;
  static Vector2 Lerp(const Vector2& A, const Vector2& B, float T) {
    // T is not clamped, so a factor outside 0 to 1 extrapolates past A or B.
    return {A.x + (B.x - A.x) * T, A.y + (B.y - A.y) * T};
  }
  static Vector2 Weighted(const Vector2& A, const Vector2& B, const Vector2& C, float Wa, float Wb, float Wc) {
    return {A.x * Wa + B.x * Wb + C.x * Wc, A.y * Wa + B.y * Wb + C.y * Wc};
  }
  static bool Equal(const Vector2& A, const Vector2& B) {
    return !(std::fabs(A.x - B.x) > MeshVectorTolerance || std::fabs(A.y - B.y) > MeshVectorTolerance);
  }
};
template <>
struct ValueRules<float> {
  static constexpr bool Interpolates = true;
  static float Lerp(float A, float B, float T) { return A + (B - A) * T; }
  static float Weighted(float A, float B, float C, float Wa, float Wb, float Wc) { return A * Wa + B * Wb + C * Wc; }
  static bool Equal(float A, float B) { return !(std::fabs(A - B) > MeshFloatTolerance); }
};
template <>
struct ValueRules<int32_t> {
  static constexpr bool Interpolates = true;
  static int32_t Lerp(int32_t A, int32_t B, float T) {
    // The subtraction is done unsigned because it wraps there, while signed overflow is undefined.
    const int32_t Difference = int32_t(uint32_t(B) - uint32_t(A));
    // The cast cuts toward zero instead of rounding: A = 3, B = 8, T = 0.5 gives 5.5 and returns
    // 5.
    return int32_t(float(Difference) * T + float(A));
  }
  static int32_t Weighted(int32_t A, int32_t B, int32_t C, float Wa, float Wb, float Wc) {
    // The three products are summed before the single cast, so fractions add up first: 1, 2, 2
    // with weights 0.5, 0.25, 0.25 gives 1.5 and returns 1.
    return int32_t(float(A) * Wa + float(B) * Wb + float(C) * Wc);
  }
  static bool Equal(int32_t A, int32_t B) { return A == B; }
};
// Booleans cannot be blended. Lerp and Weighted exist because the callers choose at run time, so
// both branches must compile; with Interpolates false they are not reached, and the caller picks
// one element's value instead.
template <>
struct ValueRules<bool> {
  static constexpr bool Interpolates = false;
  static bool Lerp(bool A, bool, float) { return A; }
  static bool Weighted(bool A, bool, bool, float, float, float) { return A; }
  static bool Equal(bool A, bool B) { return A == B; }
};
// Names follow the same pattern as booleans: they are picked whole and compared exactly.
template <>
struct ValueRules<InternedName> {
  static constexpr bool Interpolates = false;
  static InternedName Lerp(const InternedName& A, const InternedName&, float) { return A; }
  static InternedName Weighted(const InternedName& A, const InternedName&, const InternedName&, float, float, float) {
    return A;
  }
  static bool Equal(const InternedName& A, const InternedName& B) { return A == B; }
};

// Value and Name must not refer into Out, because adding the entry can move its storage before
// they are copied. The returned reference lasts only until the next append, for the same reason.
template <typename T>
MeshAttributeValue& AppendValue(DynArray<MeshAttributeValue>& Out, const InternedName& Name, int32_t Channel,
                                const T& Value) {
  MeshAttributeValue& Added = Out[Out.AddDefaulted()];
  Added.Name = Name;
  Added.Channel = Channel;
  Added.Tag = MeshValueTag(MeshValueKind<T>::Type);
  MeshValueKind<T>::Slot(Added) = Value;
  return Added;
}

}  // namespace

// Turns a default-only channel into a stored one: a length of 3 becomes three copies of
// DefaultValue, and the length is then set to -1 so later calls return the array at once. A length
// of 0 is converted too. Although const, the first call changes the channel's storage.
template <typename T>
DynArray<T>& MeshAttributeOf<T>::Store(int32_t Channel) const {
  DynArray<T>& Values = Channels[Channel];
  const int32_t Length = DefaultLengths[Channel];
  if (Length >= 0) {
    Values.Empty(Length);
    for (int32_t i = 0; i < Length; ++i) Values.Add(DefaultValue);
    DefaultLengths[Channel] = -1;
  }
  return Values;
}

// Compares bytes, not values, so it is stricter than ValueRules::Equal: -0.0f does not match a
// default of 0.0f, and a tiny difference within the tolerance does not match either.
template <typename T>
bool MeshAttributeOf<T>::IsDefault(const T& Value) const {
  const auto* A = reinterpret_cast<const unsigned char*>(&Value);
  const auto* B = reinterpret_cast<const unsigned char*>(&DefaultValue);
  for (size_t i = 0; i < sizeof(T); ++i)
    if (A[i] != B[i]) return false;
  return true;
}

// Makes ElementIndex valid in all channels and never shrinks one.
template <typename T>
void MeshAttributeOf<T>::GrowToIndex(int32_t ElementIndex) {
  for (int32_t c = 0; c < Channels.GetCount(); ++c) {
    if (!IsChannelStored(c)) {
      // A default-only channel grows by its length alone: length 4 and index 9 give 10, with
      // nothing allocated.
      if (DefaultLengths[c] <= ElementIndex) DefaultLengths[c] = ElementIndex + 1;
      continue;
    }
    DynArray<T>& Channel = Channels[c];
    // With 4 elements, index 9 meets 9 >= 8 and reserves exactly 10, while index 4 takes the
    // growth rule.
    if (Channel.GetCount() <= ElementIndex) {
      // The growth rule, not an exact reserve: elements are added one id at
      // a time, and exact reserves would copy the channel on every add. A
      // step that more than doubles the channel (a batch sized at once, an
      // empty set filled) gets exactly the room it asks for; that happens
      // only a few times in a channel's life.
      if (ElementIndex >= 2 * Channel.GetCount()) Channel.Reserve(ElementIndex + 1);
      else Channel.GrowElem(ElementIndex + 1);
      while (Channel.GetCount() <= ElementIndex) Channel.Add(DefaultValue);
    }
  }
  // Kept up to date even when there are no channels, since channels added later take their length
  // from it.
  if (ElementCount < ElementIndex + 1) ElementCount = ElementIndex + 1;
}

// Drops every value but keeps the number of channels. Each channel goes back to the default-only
// state, so no elements are filled here whatever Count is.
template <typename T>
void MeshAttributeOf<T>::Initialize(int32_t Count) {
  ElementCount = Count;
  for (int32_t c = 0; c < Channels.GetCount(); ++c) {
    Channels[c].Empty();
    DefaultLengths[c] = Count;
  }
}

// NewIds is indexed by old id and holds the new one. With 0 to 2, 1 to 0 and 3 to 1, the length is
// 3 and the new order is old 1, old 3, old 0. Old ids without an entry lose their values, and new
// ids nobody maps to get the default.
template <typename T>
void MeshAttributeOf<T>::Remap(const SparseArray<int32_t>& NewIds) {
  // The rebuilt length: one past the highest new id.
  int32_t Length = 0;
  for (auto It = NewIds.begin(); It != std::default_sentinel; ++It)
    if (*It >= Length) Length = *It + 1;
  for (int32_t c = 0; c < Channels.GetCount(); ++c) {
    if (!IsChannelStored(c)) {
      DefaultLengths[c] = Length;
      continue;
    }
    DynArray<T>& Channel = Channels[c];
    // Built in a separate array because writing in place could overwrite values that are still to
    // be moved.
    DynArray<T> Rebuilt;
    for (auto It = NewIds.begin(); It != std::default_sentinel; ++It) {
      const int32_t OldId = It.GetIndex();
      const int32_t NewId = *It;
      // A negative new id drops the element; it did not count toward Length either, so stored and
      // default-only channels end up equally long.
      if (NewId < 0) continue;
      while (Rebuilt.GetCount() <= NewId) Rebuilt.Add(DefaultValue);
      // An old id past the channel's end has no value to carry over and becomes the default.
      Rebuilt[NewId] = OldId < Channel.GetCount() ? Channel[OldId] : DefaultValue;
    }
    Channel = std::move(Rebuilt);
  }
  // The channels now share one length, so the last can speak for them. Without channels
  // ElementCount stays as it was.
  if (!Channels.IsEmpty()) ElementCount = GetChannelLength(Channels.GetCount() - 1);
}

template <typename T>
void MeshAttributeOf<T>::InsertChannel(int32_t Channel) {
  AddDefaultChannel(Channel, ElementCount);
}

// A negative count is taken as 0. Lowering the count discards the highest channels with their
// values; raising it from 2 to 4 adds channels 2 and 3 as defaults.
template <typename T>
void MeshAttributeOf<T>::SetChannelCount(int32_t Count) {
  if (Count < 0) Count = 0;
  const int32_t Old = Channels.GetCount();
  if (Count < Old) {
    Channels.RemoveAt(Count, Old - Count);
    // Both arrays are indexed by channel, so they must be cut at the same place.
    DefaultLengths.RemoveAt(Count, Old - Count);
    return;
  }
  for (int32_t c = Old; c < Count; ++c) AddDefaultChannel(c, ElementCount);
}

// Gives the same result whether a channel is stored or default-only, so calling Store on a channel
// does not change the checksum. Each channel continues from the running value, which makes the
// channel order count.
template <typename T>
uint32_t MeshAttributeOf<T>::Checksum() const {
  uint32_t Running = 0;
  for (int32_t c = 0; c < Channels.GetCount(); ++c) {
    if (IsChannelStored(c)) {
      const DynArray<T>& Channel = Channels[c];
      Running = ChecksumMemory(Channel.GetData(), int64_t(Channel.GetCount()) * int64_t(sizeof(T)), Running);
      continue;
    }
    // The bytes of the default-filled channel, a block of defaults at a
    // time (the checksum chains blocks as their concatenation).
    constexpr int32_t Block = 256;
    T Defaults[Block];
    for (T& Value : Defaults) Value = DefaultValue;
    // A length of 600 is fed as 256, 256 and 88 elements; a length of 0 adds nothing.
    for (int32_t Left = DefaultLengths[c]; Left > 0; Left -= Block)
      Running = ChecksumMemory(Defaults, int64_t(Left < Block ? Left : Block) * int64_t(sizeof(T)), Running);
  }
  return Running;
}

template <typename T>
void MeshAttributeOf<T>::AppendElementValues(const InternedName& Name, DynArray<MeshAttributeValue>& Out,
                                             int32_t Element) const {
  for (int32_t c = 0; c < Channels.GetCount(); ++c) AppendValue(Out, Name, c, GetValue(Element, c));
}

template <typename T>
void MeshAttributeOf<T>::AppendInterpolatedValues(const InternedName& Name, DynArray<MeshAttributeValue>& Out,
                                                  int32_t A, int32_t B, float Factor) const {
  // Both the type and the attribute's flag must allow blending; setting the flag on a boolean or
  // name attribute has no effect here.
  const bool Interpolate = ValueRules<T>::Interpolates && (Flags & MeshAttributeFlagInterpolate);
  for (int32_t c = 0; c < Channels.GetCount(); ++c) {
    const T& Va = GetValue(A, c);
    const T& Vb = GetValue(B, c);
    // Without blending, B is taken only above the threshold; a factor exactly at it keeps A.
    AppendValue(Out, Name, c, Interpolate ? ValueRules<T>::Lerp(Va, Vb, Factor) : (Factor > MeshPickThreshold ? Vb : Va));
  }
}

template <typename T>
void MeshAttributeOf<T>::AppendTriangleInterpolatedValues(const InternedName& Name, DynArray<MeshAttributeValue>& Out,
                                                          int32_t A, int32_t B, int32_t C, float Wa, float Wb,
                                                          float Wc) const {
  // When not blending, the heaviest corner wins: weights 0.5, 0.2, 0.3 pick A, 0.4, 0.4, 0.2 pick
  // B, and 0.5, 0, 0.5 pick C. The pick is made once, so all channels come from the same element.
  const bool Interpolate = ValueRules<T>::Interpolates && (Flags & MeshAttributeFlagInterpolate);
  // Equal weights favour the later element.
  const int32_t Picked = Wa > Wb ? (Wa > Wc ? A : C) : (Wb > Wc ? B : C);
  for (int32_t c = 0; c < Channels.GetCount(); ++c) {
    AppendValue(Out, Name, c,
                Interpolate ? ValueRules<T>::Weighted(GetValue(A, c), GetValue(B, c), GetValue(C, c), Wa, Wb, Wc)
                            : GetValue(Picked, c));
  }
}

// Equal is only ever cleared, never set, so the caller must start it at true and can chain several
// attributes on it. Without the equality flag the answer is false whatever the values are, even
// for an element compared with itself.
template <typename T>
void MeshAttributeOf<T>::CompareElements(int32_t A, int32_t B, bool& Equal) const {
  if (!(Flags & MeshAttributeFlagEquality)) {
    Equal = false;
    return;
  }
  for (int32_t c = 0; c < Channels.GetCount(); ++c) {
    if (!ValueRules<T>::Equal(GetValue(A, c), GetValue(B, c))) Equal = false;
  }
}

// Appends what the element holds now in the channel that Like names, with Like's name and tag,
// which is the value a WriteValue of Like would replace. Like must not be an entry of Out, since
// the append can move it.
template <typename T>
void MeshAttributeOf<T>::AppendCurrentValue(DynArray<MeshAttributeValue>& Out, int32_t Element,
                                            const MeshAttributeValue& Like) const {
  AppendValue(Out, Like.Name, Like.Channel, GetValue(Element, Like.Channel)).Tag = Like.Tag;
}

// The member templates are defined in this source file, so other files can link only against the
// types instantiated here. A new value type needs a line here, a ValueRules specialisation and a
// case in MakeMeshAttribute.
template class MeshAttributeOf<Vector4>;
template class MeshAttributeOf<Vector3>;
template class MeshAttributeOf<Vector2>;
template class MeshAttributeOf<float>;
template class MeshAttributeOf<int32_t>;
template class MeshAttributeOf<bool>;
template class MeshAttributeOf<InternedName>;

std::unique_ptr<MeshAttribute> MakeMeshAttribute(MeshValueType Type, int32_t Count, uint32_t Flags) {
  switch (Type) {
    case MeshValueType::Vector4: return std::make_unique<MeshAttributeVector4>(Count, Flags, Vector4{0, 0, 0, 0});
    case MeshValueType::Vector3: return std::make_unique<MeshAttributeVector3>(Count, Flags, Vector3{0, 0, 0});
    case MeshValueType::Vector2: return std::make_unique<MeshAttributeVector2>(Count, Flags, Vector2{0, 0});
    case MeshValueType::Float: return std::make_unique<MeshAttributeFloat>(Count, Flags, 0.0f);
    case MeshValueType::Int32: return std::make_unique<MeshAttributeInt32>(Count, Flags, 0);
    case MeshValueType::Bool: return std::make_unique<MeshAttributeBool>(Count, Flags, false);
    case MeshValueType::Name: return std::make_unique<MeshAttributeName>(Count, Flags, InternedName());
  }
  // Reached when Type is none of the listed values, so callers have to allow for null.
  return nullptr;
}

// ---------------------------------------------------------------------------
// MeshAttributeSet

MeshAttributeSet::MeshAttributeSet(MeshAttributeSet&& Other) noexcept
    : Attributes(std::move(Other.Attributes)), Members(std::move(Other.Members)), ElementCount(Other.ElementCount) {
  // Other is reset explicitly so that it no longer holds pointers this set now owns; clearing it
  // later must not delete them.
  Other.Attributes = HashMap<InternedName, MeshAttribute*>();
  Other.Members = DynArray<MeshAttribute*>();
  Other.ElementCount = 0;
}

MeshAttributeSet& MeshAttributeSet::operator=(MeshAttributeSet&& Other) noexcept {
  // Without this check a self-assignment would delete the attributes in Clear before moving them.
  if (this != &Other) {
    Clear();
    Attributes = std::move(Other.Attributes);
    Members = std::move(Other.Members);
    ElementCount = Other.ElementCount;
    Other.Attributes = HashMap<InternedName, MeshAttribute*>();
    Other.Members = DynArray<MeshAttribute*>();
    Other.ElementCount = 0;
  }
  return *this;
}

// Edits Members only and deletes nothing. A replacement keeps its position, a removal moves the
// last member into the gap, an unknown or null Old adds New, and two nulls change nothing.
void MeshAttributeSet::ReplaceMember(MeshAttribute* Old, MeshAttribute* New) {
  const int32_t At = Old ? Members.Find(Old) : -1;
  if (At >= 0 && New) Members[At] = New;
  else if (At >= 0) Members.RemoveAtSwap(At);
  else if (New) Members.Add(New);
}

void MeshAttributeSet::Clear() {
  // Deleting through the map alone is enough: Members holds the same pointers, and deleting there
  // too would free them twice.
  for (auto& Pair : Attributes) delete Pair.Value;
  Attributes.Empty();
  Members.Empty();
  ElementCount = 0;
}

bool MeshAttributeSet::UnregisterAttribute(const InternedName& Name) {
  const int32_t Index = Attributes.FindIndex(Name);
  if (Index < 0) return false;
  // The pointer is taken out before RemoveAt, which drops the pair that holds it.
  MeshAttribute* Removed = Attributes.GetPair(Index).Value;
  ReplaceMember(Removed, nullptr);
  delete Removed;
  Attributes.RemoveAt(Index);
  return true;
}

MeshAttribute* MeshAttributeSet::FindAttribute(const InternedName& Name) const {
  if (Attributes.IsEmpty()) return nullptr;
  MeshAttribute* const* Found = Attributes.Find(Name);
  return Found ? *Found : nullptr;
}

// Takes ownership and replaces an attribute of the same name. Slot refers into the map, so nothing
// may be added to the map before the last line. The set's ElementCount is not adjusted to the new
// attribute.
void MeshAttributeSet::AddLoaded(const InternedName& Name, std::unique_ptr<MeshAttribute> Attribute) {
  MeshAttribute*& Slot = Attributes.FindOrAdd(Name);
  ReplaceMember(Slot, Attribute.get());
  delete Slot;
  Slot = Attribute.release();
}

// Values with a tag outside 1 to MeshValueTypeCount are skipped. For the rest the name must be
// registered, because the lookup result is used directly.
void MeshAttributeSet::WriteValue(int32_t Element, const MeshAttributeValue& Value) {
  if (Value.Tag < 1 || Value.Tag > MeshValueTypeCount) return;
  FindAttribute(Value.Name)->WriteValue(Element, Value);
}

void MeshAttributeSet::AppendCurrentValue(DynArray<MeshAttributeValue>& Out, int32_t Element,
                                          const MeshAttributeValue& Like) const {
  // A skipped entry appends nothing, so Out can gain fewer entries than the caller passed in.
  if (Like.Tag < 1 || Like.Tag > MeshValueTypeCount) return;
  FindAttribute(Like.Name)->AppendCurrentValue(Out, Element, Like);
}

// Element is an index, not a count: 9 makes the count at least 10. The set's count is raised even
// when it has no attributes.
void MeshAttributeSet::SetElementCountAtLeast(int32_t Element) {
  if (ElementCount < Element + 1) ElementCount = Element + 1;
  for (MeshAttribute* Attribute : Members) Attribute->GrowToIndex(Element);
}

void MeshAttributeSet::ResetElement(int32_t Element) {
  for (MeshAttribute* Attribute : Members) Attribute->ResetElement(Element);
}

// Walks the map instead of Members because each value carries its attribute's name. Entries are
// appended after whatever Out holds, channel by channel within an attribute.
void MeshAttributeSet::GetElementValues(DynArray<MeshAttributeValue>& Out, int32_t Element) const {
  for (const auto& Pair : Attributes) Pair.Value->AppendElementValues(Pair.Key, Out, Element);
}

void MeshAttributeSet::GetInterpolatedValues(DynArray<MeshAttributeValue>& Out, int32_t A, int32_t B,
                                             float T) const {
  for (const auto& Pair : Attributes) Pair.Value->AppendInterpolatedValues(Pair.Key, Out, A, B, T);
}

void MeshAttributeSet::GetTriangleInterpolatedValues(DynArray<MeshAttributeValue>& Out, int32_t A, int32_t B,
                                                     int32_t C, float Wa, float Wb, float Wc) const {
  for (const auto& Pair : Attributes) Pair.Value->AppendTriangleInterpolatedValues(Pair.Key, Out, A, B, C, Wa, Wb, Wc);
}

// A set without attributes leaves Equal as the caller set it, while a single attribute without the
// equality flag makes the result false.
void MeshAttributeSet::AreElementValuesEqual(int32_t A, int32_t B, bool& Equal) const {
  for (const auto& Pair : Attributes) Pair.Value->CompareElements(A, B, Equal);
}
