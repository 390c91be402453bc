// One set of behavioural checks that every platform must pass, so the
// simulated DOS machine the other tests rely on cannot drift from the real
// hosts. Each host's test file instantiates the suite with its own fixture
// (platform_contract_test.cpp with the simulation, posix_platform_test.cpp,
// win32_platform_test.cpp) and adds checks of what only that host has.
// Everything here is local to the file that includes it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_sim.h"
#include "platform/platform.h"
#include "tests/temp_tree.h"

namespace vemo {
namespace {

using test::local_time;

// Builds fixture trees on one platform inside a fresh directory of its own,
// and changes them behind the platform's back.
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

    // Renames a directory; to must not exist.
    virtual void move_dir(const std::string& from, const std::string& to) = 0;
    // A link at path leading to the directory target (the simulation's
    // nearest: another entry for target itself).
    virtual void link_dir(const std::string& path, const std::string& target) = 0;
    // A fresh empty directory takes the place of the directory path.
    virtual void remake_dir(const std::string& path) = 0;
    // Removes a directory with everything in it.
    virtual void remove_dir(const std::string& path) = 0;
    // A second name for the file listed at from.
    virtual void link_file(const std::string& from, const std::string& to,
                           const find_record& listed) = 0;
    // Other bytes of the same size written into the file listed, and its
    // modification time put back into the listed 2-second window.
    virtual void rewrite_keeping_time(const std::string& path, const find_record& listed) = 0;
    // An equal file (bytes, size, times) renamed over the one listed.
    virtual void replace_file(const std::string& path, const find_record& listed) = 0;
    virtual void make_read_only(const std::string& path) = 0;
    // Runs action once, the next time the host's link_over has made its
    // temporary name and not yet renamed it over the member.
    virtual void on_link_made(std::function<void()> action) = 0;

    // Whether the host's listings hold "." and "..".
    virtual bool lists_dots() const { return true; }
    // Why link_dir cannot work here, or empty when it can.
    virtual std::string cannot_link_dirs() const { return {}; }
    // Held while a fixture is made and used: a host that keeps directories
    // open is then made to keep so few that they must be reached again.
    static std::shared_ptr<void> keep_few_dirs() { return nullptr; }

    std::string join(const std::string& dir, const std::string& name) {
        return dir + host().separator() + name;
    }
};

// A failed directory call's reason: the host's words, as one line with no
// closing period.
void expect_reason(const std::string& why) {
    ASSERT_FALSE(why.empty());
    EXPECT_EQ(why.find_first_of("\r\n"), std::string::npos) << why;
    EXPECT_NE(why.back(), '.') << why;
    EXPECT_NE(why.back(), ' ') << why;
}

std::string patterned(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 251);
    return s;
}

std::vector<find_record> listing(platform& p, dir_handle dir, std::uint8_t mask) {
    std::vector<find_record> found;
    EXPECT_TRUE(p.list_dir(dir, mask, found));
    return found;
}

// The record dir's listing gives for name (hidden and system entries too).
std::optional<find_record> entry_named(platform& p, dir_handle dir, const std::string& name,
                                       std::uint8_t mask = 0x16) {
    for (find_record& rec : listing(p, dir, mask)) {
        if (rec.name == name) return rec;
    }
    return std::nullopt;
}

