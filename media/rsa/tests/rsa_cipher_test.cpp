/*
 * Runs the RSA feature against OpenSSL itself: a key pair is generated once, taken apart into
 * big-endian numbers and rebuilt through CreateKey, so that what one side seals the other must
 * open. Further tests feed in wrong blocks, spoilt padding and unusable key parts, and expect -1,
 * an emptied output and an empty OpenSSL error queue. Log capture shows that refusals give a
 * reason without key numbers. The feature object, the modulus floor setting and the error queue
 * outlive a single test, so helpers and tests have to leave them as they found them.
 */
#include "media/rsa/rsa_cipher.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/startup/modules.h"
#include "host/startup/settings.h"
#include "host/testing/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads one number out of a key. The library allocates the BIGNUM because the pointer starts as
// null, so it is freed here, and cleared first because it may be the private exponent. The result
// has no leading zero bytes.
Bytes NumberBytes(EVP_PKEY* Key, const char* Name) {
  BIGNUM* Number = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(Key, Name, &Number), 1);
  Bytes Out(size_t(BN_num_bytes(Number)));
  BN_bn2bin(Number, Out.data());
  BN_clear_free(Number);
  return Out;
}

// Both views borrow the bytes: the array must outlive the call that reads them and must not be
// resized meanwhile.
RsaBytes View(const Bytes& B) { return {B.data(), int32_t(B.size())}; }
RsaBytes View(const DynArray<uint8_t>& B) { return {B.GetData(), B.GetCount()}; }
Bytes Copy(const DynArray<uint8_t>& B) { return Bytes(B.GetData(), B.GetData() + B.GetCount()); }

// Encrypt pairs with Decrypt (public half seals, private half opens) and Sign with Recover
// (private half seals, public half opens).
enum class Op { Encrypt, Sign, Decrypt, Recover };

// The generated key's own EVP call, as a peer of the feature would make it.
Bytes PeerCall(EVP_PKEY* Key, Op Operation, const Bytes& In) {
  EVP_PKEY_CTX* Context = EVP_PKEY_CTX_new_from_pkey(nullptr, Key, nullptr);
  int Ready = 0;
  switch (Operation) {
    case Op::Encrypt: Ready = EVP_PKEY_encrypt_init(Context); break;
    case Op::Sign: Ready = EVP_PKEY_sign_init(Context); break;
    case Op::Decrypt: Ready = EVP_PKEY_decrypt_init(Context); break;
    case Op::Recover: Ready = EVP_PKEY_verify_recover_init(Context); break;
  }
  EXPECT_EQ(Ready, 1);
  // The padding can be set only after the init call has given the context its operation.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(Context, RSA_PKCS1_PADDING), 1);
  Bytes Out(size_t(EVP_PKEY_get_size(Key)));
  // Goes in as the room available and comes back as the bytes written, hence the resize at the
  // end.
  size_t Length = Out.size();
  int Result = 0;
  switch (Operation) {
    case Op::Encrypt: Result = EVP_PKEY_encrypt(Context, Out.data(), &Length, In.data(), In.size()); break;
    case Op::Sign: Result = EVP_PKEY_sign(Context, Out.data(), &Length, In.data(), In.size()); break;
    case Op::Decrypt: Result = EVP_PKEY_decrypt(Context, Out.data(), &Length, In.data(), In.size()); break;
    case Op::Recover: Result = EVP_PKEY_verify_recover(Context, Out.data(), &Length, In.data(), In.size()); break;
  }
  EVP_PKEY_CTX_free(Context);
  if (Result != 1) {
    // The tests later expect an empty error queue, so a failure on the peer's side must not leave
    // an entry that would be blamed on the feature.
    ERR_clear_error();
    return {};
  }
  Out.resize(Length);
  return Out;
}

// One 2048-bit key generated for the whole suite, and the feature's copy of
// it built from its parts.
class RsaCipher : public ::testing::Test {
 protected:
  // Generating a 2048-bit key is slow, so it happens once; the tests only read the key and its
  // three numbers.
  static void SetUpTestSuite() {
    Generated = EVP_RSA_gen(2048);
    ASSERT_NE(Generated, nullptr);
    N = NumberBytes(Generated, OSSL_PKEY_PARAM_RSA_N);
    E = NumberBytes(Generated, OSSL_PKEY_PARAM_RSA_E);
    D = NumberBytes(Generated, OSSL_PKEY_PARAM_RSA_D);
  }
  static void TearDownTestSuite() { EVP_PKEY_free(Generated); }

