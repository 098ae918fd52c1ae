#include "doshost/files/append_journal.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "doshost/calls/host_io.h"
#include "doshost/calls/unique_fd.h"
#include "doshost/files/dos_paths.h"
#include "doshost/files/safe_open.h"
#include "doshost/files/same_inode.h"

static constexpr char journalMagic[8] = {'Z', 'V', 'J', 'R', 'N', 'L', '3', '\n'};
// The same for a block that was written as it came.
static constexpr char streamedJournalMagic[8] = {'Z', 'V', 'J', 'R', 'N', 'L', '3', 'S'};
// The records of the version before, without the block's first bytes: a
// journal left by a run of it is still acted on.
static constexpr char olderJournalMagic[8] = {'Z', 'V', 'J', 'R', 'N', 'L', '2', '\n'};
static constexpr char olderStreamedJournalMagic[8] = {'Z', 'V', 'J', 'R', 'N', 'L', '2', 'S'};
// magic, sizeBefore, tailLength, prefixLength, prefixSum, blockLength, blockSum
static constexpr size_t olderHeadSize = 8 + 8 + 1 + 1 + 8 + 8 + 8;
// and then blockStartLength and the block's first bytes
static constexpr size_t journalHeadSize = olderHeadSize + 1 + journalBlockStartLength;
static_assert(maxJournalRecordSize == journalHeadSize + journalTailLength + 8);

std::string AppendJournalPath(const std::string& hostPath) { return hostPath + "-journal"; }

