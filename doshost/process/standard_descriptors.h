// Standard input, output and error at the start of a program.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// the first file a program opens never becomes its standard output (and the
// failure report never lands in ZV2.CFG or an archive). A program that cannot
// even do that ends at once with exit code 4 (too many open files).
void GuardStandardDescriptors();
