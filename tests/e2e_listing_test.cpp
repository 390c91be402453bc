// End-to-end: the built binary on real fixture trees, exact output.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tests/needs_root.h"
#include "tests/run_binary.h"
#include "tests/temp_tree.h"
#include "tests/two_groups.h"

namespace vemo::test {
namespace {

// Runs the built vemo binary on temporary trees and compares its output and exit status with exact
// expected text. The fixture builds one shared tree before each of its tests, and apart from the
// long listing those tests vary only the roots, mounts or working directory and expect the same
// default listing. The standalone tests build their own trees for extreme times, hard links, an
// empty result and the very verbose report. Expected paths are built from the temporary root, so
// the listing must show absolute, resolved names.
constexpr local_time MAY_1992 = {1992, 5, 17, 14, 3, 22};
constexpr local_time NEW_YEAR_2000 = {2000, 1, 1, 0, 0, 0};

// Two real duplicate groups among look-alikes that must not be listed:
// a two-second time difference, hidden names, a link and a FIFO.
class listing_tree : public ::testing::Test {
protected:
    void SetUp() override {
        t.file("docs/README.TXT", "hello\n", MAY_1992);
        t.file("old/README.TXT", "hello\n", MAY_1992);
        // Seconds 22 and 24 are neighbouring steps of DOS time, which counts in twos (11 and 12),
        // so this is the smallest difference a stamp can show. Name, size and contents all match
        // the group's.
        t.file("new/README.TXT", "hello\n", {1992, 5, 17, 14, 3, 24});
        t.file("docs/a.c", "x", NEW_YEAR_2000);
        // The contents differ from docs/a.c while name, size and time agree; the pair is still
        // listed, because the default criteria do not compare contents.
        t.file("old/a.c", "y", NEW_YEAR_2000);
        t.file(".hidden/README.TXT", "hello\n", MAY_1992);
        t.file("docs/.profile", "p", MAY_1992);
        t.file("old/.profile", "p", MAY_1992);
        // The target is relative to new/, so it leads to docs/a.c; a walk that followed links
        // would add a third a.c to that group.
        t.symlink("../docs/a.c", "new/a.c");
        t.dir("fifo");
        t.fifo("fifo/a.c");
    }

    std::string default_listing() const { return two_groups_listing(t); }

