// The floor of STOWMAIL's short append: the least a program can do for the
// same guarantee. It reads the block, opens and locks the archive, records
// where the block goes in the archive's attribute and flushes that (fsync),
// writes the block at the end and flushes it (fdatasync), then takes the
// record off: the calls and the two flushes of a STOWMAIL run, without its
// checks. Plain system calls only, linked as STOWMAIL is.
//
//   append_floor BLOCK ARCHIVE
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static char block[65536];

static int Fail(const char* what) {
  std::perror(what);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: append_floor BLOCK ARCHIVE\n", stderr);
    return 2;
  }
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(argv[1]);
  ssize_t got = read(in, block, sizeof block);
  if (got <= 0) return Fail("read");
  close(in);
  int archive = open(argv[2], O_RDWR | O_CLOEXEC);
  if (archive < 0) return Fail(argv[2]);
  struct stat st;
  if (flock(archive, LOCK_EX) != 0 || fstat(archive, &st) != 0) return Fail("flock");
  // Where the block goes and how long it is: enough to take it off again.
  long long journal[2] = {static_cast<long long>(st.st_size), static_cast<long long>(got)};
  if (fsetxattr(archive, "user.zv.journal", journal, sizeof journal, 0) != 0 || fsync(archive) != 0)
    return Fail("journal");
  if (pwrite(archive, block, static_cast<size_t>(got), st.st_size) != got || fdatasync(archive) != 0)
    return Fail("write");
  if (fremovexattr(archive, "user.zv.journal") != 0) return Fail("journal");
  return close(archive) == 0 ? 0 : Fail("close");
}
