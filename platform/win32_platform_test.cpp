// The platform contract suite on the Windows host, then checks of what only
// Windows has: attributes set through Win32, read-only files, local times on
// either side of a daylight-saving change, names Win32 reserves, non-ASCII
// names, junctions, drives with current directories of their own, current
// directories longer than 260 characters, and the volume a root lies on,
// which decides how many threads read.
#include <windows.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "catalogue/roots.h"
#include "platform/platform_contract.h"
#include "platform/utf8.h"
#include "platform/win32_paths.h"
#include "platform/win32_platform.h"
#include "platform/win32_time.h"
#include "platform/win32_volumes.h"
#include "tests/first_delete.h"
#include "tests/win32_test_files.h"

namespace vemo {
namespace {

namespace wt = vemo::test;

std::wstring wide(const std::string& path) { return wide_of(path); }

// Real directories under a fresh temporary directory, removed afterwards.
class win32_fixture : public fixture {
public:
    // The base's drive is current, as the simulation's C: is.
    win32_fixture() : base_(utf8_of(wt::fresh_temp_dir())) { host_.select_drive(base_[0] - 'A'); }
    ~win32_fixture() override { wt::remove_tree(wide(base_)); }
    platform& host() override { return host_; }
    void on_link_made(std::function<void()> action) override { host_.on_link_made(std::move(action)); }
    std::string base() const override { return base_; }
    // A reason to skip is given only under wine and only when the probe below failed. On real
    // Windows a failed probe gives none, so the tests that need links still run and show the
    // failure.
    std::string cannot_link_dirs() const override {
        // The probe runs on the first call and its answer is kept for the rest of the process,
        // since the fixture is built again for other tests. It needs no second directory: the
        // junction it tries points back at the directory that holds it.
        static const bool junctions_work = [] {
            const std::wstring dir = wt::fresh_temp_dir();
            const bool made = wt::make_junction(joined(dir, L"link"), dir);
            wt::remove_tree(dir);
            return made;
        }();
        // Elsewhere a junction that cannot be made fails the test.
        return junctions_work || !wt::is_wine() ? "" : "wine cannot create junctions";
    }
    void make_dir(const std::string& path) override { wt::make_dir(wide(path)); }
    void make_file(const std::string& path, const std::string& bytes, local_time t) override {
        // The bytes go in before the time is set, because writing a file moves its last-write time
        // to the present.
        wt::write_file(wide(path), bytes);
        wt::set_write_time(wide(path), wt::file_time_of_local(t));
    }
    std::string make_hidden_file(const std::string& dir) override {
        const std::string path = join(dir, "HIDDEN.TXT");
        wt::write_file(wide(path), "h");
        wt::set_attributes(wide(path), FILE_ATTRIBUTE_HIDDEN);
        // The bare name is returned, not the path, because host calls take a name relative to a
        // directory handle.
        return "HIDDEN.TXT";
    }
    void make_read_only_file(const std::string& path, const std::string& bytes) override {
        // The contents must be written first: Windows refuses to open a file for writing once it
        // is read-only.
        wt::write_file(wide(path), bytes);
        make_read_only(path);
    }
    void move_dir(const std::string& from, const std::string& to) override {
        // With no flags the move fails if the new name is already taken, so a clash shows up here
        // instead of replacing something. ASSERT_TRUE returns from this function only; the calling
        // test goes on with the failure recorded.
        ASSERT_TRUE(MoveFileExW(verbatim_form(wide(from)).c_str(), verbatim_form(wide(to)).c_str(), 0))
            << from;
    }
    void link_dir(const std::string& path, const std::string& target) override {
        ASSERT_TRUE(wt::make_junction(wide(path), wide(target))) << path;
    }
    void remake_dir(const std::string& path) override {
        // The new directory is made while the old one still exists, so the two cannot share a file
        // ID, as they might if the old one were deleted first. The old directory and its contents
        // stay beside it under ".old".
        make_dir(path + ".new");
        move_dir(path, path + ".old");
        move_dir(path + ".new", path);
    }
    void remove_dir(const std::string& path) override { wt::remove_tree(wide(path)); }
    void link_file(const std::string& from, const std::string& to, const find_record&) override {
        // CreateHardLinkW takes the new name first and the existing file second, the reverse of
        // this method's own parameters.
        ASSERT_TRUE(CreateHardLinkW(verbatim_form(wide(to)).c_str(),
                                    verbatim_form(wide(from)).c_str(), nullptr))
            << to;
    }
    void rewrite_keeping_time(const std::string& path, const find_record& listed) override {
        // The time is read before the write, which would replace it. The new contents are '#'
        // repeated to the listed size, so size and DOS time both still match the record and only
        // the finer time and the bytes differ.
        const std::int64_t before = wt::write_time_of(wide(path));
        wt::write_file(wide(path), std::string(static_cast<std::size_t>(listed.size), '#'));
        // Half a second further on in the same second: the same DOS time.
        constexpr std::int64_t second = 10'000'000;
        // File times count units of 100 ns, so the first term drops the fraction and the second
        // puts back a shifted one that wraps within the second. A fraction of 7,000,000 becomes
        // 12,000,000 % 10,000,000 = 2,000,000: the time always changes, but never crosses into
        // another second.
        wt::set_write_time(wide(path), before / second * second + (before % second + second / 2) % second);
    }
    void replace_file(const std::string& path, const find_record&) override {
        // The twin gets the same bytes and the same full write time before it is moved over the
        // original. What then tells the two apart is the identity of the file, not its size, time
        // or contents.
        const std::wstring twin = wide(path + ".new");
        wt::write_file(twin, wt::read_file(wide(path)));
        wt::set_write_time(twin, wt::write_time_of(wide(path)));
        ASSERT_TRUE(MoveFileExW(verbatim_form(twin).c_str(), verbatim_form(wide(path)).c_str(),
                                MOVEFILE_REPLACE_EXISTING))
            << path;
    }
    void make_read_only(const std::string& path) override {
        wt::set_attributes(wide(path), FILE_ATTRIBUTE_READONLY);
    }

private:
    // Must begin with an upper-case drive letter, because the constructor takes base_[0] - 'A' as
    // the drive number: C gives 2, while a lower-case c would give 34.
    std::string base_;
    win32_platform host_;
};

// Runs each test registered in the contract suite against win32_fixture, so a test added to the
// suite needs no change here.
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, PlatformContract, win32_fixture);

// --- Windows host only --------------------------------------------------------

class Win32Host : public ::testing::Test {
protected:
    std::wstring path(std::wstring_view name) { return joined(wide(env.base()), name); }
    dir_handle base_dir() {
        auto dir = p.open_root(env.base());
        // Throws because the ASSERT macros work only in functions returning void. GoogleTest
        // reports the exception as a failure of the running test.
        if (!dir) throw std::runtime_error("fixture base cannot be opened");
        return *dir;
    }
    find_record listed(const std::wstring& name) {
        // No mask is passed, and the tests below rely on the default one finding hidden files,
        // system files and junctions as well as plain entries.
        auto rec = entry_named(p, base_dir(), utf8_of(name));
        if (!rec) throw std::runtime_error("not listed: " + utf8_of(name));
        return *rec;
    }

