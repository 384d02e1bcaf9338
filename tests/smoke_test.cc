/*
 * Runs the translator on an empty input, a single line and the bundled example, and has real
 * compilers accept the generated code.
 */
#include <gtest/gtest.h>

#include "test_util.h"

namespace zel2c::test {

TEST(Smoke, EmptyInputIsPrologueAndEpilogue) {
  EXPECT_EQ((Result{Prologue("(stdin)") + Epilogue("_stdin_"), "", 0}), RunZel2c({}));
  ExpectCompiles(Prologue("(stdin)") + Epilogue("_stdin_"));
  ExpectCompiles(Prologue("(stdin)", true) + Epilogue("_stdin_", "", true), true);
  EXPECT_EQ((Result{Prologue("(stdin)") + "int x;\n" + Epilogue("_stdin_"), "", 0}),
            RunZel2cExecutable({}, "int x;\n"));
}

// The README's example, as a user first runs it.
TEST(Smoke, BundledExampleCompilesAsCAndCxx) {
  Result r = RunZel2cExecutable({TESTS_DIR "/../examples/hello.c"});
  // Stops here on failure, so the translator's own stderr is shown before any compiler complaint.
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  ExpectCompiles(r.out);
}

}  // namespace zel2c::test
