// End-to-end: --keep on real trees, compared as whole trees after the run:
// every path with its inode, bytes and mode.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_binary.h"
#include "tests/temp_tree.h"

namespace vemo::test {
namespace {

// A regular file as the tree holds it.
struct file_state {
    ino_t inode;
    mode_t mode;
    std::string bytes;
    friend bool operator==(const file_state&, const file_state&) = default;
};
using tree_state = std::map<std::string, file_state>;

void read_tree(const std::string& root, const std::string& below, tree_state& out) {
    DIR* dir = opendir((root + below).c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* d = readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        const std::string rel = below + "/" + name;
        struct stat st;
        ASSERT_EQ(lstat((root + rel).c_str(), &st), 0);
        if (S_ISDIR(st.st_mode)) {
            read_tree(root, rel, out);
        } else {
            std::ifstream in(root + rel, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            out[rel.substr(1)] = {st.st_ino, st.st_mode, bytes.str()};
        }
    }
    closedir(dir);
}

tree_state state_of(const temp_tree& t) {
    tree_state s;
    read_tree(t.root(), "", s);
    return s;
}

tree_state without(tree_state s, const std::vector<std::string>& gone) {
    for (const std::string& g : gone) s.erase(g);
    return s;
}

// Copies in three directories, an older and a newer one, a read-only one
// and a second name of one copy: enough for every rule to pick another.
void make_tree(temp_tree& t) {
    t.file("a/x", "same bytes\n", {2001, 2, 3, 4, 5, 6});
    t.file("b/x", "same bytes\n", {1999, 1, 1, 0, 0, 0});
    t.file("c/x", "same bytes\n", {2005, 1, 1, 0, 0, 0});
    t.file("c/ro", "same bytes\n", {2003, 1, 1, 0, 0, 0});
    t.chmod("c/ro", 0444);
    ASSERT_EQ(link(t.path("b/x").c_str(), t.path("a/link").c_str()), 0);
    t.file("a/other", "other bytes\n");
}

TEST(keep_e2e, each_rule_deletes_every_copy_but_its_keeper_and_a_dry_run_shows_the_same) {
    struct rule_case {
        std::vector<std::string> options;
        std::vector<std::string> deleted;
        std::string err;  // with ROOT for the tree's root
    };
    const rule_case cases[] = {
        // -mc lists by name: a/link (a name of b/x), c/ro, a/x, b/x, c/x.
        {{"--keep=first"}, {"a/x", "c/x"},
         "vemo: ROOT/c/ro: kept: read-only\nvemo: ROOT/b/x: kept: another name of the kept file\n"},
        // a/link and b/x, one file, are the oldest: the tie goes to a/link.
        {{"--keep=oldest"}, {"a/x", "c/x"},
         "vemo: ROOT/c/ro: kept: read-only\nvemo: ROOT/b/x: kept: another name of the kept file\n"},
        {{"--keep=newest"}, {"a/link", "a/x", "b/x"}, "vemo: ROOT/c/ro: kept: read-only\n"},
        // The keeper is the first member under b or c, read-only c/ro; nothing
        // under either goes, and a/link is left as b/x's other name would be.
        {{"--keep=first", "--keep-under=ROOT/b", "--keep-under=ROOT/c"}, {"a/link", "a/x"},
         "vemo: ROOT/b/x: kept: under a --keep-under directory\n"
         "vemo: ROOT/c/x: kept: under a --keep-under directory\n"},
        // The newest under a: a/x.
        {{"--keep=newest", "--keep-under=ROOT/a"}, {"b/x", "c/x"},
         "vemo: ROOT/a/link: kept: under a --keep-under directory\nvemo: ROOT/c/ro: kept: read-only\n"},
    };
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.options[0] + (c.options.size() > 1 ? " " + c.options[1] : ""));
        temp_tree t;
        make_tree(t);
        const std::string root = t.root();
        auto with_root = [&](std::string s) {
            for (std::size_t at = s.find("ROOT"); at != std::string::npos; at = s.find("ROOT", at)) s.replace(at, 4, root);
            return s;
        };
        std::vector<std::string> args = {"-mc"};
        for (const std::string& o : c.options) args.push_back(with_root(o));
        args.push_back(root);
        std::string planned, done;
        for (const std::string& d : c.deleted) {
            planned += "would delete " + root + "/" + d + "\n";
            done += "Deleted " + root + "/" + d + "\n";
        }
        const tree_state before = state_of(t);
        std::vector<std::string> dry = args;
        dry.insert(dry.begin(), "--dry-run");
        const run_result preview = run_vemo_binary(dry);
        EXPECT_EQ(preview.status, 0);
        EXPECT_EQ(preview.out, planned);
        EXPECT_EQ(preview.err, with_root(c.err));
        EXPECT_EQ(state_of(t), before);
        const run_result real = run_vemo_binary(args);
        EXPECT_EQ(real.status, 0);
        EXPECT_EQ(real.out, done);
        EXPECT_EQ(real.err, with_root(c.err));
        EXPECT_EQ(state_of(t), without(before, c.deleted));
    }
}

TEST(keep_e2e, members_under_several_roots_and_the_summary) {
    temp_tree t;
    t.file("one/x", "12345");
    t.file("two/x", "12345");
    t.file("two/y", "12345");
    const tree_state before = state_of(t);
    const run_result r = run_vemo_binary({"--keep=first", "-v", "-mc", t.path("two"), t.path("one")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find("Total")), "Deleted " + t.path("two/x") + "\nDeleted " + t.path("two/y") + "\n");
    EXPECT_NE(r.out.find("Total bytes deleted = 10\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "deleted 2 copies, 10 bytes\n");
    EXPECT_EQ(state_of(t), without(before, {"two/x", "two/y"}));
}

TEST(keep_e2e, a_closed_output_ends_the_run_before_any_delete_is_lost) {
    temp_tree t;
    make_tree(t);
    const tree_state before = state_of(t);
    process_setup setup;
    setup.out = process_setup::output::closed;
    const run_result r = run_vemo_binary({"--keep=first", "-mc", t.root()}, "", setup);
    EXPECT_EQ(r.status, 255);
    // The first delete is done before its line cannot be written; no other follows.
    EXPECT_EQ(state_of(t), without(before, {"a/x"}));
}

}  // namespace
}  // namespace vemo