    // Must stay declared before p, which is bound to the host inside it; members are initialised
    // in order of declaration.
    win32_fixture env;
    platform& p = env.host();
};

TEST_F(Win32Host, AttributesAreDosOwnAndTheMaskSelectsThem) {
    struct {
        const wchar_t* name;
        bool dir;
        DWORD set;
        int attrib;
    } cases[] = {
        {L"plain.txt", false, FILE_ATTRIBUTE_NORMAL, 0},
        {L"readonly.txt", false, FILE_ATTRIBUTE_READONLY, ATTR_READ_ONLY},
        {L"hidden.txt", false, FILE_ATTRIBUTE_HIDDEN, ATTR_HIDDEN},
        {L"system.txt", false, FILE_ATTRIBUTE_SYSTEM, ATTR_SYSTEM},
        {L"all.txt", false, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY,
         ATTR_HIDDEN | ATTR_SYSTEM | ATTR_READ_ONLY},
        {L"dir", true, 0, ATTR_DIRECTORY},
        {L"hiddendir", true, FILE_ATTRIBUTE_HIDDEN, ATTR_HIDDEN | ATTR_DIRECTORY},
        {L"systemdir", true, FILE_ATTRIBUTE_SYSTEM, ATTR_SYSTEM | ATTR_DIRECTORY},
    };
    // The base is not a drive's root, so its listing also holds "." and "..". They belong in both
    // expected maps.
    std::map<std::string, int> all{{".", ATTR_DIRECTORY}, {"..", ATTR_DIRECTORY}};
    std::map<std::string, int> walked = all;
    for (const auto& c : cases) {
        if (c.dir) {
            wt::make_dir(path(c.name));
        } else {
            wt::write_file(path(c.name), "x");
        }
        // A zero stands for leaving the entry as it was created, as for the plain directory.
        if (c.set != 0) wt::set_attributes(path(c.name), c.set);
        all[utf8_of(c.name)] = c.attrib;
        // Only hidden and system entries are left out of the narrower listing. A read-only file
        // stays in it, because being read-only does not affect whether the mask selects an entry.
        if ((c.attrib & (ATTR_HIDDEN | ATTR_SYSTEM)) == 0) walked[utf8_of(c.name)] = c.attrib;
    }
    // The two masks differ in the bits 0x06, and those are what let hidden and system entries
    // through: 0x16 must give all the entries, 0x10 only the walked ones.
    EXPECT_EQ(attributes_by_name(listing(p, base_dir(), 0x16)), all);
    EXPECT_EQ(attributes_by_name(listing(p, base_dir(), 0x10)), walked);
}

TEST_F(Win32Host, ReadOnlyAndSystemFilesAreNeverDeleted) {
    struct {
        const wchar_t* name;
        DWORD set;
        int deleted;
    } cases[] = {
        {L"plain.txt", FILE_ATTRIBUTE_NORMAL, 0},
        {L"hidden.txt", FILE_ATTRIBUTE_HIDDEN, 0},
        {L"readonly.txt", FILE_ATTRIBUTE_READONLY, -1},
        {L"hidden-readonly.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, -1},
        {L"system.txt", FILE_ATTRIBUTE_SYSTEM, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8_of(c.name));
        wt::write_file(path(c.name), "contents");
        wt::set_attributes(path(c.name), c.set);
        const find_record rec = listed(c.name);
        // Nothing has touched the file since it was listed, yet the expected answer is false for
        // read-only and system files: is_unchanged also asks whether the file may be deleted.
        EXPECT_EQ(p.is_unchanged(base_dir(), rec, {}), c.deleted == 0);
        EXPECT_EQ(test::delete_first_name(p, base_dir(), rec), c.deleted);
        // The return value alone is not enough: a refused file must still be there, and a deleted
        // one must be gone.
        EXPECT_EQ(wt::exists(path(c.name)), c.deleted != 0);
        if (c.deleted == 0) continue;
        // Writable again, the file is deleted like any other.
        wt::set_attributes(path(c.name), FILE_ATTRIBUTE_NORMAL);
        // The file is listed again because the earlier record still carries the old attributes.
        EXPECT_EQ(test::delete_first_name(p, base_dir(), listed(c.name)), 0);
        EXPECT_FALSE(wt::exists(path(c.name)));
    }
}

// The offset of local time from UTC at a month of the year, in minutes to
// add, by the zone's own rules.
int local_offset_in(const TIME_ZONE_INFORMATION& zone, int month) {
    const int starts = zone.DaylightDate.wMonth, ends = zone.StandardDate.wMonth;
    // In the north daylight time starts and ends within one year: with March and October it covers
    // April to September. In the south it runs over the new year: with October and April it covers
    // November to March. A month in which the clocks change counts as standard time, so the answer
    // holds only for months clear of a change, such as January and July.
    const bool daylight = starts < ends ? month > starts && month < ends : month > starts || month < ends;
    // Windows defines the bias as UTC minus local time, hence the minus sign. For Berlin, Bias is
    // -60 and DaylightBias is -60, which gives 60 minutes in winter and 120 in summer.
    return -(zone.Bias + (daylight ? zone.DaylightBias : zone.StandardBias));
}

TEST_F(Win32Host, LocalTimesFollowTheRulesInForceAtEachFilesDate) {
    TIME_ZONE_INFORMATION zone;
    GetTimeZoneInformation(&zone);
    // Windows sets this month to zero for a zone without daylight-saving time. Both seasons would
    // then have the same offset, and the test could not tell today's rules from those of the
    // file's date.
    ASSERT_NE(zone.DaylightDate.wMonth, 0)
        << "this needs a time zone with daylight-saving time (CTest's wine session sets "
           "TZ=Europe/Berlin)";
    ASSERT_NE(zone.DaylightBias, zone.StandardBias);
    // Noon UTC in mid-winter and mid-summer: whichever is not today's
    // season would be an hour off under today's offset.
    for (const local_time utc : {local_time{2023, 1, 16, 12, 0, 0}, local_time{2023, 7, 17, 12, 0, 0}}) {
        SCOPED_TRACE(utc.month);
        const std::wstring name = L"month" + std::to_wstring(utc.month);
        wt::write_file(path(name), "x");
        const std::int64_t written = wt::file_time_of_utc(utc);
        wt::set_write_time(path(name), written);
        // Minutes become units of 100 ns. One hour is already 36,000,000,000 of them, too many for
        // 32 bits, so the product is formed in 64. In Berlin the noon files are expected at 13:00
        // in January and 14:00 in July.
        const std::int64_t local = written + std::int64_t{local_offset_in(zone, utc.month)} * 60 * 10'000'000;
        FILETIME ft{static_cast<DWORD>(local), static_cast<DWORD>(static_cast<std::uint64_t>(local) >> 32)};
        SYSTEMTIME expected;
        // FileTimeToSystemTime applies no time zone, so the value already shifted to local time is
        // only split into its fields.
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &expected));
        const find_record rec = listed(name);
        EXPECT_EQ(rec.date, dos_date(expected.wYear, expected.wMonth, expected.wDay));
        EXPECT_EQ(rec.time, dos_time(expected.wHour, expected.wMinute, expected.wSecond));
    }
}

