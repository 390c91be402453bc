/*
 * Runs the sorting of files into classes of equal bytes on members held in memory. A fake_members
 * counts, through the handles it gives out, opens, bytes delivered and handles open at once, so
 * each test can check the cost of a classification beside its answer. Expected classes come from
 * tables written by hand or, for random members, from a quadratic comparison of the same bytes. A
 * dos_sim is made the active platform before each call, since the buffers come from its allocator
 * and one test makes that allocator refuse.
 */
#include "detect/lockstep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "platform/dos_sim.h"

namespace vemo {
namespace {

// A member of a class as a test gives it: its bytes, how its opens and
// reads fail, and what its status tells after the reads.
struct fake_member {
    std::string bytes;
    std::int64_t fail_at = -1;     // a read from this offset on fails
    int opens = -1;                // opens that succeed (-1: all)
    listed_check after = listed_check::same;
    std::uint32_t same_file = ~0u;  // the first member listed as the same file (~0u: itself)
};

// The members, counting each one's opens and bytes read, and how many are
// open at once.
class fake_members : public class_members {
public:
    // opened_ and read_ take their length from members_, not from fakes, which is already moved
    // from by then. This works because members_ is declared first and so is initialised first.
    explicit fake_members(std::vector<fake_member> fakes)
        : members_(std::move(fakes)), opened_(members_.size()), read_(members_.size()) {}

    std::unique_ptr<open_file> open(std::uint32_t k) override {
        // Only opens that succeed are counted and limited: with opens 0 the member cannot be
        // opened at all, with 1 it opens once and is refused from then on, as a file removed
        // between two rounds would be.
        if (members_[k].opens >= 0 && opened_[k] >= members_[k].opens) return nullptr;
        ++opened_[k];
        // The count rises before the maximum is taken, so the peak includes the handle about to be
        // made. The handle's destructor takes it down again, which is why open_now() shows a
        // handle left behind.
        most_open_ = std::max(most_open_, ++open_now_);
        return std::make_unique<handle>(*this, k);
    }
    // The verdict is fixed by the test and does not depend on what was read, so a member can
    // deliver perfect bytes and still be told as changed.
    listed_check check(std::uint32_t k, open_file&) override { return members_[k].after; }

    std::vector<std::uint32_t> same_file() const {
        std::vector<std::uint32_t> first(members_.size());
        // Without a given first name a member is its own first. The result has the form that the
        // same_file argument of the classifying functions asks for, one index per member.
        for (std::uint32_t k = 0; k < first.size(); ++k) first[k] = members_[k].same_file == ~0u ? k : members_[k].same_file;
        return first;
    }
    const std::vector<std::uint64_t>& bytes_read() const { return read_; }
    const std::vector<int>& opens() const { return opened_; }
    std::size_t most_open() const { return most_open_; }
    std::size_t open_now() const { return open_now_; }
    // Opens whose first read began past the start: a member read on from
    // where another open left off.
    std::size_t resumed() const { return resumed_; }

private:
    class handle : public open_file {
    public:
        handle(fake_members& all, std::uint32_t k) : all_(all), k_(k) {}
        ~handle() override { --all_.open_now_; }
        std::int64_t size() override { return static_cast<std::int64_t>(member().bytes.size()); }
        std::int64_t read(std::byte* buffer, std::size_t n) override { return read_at(buffer, n, at_); }
        std::int64_t read_at(std::byte* buffer, std::size_t n, std::int64_t offset) override {
            // Only the first read of each handle is judged. A handle that starts past offset 0
            // relies on bytes that an earlier open delivered, which classify_through_one_open must
            // not do.
            if (!read_any_ && offset > 0) ++all_.resumed_;
            read_any_ = true;
            // The range asked for decides, not the bytes there are: with fail_at 5, four bytes
            // from offset 0 are delivered (4 is not past 5), while four bytes from offset 4 fail
            // (8 is past 5).
            if (member().fail_at >= 0 && offset + static_cast<std::int64_t>(n) > member().fail_at) return -1;
            // The offset is cut to the length of the bytes, so the subtraction on the next line
            // cannot wrap below zero. A read at or past the end delivers 0 bytes.
            const auto from = std::min(static_cast<std::size_t>(offset), member().bytes.size());
            const std::size_t got = std::min(n, member().bytes.size() - from);
            std::memcpy(buffer, member().bytes.data() + from, got);
            // Counts bytes delivered, not bytes asked for, over every handle of the member, so the
            // total can be compared with the file's size even when it was opened several times.
            all_.read_[k_] += got;
            at_ = offset + static_cast<std::int64_t>(got);
            return static_cast<std::int64_t>(got);
        }
        std::optional<file_status> status() override { return file_status{{}, size(), {}}; }

