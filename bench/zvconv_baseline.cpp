// The least a converter can do with ZV.CFG: one read of a 62-byte record and
// one write of a 110-byte record per record, straight system calls, in the
// current directory like ZVCONV. What ZVCONV spends beyond this is its own.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int main() {
  int in = open("ZV.CFG", O_RDWR | O_CLOEXEC);
  if (in < 0) {
    std::perror("ZV.CFG");
    return 2;
  }
  int out = open("ZV2.CFG", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    std::perror("ZV2.CFG");
    return 5;
  }
  unsigned char legacy[62];
  unsigned char record[110] = {};
  for (;;) {
    ssize_t got = read(in, legacy, sizeof legacy);
    if (got == 0) break;
    if (got != static_cast<ssize_t>(sizeof legacy)) return 100;
    std::memcpy(record, legacy, sizeof legacy);
    if (write(out, record, sizeof record) != static_cast<ssize_t>(sizeof record)) return 101;
  }
  close(out);
  close(in);
  return 0;
}