TEST_F(Win32Host, TimesOutsideDosRangeAreClamped) {
    struct {
        local_time utc;
        std::uint16_t date, time;
    } cases[] = {
        {{1601, 1, 2, 0, 0, 0}, dos_date(1980, 1, 1), dos_time(0, 0, 0)},
        {{1979, 6, 1, 0, 0, 0}, dos_date(1980, 1, 1), dos_time(0, 0, 0)},
        {{2200, 6, 1, 12, 0, 0}, dos_date(2107, 12, 31), dos_time(23, 59, 58)},
    };
    for (const auto& c : cases) {
        // The stamp holds the date in its upper 16 bits and the time in its lower 16. DOS dates
        // run from 1980 to 2107 and count seconds in twos, so the latest time is 23:59:58. A time
        // out of range takes the nearest end for both halves, not for the date alone.
        const std::uint32_t stamp = dos_stamp_of(wt::file_time_of_utc(c.utc));
        EXPECT_EQ(stamp >> 16, c.date) << c.utc.year;
        EXPECT_EQ(stamp & 0xFFFF, c.time) << c.utc.year;
    }
}

TEST_F(Win32Host, NamesWin32ReservesAndNonAsciiNamesAreFilesLikeAnyOther) {
    // Ordinary Win32 path parsing treats the first three as devices and strips a trailing dot or
    // space, so these names survive only if the path bypasses it. The last one needs a surrogate
    // pair in UTF-16 and four bytes in UTF-8.
    const std::wstring names[] = {L"CON", L"NUL.TXT", L"aux.c", L"trail.", L"space ",
                                  L"caf\u00e9.txt", L"\u65e5\u672c\u8a9e.TXT", L"\U0001F600.bin"};
    // Each file holds its own name in UTF-8, so the size and contents read later prove that the
    // right file was opened. "café.txt" has 8 characters but 9 bytes.
    for (const std::wstring& name : names) wt::write_file(path(name), utf8_of(name));
    const dir_handle base = base_dir();
    for (const std::wstring& name : names) {
        const std::string utf8 = utf8_of(name);
        SCOPED_TRACE(utf8);
        const auto rec = entry_named(p, base, utf8, 0x10);
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->size, static_cast<std::int64_t>(utf8.size()));
        auto f = p.open_read(base, utf8.c_str());
        ASSERT_TRUE(f);
        EXPECT_EQ(read_all(*f), utf8);
        // Closes the file before the delete, so that this test's own open handle cannot get in its
        // way.
        f.reset();
        EXPECT_EQ(test::delete_first_name(p, base, *rec), 0);
        EXPECT_FALSE(wt::exists(path(name)));
    }
    for (const wchar_t* dir : {L"AUX", L"d\u00e9j\u00e0 vu."}) {
        wt::make_dir(path(dir));
        wt::write_file(joined(path(dir), L"inner.txt"), "inner");
        auto sub = p.enter_dir(base, *entry_named(p, base, utf8_of(dir)));
        ASSERT_TRUE(sub) << utf8_of(dir);
        const auto inner = entry_named(p, *sub, "inner.txt");
        ASSERT_TRUE(inner);
        EXPECT_TRUE(p.open_read(*sub, "inner.txt"));
        EXPECT_EQ(test::delete_first_name(p, *sub, *inner), 0);
    }
}

