#include "media/rsa/rsa_cipher.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <new>

#include "core/diagnostics.h"
#include "host/startup/exit_list.h"
#include "host/startup/modules.h"
#include "host/text/text.h"

SettingHolder<int32_t> RsaMinimumModulusBitsSetting(DeclareInt32Setting(
    u"media.RsaMinimumModulusBits", DefaultRsaMinimumModulusBits,
    u"The fewest modulus bits an RSA key may have (never below 1024)"));

int32_t GetRsaModulusFloor() { return RsaMinimumModulusBitsSetting.GetAtLeast(RsaLowestModulusFloor); }

class RsaKey {
 public:
  EVP_PKEY* Key = nullptr;  // null: the library refused the parts
};

namespace {

// One of the four PKCS #1 operations: the library's set-up call and the
// operation itself (all four share both signatures).
struct RsaOperation {
  int (*Init)(EVP_PKEY_CTX* Context);
  int (*Run)(EVP_PKEY_CTX* Context, unsigned char* Out, size_t* OutLength, const unsigned char* In, size_t InLength);
};
constexpr RsaOperation PublicEncrypt{EVP_PKEY_encrypt_init, EVP_PKEY_encrypt};
constexpr RsaOperation PrivateEncrypt{EVP_PKEY_sign_init, EVP_PKEY_sign};
constexpr RsaOperation PrivateDecrypt{EVP_PKEY_decrypt_init, EVP_PKEY_decrypt};
constexpr RsaOperation PublicDecrypt{EVP_PKEY_verify_recover_init, EVP_PKEY_verify_recover};

// The number of unsigned big-endian bytes; null when there are none.
BIGNUM* ToNumber(RsaBytes Bytes) {
  if (Bytes.Count <= 0 || !Bytes.Data) return nullptr;
  return BN_bin2bn(Bytes.Data, Bytes.Count, nullptr);
}

// The key from its numbers, or null when a required one is missing or the
// library refuses them.
EVP_PKEY* MakeKey(const BIGNUM* Modulus, const BIGNUM* PublicExponent, const BIGNUM* PrivateExponent) {
  if (!Modulus || !PublicExponent || BN_is_zero(Modulus)) return nullptr;
  EVP_PKEY* Key = nullptr;
  OSSL_PARAM_BLD* Builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM* Parameters = nullptr;
  EVP_PKEY_CTX* Context = nullptr;
  if (Builder && OSSL_PARAM_BLD_push_BN(Builder, OSSL_PKEY_PARAM_RSA_N, Modulus) &&
      OSSL_PARAM_BLD_push_BN(Builder, OSSL_PKEY_PARAM_RSA_E, PublicExponent) &&
      (!PrivateExponent || OSSL_PARAM_BLD_push_BN(Builder, OSSL_PKEY_PARAM_RSA_D, PrivateExponent))) {
    Parameters = OSSL_PARAM_BLD_to_param(Builder);
  }
  if (Parameters) Context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (Context && EVP_PKEY_fromdata_init(Context) > 0) {
    const int Selection = PrivateExponent ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    if (EVP_PKEY_fromdata(Context, &Key, Selection, Parameters) <= 0) Key = nullptr;
  }
  EVP_PKEY_CTX_free(Context);
  if (Parameters) {
    // The block holds a copy of the private exponent.
    for (OSSL_PARAM* P = Parameters; P->key; ++P) OPENSSL_cleanse(P->data, P->data_size);
    OSSL_PARAM_free(Parameters);
  }
  OSSL_PARAM_BLD_free(Builder);
  return Key;
}

void LogRefusedKey(const char16_t* Why) {
  String Line(u"RSA key refused: ");
  Line.Append(Why);
  LogMessage(Line.GetText(), LogVerbosity::Warning);
}

// The checks a key must pass before it is kept, with the reason of the
// first that fails (numbers of bits only: nothing of the key is logged).
// The private half, when given, must pass the library's private-key check
// and undo the public half on a random number (the library's arithmetic,
// the private exponent in constant time).
bool IsUsableKey(EVP_PKEY* Key, const BIGNUM* Modulus, const BIGNUM* PublicExponent, const BIGNUM* PrivateExponent) {
  const int32_t Bits = BN_num_bits(Modulus);
  const int32_t Floor = GetRsaModulusFloor();
  if (Bits < Floor) {
    String Why;
    FormatString(Why, u"its modulus has %d bits, fewer than %d (media.RsaMinimumModulusBits)", Bits, Floor);
    LogRefusedKey(Why.GetText());
    return false;
  }
  if (!BN_is_odd(Modulus)) {
    LogRefusedKey(u"its modulus is even");
    return false;
  }
  // e = 1 would hand the plaintext out as it is; an even e has no inverse.
  if (!BN_is_odd(PublicExponent) || BN_is_one(PublicExponent) || BN_cmp(PublicExponent, Modulus) >= 0) {
    LogRefusedKey(u"its public exponent is not an odd number above 1 and below the modulus");
    return false;
  }
  if (!PrivateExponent) return true;
  EVP_PKEY_CTX* Context = EVP_PKEY_CTX_new_from_pkey(nullptr, Key, nullptr);
  const bool Checked = Context && EVP_PKEY_private_check(Context) > 0;
  EVP_PKEY_CTX_free(Context);
  bool Matches = false;
  if (Checked) {
    BN_CTX* Numbers = BN_CTX_secure_new();
    BIGNUM* Message = BN_new();
    BIGNUM* Sealed = BN_new();
    BIGNUM* Opened = BN_new();
    BIGNUM* Private = BN_dup(PrivateExponent);
    if (Numbers && Message && Sealed && Opened && Private) {
      BN_set_flags(Private, BN_FLG_CONSTTIME);
      Matches = BN_rand_range(Message, Modulus) && BN_mod_exp(Sealed, Message, PublicExponent, Modulus, Numbers) &&
                BN_mod_exp(Opened, Sealed, Private, Modulus, Numbers) && BN_cmp(Opened, Message) == 0;
    }
    BN_clear_free(Private);
    BN_clear_free(Opened);
    BN_clear_free(Sealed);
    BN_clear_free(Message);
    BN_CTX_free(Numbers);
  }
  if (!Matches) LogRefusedKey(u"its private half fails the key check or does not undo its public half");
  return Matches;
}

// One PKCS #1 version 1.5 operation into Out (OutSize bytes): the bytes
// produced, or -1. Every failure, whatever its cause (a block of the wrong
// size, a number beyond the modulus, bad padding), takes the same path to
// the same answer, and the library's error queue is emptied after every
// call, failed or not, so neither tells a caller why.
int32_t RunCipher(const RsaOperation& Operation, RsaBytes In, uint8_t* Out, size_t OutSize, EVP_PKEY* Key) {
  if (!Key || In.Count < 0 || (In.Count > 0 && !In.Data) || OutSize == 0) return -1;
  EVP_PKEY_CTX* Context = EVP_PKEY_CTX_new_from_pkey(nullptr, Key, nullptr);
  const bool Ready = Context && Operation.Init(Context) > 0 &&
                     EVP_PKEY_CTX_set_rsa_padding(Context, RSA_PKCS1_PADDING) > 0;
  size_t Length = OutSize;
  const int Result = Ready ? Operation.Run(Context, Out, &Length, In.Data, size_t(In.Count)) : 0;
  EVP_PKEY_CTX_free(Context);
  ERR_clear_error();
  const bool Produced = Result > 0 && Length <= OutSize;
  return Produced ? int32_t(Length) : -1;
}

void EmptyOutput(DynArray<uint8_t>& Out) {
  OPENSSL_cleanse(Out.GetData(), size_t(Out.GetCount()));
  Out.Empty();
}

int32_t Encrypt(const RsaOperation& Operation, RsaBytes In, DynArray<uint8_t>& Out, int32_t Size, EVP_PKEY* Key) {
  Out.SetCountZeroedElem(Size, true);
  const int32_t Result = RunCipher(Operation, In, Out.GetData(), size_t(Size), Key);
  if (Result < 0) EmptyOutput(Out);
  return Result;
}

// Decryptions take outside blocks: a good and a badly padded block go the
// same way as far as the answer allows. The library's unpadding runs in
// constant time; after it, the whole room of a message (key size - 11
// bytes) is copied under a mask, whatever the outcome, and only then is
// the output cut to the message or emptied.
int32_t Decrypt(const RsaOperation& Operation, RsaBytes In, DynArray<uint8_t>& Out, int32_t Size, EVP_PKEY* Key) {
  // The library writes a whole block's room: recover into a block of the key
  // size, keep the message, then clear the block.
  DynArray<uint8_t> Block;
  Block.SetCountZeroedElem(Size, false);
  const int32_t Room = std::max(0, Size - RsaPaddingOverhead);
  const int32_t Recovered = RunCipher(Operation, In, Block.GetData(), size_t(Size), Key);
  // PKCS #1 never yields more than the room.
  const int32_t Result = Recovered > Room ? -1 : Recovered;
  const uint8_t Keep = uint8_t(0u - uint32_t(Result >= 0));  // 0xFF or 0
  Out.SetCountZeroedElem(Room, true);
  for (int32_t Index = 0; Index < Room; ++Index) Out[Index] = uint8_t(Block[Index] & Keep);
  OPENSSL_cleanse(Block.GetData(), size_t(Block.GetCount()));
  if (Result < 0) {
    EmptyOutput(Out);
    return -1;
  }
  Out.SetCountZeroedElem(Result, true);
  return Result;
}

EVP_PKEY* KeyOf(const RsaKey* Key) { return Key ? Key->Key : nullptr; }

uint8_t RsaCipherRegistrant = 0;
[[maybe_unused]] const int32_t RsaCipherModuleRegistration =
    RegisterModule(&RsaCipherRegistrant, RsaCipherModuleName, CreateRsaCipherModule);

void RsaCipherExitStep(void* Feature) {
  auto* Cipher = static_cast<RsaCipherFeature*>(Feature);
  Cipher->ReleaseLoadedMarker();
  GetFeatureRegistry().Unregister(RsaCipherFeatureName, Cipher);
}

[[maybe_unused]] const bool RsaCipherFeatureRegistered = [] {
  RsaCipherFeature& Feature = GetRsaCipherFeature();
  GetFeatureRegistry().Register(RsaCipherFeatureName, &Feature);
  RegisterExitStep(RsaCipherExitStep, &Feature);
  return true;
}();

}  // namespace

