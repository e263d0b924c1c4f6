#pragma once
// The online platform's task runner: the base layer's runner plus the 24
// SDK callback registrations. Its worker step pumps the SDK's client side
// while the service's ClientSdkUp is set, then its server side while
// ServerSdkUp is set; every handler therefore runs on the online worker
// thread. A handler reads only within the record the SDK hands it, builds
// at most one event (platform_events.h) and appends it to the finished
// queue; a filtered callback and a failed allocation post nothing.
//
// Posting during a pump: the handlers' events gather in a batch that only
// the worker touches and reach the finished queue a block at a time, with a
// try of its lock that never waits (the main thread may hold it), and all
// of them before the pump returns. Their order is kept.
//
// Registration happens in the constructor (member order) and unregistration
// in the destructor (last member first, only the members the SDK marked
// registered); both run while no worker runs over the runner.
#include <cstdint>

#include "online/base/online_task_runner.h"
#include "online/sdk/online_sdk.h"

class OnlinePlatformService;
class OnlinePlatformSubsystem;

class PlatformCallbackMember final : public PlatformCallbackBase {
 public:
  using Handler = void (OnlinePlatformSubsystem::*)(const void* Record, int32_t Size);
  PlatformCallbackMember() = default;
  // A member the SDK still holds as registered is unregistered first, so
  // the SDK never calls a member that is gone.
  ~PlatformCallbackMember() override;
  PlatformCallbackMember(const PlatformCallbackMember&) = delete;
  PlatformCallbackMember& operator=(const PlatformCallbackMember&) = delete;
  void Bind(OnlinePlatformSubsystem* NewOwner, Handler NewHandler, bool Server) {
    Owner = NewOwner;
    Call = NewHandler;
    Flags = Server ? ServerSideFlag : 0;
    CallbackId = 0;
  }
  void Run(const void* Record, int32_t Size) override { (Owner->*Call)(Record, Size); }

  OnlinePlatformSubsystem* Owner = nullptr;
  Handler Call = nullptr;
};

class OnlinePlatformSubsystem : public OnlineSubsystemBase {
 public:
  static constexpr int32_t MemberCount = 24;
  struct MemberSpec {
    int32_t CallbackId;
    bool Server;
    PlatformCallbackMember::Handler Handler;
  };
  static const MemberSpec Members[MemberCount];

  explicit OnlinePlatformSubsystem(OnlinePlatformService* Service);
  ~OnlinePlatformSubsystem() override;

  // The worker-step hook: the SDK's callback pump of each side that is up.
  void OnWorkerStep() override { RunSdkCallbacks(); }
  void RunSdkCallbacks();

  // Events a pump gathers before it tries to hand them on.
  static constexpr int32_t PostBlockSize = 64;

  const PlatformCallbackMember& GetMember(int32_t Index) const { return Callbacks[Index]; }
  OnlinePlatformService* GetService() const { return Service; }

  // The handlers, one per callback (the sides share 1203's).
  void HandleSdkCallback1202Client(const void* Record, int32_t Size);
  void HandleSdkCallback1202Server(const void* Record, int32_t Size);
  void HandleSdkCallback1203(const void* Record, int32_t Size);
  void HandleSdkCallback101Client(const void* Record, int32_t Size);
  void HandleSdkCallback103Client(const void* Record, int32_t Size);
  void HandleSdkCallback101Server(const void* Record, int32_t Size);
  void HandleSdkCallback103Server(const void* Record, int32_t Size);
  void HandleSdkCallback102Server(const void* Record, int32_t Size);
  void HandleSdkCallback115Server(const void* Record, int32_t Size);
  void HandleSdkCallback143Server(const void* Record, int32_t Size);
  void HandleSdkCallback143Client(const void* Record, int32_t Size);
  void HandleSdkCallback337(const void* Record, int32_t Size);
  void HandleSdkCallback333(const void* Record, int32_t Size);
  void HandleSdkCallback504(const void* Record, int32_t Size);
  void HandleSdkCallback506(const void* Record, int32_t Size);
  void HandleSdkCallback505(const void* Record, int32_t Size);
  void HandleSdkCallback1101(const void* Record, int32_t Size);
  void HandleSdkCallback1102(const void* Record, int32_t Size);
  void HandleSdkCallback1108(const void* Record, int32_t Size);
  void HandleSdkCallback331(const void* Record, int32_t Size);
  void HandleSdkCallback704(const void* Record, int32_t Size);
  void HandleSdkCallback336(const void* Record, int32_t Size);
  void HandleSdkCallback304(const void* Record, int32_t Size);

 private:
  void Post(OnlineAsyncTask* Event);
  bool IsForeignLink(uint64_t Id);

  PlatformCallbackMember Callbacks[MemberCount];
  OnlinePlatformService* Service;
  // The pump's batch (worker only) and whether a pump is running; a handler
  // run outside a pump posts at once.
  DynArray<OnlineAsyncTask*> PumpEvents;
  bool Pumping = false;
};
