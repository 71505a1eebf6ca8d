/* Preloaded into a program under test: it counts the renames onto the files named in
 * QUORRIN_TEST_RENAME_TARGETS (paths separated by ':'), logs each one to the file named in
 * QUORRIN_TEST_RENAME_LOG, and kills the program with SIGKILL as it is about to make the
 * one numbered QUORRIN_TEST_KILL_AT_RENAME (from 1). A test can so end a run at an exact
 * step of its writes, whatever the machine's load. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int renames_seen;

static int is_target(const char *path) {
    const char *targets = getenv("QUORRIN_TEST_RENAME_TARGETS");
    if (!targets || !path) return 0;
    const size_t length = strlen(path);
    for (const char *p = targets; *p;) {
        const char *end = strchr(p, ':');
        const size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == length && strncmp(p, path, n) == 0) return 1;
        if (!end) break;
        p = end + 1;
    }
    return 0;
}

static void before_rename(const char *to) {
    if (!is_target(to)) return;
    ++renames_seen;
    const char *log = getenv("QUORRIN_TEST_RENAME_LOG");
    if (log) {
        const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char line[4096];
            const int n = snprintf(line, sizeof line, "%s\n", to);
            if (n > 0) (void)!write(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
            close(fd);
        }
    }
    const char *at = getenv("QUORRIN_TEST_KILL_AT_RENAME");
    if (at && atoi(at) == renames_seen) raise(SIGKILL);
}

int rename(const char *from, const char *to) {
    static int (*real)(const char *, const char *);
    if (!real) real = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    before_rename(to);
    return real(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to) {
    static int (*real)(int, const char *, int, const char *);
    if (!real) real = (int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat");
    before_rename(to);
    return real(fromDir, from, toDir, to);
}
