// The error numbers, the failure report and the end of a program, for the
// code that needs all three.
#pragma once
#include "doshost/dos_errors.h"
#include "doshost/failure_report.h"
#include "doshost/program_end.h"
