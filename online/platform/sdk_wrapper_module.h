#pragma once
// The SDK wrapper module: loads the online-platform SDK's library when the
// module starts and frees it when the module shuts down, and keeps each
// side of the SDK (client, game server) up exactly as long as someone holds
// that side's state handle. The module keeps only weak references to the
// states; the last strong release shuts the side down (unless the module or
// its library is gone by then).
//
// Ports and mode of the server side: the game port from the command line
// ("-GamePort="), else the configuration ([OnlinePlatform] GamePort), else
// 7777; the SDK port is always the game port + 1; the query port from the
// command line ("-QueryPort="), else the configuration, else 27015; the mode
// 3 when the configuration's SecureServer is true, else 2; the version text
// from the configuration's ServerVersion; the bind address from the
// command line's "-BindAddress=" through the address service. A game port
// outside 0..65534 (its SDK port must fit too) or a query port outside
// 0..65535 is refused with a warning naming the switch or key, and the
// default is kept.
//
// Everything here runs on the main thread (plain reference counts).
#include <cstdint>

#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/startup/modules.h"
#include "platform/dynamic_libraries.h"
#include "online/sdk/online_sdk.h"

// The SDK's entries, resolved from the loaded library; all null while no
// library is loaded.
struct SdkEntryTable {
  SdkClientInitialiseEntry ClientInitialise = nullptr;
  SdkServerInitialiseEntry ServerInitialise = nullptr;
  SdkShutdownEntry ClientShutdown = nullptr;
  SdkShutdownEntry ServerShutdown = nullptr;
  SdkRegisterCallbackEntry RegisterCallback = nullptr;
  SdkUnregisterCallbackEntry UnregisterCallback = nullptr;
  SdkRunCallbacksEntry RunClientCallbacks = nullptr;
  SdkRunCallbacksEntry RunServerCallbacks = nullptr;
  SdkGetUserEntry ClientGetUser = nullptr;
  SdkGetUserEntry ServerGetUser = nullptr;
  SdkFindInterfaceEntry ClientFindInterface = nullptr;
  SdkFindInterfaceEntry ServerFindInterface = nullptr;
  SdkInterfaceAccessorEntry InterfaceAccessor = nullptr;

  // True when every entry was found.
  bool IsComplete() const;
};
const SdkEntryTable& GetSdkEntries();

// The module's registered name.
extern const char16_t* const PlatformSdkModuleName;
constexpr int32_t DefaultGamePort = 7777;
constexpr int32_t DefaultQueryPort = 27015;

class PlatformSdkModule;

class PlatformSdkState {
 public:
  virtual ~PlatformSdkState() = default;
  virtual bool IsInitialised() const { return Initialised; }
  // Initialised, the wrapper module loaded and its library still loaded.
  virtual bool ShouldShutdown() const;
  virtual void ShutdownIfNeeded() {
    if (ShouldShutdown()) Shutdown();
  }
  virtual void Shutdown() = 0;

  int32_t GetGamePort() const { return GamePort; }

 protected:
  PlatformSdkState();
  bool Initialised = false;
  int32_t GamePort = DefaultGamePort;
};

class PlatformSdkClientState final : public PlatformSdkState {
 public:
  explicit PlatformSdkClientState(const PlatformSdkModule* Module);
  ~PlatformSdkClientState() override { ShutdownIfNeeded(); }
  void Shutdown() override;
};

class PlatformSdkServerState final : public PlatformSdkState {
 public:
  explicit PlatformSdkServerState(const PlatformSdkModule* Module);
  ~PlatformSdkServerState() override { ShutdownIfNeeded(); }
  void Shutdown() override;

  int32_t GetSdkPort() const { return SdkPort; }
  int32_t GetQueryPort() const { return QueryPort; }
  uint32_t GetBindAddress() const { return BindAddress; }
  int32_t GetMode() const { return Mode; }

 private:
  int32_t SdkPort = DefaultGamePort + 1;
  int32_t QueryPort = DefaultQueryPort;
  uint32_t BindAddress = 0;
  int32_t Mode = 2;
};

using PlatformSdkClientHandle = SharedRef<PlatformSdkClientState, RefMode::Plain>;
using PlatformSdkServerHandle = SharedRef<PlatformSdkServerState, RefMode::Plain>;

class PlatformSdkModule final : public ModuleInterface {
 public:
  static ModuleInterface* Create(void* Registrant);

  void Startup() override { LoadSdkLibrary(); }
  void Shutdown() override;

  void LoadSdkLibrary();
  static String& BuildLibraryDirectory(String& Out);
  bool IsLibraryLoaded() const { return Library != nullptr; }

  PlatformSdkClientHandle& AcquireSharedStateHandle(PlatformSdkClientHandle& Out);
  PlatformSdkServerHandle& AcquireSharedServerStateHandle(PlatformSdkServerHandle& Out);

  ~PlatformSdkModule() override;

 private:
  DynamicLibrary* Library = nullptr;
  WeakRef<PlatformSdkClientState, RefMode::Plain> ClientState;
  WeakRef<PlatformSdkServerState, RefMode::Plain> ServerState;
};
using SdkWrapperModule = PlatformSdkModule;

// The wrapper module when it is loaded in the module registry (it is not
// loaded by this call), else null.
PlatformSdkModule* FindSdkWrapperModule();
// Whether the wrapper module is loaded and holds the SDK's library.
bool IsSdkWrapperLoaded();
