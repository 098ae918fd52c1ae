#include "doshost/files/file_identity.h"

#include <cerrno>
#include <sys/stat.h>

#include "doshost/files/dos_paths.h"
#include "doshost/files/file_failures.h"
#include "doshost/calls/host_io.h"

static FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity identity;
  identity.exists = true;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.size = st.st_size;
  // Seconds and nanoseconds in one number: 5 s and 20 ns give 5000000020.
  identity.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return identity;
}

FileIdentity IdentityOfOpenFile(int fd, std::string_view name, const Here& where) {
  struct stat st;
  if (HostFstat(fd, &st) != 0) ReportFailure(CallFailedOn("fstat", errno, name, where));
  return IdentityOf(st);
}

FileIdentity IdentityOfName(std::string_view name, const Here& where) {
  std::string hostPath;
  if (name.empty() || ResolveDosPath(name, hostPath) != 0) return FileIdentity{};
  struct stat st;
  if (HostStat(hostPath.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileIdentity{};
    ReportFailure(CallFailed("stat", errno, hostPath, where));
  }
  return IdentityOf(st);
}

bool NameIsTaken(std::string_view name) {
  std::string hostPath;
  // In doubt the name counts as taken, the opposite of IdentityOfName, which treats a name that
  // cannot be resolved as a missing file.
  if (name.empty() || ResolveDosPath(name, hostPath) != 0) return true;
  struct stat st;
  if (HostStat(hostPath.c_str(), &st, false) == 0) return true;
  return errno != ENOENT;
}

bool SameFileState(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists != b.exists) return false;
  // Two missing files are equal; their other fields say nothing.
  if (!a.exists) return true;
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedNs == b.modifiedNs;
}