TEST_F(Win32Host, JunctionsAreSystemEntriesAndNeverEntered) {
    wt::make_dir(path(L"target"));
    wt::write_file(joined(path(L"target"), L"inner.txt"), "inner");
    if (!wt::make_junction(path(L"junction"), path(L"target"))) {
        if (wt::is_wine()) GTEST_SKIP() << "wine cannot create junctions";
        FAIL() << "no junction could be made";
    }
    const dir_handle base = base_dir();
    const auto junction = entry_named(p, base, "junction");
    ASSERT_TRUE(junction);
    // The system bit must be set and the directory bit clear, although Win32 itself reports a
    // junction as a directory. Code that descends into directories by that bit therefore passes it
    // by.
    EXPECT_EQ(junction->attrib & (ATTR_SYSTEM | ATTR_DIRECTORY), ATTR_SYSTEM);
    EXPECT_FALSE(entry_named(p, base, "junction", 0x10));
    EXPECT_FALSE(p.enter_dir(base, *junction));
    EXPECT_FALSE(p.open_read(base, "junction"));
    EXPECT_EQ(test::delete_first_name(p, base, *junction), -1);
    // Looking through the junction checks two things at once: the link was not removed, and
    // neither was the file in its target.
    EXPECT_TRUE(wt::exists(joined(path(L"junction"), L"inner.txt")));
    // Named by the user, a junction is followed.
    EXPECT_EQ(p.query_status(utf8_of(path(L"junction"))), MODE_DIRECTORY);
    auto root = p.open_root(utf8_of(path(L"junction")));
    ASSERT_TRUE(root);
    EXPECT_TRUE(entry_named(p, *root, "inner.txt"));
}

