// A simulated ECU security library of the ASAP1A CCP seed-to-key interface:
// key byte i = seed byte i XOR 0x5A, at most the size it is given; an empty
// seed cannot be answered.
#include "SimVendor.h"

using namespace simbus;

SIM_EXPORT uint32_t ASAP1A_CCP_ComputeKeyFromSeed(const uint8_t* seed, uint16_t seedLength, uint8_t* key,
                                                  uint16_t maxKeySize, uint16_t* keyLength) {
  world().logCall("seedkey", "ASAP1A_CCP_ComputeKeyFromSeed",
                  format("%s, %u, %u", hexBytes(seed, seedLength).c_str(), seedLength, maxKeySize));
  if (!seed || !key || !keyLength || seedLength == 0) return 0;
  uint16_t n = seedLength < maxKeySize ? seedLength : maxKeySize;
  for (uint16_t i = 0; i < n; ++i) key[i] = seed[i] ^ 0x5A;
  *keyLength = n;
  return 1;
}

SIM_EXPORT uint32_t GetSecurityLevel(void) { return 1; }
