// Test helper for the program's keystroke collection on a pseudo-terminal.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/pty.h"

// type_until_enough waits for the request for random keystrokes ("We need
// to generate ..."), then types distinct keys, 10 ms apart, until the
// collector says "Enough, thank you.".
inline ::testing::AssertionResult type_until_enough(pty_session &s) {
  ::testing::AssertionResult r = s.expect("We need to generate", 20000);
  if (!r) {
    return r;
  }
  const std::string keys = "qwertyuiopasdfghjklzxcvbnm1234567890";
  for (int round = 0; round < 60; round++) {
    if (s.rest().find("Enough, thank you.") != std::string::npos) {
      return ::testing::AssertionSuccess();
    }
    s.type(keys, 10);
    s.drain(50);
  }
  return s.expect("Enough, thank you.", 100);
}
