// Lines copied from one text file's buffer straight into another's.
#pragma once
#include <cstddef>

#include "doshost/files/locked_append.h"
#include "doshost/files/text_file.h"

// Reads lineCount lines of from as ReadTextLine does and writes each, with a
// line end, to to: the same bytes and the same writes, with no copy between.
void CopyTextLines(TextFile& from, TextFile& to, long lineCount, size_t maxLength, const Here& where = Here::current());
// The same into the block of a locked append.
void CopyTextLines(TextFile& from, LockedAppend& to, long lineCount, size_t maxLength,
                   const Here& where = Here::current());
