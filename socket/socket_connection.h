#pragma once
// SocketConnection: one stream socket of the host socket service, reached
// from any thread. Every operation but Create and the three accessors
// (GetSocket, IsListening, GetSendCount) holds the connection's re-entrant
// lock for its whole run, so a callback that the lock is held for may call
// the connection again.
//
// A connection is idle (no socket), connected or connecting (a socket, not
// listening) or listening (a socket and IsListening). Close returns it to
// idle; IsListening stays set. Connect and Listen close the socket in use
// before they make their own. Every failure closes the connection; only a
// failed Listen writes a log line.
//
// The socket options: a listening socket turns on address reuse (so a
// restarted listener can bind its port again) and no-delay (inherited by
// the accepted sockets); both must succeed. Buffer size 1 is the send
// buffer, size 2 the receive buffer. Listeners bind the loopback address
// only, so nothing outside this machine can reach them.
#include <cstdint>
#include <functional>

#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/startup/modules.h"
#include "host/net/sockets.h"
#include "platform/critical_section.h"

class SocketConnection {
 public:
  using AcceptCallback = std::function<bool(const SharedRef<SocketConnection>&)>;

  static SharedRef<SocketConnection> Create();
  virtual ~SocketConnection();
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  // Connects to "a.b.c.d:port" (UTF-16; null or unparsable fails). True
  // when a socket is in use afterwards: connected, or still connecting.
  bool Connect(const char16_t* Address);
  bool Listen(uint16_t Port);
  // Listening: accepts one pending peer (waiting up to the whole seconds of
  // Seconds) and hands it to Callback as a new connection, which is closed
  // when Callback returns false; true unless the socket failed. Connecting
  // or connected: waits until the socket can be written and hands Callback
  // this connection when it can; true unless the connection failed. The
  // callback runs under the lock and is released before returning.
  bool WaitForConnection(double Seconds, AcceptCallback Callback);
  // Bytes sent; 0 without a socket or on failure.
  int32_t Send(const uint8_t* Data, int32_t Count);
  // Bytes received; -1 without a socket or on failure.
  int32_t Receive(uint8_t* Buffer, int32_t Count);
  void Close();

  bool IsConnected();
  String GetDescription();
  Socket* GetSocket() const { return ActiveSocket; }
  bool IsListening() const { return Listening != 0; }
  int32_t GetSendCount() const { return SendCount; }

  // Asks the service for Size1 (send) and Size2 (receive), unless 0: a
  // refused size whose reported size is below half the request is halved
  // and asked again, at most MaxBufferSizeAttempts times per buffer, never
  // below 1.
  static void ApplyBufferSizes(Socket& Target, int32_t Size1, int32_t Size2);
  static constexpr int32_t MaxBufferSizeAttempts = 16;

 private:
  SocketConnection();
  void Fail();

  WeakRef<SocketConnection> WeakSelf;
  CriticalSection Lock{4000};
  Socket* ActiveSocket = nullptr;
  uint8_t Listening = 0;
  int32_t SendCount = 0;
  int32_t BufferSize1 = 0;
  int32_t BufferSize2 = 0;
};

// The sizes read from the configuration store (section SocketConnectionModuleName,
// keys "ConnectionBufferSize1" and "ConnectionBufferSize2") each time a
// connection is made; a missing key keeps the previous value. 0 keeps the
// platform's size.
extern int32_t ConnectionBufferSize1;
extern int32_t ConnectionBufferSize2;
// Bound to the settings "ConnectionReportReceiveErrors" and
// "ConnectionAuxSetting".
extern int32_t ConnectionReportReceiveErrors;
extern int32_t ConnectionAuxSetting;

extern const char16_t* const SocketConnectionModuleName;

class SocketConnectionModule final : public ModuleInterface {
 public:
  static ModuleInterface* Create(void*) { return new SocketConnectionModule(); }
};
