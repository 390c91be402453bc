// The platform contract suite on the POSIX host, then checks of what the
// simulation has no counterpart for: links, special files, the attribute
// mapping and trees deeper than a path can name.
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <limits>
#include <thread>

#include "platform/platform_contract.h"
#include "platform/posix_platform.h"
#include "tests/first_delete.h"
#include "tests/temp_tree.h"

namespace vemo {
namespace {

using test::local_seconds;
using test::set_mtime;

// Lowers the soft limit on open descriptors, restoring it on destruction.
class descriptor_limit {
public:
    explicit descriptor_limit(rlim_t most) {
        if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit");
        struct rlimit lowered = saved_;
        lowered.rlim_cur = most;
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::runtime_error("setrlimit");
    }
    ~descriptor_limit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    descriptor_limit(const descriptor_limit&) = delete;
    descriptor_limit& operator=(const descriptor_limit&) = delete;

private:
    struct rlimit saved_;
};

// Real directories under a fresh mkdtemp directory, removed afterwards
// together with any change of the working directory.
class posix_fixture : public fixture {
public:
    posix_fixture() : saved_cwd_(std::filesystem::current_path()) {
        std::string templ = (std::filesystem::temp_directory_path() / "vemo-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // The host reports real paths, so the fixture must not hide behind a link.
        base_ = std::filesystem::canonical(templ).string();
    }
    ~posix_fixture() override {
        std::error_code ec;
        std::filesystem::current_path(saved_cwd_, ec);
        std::filesystem::remove_all(base_, ec);
    }
    platform& host() override { return host_; }
    void on_link_made(std::function<void()> action) override { host_.on_link_made(std::move(action)); }
    bool lists_dots() const override { return false; }
    std::string base() const override { return base_; }
    // Few descriptors, set before the host starts: it keeps half of them.
    static std::shared_ptr<void> keep_few_dirs() {
        return std::make_shared<descriptor_limit>(crowding_limit);
    }
    void make_dir(const std::string& path) override {
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    }
    void make_file(const std::string& path, const std::string& bytes, local_time t) override {
        write_file(path, bytes);
        set_mtime(path, local_seconds(t));
    }
    std::string make_hidden_file(const std::string& dir) override {
        write_file(join(dir, ".hidden"), "h");
        return ".hidden";
    }
    void make_read_only_file(const std::string& path, const std::string& bytes) override {
        write_file(path, bytes);
        make_read_only(path);
    }
    void move_dir(const std::string& from, const std::string& to) override {
        ASSERT_EQ(rename(from.c_str(), to.c_str()), 0) << from;
    }
    void link_dir(const std::string& path, const std::string& target) override {
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    }
    void remake_dir(const std::string& path) override {
        // The new directory exists before the old one goes, so it cannot
        // be given the old one's inode.
        make_dir(path + ".new");
        move_dir(path, path + ".old");
        move_dir(path + ".new", path);
    }
    void remove_dir(const std::string& path) override { std::filesystem::remove_all(path); }
    void link_file(const std::string& from, const std::string& to,
                   const find_record&) override {
        ASSERT_EQ(link(from.c_str(), to.c_str()), 0) << to;
    }
    void rewrite_keeping_time(const std::string& path, const find_record& listed) override {
        write_file(path, std::string(static_cast<std::size_t>(listed.size), '#'));
        const std::int64_t ns = listed.stamp.modified_ns;
        struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<std::time_t>(ns / 1'000'000'000),
                                     static_cast<long>((ns % 1'000'000'000 + 500'000'000) %
                                                       1'000'000'000)}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }
    void replace_file(const std::string& path, const find_record&) override {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        const std::string twin = path + ".new";
        std::ifstream in(path, std::ios::binary);
        write_file(twin, std::string(std::istreambuf_iterator<char>(in), {}));
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, twin.c_str(), times, 0), 0) << twin;
        ASSERT_EQ(rename(twin.c_str(), path.c_str()), 0) << path;
    }
    void make_read_only(const std::string& path) override {
        ASSERT_EQ(chmod(path.c_str(), 0444), 0) << path;
    }

    static void write_file(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

private:
    posix_platform host_;
    std::filesystem::path saved_cwd_;
    std::string base_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Posix, PlatformContract, posix_fixture);

class PosixHost : public ::testing::Test {
protected:
    std::string path(const std::string& name) { return env.join(env.base(), name); }
    dir_handle base_dir() {
        auto dir = p.open_root(env.base());
        if (!dir) throw std::runtime_error("fixture base cannot be opened");
        return *dir;
    }
    std::map<std::string, int> listed(std::uint8_t mask) {
        return attributes_by_name(listing(p, base_dir(), mask));
    }

    posix_fixture env;
    platform& p = env.host();
};

TEST_F(PosixHost, LinksAndSpecialFilesAreSystemAndNeverFollowed) {
    env.make_dir(path("dir"));
    posix_fixture::write_file(path("target"), "0123456789");
    ASSERT_EQ(symlink("target", path("file-link").c_str()), 0);
    ASSERT_EQ(symlink("dir", path("dir-link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    env.make_dir(path(".hidden-dir"));

    EXPECT_EQ(listed(0x10), (std::map<std::string, int>{
                                {"dir", ATTR_DIRECTORY}, {"target", 0}}));
    std::map<std::string, int> all = listed(0x16);
    EXPECT_EQ(all["file-link"], ATTR_SYSTEM);
    EXPECT_EQ(all["dir-link"], ATTR_SYSTEM);
    EXPECT_EQ(all["dangling"], ATTR_SYSTEM);
    EXPECT_EQ(all["fifo"], ATTR_SYSTEM);
    EXPECT_EQ(all[".hidden-dir"], ATTR_HIDDEN | ATTR_DIRECTORY);

    const dir_handle base = base_dir();
    auto link = entry_named(p, base, "file-link");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->size, 6);  // the link's own text, "target"
    EXPECT_NE(link->id, entry_named(p, base, "target")->id);
    EXPECT_TRUE(p.path_exists(path("dangling")));
    EXPECT_FALSE(p.enter_dir(base, *entry_named(p, base, "dir-link")));
    for (const char* refused : {"file-link", "dir-link", "dangling", "fifo"}) {
        EXPECT_FALSE(p.open_read(base, refused)) << refused;
        EXPECT_EQ(test::delete_first_name(p, base, *entry_named(p, base, refused)), -1) << refused;
        EXPECT_TRUE(p.path_exists(path(refused))) << refused;
    }
    EXPECT_TRUE(p.path_exists(path("target")));

    auto dev = p.open_root("/dev");
    ASSERT_TRUE(dev);
    auto null = entry_named(p, *dev, "null");
    ASSERT_TRUE(null);
    EXPECT_EQ(null->attrib & ATTR_SYSTEM, ATTR_SYSTEM);
    EXPECT_FALSE(p.open_read(*dev, "null"));
}

// Opened as listed, without a status: whatever a name leads to now is told
// by the status after the reads, and a FIFO holds no read up.
TEST_F(PosixHost, OpenedAsListedTheStatusTellsWhatTheNameLedTo) {
    posix_fixture::write_file(path("plain"), "0123456789");
    env.make_dir(path("dir"));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("plain", path("link").c_str()), 0);
    const dir_handle base = base_dir();
    struct {
        const char* name;
        bool regular;
    } cases[] = {{"plain", true}, {"dir", false}, {"fifo", false}};
    for (const auto& c : cases) {
        auto f = p.open_read_listed(base, c.name, 10);
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->size(), 10) << c.name;
        std::byte buffer[16];
        EXPECT_EQ(f->read_at(buffer, sizeof buffer, 0) == 10, c.regular) << c.name;
        const std::optional<file_status> now = f->status();
        ASSERT_TRUE(now) << c.name;
        EXPECT_EQ(now->regular, c.regular) << c.name;
    }
    EXPECT_FALSE(p.open_read_listed(base, "link", 10));
}

// The presence check opens the name itself: what no longer opens as the
// regular file listed is gone, what cannot be opened for want of
// permission cannot be told.
TEST_F(PosixHost, still_present_opens_the_name_and_tells_what_is_gone) {
    for (const char* name : {"kept", "removed", "resized", "retimed", "made-dir", "made-link", "made-fifo", "unreadable"}) {
        posix_fixture::write_file(path(name), "0123456789");
    }
    const dir_handle base = base_dir();
    std::map<std::string, find_record> listed;
    for (const find_record& r : listing(p, base, 0x16)) listed[r.name] = r;
    ASSERT_EQ(std::remove(path("removed").c_str()), 0);
    posix_fixture::write_file(path("resized"), "0123");
    const std::time_t listed_time = static_cast<std::time_t>(listed["retimed"].stamp.modified_ns / 1'000'000'000);
    test::set_mtime(path("retimed"), listed_time - 60);
    for (const char* name : {"made-dir", "made-link", "made-fifo"}) ASSERT_EQ(std::remove(path(name).c_str()), 0);
    env.make_dir(path("made-dir"));
    ASSERT_EQ(symlink("kept", path("made-link").c_str()), 0);
    ASSERT_EQ(mkfifo(path("made-fifo").c_str(), 0644), 0);
    ASSERT_EQ(chmod(path("unreadable").c_str(), 0), 0);
    const bool root = geteuid() == 0;  // whom no permission stops
    const std::pair<const char*, presence> cases[] = {
        {"kept", presence::present},      {"removed", presence::gone},
        {"resized", presence::gone},      {"retimed", presence::gone},
        {"made-dir", presence::gone},     {"made-link", presence::gone},
        {"made-fifo", presence::gone},
        {"unreadable", root ? presence::present : presence::unknown},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(p.still_present(base, listed[name]), expected) << name;
}

TEST_F(PosixHost, EnterDirRefusesALinkEvenBackToTheSameDirectory) {
    env.make_dir(path("sub"));
    const dir_handle base = base_dir();
    const auto listed = entry_named(p, base, "sub");
    ASSERT_TRUE(listed);
    env.move_dir(path("sub"), path("moved"));
    env.link_dir(path("sub"), "moved");
    std::string why;
    EXPECT_FALSE(p.enter_dir(base, *listed, &why));
    EXPECT_EQ(why, DIRECTORY_CHANGED);
}

// A directory listed whose name now leads to another directory is told
// as changed; one that is gone, as the host tells an absence.
TEST_F(PosixHost, enter_dir_tells_a_changed_directory_from_a_gone_one) {
    env.make_dir(path("sub"));
    env.make_dir(path("gone"));
    const dir_handle base = base_dir();
    const auto sub = entry_named(p, base, "sub");
    const auto gone = entry_named(p, base, "gone");
    ASSERT_TRUE(sub && gone);
    env.move_dir(path("sub"), path("moved"));
    env.make_dir(path("sub"));
    ASSERT_EQ(rmdir(path("gone").c_str()), 0);
    std::string why;
    EXPECT_FALSE(p.enter_dir(base, *sub, &why));
    EXPECT_EQ(why, DIRECTORY_CHANGED);
    EXPECT_FALSE(p.enter_dir(base, *gone, &why));
    EXPECT_EQ(why, "No such file or directory");
}

int records_reads = 0;

// The first read of a directory's records yields a few; the next fails, as
// on a damaged disk.
ssize_t fail_second_read(int fd, void* buffer, std::size_t) {
    if (++records_reads == 1) return getdents64(fd, buffer, 512);
    errno = EIO;
    return -1;
}

// A listing that fails part-way is no listing: none of the records read
// before the failure are given, and the error is the kernel's.
TEST_F(PosixHost, AListingThatFailsPartWayGivesNothing) {
    for (int k = 0; k < 100; ++k) posix_fixture::write_file(path("f" + std::to_string(k)), "x");
    const int fd = open(env.base().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<find_record> out;
    records_reads = 0;
    EXPECT_FALSE(list_descriptor(fd, 0x16, out, fail_second_read));
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(records_reads, 2);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(list_descriptor(fd, 0x16, out, getdents64));
    EXPECT_EQ(out.size(), 100u);
    close(fd);
}

// A reader's thread holds the kept directories' descriptors under the
// numbers they had when its table was copied. Descriptors run out on the
// main thread meanwhile: were a kept directory given up there, its number
// could come to stand for another, and the reader would read that one's
// file. Once the reader has ended, the main thread gets its file.
TEST(posix_host, a_reader_with_a_table_of_its_own_never_meets_a_number_given_to_another_directory) {
    const auto few = posix_fixture::keep_few_dirs();
    posix_fixture env;
    platform& p = env.host();
    constexpr int dirs = 2 * crowding_limit;
    for (int k = 0; k < dirs; ++k) {
        const std::string dir = env.join(env.base(), "D" + std::to_string(k));
        env.make_dir(dir);
        posix_fixture::write_file(env.join(dir, "F"), "D" + std::to_string(k));
    }
    auto root = p.open_root(env.base());
    ASSERT_TRUE(root);
    std::vector<dir_handle> entered;
    for (int k = 0; k < dirs; ++k) {
        auto rec = entry_named(p, *root, "D" + std::to_string(k));
        ASSERT_TRUE(rec);
        auto dir = p.enter_dir(*root, *rec);
        ASSERT_TRUE(dir);
        entered.push_back(*dir);
    }
    // How many of the files of the first count directories opened, each
    // checked.
    const auto read_first = [&](int count, const char* who) {
        int opened = 0;
        for (int k = 0; k < count; ++k) {
            auto f = p.open_read(entered[k], "F");
            if (!f) continue;
            ++opened;
            EXPECT_EQ(read_all(*f), "D" + std::to_string(k)) << who;
        }
        return opened;
    };
    // Every descriptor taken, then on the main thread the files of the
    // first half of the directories read, those entered first and no longer
    // kept: they would take the numbers of the others.
    const auto read_half_starved = [&](const char* who) {
        std::vector<int> taken;
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        const int opened = read_first(dirs / 2, who);
        for (int fd : taken) close(fd);
        return opened;
    };

    std::latch copied(1), starved(1);
    std::vector<int> unread;
    std::thread reader([&] {
        p.become_reader();
        copied.count_down();
        starved.wait();
        for (int k = 0; k < dirs; ++k) {
            auto f = p.open_read(entered[k], "F");
            if (!f || read_all(*f) != "D" + std::to_string(k)) unread.push_back(k);
        }
    });
    copied.wait();
    read_half_starved("main thread beside the reader");
    starved.count_down();
    reader.join();
    EXPECT_EQ(unread, std::vector<int>{});

    EXPECT_EQ(read_half_starved("main thread after the reader"), dirs / 2);
}

// A reader notes the kept descriptors of the host that made it one: the
// same handle of another host names that host's directory, reached
// through that host's own descriptor, and after it the first host's
// directory is reached again.
TEST(posix_host, a_reader_notes_kept_descriptors_for_its_own_host_only) {
    posix_fixture first_env;
    posix_fixture second_env;
    std::vector<dir_handle> dirs;
    for (posix_fixture* env : {&first_env, &second_env}) {
        const std::string dir = env->join(env->base(), "D");
        env->make_dir(dir);
        posix_fixture::write_file(env->join(dir, "F"), env == &first_env ? "first" : "second");
        auto root = env->host().open_root(env->base());
        ASSERT_TRUE(root);
        auto rec = entry_named(env->host(), *root, "D");
        ASSERT_TRUE(rec);
        auto entered = env->host().enter_dir(*root, *rec);
        ASSERT_TRUE(entered);
        dirs.push_back(*entered);
    }
    ASSERT_EQ(dirs[0], dirs[1]);
    std::vector<std::string> read;
    std::thread reader([&] {
        first_env.host().become_reader();
        for (platform* p : {&first_env.host(), &second_env.host(), &first_env.host()}) {
            auto f = p->open_read(dirs[0], "F");
            read.push_back(f ? read_all(*f) : "not opened");
        }
    });
    reader.join();
    EXPECT_EQ(read, (std::vector<std::string>{"first", "second", "first"}));
}

TEST_F(PosixHost, ReadOnlyMeansNoWriteBitForAnyone) {
    struct {
        mode_t mode;
        int attrib;
    } cases[] = {{0444, ATTR_READ_ONLY}, {0400, ATTR_READ_ONLY}, {0000, ATTR_READ_ONLY},
                 {0644, 0},              {0200, 0},              {0464, 0},
                 {0446, 0}};
    const dir_handle base = base_dir();
    for (const auto& c : cases) {
        std::string file = path("f");
        posix_fixture::write_file(file, "x");
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        auto rec = entry_named(p, base, "f");
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->attrib, c.attrib) << std::oct << c.mode;
        EXPECT_EQ(test::delete_first_name(p, base, *rec), c.attrib ? -1 : 0) << std::oct << c.mode;
        std::filesystem::remove(file);
    }
}

// The change stamp counts nanoseconds in 64 signed bits, which reach the
// year 2262; a file system's later times saturate it.
TEST_F(PosixHost, TimesOutsideDosRangeAreClamped) {
    constexpr std::int64_t saturated = std::numeric_limits<std::int64_t>::max();
    constexpr std::time_t year_2286 = 10'000'000'000;
    constexpr std::time_t year_2446 = 15'032'385'535;  // the latest ext4 keeps
    auto in_ns = [](std::time_t t) { return std::int64_t{t} * 1'000'000'000; };
    const std::time_t before_1980 = local_seconds({1979, 12, 31, 23, 59, 59});
    const std::time_t first_of_1980 = local_seconds({1980, 1, 1, 0, 0, 1});
    const std::time_t last_of_2107 = local_seconds({2107, 12, 31, 23, 59, 59});
    const std::time_t year_2200 = local_seconds({2200, 6, 1, 12, 0, 0});
    struct {
        std::time_t mtime;
        std::uint16_t date, time;
        std::int64_t modified_ns;
    } cases[] = {
        {0, dos_date(1980, 1, 1), dos_time(0, 0, 0), 0},
        {before_1980, dos_date(1980, 1, 1), dos_time(0, 0, 0), in_ns(before_1980)},
        {first_of_1980, dos_date(1980, 1, 1), dos_time(0, 0, 0), in_ns(first_of_1980)},
        {last_of_2107, dos_date(2107, 12, 31), dos_time(23, 59, 58), in_ns(last_of_2107)},
        {year_2200, dos_date(2107, 12, 31), dos_time(23, 59, 58), in_ns(year_2200)},
        {year_2286, dos_date(2107, 12, 31), dos_time(23, 59, 58), saturated},
        {year_2446, dos_date(2107, 12, 31), dos_time(23, 59, 58), saturated},
    };
    const dir_handle base = base_dir();
    for (const auto& c : cases) {
        std::string file = path("t");
        posix_fixture::write_file(file, "x");
        set_mtime(file, c.mtime);
        auto rec = entry_named(p, base, "t");
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->date, c.date) << c.mtime;
        EXPECT_EQ(rec->time, c.time) << c.mtime;
        EXPECT_EQ(rec->stamp.modified_ns, c.modified_ns) << c.mtime;
    }
}

TEST_F(PosixHost, SavedDirRestoresAfterItsPathLeadsElsewhere) {
    env.make_dir(path("a"));
    env.make_dir(path("a/b"));
    ASSERT_EQ(p.change_dir(path("a/b")), 0);
    auto saved = p.save_current_dir();
    ASSERT_EQ(p.change_dir(env.base()), 0);
    ASSERT_EQ(rename(path("a").c_str(), path("a2").c_str()), 0);
    // The old path leads to a new directory now.
    env.make_dir(path("a"));
    env.make_dir(path("a/b"));
    EXPECT_EQ(saved->restore(), 0);
    EXPECT_EQ(p.current_dir(), path("a2/b"));
}

// A chain of one-letter directories named "d", top first, made and
// removed through descriptors: its paths are too long for any path call.
class dir_chain {
public:
    static constexpr const char* name = "d";

    dir_chain(const std::string& parent, int depth) : parent_(parent) {
        int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; fd >= 0 && i < depth; ++i) {
            const int next = mkdirat(fd, name, 0755) == 0
                                 ? openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                 : -1;
            close(fd);
            fd = next;
        }
        if (fd < 0) throw std::runtime_error("cannot make the directory chain");
        const int file = openat(fd, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const bool written = file >= 0 && write(file, "bottom", 6) == 6;
        if (file >= 0) close(file);
        close(fd);
        if (!written) throw std::runtime_error("cannot write the chain's file");
    }
    ~dir_chain() {
        // Down to the bottom holding one descriptor, then up again through
        // "..", removing each level on the way.
        int fd = open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int depth = 0;
        while (fd >= 0) {
            const int next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) break;
            close(fd);
            fd = next;
            ++depth;
        }
        if (fd < 0) return;
        unlinkat(fd, "f", 0);
        for (; depth > 0; --depth) {
            const int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(fd);
            if (up < 0) return;
            unlinkat(up, name, AT_REMOVEDIR);
            fd = up;
        }
        close(fd);
    }
    dir_chain(const dir_chain&) = delete;
    dir_chain& operator=(const dir_chain&) = delete;

private:
    std::string parent_;
};

// Down a chain of 3,000 directories and back with 64 descriptors at most:
// whether the host started under that limit or had it lowered while it kept
// more descriptors than that (they must then give way).
TEST_F(PosixHost, ChainDeeperThanAPathCanNameUnderFewDescriptors) {
    constexpr int depth = 3000;
    static_assert(depth * 2 > PATH_MAX);
    dir_chain chain(env.base(), depth);
    // UndefinedBehaviorSanitizer checks the host's type at its first call
    // through platform& with a pipe of its own: made here, while
    // descriptors are to be had, the check is remembered for the passes.
    EXPECT_EQ(p.separator(), '/');
    // Each pass in a function of its own, so a failed assertion ends only
    // that pass; the file is deleted only in the last one.
    const auto pass = [&](bool started_under_limit) {
        SCOPED_TRACE(started_under_limit ? "host started under the limit"
                                         : "limit lowered under a running host");
        std::optional<posix_platform> running;
        if (!started_under_limit) {
            running.emplace();
            for (int i = 0; i < 100; ++i) ASSERT_TRUE(running->open_root(env.base()));
        }
        descriptor_limit limit(64);
        std::optional<posix_platform> started;
        if (started_under_limit) started.emplace();
        platform& host = started ? static_cast<platform&>(*started) : *running;

        auto root = host.open_root(env.base());
        ASSERT_TRUE(root);
        std::vector<dir_handle> dirs{*root};
        for (int i = 0; i < depth; ++i) {
            auto rec = entry_named(host, dirs.back(), dir_chain::name);
            ASSERT_TRUE(rec) << "level " << i;
            auto next = host.enter_dir(dirs.back(), *rec);
            ASSERT_TRUE(next) << "level " << i;
            dirs.push_back(*next);
        }
        const dir_handle bottom = dirs.back();
        auto file = entry_named(host, bottom, "f");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->size, 6);
        auto f = host.open_read(bottom, "f");
        ASSERT_TRUE(f);
        EXPECT_EQ(read_all(*f), "bottom");
        f.reset();
        if (started_under_limit) {
            EXPECT_EQ(test::delete_first_name(host, bottom, *file), 0);
            EXPECT_TRUE(listing(host, bottom, 0x16).empty());
        } else {
            EXPECT_TRUE(host.is_unchanged(bottom, *file, {}));
        }

        // Back up again: the middle of the chain and the root are still the
        // directories they were, each listing the next one down.
        for (const int level : {depth / 2, 0}) {
            auto next = entry_named(host, dirs[level], dir_chain::name);
            ASSERT_TRUE(next) << "level " << level;
            EXPECT_EQ(next->id, host.dir_identity(dirs[level + 1]));
        }
    };
    pass(false);
    pass(true);
}

}  // namespace
}  // namespace vemo

namespace vemo {
namespace {

// Stamps converted with an offset learnt once a day must be those of
// converting each one: every second of a quarter hour over a year, in zones
// whose offsets lie on quarter hours, half hours and odd seconds, and whose
// changes fall on the hour or off it. POSIX zone strings need no zone
// database.
TEST(posix_host, stamps_by_the_day_equal_those_converted_one_by_one) {
    const char* zones[] = {
        "UTC0",
        "CET-1CEST,M3.5.0,M10.5.0/3",
        "CET-1CEST,M3.5.0/2:07,M10.5.0/3:07:30",
        "EST5EDT,M3.2.0,M11.1.0",
        "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
        "<+0545>-5:45",
        "<+0330>-3:30<+0430>,J79/24,J263/24",
        "<-0044>0:44:30",
        "<+2459>-24:59:59",
        "<-2459>24:59:59",
    };
    const auto one_by_one = [](std::time_t t) {
        struct tm tm;
        localtime_r(&t, &tm);
        return std::uint32_t{dos_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday)} << 16 |
               dos_time(tm.tm_hour, tm.tm_min, tm.tm_sec);
    };
    const auto clamped = [&](std::time_t t) {
        struct tm tm;
        localtime_r(&t, &tm);
        if (tm.tm_year + 1900 < 1980) return std::uint32_t{dos_date(1980, 1, 1)} << 16;
        if (tm.tm_year + 1900 > 2107) return std::uint32_t{dos_date(2107, 12, 31)} << 16 | dos_time(23, 59, 58);
        return one_by_one(t);
    };
    const std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
    const bool had_zone = std::getenv("TZ") != nullptr;
    for (const char* zone : zones) {
        setenv("TZ", zone, 1);
        learn_local_zone();
        // A step prime to the quarter hour reaches every second of it in turn.
        const std::time_t from = local_seconds({2021, 1, 1, 0, 0, 0}) - 86400;
        for (std::time_t t = from; t < from + 367 * 86400; t += 433) {
            ASSERT_EQ(dos_stamp_of(t), one_by_one(t)) << zone << " at " << t;
        }
        for (std::time_t t : {std::time_t{-1}, std::time_t{0}, local_seconds({1979, 12, 31, 23, 59, 59}),
                              local_seconds({1980, 1, 1, 0, 0, 0})}) {
            EXPECT_EQ(dos_stamp_of(t), std::uint32_t{dos_date(1980, 1, 1)} << 16) << zone << " at " << t;
        }
        // Every quarter hour's seconds in turn around the ends of the dates a
        // stamp holds, as UTC days, however far the zone moves them.
        for (int year : {1979, 2107}) {
            struct tm edge {};
            edge.tm_year = year - 1900;
            edge.tm_mon = 11;
            edge.tm_mday = 27;
            const std::time_t from = timegm(&edge);
            for (std::time_t t = from; t < from + 9 * 86400; t += 433) {
                ASSERT_EQ(dos_stamp_of(t), clamped(t)) << zone << " at " << t;
            }
        }
    }
    if (had_zone) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    learn_local_zone();
}

// A block device list as sysfs lays it out: whole disks with a queue,
// partitions below their disk, and the links by device number.
TEST(posix_host, a_disk_that_seeks_is_told_by_its_queue) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("vemo-sysfs-" + std::to_string(getpid()));
    struct disk {
        const char* number;
        const char* device;  // under devices/, the disk and perhaps a partition
        const char* rotational;  // the disk's flag; null for no queue at all
        bool seeks;
    };
    const disk disks[] = {
        {"8:0", "pci0/ata1/block/sda", "1\n", true},
        {"8:1", "pci0/ata1/block/sda/sda1", nullptr, true},
        {"259:0", "pci0/nvme0/block/nvme0n1", "0\n", false},
        {"254:0", "pci0/virtio1/block/vda", "1\n", false},
    };
    for (const disk& d : disks) {
        const fs::path dir = root / "devices" / d.device;
        fs::create_directories(dir);
        if (d.rotational != nullptr) {
            fs::create_directories(dir / "queue");
            std::ofstream(dir / "queue" / "rotational") << d.rotational;
        }
        fs::create_directories(root / "dev" / "block");
        fs::create_symlink(fs::path("../../devices") / d.device, root / "dev" / "block" / d.number);
    }
    for (const disk& d : disks) {
        unsigned maj = 0, min = 0;
        ASSERT_EQ(std::sscanf(d.number, "%u:%u", &maj, &min), 2);
        EXPECT_EQ(device_seeks(root.string(), makedev(maj, min)), d.seeks) << d.number;
    }
    EXPECT_FALSE(device_seeks(root.string(), makedev(0, 45))) << "a device sysfs does not list";
    fs::remove_all(root);
}

// Shares are told from local file systems by their statfs type alone.
TEST(posix_host, attributes_are_trusted_on_local_file_systems_alone) {
    const struct {
        const char* name;
        std::uint64_t f_type;
        bool trusted;
    } types[] = {
        {"fuse", 0x65735546, false},  {"nfs", 0x6969, false},          {"smb2", 0xFE534D42, false},
        {"cifs", 0xFF534D42, false},  {"9p", 0x01021997, false},       {"ceph", 0x00C36400, false},
        {"ext4", 0xEF53, true},       {"tmpfs", 0x01021994, true},     {"btrfs", 0x9123683E, true},
        {"xfs", 0x58465342, true},    {"overlayfs", 0x794C7630, true},
    };
    for (const auto& t : types) {
        struct statfs fs{};
        fs.f_type = static_cast<decltype(fs.f_type)>(t.f_type);
        EXPECT_EQ(trusts_attributes(fs), t.trusted) << t.name;
    }
}

// In a child whose controlling terminal is a pseudo-terminal of 40 columns
// on standard error, resized to 100 with the signal held, then let go.
// Answers 0, or which step went wrong.
int resize_standard_error() {
    int master = -1;
    int slave = -1;
    struct winsize size {};
    size.ws_row = 10;
    size.ws_col = 40;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return 10;
    // A session of its own, so that the terminal's resize signals it.
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || dup2(slave, 2) < 0) return 11;
    posix_platform host;
    if (host.err_terminal_width() != 40) return 1;
    sigset_t winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    sigprocmask(SIG_BLOCK, &winch, nullptr);
    size.ws_col = 100;
    if (ioctl(master, TIOCSWINSZ, &size) != 0) return 12;
    // No signal yet: the width is not asked again on every redraw.
    if (host.err_terminal_width() != 40) return 2;
    sigprocmask(SIG_UNBLOCK, &winch, nullptr);
    if (host.err_terminal_width() != 100) return 3;
    return 0;
}

TEST(posix_host, the_width_of_standard_error_is_asked_again_after_a_resize) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(resize_standard_error());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(posix_host, standard_error_that_is_no_terminal_is_80_columns) {
    const int saved = dup(2);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    dup2(pipe_ends[1], 2);
    posix_platform host;
    const unsigned width = host.err_terminal_width();
    dup2(saved, 2);
    close(saved);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    EXPECT_EQ(width, 80u);
}

}  // namespace
}  // namespace vemo