    temp_tree t;
};

TEST_F(listing_tree, default_criteria_list_each_group_once) {
    run_result r = run_vemo_binary({t.root()});
    EXPECT_EQ(r.out, default_listing());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(listing_tree, long_listing_prints_date_time_size_and_path) {
    run_result r = run_vemo_binary({"-l", t.root()});
    // Years are printed as years since 1900 without wrapping at the century: 1992 gives 92 and
    // 2000 gives 100.
    EXPECT_EQ(r.out, "- 92/05/17 14:03:22        6 " + t.path("docs/README.TXT") + "\n"
                     "- 92/05/17 14:03:22        6 " + t.path("old/README.TXT") + "\n"
                     "\n"
                     "- 100/01/01 00:00:00        1 " + t.path("docs/a.c") + "\n"
                     "- 100/01/01 00:00:00        1 " + t.path("old/a.c") + "\n"
                     "\n");
    EXPECT_EQ(r.status, 0);
}

// The time zone of the runs that follow, as TZ names it; the test's own
// again when destroyed.
class zone_for_runs {
public:
    explicit zone_for_runs(const char* zone) {
        // The old value is copied into a string because setenv may invalidate the pointer getenv
        // returned. An unset TZ leaves saved_ empty, so the destructor can tell it from one set to
        // an empty string.
        if (const char* was = std::getenv("TZ"); was != nullptr) saved_ = was;
        if (zone != nullptr) setenv("TZ", zone, 1);
    }
    ~zone_for_runs() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
    }
    // A copy would restore TZ a second time, possibly in the middle of another object's scope.
    zone_for_runs(const zone_for_runs&) = delete;
    zone_for_runs& operator=(const zone_for_runs&) = delete;

private:
    std::optional<std::string> saved_;
};

// The second a zone shows as hh:mm:60 near from, or -1.
std::time_t leap_second_near(const char* zone, std::time_t from) {
    const zone_for_runs in_zone(zone);
    // localtime_r need not reread TZ by itself, so the changed zone is loaded explicitly.
    tzset();
    std::time_t found = -1;
    // A zone that counts leap seconds runs ahead of POSIX time by those already inserted: 26
    // before the end of 2016, so 23:59:60 falls at from + 26, well inside the minute searched.
    // Other zones never show :60, and the result stays -1.
    for (std::time_t t = from; t < from + 60 && found < 0; ++t) {
        struct tm tm;
        if (localtime_r(&t, &tm) != nullptr && tm.tm_sec == 60) found = t;
    }
    return found;
}

// A time DOS cannot show is listed as the nearest one it can: past 2262 a
// file system's times no longer fit the host's nanosecond stamps, and
// under a zone that counts leap seconds the minute that has one ends at
// :58 like any other.
TEST(listing, a_time_dos_cannot_show_is_listed_as_the_nearest_it_can) {
    const char* leap_zone = "right/UTC";
    const std::time_t leap = leap_second_near(leap_zone, 1483228800);  // 2017-01-01 00:00:00 UTC
    struct stamp_case {
        const char* what;
        const char* zone;  // nullptr: the test's own
        std::time_t when;
        const char* shown;
    };
    // Ten billion seconds is in 2286, and as nanoseconds it is 10^19, above the signed 64-bit
    // limit of about 9.22 * 10^18. The last DOS year is 1980 + 127 = 2107, shown as 207.
    std::vector<stamp_case> cases = {{"after 2262", nullptr, 10'000'000'000, "207/12/31 23:59:58"}};
    if (leap >= 0) cases.push_back({"on the leap second of 2016-12-31", leap_zone, leap, "116/12/31 23:59:58"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_tree t;
        t.file("a/f", "x");
        t.file("b/f", "x");
        set_mtime(t.path("a/f"), c.when);
        set_mtime(t.path("b/f"), c.when);
        const zone_for_runs in_zone(c.zone);
        run_result r = run_vemo_binary({"-l", t.root()});
        EXPECT_EQ(r.out, std::string("- ") + c.shown + "        1 " + t.path("a/f") + "\n" +
                             "- " + c.shown + "        1 " + t.path("b/f") + "\n"
                             "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    // The skip comes last so that the 2262 case is checked even where the zone is not installed.
    if (leap < 0) GTEST_SKIP() << "the leap second left out: no zone " << leap_zone << " that counts them";
}

TEST_F(listing_tree, roots_named_twice_or_nested_never_make_self_duplicates) {
    const std::vector<std::vector<std::string>> cases = {
        {t.root(), t.root()},
        {t.root(), t.path("docs")},
        {t.path("docs"), t.root()},
        {t.path("old/../docs"), t.root()},
    };
    for (const auto& args : cases) {
        run_result r = run_vemo_binary(args);
        EXPECT_EQ(r.out, default_listing()) << args[0] << " " << args[1];
        EXPECT_EQ(r.status, 0);
    }
}

// A directory mounted a second time inside itself is still one directory:
// walked again, its files would be their own duplicates.
TEST_F(listing_tree, a_directory_bound_into_itself_is_walked_once) {
    VEMO_SKIP_UNLESS_ROOT("binds a directory into itself in a mount namespace");
    t.dir("docs/inner");
    process_setup bound;
    // Without a check on directory identity, docs/README.TXT and docs/a.c would appear again below
    // docs/inner with equal name, size and time.
    bound.bind_mounts = {{t.path("docs"), t.path("docs/inner")}};
    run_result r = run_vemo_binary({t.root()}, "", bound);
    EXPECT_EQ(r.out, default_listing());
    EXPECT_EQ(r.status, 0);
}

TEST_F(listing_tree, disjoint_roots_feed_one_list) {
    run_result r = run_vemo_binary({t.path("old"), t.path("docs")});
    EXPECT_EQ(r.out, default_listing());
}

TEST_F(listing_tree, relative_root_resolves_to_absolute_path) {
    run_result r = run_vemo_binary({"."}, "", t.root());
    EXPECT_EQ(r.out, default_listing());
}

// Every occurrence of from in text replaced by to.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement containing from is not replaced
    // again. An empty from must not be passed: it matches at every position and the loop would not
    // end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A tree in which several names lead to one file, in one tree as hard links
// and in the other as separate copies: the reports must not tell them apart.
TEST(listing, names_of_one_file_are_reported_as_copies_would_be) {
    std::string big(300000, '\0');
    // The i / 251 term shifts the pattern, which would otherwise repeat every 256 bytes: i = 0
    // gives 0, but i = 256 gives 1793, which is 1 as a byte.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    std::string differs = big;
    // Flipping one bit of the last byte keeps the size equal, so only a comparison that reaches
    // the end can tell the files apart.
    differs.back() = static_cast<char>(differs.back() ^ 1);
    const std::vector<std::string> big_names = {"n1/big.bin", "n2/big.bin", "n3/renamed.bin", "n4/big.bin"};
    const std::vector<std::string> small_names = {"s2/small.txt", "s3/small.txt"};
    temp_tree links, copies;
    for (temp_tree* t : {&links, &copies}) {
        t->file("n0/big.bin", big, MAY_1992);
        t->file("other/copy.bin", big, MAY_1992);
        t->file("other/differs.bin", differs, MAY_1992);
        t->file("s1/small.txt", "small\n", MAY_1992);
        t->file("other/small.txt", "small\n", MAY_1992);
        // link() does not create parent directories, so both trees get them beforehand.
        for (const std::string& name : big_names) t->dir(name.substr(0, name.find('/')));
        for (const std::string& name : small_names) t->dir(name.substr(0, name.find('/')));
    }
    for (const std::string& name : big_names) {
        ASSERT_EQ(link(links.path("n0/big.bin").c_str(), links.path(name).c_str()), 0);
        copies.file(name, big, MAY_1992);
    }
    for (const std::string& name : small_names) {
        ASSERT_EQ(link(links.path("s1/small.txt").c_str(), links.path(name).c_str()), 0);
        copies.file(name, "small\n", MAY_1992);
    }
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"-mc"}, {"-ma", "-l"}, {"-mc", "-v", "-sd", "-od"}}) {
        std::vector<std::string> args = options;
        args.push_back(".");
        const run_result linked = run_vemo_binary(args, "", links.root());
        const run_result copied = run_vemo_binary(args, "", copies.root());
        EXPECT_NE(copied.out, "");
        // renamed.bin shares contents but not its name with the others, so it may appear only
        // under -mc; this also shows that the options took effect.
        EXPECT_EQ(copied.out.find("renamed.bin") != std::string::npos, options[0] == "-mc") << options[0];
        // The two trees have different roots, which must be masked before the listings can be
        // equal.
        EXPECT_EQ(replace_all(linked.out, links.root(), "ROOT"), replace_all(copied.out, copies.root(), "ROOT"))
            << options[0];
        EXPECT_EQ(linked.err, copied.err);
        EXPECT_EQ(linked.status, copied.status);
    }
}

TEST(listing, no_duplicates_prints_nothing) {
    temp_tree t;
    t.file("a/one", "1");
    t.file("b/two", "2");
    run_result r = run_vemo_binary({t.root()});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
}

TEST(listing, very_verbose_reports_directories_after_their_subtrees) {
    temp_tree t;
    t.file("a/b/c/f", "z");
    t.file("a/f", "z");
    t.dir("a/b/c/empty");
    run_result r = run_vemo_binary({"-vv", t.root()});
    // Only the start of the output is compared. The directories come deepest first and the root
    // gets no line, while the group lists a before a/b/c although a was finished last.
    const std::string head = "finding duplicates under " + t.root() + ":\n\n"
                             "Searching    " + t.path("a/b/c/empty") + "\n"
                             "Searching    " + t.path("a/b/c") + "\n"
                             "Searching    " + t.path("a/b") + "\n"
                             "Searching    " + t.path("a") + "\n"
                             "\n"
                             "file f found in directories:\n"
                             "\t" + t.path("a") + "\n"
                             "\t" + t.path("a/b/c") + "\n"
                             "\n";
    ASSERT_GE(r.out.size(), head.size());
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace vemo::test
