#pragma once
// The RSA cipher published as a named feature: other code finds it in the
// host's feature registry (RsaCipherFeatureName), builds keys from their
// big-integer parts and encrypts and decrypts PKCS #1 version 1.5 blocks
// with either half of a key. All RSA arithmetic and padding is OpenSSL's
// libcrypto; this object converts between our byte arrays and its calls and
// applies the output sizing rules.
//
// Keys are checked when they are made: a modulus of at least
// "media.RsaMinimumModulusBits" bits (2048; a peer that must speak a
// smaller key may lower it to 1024, never below), an odd public exponent
// above 1 and below the modulus, and, with the private half, the library's
// private-key check and a round trip through both halves. A refused key is
// empty (every cipher call answers -1) and a warning says why, in numbers
// of bits only.
//
// Key material stays out of sight: nothing logs a key's numbers, the
// private exponent's number is cleared before it is freed, temporary
// plaintext is cleansed, and the library's error queue is emptied after
// every call. A failed decryption is -1 and nothing more, the same for
// every cause (no hint of why it failed); see README.md for what the
// padding still gives away.
//
// Threads: any. Keys belong to their caller and are not shared by the
// feature; the loaded marker is made once, thread-safely.
#include <atomic>
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/startup/modules.h"
#include "host/startup/setting_holder.h"

inline constexpr char16_t RsaCipherFeatureName[] = u"RsaCipher";
inline constexpr char16_t RsaCipherModuleName[] = u"RsaCipherLayer";
// The least PKCS #1 version 1.5 padding: at most key size - 11 bytes of
// plaintext fit one block.
inline constexpr int32_t RsaPaddingOverhead = 11;

// The modulus floor: the setting, never below RsaLowestModulusFloor.
extern SettingHolder<int32_t> RsaMinimumModulusBitsSetting;
inline constexpr int32_t DefaultRsaMinimumModulusBits = 2048;
inline constexpr int32_t RsaLowestModulusFloor = 1024;
int32_t GetRsaModulusFloor();

// Read-only bytes.
struct RsaBytes {
  const uint8_t* Data = nullptr;
  int32_t Count = 0;
};

// A key built by CreateKey; empty when the library refused its parts (then
// every cipher call answers -1).
class RsaKey;

class RsaCipherFeature {
 public:
  RsaCipherFeature() = default;
  virtual ~RsaCipherFeature();
  RsaCipherFeature(const RsaCipherFeature&) = delete;
  RsaCipherFeature& operator=(const RsaCipherFeature&) = delete;

  // Numbers are unsigned big-endian bytes. The modulus and the public
  // exponent are required; without the private exponent the key has only
  // its public half. A key that fails the checks above is empty. The caller
  // owns the key (DestroyKey).
  virtual RsaKey* CreateKey(RsaBytes PublicExponent, RsaBytes PrivateExponent, RsaBytes Modulus);
  virtual void DestroyKey(RsaKey* Key);
  // The modulus size in bytes (0 for an empty key).
  virtual int32_t GetKeySize(const RsaKey* Key);
  // Key size - 11, never below 0.
  virtual int32_t GetMaxPlainSize(const RsaKey* Key);

  // One block each: the bytes produced, or -1 with Out emptied (count 0,
  // storage released). An encryption leaves Out at the key size; a
  // decryption at the recovered length.
  virtual int32_t EncryptWithPublicKey(RsaBytes In, DynArray<uint8_t>& Out, const RsaKey* Key);
  virtual int32_t EncryptWithPrivateKey(RsaBytes In, DynArray<uint8_t>& Out, const RsaKey* Key);
  virtual int32_t DecryptWithPrivateKey(RsaBytes In, DynArray<uint8_t>& Out, const RsaKey* Key);
  virtual int32_t DecryptWithPublicKey(RsaBytes In, DynArray<uint8_t>& Out, const RsaKey* Key);

  void ReleaseLoadedMarker();
  bool HasLoadedMarker() const { return LoadedMarker.load(std::memory_order_acquire) != nullptr; }

 private:
  // Loads the cipher's module once (when it is not loaded yet) and marks it.
  void EnsureModuleLoaded();

  std::atomic<uint8_t*> LoadedMarker{nullptr};
};

// The process-wide feature object, registered at start-up.
RsaCipherFeature& GetRsaCipherFeature();

// The cipher's module: a module of its own kind that holds no state; its
// factory is registered at start-up under RsaCipherModuleName.
class RsaCipherModule final : public ModuleInterface {};
ModuleInterface* CreateRsaCipherModule(void* Registrant);
