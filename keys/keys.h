// Keyrings and keys: one include for the records (keyring.h), key lookup
// (lookup.h), listings and fingerprints (listing.h), and the key display and
// user lookup (keymaint.h).
#pragma once

#include "keys/keymaint.h"
#include "keys/keyring.h"
#include "keys/listing.h"
#include "keys/lookup.h"
