// The table of exit hooks: a hook past its end ends the program at once
// rather than being left out.
#include <gtest/gtest.h>

#include <utility>

#include "doshost/process/program_end.h"

namespace {

template <int N>
void Hook(void*) {}

template <int... N>
void AddHooks(std::integer_sequence<int, N...>) {
  (AddExitHook(Hook<N>, nullptr), ...);
}

TEST(ExitHooksDeathTest, AHookPastTheTablesEndFailsLoudly) {
  EXPECT_DEATH((RunExitHooks(), AddHooks(std::make_integer_sequence<int, 17>{})), "more hooks than the table holds");
}

TEST(ExitHooks, SixteenFitAndRunOnceEach) {
  static int runs = 0;
  struct Counting {
    static void Run(void*) { ++runs; }
  };
  RunExitHooks();  // an empty table to start with
  AddHooks(std::make_integer_sequence<int, 15>{});
  AddExitHook(Counting::Run, nullptr);
  AddExitHook(Counting::Run, nullptr);  // the same hook twice is one hook
  RunExitHooks();
  RunExitHooks();
  EXPECT_EQ(runs, 1);
}

// A hook is given what it was added with; one function with two contexts is
// two hooks, each removed on its own.
TEST(ExitHooks, EachRunsWithItsOwnContext) {
  struct Counter {
    static void Add(void* context) { ++*static_cast<int*>(context); }
  };
  int first = 0, second = 0, removed = 0;
  RunExitHooks();
  AddExitHook(Counter::Add, &first);
  AddExitHook(Counter::Add, &second);
  AddExitHook(Counter::Add, &second);  // the same pair is one hook
  AddExitHook(Counter::Add, &removed);
  RemoveExitHook(Counter::Add, &removed);
  RunExitHooks();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(removed, 0);
}

}  // namespace