static void PutLittle(uint8_t* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

static uint64_t GetLittle(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

static void MixWord(uint64_t& hash, uint64_t word) {
  hash = (hash ^ word) * 0x100000001B3u;
  hash ^= hash >> 29;
}

// Read as little-endian words whatever the processor, so that a journal
// means the same on another machine (a directory copied there).
static void MixChunk(ContentSum& sum, const uint8_t* chunk) {
  uint64_t words[4];
  std::memcpy(words, chunk, sizeof words);
  for (int lane = 0; lane < 4; ++lane) {
    if constexpr (std::endian::native == std::endian::big) words[lane] = __builtin_bswap64(words[lane]);
    MixWord(sum.lanes[lane], words[lane]);
  }
}

// The same sum whatever pieces the bytes come in.
void AddToSum(ContentSum& sum, const uint8_t* bytes, size_t count) {
  constexpr size_t chunk = sizeof sum.pending;
  sum.length += count;
  size_t at = 0;
  if (sum.pendingCount > 0) {
    at = std::min(chunk - sum.pendingCount, count);
    if (at > 0) std::memcpy(sum.pending + sum.pendingCount, bytes, at);
    sum.pendingCount += static_cast<unsigned>(at);
    if (sum.pendingCount < chunk) return;
    MixChunk(sum, sum.pending);
    sum.pendingCount = 0;
  }
  for (; at + chunk <= count; at += chunk) MixChunk(sum, bytes + at);
  if (count > at) std::memcpy(sum.pending, bytes + at, count - at);
  sum.pendingCount = static_cast<unsigned>(count - at);
}

uint64_t FinishSum(ContentSum sum) {
  std::memset(sum.pending + sum.pendingCount, 0, sizeof sum.pending - sum.pendingCount);
  MixChunk(sum, sum.pending);
  uint64_t hash = sum.length;
  for (uint64_t lane : sum.lanes) MixWord(hash, lane);
  return hash;
}

uint64_t SumOf(const uint8_t* bytes, size_t count) {
  ContentSum sum;
  AddToSum(sum, bytes, count);
  return FinishSum(sum);
}

AppendJournal JournalBeforeBlock(off_t sizeBefore, const uint8_t* lastBytes, size_t lastLength, size_t tailLength) {
  AppendJournal journal;
  journal.sizeBefore = sizeBefore;
  journal.tailLength = tailLength;
  std::memcpy(journal.tail, lastBytes + lastLength - tailLength, tailLength);
  size_t beforeCut = lastLength - tailLength;
  journal.prefixLength = std::min(beforeCut, journalPrefixLength);
  journal.prefixSum = SumOf(lastBytes + beforeCut - journal.prefixLength, journal.prefixLength);
  return journal;
}

void NameBlock(AppendJournal& journal, uint64_t length, uint64_t sum) {
  journal.streamed = false;
  journal.blockLength = length;
  journal.blockSum = sum;
}

void NoteBlockStart(AppendJournal& journal, const uint8_t* bytes, size_t count) {
  journal.blockStartLength = std::min(count, journalBlockStartLength);
  std::memcpy(journal.blockStart, bytes, journal.blockStartLength);
}

size_t EncodeJournal(const AppendJournal& journal, uint8_t* out) {
  std::memcpy(out, journal.streamed ? streamedJournalMagic : journalMagic, sizeof journalMagic);
  PutLittle(out + 8, static_cast<uint64_t>(journal.sizeBefore), 8);
  out[16] = static_cast<uint8_t>(journal.tailLength);
  out[17] = static_cast<uint8_t>(journal.prefixLength);
  PutLittle(out + 18, journal.prefixSum, 8);
  PutLittle(out + 26, journal.blockLength, 8);
  PutLittle(out + 34, journal.blockSum, 8);
  out[olderHeadSize] = static_cast<uint8_t>(journal.blockStartLength);
  std::memset(out + olderHeadSize + 1, 0, journalBlockStartLength);
  std::memcpy(out + olderHeadSize + 1, journal.blockStart, journal.blockStartLength);
  std::memcpy(out + journalHeadSize, journal.tail, journal.tailLength);
  size_t length = journalHeadSize + journal.tailLength;
  PutLittle(out + length, SumOf(out, length), 8);
  return length + 8;
}

bool DecodeJournal(const uint8_t* in, size_t length, AppendJournal& journal) {
  if (length < olderHeadSize + 8) return false;
  journal = AppendJournal{};
  bool older = std::memcmp(in, olderJournalMagic, 8) == 0 || std::memcmp(in, olderStreamedJournalMagic, 8) == 0;
  journal.streamed = std::memcmp(in, streamedJournalMagic, 8) == 0 || std::memcmp(in, olderStreamedJournalMagic, 8) == 0;
  if (!older && !journal.streamed && std::memcmp(in, journalMagic, 8) != 0) return false;
  size_t headSize = older ? olderHeadSize : journalHeadSize;
  if (length < headSize + 8) return false;
  journal.sizeBefore = static_cast<off_t>(GetLittle(in + 8, 8));
  journal.tailLength = in[16];
  journal.prefixLength = in[17];
  journal.prefixSum = GetLittle(in + 18, 8);
  journal.blockLength = GetLittle(in + 26, 8);
  journal.blockSum = GetLittle(in + 34, 8);
  if (!older) {
    journal.blockStartLength = in[olderHeadSize];
    if (journal.blockStartLength > journalBlockStartLength) return false;
    std::memcpy(journal.blockStart, in + olderHeadSize + 1, journal.blockStartLength);
  }
  if (journal.tailLength > sizeof journal.tail || length != headSize + journal.tailLength + 8) return false;
  if (journal.prefixLength > journalPrefixLength || journal.sizeBefore < 0) return false;
  off_t cutAt = journal.sizeBefore - static_cast<off_t>(journal.tailLength);
  if (cutAt < static_cast<off_t>(journal.prefixLength)) return false;
  size_t body = headSize + journal.tailLength;
  if (GetLittle(in + body, 8) != SumOf(in, body)) return false;
  std::memcpy(journal.tail, in + headSize, journal.tailLength);
  return true;
}

HostFailure FlushDirectory(int dirFd, const std::string& shown, const Here& where) {
  int result = HostFsync(dirFd) == 0 ? 0 : errno;
  if (result == 0 || result == EINVAL || result == ENOTSUP) return NoFailure();
  return CallFailed("fsync", result, shown, where);
}

static std::string NameIn(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

HostFailure WriteAppendJournalAt(int dirFd, const std::string& name, const std::string& journalPath,
                                 const AppendJournal& journal, int& journalFd, const Here& where) {
  uint8_t bytes[maxJournalRecordSize];
  size_t length = EncodeJournal(journal, bytes);
  journalFd = -1;
  // Nobody else may read it (it holds the archive's last bytes) or put
  // another in its place unnoticed.
  int fd = HostOpenAt(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return CallFailed("open", errno, journalPath, where);
  journalFd = fd;
  ssize_t written = HostWrite(fd, bytes, length);
  if (written < 0) return CallFailed("write", errno, journalPath, where);
  if (static_cast<size_t>(written) < length) return CallFailed("write", ENOSPC, journalPath, where);
  // The data and its size; the name is made durable by the directory's flush.
  if (HostFdatasync(fd) != 0) return CallFailed("fdatasync", errno, journalPath, where);
  return FlushDirectory(dirFd, DirectoryOf(journalPath), where);
}

HostFailure WriteJournalAttribute(int fd, const std::string& hostPath, const AppendJournal& journal,
                                  const Here& where) {
  uint8_t bytes[maxJournalRecordSize];
  size_t length = EncodeJournal(journal, bytes);
  if (HostSetXattr(fd, journalAttributeName, bytes, length) != 0) return CallFailed("setxattr", errno, hostPath, where);
  if (HostFsync(fd) != 0) return CallFailed("fsync", errno, hostPath, where);
  return NoFailure();
}

bool PutBackTail(int fd, off_t sizeBefore, const uint8_t* tail, size_t tailLength) {
  off_t cutAt = sizeBefore - static_cast<off_t>(tailLength);
  if (HostTruncate(fd, cutAt) != 0) return false;
  ssize_t written = HostPwrite(fd, tail, tailLength, cutAt);
  if (written < 0 || static_cast<size_t>(written) < tailLength) return false;
  return HostFdatasync(fd) == 0 || errno == EINVAL;
}

// The checksum of count bytes of fd from offset; there is false when they
// are not all there.
static HostFailure SumOfRange(int fd, const std::string& hostPath, off_t offset, uint64_t count, bool& there,
                              uint64_t& result, const Here& where) {
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(count, 65536)) + 1);
  ContentSum sum;
  uint64_t done = 0;
  there = false;
  while (done < count) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(count - done, piece.size()));
    ssize_t got = HostPread(fd, piece.data(), want, offset + static_cast<off_t>(done));
    if (got < 0) return CallFailed("pread", errno, hostPath, where);
    if (got == 0) return NoFailure();
    AddToSum(sum, piece.data(), static_cast<size_t>(got));
    done += static_cast<uint64_t>(got);
  }
  result = FinishSum(sum);
  there = true;
  return NoFailure();
}

