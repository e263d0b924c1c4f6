#pragma once
// Named per-element values of the mesh description.
//
// MeshAttribute: a typed array of values indexed by element id, one array
// per channel, with a default value and flags (bit 0 interpolate, bit 2 take
// part in the equality test; bits 1 and 3 are kept for the registering
// code). One template, MeshAttributeOf<Kind>, serves the seven value kinds;
// the value type codes are 0 Vector4, 1 Vector3, 2 Vector2, 3 float,
// 4 int32, 5 bool, 6 InternedName, and a MeshAttributeValue names its kind
// by the tag code + 1.
//
// MeshAttributeSet: the attributes of one element kind, by name, owned; plus
// the element count new attributes are sized to. The element-wide
// operations visit the attributes in the map's slot order and the channels
// from 0 up. The single-value operations (GetFloatValue, WriteValue, ...)
// trust the name, kind and channel: the editing code only passes names of
// registered attributes and values gathered from the same set. The element
// ids of the element-wide operations must be below each channel's length,
// except for SetElementCountAtLeast, which makes them so.
#include <cstdint>
#include <memory>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/sparse_array.h"
#include "core/math/math_types.h"
#include "host/text/names.h"

class Archive;
class String;

// Configured constants of the attribute rules.
// The non-interpolated pick takes the second element when t is above this.
inline constexpr float MeshPickThreshold = 0.5f;
// Vector components and floats compare equal within these (inclusive).
inline constexpr float MeshVectorTolerance = 1.0f / 65536.0f;
inline constexpr float MeshFloatTolerance = 1.0f / 65536.0f;

enum MeshAttributeFlag : uint32_t {
  MeshAttributeFlagInterpolate = 1u << 0,
  MeshAttributeFlagStoredA = 1u << 1,
  MeshAttributeFlagEquality = 1u << 2,
  MeshAttributeFlagStoredB = 1u << 3,
};

enum class MeshValueType : uint32_t {
  Vector4 = 0,
  Vector3 = 1,
  Vector2 = 2,
  Float = 3,
  Int32 = 4,
  Bool = 5,
  Name = 6,
};
inline constexpr uint32_t MeshValueTypeCount = 7;

// One value of one element as edits pass it around; only the slot that the
// tag names is meaningful.
struct MeshAttributeValue {
  InternedName Name;
  int32_t Channel = 0;
  uint8_t Tag = 0;
  Vector4 Vector4Value{0.0f, 0.0f, 0.0f, 0.0f};
  Vector3 Vector3Value{0.0f, 0.0f, 0.0f};
  Vector2 Vector2Value{0.0f, 0.0f};
  float FloatValue = 0.0f;
  int32_t Int32Value = 0;
  bool BoolValue = false;
  InternedName NameValue;

  // The value that the tag names, as text (mesh_change_text.cpp).
  void ToText(String& Out) const;
};

template <>
struct IsTriviallyRelocatable<MeshAttributeValue> : std::true_type {};

class MeshAttribute {
 public:
  virtual ~MeshAttribute() = default;
  virtual std::unique_ptr<MeshAttribute> Clone() const = 0;
  virtual void GrowToIndex(int32_t ElementIndex) = 0;
  virtual void ResetElement(int32_t ElementIndex) = 0;
  virtual void Initialize(int32_t Count) = 0;
  // Old id -> new id; each channel is rebuilt at the new ids.
  virtual void Remap(const SparseArray<int32_t>& NewIds) = 0;
  virtual void InsertChannel(int32_t Channel) = 0;
  virtual void RemoveChannel(int32_t Channel) = 0;
  // The form of the stored data: element count, channels, default, flags.
  virtual void Serialize(Archive& Ar) = 0;
  virtual uint32_t Checksum() const = 0;
  virtual int32_t GetChannelCount() const = 0;
  virtual void SetChannelCount(int32_t Count) = 0;
  // The length of a channel (for checks of loaded data).
  virtual int32_t GetChannelLength(int32_t Channel) const = 0;
  // False while the channel holds no storage: every value is the default.
  virtual bool IsChannelStored(int32_t Channel) const = 0;

