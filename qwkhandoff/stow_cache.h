// What --stow's search for blocks already archived keeps between runs, so
// that a run reads only what the archive gained since the last one: for
// every block head the archive holds, a hash of the head and its offset,
// up to the size the archive had then.
//
// It is a cache, never the truth. A hit is still compared byte for byte
// with the archive; whatever makes it doubtful (another file, the archive
// shorter, its bytes at the start or just before the point it covers
// changed, the cache itself torn) sends the run through the whole archive
// as though there were none, and makes it anew. It is read and written
// under the archive's lock, and never flushed: a lost one costs one scan.
//
// It lives in the user's cache directory ($XDG_CACHE_HOME, or ~/.cache),
// in zelvane/, one file per archive named after the archive's device and
// inode; without either variable there is none.
#pragma once
#include <string>

#include "qwkhandoff/archived_blocks.h"

// As FindArchivedBlocks, through the cache where it can be trusted: 0, or
// the errno of the archive's call that failed. The cache's own failures
// are no failure of the search.
int FindArchivedBlocksCached(const std::string& hostPath, BlockSearch& search);
