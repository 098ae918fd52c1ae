// The baseline of ZVCONV's row: what dd does (bs=65536 count_bytes
// conv=fsync), into a temporary file that is then renamed over the old
// output, and the directory flushed: the least a program that replaces a
// file safely can do. Plain system calls only.
//
//   replace_baseline INPUT OUTPUT BYTES
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static char buffer[65536];

static int Fail(const char* what) {
  std::perror(what);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: replace_baseline INPUT OUTPUT BYTES\n", stderr);
    return 2;
  }
  long long left = std::atoll(argv[3]);
  char temporary[4096];
  std::snprintf(temporary, sizeof temporary, "%s.tmp", argv[2]);
  int in = open(argv[1], O_RDONLY);
  if (in < 0) return Fail(argv[1]);
  int out = open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0) return Fail(temporary);
  while (left > 0) {
    ssize_t got = read(in, buffer, left < static_cast<long long>(sizeof buffer) ? left : sizeof buffer);
    if (got <= 0) return Fail("read");
    if (write(out, buffer, static_cast<size_t>(got)) != got) return Fail("write");
    left -= got;
  }
  if (fsync(out) != 0 || close(out) != 0) return Fail("fsync");
  close(in);
  if (rename(temporary, argv[2]) != 0) return Fail("rename");
  char directory[4096];
  std::snprintf(directory, sizeof directory, "%s", argv[2]);
  char* slash = std::strrchr(directory, '/');
  if (slash == nullptr) {
    std::strcpy(directory, ".");
  } else {
    *slash = '\0';
  }
  int dir = open(directory, O_RDONLY | O_DIRECTORY);
  if (dir < 0 || fsync(dir) != 0) return Fail(directory);
  close(dir);
  return 0;
}
