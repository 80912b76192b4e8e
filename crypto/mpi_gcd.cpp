// Greatest common divisor and modular inverse by Euclid's algorithm.
#include "crypto/mpi.h"
#include "crypto/wipe.h"

namespace {
struct euclid_scratch {
  unit x[MPI_MAX_WORK_UNITS];
  unit y[MPI_MAX_WORK_UNITS];
  unit t[MPI_MAX_WORK_UNITS];
  unit c0[MPI_MAX_WORK_UNITS];
  unit c1[MPI_MAX_WORK_UNITS];
  unit prod[MPI_MAX_WORK_UNITS];
  unit quot[MPI_MAX_WORK_UNITS];
};
euclid_scratch es;
}  // namespace

int mpi_gcd(unit *g, const unit *a, const unit *b) {
  mpi_copy(es.x, b);
  mpi_copy(es.y, a);
  while (!mpi_test_zero(es.y)) {
    mpi_remainder(es.t, es.x, es.y);
    mpi_copy(es.x, es.y);
    mpi_copy(es.y, es.t);
  }
  mpi_copy(g, es.x);
  secure_wipe(&es, sizeof es);
  return 0;
}

int mpi_inverse(unit *x, const unit *a, const unit *m) {
  if (mpi_test_zero(m)) {
    return -1;
  }
  // Remainders r[i-1] = es.x, r[i] = es.y; coefficients c[i-1] = es.c0,
  // c[i] = es.c1, kept in two's complement at the working precision.
  mpi_copy(es.x, m);
  mpi_copy(es.y, a);
  mpi_set(es.c0, 0);
  mpi_set(es.c1, 1);
  while (!mpi_test_zero(es.y)) {
    mpi_divide(es.t, es.quot, es.x, es.y);
    mpi_copy(es.x, es.y);
    mpi_copy(es.y, es.t);
    mpi_multiply(es.prod, es.quot, es.c1);
    mpi_sub(es.c0, es.prod, 0);
    // Rotate: c[i-1] <- c[i], c[i] <- c[i+1].
    mpi_copy(es.t, es.c0);
    mpi_copy(es.c0, es.c1);
    mpi_copy(es.c1, es.t);
  }
  mpi_copy(x, es.c0);
  if (x[working_precision - 1] & 0x8000) {
    mpi_add(x, m, 0);
  }
  secure_wipe(&es, sizeof es);
  return 0;
}
