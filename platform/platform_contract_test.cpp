// One set of behavioural checks run against every platform, so the simulated
// DOS machine the other tests rely on cannot drift from the POSIX host; then
// host checks of the attribute mapping the simulation has no counterpart for.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "platform/dos_sim.h"
#include "platform/posix_platform.h"
#include "tests/temp_tree.h"

namespace vemo {
namespace {

using test::local_time;
using test::local_seconds;
using test::set_mtime;

// Builds fixture trees on one platform inside a fresh directory of its own.
class fixture {
public:
    virtual ~fixture() = default;
    virtual platform& host() = 0;
    // Absolute path of the fresh directory.
    virtual std::string base() const = 0;
    virtual void make_dir(const std::string& path) = 0;
    // A file holding bytes, modified at when (local time).
    virtual void make_file(const std::string& path, const std::string& bytes,
                           local_time when) = 0;
    // A hidden file in dir; answers its name.
    virtual std::string make_hidden_file(const std::string& dir) = 0;
    virtual void make_read_only_file(const std::string& path, const std::string& bytes) = 0;

    std::string join(const std::string& dir, const std::string& name) {
        return dir + host().separator() + name;
    }
};

class sim_fixture : public fixture {
public:
    sim_fixture() { sim_.add_dir(base()); }
    platform& host() override { return sim_; }
    std::string base() const override { return "C:\\FIXTURE"; }
    void make_dir(const std::string& path) override { sim_.add_dir(path); }
    void make_file(const std::string& path, const std::string& bytes, local_time t) override {
        sim_.add_file(path, bytes, dos_date(t.year, t.month, t.day),
                      dos_time(t.hour, t.minute, t.second));
    }
    std::string make_hidden_file(const std::string& dir) override {
        sim_.add_file(join(dir, "HIDDEN.TXT"), "h", dos_sim::default_date,
                      dos_sim::default_time, ATTR_HIDDEN | ATTR_ARCHIVE);
        return "HIDDEN.TXT";
    }
    void make_read_only_file(const std::string& path, const std::string& bytes) override {
        sim_.add_file(path, bytes, dos_sim::default_date, dos_sim::default_time,
                      ATTR_READ_ONLY | ATTR_ARCHIVE);
    }

private:
    dos_sim sim_;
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
        std::filesystem::current_path(saved_cwd_);
        std::filesystem::remove_all(base_);
    }
    platform& host() override { return host_; }
    std::string base() const override { return base_; }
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

std::string patterned(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 251);
    return s;
}

std::vector<find_record> search_all(platform& p, const std::string& pattern,
                                    std::uint8_t mask) {
    std::vector<find_record> found;
    find_record rec;
    auto search = p.find_first(pattern, mask, rec);
    if (!search) return found;
    do {
        found.push_back(rec);
    } while (search->find_next(rec));
    return found;
}

// The DOS attributes that distinguish entries; archive varies by platform.
std::map<std::string, int> attributes_by_name(const std::vector<find_record>& found) {
    std::map<std::string, int> by_name;
    for (const auto& rec : found) by_name[rec.name] = rec.attrib & ~ATTR_ARCHIVE;
    return by_name;
}

std::string read_blocks(open_file& f, std::size_t block, std::vector<std::int64_t>& counts) {
    std::string got;
    std::vector<std::byte> buffer(block);
    for (;;) {
        std::int64_t n = f.read(buffer.data(), block);
        counts.push_back(n);
        if (n <= 0) return got;
        got.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    }
}

const std::string file_bytes("hello\r\nworld\x1a\0tail", 17);
constexpr local_time file_written{1992, 5, 17, 14, 3, 23};

// <base>/TREE: FILE.TXT, BIG.BIN, EMPTY.TXT, READONLY.TXT, a hidden file,
// and SUB holding INNER.TXT and DEEPER.
template <typename F>
class PlatformContract : public ::testing::Test {
protected:
    void SetUp() override {
        env.make_dir(tree);
        env.make_file(file, file_bytes, file_written);
        env.make_file(big, patterned(100'000), file_written);
        env.make_file(empty, "", file_written);
        env.make_read_only_file(read_only, "ro");
        hidden = env.make_hidden_file(tree);
        env.make_dir(sub);
        env.make_file(env.join(sub, "INNER.TXT"), "inner", file_written);
        env.make_dir(env.join(sub, "DEEPER"));
    }
    std::string pattern(const std::string& dir) { return env.join(dir, "*.*"); }

    F env;
    platform& p = env.host();
    std::string tree = env.join(env.base(), "TREE");
    std::string file = env.join(tree, "FILE.TXT");
    std::string big = env.join(tree, "BIG.BIN");
    std::string empty = env.join(tree, "EMPTY.TXT");
    std::string read_only = env.join(tree, "READONLY.TXT");
    std::string sub = env.join(tree, "SUB");
    std::string missing = env.join(tree, "NONE.TXT");
    std::string hidden;
};

using platforms = ::testing::Types<sim_fixture, posix_fixture>;
TYPED_TEST_SUITE(PlatformContract, platforms);

TYPED_TEST(PlatformContract, SearchListsDotsFilesAndDirectoriesButHidesHidden) {
    std::map<std::string, int> expected{
        {".", ATTR_DIRECTORY},   {"..", ATTR_DIRECTORY},        {"FILE.TXT", 0},
        {"BIG.BIN", 0},          {"EMPTY.TXT", 0},              {"SUB", ATTR_DIRECTORY},
        {"READONLY.TXT", ATTR_READ_ONLY},
    };
    auto found = search_all(this->p, this->pattern(this->tree), 0x10);
    EXPECT_EQ(found.size(), expected.size());
    EXPECT_EQ(attributes_by_name(found), expected);

    expected[this->hidden] = ATTR_HIDDEN;
    EXPECT_EQ(attributes_by_name(search_all(this->p, this->pattern(this->tree), 0x16)),
              expected);
    find_record rec;
    EXPECT_FALSE(this->p.find_first(this->pattern(this->env.join(this->tree, "NONE")), 0x10, rec));
}

TYPED_TEST(PlatformContract, SearchRecordsCarryIdentities) {
    find_record rec;
    auto search = this->p.find_first(this->pattern(this->tree), 0x10, rec);
    ASSERT_TRUE(search);
    EXPECT_EQ(search->directory(), this->p.query_entry(this->tree)->id);

    std::set<std::pair<std::uint64_t, std::uint64_t>> distinct;
    for (const auto& r : search_all(this->p, this->pattern(this->tree), 0x10)) {
        if (r.name == ".") {
            EXPECT_EQ(r.id, search->directory());
        } else if (r.name == "..") {
            EXPECT_EQ(r.id, this->p.query_entry(this->env.base())->id);
        } else {
            EXPECT_EQ(r.id, this->p.query_entry(this->env.join(this->tree, r.name))->id)
                << r.name;
            distinct.insert({r.id.device, r.id.inode});
        }
    }
    distinct.insert({search->directory().device, search->directory().inode});
    EXPECT_EQ(distinct.size(), 6u);
}

TYPED_TEST(PlatformContract, NestedSearchesRunIndependently) {
    auto outer_alone = search_all(this->p, this->pattern(this->tree), 0x10);
    auto inner_alone = search_all(this->p, this->pattern(this->sub), 0x10);
    ASSERT_EQ(inner_alone.size(), 4u);

    std::vector<std::string> outer_names;
    std::size_t nested = 0;
    find_record rec;
    auto search = this->p.find_first(this->pattern(this->tree), 0x10, rec);
    ASSERT_TRUE(search);
    do {
        outer_names.push_back(rec.name);
        if (rec.name != "SUB") continue;
        auto inner = search_all(this->p, this->pattern(this->sub), 0x10);
        EXPECT_EQ(attributes_by_name(inner), attributes_by_name(inner_alone));
        nested += inner.size();
    } while (search->find_next(rec));

    std::vector<std::string> alone_names;
    for (const auto& r : outer_alone) alone_names.push_back(r.name);
    EXPECT_EQ(outer_names, alone_names);
    EXPECT_EQ(nested, inner_alone.size());
}

TYPED_TEST(PlatformContract, RecordsGiveSizeAndPackedLocalTime) {
    std::map<std::string, find_record> by_name;
    for (auto& r : search_all(this->p, this->pattern(this->tree), 0x10)) by_name[r.name] = r;
    const find_record& rec = by_name["FILE.TXT"];
    EXPECT_EQ(rec.size, 17);
    EXPECT_EQ(rec.date, dos_date(1992, 5, 17));
    EXPECT_EQ(rec.time, dos_time(14, 3, 22));
    EXPECT_EQ(by_name["BIG.BIN"].size, 100'000);
    EXPECT_EQ(by_name["EMPTY.TXT"].size, 0);

    auto entry = this->p.query_entry(this->file);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "FILE.TXT");
    EXPECT_EQ(entry->size, rec.size);
    EXPECT_EQ(entry->date, rec.date);
    EXPECT_EQ(entry->time, rec.time);
    EXPECT_EQ(entry->attrib, rec.attrib);
    EXPECT_EQ(this->p.query_entry(this->read_only)->attrib & ATTR_READ_ONLY, ATTR_READ_ONLY);
    EXPECT_EQ(this->p.query_entry(this->env.join(this->tree, this->hidden))->attrib &
                  (ATTR_HIDDEN | ATTR_DIRECTORY),
              ATTR_HIDDEN);
    EXPECT_FALSE(this->p.query_entry(this->missing));
}

TYPED_TEST(PlatformContract, StatusAndExistenceQueries) {
    std::string hidden = this->env.join(this->tree, this->hidden);
    struct {
        std::string path;
        bool exists;
        std::optional<unsigned> directory_bit;
    } cases[] = {
        {this->tree, true, MODE_DIRECTORY},
        {this->sub, true, MODE_DIRECTORY},
        {this->file, true, 0u},
        {this->read_only, true, 0u},
        {hidden, true, 0u},
        {this->missing, false, std::nullopt},
        {this->env.join(this->file, "X"), false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(this->p.path_exists(c.path), c.exists) << c.path;
        auto status = this->p.query_status(c.path);
        EXPECT_EQ(status ? std::optional<unsigned>(*status & MODE_DIRECTORY) : std::nullopt,
                  c.directory_bit)
            << c.path;
    }
}

TYPED_TEST(PlatformContract, ReadsDeliverTheBytesThenZero) {
    struct {
        std::string path;
        std::string bytes;
        std::size_t block;
        std::vector<std::int64_t> counts;
    } cases[] = {
        {this->file, file_bytes, 5, {5, 5, 5, 2, 0}},
        {this->big, patterned(100'000), 65534, {65534, 34466, 0}},
        {this->empty, "", 65534, {0}},
        {this->read_only, "ro", 100, {2, 0}},
    };
    for (const auto& c : cases) {
        auto f = this->p.open_read(c.path);
        ASSERT_TRUE(f) << c.path;
        EXPECT_EQ(f->size(), static_cast<std::int64_t>(c.bytes.size()));
        std::vector<std::int64_t> counts;
        EXPECT_EQ(read_blocks(*f, c.block, counts), c.bytes) << c.path;
        EXPECT_EQ(counts, c.counts) << c.path;
    }
    EXPECT_FALSE(this->p.open_read(this->missing));
    EXPECT_FALSE(this->p.open_read(this->sub));
}

TYPED_TEST(PlatformContract, DeleteRemovesFilesOnly) {
    EXPECT_EQ(this->p.delete_file(this->file), 0);
    EXPECT_FALSE(this->p.path_exists(this->file));
    EXPECT_EQ(attributes_by_name(search_all(this->p, this->pattern(this->tree), 0x10))
                  .count("FILE.TXT"),
              0u);
    for (const std::string& refused : {this->read_only, this->missing, this->sub, this->file}) {
        EXPECT_EQ(this->p.delete_file(refused), -1) << refused;
    }
    EXPECT_TRUE(this->p.path_exists(this->read_only));
    EXPECT_TRUE(this->p.path_exists(this->sub));
}

TYPED_TEST(PlatformContract, ChangeDirRoundTrips) {
    std::string before = this->p.current_dir();
    ASSERT_EQ(this->p.change_dir(this->tree), 0);
    EXPECT_EQ(this->p.current_dir(), this->tree);
    EXPECT_EQ(this->p.change_dir("SUB"), 0);
    EXPECT_EQ(this->p.current_dir(), this->sub);
    EXPECT_EQ(this->p.change_dir(".."), 0);
    EXPECT_EQ(this->p.current_dir(), this->tree);
    for (const std::string& bad : {this->env.join(this->tree, "NONE"), this->file,
                                   std::string("NONE")}) {
        EXPECT_EQ(this->p.change_dir(bad), -1) << bad;
        EXPECT_EQ(this->p.current_dir(), this->tree);
    }
    EXPECT_EQ(this->p.change_dir(before), 0);
    EXPECT_EQ(this->p.current_dir(), before);
}

// --- POSIX host only: entries DOS has no kind for --------------------------

class PosixHost : public ::testing::Test {
protected:
    std::string path(const std::string& name) { return env.join(env.base(), name); }
    std::map<std::string, int> listed(std::uint8_t mask) {
        return attributes_by_name(search_all(p, env.join(env.base(), "*.*"), mask));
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
                                {".", ATTR_DIRECTORY}, {"..", ATTR_DIRECTORY},
                                {"dir", ATTR_DIRECTORY}, {"target", 0}}));
    std::map<std::string, int> all = listed(0x16);
    EXPECT_EQ(all["file-link"], ATTR_SYSTEM);
    EXPECT_EQ(all["dir-link"], ATTR_SYSTEM);
    EXPECT_EQ(all["dangling"], ATTR_SYSTEM);
    EXPECT_EQ(all["fifo"], ATTR_SYSTEM);
    EXPECT_EQ(all[".hidden-dir"], ATTR_HIDDEN | ATTR_DIRECTORY);

    auto link = p.query_entry(path("file-link"));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->size, 6);  // the link's own text, "target"
    EXPECT_NE(link->id, p.query_entry(path("target"))->id);
    EXPECT_TRUE(p.path_exists(path("dangling")));
    EXPECT_EQ(p.query_entry("/dev/null")->attrib & ATTR_SYSTEM, ATTR_SYSTEM);
    for (const char* refused : {"file-link", "dir-link", "dangling", "fifo"}) {
        EXPECT_FALSE(p.open_read(path(refused))) << refused;
    }
    EXPECT_FALSE(p.open_read("/dev/null"));
}

TEST_F(PosixHost, ReadOnlyMeansNoWriteBitForAnyone) {
    struct {
        mode_t mode;
        int attrib;
    } cases[] = {{0444, ATTR_READ_ONLY}, {0400, ATTR_READ_ONLY}, {0000, ATTR_READ_ONLY},
                 {0644, 0},              {0200, 0},              {0464, 0},
                 {0446, 0}};
    for (const auto& c : cases) {
        std::string file = path("f");
        posix_fixture::write_file(file, "x");
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        EXPECT_EQ(p.query_entry(file)->attrib, c.attrib) << std::oct << c.mode;
        EXPECT_EQ(p.delete_file(file), c.attrib ? -1 : 0) << std::oct << c.mode;
        std::filesystem::remove(file);
    }
}

TEST_F(PosixHost, TimesOutsideDosRangeAreClamped) {
    struct {
        std::time_t mtime;
        std::uint16_t date, time;
    } cases[] = {
        {0, dos_date(1980, 1, 1), dos_time(0, 0, 0)},
        {local_seconds({1979, 12, 31, 23, 59, 59}), dos_date(1980, 1, 1), dos_time(0, 0, 0)},
        {local_seconds({1980, 1, 1, 0, 0, 1}), dos_date(1980, 1, 1), dos_time(0, 0, 0)},
        {local_seconds({2107, 12, 31, 23, 59, 59}), dos_date(2107, 12, 31), dos_time(23, 59, 58)},
        {local_seconds({2200, 6, 1, 12, 0, 0}), dos_date(2107, 12, 31), dos_time(23, 59, 58)},
    };
    for (const auto& c : cases) {
        std::string file = path("t");
        posix_fixture::write_file(file, "x");
        set_mtime(file, c.mtime);
        auto rec = p.query_entry(file);
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->date, c.date) << c.mtime;
        EXPECT_EQ(rec->time, c.time) << c.mtime;
    }
}

}  // namespace
}  // namespace vemo
