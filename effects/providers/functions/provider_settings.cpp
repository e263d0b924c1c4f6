// The providers' classes, their settings copies and comparisons, the
// sources of the texture and field providers with their pushes, and the
// curve providers' curves, time range and lookup table.
#include <algorithm>
#include <cmath>

#include "effects/providers/functions/provider_constants.h"
#include "effects/providers/functions/provider_render.h"
#include "effects/providers/functions/provider_text.h"
#include "host/io/archive.h"
#include "host/tasks/render_handoff.h"
#include "host/render/texture.h"

// Copies and compares provider settings, sends the values of texture and field sources to their
// render proxies, and samples curves into a lookup table that is sent the same way. Copies and
// comparisons first establish that both providers have the same class, because the casts that
// follow are unchecked. For curves, data runs from the keys to the time range, from range and
// curves to the table, and from there to a CurveLutProxy; RebuildLookupTable keeps that order.
// Pushes pack the current values into a payload for a render command, so the proxies are not
// written directly here.
DEFINE_REFLECTED_CLASS(SplineProvider, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(MeshLodProvider, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(Texture2dProvider, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(Texture3dProvider, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(VectorFieldProvider, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(CurveProviderBase, u"/Script/Effects", ClassFlagAbstract)
DEFINE_REFLECTED_CLASS(Curve2Provider, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(Curve3Provider, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(Curve4Provider, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(FloatCurveProvider, u"/Script/Effects", 0)

// ---------------------------------------------------------------------------
// Copies and comparisons.

bool SplineProvider::CopySettingsIfSameClass(FunctionProvider* Other) const {
  // The class check comes before the cast and the write, so on a mismatch the destination stays as
  // it was and the caller gets false.
  if (!HaveSameClass(this, Other)) return false;
  static_cast<SplineProvider*>(Other)->Source = Source;
  return true;
}

bool SplineProvider::HasEqualSettings(const FunctionProvider* Other) const { return ProviderSourceEquals(*this, Other); }

bool MeshLodProvider::CopySettingsIfSameClass(FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  auto* Target = static_cast<MeshLodProvider*>(Other);
  Target->SourceActor = SourceActor;
  Target->SourceComponent = SourceComponent;
  // Copying onto itself must skip the filter: emptying the destination's list would also empty the
  // list about to be read. Other destinations lose their old entries first, so the result is a
  // replacement and not a merge.
  if (Target != this) {
    Target->SectionFilter.Empty(SectionFilter.GetCount());
    for (int32_t Section : SectionFilter) Target->SectionFilter.Add(Section);
  }
  return true;
}

bool MeshLodProvider::HasEqualSettings(const FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  const auto* That = static_cast<const MeshLodProvider*>(Other);
  return That->SourceActor == SourceActor && That->SourceComponent == SourceComponent &&
         That->SectionFilter == SectionFilter;
}

bool Texture2dProvider::CopySettingsIfSameClass(FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  auto* Target = static_cast<Texture2dProvider*>(Other);
  Target->Source = Source;
  // The destination pushes through its own proxy, after its source has changed; without this its
  // render side would go on using the earlier source.
  Target->PushSourceValues();
  return true;
}

bool Texture2dProvider::HasEqualSettings(const FunctionProvider* Other) const {
  return ProviderSourceEquals(*this, Other);
}

bool Texture3dProvider::CopySettingsIfSameClass(FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  auto* Target = static_cast<Texture3dProvider*>(Other);
  Target->Source = Source;
  Target->PushSourceData();
  return true;
}

bool Texture3dProvider::HasEqualSettings(const FunctionProvider* Other) const {
  return ProviderSourceEquals(*this, Other);
}

bool VectorFieldProvider::CopySettingsIfSameClass(FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  auto* Target = static_cast<VectorFieldProvider*>(Other);
  Target->Source = Source;
  Target->TilingX = TilingX;
  Target->TilingY = TilingY;
  Target->TilingZ = TilingZ;
  // The push reads the destination's fields, so it must follow the source and all three tiling
  // flags.
  Target->PushSourceState();
  return true;
}

bool VectorFieldProvider::HasEqualSettings(const FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  const auto* That = static_cast<const VectorFieldProvider*>(Other);
  return That->Source == Source && That->TilingX == TilingX && That->TilingY == TilingY && That->TilingZ == TilingZ;
}

// Copies the table and its point count but not the time range. The derived copies call this first,
// then copy their curves and recompute the range from them.
bool CurveProviderBase::CopySettingsIfSameClass(FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  auto* Target = static_cast<CurveProviderBase*>(Other);
  Target->UseLookupTable = UseLookupTable;
  Target->LookupTable = LookupTable;
  Target->LookupPointCount = LookupPointCount;
  return true;
}

bool CurveProviderBase::HasEqualSettings(const FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  const auto* That = static_cast<const CurveProviderBase*>(Other);
  if (That->UseLookupTable != UseLookupTable) return false;
  // With the lookup table off on both sides, its contents and point count do not matter: two
  // providers with different stored tables still compare equal here. The derived classes compare
  // the curves themselves.
  return !UseLookupTable || (That->LookupPointCount == LookupPointCount && That->LookupTable == LookupTable);
}

template <int32_t N>
bool CurveSetProvider<N>::CopySettingsIfSameClass(FunctionProvider* Other) const {
  // The base call also proves that the classes match, which the cast to the same N below relies
  // on.
  if (!CurveProviderBase::CopySettingsIfSameClass(Other)) return false;
  auto* Target = static_cast<CurveSetProvider<N>*>(Other);
  if (Target == this) return true;
  for (int32_t k = 0; k < N; ++k) Target->Curves[k].CopyKeysAndDefaults(Curves[k]);
  // The destination takes the source's table and point count (the base
  // copy); its range follows its new curves, so that table and range
  // describe the same curves.
  Target->UpdateTimeRange();
  return true;
}

template <int32_t N>
bool CurveSetProvider<N>::HasEqualSettings(const FunctionProvider* Other) const {
  if (!CurveProviderBase::HasEqualSettings(Other)) return false;
  const auto* That = static_cast<const CurveSetProvider<N>*>(Other);
  // Curves are compared by position, so the same two curves in swapped slots count as different
  // settings.
  for (int32_t k = 0; k < N; ++k) {
    if (!Curves[k].Equals(That->Curves[k])) return false;
  }
  return true;
}

template <int32_t N>
bool CurveSetProvider<N>::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function,
                                            int32_t, String& Out) const {
  // The text differs between the curve sets only by N, which is passed on as the number of curves;
  // the unnamed argument is not used.
  WriteCurveFunctionText(Info, Function, N, Out);
  return true;
}

// The member templates are defined in this source file, so other translation units can link only
// to the sizes instantiated here. A curve set of a further size needs its own line below.
#define INSTANTIATE_CURVE_SET_MEMBERS(N)                                                                     \
  template bool CurveSetProvider<N>::CopySettingsIfSameClass(FunctionProvider*) const;                     \
  template bool CurveSetProvider<N>::HasEqualSettings(const FunctionProvider*) const;                      \
  template bool CurveSetProvider<N>::WriteFunctionText(const ProviderParameterInfo&, const GeneratedFunction&, \
                                                       int32_t, String&) const;
INSTANTIATE_CURVE_SET_MEMBERS(2)
INSTANTIATE_CURVE_SET_MEMBERS(3)
INSTANTIATE_CURVE_SET_MEMBERS(4)
#undef INSTANTIATE_CURVE_SET_MEMBERS

// ---------------------------------------------------------------------------
// Curves.

const uint8_t CurveTypeDescriptor[16] = {'C', 'u', 'r', 'v', 'e', 'F', 'l', 'o', 'a', 't', 0, 0, 0, 0, 0, 1};

namespace {

// The order of each name table must follow the index that GetCurve takes, since ListCurves pairs
// name k with curve k, and a table needs at least GetCurveCount entries.
const char16_t* const Curve2MemberNames[] = {u"XCurve", u"YCurve"};
const char16_t* const Curve3MemberNames[] = {u"XCurve", u"YCurve", u"ZCurve"};
const char16_t* const Curve4MemberNames[] = {u"RedCurve", u"GreenCurve", u"BlueCurve", u"AlphaCurve"};

}  // namespace

const char16_t* const* Curve2Provider::GetCurveMemberNames() const { return Curve2MemberNames; }
// The one curve of the float curve is listed without a name.
const char16_t* const* FloatCurveProvider::GetCurveMemberNames() const { return nullptr; }
const char16_t* const* Curve3Provider::GetCurveMemberNames() const { return Curve3MemberNames; }
const char16_t* const* Curve4Provider::GetCurveMemberNames() const { return Curve4MemberNames; }

// Appends to Out without clearing it, so entries from earlier calls stay. An entry holds the
// pointer from GetCurve, not a copy of the curve. A null name table gives default names.
void CurveProviderBase::ListCurves(DynArray<CurveListEntry>& Out) {
  const char16_t* const* Names = GetCurveMemberNames();
  for (int32_t k = 0; k < GetCurveCount(); ++k) {
    CurveListEntry Entry;
    Entry.Address = GetCurve(k);
    Entry.MemberName = Names ? InternedName(Names[k]) : InternedName();
    Entry.Display = GetCurveDisplay(k);
    Out.Add(Entry);
  }
}

// Takes the union of the curves' key ranges, reading only first and last keys, so keys must be
// ordered by Input. Keys spanning 0.5 to 2 on one curve and 1 to 4 on another give 0.5 to 4, with
// an inverse range of 1 / 3.5, about 0.286.
void CurveProviderBase::UpdateTimeRange() {
  bool Any = false;
  float Min = 0.0f, Max = 0.0f;
  for (int32_t k = 0; k < GetCurveCount(); ++k) {
    const Curve* Each = GetCurve(k);
    // A curve without keys has no first or last key to read, and skipping it keeps it from pulling
    // the range towards 0.
    if (!Each || Each->GetKeyCount() == 0) continue;
    const float First = Each->GetFirstKey().Input;
    const float Last = Each->GetLastKey().Input;
    // The first curve with keys sets the range outright; comparing it with the initial 0 would
    // wrongly include time 0.
    Min = Any ? std::min(Min, First) : First;
    Max = Any ? std::max(Max, Last) : Last;
    Any = true;
  }
  // Without a single key the range becomes 0 to 1, so the inverse range is 1 and the table can
  // still be sampled.
  if (!Any) {
    Min = 0.0f;
    Max = 1.0f;
  }
  LookupStart = Min;
  LookupEnd = Max;
  // A range of one instant has no length to divide by: its table reads the
  // first point everywhere.
  LookupInvRange = Max > Min ? 1.0f / (Max - Min) : 0.0f;
}

// Samples the curves over the stored time range, which must be up to date: nothing is recomputed
// here. Out is emptied before the count check, so a point count of zero or less leaves it empty.
void CurveProviderBase::BuildLookupTable(DynArray<float>& Out, int32_t Points) const {
  Out.Empty();
  const int32_t Curves = GetCurveCount();
  if (Points <= 0 || Curves <= 0) return;
  Out.Reserve(Points * Curves);
  // Point i lies at i / (Points - 1) of the range: (i x step) / inverse
  // range + start. One point is the range start (no step to take), and so
  // is every point of a range of one instant (inverse range 0).
  const float Step = Points > 1 ? LookupTableSpan / float(Points - 1) : 0.0f;
  const bool Instant = !(LookupInvRange != 0.0f);
  for (int32_t i = 0; i < Points; ++i) {
    // Dividing by the inverse range multiplies by the range's length. For a range of 2 to 4 the
    // inverse is 0.5, so a product of 0.75 lands at 0.75 / 0.5 + 2 = 3.5.
    const float X = Instant ? LookupStart : float(i) * Step / LookupInvRange + LookupStart;
    // Values are interleaved by point: curve k at point i sits at i x Curves + k. With three
    // curves, the last curve's value at point 2 is entry 8. GetCurve must return a curve for every
    // k, as the pointer is used untested.
    for (int32_t k = 0; k < Curves; ++k) Out.Add(GetCurve(k)->Evaluate(X, 0.0f));
  }
}

void CurveProviderBase::RebuildLookupTable() {
  // The range must come first because the sampling positions depend on it, and the push last
  // because it sends both range and table.
  UpdateTimeRange();
  BuildLookupTable(LookupTable, LookupPointCount);
  PushLut();
}

// While this is false, PushLut returns before building a payload, so rebuilds and loads change
// only the provider's own table.
bool CurveLutPushEnabled = true;

void CurveProviderBase::Serialize(Archive& Ar) {
  FunctionProvider::Serialize(Ar);
  // Pushing after the base call sends the table and range as they stand once loading is done.
  // Other archive passes send nothing.
  if (Ar.IsLoading()) PushLut();
}

// ---------------------------------------------------------------------------
// Sources and pushes.

namespace {

// The source providers' render proxy, made on first use.
SourceRenderProxy* SourceProxyOf(ProviderRenderProxy*& Proxy) {
  if (!Proxy) Proxy = new SourceRenderProxy;
  return static_cast<SourceRenderProxy*>(Proxy);
}

}  // namespace

// SourceProxyOf takes RenderProxy by reference, so a proxy it makes is kept in the provider and
// later calls return the same one. Its cast is unchecked: the pointer must be null or a
// SourceRenderProxy.
SourceRenderProxy* Texture2dProvider::GetSourceRenderProxy() { return SourceProxyOf(RenderProxy); }

void Texture2dProvider::PostInitialize() {
  FunctionProvider::PostInitialize();
  PushSourceValues();
}

void Texture2dProvider::AfterLoad() {
  FunctionProvider::AfterLoad();
  PushSourceValues();
}

void Texture2dProvider::SetSource(ReflectedObject* Texture) {
  Source = Texture;
  PushSourceValues();
}

void Texture2dProvider::PushSourceValues() {
  SourceValuesPayload Payload = MakeSourceValuesPayload(*this);
  // The payload builder takes a const provider and so cannot create the proxy; it is filled in
  // here, made now if this is the first push.
  Payload.Proxy = GetSourceRenderProxy();
  ApplySourceValuesCommand::RunOrEnqueue(std::move(Payload));
}

SourceRenderProxy* Texture3dProvider::GetSourceRenderProxy() { return SourceProxyOf(RenderProxy); }

void Texture3dProvider::PostInitialize() {
  FunctionProvider::PostInitialize();
  PushSourceData();
}

void Texture3dProvider::AfterLoad() {
  FunctionProvider::AfterLoad();
  PushSourceData();
}

void Texture3dProvider::SetSource(ReflectedObject* Texture) {
  // A null texture is ignored and the earlier source stays in use, whereas the 2-D texture and
  // vector field setters accept null and push it.
  if (!Texture) return;
  Source = Texture;
  PushSourceData();
}

void Texture3dProvider::PushSourceData() {
  SourceDataPayload Payload = MakeSourceDataPayload(*this);
  Payload.Proxy = GetSourceRenderProxy();
  ApplySourceDataCommand::RunOrEnqueue(std::move(Payload));
}

SourceRenderProxy* VectorFieldProvider::GetSourceRenderProxy() { return SourceProxyOf(RenderProxy); }

void VectorFieldProvider::AfterLoad() {
  FunctionProvider::AfterLoad();
  // The field finishes its own loading step first, because the payload built by the push is taken
  // from it.
  if (Source) Source->AfterLoadIfNeeded();
  PushSourceState();
}

void VectorFieldProvider::SetSource(ReflectedObject* Field) {
  Source = Field;
  PushSourceState();
}

void VectorFieldProvider::PushSourceState() {
  SourceStatePayload Payload = MakeSourceStatePayload(*this);
  Payload.Proxy = GetSourceRenderProxy();
  ApplySourceStateCommand::RunOrEnqueue(std::move(Payload));
}

// ---------------------------------------------------------------------------
// The table's render side and the float curve.

CurveProviderBase::CurveProviderBase() { ReplaceRenderProxy(new CurveLutProxy); }

// The count check also keeps the index into LookupTable within bounds. A difference exactly equal
// to the tolerance still matches.
bool CurveProviderBase::LutMatches(const DynArray<float>& Values) const {
  if (Values.GetCount() != LookupTable.GetCount()) return false;
  for (int32_t i = 0; i < Values.GetCount(); ++i) {
    if (std::fabs(LookupTable[i] - Values[i]) > CurveLutCompareTolerance) return false;
  }
  return true;
}

void CurveProviderBase::PushLut() {
  if (!CurveLutPushEnabled) return;
  // A missing proxy or one of another type ends the push quietly, so replacing the curve proxy
  // with a different class stops table uploads.
  auto* Proxy = dynamic_cast<CurveLutProxy*>(RenderProxy);
  if (!Proxy) return;
  CurveLutPayload Payload;
  Payload.Proxy = Proxy;
  Payload.MinTime = LookupStart;
  Payload.MaxTime = LookupEnd;
  Payload.InvTimeRange = LookupInvRange;
  Payload.LastIndex = GetLutLastIndex();
  // The command gets its own copy of the table, so it can run later while the provider rebuilds or
  // resizes LookupTable.
  Payload.Values = LookupTable;
  UploadCurveLutCommand::RunOrEnqueue(std::move(Payload));
}

// The table starts at full size with zeros; curve samples arrive only with a later rebuild, copy
// or load.
FloatCurveProvider::FloatCurveProvider() { ResizeValueArray(); }

void CurveProviderBase::ResizeValueArray() {
  const int32_t Count = GetLutFloatCount();
  // Emptying before adding means no old value survives, even when the size is unchanged.
  LookupTable.Empty(Count);
  LookupTable.AddZeroed(Count);
}

bool FloatCurveProvider::CopySettingsIfSameClass(FunctionProvider* Other) const {
  if (!CurveProviderBase::CopySettingsIfSameClass(Other)) return false;
  auto* Target = static_cast<FloatCurveProvider*>(Other);
  // The base copy has already succeeded, and for a self-copy the curve and range are in place, so
  // nothing is left to do.
  if (Target == this) return true;
  Target->FloatCurve.CopyKeysAndDefaults(FloatCurve);
  Target->UpdateTimeRange();
  return true;
}

bool FloatCurveProvider::HasEqualSettings(const FunctionProvider* Other) const {
  // The base comparison runs first and stops the expression on a class mismatch, so the cast is
  // reached only for a provider of the same class.
  return CurveProviderBase::HasEqualSettings(Other) &&
         FloatCurve.Equals(static_cast<const FloatCurveProvider*>(Other)->FloatCurve);
}

// Samples into a separate array with the stored range, leaving LookupTable and the render proxy
// untouched. The result can be handed to LutMatches to see whether the stored table still fits the
// curve.
DynArray<float> FloatCurveProvider::BuildLut(int32_t Count) const {
  DynArray<float> Table;
  BuildLookupTable(Table, Count);
  return Table;
}
