#include "qwkhandoff/stow_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "doshost/calls/host_io.h"

namespace {

constexpr char cacheMagic[8] = {'Z', 'V', 'S', 'K', 'I', 'P', '0', '1'};
// The longest head StowedBlockOf makes is 226 bytes: every head up to this
// length is kept, whatever this run looks for, so that a later run finds
// its own.
constexpr size_t keptHeadLength = 256;
// How much of the archive must be as it was: its start, and the bytes just
// before the point the cache covers (where a cut and a new append show).
constexpr size_t firstBytes = 4096;
constexpr size_t lastBytes = 65536;
constexpr size_t pieceSize = 4u << 20;
constexpr size_t entriesAtOnce = 4096;      // written a call
constexpr size_t entriesReadAtOnce = 65536;  // read a call: 1 MiB
constexpr uint64_t sumStart = 0x243F6A8885A308D3ull;

// The cache file: this header, then count entries. Native byte order: the
// cache is this machine's alone.
struct CacheHeader {
  char magic[8];
  uint64_t device;
  uint64_t inode;
  uint64_t covered;     // the archive's size when it was written
  uint64_t count;       // the entries after the header
  uint64_t firstSum;    // of the archive's first bytes
  uint64_t lastSum;     // of the bytes just before covered
  uint64_t entriesSum;  // of every entry, in order (EntriesSum's two
  uint64_t entriesRun;  // running totals)
  uint64_t headerSum;   // of everything above
};

struct CacheEntry {
  uint64_t headHash;
  uint64_t offset;  // in the archive, of the head's first byte
};

uint64_t Mix(uint64_t sum, uint64_t word) {
  sum = (sum ^ word) * 0x9E3779B97F4A7C15ull;
  return sum ^ (sum >> 31);
}

uint64_t SumOf(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint64_t sum = Mix(sumStart, size);
  size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + at, 8);
    sum = Mix(sum, word);
  }
  if (at < size) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + at, size - at);
    sum = Mix(sum, word);
  }
  return sum;
}

// Of the entries, in order: two running totals of their words (as
// Fletcher's sum), cheap enough for millions of entries and changed by any
// entry torn, zeroed or out of place.
struct EntriesSum {
  uint64_t total = sumStart;
  uint64_t run = 0;
  void Add(const CacheEntry& entry) {
    total += entry.headHash;
    run += total;
    total += entry.offset;
    run += total;
  }
  bool operator==(const EntriesSum&) const = default;
};

uint64_t HeaderSum(const CacheHeader& header) { return SumOf(&header, offsetof(CacheHeader, headerSum)); }

// A block's head: its first four lines.
std::string_view HeadOf(const std::string& block) {
  size_t at = 0;
  for (int line = 0; line < 4; ++line) at = block.find("\r\n", at) + 2;
  return std::string_view(block).substr(0, at);
}

// The sum of count bytes of fd at offset; false when they cannot be read.
bool SumAt(int fd, uint64_t offset, size_t count, uint64_t& sum) {
  std::vector<char> bytes(count);
  if (HostPread(fd, bytes.data(), count, static_cast<off_t>(offset)) != static_cast<ssize_t>(count)) return false;
  sum = SumOf(bytes.data(), count);
  return true;
}

// The directory of the caches, made where it is missing; -1 when there is
// none to use. Another user's directory is not ours to trust or to fill.
int OpenCacheDirectory() {
  std::string base;
  const char* cacheHome = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (cacheHome != nullptr && cacheHome[0] == '/') {
    base = cacheHome;
  } else if (home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    return -1;
  }
  int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = HostOpen((base + "/zelvane").c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    HostMakeDirAt(AT_FDCWD, base.c_str(), 0700);
    HostMakeDirAt(AT_FDCWD, (base + "/zelvane").c_str(), 0700);
    fd = HostOpen((base + "/zelvane").c_str(), flags);
  }
  if (fd < 0) return -1;
  struct stat info {};
  if (HostFstat(fd, &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 022) != 0) {
    HostClose(fd);
    return -1;
  }
  return fd;
}

