/*
 * The parallel floor for any tool that must look at every file: walk the
 * tree named on N threads and lstat every entry once, printing only the
 * number of regular files found.  Symbolic links are not followed; hidden
 * entries are walked like any other.
 *
 *   cc -O2 -pthread -o pwalk pwalk.c && ./pwalk [-j N] DIR
 *
 * N defaults to the number of CPUs this process may run on, so under
 * `taskset -c C` it is one, as vemo's reader count is.  The threads share one
 * stack of directories still to list, each named by its parent's descriptor
 * and its name: a directory is opened (openat) only when a thread takes it,
 * so the descriptors open at once stay about the tree's depth times N.  The
 * listing is getdents64 straight into a buffer of the thread's own, every
 * entry is looked at with fstatat(AT_SYMLINK_NOFOLLOW) relative to its
 * directory's descriptor, and the counts are the threads' own, summed at
 * the end: one lock per directory, none per file.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

struct linux_dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

/* An open directory whose subdirectories are still to be taken: closed when
 * its listing is done and the last of them has been opened. */
struct parent {
    int fd;
    int refs; /* under the lock */
};

struct item {
    struct parent *parent;
    char *name;
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t more = PTHREAD_COND_INITIALIZER;
static struct item *stack;
static size_t depth, room;
static unsigned busy;
static int failures;

static void fail(const char *what, const char *name)
{
    fprintf(stderr, "pwalk: %s %s: %s\n", what, name, strerror(errno));
    __atomic_store_n(&failures, 1, __ATOMIC_RELAXED);
}

/* Under the lock. */
static void release(struct parent *p)
{
    if (--p->refs == 0) {
        close(p->fd);
        free(p);
    }
}

/* Subdirectories found in one listing, pushed in one go. */
struct batch {
    struct item *items;
    size_t n, room;
};

static void add(struct batch *b, struct parent *p, const char *name, size_t len)
{
    if (b->n == b->room) {
        b->room = b->room ? 2 * b->room : 64;
        b->items = realloc(b->items, b->room * sizeof *b->items);
        if (!b->items) abort();
    }
    char *copy = malloc(len + 1);
    if (!copy) abort();
    memcpy(copy, name, len + 1);
    b->items[b->n++] = (struct item){p, copy};
}

/* Lists the directory open as fd, counting regular files, and hands its
 * subdirectories to the shared stack. */
static unsigned long long list(int fd, const char *name, char *buf, size_t size, struct batch *b)
{
    unsigned long long files = 0;
    struct parent *p = malloc(sizeof *p);
    if (!p) abort();
    p->fd = fd;
    p->refs = 1;
    b->n = 0;
    for (;;) {
        long got = syscall(SYS_getdents64, fd, buf, size);
        if (got < 0) {
            fail("cannot list", name);
            break;
        }
        if (got == 0) break;
        for (long at = 0; at < got;) {
            struct linux_dirent64 *d = (struct linux_dirent64 *)(buf + at);
            at += d->d_reclen;
            const char *n = d->d_name;
            if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
            struct stat st;
            if (fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                fail("cannot lstat", n);
                continue;
            }
            if (S_ISREG(st.st_mode))
                files++;
            else if (S_ISDIR(st.st_mode))
                add(b, p, n, strlen(n));
        }
    }
    pthread_mutex_lock(&lock);
    if (depth + b->n > room) {
        room = 2 * (depth + b->n);
        stack = realloc(stack, room * sizeof *stack);
        if (!stack) abort();
    }
    memcpy(stack + depth, b->items, b->n * sizeof *b->items);
    depth += b->n;
    p->refs += (int)b->n;
    release(p);
    if (b->n > 1) pthread_cond_broadcast(&more);
    else if (b->n == 1) pthread_cond_signal(&more);
    pthread_mutex_unlock(&lock);
    return files;
}

static void *work(void *count)
{
    size_t size = 64 * 1024;
    char *buf = malloc(size);
    if (!buf) abort();
    struct batch b = {0};
    unsigned long long files = 0;
    pthread_mutex_lock(&lock);
    for (;;) {
        while (depth == 0 && busy > 0) pthread_cond_wait(&more, &lock);
        if (depth == 0) break;
        struct item it = stack[--depth];
        busy++;
        pthread_mutex_unlock(&lock);
        int fd = openat(it.parent->fd, it.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        pthread_mutex_lock(&lock);
        release(it.parent);
        pthread_mutex_unlock(&lock);
        if (fd < 0)
            fail("cannot open", it.name);
        else
            files += list(fd, it.name, buf, size, &b);
        free(it.name);
        pthread_mutex_lock(&lock);
        if (--busy == 0 && depth == 0) pthread_cond_broadcast(&more);
    }
    pthread_mutex_unlock(&lock);
    free(b.items);
    free(buf);
    *(unsigned long long *)count = files;
    return NULL;
}

static unsigned allowed_cpus(void)
{
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
        return (unsigned)CPU_COUNT(&cpus);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (unsigned)n : 1;
}

int main(int argc, char **argv)
{
    unsigned threads = allowed_cpus();
    int arg = 1;
    if (argc > 2 && strcmp(argv[1], "-j") == 0) {
        threads = (unsigned)atoi(argv[2]);
        arg = 3;
    }
    if (argc != arg + 1 || threads < 1) {
        fprintf(stderr, "usage: pwalk [-j N] DIR\n");
        return 2;
    }
    const char *top = argv[arg];
    /* The top directory is the one item without a parent: its parent is the
     * working directory's descriptor, never closed. */
    struct parent cwd = {AT_FDCWD, 1};
    stack = malloc(64 * sizeof *stack);
    if (!stack) abort();
    room = 64;
    stack[depth++] = (struct item){&cwd, strdup(top)};
    cwd.refs++;
    pthread_t *ids = calloc(threads, sizeof *ids);
    unsigned long long *counts = calloc(threads, sizeof *counts);
    if (!ids || !counts) abort();
    for (unsigned i = 1; i < threads; i++)
        if (pthread_create(&ids[i], NULL, work, &counts[i]) != 0) {
            fprintf(stderr, "pwalk: cannot start thread %u\n", i);
            return 1;
        }
    work(&counts[0]);
    unsigned long long files = counts[0];
    for (unsigned i = 1; i < threads; i++) {
        pthread_join(ids[i], NULL);
        files += counts[i];
    }
    printf("%llu\n", files);
    return failures;
}
