// DOS path names on a Linux file system.
#pragma once
#include <string>
#include <string_view>

#include "doshost/errors/dos_errors.h"

// Turns a DOS path into a host path. Both '\' and '/' separate components;
// each existing component is looked up case-insensitively (an exact match
// wins, else the first case-insensitive match in byte order). "X:" maps to
// the directory named by DOSDRIVE_X. A last component that does not exist is
// kept as given, so a new file gets exactly that name.
// Returns ErrNone, or ErrPathNotFound (3) when a directory on the way is
// missing or is not a directory, the drive is not mapped, or a name is too
// long to be used whole (more than 255 bytes in a component).
// The exact name is always asked of the file system first. Otherwise a
// large directory is asked for each way of writing the name's letters, and
// any other is listed, at most once per run (its names are kept).
DosError ResolveDosPath(std::string_view dosPath, std::string& hostPath);

// Drops the kept directory listings (for tests that change a directory's
// names between runs in one process).
void ForgetDirectoryListings();

// The directory part of a host path: "." for a bare name, "/" for a name at
// the root.
std::string DirectoryOf(const std::string& path);
