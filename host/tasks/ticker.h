#pragma once
// The core ticker: objects that want a call once per frame subscribe to it,
// and the frame loop ticks it once per frame with the frame's delta time.
//
// A client derives from TickerClientBase and is subscribed by
// TickerClientBase::Construct(client, delay, ticker): its Tick runs on every
// ticker tick once Delay seconds of ticks have passed (0: from the next tick
// on), in subscription order, until it returns false or the client is
// destroyed (the destructor unsubscribes it). Clients may subscribe and
// unsubscribe, also themselves or others, while the ticker ticks: a client
// removed during a tick is not called any more, one added is first called by
// the next tick. Main thread only.
#include <cstdint>
#include <vector>

class CoreTicker;

class TickerClientBase {
 public:
  TickerClientBase() = default;
  virtual ~TickerClientBase();
  TickerClientBase(const TickerClientBase&) = delete;
  TickerClientBase& operator=(const TickerClientBase&) = delete;

  // Subscribes Client to Ticker (leaving any ticker it was on).
  static void Construct(TickerClientBase& Client, float DelaySeconds, CoreTicker& Ticker);
  // Leaves the ticker; does nothing when not subscribed.
  void Unsubscribe();
  bool IsSubscribed() const { return Owner != nullptr; }

  // Returns whether to stay subscribed.
  virtual bool Tick(float DeltaSeconds) = 0;

 private:
  friend class CoreTicker;
  CoreTicker* Owner = nullptr;
  double DelayLeft = 0.0;
};

// A client that hands each tick to a member function of the object that
// holds it (Method's answer: whether to stay subscribed).
template <typename T, bool (T::*Method)(float)>
class MemberTickerClient final : public TickerClientBase {
 public:
  explicit MemberTickerClient(T& Object) : Object(Object) {}
  bool Tick(float DeltaSeconds) override { return (Object.*Method)(DeltaSeconds); }

 private:
  T& Object;
};

class CoreTicker {
 public:
  CoreTicker() = default;
  ~CoreTicker();
  CoreTicker(const CoreTicker&) = delete;
  CoreTicker& operator=(const CoreTicker&) = delete;

  void Tick(float DeltaSeconds);
  int32_t GetClientCount() const;

 private:
  friend class TickerClientBase;
  void Add(TickerClientBase* Client);
  void Remove(TickerClientBase* Client);

  std::vector<TickerClientBase*> Clients;  // null entries are removed ones
  int32_t TickDepth = 0;
};

// The process's core ticker, made on first use.
CoreTicker& GetCoreTicker();
