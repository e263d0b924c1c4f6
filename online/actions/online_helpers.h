#pragma once
// Small operations of the online actions module that stand alone: the
// numbered name tables of its service object, texts kept scrambled in a
// reflected object, and display texts for ids and voice capture states.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/hash_set.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/net/unique_id.h"
#include "host/objects/objects.h"
#include "host/text/names.h"
#include "online/base/online_interfaces.h"

class OnlineServiceBase;

// The 20 names of the module's vocabulary, numbered 1 to 20 both ways.
class OnlineNameTables {
 public:
  static constexpr int32_t NameCount = 20;
  // Fills both tables (find-or-add of each name).
  OnlineNameTables();

  // 0 when Name is not one of the twenty.
  uint8_t FindNumber(const InternedName& Name) const;
  // Null for 0 and anything above 20.
  const InternedName* FindName(uint8_t Number) const;

  static const char16_t* const Texts[NameCount];

 private:
  HashMap<InternedName, uint8_t> NumberByName;
  HashMap<uint8_t, InternedName> NameByNumber;
};

// The 32-bit mask with which stored texts are scrambled: it keeps them from
// reading as plain text in a saved object, nothing more (anyone with the
// program can undo it).
inline constexpr uint32_t ScrambledTextMask = 0x5A3C96E1u;

// Restores Text from Bytes, a stored scrambled entry: byte 0 is a length L
// (itself plus the UTF-16 text and its terminating zero), then the text.
// No bytes: the text is emptied. A count that is not a multiple of 16: the
// entry is left as it is. A malformed entry (L below 3, L not below the
// count, or no terminator where L puts it) empties both the text and the
// bytes. Nothing is read from Bytes before it is copied and unscrambled.
void RestoreScrambledText(String& Text, DynArray<uint8_t>& Bytes);

// One stored text: the text as used, and the bytes it is stored as.
struct ScrambledTextEntry {
  String Text;
  DynArray<uint8_t> Bytes;
};

// An object whose texts are stored scrambled: once made (from its template
// or loaded), every entry's text is restored from its bytes.
class ScrambledTexts : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ScrambledTexts, ReflectedObject)

 public:
  ScrambledTexts() = default;
  // The base's first, then RestoreScrambledText for every entry in order.
  void PostInitialize() override;

  DynArray<ScrambledTextEntry> Entries;
};

// A query's state between two runs: what it found, its text, the records of
// its second list, the request it still waits for and its two counts.
struct OnlineQueryState {
  DynArray<OnlineUserEntry> Results;
  String Text;
  DynArray<OnlineTextRecord> Records;
  SharedRef<OnlineTextListResult> PendingRequest;
  int64_t ResultCount = 0;
  int64_t RequestCount = 0;
};
// Empties the results, the text and the records, lets go of the pending
// request (the state's reference only) and zeroes both counts.
void ResetQueryState(OnlineQueryState& State);
// The two counts grow by Results and Requests.
void AddToCounters(OnlineQueryState& State, int64_t Results, int64_t Requests);

// A named value handed out shared (OnlineActionsService::MakeNamedValue):
// its text, its value and a weak reference to itself.
class OnlineSharedNamedValue {
 public:
  virtual ~OnlineSharedNamedValue() = default;
  void SetValue(uint64_t NewValue) { Value = NewValue; }
  WeakRef<OnlineSharedNamedValue, RefMode::Plain> Self;
  String Text;
  uint64_t Value = 0;
};
using OnlineSharedNamedValueRef = SharedRef<OnlineSharedNamedValue, RefMode::Plain>;

// Objects of the module the host reaches by reflection only: two words and
// three sets, and a named settings object with its records of four texts.
class OnlineHostedSetsObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(OnlineHostedSetsObject, ReflectedObject)

 public:
  OnlineHostedSetsObject() = default;
  uint64_t Words[2] = {0, 0};
  HashSet<uint64_t> Sets[3];
};
struct OnlineSettingsObjectRecord {
  String Texts[4];
};
class OnlineSettingsObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(OnlineSettingsObject, ReflectedObject)

 public:
  static const char16_t* const DefaultName;
  OnlineSettingsObject() : SettingsName(DefaultName) {}
  InternedName SettingsName;
  uint64_t Word = 0;
  uint8_t Flag = 0;
  DynArray<OnlineSettingsObjectRecord> Records;
};

// The display form of an id: a fixed text for an invalid id, the whole text
// when Service knows the id as its own, else a shortened form (a fixed text
// below 11 characters; first 5, a separator, last 5 above).
String FormatIdForDisplay(const OnlineUniqueIdBase* Id, const OnlineServiceBase* Service);

// The names of the voice capture states 0 to 6; the empty text otherwise.
const char16_t* CaptureStateName(int32_t State);

// Runs a copy of Callback once, on the next tick of Object's world (its
// timer service). False, with nothing armed, when Object has no world or
// Callback is unbound.
bool RunOnNextWorldTick(const ReflectedObject* Object, const BoundFunction<void()>& Callback);
