/*
 * Loads the online SDK's shared library, resolves its entries into one table and starts or stops
 * the client and server sides on demand. The module loads the library at startup; a caller then
 * acquires a handle, which either shares the side's living state or builds a new one whose
 * constructor initialises the SDK. Dropping the last handle destroys the state, and its destructor
 * shuts the side down while the module still holds the library. Ports and server settings are read
 * when a state is built, so a later change takes effect only with the next state.
 */
#include "online/platform/sdk_wrapper_module.h"

#include "host/startup/config.h"
#include "host/net/named_services.h"
#include "host/io/paths.h"
#include "host/net/sockets.h"
#include "host/text/registry_text.h"
#include "host/text/text.h"
#include "online/platform/sdk_interfaces.h"

const char16_t* const PlatformSdkModuleName = u"PlatformSdk";

namespace {

// The library's directory below the host's base directory, and the three
// parts of its file name (name, width, extension).
constexpr const char16_t* LibraryDirectoryParts[] = {u"ThirdPartyOnlinePlatformBinary", u"OnlineSdk", u"x86_64"};
// LoadSdkLibrary joins the three parts without separators, giving "libplatsdk64.so".
constexpr const char* LibraryNameStem = "libplatsd";
constexpr const char* LibraryNameWidth = "k6";
constexpr const char* LibraryNameExtension = "4.so";

constexpr const char16_t* GamePortSwitch = u"GamePort";
constexpr const char16_t* QueryPortSwitch = u"QueryPort";
constexpr const char16_t* BindAddressSwitch = u"BindAddress";
constexpr const char16_t* PlatformSection = u"OnlinePlatform";
constexpr const char16_t* GamePortKey = u"GamePort";
constexpr const char16_t* QueryPortKey = u"QueryPort";
constexpr const char16_t* SecureServerKey = u"SecureServer";
constexpr const char16_t* ServerVersionKey = u"ServerVersion";

// The single table behind GetSdkEntries. As a function static it is built on first use, so code
// running during static initialisation finds a table of nulls and not unconstructed memory.
SdkEntryTable& MutableEntries() {
  static SdkEntryTable Table;
  return Table;
}

// Entry is deduced from the table member, so the cast always fits the field being filled.
template <typename Entry>
void Resolve(DynamicLibrary* Library, Entry& Out, const char* Name) {
  Out = reinterpret_cast<Entry>(GetDynamicLibraryEntry(Library, Name));
}

void ResolveEntries(DynamicLibrary* Library) {
  SdkEntryTable& T = MutableEntries();
  namespace N = OnlineSdkEntryNames;
  Resolve(Library, T.ClientInitialise, N::ClientInitialise);
  Resolve(Library, T.ServerInitialise, N::ServerInitialise);
  Resolve(Library, T.ClientShutdown, N::ClientShutdown);
  Resolve(Library, T.ServerShutdown, N::ServerShutdown);
  Resolve(Library, T.RegisterCallback, N::RegisterCallback);
  Resolve(Library, T.UnregisterCallback, N::UnregisterCallback);
  Resolve(Library, T.RunClientCallbacks, N::RunClientCallbacks);
  Resolve(Library, T.RunServerCallbacks, N::RunServerCallbacks);
  Resolve(Library, T.ClientGetUser, N::ClientGetUser);
  Resolve(Library, T.ServerGetUser, N::ServerGetUser);
  Resolve(Library, T.ClientFindInterface, N::ClientFindInterface);
  Resolve(Library, T.ServerFindInterface, N::ServerFindInterface);
  Resolve(Library, T.InterfaceAccessor, N::InterfaceAccessor);
}

// Copies at most 15 characters, leaving the last of the 16 units as zero; a longer text would be
// cut without notice. The longest part used here, the stem, has 9.
String WidenFixed(const char* Text) {
  char16_t Units[16] = {};
  int32_t Count = 0;
  while (Text[Count] && Count < 15) ++Count;
  WidenNarrowChars(Units, 16, Text, Count);
  return String(Units, Count);
}

// The highest game port: its SDK port, one above, must be a port too.
constexpr int32_t HighestGamePort = 65534;
constexpr int32_t HighestPort = 65535;

// A port from the command line ("-Switch="), else the configuration, else
// Default. A value outside 0..Highest would wrap when passed on as 16 bits
// and open another port than the one asked for, and a text that is no
// 32-bit number (4294967297, say) would otherwise read as no value at all:
// either is refused with a warning naming where it came from, and Default
// is kept.
int32_t ConfiguredPort(const char16_t* Switch, const char16_t* Key, int32_t Default, int32_t Highest) {
  // Text receives the raw value and Where its source, so that a refusal can quote both.
  String Text;
  String Where;
  // The first source that has a value decides. If the switch is present but bad, the configuration
  // is not tried as a second choice; the result is Default.
  if (CommandLineGetValue(GetCommandLineText(), Switch, Text)) {
    FormatString(Where, u"-%s=", Switch);
  } else if (ConfigurationObject && ConfigurationObject->GetString(PlatformSection, Key, Text, DefaultConfigFileName)) {
    FormatString(Where, u"[%s] %s=", PlatformSection, Key);
  } else {
    return Default;
  }
  int32_t Value = 0;
  // With Highest 65534, "-GamePort=65535" parses but fails the range test, so the warning is
  // logged and 7777 is kept.
  if (detail::ParseInt32(detail::ViewOf(Text), Value) && Value >= 0 && Value <= Highest) return Value;
  String Warning;
  FormatString(Warning, u"Online platform: %s%s is outside 0..%d; %s stays %d", Where.GetText(), Text.GetText(),
               Highest, Key, Default);
  LogMessage(Warning.GetText(), LogVerbosity::Warning);
  return Default;
}

}  // namespace