// Whether the bytes from the cut point can be the start of the journal's
// block: its first bytes, or zeros where a crash left a write undone (the
// size grew, the data never came). Anything else there is somebody else's.
// A record of the older version holds no first bytes: anything is its own.
static HostFailure StartsAsItsBlock(int fd, const std::string& hostPath, const AppendJournal& journal, off_t cutAt,
                                    uint64_t past, bool& its, const Here& where) {
  its = true;
  size_t count = static_cast<size_t>(std::min<uint64_t>(journal.blockStartLength, past));
  if (count == 0) return NoFailure();
  uint8_t bytes[journalBlockStartLength];
  ssize_t got = HostPread(fd, bytes, count, cutAt);
  if (got < 0) return CallFailed("pread", errno, hostPath, where);
  size_t seen = static_cast<size_t>(got);
  bool zeros = std::all_of(bytes, bytes + seen, [](uint8_t b) { return b == 0; });
  its = zeros || std::memcmp(bytes, journal.blockStart, seen) == 0;
  return NoFailure();
}

// The one durable journal is always that of the last run that changed the
// file: every run makes its own record durable under this name before its
// first change. So past the cut point lies this journal's block, whole, in
// part or torn (a crash may leave any of its writes out, half done or as
// zeros), never more than its length: a file that is longer holds the whole
// block with later runs' blocks after it (their journals went on removal) or
// is another file. The bytes before the cut point tell another file (a
// journal carried to it, the file replaced) from this one, and the block's
// first bytes tell its partial block from bytes another program appended
// after the run died.
HostFailure JudgeByJournal(int fd, const std::string& hostPath, const AppendJournal& journal, JournalVerdict& verdict,
                           const Here& where) {
  verdict = JournalVerdict::OtherFile;
  struct stat st;
  if (HostFstat(fd, &st) != 0) return CallFailed("fstat", errno, hostPath, where);
  off_t cutAt = journal.sizeBefore - static_cast<off_t>(journal.tailLength);
  if (st.st_size < cutAt) return NoFailure();
  uint64_t sum = 0;
  bool there = false;
  off_t prefixStart = cutAt - static_cast<off_t>(journal.prefixLength);
  HostFailure failure = SumOfRange(fd, hostPath, prefixStart, journal.prefixLength, there, sum, where);
  if (failure.Failed() || !there || sum != journal.prefixSum) return failure;
  uint64_t past = static_cast<uint64_t>(st.st_size - cutAt);
  bool its = true;
  // A streamed block's run had not reported success while its journal was
  // there: whatever lies past the cut point is that run's, unless it is
  // longer than its block could be or does not start as its block.
  if (journal.streamed) {
    bool longer = journal.blockLength != 0 && past > journal.blockLength;
    if (longer) return NoFailure();
    failure = StartsAsItsBlock(fd, hostPath, journal, cutAt, past, its, where);
    verdict = its ? JournalVerdict::BlockPartial : JournalVerdict::OthersBytes;
    return failure;
  }
  if (past < journal.blockLength) {
    failure = StartsAsItsBlock(fd, hostPath, journal, cutAt, past, its, where);
    verdict = its ? JournalVerdict::BlockPartial : JournalVerdict::OthersBytes;
    return failure;
  }
  failure = SumOfRange(fd, hostPath, cutAt, journal.blockLength, there, sum, where);
  if (failure.Failed() || !there) return failure;
  if (sum == journal.blockSum) {
    verdict = JournalVerdict::BlockWhole;
  } else if (past == journal.blockLength) {
    failure = StartsAsItsBlock(fd, hostPath, journal, cutAt, past, its, where);
    verdict = its ? JournalVerdict::BlockPartial : JournalVerdict::OthersBytes;
    return failure;
  }
  return NoFailure();
}

