/*
 * Starts the built vemo binary as a real child process and collects its two output streams and how
 * it ended. The parent makes three pipes and forks; the child puts them on descriptors 0 to 2,
 * applies the process_setup and replaces itself with the binary. Meanwhile the parent feeds and
 * drains the pipes until both outputs end, and only then reaps the child. A failed pipe or fork
 * throws, whereas a failed setup or exec in the child shows only as status 127.
 */
#include "tests/run_binary.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace vemo::test {

namespace {

struct pipe_pair {
    int fd[2];
    pipe_pair() {
        if (pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    }
};

// Feeds input and drains both outputs together, so neither side can block
// on a full pipe.
void exchange(int in, int out, int err, const std::string& input, run_result& r) {
    std::size_t sent = 0;
    if (input.empty()) close(in), in = -1;
    char buf[4096];
    while (out >= 0 || err >= 0) {
        struct pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
        poll(fds, 3, -1);
        for (int k = 0; k < 2; ++k) {
            int& fd = k == 0 ? out : err;
            // A closed write end may raise POLLHUP without POLLIN, so a hang-up also leads to
            // read, whose 0 marks the end. poll skips an entry whose descriptor is -1.
            if (fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
                close(fd);
                fd = -1;
            } else {
                (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            }
        }
        if (in >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in, input.data() + sent, input.size() - sent);
            if (n > 0) sent += static_cast<std::size_t>(n);
            // Closing gives the child its end of input. If the child has closed its side, write
            // fails and the rest of the input is dropped.
            if (n < 0 || sent == input.size()) close(in), in = -1;
        }
    }
    if (in >= 0) close(in);
}

// Copies each regular file at the top of from into to, keeping its times.
bool copy_files(const std::string& from, const std::string& to) {
    DIR* dir = opendir(from.c_str());
    if (dir == nullptr) return false;
    bool copied = true;
    while (const struct dirent* entry = readdir(dir)) {
        struct stat st;
        const std::string source = from + "/" + entry->d_name;
        // lstat does not follow links, so symbolic links are skipped along with subdirectories.
        if (lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = open((to + "/" + entry->d_name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        char buffer[4096];
        ssize_t got = 0;
        while (in >= 0 && out >= 0 && (got = read(in, buffer, sizeof buffer)) > 0) {
            if (write(out, buffer, static_cast<std::size_t>(got)) != got) got = -1;
        }
        // Set after the last write, which would itself renew the modification time.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (in < 0 || out < 0 || got < 0 || futimens(out, times) != 0) copied = false;
        if (in >= 0) close(in);
        if (out >= 0) close(out);
    }
    closedir(dir);
    return copied;
}

// In the child: everything but the exec. Any failure ends it with 127.
void prepare_child(const process_setup& setup) {
    if (setup.out == process_setup::output::full_device) {
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, 1) < 0) _exit(127);
    } else if (setup.out == process_setup::output::closed) {
        close(1);
    } else if (setup.out == process_setup::output::merged) {
        if (dup2(1, 2) < 0) _exit(127);
    }
    // A new namespace can still pass mount events to its parent, so everything is made private
    // before the first mount.
    if ((!setup.bind_mounts.empty() || !setup.tmpfs_mounts.empty()) &&
        (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
        _exit(127);
    }
    for (const auto& [source, target] : setup.bind_mounts) {
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(127);
    }
    for (const auto& [seed, target] : setup.tmpfs_mounts) {
        if (mount("tmpfs", target.c_str(), "tmpfs", 0, nullptr) != 0 || !copy_files(seed, target)) _exit(127);
    }
    if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(127);
    const struct {
        int resource;
        unsigned long value;
    } limits[] = {{RLIMIT_NOFILE, setup.open_files}, {RLIMIT_AS, setup.address_space}};
    // Set after the mounts and copies, which need descriptors of their own. Soft and hard limit
    // are equal: open_files 16 gives {16, 16}, while 0 keeps the inherited limit.
    for (const auto& l : limits) {
        const struct rlimit r = {l.value, l.value};
        if (l.value != 0 && setrlimit(l.resource, &r) != 0) _exit(127);
    }
    // Comes last, since mounting needs root; setuid follows the group calls, which the new user
    // could no longer make.
    if (setup.as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
        _exit(127);
    }
}

}  // namespace

run_result run_vemo_binary(const std::vector<std::string>& args, const std::string& input,
                           const std::string& cwd) {
    process_setup setup;
    setup.cwd = cwd;
    return run_vemo_binary(args, input, setup);
}

run_result run_vemo_binary(const std::vector<std::string>& args, const std::string& input,
                           const process_setup& setup) {
    pipe_pair in, out, err;
    std::vector<std::string> argv_store{VEMO_BINARY};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into argv_store, which must not change from here on.
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in.fd[0], 0);
        dup2(out.fd[1], 1);
        dup2(err.fd[1], 2);
        // Opened before any change of user: the build tree may lie below a
        // directory that user cannot enter, while the binary itself is
        // executable by anyone.
        const int binary = open(argv[0], O_PATH | O_CLOEXEC);
        // Nothing the test runner left open reaches the binary: under a
        // descriptor limit, each would take a place the run counts on.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        prepare_child(setup);
        fexecve(binary, argv.data(), environ);
        _exit(127);
    }
    // While the parent held a write end itself, reading that pipe would never report its end and
    // exchange would not return.
    close(in.fd[0]);
    close(out.fd[1]);
    close(err.fd[1]);
    // A child that exits before reading all its input would otherwise end the test runner with
    // SIGPIPE; ignored, write returns an error instead.
    signal(SIGPIPE, SIG_IGN);
    run_result r{"", "", -1};
    exchange(in.fd[1], out.fd[0], err.fd[0], input, r);
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit code 3 gives 3; a child ended by a signal gives -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace vemo::test
