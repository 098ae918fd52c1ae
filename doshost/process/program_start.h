// What every program does first, before its own code: standard descriptors
// that are safe to write to, its arguments, and the ending signals handled.
#pragma once

void StartProgram(int argc, char** argv);
