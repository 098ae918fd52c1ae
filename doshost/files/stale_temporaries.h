// The temporary files a replacement names beside its target
// ("BASE.PID-N.tmp"), and the sweep of those that killed runs left.
#pragma once
#include <string>

std::string TemporaryNameFor(const std::string& base, unsigned attempt);

// Removes the temporary files of base in the directory open at dirFd whose
// run is gone. Only a help: a directory that cannot be listed keeps them.
void RemoveStaleTemporaries(int dirFd, const std::string& base);
