// Ending a program in-process: the final exit throws ProgramEnded instead, so
// a test sees the exit code and goes on.
#pragma once
#include "doshost/errors/dos_errors.h"
#include "doshost/process/failure_report.h"
#include "doshost/process/program_end.h"

struct ProgramEnded {
  int code;
};

[[noreturn]] inline void ThrowProgramEnded(int code) { throw ProgramEnded{code}; }

// For its lifetime every end of the program throws ProgramEnded.
class EndsByThrowing {
 public:
  EndsByThrowing() { SetExitHandler(ThrowProgramEnded); }
  ~EndsByThrowing() { SetExitHandler(nullptr); }
  EndsByThrowing(const EndsByThrowing&) = delete;
  EndsByThrowing& operator=(const EndsByThrowing&) = delete;
};

// The exit code with which body ends the program, or -1 when it returns.
template <typename Body>
int EndCode(Body body) {
  EndsByThrowing throwing;
  try {
    body();
  } catch (const ProgramEnded& ended) {
    return ended.code;
  }
  return -1;
}