  // Element-wide operations (see MeshAttributeSet).
  virtual void AppendElementValues(const InternedName& Name, DynArray<MeshAttributeValue>& Out,
                                   int32_t Element) const = 0;
  virtual void AppendInterpolatedValues(const InternedName& Name, DynArray<MeshAttributeValue>& Out, int32_t A,
                                        int32_t B, float T) const = 0;
  virtual void AppendTriangleInterpolatedValues(const InternedName& Name, DynArray<MeshAttributeValue>& Out,
                                                int32_t A, int32_t B, int32_t C, float WeightA, float WeightB,
                                                float WeightC) const = 0;
  virtual void CompareElements(int32_t A, int32_t B, bool& Equal) const = 0;
  virtual void WriteValue(int32_t Element, const MeshAttributeValue& Value) = 0;
  virtual void AppendCurrentValue(DynArray<MeshAttributeValue>& Out, int32_t Element,
                                  const MeshAttributeValue& Like) const = 0;

  MeshValueType GetValueType() const { return ValueType; }
  int32_t GetElementCount() const { return ElementCount; }
  uint32_t GetFlags() const { return Flags; }
  void SetFlags(uint32_t NewFlags) { Flags = NewFlags; }

 protected:
  MeshAttribute(MeshValueType Type, int32_t Count, uint32_t InFlags)
      : ValueType(Type), ElementCount(Count), Flags(InFlags) {}

  MeshValueType ValueType;
  int32_t ElementCount;
  uint32_t Flags;
};

// The value kinds: their type code and where a MeshAttributeValue keeps them.
template <typename T>
struct MeshValueKind;
template <>
struct MeshValueKind<Vector4> {
  static constexpr MeshValueType Type = MeshValueType::Vector4;
  static Vector4& Slot(MeshAttributeValue& V) { return V.Vector4Value; }
};
template <>
struct MeshValueKind<Vector3> {
  static constexpr MeshValueType Type = MeshValueType::Vector3;
  static Vector3& Slot(MeshAttributeValue& V) { return V.Vector3Value; }
};
template <>
struct MeshValueKind<Vector2> {
  static constexpr MeshValueType Type = MeshValueType::Vector2;
  static Vector2& Slot(MeshAttributeValue& V) { return V.Vector2Value; }
};
template <>
struct MeshValueKind<float> {
  static constexpr MeshValueType Type = MeshValueType::Float;
  static float& Slot(MeshAttributeValue& V) { return V.FloatValue; }
};
template <>
struct MeshValueKind<int32_t> {
  static constexpr MeshValueType Type = MeshValueType::Int32;
  static int32_t& Slot(MeshAttributeValue& V) { return V.Int32Value; }
};
template <>
struct MeshValueKind<bool> {
  static constexpr MeshValueType Type = MeshValueType::Bool;
  static bool& Slot(MeshAttributeValue& V) { return V.BoolValue; }
};
template <>
struct MeshValueKind<InternedName> {
  static constexpr MeshValueType Type = MeshValueType::Name;
  static InternedName& Slot(MeshAttributeValue& V) { return V.NameValue; }
};

inline constexpr uint8_t MeshValueTag(MeshValueType Type) { return uint8_t(uint32_t(Type) + 1); }

// A channel whose values are all still the default holds no storage: it
// keeps only its length (a default-filled channel of the standard
// attributes was most of a mesh's memory and of its building). It takes
// its storage when a value other than the default is written, or when
// code asks for the array itself (GetChannel, GetChannels: every caller
// that indexes the array is then served by a real one; the attributes are
// main-thread objects, like the mesh that holds them). Every other
// operation reads the default where a channel is not stored, and a
// checksum or a save gives the bytes of the default-filled array.
template <typename T>
class MeshAttributeOf final : public MeshAttribute {
 public:
  using ElementType = T;
  static constexpr MeshValueType Type = MeshValueKind<T>::Type;

