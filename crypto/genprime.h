// Prime generation and RSA key-pair generation.
//
// Prime candidates come from true random bits (trueRandGetByte), are sieved
// with all primes below 8192 and then tested with four Fermat tests (bases 2,
// 3, 5 and 7). Progress is reported one character at a time to the installed
// progress sink: "." for every candidate that survives the sieve, "*" for
// every Fermat test passed and a space when a search ends.
#pragma once

#include <cstdint>

#include "crypto/mpi.h"
#include "crypto/rsa_key.h"

// small_primes holds the 1028 primes from 2 to 8191 in increasing order,
// followed by a 0 that ends the table.
extern const uint16_t small_primes[1029];

// genprime_set_progress installs fn as the progress sink (the program entry
// installs show_progress of ui/console.h, which writes to standard output).
// Null: progress is not shown.
using genprime_progress_fn = void (*)(char c);
void genprime_set_progress(genprime_progress_fn fn);

// genprime_byte_source is where make_prime draws its random bytes from:
// trueRandGetByte unless a test installs a deterministic source. Passing
// nullptr restores trueRandGetByte.
using genprime_byte_fn = uint8_t (*)();
void genprime_set_byte_source(genprime_byte_fn fn);

// probable_prime is true when b^(p-1) mod p = 1 for the bases 2, 3, 5 and 7,
// writing "*" for each base that passes.
bool probable_prime(const unit *p);

// make_prime sets p to a random prime of the given number of bits whose top
// two bits are set and which is 3 mod 4 (for tiny sizes, the smallest table
// prime at or above the random start). Returns 0; -13 when the search window
// held no candidate that survived the sieve; -14 when every candidate tested
// failed. The working precision is restored on return.
int make_prime(unit *p, int bits);

// rsa_make_keypair makes an RSA key of key_bits bits (clamped to 32 .. 8223)
// with p < q, n = p * q, e * d = 1 mod lcm(p-1, q-1) and u = p^-1 mod q, and
// prepares its secret part (dp, dq; has_secret). exponent_bits 0 means
// e = 17; otherwise the search for e starts at 2^(exponent_bits-1) + 1 (3 for
// 1 or 2 bits). Collects and consumes true random bits, stirs the pool
// afterwards, and self-tests the key by signing. Returns 0; -13 or -14 from
// make_prime; the codes of the RSA operations (crypto/rsa.h); -15 when the
// self-test gives back the wrong block. Leaves the working precision at the
// key's size. The record is overwritten; it is wiped when it is destroyed.
int rsa_make_keypair(rsa_key &key, int key_bits, int exponent_bits);
