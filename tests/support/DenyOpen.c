/* Preloaded into a program under test: opening the file named in QUORRIN_TEST_DENY_OPEN
 * fails with EACCES, as it does for a user whose permissions do not allow it. Tests run as
 * root too, for whom a file's mode denies nothing. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

typedef int (*open_function)(const char*, int, ...);

static int denied(const char* path) {
    const char* target = getenv("QUORRIN_TEST_DENY_OPEN");
    return target && path && strcmp(target, path) == 0;
}

static mode_t mode_of(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

/* Refuses the denied path, else hands the call to the C library's function `name`. */
static int open_or_deny(const char* name, const char* path, int flags, mode_t mode) {
    if (denied(path)) {
        errno = EACCES;
        return -1;
    }
    open_function real = (open_function)dlsym(RTLD_NEXT, name);
    return real(path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    return open_or_deny("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    return open_or_deny("open64", path, flags, mode);
}
