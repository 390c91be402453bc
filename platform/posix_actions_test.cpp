// link_over and share_storage on real file systems: loop images of btrfs,
// XFS and ext4 and a tmpfs, mounted as root. Each file is checked here by
// its own bytes and the kernel's extent map, not by what the call reported.
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix_platform.h"
#include "tests/needs_root.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;

// A fresh file system of type kind ("btrfs", "xfs", "ext4", "tmpfs")
// mounted under a scratch directory, unmounted and removed on destruction.
// As root, a file system that cannot be made or mounted fails the test.
class mounted {
public:
    explicit mounted(const std::string& kind) {
        char templ[] = "/tmp/vemo-mount-XXXXXX";
        if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp");
        scratch_ = templ;
        chmod(templ, 0755);  // for a test's child of another user
        dir_ = scratch_ + "/mnt";
        fs::create_directory(dir_);
        const std::string image = scratch_ + "/image";
        const std::string make = kind == "xfs"     ? "mkfs.xfs -q -m reflink=1 "
                                 : kind == "btrfs" ? "mkfs.btrfs -q "
                                                   : "mkfs.ext4 -q -F ";
        const std::string command =
            kind == "tmpfs" ? "mount -t tmpfs tmpfs " + dir_
                            : "truncate -s 400M " + image + " && " + make + image + " >/dev/null && mount -o loop " +
                                  image + " " + dir_;
        mounted_ = std::system(command.c_str()) == 0;
        if (!mounted_) ADD_FAILURE() << kind << " cannot be made and mounted here: " << command;
    }
    ~mounted() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
    mounted(const mounted&) = delete;
    mounted& operator=(const mounted&) = delete;
    bool ok() const { return mounted_; }
    const std::string& dir() const { return dir_; }

private:
    std::string scratch_;
    std::string dir_;
    bool mounted_ = false;
};

std::string patterned(std::size_t n, char last) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 13 % 251);
    s.back() = last;
    return s;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct extent {
    std::uint64_t physical;
    std::uint64_t length;
    bool shared;
};

// The kernel's extent map of path, synced first.
std::vector<extent> extents(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::uint64_t> words((sizeof(fiemap) + 512 * sizeof(fiemap_extent)) / 8 + 1);
    auto* map = reinterpret_cast<fiemap*>(words.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 512;
    std::vector<extent> out;
    if (fd >= 0 && ioctl(fd, FS_IOC_FIEMAP, map) == 0) {
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& e = map->fm_extents[i];
            out.push_back({e.fe_physical, e.fe_length, (e.fe_flags & FIEMAP_EXTENT_SHARED) != 0});
        }
    }
    if (fd >= 0) close(fd);
    return out;
}

// True when path's every extent is shared and lies where keeper's first does on.
bool shares_storage_of(const std::string& path, const std::string& keeper) {
    const std::vector<extent> mine = extents(path);
    const std::vector<extent> kept = extents(keeper);
    if (mine.empty() || mine.size() != kept.size()) return false;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (!mine[i].shared || mine[i].physical != kept[i].physical || mine[i].length != kept[i].length) return false;
    }
    return true;
}

// A walk's root at dir and its listing, on a host of its own.
struct listed_dir {
    explicit listed_dir(const std::string& path) {
        const auto opened = host.open_root(path);
        if (!opened) throw std::runtime_error("cannot open " + path);
        dir = *opened;
    }
    find_record entry(const std::string& name) {
        std::vector<find_record> found;
        if (!host.list_dir(dir, 0x16, found)) throw std::runtime_error("cannot list");
        for (const find_record& rec : found) {
            if (rec.name == name) return rec;
        }
        throw std::runtime_error("not listed: " + name);
    }
    posix_platform host;
    dir_handle dir = 0;
};

constexpr std::size_t three_mb = 3'000'000;

