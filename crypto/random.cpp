// Random pool, keystroke collector and seed file (stub, being filled in).
#include "crypto/random.h"

#include <cstring>

random_state rand_state;
unsigned trueRandBits = 0;

void random_reset() {
  std::memset(&rand_state, 0, sizeof rand_state);
  rand_state.get_pos = RANDPOOLSIZE;
  trueRandBits = 0;
}

void poolAdd(const uint8_t *, size_t) {}
void poolStir() {}
uint8_t poolGetByte() {
  return 0;
}
void poolGetBytes(uint8_t *buf, size_t len) {
  std::memset(buf, 0, len);
}
void poolScramble() {}
uint32_t timerNoise() {
  return 0;
}
int keystrokeCredit(uint32_t) {
  return 0;
}
int keystroke_credit_ticks(uint32_t, uint32_t) {
  return 0;
}
void trueRandRequest(unsigned) {}
void trueRandCollect(unsigned) {}
void trueRandConsume(unsigned) {}
uint8_t trueRandGetByte() {
  return 0;
}
int seedLoad(cfb_context *) {
  return -1;
}
void seedCreate(cfb_context *) {}
uint8_t seededRandByte() {
  return 0;
}
void seedSave(cfb_context *) {}
int randWriteFile(const char *, cfb_context *, long) {
  return -1;
}
