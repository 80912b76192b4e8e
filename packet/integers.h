// Integers and key IDs in packets: conversion between the file form of a
// multiprecision integer (2-byte big-endian bit count, then the magnitude
// most significant byte first) and the integers of crypto/mpi.h, reading and
// writing them on streams, the running checksum over secret components and
// the key ID of a modulus.
#pragma once

#include <cstdint>
#include <cstdio>

#include "crypto/mpi.h"

struct cfb_context;

// mpi_checksum accumulates, modulo 65536, the byte sum of the file form (bit
// count and plaintext magnitude) of every integer read or written.
extern uint16_t mpi_checksum;

// read_mpi reads one integer from f into r (r is zeroed first). With
// adjust_precision set and a nonzero bit count, working_precision becomes the
// integer's size in units (more than 8224 bits fail). With a CFB context the
// magnitude bytes are decrypted (after a resync). Returns the bit count, or -1
// on a short file, an integer too large for the working precision, or more
// than 8224 bits when adjusting.
int read_mpi(unit *r, FILE *f, bool adjust_precision, cfb_context *cfb);

// write_mpi writes the file form of r to f, encrypting the magnitude with the
// CFB context when one is given (after a resync). Returns 0, or -1 on a write
// error.
int write_mpi(const unit *r, FILE *f, cfb_context *cfb);

// mpi_to_external writes the file form of r into buf (which needs 2 +
// MAX_BYTE_PRECISION bytes) and returns the number of magnitude bytes.
int mpi_to_external(uint8_t *buf, const unit *r);

// mpi_from_external reads the file form at buf into r. Returns the number of
// units used, or -1 when the magnitude does not fit the working precision.
int mpi_from_external(unit *r, const uint8_t *buf);

// keyid_from_modulus stores the key ID of modulus n: the last 8 bytes of its
// file form (fewer significant bytes are padded with zeros in front).
void keyid_from_modulus(uint8_t out_keyid[8], const unit *n);