TEST(posix_actions, equal_files_on_btrfs_and_xfs_come_to_share_the_keepers_storage_once) {
    VEMO_SKIP_UNLESS_ROOT("mounts loop images");
    for (const char* kind : {"btrfs", "xfs"}) {
        SCOPED_TRACE(kind);
        mounted m(kind);
        ASSERT_TRUE(m.ok());
        const std::string bytes = patterned(three_mb, 'x');
        for (const char* name : {"keeper", "copy1", "copy2"}) write_file(m.dir() + "/" + name, bytes);
        write_file(m.dir() + "/other", patterned(three_mb, 'y'));
        listed_dir d(m.dir());
        const find_record keeper = d.entry("keeper");
        for (const char* name : {"copy1", "copy2"}) {
            ASSERT_FALSE(shares_storage_of(m.dir() + "/" + name, m.dir() + "/keeper")) << name;
            const action_result first = d.host.share_storage(d.dir, keeper, d.dir, d.entry(name));
            EXPECT_EQ(first.outcome, action_outcome::done) << name << ": " << first.why;
            EXPECT_EQ(first.bytes_shared, static_cast<std::int64_t>(three_mb)) << name;
            EXPECT_TRUE(shares_storage_of(m.dir() + "/" + name, m.dir() + "/keeper")) << name;
            EXPECT_EQ(read_file(m.dir() + "/" + name), bytes) << name;
            const action_result again = d.host.share_storage(d.dir, keeper, d.dir, d.entry(name));
            EXPECT_EQ(again.outcome, action_outcome::already) << name;
            EXPECT_EQ(again.bytes_shared, 0) << name;
        }
        const action_result unequal = d.host.share_storage(d.dir, keeper, d.dir, d.entry("other"));
        EXPECT_EQ(unequal.outcome, action_outcome::differs);
        EXPECT_EQ(unequal.bytes_shared, 0);
        EXPECT_EQ(read_file(m.dir() + "/other"), patterned(three_mb, 'y'));
        EXPECT_FALSE(shares_storage_of(m.dir() + "/other", m.dir() + "/keeper"));
        // A member changed since it was listed is left alone.
        const find_record listed = d.entry("copy1");
        write_file(m.dir() + "/copy1", bytes);
        EXPECT_EQ(d.host.share_storage(d.dir, keeper, d.dir, listed).outcome, action_outcome::changed);
    }
}

TEST(posix_actions, ext4_cannot_share_and_another_file_system_is_refused) {
    VEMO_SKIP_UNLESS_ROOT("mounts loop images");
    mounted ext4("ext4");
    mounted btrfs("btrfs");
    ASSERT_TRUE(ext4.ok() && btrfs.ok());
    const std::string bytes = patterned(100'000, 'x');
    for (const auto* m : {&ext4, &btrfs}) {
        write_file(m->dir() + "/keeper", bytes);
        write_file(m->dir() + "/copy", bytes);
    }
    listed_dir on_ext4(ext4.dir());
    const action_result cannot =
        on_ext4.host.share_storage(on_ext4.dir, on_ext4.entry("keeper"), on_ext4.dir, on_ext4.entry("copy"));
    EXPECT_EQ(cannot.outcome, action_outcome::cannot_share) << cannot.why;
    const auto elsewhere = on_ext4.host.open_root(btrfs.dir());
    ASSERT_TRUE(elsewhere);
    std::vector<find_record> found;
    ASSERT_TRUE(on_ext4.host.list_dir(*elsewhere, 0x16, found));
    for (const find_record& rec : found) {
        if (rec.name != "copy") continue;
        EXPECT_EQ(on_ext4.host.share_storage(on_ext4.dir, on_ext4.entry("keeper"), *elsewhere, rec).outcome,
                  action_outcome::other_device);
    }
    EXPECT_FALSE(shares_storage_of(btrfs.dir() + "/copy", btrfs.dir() + "/keeper"));
}

// What share_storage of dir's copy from its keeper answers to uid 65534,
// asked in a child so that the test's own process stays root.
action_outcome share_as_nobody(const std::string& dir) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        try {
            listed_dir d(dir);
            _exit(static_cast<int>(d.host.share_storage(d.dir, d.entry("keeper"), d.dir, d.entry("copy")).outcome));
        } catch (const std::exception&) {
            _exit(100);
        }
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 100) {
        ADD_FAILURE() << "the child as uid 65534 did not run";
        return action_outcome::failed;
    }
    return static_cast<action_outcome>(WEXITSTATUS(status));
}