// Why what stands under the journal's name is not acted on; empty when it
// is this user's journal.
static std::string Untrusted(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (!S_ISREG(st.st_mode)) return "is no regular file";
  if (st.st_uid != geteuid()) return "belongs to another user";
  if (st.st_nlink != 1) return "has more than one name";
  if (st.st_size > static_cast<off_t>(maxJournalRecordSize)) return "is too large for a journal";
  return "";
}

// Cuts off what a dead run's block left (and puts its tail back) when the
// journal says so, flushed; note says why a journal changed nothing. The
// archive hostPath is open at fd; what names the journal.
static HostFailure ActOnJournal(int fd, const std::string& hostPath, const AppendJournal& journal,
                                const std::string& what, DeadJournals& found, const Here& where) {
  JournalVerdict verdict = JournalVerdict::OtherFile;
  HostFailure judged = JudgeByJournal(fd, hostPath, journal, verdict, where);
  if (judged.Failed()) return judged;
  if (verdict == JournalVerdict::OtherFile) {
    found.noteSubject = what;
    found.note = "speaks of another archive; the archive was left as it is";
  }
  if (verdict == JournalVerdict::OthersBytes) {
    found.noteSubject = what;
    found.note = "is a dead run's, but the bytes where its block began are not its block's (another program "
                 "wrote them), so they stay";
  }
  if (verdict != JournalVerdict::BlockPartial) return NoFailure();
  off_t cutAt = journal.sizeBefore - static_cast<off_t>(journal.tailLength);
  if (HostTruncate(fd, cutAt) != 0) return CallFailed("truncate", errno, hostPath, where);
  ssize_t written = HostPwrite(fd, journal.tail, journal.tailLength, cutAt);
  if (written < 0) return CallFailed("write", errno, hostPath, where);
  if (static_cast<size_t>(written) < journal.tailLength) return CallFailed("write", ENOSPC, hostPath, where);
  if (HostFdatasync(fd) != 0 && errno != EINVAL) return CallFailed("fdatasync", errno, hostPath, where);
  return NoFailure();
}

