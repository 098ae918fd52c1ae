// End-to-end checks of the programs' files; the terminal scenarios use tmux_harness.h.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

TEST(Programs, AreBuilt) {
  for (const char* name : {"zvconfig", "stowmail", "zvconv"}) {
    std::string path = std::string(BIN_DIR) + "/" + name;
    EXPECT_EQ(access(path.c_str(), X_OK), 0) << path;
  }
}
