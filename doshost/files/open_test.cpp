#include "doshost/files/open_test.h"

#include <fcntl.h>
#include <string>

#include "doshost/files/dos_paths.h"
#include "doshost/files/safe_open.h"

bool OpensForReadAndWrite(std::string_view name) {
  if (name.empty()) return false;
  std::string hostPath;
  if (ResolveDosPath(name, hostPath) != ErrNone) return false;
  OpenRequest request;
  request.access = O_RDWR;
  OpenedName opened;
  if (OpenHostPath(hostPath, request, opened, Here::current()).Failed()) return false;
  return HostClose(opened.fd.Release()) == 0;
}