// Resolving does not stop at a missing entry, so a library can be loaded with the table only
// partly filled. Code that calls an entry therefore tests that entry first.
bool SdkEntryTable::IsComplete() const {
  return ClientInitialise && ServerInitialise && ClientShutdown && ServerShutdown && RegisterCallback &&
         UnregisterCallback && RunClientCallbacks && RunServerCallbacks && ClientGetUser && ServerGetUser &&
         ClientFindInterface && ServerFindInterface && InterfaceAccessor;
}

// Returns a reference to the live table: its entries turn null when the module shuts down, so
// copying one out for later use would leave it dangling.
const SdkEntryTable& GetSdkEntries() { return MutableEntries(); }

// The cast is unchecked and relies on this name being registered for PlatformSdkModule alone.
PlatformSdkModule* FindSdkWrapperModule() {
  return static_cast<PlatformSdkModule*>(GetModuleRegistry().FindLoaded(PlatformSdkModuleName));
}

// Asks the registry to load the module, unlike FindSdkWrapperModule, so the call can have the side
// effect of starting it.
bool IsSdkWrapperLoaded() {
  auto* Module = static_cast<PlatformSdkModule*>(GetModuleRegistry().Load(PlatformSdkModuleName));
  return Module && Module->IsLibraryLoaded();
}

// ---- States

PlatformSdkState::PlatformSdkState() {
  // Runs for both sides, before the derived constructor's body, which is why the server state can
  // already derive its SDK port from GamePort.
  GamePort = ConfiguredPort(GamePortSwitch, GamePortKey, DefaultGamePort, HighestGamePort);
}

// Looks the module up at the time of the call instead of keeping a pointer, since a state can
// outlive the module. A state that never initialised answers false and so makes no SDK call when
// destroyed.
bool PlatformSdkState::ShouldShutdown() const {
  if (!Initialised) return false;
  const PlatformSdkModule* Module = FindSdkWrapperModule();
  return Module && Module->IsLibraryLoaded();
}

PlatformSdkClientState::PlatformSdkClientState(const PlatformSdkModule* Module) {
  // If any condition fails, Initialised stays false, and AcquireSide discards the state.
  if (Module && Module->IsLibraryLoaded() && GetSdkEntries().ClientInitialise)
    Initialised = GetSdkEntries().ClientInitialise();
}

void PlatformSdkClientState::Shutdown() {
  if (GetSdkEntries().ClientShutdown) GetSdkEntries().ClientShutdown();
}