static HostFailure UndoFromJournalFile(int fd, const std::string& hostPath, int dirFd, const std::string& journalPath,
                                       DeadJournals& found, const Here& where) {
  const std::string name = NameIn(journalPath);
  struct stat named;
  if (HostFstatAt(dirFd, name.c_str(), &named, false) != 0)
    return errno == ENOENT ? NoFailure() : CallFailed("stat", errno, journalPath, where);
  found.refusal = Untrusted(named);
  if (!found.refusal.empty()) return NoFailure();
  // Never waits (a FIFO put there after the look), follows no link.
  int journalFd = HostOpenAt(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (journalFd < 0) {
    if (errno == ENOENT) return NoFailure();
    if (errno == ELOOP) found.refusal = "is a symbolic link";
    return found.refusal.empty() ? CallFailed("open", errno, journalPath, where) : NoFailure();
  }
  UniqueFd journalFile(journalFd);
  struct stat opened;
  if (HostFstat(journalFd, &opened) != 0) return CallFailed("fstat", errno, journalPath, where);
  found.refusal = Untrusted(opened);
  if (found.refusal.empty() && !SameInode(opened, named))
    found.refusal = "was replaced while it was read";
  if (!found.refusal.empty()) return NoFailure();
  uint8_t bytes[maxJournalRecordSize + 1];
  ssize_t got = HostPread(journalFd, bytes, sizeof bytes, 0);
  if (got < 0) return CallFailed("pread", errno, journalPath, where);
  journalFile.Reset();

  AppendJournal journal;
  // A damaged journal: its writer died while writing it, before the file was
  // touched (the journal is flushed before the first change).
  if (DecodeJournal(bytes, static_cast<size_t>(got), journal)) {
    HostFailure failure = ActOnJournal(fd, hostPath, journal, journalPath, found, where);
    if (failure.Failed()) return failure;
  }
  if (HostUnlinkAt(dirFd, name.c_str()) != 0)
    return errno == ENOENT ? NoFailure() : CallFailed("unlink", errno, journalPath, where);
  return FlushDirectory(dirFd, DirectoryOf(journalPath), where);
}

static HostFailure UndoFromJournalAttribute(int fd, const std::string& hostPath, DeadJournals& found,
                                            const Here& where) {
  uint8_t bytes[maxJournalRecordSize];
  ssize_t got = HostGetXattr(fd, journalAttributeName, bytes, sizeof bytes);
  if (got < 0) {
    if (errno == ENODATA) return NoFailure();
    if (errno == ENOTSUP || errno == EOPNOTSUPP) {
      found.attributesRefused = true;
      return NoFailure();
    }
    // Too long for a journal: not one of ours, and ours replaces it.
    if (errno != ERANGE) return CallFailed("getxattr", errno, hostPath, where);
  }
  // An attribute is set whole or not at all, so one that does not decode is
  // no journal of this program's: it is removed all the same.
  AppendJournal journal;
  if (got >= 0 && DecodeJournal(bytes, static_cast<size_t>(got), journal)) {
    std::string what = hostPath + " (its attribute " + journalAttributeName + ")";
    HostFailure failure = ActOnJournal(fd, hostPath, journal, what, found, where);
    if (failure.Failed()) return failure;
  }
  if (HostRemoveXattr(fd, journalAttributeName) != 0 && errno != ENODATA)
    return CallFailed("removexattr", errno, hostPath, where);
  if (HostFsync(fd) != 0 && errno != EINVAL) return CallFailed("fsync", errno, hostPath, where);
  return NoFailure();
}

// At most one of the two is a dead run's own (a copy may bring the other):
// every run removes both before it makes its own. Each removal is flushed
// before this run's first change: this run's own journal may be of the
// other kind and so would not take its place, and a dead record that came
// back after a crash would judge the file anew, with this run's block on it.
HostFailure UndoAppendFromJournals(int fd, const std::string& hostPath, int dirFd, const std::string& journalPath,
                                   DeadJournals& found, const Here& where) {
  found = DeadJournals{};
  HostFailure failure = UndoFromJournalFile(fd, hostPath, dirFd, journalPath, found, where);
  if (failure.Failed() || !found.refusal.empty()) return failure;
  return UndoFromJournalAttribute(fd, hostPath, found, where);
}