  // An attribute of no elements, no channels and a value-initialised
  // default (the starting point of a load).
  MeshAttributeOf() : MeshAttribute(Type, 0, 0), DefaultValue() {}
  MeshAttributeOf(int32_t Count, uint32_t InFlags, const T& Default)
      : MeshAttribute(Type, Count, InFlags), DefaultValue(Default) {}

  std::unique_ptr<MeshAttribute> Clone() const override { return std::make_unique<MeshAttributeOf>(*this); }
  void GrowToIndex(int32_t ElementIndex) override;
  void ResetElement(int32_t ElementIndex) override {
    for (int32_t c = 0; c < Channels.GetCount(); ++c)
      if (IsChannelStored(c)) Channels[c][ElementIndex] = DefaultValue;
  }
  void Initialize(int32_t Count) override;
  void Remap(const SparseArray<int32_t>& NewIds) override;
  void InsertChannel(int32_t Channel) override;
  void RemoveChannel(int32_t Channel) override {
    Channels.RemoveAt(Channel);
    DefaultLengths.RemoveAt(Channel);
  }
  void Serialize(Archive& Ar) override;
  uint32_t Checksum() const override;
  int32_t GetChannelCount() const override { return Channels.GetCount(); }
  void SetChannelCount(int32_t Count) override;
  int32_t GetChannelLength(int32_t Channel) const override {
    return IsChannelStored(Channel) ? Channels[Channel].GetCount() : DefaultLengths[Channel];
  }
  bool IsChannelStored(int32_t Channel) const override { return DefaultLengths[Channel] < 0; }

  void AppendElementValues(const InternedName& Name, DynArray<MeshAttributeValue>& Out,
                           int32_t Element) const override;
  void AppendInterpolatedValues(const InternedName& Name, DynArray<MeshAttributeValue>& Out, int32_t A, int32_t B,
                                float Factor) const override;
  void AppendTriangleInterpolatedValues(const InternedName& Name, DynArray<MeshAttributeValue>& Out, int32_t A,
                                        int32_t B, int32_t C, float WeightA, float WeightB,
                                        float WeightC) const override;
  void CompareElements(int32_t A, int32_t B, bool& Equal) const override;
  void WriteValue(int32_t Element, const MeshAttributeValue& Value) override {
    SetValue(Element, Value.Channel, MeshValueKind<T>::Slot(const_cast<MeshAttributeValue&>(Value)));
  }
  void AppendCurrentValue(DynArray<MeshAttributeValue>& Out, int32_t Element,
                          const MeshAttributeValue& Like) const override;

  // One value, without making a channel take storage.
  const T& GetValue(int32_t Element, int32_t Channel) const {
    return IsChannelStored(Channel) ? Channels[Channel][Element] : DefaultValue;
  }
  // Writing the default to a channel that holds none changes nothing.
  void SetValue(int32_t Element, int32_t Channel, const T& Value) {
    if (!IsChannelStored(Channel) && IsDefault(Value)) return;
    Store(Channel)[Element] = Value;
  }

  // Direct access: one indexed load per value. The channel takes its
  // storage first.
  DynArray<T>& GetChannel(int32_t Channel) { return Store(Channel); }
  const DynArray<T>& GetChannel(int32_t Channel) const { return Store(Channel); }
  DynArray<DynArray<T>>& GetChannels() {
    for (int32_t c = 0; c < Channels.GetCount(); ++c) Store(c);
    return Channels;
  }
  const T& GetDefaultValue() const { return DefaultValue; }

 private:
  // The channel with its values in storage (filled with the default when
  // it held none).
  DynArray<T>& Store(int32_t Channel) const;
  // The same bytes as the default: only then is the write a no-op.
  bool IsDefault(const T& Value) const;
  // Appends a channel of Length defaults, holding no storage.
  void AddDefaultChannel(int32_t At, int32_t Length) {
    Channels.Insert(At, DynArray<T>());
    DefaultLengths.Insert(At, Length);
  }

