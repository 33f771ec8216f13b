/* Preloaded into a tool: open and openat refuse O_TMPFILE as a file system
   without it does (EOPNOTSUPP), so the tool takes its mkstemp path. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);

/* O_TMPFILE shares a bit with O_DIRECTORY on Linux, so the whole mask is compared; testing for any
   common bit would also refuse plain directory opens. */
static int refused(int flags) {
  if ((flags & O_TMPFILE) != O_TMPFILE) return 0;
  errno = EOPNOTSUPP;
  return 1;
}

/* Callers pass a mode only with O_CREAT or O_TMPFILE. Reading it in other cases would fetch an
   argument that is not there, so those get 0. */
static mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

/* RTLD_NEXT finds the next definition after this library's; a plain call by name would come back
   here without end. The mode is passed on even when it is 0, since open ignores it without a
   creating flag. */
#define KXC_OPEN(name)                                            \
  int name(const char* path, int flags, ...) {                    \
    va_list args;                                                 \
    va_start(args, flags);                                        \
    const mode_t mode = mode_of(flags, args);                     \
    va_end(args);                                                 \
    if (refused(flags)) return -1;                                \
    return ((open_fn)dlsym(RTLD_NEXT, #name))(path, flags, mode); \
  }
#define KXC_OPENAT(name)                                                 \
  int name(int dir, const char* path, int flags, ...) {                  \
    va_list args;                                                        \
    va_start(args, flags);                                               \
    const mode_t mode = mode_of(flags, args);                            \
    va_end(args);                                                        \
    if (refused(flags)) return -1;                                       \
    return ((openat_fn)dlsym(RTLD_NEXT, #name))(dir, path, flags, mode); \
  }

/* The 64-suffixed names are symbols of their own, used by programs built for large files. */
KXC_OPEN(open)
KXC_OPEN(open64)
KXC_OPENAT(openat)
KXC_OPENAT(openat64)