PlatformSdkServerState::PlatformSdkServerState(const PlatformSdkModule* Module) {
  // Set ahead of the early return, so the pair of ports is consistent even without a library: 7777
  // gives 7778.
  SdkPort = GamePort + 1;
  if (!Module || !Module->IsLibraryLoaded()) return;
  String AddressText;
  if (CommandLineGetValue(GetCommandLineText(), BindAddressSwitch, AddressText) && !AddressText.IsEmpty()) {
    if (auto* Service = static_cast<SocketService*>(FindServiceByName(SocketServiceName))) {
      SharedRef<InternetAddress> Address;
      // If the text yields no address, BindAddress keeps its 0 and the server is still started.
      if (Service->CreateAddressFromText(Address, AddressText) && Address.IsValid()) BindAddress = Address->GetIp();
    }
  }
  QueryPort = ConfiguredPort(QueryPortSwitch, QueryPortKey, DefaultQueryPort, HighestPort);
  // These defaults stand when there is no configuration object or the key is absent, which leads
  // to mode 2.
  bool Secure = false;
  String Version;
  if (ConfigurationObject) {
    ConfigurationObject->GetBool(PlatformSection, SecureServerKey, Secure, DefaultConfigFileName);
    ConfigurationObject->GetString(PlatformSection, ServerVersionKey, Version, DefaultConfigFileName);
  }
  Mode = Secure ? 3 : 2;
  // A named local keeps the converted text alive until ServerInitialise has returned; the port
  // casts below lose nothing, because ConfiguredPort has already bounded the values.
  const Utf8ConversionBuffer VersionText(Version.GetText());
  if (GetSdkEntries().ServerInitialise)
    Initialised = GetSdkEntries().ServerInitialise(BindAddress, uint16_t(SdkPort), uint16_t(GamePort),
                                                   uint16_t(QueryPort), Mode, VersionText.GetData());
}

void PlatformSdkServerState::Shutdown() {
  // Logging off comes before ServerShutdown because the game server interface is available only
  // while its side is up.
  if (auto* Server = GetSdkInterface<SdkGameServerInterface>(SdkContext12)) {
    if (Server->IsLoggedOn()) Server->LogOff();
  }
  if (GetSdkEntries().ServerShutdown) GetSdkEntries().ServerShutdown();
}

// ---- Module

ModuleInterface* PlatformSdkModule::Create(void*) { return new PlatformSdkModule(); }

// After a regular Shutdown the library pointer is null, so the work is not done twice.
PlatformSdkModule::~PlatformSdkModule() {
  if (Library) Shutdown();
}

String& PlatformSdkModule::BuildLibraryDirectory(String& Out) {
  Out = GetHostBaseDirectory();
  for (const char16_t* Part : LibraryDirectoryParts) Out.AppendPathComponent(String(Part));
  return Out;
}

void PlatformSdkModule::LoadSdkLibrary() {
  // Makes a repeated call harmless. After a failed load Library is still null, so a later call
  // tries again.
  if (Library) return;
  String Directory;
  BuildLibraryDirectory(Directory);
  // Must be paired with the pop below; an early return added between them would leave the
  // directory on the search path.
  PushLibraryDirectory(Directory.GetText());
  // The file lies inside the directory: its name is a component of its own.
  String FileName = WidenFixed(LibraryNameStem);
  FileName.Append(WidenFixed(LibraryNameWidth));
  FileName.Append(WidenFixed(LibraryNameExtension));
  String Path = Directory;
  Path.AppendPathComponent(FileName);
  Library = LoadDynamicLibrary(Path.GetText());
  PopLibraryDirectory();
  if (Library) ResolveEntries(Library);
}

void PlatformSdkModule::Shutdown() {
  if (!Library) return;
  // These are weak references, so resetting them does not destroy states that others still hold.
  // Such states later find no loaded library in ShouldShutdown and skip the SDK call.
  ClientState.Reset();
  ServerState.Reset();
  FreeDynamicLibrary(Library);
  Library = nullptr;
  // The old entries point into the freed library, so the table is cleared to make the null tests
  // elsewhere catch them.
  MutableEntries() = SdkEntryTable();
}

// Common path for both sides. While any handle to a side lives, callers share that state;
// otherwise a new one is built, which initialises the SDK side. A failure leaves Out and Kept
// empty, so the next call starts over.
template <typename StateType, typename Handle>
static Handle& AcquireSide(const PlatformSdkModule* Module, WeakRef<StateType, RefMode::Plain>& Kept, Handle& Out) {
  // Pin takes its strong reference before Out's old one is released, so passing in the only handle
  // does not shut the side down.
  Out = Kept.Pin();
  if (Out.IsValid()) return Out;
  Handle Made(new StateType(Module));
  Kept = Made;
  if (Made->IsInitialised()) {
    Out = Made;
    return Out;
  }
  Kept.Reset();
  Made.Reset();  // uninitialised: destroyed without an SDK call
  Out.Reset();
  return Out;
}

PlatformSdkClientHandle& PlatformSdkModule::AcquireSharedStateHandle(PlatformSdkClientHandle& Out) {
  return AcquireSide(this, ClientState, Out);
}

PlatformSdkServerHandle& PlatformSdkModule::AcquireSharedServerStateHandle(PlatformSdkServerHandle& Out) {
  return AcquireSide(this, ServerState, Out);
}