  mutable DynArray<DynArray<T>> Channels;
  // Per channel: the length of a channel that holds no storage, else -1.
  mutable DynArray<int32_t> DefaultLengths;
  T DefaultValue;
};

using MeshAttributeVector4 = MeshAttributeOf<Vector4>;
using MeshAttributeVector3 = MeshAttributeOf<Vector3>;
using MeshAttributeVector2 = MeshAttributeOf<Vector2>;
using MeshAttributeFloat = MeshAttributeOf<float>;
using MeshAttributeInt32 = MeshAttributeOf<int32_t>;
using MeshAttributeBool = MeshAttributeOf<bool>;
using MeshAttributeName = MeshAttributeOf<InternedName>;

// A new attribute of value type Type with no channels (for loading).
std::unique_ptr<MeshAttribute> MakeMeshAttribute(MeshValueType Type, int32_t Count, uint32_t Flags);

class MeshAttributeSet {
 public:
  MeshAttributeSet() = default;
  MeshAttributeSet(const MeshAttributeSet&) = delete;
  MeshAttributeSet& operator=(const MeshAttributeSet&) = delete;
  MeshAttributeSet(MeshAttributeSet&& Other) noexcept;
  MeshAttributeSet& operator=(MeshAttributeSet&& Other) noexcept;
  ~MeshAttributeSet() { Clear(); }

  // Registration: an attribute of the same name and kind takes the channel
  // count and flags (its default and values stay); one of another kind is
  // replaced by a new attribute of the set's element count of defaults.
  template <typename T>
  void Register(const InternedName& Name, int32_t ChannelCount, const T& Default, uint32_t Flags);
  void RegisterVector4Attribute(const InternedName& N, int32_t C, const Vector4& D, uint32_t F) { Register(N, C, D, F); }
  void RegisterVector3Attribute(const InternedName& N, int32_t C, const Vector3& D, uint32_t F) { Register(N, C, D, F); }
  void RegisterVector2Attribute(const InternedName& N, int32_t C, const Vector2& D, uint32_t F) { Register(N, C, D, F); }
  void RegisterFloatAttribute(const InternedName& N, int32_t C, const float& D, uint32_t F) { Register(N, C, D, F); }
  void RegisterInt32Attribute(const InternedName& N, int32_t C, const int32_t& D, uint32_t F) { Register(N, C, D, F); }
  void RegisterBoolAttribute(const InternedName& N, int32_t C, const bool& D, uint32_t F) { Register(N, C, D, F); }
  void RegisterNameAttribute(const InternedName& N, int32_t C, const InternedName& D, uint32_t F) { Register(N, C, D, F); }
  bool UnregisterAttribute(const InternedName& Name);

  // The attribute of Name, or null when missing; the typed finder also when
  // its kind differs.
  MeshAttribute* FindAttribute(const InternedName& Name) const;
  template <typename T>
  MeshAttributeOf<T>* Find(const InternedName& Name) const {
    MeshAttribute* Found = FindAttribute(Name);
    return Found && Found->GetValueType() == MeshAttributeOf<T>::Type ? static_cast<MeshAttributeOf<T>*>(Found)
                                                                       : nullptr;
  }
  MeshAttributeVector4* FindVector4Attribute(const InternedName& N) const { return Find<Vector4>(N); }
  MeshAttributeVector3* FindVector3Attribute(const InternedName& N) const { return Find<Vector3>(N); }
  MeshAttributeVector2* FindVector2Attribute(const InternedName& N) const { return Find<Vector2>(N); }
  MeshAttributeFloat* FindFloatAttribute(const InternedName& N) const { return Find<float>(N); }
  MeshAttributeBool* FindBoolAttribute(const InternedName& N) const { return Find<bool>(N); }
  MeshAttributeName* FindNameAttribute(const InternedName& N) const { return Find<InternedName>(N); }