  // Each test gets a freshly built key, which passes through all the checks of CreateKey,
  // including the round trip through both halves.
  void SetUp() override { Key = Feature.CreateKey(View(E), View(D), View(N)); }
  void TearDown() override { Feature.DestroyKey(Key); }

  RsaCipherFeature& Feature = GetRsaCipherFeature();
  RsaKey* Key = nullptr;
  static inline EVP_PKEY* Generated = nullptr;
  static inline Bytes N, E, D;
};

const Bytes FiveBytes = {'h', 'e', 'l', 'l', 'o'};

// 2048 bits are 256 bytes, and the 11 bytes of least padding leave 245 for the message.
TEST_F(RsaCipher, SizesOfA2048BitKey) {
  EXPECT_EQ(Feature.GetKeySize(Key), 256);
  EXPECT_EQ(Feature.GetMaxPlainSize(Key), 245);
}

// Every direction, each checked against the other half's EVP call on the
// generated key itself.
TEST_F(RsaCipher, EachHalfMatchesTheLibrarysOtherHalf) {
  DynArray<uint8_t> Out;
  ASSERT_EQ(Feature.EncryptWithPublicKey(View(FiveBytes), Out, Key), 256);
  ASSERT_EQ(Out.GetCount(), 256);
  EXPECT_EQ(PeerCall(Generated, Op::Decrypt, Copy(Out)), FiveBytes);

  // No digest is set on either side, so the five bytes are padded as they are and Recover returns
  // them unchanged.
  ASSERT_EQ(Feature.EncryptWithPrivateKey(View(FiveBytes), Out, Key), 256);
  EXPECT_EQ(PeerCall(Generated, Op::Recover, Copy(Out)), FiveBytes);

  const Bytes Sealed = PeerCall(Generated, Op::Encrypt, FiveBytes);
  // Out still holds 256 bytes from the encryption above; the decryption has to cut it to 5.
  ASSERT_EQ(Feature.DecryptWithPrivateKey(View(Sealed), Out, Key), 5);
  EXPECT_EQ(Copy(Out), FiveBytes);

  const Bytes Signed = PeerCall(Generated, Op::Sign, FiveBytes);
  ASSERT_EQ(Feature.DecryptWithPublicKey(View(Signed), Out, Key), 5);
  EXPECT_EQ(Copy(Out), FiveBytes);

  // The longest plaintext fits; one byte more does not.
  const Bytes Longest(245, 0x5a), TooLong(246, 0x5a);
  // 245 + 11 fills the 256-byte block exactly, while 246 + 11 would need 257.
  EXPECT_EQ(Feature.EncryptWithPublicKey(View(Longest), Out, Key), 256);
  EXPECT_EQ(PeerCall(Generated, Op::Decrypt, Copy(Out)), Longest);
  EXPECT_EQ(Feature.EncryptWithPrivateKey(View(TooLong), Out, Key), -1);
  EXPECT_EQ(Out.GetCount(), 0);
}

