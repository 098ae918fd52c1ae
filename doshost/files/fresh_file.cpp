#include "doshost/files/fresh_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "doshost/calls/host_io.h"
#include "doshost/calls/unique_fd.h"
#include "doshost/files/safe_open.h"
#include "doshost/files/unnamed_file.h"

HostFailure WriteFreshFile(const std::string& dir, const std::string& name, std::string_view bytes, const Here& where,
                           mode_t mode) {
  UniqueFd dirFd;
  HostFailure dirOpened = OpenDirectoryPath(dir, dirFd, where);
  if (dirOpened.Failed()) return dirOpened;
  const std::string path = dir + "/" + name;
  bool named = false;
  UniqueFd fd;
  HostFailure unnamed = OpenUnnamedFile(dirFd.Get(), mode, "open", path, fd, where);
  if (unnamed.Failed()) return unnamed;
  if (!fd.IsOpen()) {
    // No unnamed files here: the name itself, made now or not at all.
    OpenRequest request;
    request.access = O_RDWR;
    request.create = true;
    request.exclusive = true;
    request.mode = mode;
    OpenedName opened;
    HostFailure failure = OpenInDirectory(dirFd.Get(), dir, name, request, opened, where);
    if (failure.Failed()) return failure;
    fd = std::move(opened.fd);
    named = true;
  }
  HostFailure failure = NoFailure();
  ssize_t written = HostWrite(fd.Get(), bytes.data(), bytes.size());
  if (written < 0)
    failure = CallFailed("write", errno, path, where);
  else if (static_cast<size_t>(written) < bytes.size())
    failure = CallFailed("write", ENOSPC, path, where);
  if (!failure.Failed() && HostFsync(fd.Get()) != 0) failure = CallFailed("fsync", errno, path, where);
  if (!failure.Failed() && !named && HostLinkOpenFile(fd.Get(), dirFd.Get(), name.c_str()) != 0)
    failure = CallFailed("link", errno, path, where);
  if (failure.Failed()) {
    if (named) HostUnlinkAt(dirFd.Get(), name.c_str());
    return failure;
  }
  if (HostClose(fd.Release()) != 0) return CallFailed("close", errno, path, where);
  // The new name must survive a power loss too; a file system that cannot
  // flush a directory has it in place anyway.
  if (HostFsync(dirFd.Get()) != 0 && errno != EINVAL && errno != ENOTSUP) return CallFailed("fsync", errno, dir, where);
  return NoFailure();
}