// A tree removed when the test ends, however it ends.
struct removed_at_end {
    std::wstring path;
    ~removed_at_end() { wt::remove_tree(path); }
};

TEST_F(Win32Host, EachDriveKeepsItsOwnCurrentDirectory) {
    const char d = wt::spare_drive();
    const std::string drive{d, ':'};
    // The process ID keeps runs that share the spare drive out of each other's directories.
    const std::string top = drive + "\\host-" + std::to_string(GetCurrentProcessId());
    wt::make_dir(wide(top));
    const removed_at_end cleanup{wide(top)};
    wt::make_dir(wide(top + "\\SUB"));
    const std::string start = p.current_dir();
    const int start_drive = start[0] - 'A';

    // Changing D's directory leaves the current drive where it was.
    ASSERT_EQ(p.change_dir(top + "\\SUB"), 0);
    EXPECT_EQ(p.current_dir(), start);
    EXPECT_EQ(p.select_drive(d - 'A'), 26);
    EXPECT_EQ(p.current_dir(), top + "\\SUB");
    // A path without a drive letter acts on the selected drive, which is the spare one by now.
    EXPECT_EQ(p.change_dir(".."), 0);
    EXPECT_EQ(p.current_dir(), top);
    EXPECT_EQ(p.select_drive(start_drive), 26);
    EXPECT_EQ(p.current_dir(), start);

    // The rows build on each other: each starts from the directory the one before left. "d:SUB"
    // goes down from top, a bare "D:" succeeds and changes nothing, and "D:.." comes back up. The
    // two failures must leave top in place.
    struct {
        std::string path;
        int result;
        std::string drive_dir;  // D's current directory afterwards
    } changes[] = {
        {std::string{static_cast<char>(d | 0x20)} + ":SUB", 0, top + "\\SUB"},
        {drive, 0, top + "\\SUB"},
        {drive + "..", 0, top},
        {drive + "NONE", -1, top},
        {"Q:\\", -1, top},
        {drive + "\\", 0, drive + "\\"},
    };
    for (const auto& c : changes) {
        EXPECT_EQ(p.change_dir(c.path), c.result) << c.path;
        EXPECT_EQ(p.current_dir(), start) << c.path;
        // Only the selected drive's directory can be asked for, so the spare drive is selected for
        // the check and the starting drive selected again before the next row.
        EXPECT_EQ(p.select_drive(d - 'A'), 26);
        EXPECT_EQ(p.current_dir(), c.drive_dir) << c.path;
        p.select_drive(start_drive);
    }
    // A drive that does not exist is not selected.
    EXPECT_EQ(p.select_drive('Q' - 'A'), 26);
    EXPECT_EQ(p.current_dir(), start);
    for (const std::string& root : {drive + "\\", std::string("C:\\")}) {
        EXPECT_TRUE(p.path_exists(root)) << root;
        // A drive's root exists but has no status, so a caller that must accept roots cannot rely
        // on query_status alone.
        EXPECT_FALSE(p.query_status(root)) << root;
    }
}

