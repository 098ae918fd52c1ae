// ConsoleInit takes the backend from the opener the program hands it: what
// the opener gives is the console, and a refusal ends only a full-screen
// program.
#include <gtest/gtest.h>

#include <errno.h>  // program_invocation_short_name

#include <string>

#include "conkit/console.h"
#include "doshost/console/console_backend.h"
#include "doshost/console/null_console.h"
#include "tests/support/ends_by_throwing.h"
#include "tests/support/test_console.h"

namespace {

// What the opener under test was asked, and what it answers.
struct OpenerScript {
  int calls = 0;
  ConsoleMode mode = ConsoleMode::InPlace;
  ConsoleBackend* answer = nullptr;
  std::string refusal;
};
OpenerScript script;

HostFailure ScriptedOpener(ConsoleMode mode, ConsoleBackend*& backend) {
  ++script.calls;
  script.mode = mode;
  // The answer is stored before the refusal is looked at, so a script that only sets a refusal
  // hands back a null backend with it.
  backend = script.answer;
  if (script.refusal.empty()) return NoFailure();
  return Refused(ErrGeneralFailure, "", script.refusal);
}

class ConsoleInitTest : public testing::Test {
 protected:
  TestConsole console;
  // The script is a global that the opener writes to, so counts and refusals of one test would
  // otherwise reach the next.
  void SetUp() override { script = OpenerScript{}; }
  // consoleBackend may point at this fixture's own console, which is destroyed with it; this moves
  // the pointer to the static test console.
  void TearDown() override { UseTestConsole(); }
};

TEST_F(ConsoleInitTest, TheOpenersBackendIsTheConsole) {
  for (ConsoleMode mode : {ConsoleMode::InPlace, ConsoleMode::FullScreen}) {
    // Sets the call count back to 0, without which the second mode would find 2 calls instead of
    // 1.
    script = OpenerScript{};
    script.answer = &console;
    console.keys.push_back(PcKey{'k', 0});
    ConsoleInit(mode, ScriptedOpener);
    EXPECT_EQ(script.calls, 1);
    EXPECT_EQ(script.mode, mode);
    EXPECT_EQ(consoleBackend, &console);
    // The keys come from it.
    EXPECT_TRUE(ConsoleKeyWaiting());
    EXPECT_EQ(ConsoleReadChar(), 'k');
  }
}

TEST_F(ConsoleInitTest, ARefusalEndsAFullScreenProgramWithItsReason) {
  script.refusal = "no terminal here";
  testing::internal::CaptureStderr();
  int code = EndCode([] { ConsoleInit(ConsoleMode::FullScreen, ScriptedOpener); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, std::string(program_invocation_short_name) + ": no terminal here\n");
}

TEST_F(ConsoleInitTest, ARefusalLeavesAnInPlaceProgramTheNullConsole) {
  script.refusal = "no terminal here";
  testing::internal::CaptureStderr();
  int code = EndCode([] { ConsoleInit(ConsoleMode::InPlace, ScriptedOpener); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Here -1 stands for a ConsoleInit that came back to its caller, against the 1 of the
  // full-screen refusal above.
  EXPECT_EQ(code, -1);
  EXPECT_EQ(consoleBackend, NullConsole());
}

TEST_F(ConsoleInitTest, TheNoTerminalOpenerRefusesOnlyFullScreen) {
  ConsoleBackend* backend = nullptr;
  HostFailure inPlace = OpenNoTerminalConsole(ConsoleMode::InPlace, backend);
  EXPECT_EQ(backend, NullConsole());
  EXPECT_FALSE(inPlace.Failed());
  EXPECT_EQ(inPlace.found, "");
  HostFailure fullScreen = OpenNoTerminalConsole(ConsoleMode::FullScreen, backend);
  // The backend still held the null console from the first call, so a null pointer here shows that
  // the refusing opener overwrote it.
  EXPECT_EQ(backend, nullptr);
  EXPECT_TRUE(fullScreen.Failed());
  EXPECT_EQ(fullScreen.found, "This program needs a terminal to run in.");
}

}  // namespace
