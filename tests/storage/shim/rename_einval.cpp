// Preloaded into a test child: makes the file system look like NFS or FUSE, where the
// no-replace rename is refused with EINVAL. With TESMERA_SHIM_NO_MOVE set, hard links and plain
// renames fail too, so that nothing can be moved at all.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {

int renameat2(int, const char*, int, const char*, unsigned int) {
  errno = EINVAL;
  return -1;
}

int link(const char* from, const char* to) {
  if (getenv("TESMERA_SHIM_NO_MOVE") != nullptr) {
    errno = EPERM;
    return -1;
  }
  using Fn = int (*)(const char*, const char*);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "link"));
  return real(from, to);
}

int rename(const char* from, const char* to) {
  if (getenv("TESMERA_SHIM_NO_MOVE") != nullptr) {
    errno = EBUSY;
    return -1;
  }
  using Fn = int (*)(const char*, const char*);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}
}