// The kernel refuses a member of another owner in the status of the call
// alone, the call itself succeeding; the member's own owner may share into
// it though it opened it read-only.
TEST(posix_actions, a_member_of_another_owner_is_refused_and_ones_own_is_shared) {
    VEMO_SKIP_UNLESS_ROOT("mounts a loop image and runs as another user");
    mounted m("btrfs");
    ASSERT_TRUE(m.ok());
    const std::string bytes = patterned(three_mb, 'x');
    struct {
        uid_t owner;
        action_outcome outcome;
    } cases[] = {{0, action_outcome::not_permitted}, {65534, action_outcome::done}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner);
        const std::string dir = m.dir() + "/" + std::to_string(c.owner);
        fs::create_directory(dir);
        write_file(dir + "/keeper", bytes);
        write_file(dir + "/copy", bytes);
        ASSERT_EQ(chown((dir + "/copy").c_str(), c.owner, c.owner), 0);
        EXPECT_EQ(share_as_nobody(dir), c.outcome);
        EXPECT_EQ(shares_storage_of(dir + "/copy", dir + "/keeper"), c.outcome == action_outcome::done);
        EXPECT_EQ(read_file(dir + "/copy"), bytes);
    }
}

// On ext4 and tmpfs alike the member's name comes to name the keeper; a
// member on another file system, of another owner or group, or of another
// mode keeps its own file.
TEST(posix_actions, link_over_links_on_one_file_system_alone_between_equal_owners_and_modes) {
    VEMO_SKIP_UNLESS_ROOT("mounts a loop image and a tmpfs");
    mounted ext4("ext4");
    mounted tmpfs("tmpfs");
    ASSERT_TRUE(ext4.ok() && tmpfs.ok());
    const std::string bytes = patterned(10'000, 'x');
    struct {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        action_outcome outcome;
    } cases[] = {
        {"same", 0, 0, 0644, action_outcome::done},
        {"owner", 65534, 0, 0644, action_outcome::other_owner},
        {"group", 0, 65534, 0644, action_outcome::other_owner},
        {"mode", 0, 0, 0664, action_outcome::other_mode},
    };
    for (const auto* m : {&ext4, &tmpfs}) {
        SCOPED_TRACE(m->dir());
        write_file(m->dir() + "/keeper", bytes);
        ASSERT_EQ(chmod((m->dir() + "/keeper").c_str(), 0644), 0);
        for (const auto& c : cases) {
            const std::string path = m->dir() + "/" + c.name;
            write_file(path, bytes);
            ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        }
        listed_dir d(m->dir());
        const find_record keeper = d.entry("keeper");
        own_links done;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            struct stat before;
            ASSERT_EQ(stat((m->dir() + "/" + c.name).c_str(), &before), 0);
            EXPECT_EQ(d.host.link_over(d.dir, keeper, done, d.dir, d.entry(c.name), {}).outcome, c.outcome);
            struct stat kept;
            struct stat now;
            ASSERT_EQ(stat((m->dir() + "/keeper").c_str(), &kept), 0);
            ASSERT_EQ(stat((m->dir() + "/" + c.name).c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, c.outcome == action_outcome::done ? kept.st_ino : before.st_ino);
            EXPECT_EQ(read_file(m->dir() + "/" + c.name), bytes);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(m->dir()), fs::directory_iterator()),
                  m == &ext4 ? 6 : 5);  // ext4's lost+found beside the keeper and the cases
    }
    // A member on another file system than the keeper's.
    listed_dir on_ext4(ext4.dir());
    const auto elsewhere = on_ext4.host.open_root(tmpfs.dir());
    ASSERT_TRUE(elsewhere);
    std::vector<find_record> found;
    ASSERT_TRUE(on_ext4.host.list_dir(*elsewhere, 0x16, found));
    for (const find_record& rec : found) {
        if (rec.name != "mode") continue;
        own_links done;
        EXPECT_EQ(on_ext4.host.link_over(on_ext4.dir, on_ext4.entry("mode"), done, *elsewhere, rec, {}).outcome,
                  action_outcome::other_device);
    }
    struct stat after;
    ASSERT_EQ(stat((tmpfs.dir() + "/mode").c_str(), &after), 0);
    EXPECT_EQ(after.st_nlink, 1u);
}

}  // namespace
}  // namespace vemo
