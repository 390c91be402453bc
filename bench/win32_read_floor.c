/*
 * The floor under wine (or Windows) for a comparison of contents: walk the
 * tree with FindFirstFileExW, then open and read whole every candidate file
 * (a file of more than 0 bytes whose size another file has too) on N
 * threads, and print the files found, the candidates and the bytes read.
 * Hidden and system entries and reparse points are passed over, as vemo
 * passes over them.
 *
 *   x86_64-w64-mingw32-gcc -O2 -municode -static -o win32_read_floor.exe win32_read_floor.c
 *   wine win32_read_floor.exe [-j N] Z:\path\to\tree
 *
 * N defaults to the processors the system reports (under wine,
 * WINE_CPU_TOPOLOGY sets them).  The walk is one thread: the floor is for
 * the reads, each an open, reads of 64 KiB and a close.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

struct file {
    wchar_t *path;
    unsigned long long size;
};

static struct file *files;
static size_t nfiles, room;
static struct file **candidates;
static LONG ncandidates, next;
static LONG failures;

static void add_file(const wchar_t *path, unsigned long long size)
{
    if (nfiles == room) {
        room = room ? 2 * room : 4096;
        files = realloc(files, room * sizeof *files);
        if (!files) abort();
    }
    files[nfiles].path = _wcsdup(path);
    files[nfiles].size = size;
    nfiles++;
}

static wchar_t *join(const wchar_t *dir, const wchar_t *name)
{
    size_t a = wcslen(dir), b = wcslen(name);
    wchar_t *p = malloc((a + b + 2) * sizeof *p);
    if (!p) abort();
    memcpy(p, dir, a * sizeof *p);
    p[a] = L'\\';
    memcpy(p + a + 1, name, (b + 1) * sizeof *p);
    return p;
}

/* Depth first, with a stack of the directories still to list. */
static void walk(const wchar_t *top)
{
    size_t depth = 0, cap = 256;
    wchar_t **stack = malloc(cap * sizeof *stack);
    if (!stack) abort();
    stack[depth++] = _wcsdup(top);
    while (depth > 0) {
        wchar_t *dir = stack[--depth];
        wchar_t *pattern = join(dir, L"*");
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileExW(pattern, FindExInfoBasic, &fd, FindExSearchNameMatch, NULL,
                                    FIND_FIRST_EX_LARGE_FETCH);
        free(pattern);
        if (h == INVALID_HANDLE_VALUE) {
            fwprintf(stderr, L"win32_read_floor: cannot list %ls (%lu)\n", dir, GetLastError());
            InterlockedExchange(&failures, 1);
            free(dir);
            continue;
        }
        do {
            const wchar_t *n = fd.cFileName;
            if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
            if (fd.dwFileAttributes &
                (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_REPARSE_POINT))
                continue;
            wchar_t *path = join(dir, n);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (depth == cap) {
                    cap *= 2;
                    stack = realloc(stack, cap * sizeof *stack);
                    if (!stack) abort();
                }
                stack[depth++] = path;
            } else {
                add_file(path, ((unsigned long long)fd.nFileSizeHigh << 32) | fd.nFileSizeLow);
                free(path);
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
        free(dir);
    }
    free(stack);
}

static int by_size(const void *a, const void *b)
{
    unsigned long long x = (*(struct file *const *)a)->size, y = (*(struct file *const *)b)->size;
    return x < y ? -1 : x > y;
}

static void pick_candidates(void)
{
    struct file **all = malloc((nfiles ? nfiles : 1) * sizeof *all);
    candidates = malloc((nfiles ? nfiles : 1) * sizeof *candidates);
    if (!all || !candidates) abort();
    for (size_t i = 0; i < nfiles; i++) all[i] = &files[i];
    qsort(all, nfiles, sizeof *all, by_size);
    for (size_t i = 0; i < nfiles;) {
        size_t j = i + 1;
        while (j < nfiles && all[j]->size == all[i]->size) j++;
        if (j - i > 1 && all[i]->size > 0)
            for (size_t k = i; k < j; k++) candidates[ncandidates++] = all[k];
        i = j;
    }
    free(all);
}

static DWORD WINAPI read_candidates(void *total)
{
    enum { CHUNK = 64 * 1024 };
    char *buf = malloc(CHUNK);
    if (!buf) abort();
    unsigned long long bytes = 0;
    for (;;) {
        LONG i = InterlockedIncrement(&next) - 1;
        if (i >= ncandidates) break;
        HANDLE h = CreateFileW(candidates[i]->path, GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
        if (h == INVALID_HANDLE_VALUE) {
            InterlockedExchange(&failures, 1);
            continue;
        }
        DWORD got;
        while (ReadFile(h, buf, CHUNK, &got, NULL) && got > 0) bytes += got;
        CloseHandle(h);
    }
    free(buf);
    *(unsigned long long *)total = bytes;
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    unsigned threads = si.dwNumberOfProcessors ? si.dwNumberOfProcessors : 1;
    int arg = 1;
    if (argc > 2 && wcscmp(argv[1], L"-j") == 0) {
        threads = (unsigned)_wtoi(argv[2]);
        arg = 3;
    }
    if (argc != arg + 1 || threads < 1) {
        fwprintf(stderr, L"usage: win32_read_floor [-j N] DIR\n");
        return 2;
    }
    walk(argv[arg]);
    pick_candidates();
    HANDLE *ids = calloc(threads, sizeof *ids);
    unsigned long long *bytes = calloc(threads, sizeof *bytes);
    if (!ids || !bytes) abort();
    for (unsigned i = 1; i < threads; i++) {
        ids[i] = CreateThread(NULL, 0, read_candidates, &bytes[i], 0, NULL);
        if (!ids[i]) {
            fwprintf(stderr, L"win32_read_floor: cannot start thread %u\n", i);
            return 1;
        }
    }
    read_candidates(&bytes[0]);
    unsigned long long total = bytes[0];
    for (unsigned i = 1; i < threads; i++) {
        WaitForSingleObject(ids[i], INFINITE);
        CloseHandle(ids[i]);
        total += bytes[i];
    }
    wprintf(L"%llu files, %ld candidates, %llu bytes read, %u threads\n",
            (unsigned long long)nfiles, ncandidates, total, threads);
    return failures ? 1 : 0;
}