std::vector<std::string> names_of(const std::vector<find_record>& found) {
    std::vector<std::string> names;
    for (const auto& rec : found) names.push_back(rec.name);
    return names;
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

std::string read_all(open_file& f) {
    std::vector<std::int64_t> counts;
    return read_blocks(f, 4096, counts);
}

// A host that keeps directories open keeps far fewer than this under
// keep_few_dirs(): opening more roots than that pushes every earlier one out,
// so the next use must reach its directory again from scratch.
constexpr int crowding_limit = 128;
void crowd_out_kept_dirs(platform& p, const std::string& dir) {
    for (int i = 0; i < crowding_limit + 72; ++i) ASSERT_TRUE(p.open_root(dir));
}

const std::string file_bytes("hello\r\nworld\x1a\0tail", 17);
constexpr local_time file_written{1992, 5, 17, 14, 3, 23};

// <base>/TREE: FILE.TXT, BIG.BIN, EMPTY.TXT, READONLY.TXT, a hidden file,
// and SUB holding INNER.TXT and DEEPER; root is TREE opened as a walk's root.
struct tree {
    explicit tree(fixture& f) : env(f), p(f.host()) {
        env.make_dir(dir);
        env.make_file(file, file_bytes, file_written);
        env.make_file(big, patterned(100'000), file_written);
        env.make_file(empty, "", file_written);
        env.make_read_only_file(read_only, "ro");
        hidden = env.make_hidden_file(dir);
        env.make_dir(sub);
        env.make_file(inner, "inner", file_written);
        env.make_dir(env.join(sub, "DEEPER"));
        auto opened = p.open_root(dir);
        if (!opened) throw std::runtime_error("tree root cannot be opened");
        root = *opened;
    }
    find_record entry(const std::string& name) {
        auto rec = entry_named(p, root, name);
        if (!rec) throw std::runtime_error("not listed: " + name);
        return *rec;
    }
    // Records of "." and "..": the listed ones, or where the host lists
    // none, records of a directory under those names.
    std::vector<find_record> dots() {
        if (env.lists_dots()) return {entry("."), entry("..")};
        find_record dot = entry("SUB");
        find_record dotdot = dot;
        dot.name = ".";
        dotdot.name = "..";
        return {dot, dotdot};
    }

    fixture& env;
    platform& p;
    std::string base = env.base();
    std::string dir = env.join(base, "TREE");
    std::string file = env.join(dir, "FILE.TXT");
    std::string big = env.join(dir, "BIG.BIN");
    std::string empty = env.join(dir, "EMPTY.TXT");
    std::string read_only = env.join(dir, "READONLY.TXT");
    std::string sub = env.join(dir, "SUB");
    std::string inner = env.join(sub, "INNER.TXT");
    std::string missing = env.join(dir, "NONE.TXT");
    std::string hidden;
    dir_handle root = 0;
};

template <typename F>
class PlatformContract : public ::testing::Test {
protected:
    F env;
    tree t{env};
    platform& p = env.host();
};

TYPED_TEST_SUITE_P(PlatformContract);

TYPED_TEST_P(PlatformContract, ListingShowsDotsFilesAndDirectoriesButHidesHidden) {
    auto& t = this->t;
    std::map<std::string, int> expected{
        {".", ATTR_DIRECTORY},   {"..", ATTR_DIRECTORY},        {"FILE.TXT", 0},
        {"BIG.BIN", 0},          {"EMPTY.TXT", 0},              {"SUB", ATTR_DIRECTORY},
        {"READONLY.TXT", ATTR_READ_ONLY},
    };
    if (!this->env.lists_dots()) {
        expected.erase(".");
        expected.erase("..");
    }
    auto found = listing(this->p, t.root, 0x10);
    EXPECT_EQ(found.size(), expected.size());
    EXPECT_EQ(attributes_by_name(found), expected);

    expected[t.hidden] = ATTR_HIDDEN;
    EXPECT_EQ(attributes_by_name(listing(this->p, t.root, 0x16)), expected);

    expected.erase(".");
    expected.erase("..");
    expected.erase("SUB");
    expected.erase(t.hidden);
    EXPECT_EQ(attributes_by_name(listing(this->p, t.root, 0x00)), expected);
    std::string why;
    EXPECT_FALSE(this->p.open_root(this->env.join(t.dir, "NONE"), &why));
    expect_reason(why);
    why.clear();
    EXPECT_FALSE(this->p.open_root(t.file, &why));
    expect_reason(why);
}

TYPED_TEST_P(PlatformContract, ListingRecordsCarryIdentities) {
    auto& t = this->t;
    platform& p = this->p;
    auto base = p.open_root(t.base);
    ASSERT_TRUE(base);
    const file_identity dir_id = p.dir_identity(t.root);
    EXPECT_EQ(dir_id, entry_named(p, *base, "TREE")->id);

    auto sub = p.enter_dir(t.root, t.entry("SUB"));
    ASSERT_TRUE(sub);
    EXPECT_EQ(p.dir_identity(*sub), t.entry("SUB").id);
    if (this->env.lists_dots()) {
        EXPECT_EQ(entry_named(p, *sub, ".")->id, t.entry("SUB").id);
        EXPECT_EQ(entry_named(p, *sub, "..")->id, dir_id);
    }

    std::set<std::pair<std::uint64_t, std::uint64_t>> distinct{{dir_id.device, dir_id.inode}};
    for (const auto& r : listing(p, t.root, 0x10)) {
        if (r.name == ".") {
            EXPECT_EQ(r.id, dir_id);
        } else if (r.name == "..") {
            EXPECT_EQ(r.id, p.dir_identity(*base));
        } else {
            distinct.insert({r.id.device, r.id.inode});
        }
    }
    EXPECT_EQ(distinct.size(), 6u);
}

TYPED_TEST_P(PlatformContract, ListingWhileAnotherListingIsHeld) {
    auto& t = this->t;
    platform& p = this->p;
    const auto outer_alone = listing(p, t.root, 0x10);
    auto sub = p.enter_dir(t.root, t.entry("SUB"));
    ASSERT_TRUE(sub);
    const auto inner_alone = listing(p, *sub, 0x10);
    ASSERT_EQ(inner_alone.size(), this->env.lists_dots() ? 4u : 2u);

    std::vector<find_record> outer;
    ASSERT_TRUE(p.list_dir(t.root, 0x10, outer));
    std::vector<std::string> outer_names;
    std::size_t nested = 0;
    for (const find_record& rec : outer) {
        outer_names.push_back(rec.name);
        if (rec.name != "SUB") continue;
        auto entered = p.enter_dir(t.root, rec);
        ASSERT_TRUE(entered);
        std::vector<find_record> inner;
        ASSERT_TRUE(p.list_dir(*entered, 0x10, inner));
        EXPECT_EQ(attributes_by_name(inner), attributes_by_name(inner_alone));
        nested += inner.size();
        // The held directory listed again, into a vector of its own.
        EXPECT_EQ(names_of(listing(p, t.root, 0x10)), names_of(outer_alone));
    }
    EXPECT_EQ(outer_names, names_of(outer_alone));
    EXPECT_EQ(nested, inner_alone.size());
}

// Each thread's listing is whole, however the threads' calls interleave.
TYPED_TEST_P(PlatformContract, ListingsOfOneDirectoryFromManyThreadsAtOnce) {
    auto& t = this->t;
    platform& p = this->p;
    const auto alone = names_of(listing(p, t.root, 0x16));
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 200;
    std::vector<int> wrong(THREADS, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < THREADS; ++k) {
        threads.emplace_back([&, k] {
            std::vector<find_record> found;
            for (int r = 0; r < ROUNDS; ++r) {
                if (!p.list_dir(t.root, 0x16, found) || names_of(found) != alone) ++wrong[k];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(THREADS, 0));
}

TYPED_TEST_P(PlatformContract, ListingAVanishedDirectoryFailsEmpty) {
    auto& t = this->t;
    platform& p = this->p;
    auto sub = p.enter_dir(t.root, t.entry("SUB"));
    ASSERT_TRUE(sub);
    // An empty directory is no vanished one.
    auto deeper = p.enter_dir(*sub, *entry_named(p, *sub, "DEEPER"));
    ASSERT_TRUE(deeper);
    EXPECT_EQ(listing(p, *deeper, 0x16).size(), this->env.lists_dots() ? 2u : 0u);
    this->env.remove_dir(t.sub);
    std::vector<find_record> out{t.entry("FILE.TXT")};
    std::string why;
    EXPECT_FALSE(p.list_dir(*sub, 0x16, out, &why));
    EXPECT_TRUE(out.empty());
    expect_reason(why);
    EXPECT_FALSE(p.open_read(*sub, "INNER.TXT"));
    EXPECT_TRUE(p.list_dir(t.root, 0x16, out));
}

TYPED_TEST_P(PlatformContract, RecordsGiveSizeAndPackedLocalTime) {
    auto& t = this->t;
    std::map<std::string, find_record> by_name;
    for (auto& r : listing(this->p, t.root, 0x16)) by_name[r.name] = r;
    const find_record& rec = by_name["FILE.TXT"];
    EXPECT_EQ(rec.size, 17);
    EXPECT_EQ(rec.date, dos_date(1992, 5, 17));
    EXPECT_EQ(rec.time, dos_time(14, 3, 22));
    EXPECT_EQ(by_name["BIG.BIN"].size, 100'000);
    EXPECT_EQ(by_name["EMPTY.TXT"].size, 0);
    EXPECT_EQ(by_name["READONLY.TXT"].attrib & ATTR_READ_ONLY, ATTR_READ_ONLY);
    EXPECT_EQ(by_name[t.hidden].attrib & (ATTR_HIDDEN | ATTR_DIRECTORY), ATTR_HIDDEN);
    EXPECT_FALSE(entry_named(this->p, t.root, "NONE.TXT"));
}

TYPED_TEST_P(PlatformContract, StatusAndExistenceQueries) {
    auto& t = this->t;
    std::string hidden = this->env.join(t.dir, t.hidden);
    struct {
        std::string path;
        bool exists;
        std::optional<unsigned> directory_bit;
    } cases[] = {
        {t.dir, true, MODE_DIRECTORY},
        {t.sub, true, MODE_DIRECTORY},
        {t.file, true, 0u},
        {t.read_only, true, 0u},
        {hidden, true, 0u},
        {t.missing, false, std::nullopt},
        {this->env.join(t.file, "X"), false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(this->p.path_exists(c.path), c.exists) << c.path;
        auto status = this->p.query_status(c.path);
        EXPECT_EQ(status ? std::optional<unsigned>(*status & MODE_DIRECTORY) : std::nullopt,
                  c.directory_bit)
            << c.path;
    }
}

TYPED_TEST_P(PlatformContract, ReadsDeliverTheBytesThenZero) {
    auto& t = this->t;
    struct {
        std::string name;
        std::string bytes;
        std::size_t block;
        std::vector<std::int64_t> counts;
    } cases[] = {
        {"FILE.TXT", file_bytes, 5, {5, 5, 5, 2, 0}},
        {"BIG.BIN", patterned(100'000), 65534, {65534, 34466, 0}},
        {"EMPTY.TXT", "", 65534, {0}},
        {"READONLY.TXT", "ro", 100, {2, 0}},
        {t.hidden, "h", 100, {1, 0}},
    };
    for (const auto& c : cases) {
        auto f = this->p.open_read(t.root, c.name.c_str());
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->size(), static_cast<std::int64_t>(c.bytes.size()));
        std::vector<std::int64_t> counts;
        EXPECT_EQ(read_blocks(*f, c.block, counts), c.bytes) << c.name;
        EXPECT_EQ(counts, c.counts) << c.name;
    }
    auto sub = this->p.enter_dir(t.root, t.entry("SUB"));
    ASSERT_TRUE(sub);
    auto inner = this->p.open_read(*sub, "INNER.TXT");
    ASSERT_TRUE(inner);
    EXPECT_EQ(read_all(*inner), "inner");
    EXPECT_FALSE(this->p.open_read(t.root, "NONE.TXT"));
    EXPECT_FALSE(this->p.open_read(t.root, "SUB"));
    EXPECT_FALSE(this->p.open_read(*sub, "FILE.TXT"));
}

// Reads at an offset deliver the bytes from there whatever was read before,
// on files opened either way; opened as listed, a file answers the size the
// walk listed and its status tells it regular.
TYPED_TEST_P(PlatformContract, ReadsAtAnOffsetDeliverTheBytesFromThere) {
    auto& t = this->t;
    const std::string big = patterned(100'000);
    struct {
        std::int64_t offset;
        std::size_t asked;
        std::int64_t count;
    } cases[] = {
        {0, 10, 10}, {99'990, 100, 10}, {50'000, 4096, 4096}, {1, 65534, 65534}, {100'000, 10, 0}, {200'000, 10, 0},
    };
    for (const bool listed : {false, true}) {
        auto f = listed ? this->p.open_read_listed(t.root, "BIG.BIN", 100'000) : this->p.open_read(t.root, "BIG.BIN");
        ASSERT_TRUE(f) << listed;
        EXPECT_EQ(f->size(), 100'000) << listed;
        std::vector<std::byte> buffer(65534);
        ASSERT_EQ(f->read(buffer.data(), 5), 5) << listed;
        for (const auto& c : cases) {
            ASSERT_EQ(f->read_at(buffer.data(), c.asked, c.offset), c.count) << listed << " " << c.offset;
            const std::string got(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(c.count));
            EXPECT_EQ(got, big.substr(static_cast<std::size_t>(std::min<std::int64_t>(c.offset, 100'000)),
                                      static_cast<std::size_t>(c.count)))
                << listed << " " << c.offset;
        }
        const std::optional<file_status> now = f->status();
        ASSERT_TRUE(now) << listed;
        EXPECT_TRUE(now->regular) << listed;
        EXPECT_EQ(now->size, 100'000) << listed;
    }
    EXPECT_FALSE(this->p.open_read_listed(t.root, "NONE.TXT", 1));
}

TYPED_TEST_P(PlatformContract, DeleteRemovesListedFilesOnly) {
    auto& t = this->t;
    platform& p = this->p;
    const find_record file = t.entry("FILE.TXT");
    const find_record hidden = t.entry(t.hidden);
    find_record missing = file;
    missing.name = "NONE.TXT";
    own_unlinks done;
    EXPECT_EQ(p.delete_file(t.root, file, done, false), 0);
    EXPECT_FALSE(p.path_exists(t.file));
    EXPECT_EQ(attributes_by_name(listing(p, t.root, 0x10)).count("FILE.TXT"), 0u);
    for (const find_record& refused : {t.entry("READONLY.TXT"), missing, t.entry("SUB"),
                                       t.dots()[0], t.dots()[1], file}) {
        own_unlinks none;
        EXPECT_FALSE(p.is_unchanged(t.root, refused, none)) << refused.name;
        EXPECT_EQ(p.delete_file(t.root, refused, none, false), -1) << refused.name;
    }
    EXPECT_TRUE(p.path_exists(t.read_only));
    EXPECT_TRUE(p.path_exists(t.sub));
    EXPECT_TRUE(p.path_exists(t.dir));
    own_unlinks hidden_done;
    EXPECT_EQ(p.delete_file(t.root, hidden, hidden_done, false), 0);
    EXPECT_FALSE(p.path_exists(this->env.join(t.dir, t.hidden)));
}

// Removing one name of a file moves its change time on: the checks before
// deleting its other names count only the links vemo itself removed, and
// never let the last name go while another must stay.
TYPED_TEST_P(PlatformContract, OwnDeletesOfOtherNamesAreNoChange) {
    auto& t = this->t;
    platform& p = this->p;
    const std::string second = this->env.join(t.dir, "SECOND.TXT");
    const std::string third = this->env.join(t.dir, "THIRD.TXT");
    this->env.link_file(t.file, second, t.entry("FILE.TXT"));
    this->env.link_file(t.file, third, t.entry("FILE.TXT"));
    const find_record first = t.entry("FILE.TXT");
    const find_record later = t.entry("SECOND.TXT");
    const find_record last = t.entry("THIRD.TXT");
    own_unlinks done;
    ASSERT_EQ(p.delete_file(t.root, first, done, false), 0);
    EXPECT_EQ(done.names, 1u);
    EXPECT_EQ(done.links_before, 3u);
    EXPECT_TRUE(p.is_unchanged(t.root, later, done));
    EXPECT_EQ(p.delete_file(t.root, later, done, true), 0);
    // One name is left: it may go only when no other name is to stay.
    EXPECT_EQ(p.delete_file(t.root, last, done, true), -1);
    EXPECT_TRUE(p.path_exists(third));
    EXPECT_EQ(p.delete_file(t.root, last, done, false), 0);
    EXPECT_FALSE(p.path_exists(third));
}

// A link made by someone else after vemo removed a name is a change.
TYPED_TEST_P(PlatformContract, OthersLinksAfterOwnDeletesAreAChange) {
    auto& t = this->t;
    platform& p = this->p;
    const std::string second = this->env.join(t.dir, "SECOND.TXT");
    this->env.link_file(t.file, second, t.entry("FILE.TXT"));
    const find_record first = t.entry("FILE.TXT");
    const find_record later = t.entry("SECOND.TXT");
    own_unlinks done;
    ASSERT_EQ(p.delete_file(t.root, first, done, false), 0);
    this->env.link_file(second, this->env.join(t.dir, "OTHER.TXT"), later);
    EXPECT_FALSE(p.is_unchanged(t.root, later, done));
    EXPECT_EQ(p.delete_file(t.root, later, done, false), -1);
    EXPECT_TRUE(p.path_exists(second));
}

// The names a file has now, a read-only one's too; none for a name that
// leads nowhere.
TYPED_TEST_P(PlatformContract, LinkCountTellsTheNamesAFileHasNow) {
    auto& t = this->t;
    platform& p = this->p;
    EXPECT_EQ(p.link_count(t.root, "FILE.TXT"), 1u);
    EXPECT_EQ(p.link_count(t.root, "READONLY.TXT"), 1u);
    this->env.link_file(t.file, this->env.join(t.dir, "SECOND.TXT"), t.entry("FILE.TXT"));
    this->env.link_file(t.file, this->env.join(t.dir, "THIRD.TXT"), t.entry("FILE.TXT"));
    EXPECT_EQ(p.link_count(t.root, "FILE.TXT"), 3u);
    EXPECT_EQ(p.link_count(t.root, "THIRD.TXT"), 3u);
    EXPECT_EQ(p.link_count(t.root, "NONE.TXT"), 0u);
}

TYPED_TEST_P(PlatformContract, OnlyTheUntouchedFileCountsAsUnchanged) {
    using change = void (*)(fixture&, const std::string&, const find_record&);
    struct {
        const char* what;
        change apply;
        bool looks_the_same;  // size, date and time as listed
        bool unchanged;
    } cases[] = {
        {"untouched", [](fixture&, const std::string&, const find_record&) {}, true, true},
        {"rewritten in place, time put back in its 2-second window",
         [](fixture& f, const std::string& path, const find_record& rec) {
             f.rewrite_keeping_time(path, rec);
         },
         true, false},
        {"replaced by an equal file renamed over it",
         [](fixture& f, const std::string& path, const find_record& rec) {
             f.replace_file(path, rec);
         },
         true, false},
        {"made read-only",
         [](fixture& f, const std::string& path, const find_record&) { f.make_read_only(path); },
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TypeParam env;
        tree t(env);
        platform& p = env.host();
        const find_record listed = t.entry("FILE.TXT");
        c.apply(env, t.file, listed);
        if (c.looks_the_same) {
            const find_record now = t.entry("FILE.TXT");
            EXPECT_EQ(now.size, listed.size);
            EXPECT_EQ(now.date, listed.date);
            EXPECT_EQ(now.time, listed.time);
        }
        own_unlinks done;
        EXPECT_EQ(p.is_unchanged(t.root, listed, done), c.unchanged);
        EXPECT_EQ(p.delete_file(t.root, listed, done, false), c.unchanged ? 0 : -1);
        EXPECT_EQ(p.path_exists(t.file), !c.unchanged);
    }
}

// The names of dir's listing, hidden ones too, in order.
std::set<std::string> name_set(platform& p, dir_handle dir) {
    const std::vector<std::string> names = names_of(listing(p, dir, 0x16));
    return {names.begin(), names.end()};
}

// A member becomes a further name of the keeper, under its own name and with
// no other name left behind; asked again, there is nothing to do.
TYPED_TEST_P(PlatformContract, LinkOverMakesTheMemberANameOfTheKeeper) {
    auto& t = this->t;
    platform& p = this->p;
    const std::string copy = this->env.join(t.dir, "COPY.TXT");
    const std::string again = this->env.join(t.dir, "AGAIN.TXT");
    this->env.make_file(copy, file_bytes, file_written);
    this->env.make_file(again, file_bytes, file_written);
    const find_record keeper = t.entry("FILE.TXT");
    const std::set<std::string> names = name_set(p, t.root);
    own_links done;
    for (const char* member : {"COPY.TXT", "AGAIN.TXT"}) {
        SCOPED_TRACE(member);
        const action_result result = p.link_over(t.root, keeper, done, t.root, t.entry(member), {});
        ASSERT_EQ(result.outcome, action_outcome::done) << result.why;
        EXPECT_EQ(t.entry(member).id, t.entry("FILE.TXT").id);
        auto file = p.open_read(t.root, member);
        ASSERT_TRUE(file);
        EXPECT_EQ(read_all(*file), file_bytes);
    }
    EXPECT_EQ(done.names, 2u);
    EXPECT_EQ(p.link_count(t.root, "FILE.TXT"), 3u);
    EXPECT_EQ(name_set(p, t.root), names);
    EXPECT_EQ(p.link_over(t.root, keeper, done, t.root, t.entry("COPY.TXT"), {}).outcome, action_outcome::already);
    // A link someone else made to the keeper since is a change.
    this->env.link_file(t.file, this->env.join(t.dir, "OTHER.TXT"), t.entry("FILE.TXT"));
    this->env.make_file(this->env.join(t.dir, "LATE.TXT"), file_bytes, file_written);
    EXPECT_EQ(p.link_over(t.root, keeper, done, t.root, t.entry("LATE.TXT"), {}).outcome, action_outcome::changed);
    EXPECT_NE(t.entry("LATE.TXT").id, t.entry("FILE.TXT").id);
}

// Whatever goes wrong, the member keeps its name, its bytes and its
// identity, and no temporary name is left beside it.
TYPED_TEST_P(PlatformContract, LinkOverLeavesTheMemberAsItWasWhenRefused) {
    struct {
        const char* what;
        std::function<void(fixture&, const std::string& keeper, const std::string& member, const find_record&)> apply;
        action_outcome outcome;
        bool before_listing = false;
    } cases[] = {
        {"member rewritten, time put back",
         [](fixture& f, const std::string&, const std::string& member, const find_record& rec) {
             f.rewrite_keeping_time(member, rec);
         },
         action_outcome::changed},
        {"member made read-only",
         [](fixture& f, const std::string&, const std::string& member, const find_record&) {
             f.make_read_only(member);
         },
         action_outcome::changed},
        {"untouched", [](fixture&, const std::string&, const std::string&, const find_record&) {},
         action_outcome::done},
        {"keeper rewritten, time put back",
         [](fixture& f, const std::string& keeper, const std::string&, const find_record& rec) {
             f.rewrite_keeping_time(keeper, rec);
         },
         action_outcome::changed},
        {"keeper read-only, member not",
         [](fixture& f, const std::string& keeper, const std::string&, const find_record&) {
             f.make_read_only(keeper);
         },
         action_outcome::other_mode, true},
        {"member rewritten between link and rename",
         [](fixture& f, const std::string&, const std::string& member, const find_record& rec) {
             f.on_link_made([&f, member, rec] { f.rewrite_keeping_time(member, rec); });
         },
         action_outcome::changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TypeParam env;
        tree t(env);
        platform& p = env.host();
        const std::string copy = env.join(t.dir, "COPY.TXT");
        env.make_file(copy, file_bytes, file_written);
        if (c.before_listing) c.apply(env, t.file, copy, t.entry("COPY.TXT"));
        const find_record keeper = t.entry("FILE.TXT");
        const find_record member = t.entry("COPY.TXT");
        const std::set<std::string> names = name_set(p, t.root);
        if (!c.before_listing) c.apply(env, t.file, copy, member);
        own_links done;
        const action_result result = p.link_over(t.root, keeper, done, t.root, member, {});
        EXPECT_EQ(result.outcome, c.outcome) << result.why;
        EXPECT_EQ(name_set(p, t.root), names);
        const bool linked = c.outcome == action_outcome::done;
        EXPECT_EQ(t.entry("COPY.TXT").id == t.entry("FILE.TXT").id, linked);
        EXPECT_EQ(done.names, linked ? 1u : 0u);
        if (!linked) {
            EXPECT_EQ(t.entry("COPY.TXT").id, member.id);
        }
    }
}

TYPED_TEST_P(PlatformContract, EnterDirGoesOnlyWhereTheListingPointed) {
    using change = void (*)(fixture&, const tree&);
    struct {
        const char* what;
        change apply;
        bool entered;
        bool needs_link = false;
    } cases[] = {
        {"unchanged", [](fixture&, const tree&) {}, true},
        {"moved away and back",
         [](fixture& f, const tree& t) {
             f.move_dir(t.sub, f.join(t.base, "MOVED"));
             f.move_dir(f.join(t.base, "MOVED"), t.sub);
         },
         true},
        {"replaced by a link to another directory",
         [](fixture& f, const tree& t) {
             f.make_dir(f.join(t.base, "OTHER"));
             f.move_dir(t.sub, f.join(t.base, "MOVED"));
             f.link_dir(t.sub, f.join(t.base, "OTHER"));
         },
         false, true},
        {"replaced by another directory renamed into its place",
         [](fixture& f, const tree& t) {
             f.make_dir(f.join(t.base, "OTHER"));
             f.move_dir(t.sub, f.join(t.base, "MOVED"));
             f.move_dir(f.join(t.base, "OTHER"), t.sub);
         },
         false},
        {"replaced by a fresh directory", [](fixture& f, const tree& t) { f.remake_dir(t.sub); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TypeParam env;
        if (const std::string why = env.cannot_link_dirs(); c.needs_link && !why.empty()) {
            std::cout << "[  SKIPPED ] case \"" << c.what << "\": " << why << "\n";
            continue;
        }
        tree t(env);
        platform& p = env.host();
        const find_record listed = t.entry("SUB");
        c.apply(env, t);
        std::string why;
        auto sub = p.enter_dir(t.root, listed, &why);
        ASSERT_EQ(sub.has_value(), c.entered);
        if (sub) {
            EXPECT_EQ(p.dir_identity(*sub), listed.id);
            EXPECT_TRUE(entry_named(p, *sub, "INNER.TXT"));
        } else {
            EXPECT_EQ(why, DIRECTORY_CHANGED);
        }
        EXPECT_TRUE(entry_named(p, t.root, "FILE.TXT"));
        why.clear();
        EXPECT_FALSE(p.enter_dir(t.root, t.entry("FILE.TXT"), &why));
        expect_reason(why);
    }
}

// SUB is listed, then renamed to MOVED, and a link to OUTSIDE put at its
// old name. OUTSIDE holds INNER.TXT too: for a delete, the very file listed
// under a second name (identity, size and times all match); for a read, a
// different file of the same size. Either way the handle must not lead
// there, whether the host still holds the directory open or must reach it
// again: it answers for the moved directory, or refuses.
TYPED_TEST_P(PlatformContract, ListedDirectorySwappedForALinkNeverLeadsOutside) {
    struct {
        const char* what;
        bool read;
        bool crowd_out;
    } cases[] = {
        {"delete, directory kept open", false, false},
        {"delete, directory reached again", false, true},
        {"read, directory kept open", true, false},
        {"read, directory reached again", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto few = c.crowd_out ? TypeParam::keep_few_dirs() : nullptr;
        TypeParam env;
        if (const std::string why = env.cannot_link_dirs(); !why.empty()) GTEST_SKIP() << why;
        tree t(env);
        platform& p = env.host();
        const std::string moved = env.join(t.base, "MOVED");
        const std::string outside = env.join(t.base, "OUTSIDE");
        const std::string outside_file = env.join(outside, "INNER.TXT");
        const std::string moved_file = env.join(moved, "INNER.TXT");
        env.make_dir(outside);
        auto sub = p.enter_dir(t.root, t.entry("SUB"));
        ASSERT_TRUE(sub);
        if (c.read) {
            env.make_file(outside_file, "OTHER", file_written);
        } else {
            env.link_file(t.inner, outside_file, *entry_named(p, *sub, "INNER.TXT"));
        }
        // Listed only now: making the second name changed the file's status time.
        const auto listed = entry_named(p, *sub, "INNER.TXT");
        ASSERT_TRUE(listed);
        env.move_dir(t.sub, moved);
        env.link_dir(t.sub, outside);
        if (c.crowd_out) crowd_out_kept_dirs(p, t.base);

        if (c.read) {
            auto f = p.open_read(*sub, "INNER.TXT");
            if (f) {
                EXPECT_EQ(read_all(*f), "inner");
            }
        } else {
            own_unlinks done;
            const int result = p.delete_file(*sub, *listed, done, false);
            EXPECT_TRUE(p.path_exists(outside_file));
            EXPECT_EQ(p.path_exists(moved_file), result != 0) << "delete answered " << result;
        }
    }
}

// A directory reached, replaced by another under its name, and then
// reached again for a listing: the listing fails and tells the change,
// not an absence.
TYPED_TEST_P(PlatformContract, ListingADirectoryReplacedSinceItWasReachedTellsAChange) {
    const auto few = TypeParam::keep_few_dirs();
    TypeParam env;
    tree t(env);
    platform& p = env.host();
    // Crowded out before SUB is reached too, so that no host keeps it for good.
    crowd_out_kept_dirs(p, t.base);
    const auto sub = p.enter_dir(t.root, t.entry("SUB"));
    ASSERT_TRUE(sub);
    env.remake_dir(t.sub);
    crowd_out_kept_dirs(p, t.base);
    std::vector<find_record> out;
    std::string why;
    EXPECT_FALSE(p.list_dir(*sub, 0x16, out, &why));
    EXPECT_EQ(why, DIRECTORY_CHANGED);
}

TYPED_TEST_P(PlatformContract, ChangeDirRoundTrips) {
    auto& t = this->t;
    platform& p = this->p;
    std::string before = p.current_dir();
    ASSERT_EQ(p.change_dir(t.dir), 0);
    EXPECT_EQ(p.current_dir(), t.dir);
    EXPECT_EQ(p.change_dir("SUB"), 0);
    EXPECT_EQ(p.current_dir(), t.sub);
    EXPECT_EQ(p.change_dir(".."), 0);
    EXPECT_EQ(p.current_dir(), t.dir);
    for (const std::string& bad : {this->env.join(t.dir, "NONE"), t.file, std::string("NONE")}) {
        EXPECT_EQ(p.change_dir(bad), -1) << bad;
        EXPECT_EQ(p.current_dir(), t.dir);
    }
    EXPECT_EQ(p.change_dir(before), 0);
    EXPECT_EQ(p.current_dir(), before);
}

TYPED_TEST_P(PlatformContract, SavedDirRestores) {
    auto& t = this->t;
    platform& p = this->p;
    ASSERT_EQ(p.change_dir(t.sub), 0);
    auto saved = p.save_current_dir();
    ASSERT_TRUE(saved);
    ASSERT_EQ(p.change_dir(t.base), 0);
    EXPECT_EQ(saved->restore(), 0);
    EXPECT_EQ(p.current_dir(), t.sub);
    ASSERT_EQ(p.change_dir("DEEPER"), 0);
    EXPECT_EQ(saved->restore(), 0);
    EXPECT_EQ(p.current_dir(), t.sub);
}

REGISTER_TYPED_TEST_SUITE_P(PlatformContract,
                            ListingShowsDotsFilesAndDirectoriesButHidesHidden,
                            ListingRecordsCarryIdentities,
                            ListingWhileAnotherListingIsHeld,
                            ListingsOfOneDirectoryFromManyThreadsAtOnce,
                            ListingAVanishedDirectoryFailsEmpty,
                            RecordsGiveSizeAndPackedLocalTime,
                            StatusAndExistenceQueries,
                            ReadsDeliverTheBytesThenZero,
                            ReadsAtAnOffsetDeliverTheBytesFromThere,
                            DeleteRemovesListedFilesOnly,
                            OwnDeletesOfOtherNamesAreNoChange,
                            OthersLinksAfterOwnDeletesAreAChange,
                            LinkCountTellsTheNamesAFileHasNow,
                            OnlyTheUntouchedFileCountsAsUnchanged,
                            LinkOverMakesTheMemberANameOfTheKeeper,
                            LinkOverLeavesTheMemberAsItWasWhenRefused,
                            EnterDirGoesOnlyWhereTheListingPointed,
                            ListedDirectorySwappedForALinkNeverLeadsOutside,
                            ListingADirectoryReplacedSinceItWasReachedTellsAChange,
                            ChangeDirRoundTrips,
                            SavedDirRestores);

}  // namespace
}  // namespace vemo
