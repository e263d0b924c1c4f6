#pragma once
// Input keys and the services input devices report through.
//
// - InputKey: a key's name with a reference to its details; the key
//   registry (InputKeyRegistry) holds the details of every declared key and
//   the menu categories they are listed under.
// - InputEventHandler: receives the values devices report (analog values,
//   button presses with their repeat flag, releases). RecordingInputEventHandler
//   keeps them in order, for tests and tools.
// - InputDeviceScope: while one lives, events come from the device it names
//   (the innermost scope of the thread is GetCurrent).
// - The active top-level window's native handle (null when there is none).
// - NativeApplication: the platform-message handlers, called for every
//   message the platform message pump delivers.
//
// Threads: everything here belongs to the main thread.
#include <cstdint>
#include <vector>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/text/display_text.h"
#include "host/text/names.h"

struct InputKeyDetailsRecord;

struct InputKey {
  InternedName KeyName;
  SharedRef<InputKeyDetailsRecord, RefMode::Plain> Details;
};

// Copies Source into Destination: the name, and a reference to the details
// taken before the old one is released. Self-assignment changes nothing.
struct PointerAndSharedRef {
  static InputKey& CopyAssign(InputKey& Destination, const InputKey& Source);
};

struct InputKeyDetailsRecord {
  InputKey Key;
  DisplayText Text;
  uint32_t Flags = 0;
  InternedName MenuCategory;
  DisplayText ShortText;
};

// The key-details record a declaration fills in and hands to the registry.
struct InputKeyDetails {
  InputKeyDetailsRecord Record;
  static InputKeyDetails& Construct(InputKeyDetails& Out, const InputKey& Key, const DisplayText& Text, uint32_t Flags,
                                    const InternedName& MenuCategory, const DisplayText& ShortText);
  // Releases its texts and the key's reference to its details.
  static void Destroy(InputKeyDetails& Details);
};

class InputKeyRegistry {
 public:
  struct Category {
    InternedName Name;
    DisplayText Text;
    InternedName StyleName;
  };
  void AddMenuCategory(const InternedName& Name, const DisplayText& Text, const InternedName& StyleName);
  // Keeps a copy of Details under its key's name (a later key of that name
  // replaces it).
  void AddKey(const InputKeyDetails& Details);
  const InputKeyDetailsRecord* FindKey(const InternedName& Name) const;
  const Category* FindCategory(const InternedName& Name) const;
  int32_t GetKeyCount() const { return int32_t(Keys.size()); }
  void Reset();

 private:
  std::vector<SharedRef<InputKeyDetailsRecord, RefMode::Plain>> Keys;
  std::vector<Category> Categories;
};
InputKeyRegistry& GetInputKeyRegistry();

class InputEventHandler {
 public:
  virtual ~InputEventHandler() = default;
  virtual void OnAnalogValue(const InternedName& Key, int32_t Controller, float Value) {
    (void)Key, (void)Controller, (void)Value;
  }
  virtual void OnButtonPressed(const InternedName& Key, int32_t Controller, bool IsRepeat) {
    (void)Key, (void)Controller, (void)IsRepeat;
  }
  virtual void OnButtonReleased(const InternedName& Key, int32_t Controller, bool IsRepeat) {
    (void)Key, (void)Controller, (void)IsRepeat;
  }
};

class RecordingInputEventHandler : public InputEventHandler {
 public:
  enum class Kind : uint8_t { Analog, Pressed, Released };
  struct Event {
    Kind What;
    InternedName Key;
    int32_t Controller;
    float Value;    // analog values
    bool IsRepeat;  // buttons
    int32_t DeviceId;  // the scope's id, -1 outside a scope
  };
  // Events kept before the oldest is overwritten: recording never allocates
  // once the first event was kept.
  static constexpr int32_t Capacity = 4096;
  RecordingInputEventHandler();
  void OnAnalogValue(const InternedName& Key, int32_t Controller, float Value) override;
  void OnButtonPressed(const InternedName& Key, int32_t Controller, bool IsRepeat) override;
  void OnButtonReleased(const InternedName& Key, int32_t Controller, bool IsRepeat) override;
  const std::vector<Event>& GetEvents() const { return Events; }
  void Clear() { Events.clear(); }

 private:
  void Keep(const Event& E);
  std::vector<Event> Events;
};

class InputDeviceScope {
 public:
  // Owner is the device object, ModuleName its module, DeviceId and
  // DeviceName the device (the name is referred to, not copied: it must
  // outlive the scope).
  static InputDeviceScope& Construct(InputDeviceScope& Out, const void* Owner, const InternedName& ModuleName,
                                     int32_t DeviceId, const String& DeviceName);
  InputDeviceScope() = default;
  ~InputDeviceScope();
  InputDeviceScope(const InputDeviceScope&) = delete;
  InputDeviceScope& operator=(const InputDeviceScope&) = delete;
  static const InputDeviceScope* GetCurrent();

  const void* Owner = nullptr;
  InternedName ModuleName;
  int32_t DeviceId = -1;
  const String* DeviceName = nullptr;

 private:
  InputDeviceScope* Outer = nullptr;
  bool Open = false;
};

// The active top-level window's native handle; null when there is none.
void* GetActiveTopLevelWindowHandle();
void SetActiveTopLevelWindowHandle(void* Handle);

class PlatformMessageHandler {
 public:
  virtual ~PlatformMessageHandler() = default;
  virtual bool HandlePlatformMessage(void* Window, uint32_t Message, uint64_t WParam, uint64_t LParam) = 0;
};

class NativeApplication {
 public:
  static void AddMessageHandler(PlatformMessageHandler& Handler);
  // False when it was not added.
  static bool RemoveMessageHandler(PlatformMessageHandler& Handler);
  static int32_t GetMessageHandlerCount();
  // Runs the platform message pump: every message goes to every handler
  // (in the order they were added) until one handles it. Returns the
  // messages delivered.
  static int32_t PumpMessages();
  static void DispatchMessage(void* Window, uint32_t Message, uint64_t WParam, uint64_t LParam);
};