TEST_F(RsaCipher, TheWrongHalfGivesMinusOneAndAnEmptyOutput) {
  DynArray<uint8_t> Sealed, Signed, Out;
  ASSERT_EQ(Feature.EncryptWithPublicKey(View(FiveBytes), Sealed, Key), 256);
  ASSERT_EQ(Feature.EncryptWithPrivateKey(View(FiveBytes), Signed, Key), 256);
  // A 2048-bit modulus starts with a byte of at least 0x80, so a block of 0x11 bytes is a number
  // within range and is refused for its padding, not its size. The 17-byte block has the wrong
  // length.
  const Bytes Garbage(256, 0x11), Short(17, 0x11);
  struct Case {
    const char* Name;
    // A member pointer lets one loop drive both decryptions. The views in the table borrow Sealed,
    // Signed, Garbage and Short, which therefore must stay unchanged while the loop runs.
    int32_t (RsaCipherFeature::*Decrypt)(RsaBytes, DynArray<uint8_t>&, const RsaKey*);
    RsaBytes Block;
  } Cases[] = {
      {"public half on a sealed block", &RsaCipherFeature::DecryptWithPublicKey, View(Sealed)},
      {"private half on a signed block", &RsaCipherFeature::DecryptWithPrivateKey, View(Signed)},
      {"garbage, private", &RsaCipherFeature::DecryptWithPrivateKey, View(Garbage)},
      {"garbage, public", &RsaCipherFeature::DecryptWithPublicKey, View(Garbage)},
      {"short block", &RsaCipherFeature::DecryptWithPrivateKey, View(Short)},
      {"no block", &RsaCipherFeature::DecryptWithPublicKey, RsaBytes{}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Starts with 40 elements, so that a count and capacity of 0 prove the call emptied the array
    // and did not merely leave a new one alone.
    Out.SetCountZeroedElem(40, false);
    EXPECT_EQ((Feature.*C.Decrypt)(C.Block, Out, Key), -1);
    EXPECT_EQ(Out.GetCount(), 0);
    EXPECT_EQ(Out.GetCapacity(), 0);  // storage released
    EXPECT_EQ(ERR_peek_error(), 0u);  // nothing left in the library's queue
  }
}

TEST_F(RsaCipher, OutputsAreShrunkOrExtendedToTheResult) {
  // Nothing, less than a block and more than a block: the 256-byte result has to grow the array in
  // the first two cases and shrink it in the third.
  for (int32_t Before : {0, 3, 300}) {
    SCOPED_TRACE(Before);
    DynArray<uint8_t> Out;
    Out.SetCountZeroedElem(Before, false);
    // A recognisable filler: if old contents survived into the result, the comparison after the
    // round trip would fail.
    for (int32_t i = 0; i < Before; ++i) Out[i] = 0xee;
    ASSERT_EQ(Feature.EncryptWithPublicKey(View(FiveBytes), Out, Key), 256);
    EXPECT_EQ(Out.GetCount(), 256);
    const Bytes Sealed = Copy(Out);
    ASSERT_EQ(Feature.DecryptWithPrivateKey(View(Sealed), Out, Key), 5);
    EXPECT_EQ(Copy(Out), FiveBytes);
  }
}

// A key without its modulus or public exponent stays empty; one without its
// private exponent has only the public half.
TEST_F(RsaCipher, MissingPartsLeaveAnEmptyOrPublicKey) {
  const Bytes None;
  // Bytes{0} is one zero byte, not an empty array. It does become a number, so it is the zero test
  // in MakeKey that turns it down, where the empty arrays give no number at all.
  for (const auto& [PublicExponent, Modulus] : {std::pair{None, N}, std::pair{E, None}, std::pair{E, Bytes{0}}}) {
    RsaKey* Empty = Feature.CreateKey(View(PublicExponent), View(D), View(Modulus));
    // A refused key is still an object, with no library key inside, and has to be given back
    // through DestroyKey.
    ASSERT_NE(Empty, nullptr);
    EXPECT_EQ(Feature.GetKeySize(Empty), 0);
    EXPECT_EQ(Feature.GetMaxPlainSize(Empty), 0);
    DynArray<uint8_t> Out;
    EXPECT_EQ(Feature.EncryptWithPublicKey(View(FiveBytes), Out, Empty), -1);
    EXPECT_EQ(Feature.EncryptWithPrivateKey(View(FiveBytes), Out, Empty), -1);
    EXPECT_EQ(Feature.DecryptWithPrivateKey(View(FiveBytes), Out, Empty), -1);
    EXPECT_EQ(Out.GetCount(), 0);
    Feature.DestroyKey(Empty);
  }
  EXPECT_EQ(ERR_peek_error(), 0u);

  // A missing private exponent is no error: the key is built from modulus and public exponent
  // alone, and the private-half checks are skipped.
  RsaKey* Public = Feature.CreateKey(View(E), RsaBytes{}, View(N));
  DynArray<uint8_t> Out;
  ASSERT_EQ(Feature.EncryptWithPublicKey(View(FiveBytes), Out, Public), 256);
  EXPECT_EQ(PeerCall(Generated, Op::Decrypt, Copy(Out)), FiveBytes);
  const Bytes Sealed = Copy(Out);
  // The block is a good one, but the library has no private exponent to open it with; the caller
  // sees the same -1 as for a bad block.
  EXPECT_EQ(Feature.DecryptWithPrivateKey(View(Sealed), Out, Public), -1);
  EXPECT_EQ(Feature.EncryptWithPrivateKey(View(FiveBytes), Out, Public), -1);
  Feature.DestroyKey(Public);
}

// Lower-case hex as UTF-16, the character type of the captured log text. Pair has room for two
// digits and the terminator.
std::u16string Hex(const uint8_t* Data, size_t Count) {
  std::u16string Text;
  for (size_t i = 0; i < Count; ++i) {
    char Pair[3];
    std::snprintf(Pair, sizeof(Pair), "%02x", Data[i]);
    Text += char16_t(Pair[0]);
    Text += char16_t(Pair[1]);
  }
  return Text;
}

TEST_F(RsaCipher, FailuresLogNoKeyMaterial) {
  LogCapture Capture;
  DynArray<uint8_t> Out;
  const Bytes Garbage(256, 0x42);
  Feature.DecryptWithPrivateKey(View(Garbage), Out, Key);
  Feature.DecryptWithPublicKey(View(Garbage), Out, Key);
  // 300 bytes exceed the 245 that fit. The temporary array lives until the end of this statement,
  // long enough for the view.
  Feature.EncryptWithPrivateKey(View(Bytes(300, 1)), Out, Key);
  // Leaving out the public exponent makes CreateKey log a warning, so there is at least one line
  // to search.
  RsaKey* Empty = Feature.CreateKey(RsaBytes{}, View(D), View(N));
  Feature.EncryptWithPublicKey(View(FiveBytes), Out, Empty);
  Feature.DestroyKey(Empty);
  for (const LogCapture::Line& Line : Capture.Lines()) {
    for (const Bytes* Part : {&D, &N}) {
      // Searches for each group of four bytes, that is eight hex digits, so a partly logged number
      // is found too. A 256-byte modulus gives 64 groups; a tail shorter than four bytes is not
      // searched.
      for (size_t At = 0; At + 4 <= Part->size(); At += 4) {
        EXPECT_EQ(Line.Text.find(Hex(Part->data() + At, 4)), std::u16string::npos);
      }
    }
    EXPECT_EQ(Line.Text.find(u"hello"), std::u16string::npos);
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// The generated key's raw operation (no padding): how a peer makes a block
// of any padding it likes.
Bytes RawPublic(EVP_PKEY* Key, const Bytes& Block) {
  EVP_PKEY_CTX* Context = EVP_PKEY_CTX_new_from_pkey(nullptr, Key, nullptr);
  EXPECT_EQ(EVP_PKEY_encrypt_init(Context), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(Context, RSA_NO_PADDING), 1);
  Bytes Out(Block.size());
  size_t Length = Out.size();
  EXPECT_EQ(EVP_PKEY_encrypt(Context, Out.data(), &Length, Block.data(), Block.size()), 1);
  EVP_PKEY_CTX_free(Context);
  return Out;
}

// A type 2 block (00 02, nonzero filler, 00, message) spoilt as each case
// says: every badly padded block answers exactly as every other failure,
// -1 with an empty, released output and nothing in the library's queue.
TEST_F(RsaCipher, DecryptionAnswersBadPaddingLikeAnyOtherFailure) {
  // For 5 message bytes the separator sits at index 250, after 248 bytes of filler. For 245 it
  // sits at index 10, which leaves indexes 2 to 9, the eight filler bytes PKCS #1 requires at
  // least. The message bytes are 0x33 as well.
  const auto Padded = [](size_t MessageBytes) {
    Bytes Block(256, 0x33);
    Block[0] = 0x00;
    Block[1] = 0x02;
    Block[256 - MessageBytes - 1] = 0x00;
    return Block;
  };
  struct Case {
    const char* Name;
    Bytes Block;
    // 0 is a success with an empty message; only -1 means failure.
    int32_t Expected;
  };
  std::vector<Case> Cases = {
      {"well padded, 5 bytes", Padded(5), 5},
      {"well padded, the longest message", Padded(245), 245},
      {"well padded, empty message", Padded(0), 0},
  };
  // Changes a single byte of a block that would otherwise open, so the failure can have no other
  // cause.
  const auto Spoilt = [&](const char* Name, size_t At, uint8_t Value) {
    Bytes Block = Padded(5);
    Block[At] = Value;
    Cases.push_back({Name, Block, -1});
  };
  Spoilt("first byte not zero", 0, 0x01);
  Spoilt("block type 1", 1, 0x01);
  Spoilt("block type 3", 1, 0x03);
  // The first zero after the type byte ends the filler, here at index 5, leaving only three filler
  // bytes at indexes 2 to 4.
  Spoilt("filler shorter than eight bytes", 5, 0x00);
  Bytes NoSeparator(256, 0x33);
  NoSeparator[0] = 0x00;
  NoSeparator[1] = 0x02;
  Cases.push_back({"no zero after the filler", NoSeparator, -1});
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    DynArray<uint8_t> Out;
    Out.SetCountZeroedElem(40, false);
    EXPECT_EQ(Feature.DecryptWithPrivateKey(View(RawPublic(Generated, Each.Block)), Out, Key), Each.Expected);
    if (Each.Expected < 0) {
      EXPECT_EQ(Out.GetCount(), 0);
      EXPECT_EQ(Out.GetCapacity(), 0);
    } else {
      ASSERT_EQ(Out.GetCount(), Each.Expected);
      // The message is the tail of the block; with 0 expected bytes both iterators are the end and
      // the output must be empty.
      EXPECT_EQ(Copy(Out), Bytes(Each.Block.end() - Each.Expected, Each.Block.end()));
    }
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

// Numbers of a key as big-endian bytes.
Bytes FromNumber(const BIGNUM* Number) {
  Bytes Out(size_t(BN_num_bytes(Number)));
  BN_bn2bin(Number, Out.data());
  return Out;
}
// The shortest form: 3 gives the single byte 03, and 65537 gives 01 00 01.
Bytes WordBytes(uint32_t Value) {
  BIGNUM* Number = BN_new();
  BN_set_word(Number, Value);
  Bytes Out = FromNumber(Number);
  BN_free(Number);
  return Out;
}

// Keys are checked when they are made; a refused one is empty and a
// warning says why, without any of the key's numbers.
TEST_F(RsaCipher, WeakOrInconsistentKeysAreRefusedAndSayWhy) {
  EVP_PKEY* Small = EVP_RSA_gen(1024);
  ASSERT_NE(Small, nullptr);
  const Bytes SmallN = NumberBytes(Small, OSSL_PKEY_PARAM_RSA_N), SmallE = NumberBytes(Small, OSSL_PKEY_PARAM_RSA_E),
              SmallD = NumberBytes(Small, OSSL_PKEY_PARAM_RSA_D);
  EVP_PKEY_free(Small);
  BIGNUM* Changed = BN_bin2bn(D.data(), int(D.size()), nullptr);
  // A private exponent is odd, and adding 2 keeps it so; the number looks plausible and only the
  // private-half checks can tell that it does not belong to this key.
  BN_add_word(Changed, 2);
  const Bytes OtherD = FromNumber(Changed);
  BN_free(Changed);
  Bytes EvenN = N;
  // The last byte is the lowest, so this clears the parity bit alone. The modulus keeps its 2048
  // bits and passes the size check that comes first.
  EvenN.back() &= 0xFE;
  // 0xFB has its top bit set, so all 16 * 8 bits count.
  const Bytes Tiny(16, 0xFB);  // a 128-bit modulus
  const Bytes None;
  struct Case {
    const char* Name;
    Bytes Exponent, Private, Modulus;
    // A value under 1024 has no effect beyond 1024: the row that sets 64 is refused with "fewer
    // than 1024".
    int32_t Floor;          // the setting during the case
    const char16_t* Why;    // a part of the warning; null: the key is kept
  };
  // CreateKey reports the first check that fails, in the order missing parts, size, even modulus,
  // public exponent, private half, so each refused row passes the checks before the one it is
  // meant for. The row using N as exponent sits on the limit, as an exponent equal to the modulus
  // is already refused.
  const Case Cases[] = {
      {"a 2048-bit key", E, D, N, DefaultRsaMinimumModulusBits, nullptr},
      {"its public half", E, None, N, DefaultRsaMinimumModulusBits, nullptr},
      {"exponent 3", WordBytes(3), None, N, DefaultRsaMinimumModulusBits, nullptr},
      {"a 128-bit modulus", WordBytes(65537), None, Tiny, DefaultRsaMinimumModulusBits, u"has 128 bits, fewer than 2048"},
      {"a 1024-bit key by default", SmallE, SmallD, SmallN, DefaultRsaMinimumModulusBits, u"1024 bits, fewer than 2048"},
      {"a 1024-bit key, floor lowered", SmallE, SmallD, SmallN, 1024, nullptr},
      {"a 128-bit modulus, floor set to 64", WordBytes(65537), None, Tiny, 64, u"fewer than 1024"},
      {"an even modulus", E, None, EvenN, DefaultRsaMinimumModulusBits, u"modulus is even"},
      {"exponent 1", WordBytes(1), None, N, DefaultRsaMinimumModulusBits, u"public exponent"},
      {"an even exponent", WordBytes(65536), None, N, DefaultRsaMinimumModulusBits, u"public exponent"},
      {"an exponent beyond the modulus", N, None, N, DefaultRsaMinimumModulusBits, u"public exponent"},
      {"a private exponent of another key", E, OtherD, N, DefaultRsaMinimumModulusBits, u"private half"},
      {"a missing exponent", None, D, N, DefaultRsaMinimumModulusBits, u"missing"},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // The floor is read while a key is being made, so the setting has to change before CreateKey
    // runs.
    ASSERT_TRUE(RsaMinimumModulusBitsSetting.GetEntry()->SetInt(Each.Floor, SetByCode));
    LogCapture Capture;
    RsaKey* Made = Feature.CreateKey(View(Each.Exponent), View(Each.Private), View(Each.Modulus));
    ASSERT_NE(Made, nullptr);
    DynArray<uint8_t> Out;
    // Encrypts before the warnings are gathered, so a warning from the cipher call would be
    // counted as well.
    const int32_t Sealed = Feature.EncryptWithPublicKey(View(FiveBytes), Out, Made);
    std::vector<std::u16string> Warnings;
    for (const LogCapture::Line& Line : Capture.Lines())
      if (Line.Verbosity == LogVerbosity::Warning) Warnings.push_back(Line.Text);
    if (Each.Why) {
      EXPECT_EQ(Feature.GetKeySize(Made), 0);
      EXPECT_EQ(Sealed, -1) << "with e = 1 the plaintext would stand in the output";
      // Exactly one: a key the library refuses never reaches the later checks, and those stop at
      // the first failure.
      ASSERT_EQ(Warnings.size(), 1u);
      EXPECT_NE(Warnings[0].find(Each.Why), std::u16string::npos);
      // The first four bytes of the modulus stand for the whole number, which would begin with
      // them if it were logged.
      EXPECT_EQ(Warnings[0].find(Hex(Each.Modulus.data(), 4)), std::u16string::npos);
    } else {
      EXPECT_EQ(Feature.GetKeySize(Made), int32_t(Each.Modulus.size()));
      EXPECT_EQ(Sealed, int32_t(Each.Modulus.size()));
      EXPECT_TRUE(Warnings.empty());
    }
    Feature.DestroyKey(Made);
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
  // The setting is process-wide. Restoring it here keeps later tests from depending on which row
  // came last.
  ASSERT_TRUE(RsaMinimumModulusBitsSetting.GetEntry()->SetInt(DefaultRsaMinimumModulusBits, SetByCode));
}

// Other code finds the cipher by its feature name; its first operation loads
// the module and makes the marker, which the exit step releases.
TEST(RsaCipherFeatureRegistration, IsFoundByNameAndLoadsItsModule) {
  RsaCipherFeature& Feature = GetRsaCipherFeature();
  FeatureRegistry& Registry = GetFeatureRegistry();
  ASSERT_GE(Registry.GetCount(RsaCipherFeatureName), 1);
  EXPECT_EQ(Registry.GetAt(RsaCipherFeatureName, 0), &Feature);
  // Earlier tests in the same process may already have made the marker, so it is dropped to bring
  // back the state before first use.
  Feature.ReleaseLoadedMarker();
  EXPECT_FALSE(Feature.HasLoadedMarker());
  // A null key is enough: the module is loaded and the marker made before the key is looked at,
  // and the size of no key is 0.
  EXPECT_EQ(Feature.GetKeySize(nullptr), 0);
  EXPECT_TRUE(Feature.HasLoadedMarker());
  // The module loaded is the cipher's own kind, made by its factory.
  EXPECT_NE(dynamic_cast<RsaCipherModule*>(GetModuleRegistry().FindLoaded(RsaCipherModuleName)), nullptr);
}

}  // namespace