// The cache file of the archive (device and inode as in info), made empty
// where there is none; -1 when there is none to use.
int OpenCacheFile(const struct stat& archive) {
  int directory = OpenCacheDirectory();
  if (directory < 0) return -1;
  char name[64];
  std::snprintf(name, sizeof name, "stow-%llx-%llx", static_cast<unsigned long long>(archive.st_dev),
                static_cast<unsigned long long>(archive.st_ino));
  int fd = HostOpenAt(directory, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  HostClose(directory);
  if (fd < 0) return -1;
  struct stat info {};
  if (HostFstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    HostClose(fd);
    return -1;
  }
  return fd;
}

// Whether the header is whole and the archive is the one it was written
// for, at least as long, with the same bytes where they are compared.
bool Trusted(int archive, const struct stat& info, const CacheHeader& header) {
  if (std::memcmp(header.magic, cacheMagic, sizeof cacheMagic) != 0 || header.headerSum != HeaderSum(header)) {
    return false;
  }
  if (header.device != static_cast<uint64_t>(info.st_dev) || header.inode != static_cast<uint64_t>(info.st_ino) ||
      header.covered > static_cast<uint64_t>(info.st_size)) {
    return false;
  }
  size_t last = static_cast<size_t>(std::min<uint64_t>(lastBytes, header.covered));
  uint64_t sum = 0;
  return SumAt(archive, 0, static_cast<size_t>(std::min<uint64_t>(firstBytes, header.covered)), sum) &&
         sum == header.firstSum && SumAt(archive, header.covered - last, last, sum) && sum == header.lastSum;
}

// The blocks looked for whose head the cache names, each compared byte for
// byte with the archive where the cache says it starts; false when the
// entries are not those the header was written with.
bool LookUp(int archive, int cache, const CacheHeader& header, BlockSearch& search) {
  std::unordered_map<uint64_t, std::vector<size_t>> byHash;
  // One bit for each hash's low bits, at least 64 bits a block: most
  // entries are passed over on one test of it.
  size_t filterBits = 4096;
  while (filterBits < 64 * search.blocks.size()) filterBits *= 2;
  std::vector<uint64_t> filter(filterBits / 64);
  for (size_t i = 0; i < search.blocks.size(); ++i) {
    std::string_view head = HeadOf(search.blocks[i]);
    uint64_t hash = SumOf(head.data(), head.size());
    byHash[hash].push_back(i);
    filter[(hash & (filterBits - 1)) / 64] |= uint64_t{1} << (hash % 64);
  }
  std::vector<CacheEntry> entries(entriesReadAtOnce);
  std::string bytes;
  EntriesSum sum;
  for (uint64_t done = 0; done < header.count;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(entriesReadAtOnce, header.count - done));
    ssize_t want = static_cast<ssize_t>(n * sizeof(CacheEntry));
    if (HostPread(cache, entries.data(), n * sizeof(CacheEntry),
                  static_cast<off_t>(sizeof(CacheHeader) + done * sizeof(CacheEntry))) != want) {
      return false;
    }
    for (size_t k = 0; k < n; ++k) {
      sum.Add(entries[k]);
      uint64_t hash = entries[k].headHash;
      if ((filter[(hash & (filterBits - 1)) / 64] >> (hash % 64) & 1) == 0) continue;
      auto hit = byHash.find(entries[k].headHash);
      if (hit == byHash.end()) continue;
      for (size_t block : hit->second) {
        const std::string& text = search.blocks[block];
        if (search.found[block]) continue;
        bytes.resize(text.size());
        ssize_t got = HostPread(archive, bytes.data(), text.size(), static_cast<off_t>(entries[k].offset));
        search.found[block] = got == static_cast<ssize_t>(text.size()) && bytes == text;
      }
    }
    done += n;
  }
  return sum == EntriesSum{header.entriesSum, header.entriesRun};
}

// The entries the scan finds, written after the header's count as they
// come; writing stops at the first failure, and the header then stays as
// it was.
struct CacheWriter {
  int fd = -1;
  uint64_t count = 0;
  EntriesSum sum;
  std::vector<CacheEntry> pending;

  void Add(std::string_view head, uint64_t offset) {
    if (fd < 0) return;
    CacheEntry entry{SumOf(head.data(), head.size()), offset};
    pending.push_back(entry);
    sum.Add(entry);
    if (pending.size() == entriesAtOnce) Flush();
  }
  void Flush() {
    if (fd < 0 || pending.empty()) return;
    size_t size = pending.size() * sizeof(CacheEntry);
    off_t at = static_cast<off_t>(sizeof(CacheHeader) + count * sizeof(CacheEntry));
    if (HostPwrite(fd, pending.data(), size, at) != static_cast<ssize_t>(size)) fd = -1;
    count += pending.size();
    pending.clear();
  }
};

