// Wiping of secrets: the one audited wipe, a wipe-on-destroy buffer and a
// constant-time comparison. Everything that holds a pass phrase, key,
// session key or decrypted data uses these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// secure_wipe overwrites n bytes at p with zeros in a way the compiler may not
// remove. p may be null when n is 0.
void secure_wipe(void *p, size_t n);

// const_time_eq compares n bytes of a and b in time independent of their
// contents. Returns true when they are equal.
bool const_time_eq(const void *a, const void *b, size_t n);

// secret_buf is a fixed-size, zero-initialised, move-only byte buffer whose
// contents are wiped when it is destroyed.
class secret_buf {
 public:
  explicit secret_buf(size_t n) : p_(new uint8_t[n]()), n_(n) {}
  ~secret_buf() {
    if (p_) {
      secure_wipe(p_.get(), n_);
    }
  }
  secret_buf(secret_buf &&) = default;
  secret_buf &operator=(secret_buf &&) = delete;
  secret_buf(const secret_buf &) = delete;
  secret_buf &operator=(const secret_buf &) = delete;
  uint8_t *data() { return p_.get(); }
  const uint8_t *data() const { return p_.get(); }
  size_t size() const { return n_; }
  void wipe() { secure_wipe(p_.get(), n_); }

 private:
  std::unique_ptr<uint8_t[]> p_;
  size_t n_;
};

// wipe_guard wipes an object (typically a stack array or context struct) when
// it goes out of scope, so every return path clears it.
template <typename T>
class wipe_guard {
 public:
  explicit wipe_guard(T &obj) : obj_(obj) {}
  ~wipe_guard() { secure_wipe(&obj_, sizeof(T)); }
  wipe_guard(const wipe_guard &) = delete;
  wipe_guard &operator=(const wipe_guard &) = delete;

 private:
  T &obj_;
};
