// Signature cases through the program beyond the shared signing tests: a
// clear-signed message whose "Charset:" header value is longer than any
// character-set name (taken without conversion, still checked), and a
// clear-signed text edited after signing, whose bad signature ends the run
// with code 1 outside BATCHMODE while its text is still written.
#include <gtest/gtest.h>

#include <string>

#include "message/pk_support.h"

namespace {

class PkSignCasesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    give_keys(alice, ALICE, {});
    give_keys(bob, BOB, {&ALICE});
    alice.write("note", "Hello Bob\r\nsee you\r\n");
    e2e_result r = alice.run(with_pass({"-sat", "note"}, ALICE));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    clear = alice.read("note.asc");
  }
  e2e_sandbox alice, bob;
  std::string clear;
};

TEST_F(PkSignCasesE2E, OverlongCharsetHeaderIsNotApplied) {
  const size_t at = clear.find("\nCharset: ");
  ASSERT_NE(at, std::string::npos) << clear;
  const size_t end = clear.find('\n', at + 1);
  for (const std::string &value : {std::string(69, 'k'), std::string("unknown-set")}) {
    SCOPED_TRACE(value);
    std::string file = clear;
    file.replace(at + 10, end - at - 10, value);
    bob.write("in.asc", file);
    std::remove(bob.path("out").c_str());
    e2e_result res = bob.run({"in.asc", "-o", "out", "+batchmode"});
    EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
    EXPECT_TRUE(has(res.out, good_from(ALICE))) << res.out;
    EXPECT_EQ(bob.read("out"), "Hello Bob\nsee you\n");
  }
}

TEST_F(PkSignCasesE2E, EditedClearTextExitsWithOne) {
  std::string file = clear;
  const size_t at = file.find("see you");
  ASSERT_NE(at, std::string::npos);
  file[at] = 'S';
  bob.write("in.asc", file);
  e2e_result res = bob.run({"in.asc", "-o", "out"});
  EXPECT_EQ(res.exit_code, 1) << res.out << res.err;
  EXPECT_TRUE(has(res.out, bad_from(ALICE))) << res.out;
  EXPECT_EQ(bob.read("out"), "Hello Bob\nSee you\n") << "the data is written all the same";
}

}  // namespace