std::string with_slashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Every form Win32 takes a folder's path in, resolved from the base's drive
// while the spare drive's current directory lies elsewhere: the answer is the
// folder Win32 opens for it (none: the argument goes on as typed), and every
// drive's current directory is left as it was.
TEST_F(Win32Host, every_path_form_resolves_to_the_folder_win32_opens) {
    const char d = wt::spare_drive();
    const std::string drive{d, ':'}, lower{static_cast<char>(d | 0x20), ':'};
    const std::string name = "forms-" + std::to_string(GetCurrentProcessId());
    const std::string top = drive + "\\" + name, sub = top + "\\SUB";
    // The directories are made only through the drive letter and then looked up through the share,
    // so the spare share must expose the root of the spare drive.
    const std::string share = wt::spare_share(), shared_sub = share + "\\" + name + "\\SUB";
    // Dropping one of the share's two leading backslashes turns "\\server\share" into
    // "\\?\UNC\server\share".
    const std::string verbatim = "\\\\?\\", verbatim_unc = "\\\\?\\UNC" + share.substr(1);
    wt::make_dir(wide(top));
    const removed_at_end cleanup{wide(top)};
    wt::make_dir(wide(sub));
    wt::make_dir(wide(sub + "\\IN"));
    const std::string base = env.base(), here = base + "\\HERE";
    wt::make_dir(wide(here));
    // resolve_dir_path takes no platform argument, so the host under test has to be installed for
    // it first.
    set_platform(p);
    ASSERT_EQ(p.change_dir(base), 0);
    ASSERT_EQ(p.change_dir(top), 0);
    ASSERT_EQ(p.current_dir(), base);

    const std::string none = "(none)";
    // A resolved folder comes back in one form whatever was typed: upper-case drive letter,
    // backslashes, and no trailing separator except at the root of a drive or share. Paths cut
    // with substr(2) have lost their drive letter and are taken from the root of the current
    // drive.
    struct {
        std::string path, folder;
    } cases[] = {
        {drive, top},
        {lower, top},
        {drive + "SUB", sub},
        {lower + "SUB\\", sub},
        {drive + "SUB\\IN\\..", sub},
        {sub + "\\", sub},
        {lower + sub.substr(2), sub},
        {with_slashes(sub) + "/", sub},
        {"HERE", here},
        {"HERE\\", here},
        {".", base},
        {here.substr(2), here},
        {with_slashes(here.substr(2)) + "/", here},
        {verbatim + sub, sub},
        {verbatim + lower + sub.substr(2), sub},
        {verbatim + sub + "\\", sub},
        {verbatim + drive + "\\", drive + "\\"},
        {"//?/" + with_slashes(sub), sub},
        {"\\\\.\\" + sub, sub},
        {"//./" + with_slashes(sub) + "/", sub},
        {verbatim_unc + "\\" + name + "\\SUB", shared_sub},
        {"\\\\?\\unc" + share.substr(1) + "\\" + name + "\\SUB\\", shared_sub},
        {verbatim_unc, share + "\\"},
        {"//?/UNC/" + with_slashes(shared_sub.substr(2)), shared_sub},
        {shared_sub, shared_sub},
        {shared_sub + "\\IN\\..\\", shared_sub},
        {with_slashes(shared_sub), shared_sub},
        // A \\?\ path goes to the file system as it is: no drive-relative
        // path, no "." or "..", no '/' or doubled separator is a folder there.
        {verbatim + drive, none},
        {verbatim + drive + "SUB", none},
        {verbatim + top + "\\.\\SUB", none},
        {verbatim + sub + "\\IN\\..", none},
        {verbatim + top + "/SUB", none},
        {verbatim + sub + "\\\\", none},
        {"\\\\.\\" + drive, none},
        {"\\\\.\\" + top + "\\..", none},
        {drive + "NONE", none},
    };
    for (const auto& c : cases) {
        // Filled in beforehand, so that a path naming no folder is also shown to leave the
        // caller's string untouched.
        std::string out = none;
        const int answer = resolve_dir_path(c.path, out);
        EXPECT_EQ(answer, c.folder == none ? 0 : 1) << c.path;
        EXPECT_EQ(out, c.folder) << c.path;
        EXPECT_EQ(p.current_dir(), base) << c.path;
        p.select_drive(d - 'A');
        EXPECT_EQ(p.current_dir(), top) << c.path;
        // The base's drive must be current again for the next row, since "HERE" and "." are
        // resolved from it.
        p.select_drive(base[0] - 'A');
    }
}

