/*
 * Turns configuration text into per-device key assignments, declares the controller keys in the
 * host's key registry and creates the device manager. The module registers itself through a static
 * initializer; Startup then registers the feature and declares the keys. Key names and keys come
 * from one lazily built table that the accessors, the default configuration and the key
 * declaration share. Settings are read once, on the first GetDefault call, and each configuration
 * entry is parsed on its own, so a malformed one costs only itself.
 */
#include "input/raw/raw_input_module.h"

#include <mutex>

#include "core/diagnostics.h"
#include "host/startup/config.h"
#include "input/raw/raw_input_device_manager.h"

namespace {

// The order is part of the contract: axes fill indexes 0 to 7 and buttons follow from 8, so button
// 0 is index 8, "RawButton1". The accessors below depend on this layout.
const char* const KeyTexts[RawInputAxisCount + RawInputButtonCount] = {
    "RawAxis1",  "RawAxis2",  "RawAxis3",  "RawAxis4",  "RawAxis5",  "RawAxis6",  "RawAxis7",
    "RawAxis8",  "RawButton1", "RawButton2", "RawButton3", "RawButton4", "RawButton5", "RawButton6",
    "RawButton7", "RawButton8", "RawButton9", "RawButton10", "RawButton11", "RawButton12", "RawButton13",
    "RawButton14", "RawButton15", "RawButton16", "RawButton17", "RawButton18", "RawButton19", "RawButton20"};

struct KeyTable {
  InternedName Names[RawInputAxisCount + RawInputButtonCount];
  InputKey Keys[RawInputAxisCount + RawInputButtonCount];
  KeyTable() {
    for (int32_t i = 0; i < RawInputAxisCount + RawInputButtonCount; ++i) {
      InternedName::InitFromNarrowText(Names[i], KeyTexts[i]);
      Keys[i].KeyName = Names[i];
    }
  }
};

// Built on the first call, not at load time, so the names are interned only when something asks
// for a key. The returned references stay valid until static destruction.
const KeyTable& Keys() {
  static const KeyTable Table;
  return Table;
}

uint8_t RawInputRegistrant = 0;
const int32_t RawInputRegistrationIndex =
    RegisterModule(&RawInputRegistrant, RawInputModuleLiteral, &RawInputModule::Create);

void LogSkippedConfiguration(const String& Entry) {
  String Line(u"Raw input: skipped a malformed device configuration: ");
  Line.Append(Entry);
  LogMessage(Line.GetText(), LogVerbosity::Warning, u"RawInput");
}

// Accepts a text only if strtof consumes all of it: "0.5" passes, while "0.5x" stops at the x and
// fails. Out may already be overwritten when the result is false.
bool ParseFloatText(const String& Text, float& Out) {
  // At most 32 characters plus the terminator fit the 40-byte buffer; raising this limit means
  // enlarging the buffer too.
  if (Text.IsEmpty() || Text.GetLength() > 32) return false;
  char Narrow[40];
  for (int32_t i = 0; i < Text.GetLength(); ++i) {
    if (Text[i] >= 0x80) return false;
    Narrow[i] = char(Text[i]);
  }
  Narrow[Text.GetLength()] = 0;
  char* End = nullptr;
  Out = std::strtof(Narrow, &End);
  // Out == Out is false only for NaN, which strtof would otherwise accept as the text "nan".
  return End && *End == 0 && Out == Out;
}

// Splits Text at every Separator.
DynArray<String> SplitText(const String& Text, char16_t Separator) {
  DynArray<String> Parts;
  String Current;
  for (int32_t i = 0; i < Text.GetLength(); ++i) {
    if (Text[i] == Separator) {
      Parts.Add(Current);
      Current = String();
    } else {
      Current.AppendChar(Text[i]);
    }
  }
  // The last part is added even when empty, so n separators give n + 1 parts: "A,,B" gives "A", ""
  // and "B", and an empty text gives one empty part. List positions therefore stay aligned with
  // button and axis indexes.
  Parts.Add(Current);
  return Parts;
}

// An empty text passes; it stands for an entry that is enabled but has no key.
bool IsKeyText(const String& Text) {
  for (int32_t i = 0; i < Text.GetLength(); ++i) {
    const char16_t C = Text[i];
    if (!((C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'_')) return false;
  }
  return true;
}

InputKey KeyFromText(const String& Text) {
  InputKey Key;
  if (!Text.IsEmpty()) Key.KeyName = InternedName(Text.GetText());
  return Key;
}

}  // namespace

const InternedName& GetRawInputModuleName() {
  static const InternedName Name = [] {
    (void)RawInputRegistrationIndex;
    InternedName Made;
    InternedName::InitFromNarrowText(Made, "RawInput");
    return Made;
  }();
  return Name;
}

const InternedName& GetRawInputFeatureName() {
  static const InternedName Name(u"RawInputDevices");
  return Name;
}

// No accessor here checks its index, so callers must keep to the declared ranges; button 19
// reaches the last slot, 27.
const InternedName& GetRawInputKeyName(int32_t Index) { return Keys().Names[Index]; }
const InputKey& GetRawInputAxisKey(int32_t Axis) { return Keys().Keys[Axis]; }
const InputKey& GetRawInputButtonKey(int32_t Button) { return Keys().Keys[RawInputAxisCount + Button]; }

RawInputDeviceConfiguration::RawInputDeviceConfiguration() {
  ButtonProperties.AddDefaulted(RawInputButtonCount);
  AxisProperties.AddDefaulted(RawInputAxisCount);
  for (int32_t j = 0; j < RawInputButtonCount; ++j) {
    PointerAndSharedRef::CopyAssign(ButtonProperties[j].Key, GetRawInputButtonKey(j));
  }
  for (int32_t i = 0; i < RawInputAxisCount; ++i) {
    PointerAndSharedRef::CopyAssign(AxisProperties[i].Key, GetRawInputAxisKey(i));
  }
}

uint32_t ParseRawInputHexId(const String& Text) {
  const int32_t Length = Text.GetLength();
  // Eight digits of 4 bits each fill the 32-bit value exactly, so the loop can't overflow.
  if (Length == 0 || Length > 8) return 0;
  uint32_t Value = 0;
  for (int32_t i = 0; i < Length; ++i) {
    const char16_t C = Text[i];
    uint32_t Digit = 0;
    if (C >= u'0' && C <= u'9') Digit = uint32_t(C - u'0');
    else if (C >= u'a' && C <= u'f') Digit = uint32_t(C - u'a' + 10);
    else if (C >= u'A' && C <= u'F') Digit = uint32_t(C - u'A' + 10);
    else return 0;
    // For "045E" the value goes 0, 4, 69, 1118.
    Value = Value * 16 + Digit;
  }
  return Value;
}

bool ParseRawInputDeviceConfiguration(const String& Text, RawInputDeviceConfiguration& Out) {
  constexpr int32_t MaxEntries = 64;
  // Starts from the defaults, which is how an omitted list keeps them. Every failure returns
  // before the final move, so Out is untouched.
  RawInputDeviceConfiguration Parsed;
  bool Seen[4] = {};
  for (const String& Field : SplitText(Text, u';')) {
    // Skipping empty fields allows a trailing semicolon and makes an empty text a valid entry with
    // all defaults.
    if (Field.IsEmpty()) continue;
    String Name, Value;
    if (!Field.Split(String(u"="), &Name, &Value)) return false;
    int32_t Which = -1;
    const char16_t* Names[4] = {u"Vendor", u"Product", u"Buttons", u"Axes"};
    for (int32_t i = 0; i < 4; ++i) {
      if (Name == Names[i]) Which = i;
    }
    if (Which < 0 || Seen[Which]) return false;
    Seen[Which] = true;
    if (Which == 0 || Which == 1) {
      // The id parser returns 0 for malformed text as well as for zero, so a zero result is
      // accepted only when the text is exactly "0". An empty id is allowed.
      if (Value.GetLength() > 8 || (!Value.IsEmpty() && ParseRawInputHexId(Value) == 0 && Value != u"0")) {
        return false;
      }
      (Which == 0 ? Parsed.VendorId : Parsed.ProductId) = Value;
      continue;
    }
    DynArray<String> Items = SplitText(Value, u',');
    if (Items.GetCount() > MaxEntries) return false;
    if (Which == 2) {
      // A given list replaces the defaults instead of overlaying them: "Buttons=A,-" leaves two
      // entries, not 20.
      Parsed.ButtonProperties.Empty();
      for (const String& Item : Items) {
        RawInputButtonProperties& P = Parsed.ButtonProperties[Parsed.ButtonProperties.AddDefaulted()];
        // A "-" still takes up an entry, so the items after it keep their indexes.
        P.Enabled = Item != u"-";
        if (P.Enabled && !IsKeyText(Item)) return false;
        if (P.Enabled) P.Key = KeyFromText(Item);
      }
      continue;
    }
    Parsed.AxisProperties.Empty();
    for (const String& Item : Items) {
      RawInputAxisProperties& P = Parsed.AxisProperties[Parsed.AxisProperties.AddDefaulted()];
      String Rest = Item;
      String OffsetText;
      String Before;
      if (Rest.Split(String(u"@"), &Before, &OffsetText)) {
        if (!ParseFloatText(OffsetText, P.Offset)) return false;
        Rest = Before;
      }
      String KeyText = Rest;
      String Flags;
      if (Rest.Split(String(u"/"), &KeyText, &Flags)) {
        for (int32_t i = 0; i < Flags.GetLength(); ++i) {
          if (Flags[i] == u'i') P.Flags |= RawInputAxisProperties::Inverted;
          else if (Flags[i] == u'c') P.Flags |= RawInputAxisProperties::CentredRange;
          else return false;
        }
      }
      P.Enabled = KeyText != u"-";
      if (P.Enabled && !IsKeyText(KeyText)) return false;
      if (P.Enabled) P.Key = KeyFromText(KeyText);
    }
  }
  Out = std::move(Parsed);
  return true;
}

void RawInputSettings::LoadFrom(const ConfigStore* Store, RawInputSettings& Out) {
  // Resetting first keeps entries from an earlier load out of the result, and gives a null store
  // plain defaults.
  Out = RawInputSettings();
  if (!Store) return;
  bool Register = true;
  if (Store->GetBool(RawInputSettingsSection, u"RegisterDefaultDevices", Register, nullptr)) {
    Out.RegisterDefaultDevices = Register;
  }
  DynArray<String> Entries;
  Store->GetStringArray(RawInputSettingsSection, u"DeviceConfigurations", Entries, nullptr);
  for (const String& Entry : Entries) {
    RawInputDeviceConfiguration Config;
    if (ParseRawInputDeviceConfiguration(Entry, Config)) Out.DeviceConfigurations.Add(std::move(Config));
    else LogSkippedConfiguration(Entry);
  }
}

RawInputSettings& RawInputSettings::GetDefault() {
  // The configuration object must be in place before the first call, because the load isn't
  // repeated. Callers share this one mutable object.
  static RawInputSettings Default = [] {
    RawInputSettings Made;
    LoadFrom(ConfigurationObject, Made);
    return Made;
  }();
  return Default;
}

ModuleInterface* RawInputModule::Create(void* Registrant) {
  (void)Registrant;
  return new RawInputModule();
}

RawInputModule::~RawInputModule() { Manager = nullptr; }

void RawInputModule::RegisterFeature() { GetFeatureRegistry().Register(GetRawInputFeatureName(), this); }

void RawInputModule::Startup() {
  RegisterFeature();
  DeclareRawInputKeys();
}

SharedRef<RawInputDeviceManager, RefMode::Plain> RawInputModule::CreateRawInputManager(
    const SharedRef<InputEventHandler, RefMode::Plain>& Handler) {
  Manager = nullptr;  // one manager at a time: the old one unhooks first
  Manager = SharedRef<RawInputDeviceManager, RefMode::Plain>(new RawInputDeviceManager(Handler));
  return Manager;
}

// The category is added before the keys that name it. Each key's interned name also serves as its
// display text.
void DeclareRawInputKeys() {
  InputKeyRegistry& Registry = GetInputKeyRegistry();
  const InternedName Category(u"RawInput");
  const InternedName Style(u"RawInputStyle");
  DisplayText CategoryText;
  DisplayText::InitFromLiterals(CategoryText, u"RawInputKeys", u"Category", u"Raw input");
  Registry.AddMenuCategory(Category, CategoryText, Style);
  for (int32_t i = 0; i < RawInputAxisCount + RawInputButtonCount; ++i) {
    String Shown = Keys().Names[i].ToString();
    DisplayText Text;
    DisplayText::InitFromLiterals(Text, u"RawInputKeys", Shown.GetText(), Shown.GetText());
    InputKeyDetails Details;
    InputKeyDetails::Construct(Details, Keys().Keys[i], Text, 1, Category, DisplayText());
    Registry.AddKey(Details);
    InputKeyDetails::Destroy(Details);
  }
}