// The archive from offset from to its size, through the block scan (which
// also tells the writer of every head whose line of '-' ends after from);
// the offset it read to in scannedTo. 0, or the errno of the read.
int ScanFrom(int archive, uint64_t size, uint64_t from, BlockScan& scan, uint64_t& scannedTo) {
  // The bytes before from that a head just after it needs are read again.
  uint64_t at = from > blockSearchOverlap ? from - blockSearchOverlap : 0;
  scan.lookedTo = from;
  std::vector<char> buffer(blockSearchOverlap + pieceSize);
  size_t kept = 0;
  uint64_t bufferOffset = at;
  while (at < size) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(pieceSize, size - at));
    ssize_t got = HostPread(archive, buffer.data() + kept, want, static_cast<off_t>(at));
    if (got < 0) return errno;
    if (got == 0) break;
    at += static_cast<uint64_t>(got);
    size_t filled = kept + static_cast<size_t>(got);
    ScanArchivePiece(scan, std::string_view(buffer.data(), filled), bufferOffset);
    kept = std::min(filled, blockSearchOverlap);
    bufferOffset += filled - kept;
    std::memmove(buffer.data(), buffer.data() + filled - kept, kept);
  }
  scannedTo = std::max(at, from);
  return 0;
}

int Search(int archive, const struct stat& info, int cache, BlockSearch& search) {
  BlockScan scan;
  StartBlockScan(scan, search);
  scan.longestHead = std::max(scan.longestHead, keptHeadLength);
  CacheHeader header{};
  bool usable = cache >= 0 && HostPread(cache, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                Trusted(archive, info, header) && LookUp(archive, cache, header, search);
  CacheWriter writer;
  writer.fd = cache;
  uint64_t from = 0;
  if (usable) {
    from = header.covered;
    writer.count = header.count;
    writer.sum = EntriesSum{header.entriesSum, header.entriesRun};
  } else {
    // From the start, as though there were no cache.
    search.found.assign(search.blocks.size(), false);
    std::memcpy(header.magic, cacheMagic, sizeof cacheMagic);
    header.device = static_cast<uint64_t>(info.st_dev);
    header.inode = static_cast<uint64_t>(info.st_ino);
  }
  if (cache >= 0) scan.onHead = [&writer](std::string_view head, uint64_t offset) { writer.Add(head, offset); };
  uint64_t scannedTo = 0;
  int fault = ScanFrom(archive, static_cast<uint64_t>(info.st_size), from, scan, scannedTo);
  if (fault != 0 || cache < 0 || (usable && scannedTo == header.covered)) return fault;
  writer.Flush();
  if (writer.fd < 0) return 0;
  if (!usable) HostTruncate(cache, static_cast<off_t>(sizeof(CacheHeader) + writer.count * sizeof(CacheEntry)));
  header.covered = scannedTo;
  header.count = writer.count;
  header.entriesSum = writer.sum.total;
  header.entriesRun = writer.sum.run;
  size_t last = static_cast<size_t>(std::min<uint64_t>(lastBytes, scannedTo));
  if (!SumAt(archive, 0, static_cast<size_t>(std::min<uint64_t>(firstBytes, scannedTo)), header.firstSum) ||
      !SumAt(archive, scannedTo - last, last, header.lastSum)) {
    return 0;
  }
  header.headerSum = HeaderSum(header);
  HostPwrite(cache, &header, sizeof header, 0);
  return 0;
}

}  // namespace

int FindArchivedBlocksCached(const std::string& hostPath, BlockSearch& search) {
  if (search.blocks.empty()) return FindArchivedBlocks(hostPath, search);
  int archive = OpenArchiveForReading(hostPath);
  if (archive < 0) {
    if (errno != ENOENT) return errno;
    search.found.assign(search.blocks.size(), false);
    return 0;
  }
  // Without the lock at once (a STOWMAIL run is appending) the archive is
  // read whole and the cache left alone.
  bool locked = HostFlock(archive, LOCK_EX | LOCK_NB) == 0;
  struct stat info {};
  if (HostFstat(archive, &info) != 0) {
    int fault = errno;
    HostClose(archive);
    return fault;
  }
  int cache = locked ? OpenCacheFile(info) : -1;
  int fault = Search(archive, info, cache, search);
  if (cache >= 0) HostClose(cache);
  HostClose(archive);
  return fault;
}
