/*
 * The floor for any tool that must look at every file: walk the trees named
 * and lstat every entry once, single-threaded, printing only the number of
 * regular files found.  Symbolic links are not followed; hidden entries are
 * walked like any other.
 *
 *   cc -O2 -o walk walk.c && ./walk DIR...
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned long long regular_files;
static int failures;

/* Walks the directory open as fd (taken over and closed here). */
static void walk(int fd, const char *path)
{
    DIR *dir = fdopendir(fd);
    if (!dir) {
        fprintf(stderr, "walk: %s: %s\n", path, strerror(errno));
        close(fd);
        failures = 1;
        return;
    }
    struct dirent *entry;
    while ((errno = 0, entry = readdir(dir)) != NULL) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        struct stat st;
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            fprintf(stderr, "walk: %s/%s: %s\n", path, name, strerror(errno));
            failures = 1;
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            regular_files++;
        } else if (S_ISDIR(st.st_mode)) {
            int sub = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                fprintf(stderr, "walk: %s/%s: %s\n", path, name, strerror(errno));
                failures = 1;
                continue;
            }
            walk(sub, name);
        }
    }
    if (errno != 0) {
        fprintf(stderr, "walk: %s: %s\n", path, strerror(errno));
        failures = 1;
    }
    closedir(dir);
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: walk DIR...\n");
        return 2;
    }
    for (int i = 1; i < argc; i++) {
        int fd = open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            fprintf(stderr, "walk: %s: %s\n", argv[i], strerror(errno));
            failures = 1;
            continue;
        }
        walk(fd, argv[i]);
    }
    printf("%llu\n", regular_files);
    return failures;
}
