/* timed_run [-p PREPARE] [-C DIR] [-o FILE] [--] PROGRAM [ARG...]
 *
 * One timed run of PROGRAM, with no shell in the measured time, for runs of a
 * few milliseconds where a shell's start-up would be half of what is measured.
 * PREPARE, if given, is run first by `bash -c` (its standard output thrown
 * away) and not timed; the run fails if it does. Then, timed: fork; in the
 * child chdir to DIR, standard input from /dev/null, standard output to FILE
 * (default /dev/null; a relative FILE is taken in DIR, as a shell's
 * redirection after cd would), standard error to /dev/null, exec PROGRAM
 * (looked up in PATH); wait4. The environment is passed on as it is.
 *
 * Prints one line: the seconds from before the fork to after wait4
 * (CLOCK_MONOTONIC) and the child's peak resident set in KiB (ru_maxrss; a
 * forked child keeps its parent's peak across exec, so it is never under this
 * timer's own, about 1 MiB, as with any timer that forks).
 * Exits 0 when PROGRAM exited 0; else with its status, 128 + the signal that
 * ended it, or 127 when it could not be started (with a message). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const char usage[] = "usage: timed_run [-p PREPARE] [-C DIR] [-o FILE] [--] PROGRAM [ARG...]\n";

static int prepare(const char *command) {
    pid_t pid = fork();
    if (pid < 0) {
        perror("timed_run: fork");
        return -1;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
            _exit(127);
        execlp("bash", "bash", "-c", command, (char *)NULL);
        fprintf(stderr, "timed_run: bash: %s\n", strerror(errno));
        _exit(127);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            perror("timed_run: waitpid");
            return -1;
        }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "timed_run: the preparation failed: %s\n", command);
        return -1;
    }
    return 0;
}

/* The child's part up to exec. Its standard error is /dev/null by then, so a
 * failure is told on `report`, a copy of the timer's own that exec closes. */
static void start(const char *dir, const char *out, char **argv, int report) {
    const char *step = dir;
    int fd;
    if (dir && chdir(dir) < 0)
        goto fail;
    step = "/dev/null";
    if ((fd = open("/dev/null", O_RDWR)) < 0 || dup2(fd, STDIN_FILENO) < 0 ||
        dup2(fd, STDERR_FILENO) < 0)
        goto fail;
    if (fd > STDERR_FILENO)
        close(fd);
    step = out;
    if ((fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0666)) < 0 || dup2(fd, STDOUT_FILENO) < 0)
        goto fail;
    if (fd > STDERR_FILENO)
        close(fd);
    step = argv[0];
    execvp(argv[0], argv);
fail:
    dprintf(report, "timed_run: %s: %s\n", step, strerror(errno));
    _exit(127);
}

int main(int argc, char **argv) {
    const char *preparation = NULL, *dir = NULL, *out = "/dev/null";
    int opt;
    while ((opt = getopt(argc, argv, "+p:C:o:")) != -1) {
        switch (opt) {
        case 'p': preparation = optarg; break;
        case 'C': dir = optarg; break;
        case 'o': out = optarg; break;
        default: fputs(usage, stderr); return 2;
        }
    }
    if (optind >= argc) {
        fputs(usage, stderr);
        return 2;
    }
    if (preparation && prepare(preparation) < 0)
        return 127;
    int report = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (report < 0) {
        perror("timed_run: stderr");
        return 127;
    }
    fflush(NULL);

    struct timespec t0, t1;
    struct rusage usage_of_run;
    int status;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid == 0)
        start(dir, out, argv + optind, report);
    if (pid < 0) {
        perror("timed_run: fork");
        return 127;
    }
    while (wait4(pid, &status, 0, &usage_of_run) < 0)
        if (errno != EINTR) {
            perror("timed_run: wait4");
            return 127;
        }
    clock_gettime(CLOCK_MONOTONIC, &t1);

    printf("%.6f %ld\n", (double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9,
           usage_of_run.ru_maxrss);
    if (WIFSIGNALED(status)) {
        fprintf(stderr, "timed_run: %s ended by signal %d\n", argv[optind], WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}
