/*
 * The floor for reading contents: walk the trees named, then open, read and
 * fstat every candidate (a regular file whose size another file shares) on
 * N threads, as a content comparison must at least do.  The walk's and the
 * reads' times go to stderr apart, so that the reads can be set beside a
 * walk floor of any thread count; stdout gets the candidates and bytes.
 *
 *   cc -O2 -pthread -o read_floor read_floor.c
 *   ./read_floor [-t THREADS] [-f] DIR...
 *     -t  reader threads (default: the CPUs this process may run on)
 *     -f  read only each candidate's first 4096 bytes: the least any
 *         comparison reads, where whole files are what equal ones need
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct file {
    int dir;  /* descriptor of its directory, kept open */
    char *name;
    off_t size;
};

static struct file *files;
static size_t count, room;
static int failures;
static int first_only;
static atomic_size_t next_file;
static atomic_ullong bytes_read;

static void fail(const char *what, const char *name)
{
    fprintf(stderr, "read_floor: %s %s: %s\n", what, name, strerror(errno));
    failures = 1;
}

static void add_file(int dir, const char *name, off_t size)
{
    if (count == room) {
        room = room ? 2 * room : 1024;
        files = realloc(files, room * sizeof *files);
        if (!files) { perror("read_floor"); exit(1); }
    }
    files[count].dir = dir;
    files[count].name = strdup(name);
    files[count].size = size;
    count++;
}

/* Lists the directory open as fd, which stays open for the reads. */
static void walk(int fd, const char *path)
{
    DIR *dir = fdopendir(dup(fd));
    if (!dir) { fail("list", path); return; }
    struct dirent *entry;
    while ((errno = 0, entry = readdir(dir)) != NULL) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) { fail("stat", name); continue; }
        if (S_ISREG(st.st_mode)) {
            add_file(fd, name, st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) { fail("open", name); continue; }
            walk(sub, name);
        }
    }
    if (errno != 0) fail("list", path);
    closedir(dir);
}

static int by_size(const void *a, const void *b)
{
    off_t x = ((const struct file *)a)->size, y = ((const struct file *)b)->size;
    return (x > y) - (x < y);
}

/* Keeps the files whose size another shares, in walk order within a size. */
static void keep_candidates(void)
{
    qsort(files, count, sizeof *files, by_size);
    size_t kept = 0;
    for (size_t i = 0; i < count;) {
        size_t j = i;
        while (j < count && files[j].size == files[i].size) j++;
        if (j - i > 1)
            for (size_t k = i; k < j; k++) files[kept++] = files[k];
        i = j;
    }
    count = kept;
}

static void *read_files(void *unused)
{
    (void)unused;
    static _Thread_local char buffer[65536];
    unsigned long long bytes = 0;
    for (size_t k = atomic_fetch_add(&next_file, 1); k < count; k = atomic_fetch_add(&next_file, 1)) {
        int fd = openat(files[k].dir, files[k].name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        off_t want = first_only && files[k].size > 4096 ? 4096 : files[k].size;
        while (want > 0) {
            ssize_t n = read(fd, buffer, want < (off_t)sizeof buffer ? (size_t)want : sizeof buffer);
            if (n <= 0) break;
            want -= n;
            bytes += (unsigned long long)n;
        }
        struct stat st;
        fstat(fd, &st);  /* the check that the file did not change meanwhile */
        close(fd);
    }
    atomic_fetch_add(&bytes_read, bytes);
    return NULL;
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int allowed_cpus(void)
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

int main(int argc, char **argv)
{
    int threads = allowed_cpus(), opt;
    while ((opt = getopt(argc, argv, "t:f")) != -1) {
        if (opt == 't') threads = atoi(optarg);
        else if (opt == 'f') first_only = 1;
        else { fprintf(stderr, "usage: read_floor [-t THREADS] [-f] DIR...\n"); return 2; }
    }
    if (optind >= argc || threads < 1) {
        fprintf(stderr, "usage: read_floor [-t THREADS] [-f] DIR...\n");
        return 2;
    }
    /* Every directory stays open: as many descriptors as the hard limit allows. */
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    double start = now();
    for (int i = optind; i < argc; i++) {
        int fd = open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) { fail("open", argv[i]); continue; }
        walk(fd, argv[i]);
    }
    keep_candidates();
    double walked = now();
    pthread_t *ids = calloc((size_t)threads, sizeof *ids);
    for (int t = 1; t < threads; t++) pthread_create(&ids[t], NULL, read_files, NULL);
    read_files(NULL);
    for (int t = 1; t < threads; t++) pthread_join(ids[t], NULL);
    double done = now();
    printf("%zu candidates, %llu bytes\n", count, (unsigned long long)atomic_load(&bytes_read));
    fprintf(stderr, "walk %.3f s, reads %.3f s on %d threads\n", walked - start, done - walked, threads);
    return failures;
}