TEST_F(Win32Host, CurrentDirectoryMayBeLongerThan260Characters) {
    std::string deep = env.base();
    // Each step adds 22 characters, so the loop stops at no more than 422, and even the parent
    // checked at the end is longer than 260. Every level is created on the way down.
    while (deep.size() <= 400) {
        deep += "\\a-long-directory-name";
        wt::make_dir(wide(deep));
    }
    wt::write_file(wide(deep + "\\bottom.txt"), "bottom");
    ASSERT_EQ(p.change_dir(deep), 0);
    EXPECT_EQ(p.current_dir(), deep);
    auto here = p.open_root(".");
    ASSERT_TRUE(here);
    auto f = p.open_read(*here, "bottom.txt");
    ASSERT_TRUE(f);
    EXPECT_EQ(read_all(*f), "bottom");
    EXPECT_EQ(p.change_dir(".."), 0);
    EXPECT_EQ(p.current_dir(), deep.substr(0, deep.rfind('\\')));
}

// A volume query that answers by the root's last name: "slow..." seeks.
// The real query opens what it is asked of, so that must be a full path.
bool seeks_when_slow(const std::wstring& full) {
    // A root length of zero means the path is not a full one. ADD_FAILURE records this without
    // returning, so it can be used in a function that gives a value.
    if (root_length(full) == 0) ADD_FAILURE() << "asked of " << utf8_of(full);
    return full.substr(full.rfind(L'\\') + 1).starts_with(L"slow");
}

