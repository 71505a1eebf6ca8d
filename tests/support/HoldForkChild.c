/* Preloaded into a program under test: the child of the fork numbered
 * QUORRIN_TEST_HOLD_FORK (from 1, counted in each process on its own) waits, before it goes
 * on, until the file named in QUORRIN_TEST_HOLD_RELEASE exists (two minutes at most). It
 * stands for a child that the scheduler has not run yet, holding everything it inherited,
 * for as long as the test wants, whatever the machine's load. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static int forks_made;

pid_t fork(void) {
    static pid_t (*real_fork)(void);
    if (!real_fork) real_fork = (pid_t(*)(void))dlsym(RTLD_NEXT, "fork");
    const char *number = getenv("QUORRIN_TEST_HOLD_FORK");
    const int held = number && ++forks_made == atoi(number);
    const pid_t pid = real_fork();
    if (pid != 0) return pid;
    /* The child counts its own forks. */
    forks_made = 0;
    const char *release = getenv("QUORRIN_TEST_HOLD_RELEASE");
    if (held && release) {
        for (int i = 0; i < 12000 && access(release, F_OK) != 0; ++i) usleep(10000);
    }
    return 0;
}