ModuleInterface* CreateRsaCipherModule(void*) { return new (std::nothrow) RsaCipherModule(); }

RsaCipherFeature::~RsaCipherFeature() { ReleaseLoadedMarker(); }

void RsaCipherFeature::EnsureModuleLoaded() {
  if (LoadedMarker.load(std::memory_order_acquire)) return;
  ModuleRegistry& Modules = GetModuleRegistry();
  if (!Modules.FindLoaded(RsaCipherModuleName)) Modules.LoadChecked(RsaCipherModuleName);
  auto* Marker = new uint8_t(0);
  uint8_t* Expected = nullptr;
  // Racing first callers: one marker wins, the others give theirs back.
  if (!LoadedMarker.compare_exchange_strong(Expected, Marker, std::memory_order_acq_rel)) delete Marker;
}

void RsaCipherFeature::ReleaseLoadedMarker() { delete LoadedMarker.exchange(nullptr, std::memory_order_acq_rel); }

RsaKey* RsaCipherFeature::CreateKey(RsaBytes PublicExponent, RsaBytes PrivateExponent, RsaBytes Modulus) {
  EnsureModuleLoaded();
  BIGNUM* N = ToNumber(Modulus);
  BIGNUM* E = ToNumber(PublicExponent);
  BIGNUM* D = ToNumber(PrivateExponent);
  auto* Key = new RsaKey;
  Key->Key = MakeKey(N, E, D);
  if (!Key->Key) LogRefusedKey(u"its modulus or public exponent is missing, or the library refused its numbers");
  if (Key->Key && !IsUsableKey(Key->Key, N, E, D)) {
    EVP_PKEY_free(Key->Key);
    Key->Key = nullptr;
  }
  ERR_clear_error();
  BN_free(N);
  BN_free(E);
  BN_clear_free(D);
  return Key;
}

