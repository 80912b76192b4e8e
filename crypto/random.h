// Random numbers: the true-random pool fed by keystroke timing and clock
// readings, the IDEA-based pseudo-random generator keyed from the random seed
// file, and that seed file.
//
// True random bits are credited to the pool by keystrokeCredit and used where
// unpredictability matters most (prime candidates, session keys, the initial
// block of a secret key). The generator (crypto/idea.h prng_*) is keyed once
// per run, from the seed file or from 24 true random bytes; the seed file is
// rewritten with 1560 fresh generator bytes at exit.
//
// On first use the pool also takes in 32 bytes from the operating system's
// random source (not credited), so it is never weaker than that source. This
// module neither prints nor reads the terminal: collecting keystrokes is the
// job of a collector installed by the program (random_set_collector).
//
// Single-threaded; all state is process-wide in rand_state / trueRandBits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/idea.h"

// Pool geometry.
constexpr unsigned RANDPOOLSIZE = 1536;    // bytes of the pool
constexpr unsigned RANDPOOLBITS = 12288;   // RANDPOOLSIZE * 8
constexpr unsigned RANDKEYSIZE = 64;       // bytes of the stir key
constexpr unsigned RANDSEED_BYTES = 1560;  // size of the seed file as written
constexpr unsigned RANDSEED_HEADER = 24;   // generator key (16) + state (8)

// random_state is the process-wide pool, its positions and the accounting.
// A default-constructed value is the start state.
struct random_state {
  uint8_t pool[RANDPOOLSIZE] = {};  // the randomness
  uint8_t key[RANDKEYSIZE] = {};    // MD5 block used to stir the pool
  unsigned add_pos = 0;             // 0..1536: next byte XORed in by poolAdd
  unsigned get_pos = RANDPOOLSIZE;  // 64..1536: next byte handed out; 1536 = stir first
  unsigned requested_bits = 0;      // extra bits the next collection must gather
  uint32_t last_keys[2] = {0, 0};   // last two keys seen by keystrokeCredit ([0] latest)
  uint32_t timer_resolution = 0;    // microseconds per timer tick; 0 = not yet measured
  uint32_t prev_time = 0;           // last time of day in microseconds, mod 2^32
  prng_context generator = {};      // the IDEA-based generator (lives for the whole run)
  bool seeded = false;              // generator keyed during this run
  bool saved_with_key = false;      // seed file written through a CFB context this run
  bool os_mixed = false;            // operating-system bytes already mixed in (set to skip)
  uint64_t stir_count = 0;          // number of poolStir calls (diagnostics, tests)
};

extern random_state rand_state;

// trueRandBits is the number of true random bits credited to the pool,
// 0..12288.
extern unsigned trueRandBits;

// random_reset restores the start state: pool, key and accounting zero, get
// position 1536, generator not seeded. Tests call it in SetUp(); they may then
// set rand_state.os_mixed = true for a deterministic pool.
void random_reset();

// poolAdd XORs len bytes into the pool at the add position, stirring whenever
// the add position would pass the end (it is 0 again afterwards). The next
// byte taken out is preceded by a stir. buf may be null when len is 0.
void poolAdd(const uint8_t *buf, size_t len);

// poolMixOsRandom XORs 32 bytes from the operating system's random source
// into the pool, once per run (nothing when they are already in), without
// crediting them; the next byte taken out is preceded by a stir. The program
// calls it at start-up; otherwise the first stir does it.
void poolMixOsRandom();

// poolStir mixes the whole pool with the MD5 compression function (two
// chained passes, re-keying from the first 64 bytes after each); afterwards
// the add position is 0 and the get position 64.
void poolStir();

// poolGetByte returns the next pool byte, stirring first when the get
// position is at the end.
uint8_t poolGetByte();

// poolGetBytes copies len pool bytes to buf, stirring whenever the get
// position reaches the end.
void poolGetBytes(uint8_t *buf, size_t len);

// poolScramble adds timer noise and stirs the pool four times (after a key
// pair has been made).
void poolScramble();