  // Unchecked single values.
  float GetFloatValue(int32_t Element, const InternedName& Name, int32_t Channel) const {
    return static_cast<MeshAttributeFloat*>(FindAttribute(Name))->GetValue(Element, Channel);
  }
  void GetVector3Value(Vector3& Out, int32_t Element, const InternedName& Name, int32_t Channel) const {
    Out = static_cast<MeshAttributeVector3*>(FindAttribute(Name))->GetValue(Element, Channel);
  }
  void GetNameValue(InternedName& Out, int32_t Element, const InternedName& Name, int32_t Channel) const {
    Out = static_cast<MeshAttributeName*>(FindAttribute(Name))->GetValue(Element, Channel);
  }
  void SetBoolValue(int32_t Element, const InternedName& Name, int32_t Channel, bool Value) {
    static_cast<MeshAttributeBool*>(FindAttribute(Name))->SetValue(Element, Channel, Value);
  }
  // A tag outside 1..7 writes (appends) nothing.
  void WriteValue(int32_t Element, const MeshAttributeValue& Value);
  void AppendCurrentValue(DynArray<MeshAttributeValue>& Out, int32_t Element, const MeshAttributeValue& Like) const;

  // Element-wide operations.
  void SetElementCountAtLeast(int32_t Element);
  void ResetElement(int32_t Element);
  void GetElementValues(DynArray<MeshAttributeValue>& Out, int32_t Element) const;
  void GetInterpolatedValues(DynArray<MeshAttributeValue>& Out, int32_t A, int32_t B, float T) const;
  void GetTriangleInterpolatedValues(DynArray<MeshAttributeValue>& Out, int32_t A, int32_t B, int32_t C,
                                     float WeightA, float WeightB, float WeightC) const;
  void AreElementValuesEqual(int32_t A, int32_t B, bool& Equal) const;

  int32_t GetElementCount() const { return ElementCount; }
  int32_t GetAttributeCount() const { return Attributes.GetCount(); }
  // The attributes in slot order: Visit(name, attribute).
  template <typename Visitor>
  void ForEach(Visitor&& Visit) const {
    for (const auto& Pair : Attributes) Visit(Pair.Key, *Pair.Value);
  }
  // Deletes every attribute; the element count goes back to 0.
  void Clear();
  // Loading: adds an attribute that the caller made (replacing one of the
  // same name) and sets the element count.
  void AddLoaded(const InternedName& Name, std::unique_ptr<MeshAttribute> Attribute);
  void SetElementCount(int32_t Count) { ElementCount = Count; }

 private:
  // Old leaves the members (when listed), New joins them (when not null).
  void ReplaceMember(MeshAttribute* Old, MeshAttribute* New);

  HashMap<InternedName, MeshAttribute*> Attributes;
  // The same attributes in a plain array, for the element-wide operations
  // whose order does not matter (growing, resetting an element): each new
  // element of every kind raises every attribute of its set, and walking
  // the map's slots for it was a tenth of building a mesh.
  DynArray<MeshAttribute*> Members;
  int32_t ElementCount = 0;
};

template <typename T>
void MeshAttributeSet::Register(const InternedName& Name, int32_t ChannelCount, const T& Default, uint32_t Flags) {
  if (MeshAttribute* Existing = FindAttribute(Name)) {
    if (Existing->GetValueType() == MeshAttributeOf<T>::Type) {
      Existing->SetChannelCount(ChannelCount);
      Existing->SetFlags(Flags);
      return;
    }
    UnregisterAttribute(Name);
  }
  auto* Made = new MeshAttributeOf<T>(ElementCount, Flags, Default);
  Made->SetChannelCount(ChannelCount);
  MeshAttribute*& Slot = Attributes.FindOrAdd(Name);
  ReplaceMember(Slot, Made);
  delete Slot;
  Slot = Made;
}