void RsaCipherFeature::DestroyKey(RsaKey* Key) {
  EnsureModuleLoaded();
  if (!Key) return;
  EVP_PKEY_free(Key->Key);
  delete Key;
}

int32_t RsaCipherFeature::GetKeySize(const RsaKey* Key) {
  EnsureModuleLoaded();
  EVP_PKEY* Pkey = KeyOf(Key);
  return Pkey ? std::max(0, EVP_PKEY_get_size(Pkey)) : 0;
}

int32_t RsaCipherFeature::GetMaxPlainSize(const RsaKey* Key) {
  return std::max(0, GetKeySize(Key) - RsaPaddingOverhead);
}

int32_t RsaCipherFeature::EncryptWithPublicKey(RsaBytes In, DynArray<uint8_t>& Out, const RsaKey* Key) {
  return Encrypt(PublicEncrypt, In, Out, GetKeySize(Key), KeyOf(Key));
}

int32_t RsaCipherFeature::EncryptWithPrivateKey(RsaBytes In, DynArray<uint8_t>& Out, const RsaKey* Key) {
  return Encrypt(PrivateEncrypt, In, Out, GetKeySize(Key), KeyOf(Key));
}

int32_t RsaCipherFeature::DecryptWithPrivateKey(RsaBytes In, DynArray<uint8_t>& Out, const RsaKey* Key) {
  return Decrypt(PrivateDecrypt, In, Out, GetKeySize(Key), KeyOf(Key));
}

int32_t RsaCipherFeature::DecryptWithPublicKey(RsaBytes In, DynArray<uint8_t>& Out, const RsaKey* Key) {
  return Decrypt(PublicDecrypt, In, Out, GetKeySize(Key), KeyOf(Key));
}

RsaCipherFeature& GetRsaCipherFeature() {
  static RsaCipherFeature Feature;
  return Feature;
}