// timerNoise adds processor time, calendar time, time of day and process
// times to the pool and returns the number of timer ticks since its previous
// call. Measures the timer resolution on first use (and hands it to the
// installed clock report).
uint32_t timerNoise();

// keystrokeCredit credits one keystroke: timer noise and the key value go
// into the pool, and trueRandBits grows by the bit length of the ticks since
// the previous call (at most 8; 0 for 0 ticks, or when key equals both of the
// last two keys). Returns the credit given (0..8).
int keystrokeCredit(uint32_t key);

// keystroke_credit_ticks applies the credit rule of keystrokeCredit for key
// with the given tick count, without reading the clock or touching the pool
// contents. Returns the credit given (0..8). keystrokeCredit calls it.
int keystroke_credit_ticks(uint32_t key, uint32_t ticks);

// trueRandRequest adds bits to the bits the next collection must gather.
void trueRandRequest(unsigned bits);

// random_collect_fn gathers keystrokes until trueRandBits reaches target
// (at most 12288): it prompts, reads keys and credits each through
// keystrokeCredit. Returns 0, or -1 when the bits could not be had.
using random_collect_fn = int (*)(unsigned target);

// random_set_collector installs fn as the keystroke collection that
// trueRandCollect calls (the program entry installs the terminal one of
// ui/console.h at start-up). Null: bits come from trueRandCreditFromOs.
void random_set_collector(random_collect_fn fn);

// random_clock_report_fn is told the measured timer resolution (microseconds
// per tick) once, when timerNoise has measured it.
using random_clock_report_fn = void (*)(uint32_t usec_per_tick);

// random_set_clock_report installs fn as that report (null: none).
void random_set_clock_report(random_clock_report_fn fn);

// trueRandCollect makes sure trueRandBits reaches min(bits + requested, 12288)
// and clears the requested bits. When more are needed it calls the installed
// collector, or without one trueRandCreditFromOs. Returns 0, or the
// collector's -1 when the bits could not be had.
int trueRandCollect(unsigned bits);

// trueRandCreditFromOs supplies the bits missing up to target (at most
// 12288) from the operating system's random source, crediting them (for runs
// without any terminal to type on). Returns 0, or -1 (nothing credited) when
// that source failed.
int trueRandCreditFromOs(unsigned target);

// trueRandConsume subtracts bits from trueRandBits. Stops the program with
// the assertion "trueRandBits >= count" when fewer were credited.
void trueRandConsume(unsigned bits);

// trueRandGetByte returns one true random pool byte, collecting first when
// bits were requested.
uint8_t trueRandGetByte();

// seedLoad keys the generator from the seed file (first 24 bytes; the rest is
// mixed into the pool), all bytes first encrypted with ctx when ctx is not
// null. Returns 0 (also when already seeded), or -1 when the file is missing
// or shorter than 24 bytes (nothing printed).
int seedLoad(cfb_context *ctx);

// seedCreate keys the generator from 24 true random bytes (encrypted with ctx
// first when ctx is not null).
void seedCreate(cfb_context *ctx);

// seededRandByte returns one generator byte, keying the generator first from
// the seed file or, when there is none, from 192 collected true random bits.
uint8_t seededRandByte();

// seedSave rewrites the seed file with 1560 generator bytes when the generator
// is seeded: with ctx encrypted through it (and remembered), without ctx in
// the clear unless it was already written through a context this run. The
// new file is written beside the old one and renamed over it (in place only
// when no file can be made beside it), with signals held meanwhile, so the
// seed file is never left short. Write errors are ignored (the old file
// stays).
void seedSave(cfb_context *ctx);

// randWriteFile creates or truncates path and writes count generator bytes to
// it (encrypted as one CFB stream with ctx when ctx is not null). Returns 0, or
// -1 when the file cannot be opened, a write is short or closing fails. The
// file is created with permission 0600.
int randWriteFile(const char *path, cfb_context *ctx, long count);