TEST_F(Win32Host, ARootOnAVolumeThatSeeksLeavesOneReader) {
    // hardware_concurrency may answer 0 when the count is unknown; at least one reader is expected
    // even then.
    const unsigned all = std::max(1u, std::thread::hardware_concurrency());
    if (all == 1) GTEST_SKIP() << "one processor: one reader whatever the volume";
    wt::make_dir(path(L"fast"));
    wt::make_dir(path(L"slow"));
    // Roots named as a user names them, relative to the current directory.
    struct {
        std::vector<std::string> roots;
        unsigned readers;
    } cases[] = {
        {{}, all},
        {{"fast"}, all},
        {{"slow"}, 1},
        {{"fast", "slow", "fast"}, 1},
        {{"slow-missing"}, all},  // a root that does not open is never read
    };
    for (const auto& c : cases) {
        std::string roots;
        for (const std::string& root : c.roots) roots += root + " ";
        SCOPED_TRACE(roots);
        // Each row needs a host of its own, because a seeking root opened in one row would still
        // count in the next. A new host also has to be given its drive and directory before
        // relative roots mean anything.
        win32_platform host(seeks_when_slow);
        host.select_drive(env.base()[0] - 'A');
        ASSERT_EQ(host.change_dir(env.base()), 0);
        // The result is ignored on purpose: "slow-missing" fails to open, and although the query
        // would call it slow by name, it must not lower the number of readers.
        for (const std::string& root : c.roots) host.open_root(root);
        EXPECT_EQ(host.worker_threads(), c.readers);
    }
}

// The volume Win32 says is mounted at a drive's root, named as volume_of
// names volumes, or nullopt (wine knows of no volume at a drive mapped after
// it started): what volume_of must find for any directory on that drive.
std::optional<std::wstring> volume_mounted_at(char drive) {
    // GetVolumeNameForVolumeMountPointW requires the trailing backslash.
    const wchar_t root[] = {static_cast<wchar_t>(drive), L':', L'\\', L'\0'};
    wchar_t name[MAX_PATH];
    if (!GetVolumeNameForVolumeMountPointW(root, name, MAX_PATH)) return std::nullopt;
    std::wstring volume = name;
    volume.pop_back();  // the backslash of its root directory
    return volume;
}

TEST_F(Win32Host, ADirectoryLiesOnTheVolumeItsDriveMounts) {
    const char base_drive = env.base()[0], other = wt::spare_drive();
    // Without this, two empty answers would compare equal below and the row for the base would
    // prove nothing. The spare drive is not held to it, as its volume may be unknown under wine.
    ASSERT_TRUE(volume_mounted_at(base_drive));
    struct {
        std::wstring dir;
        char drive;
    } cases[] = {
        {wide(env.base()), base_drive},
        {{static_cast<wchar_t>(other), L':', L'\\'}, other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(volume_of(c.dir), volume_mounted_at(c.drive)) << utf8_of(c.dir);
    }
    EXPECT_FALSE(volume_of(path(L"missing")));
}

TEST_F(Win32Host, AVolumeThatDoesNotAnswerDoesNotSeek) {
    if (!wt::is_wine()) GTEST_SKIP() << "on Windows the answer is the disk's own";
    // Wine's volumes open, but answer no query of their storage.
    ASSERT_TRUE(volume_of(wide(env.base())));
    EXPECT_FALSE(volume_seeks(wide(env.base())));
}

// A local folder is no share: its files' attributes are trusted.
TEST_F(Win32Host, a_local_folder_is_no_share) {
    EXPECT_FALSE(volume_is_remote(wide(env.base())));
    win32_platform host;
    const std::optional<dir_handle> root = host.open_root(env.base());
    ASSERT_TRUE(root);
    // The device number comes from the opened root's identity, so the question is put with the
    // same number the host itself gives for that directory.
    EXPECT_TRUE(host.attributes_trusted(host.dir_identity(*root).device));
}

}  // namespace
}  // namespace vemo
