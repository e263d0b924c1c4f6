// Decrypts arbitrary blocks of arbitrary length with a fixed 1024-bit test
// key through both decryption operations: each gives -1 and an empty output,
// or a message no longer than the key size - 11. The key is below the default
// modulus floor, so the fuzzer lowers the floor to the smallest one allowed,
// as a caller that must speak with such a peer would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "host/startup/settings.h"
#include "media/rsa/rsa_cipher.h"

namespace {

constexpr std::string_view TestModulus =
    "b3234b15b60b7b54e70b54f2dd8c5253f79691d2e52525a67da89ae1e16bd42540e66a5eae98984b7e094f1d7c3e97b8a73d4dd5d02c1b32"
    "db26e364faf81f609064d12f269983bb6ca32d4385a91a1f5c8abe089225d3c0eb2b8dda08ebde2f6ed51c6719a857b2c003c18599f2e63a"
    "398d84aecd85ebe137c7c06ab9f3a7af";
constexpr std::string_view TestPrivateExponent =
    "4cecf7fe5fc97871d231b48e0283928b0a443764b81006a6034a1710aecbae333d367531298acfc383611dff4c6e589aebfe506163debce3"
    "4ee6d93970e882182e69f63c0d74bbfc57e42bbd5eb1bff17777e38658cc52255aaf8dd1711be5e2c5c43f43ecd0a65a8a4bc1d173b957f4"
    "d1dfd7b41c9d4f9b2646444a45dc3fb1";

std::vector<uint8_t> FromHex(std::string_view Text) {
  std::vector<uint8_t> Bytes;
  for (size_t i = 0; i + 1 < Text.size(); i += 2) {
    Bytes.push_back(uint8_t(std::strtoul(std::string(Text.substr(i, 2)).c_str(), nullptr, 16)));
  }
  return Bytes;
}

RsaKey* TestKey() {
  static RsaKey* const Key = [] {
    if (!RsaMinimumModulusBitsSetting.GetEntry()->SetInt(RsaLowestModulusFloor, SetByCode)) std::abort();
    const std::vector<uint8_t> N = FromHex(TestModulus), D = FromHex(TestPrivateExponent), E = {0x01, 0x00, 0x01};
    return GetRsaCipherFeature().CreateKey({E.data(), int32_t(E.size())}, {D.data(), int32_t(D.size())},
                                           {N.data(), int32_t(N.size())});
  }();
  return Key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  RsaCipherFeature& Feature = GetRsaCipherFeature();
  RsaKey* Key = TestKey();
  if (Feature.GetKeySize(Key) != 128) std::abort();
  const RsaBytes Block{Data, int32_t(Size > 4096 ? 4096 : Size)};
  for (auto Decrypt : {&RsaCipherFeature::DecryptWithPrivateKey, &RsaCipherFeature::DecryptWithPublicKey}) {
    DynArray<uint8_t> Out;
    const int32_t Result = (Feature.*Decrypt)(Block, Out, Key);
    if (Result < 0 ? (Result != -1 || Out.GetCount() != 0) : (Result > 128 - RsaPaddingOverhead || Out.GetCount() != Result)) {
      std::abort();
    }
  }
  return 0;
}
