#include "online/platform/sdk_codes.h"

uint8_t SdkResultToFailureKind(int32_t ResultCode) {
  switch (ResultCode) {
    case 1: case 46: return 2;
    case 3: return 4;
    case 7: case 47: return 6;
    case 10: return 7;
    case 6: case 34: case 38: return 8;
    case 5: case 15: case 17: case 18: case 19: case 21: case 24: case 26: case 27: case 28: case 40: case 41:
    case 43: case 45:
      return 9;
    default: return 5;
  }
}