    private:
        const fake_member& member() const { return all_.members_[k_]; }
        fake_members& all_;
        std::uint32_t k_;
        std::int64_t at_ = 0;
        bool read_any_ = false;
    };

    std::vector<fake_member> members_;
    std::vector<int> opened_;
    std::vector<std::uint64_t> read_;
    std::size_t open_now_ = 0;
    std::size_t most_open_ = 0;
    std::size_t resumed_ = 0;
};

constexpr std::uint32_t X = EQUAL_TO_NONE;
constexpr std::uint32_t U = NOT_OPENED;

// Sizes that read in one block after the first, in blocks of the first
// block's size, and with few files held open.
const round_sizes size_sets[] = {
    {4, 1024, 1 << 20, 16},
    {4, 4, 1 << 20, 16},
    {4, 1024, 8, 1},
    {2, 6, 64, 3},
};

// same_file() builds a new vector at each call; the local one keeps the indexes alive while the
// classification looks at them through a span.
std::vector<std::uint32_t> classify(fake_members& members, std::int64_t size, const round_sizes& sizes) {
    const std::vector<std::uint32_t> first = members.same_file();
    return classify_in_rounds(members, first, size, sizes);
}

// Every row is run with each of the size sets, so the answer must not depend on where blocks end
// or how many files stay open. The classes are compared exactly, with EQUAL_TO_NONE and NOT_OPENED
// told apart.
TEST(lockstep, classes_are_those_the_plain_comparison_gives_pair_by_pair) {
    struct case_t {
        const char* name;
        std::int64_t size;
        std::vector<fake_member> members;
        std::vector<std::uint32_t> classes;
    };
    const std::vector<case_t> cases = {
        {"copies and one apart", 8, {{"abcdefgh"}, {"abcdefgh"}, {"abcdefgX"}}, {0, 0, 2}},
        {"two classes interleaved", 8, {{"aaaabbbb"}, {"aaaacccc"}, {"aaaabbbb"}, {"aaaacccc"}}, {0, 1, 0, 1}},
        {"empty files", 0, {{""}, {""}, {""}}, {0, 0, 0}},
        {"a read fails", 9, {{"xyzxyzxyz", 5}, {"xyzxyzxyz"}, {"xyzxyzxyz"}}, {X, 1, 1}},
        {"both short of the listed size", 5, {{"abc"}, {"abc"}}, {X, X}},
        {"bytes past the listed size are not read", 3, {{"abc"}, {"abcd"}}, {0, 0}},
        {"differ in the last block", 10, {{"aaaabbbbcc"}, {"aaaabbbbcd"}, {"aaaabbbbcc"}}, {0, 1, 0}},
        {"a changed file equals none, the next leads", 4,
         {{"same", -1, -1, listed_check::changed}, {"same"}, {"same"}}, {X, 1, 1}},
        {"one will not open", 4, {{"same", -1, 0}, {"same"}, {"same"}}, {U, 1, 1}},
        {"no regular file", 4, {{"same", -1, -1, listed_check::not_a_file}, {"same"}}, {U, 1}},
        {"names of one file follow the name read", 4,
         {{"abcd"}, {"abcd", -1, -1, listed_check::same, 0}, {"abce"}, {"abcd"}}, {0, 0, 2, 0}},
        {"names of a file short of its size equal each other only", 6,
         {{"abc"}, {"abc", -1, -1, listed_check::same, 0}, {"abc"}}, {0, 0, X}},
        {"the first name will not open: the next is read", 4,
         {{"abcd", -1, 0}, {"abcd", -1, -1, listed_check::same, 0}, {"abcd"}}, {U, 1, 1}},
        {"a changed name of a file equals none", 4,
         {{"abcd"}, {"abcd", -1, -1, listed_check::changed, 0}, {"abcd"}}, {0, X, 0}},
        {"the name read changed: all its names equal none", 4,
         {{"abcd", -1, -1, listed_check::changed}, {"abcd", -1, -1, listed_check::same, 0}, {"abcd"}}, {X, X, 2}},
    };
    for (const case_t& c : cases) {
        for (const round_sizes& sizes : size_sets) {
            dos_sim sim;
            set_platform(sim);
            fake_members members(c.members);
            EXPECT_EQ(classify(members, c.size, sizes), c.classes) << c.name << " held " << sizes.held_open;
            EXPECT_EQ(members.open_now(), 0u) << c.name;
            // Besides the members held from round to round, one more may be open at a time: the
            // one opened again for its block and closed after it.
            EXPECT_LE(members.most_open(), sizes.held_open + 1) << c.name;
        }
    }
}

// A reference of what the plain comparison answers pair by pair for
// members that all open and stay as listed.
std::vector<std::uint32_t> classes_pair_by_pair(const std::vector<fake_member>& fakes, std::size_t size) {
    // Members start as equal to none, and those short of size or failing stay so. Each other
    // member is compared with the leaders before it only (out[j] == j), in order, so it gets the
    // lowest index of its class: bytes A, B, A, B give 0, 1, 0, 1.
    std::vector<std::uint32_t> out(fakes.size(), X);
    // A fail_at of 0 or more counts as failing wherever it lies. That holds for random_members,
    // which puts it below size, so that no read of the whole file can avoid it.
    const auto whole = [&](const fake_member& m) { return m.bytes.size() >= size && m.fail_at < 0; };
    for (std::uint32_t k = 0; k < fakes.size(); ++k) {
        if (!whole(fakes[k])) continue;
        out[k] = k;
        for (std::uint32_t j = 0; j < k; ++j) {
            if (out[j] == j && fakes[j].bytes.compare(0, size, fakes[k].bytes, 0, size) == 0) {
                out[k] = j;
                break;
            }
        }
    }
    return out;
}

// Classes with a class of one member shown as EQUAL_TO_NONE: either
// equals no other member.
std::vector<std::uint32_t> alone_as_none(std::vector<std::uint32_t> classes) {
    // A member found to differ early is read no further, so a failure later in it goes unseen and
    // it keeps its own index where the reference says EQUAL_TO_NONE. Folding both into one value
    // makes them comparable: 0, 0, 2 becomes 0, 0, X. Changing an entry in the loop disturbs no
    // other count, as its value occurred once.
    for (std::uint32_t& c : classes) {
        if (c != X && std::count(classes.begin(), classes.end(), c) == 1) c = X;
    }
    return classes;
}

// count members of size bytes in a few kinds (extra beside the first),
// differing at some offset from a shared start, some near the end; a few
// members short of the size or failing.
std::vector<fake_member> random_members(std::mt19937& rng, std::size_t size, std::size_t count, std::size_t extra) {
    // size must be at least 1, as offsets are drawn modulo size. The few byte values, 0 to 2,
    // matter little: what tells the kinds apart is the single byte changed below.
    std::string base(size, '\0');
    for (char& ch : base) ch = static_cast<char>(rng() % 3);
    std::vector<std::string> kinds{base};
    for (std::size_t k = extra; k > 0; --k) {
        std::string kind = base;
        // The byte is combined with a value from 1 to 255, never 0, so each kind surely differs
        // from the base. About half of the changes fall in the last three bytes, where a
        // difference shows only after nearly the whole file is read. Two kinds may still come out
        // alike.
        kind[rng() % 2 ? size - 1 - rng() % std::min<std::size_t>(size, 3) : rng() % size] ^= static_cast<char>(1 + rng() % 255);
        kinds.push_back(kind);
    }
    std::vector<fake_member> fakes;
    for (std::size_t k = 0; k < count; ++k) {
        fake_member m{kinds[rng() % kinds.size()]};
        if (rng() % 20 == 0) m.bytes.pop_back();
        if (rng() % 25 == 0) m.fail_at = static_cast<std::int64_t>(rng() % size);
        fakes.push_back(m);
    }
    return fakes;
}

// The seed is fixed, so a failing run number can be repeated. Every third run draws up to 201
// members and 41 kinds, the others up to 61 and 5. Reading a member again from its start after a
// reopening would push its count past size and fail the test.
TEST(lockstep, a_large_class_is_read_once_whatever_its_parts_and_the_files_held_open) {
    std::mt19937 rng(11);
    for (int run = 0; run < 60; ++run) {
        const std::size_t size = 1 + rng() % 300;
        const std::size_t count = 2 + rng() % (run % 3 == 0 ? 200 : 60);
        // Now and then more kinds than are told apart one by one.
        const std::vector<fake_member> fakes = random_members(rng, size, count, 1 + rng() % (run % 3 == 0 ? 40 : 4));
        const std::vector<std::uint32_t> want = alone_as_none(classes_pair_by_pair(fakes, size));
        for (const round_sizes& sizes : size_sets) {
            dos_sim sim;
            set_platform(sim);
            fake_members members(fakes);
            ASSERT_EQ(alone_as_none(classify(members, static_cast<std::int64_t>(size), sizes)), want)
                << run << " held " << sizes.held_open;
            for (std::size_t k = 0; k < count; ++k) ASSERT_LE(members.bytes_read()[k], size) << run << " " << k;
            ASSERT_LE(members.most_open(), sizes.held_open + 1) << run;
            ASSERT_EQ(members.open_now(), 0u) << run;
        }
    }
}

TEST(lockstep, a_file_no_other_can_equal_is_read_no_further) {
    dos_sim sim;
    set_platform(sim);
    fake_members members({{"AAAA........"}, {"BBBB........"}, {"CCCC........"}, {"AAAA.......!"}});
    // After the first four bytes the second and third members match no other and stop at 4 bytes.
    // The first and last agree there and are read on to byte 12, where they turn out to differ, so
    // each is a class of its own.
    EXPECT_EQ(classify(members, 12, {4, 4, 1 << 20, 16}), (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(members.bytes_read(), (std::vector<std::uint64_t>{12, 4, 4, 12}));
    EXPECT_EQ(members.opens(), (std::vector<int>{1, 1, 1, 1}));
}

TEST(lockstep, files_past_those_held_open_are_opened_again_each_round) {
    dos_sim sim;
    set_platform(sim);
    fake_members members({{"aaaabbbbcccc"}, {"aaaabbbbcccc"}, {"aaaabbbbcccc"}, {"aaaabbbbcccX"}});
    EXPECT_EQ(classify(members, 12, {4, 4, 1 << 20, 2}), (std::vector<std::uint32_t>{0, 0, 0, 3}));
    // Twelve bytes in blocks of four make three rounds. Two members keep their handles and are
    // opened once; the other two are opened in each round, three times, yet no byte is read twice.
    EXPECT_EQ(members.opens(), (std::vector<int>{1, 1, 3, 3}));
    EXPECT_EQ(members.bytes_read(), (std::vector<std::uint64_t>{12, 12, 12, 12}));
    // One that no longer opens is left to the scan; the others are settled.
    fake_members closing({{"aaaabbbbcccc"}, {"aaaabbbbcccc"}, {"aaaabbbbcccc", -1, 1}});
    // The third member's only open serves the first round, so it has delivered 4 bytes when the
    // second round cannot open it. It is NOT_OPENED rather than EQUAL_TO_NONE, because nothing was
    // learnt against it.
    EXPECT_EQ(classify(closing, 12, {4, 4, 1 << 20, 1}), (std::vector<std::uint32_t>{0, 0, U}));
    EXPECT_EQ(closing.bytes_read(), (std::vector<std::uint64_t>{12, 12, 4}));
}

TEST(lockstep, no_buffer_gives_no_classes) {
    dos_sim sim;
    set_platform(sim);
    // From 1 byte on, every request is refused. The empty answer differs from a class list, which
    // has one entry per member, and no handle may stay open on this way out.
    sim.fail_allocations_from(1);
    fake_members members({{"abc"}, {"abc"}});
    EXPECT_TRUE(classify(members, 3, size_sets[0]).empty());
    EXPECT_EQ(members.open_now(), 0u);
}

TEST(lockstep, files_read_whole_are_sorted_into_classes_by_their_bytes) {
    const std::string bytes = "abcabdabcxyzabd";
    const std::uint32_t LEFT = 7;  // a file not read in full stays as it came
    // The files are three bytes each: abc, abd, abc, xyz, abd. The third follows the first and the
    // fifth the second, while the fourth keeps its X. In the next call the first entry is 7 and
    // not its index 0, so it cannot lead, and the third file stays 2 although its bytes equal the
    // first's.
    std::vector<std::uint32_t> classes = {0, 1, 2, X, 4};
    classify_read_files(reinterpret_cast<const std::byte*>(bytes.data()), 3, classes);
    EXPECT_EQ(classes, (std::vector<std::uint32_t>{0, 1, 0, X, 1}));
    classes = {LEFT, 1, 2};
    classify_read_files(reinterpret_cast<const std::byte*>(bytes.data()), 3, classes);
    EXPECT_EQ(classes, (std::vector<std::uint32_t>{LEFT, 1, 2})) << "abd and abc differ";
    classes = {X, 1, 2};
    classify_read_files(nullptr, 0, classes);
    EXPECT_EQ(classes, (std::vector<std::uint32_t>{X, 1, 1})) << "empty files, no buffer";
}

}  // namespace
}  // namespace vemo

namespace vemo {
namespace {

TEST(lockstep, through_one_open_each_member_is_read_from_its_start_as_the_plain_comparison_answers) {
    std::mt19937 rng(23);
    for (int run = 0; run < 40; ++run) {
        const std::size_t size = 1 + rng() % 200;
        const std::size_t count = 2 + rng() % 30;
        const std::vector<fake_member> fakes = random_members(rng, size, count, 1 + rng() % 6);
        const std::vector<std::uint32_t> want = alone_as_none(classes_pair_by_pair(fakes, size));
        // The rooms run from the smallest allowed, a leader and one other, to one handle for each
        // member, so both the comparison with held leaders and the rounds with every member held
        // are taken.
        for (const std::size_t room : {std::size_t{2}, std::size_t{3}, std::size_t{5}, count}) {
            for (const round_sizes& sizes : size_sets) {
                dos_sim sim;
                set_platform(sim);
                fake_members members(fakes);
                const std::vector<std::uint32_t> first = members.same_file();
                ASSERT_EQ(alone_as_none(classify_through_one_open(members, first, static_cast<std::int64_t>(size), sizes, room)),
                          want)
                    << run << " room " << room << " held " << sizes.held_open;
                // No handle may begin past offset 0: a name that leads elsewhere at its next open
                // would otherwise join the start of one file to the end of another.
                ASSERT_EQ(members.resumed(), 0u) << run << " room " << room;
                ASSERT_LE(members.most_open(), room) << run;
                ASSERT_EQ(members.open_now(), 0u) << run;
                if (room == count) {
                    // Held open throughout, each member is opened once.
                    for (std::size_t k = 0; k < count; ++k) ASSERT_EQ(members.opens()[k], 1) << run << " " << k;
                }
            }
        }
    }
}

TEST(lockstep, through_one_open_the_cases_answer_as_in_rounds) {
    // Names of one file, changed files and files that will not open, with
    // room for all and for two.
    const std::vector<fake_member> fakes = {
        {"abcd"}, {"abcd", -1, -1, listed_check::same, 0}, {"abce"}, {"abcd", -1, 0},
        {"abcd", -1, -1, listed_check::changed}, {"abcd"}, {"abce"}, {"abcf"}};
    // Members 1 and 5 follow 0, and 6 follows 2. Member 3 does not open, 4 holds the right bytes
    // but changed, and 7 equals no other and keeps its index. With room 2 the leaders take turns,
    // and the answer must be the same.
    const std::vector<std::uint32_t> want = {0, 0, 2, U, X, 0, 2, 7};
    for (const std::size_t room : {std::size_t{2}, fakes.size()}) {
        dos_sim sim;
        set_platform(sim);
        fake_members members(fakes);
        EXPECT_EQ(classify_through_one_open(members, members.same_file(), 4, size_sets[0], room), want) << room;
        EXPECT_EQ(members.resumed(), 0u) << room;
    }
}

}  // namespace
}  // namespace vemo
