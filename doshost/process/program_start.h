// What every program does first, before its own code: standard descriptors
// that are safe to write to, and its arguments. The ending signals are
// handled (InstallEndingSignalHandlers) once the options are answered, as
// only a run that changes files or the terminal needs them.
#pragma once

void StartProgram(int argc, char** argv);
