// Behaviour of the simulated DOS machine that the POSIX host cannot show:
// drives, roots, volume labels, 8.3 names, change stamps and the fault
// switches.
#include "platform/dos_sim.h"
#include "tests/first_delete.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vemo {
namespace {

// EXPECT_TRUE reports a failed search without stopping the test, since a fatal assertion cannot be
// used in a function that returns a value. The caller then goes on with whatever list_dir left in
// found, so a failed search usually shows up a second time as a mismatch in the names or the
// count.
std::vector<find_record> listing(platform& p, dir_handle dir, std::uint8_t mask) {
    std::vector<find_record> found;
    EXPECT_TRUE(p.list_dir(dir, mask, found));
    return found;
}

// The order of the records is kept, because several tests compare it and so pin down the order in
// which a search reports entries.
std::vector<std::string> names_of(const std::vector<find_record>& found) {
    std::vector<std::string> names;
    for (const auto& rec : found) names.push_back(rec.name);
    return names;
}

// The names listed in the directory path opens as a root; nullopt when it
// opens none.
std::optional<std::vector<std::string>> names_listed(platform& p, const std::string& path,
                                                     std::uint8_t mask) {
    // The two results stay apart on purpose: nullopt means the path opened no directory, while an
    // empty vector means the directory opened and nothing in it matched the mask. The volume label
    // test relies on the second for A:.
    auto dir = p.open_root(path);
    if (!dir) return std::nullopt;
    return names_of(listing(p, *dir, mask));
}

// Throws instead of returning an empty optional, so set-up code can use the handle directly.
// GoogleTest reports the uncaught exception as a failure of the running test, and its text carries
// the path.
dir_handle root_of(platform& p, const std::string& path) {
    auto dir = p.open_root(path);
    if (!dir) throw std::runtime_error("cannot open " + path);
    return *dir;
}

// The record dir's listing gives for name (hidden and system entries too).
std::optional<find_record> entry_named(platform& p, dir_handle dir, const std::string& name,
                                       std::uint8_t mask = 0x16) {
    // The default mask 0x16 is hidden (0x02), system (0x04) and directory (0x10) together, so
    // whatever is not a volume label can be found. The vector returned by listing lives until the
    // loop ends, and the record is copied out through the optional.
    for (find_record& rec : listing(p, dir, mask)) {
        // The comparison is exact, so name must be given in the upper-case form that the
        // simulation stores.
        if (rec.name == name) return rec;
    }
    return std::nullopt;
}

// Opens dir and searches it afresh on each call, so the record shows the state at that moment.
// Each call also adds an entry to the recorded searches, which matters to a test that counts them.
find_record listed(platform& p, const std::string& dir, const std::string& name) {
    auto rec = entry_named(p, root_of(p, dir), name);
    if (!rec) throw std::runtime_error("not listed: " + name);
    return *rec;
}

// The current directory of drive (0 = A), leaving the current drive alone.
std::string drive_dir(dos_sim& sim, int drive) {
    // Turns the drive letter into the number select_drive takes: "C:\\DOCS" gives 'C' - 'A' = 2.
    int current = sim.current_dir()[0] - 'A';
    // The drive must exist. Selecting a missing one leaves the current drive as it was, and the
    // directory read next would then belong to the wrong drive.
    sim.select_drive(drive);
    std::string dir = sim.current_dir();
    sim.select_drive(current);
    return dir;
}

// Reads until a result of 0 or below, so the end of the file and a read error both simply end the
// text; a test that must tell them apart has to look at the read results itself. The final read
// that returns 0 is recorded too: 7 bytes in blocks of 3 take four reads, giving 3, 3, 1 and 0.
std::string read_all(open_file& f, std::size_t block) {
    std::string got;
    std::vector<std::byte> buffer(block);
    for (;;) {
        std::int64_t n = f.read(buffer.data(), block);
        if (n <= 0) return got;
        got.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    }
}

// The names are added out of alphabetical order, and DOCS between two files, so a listing that
// sorted them or grouped directories apart would fail. The root has no "." and ".." entries; a
// subdirectory lists them first.
TEST(DosSimListing, KeepsInsertionOrderWithDotsOnlyInSubdirectories) {
    dos_sim sim;
    sim.add_file("C:\\ZED.TXT");
    sim.add_dir("C:\\DOCS");
    sim.add_file("C:\\ALPHA.TXT");
    sim.add_file("C:\\DOCS\\B.TXT");
    sim.add_file("C:\\DOCS\\A.TXT");
    EXPECT_EQ(names_listed(sim, "C:\\", 0x10),
              (std::vector<std::string>{"ZED.TXT", "DOCS", "ALPHA.TXT"}));
    EXPECT_EQ(names_listed(sim, "C:\\DOCS", 0x10),
              (std::vector<std::string>{".", "..", "B.TXT", "A.TXT"}));
}

// Hidden, system and directory entries appear only when the mask has the bit for each of those
// attributes they carry. Read-only and archive play no part, so RO.TXT and ARCH.TXT show even with
// mask 0.
TEST(DosSimListing, MaskSelectsEntriesAsDosDoes) {
    dos_sim sim;
    // Set before any file is added, so the label comes first in the listing for mask 0x3F.
    sim.set_volume_label('C', "SYSDISK");
    sim.add_file("C:\\PLAIN.TXT", "", dos_sim::default_date, dos_sim::default_time, 0);
    sim.add_file("C:\\ARCH.TXT");
    sim.add_file("C:\\RO.TXT", "", dos_sim::default_date, dos_sim::default_time,
                 ATTR_READ_ONLY);
    sim.add_file("C:\\HID.TXT", "", dos_sim::default_date, dos_sim::default_time, ATTR_HIDDEN);
    sim.add_file("C:\\SYS.TXT", "", dos_sim::default_date, dos_sim::default_time, ATTR_SYSTEM);
    sim.add_dir("C:\\DIR");
    // add_dir adds the directory bit to ATTR_HIDDEN, so this entry needs both 0x02 and 0x10 in the
    // mask. It is therefore absent for 0x10, which shows DIR, and for 0x02, which shows HID.TXT,
    // and appears for 0x16.
    sim.add_dir("C:\\HIDDIR", dos_sim::default_date, dos_sim::default_time, ATTR_HIDDEN);
    const std::vector<std::string> plain{"PLAIN.TXT", "ARCH.TXT", "RO.TXT"};
    // Mask 0x08 alone is a special case: it yields the label and none of the ordinary files that
    // every other mask here lets through. With 0x3F the label joins the files and directories
    // instead of replacing them.
    struct {
        std::uint8_t mask;
        std::vector<std::string> expected;
    } cases[] = {
        {0x00, plain},
        {0x10, {"PLAIN.TXT", "ARCH.TXT", "RO.TXT", "DIR"}},
        {0x02, {"PLAIN.TXT", "ARCH.TXT", "RO.TXT", "HID.TXT"}},
        {0x16, {"PLAIN.TXT", "ARCH.TXT", "RO.TXT", "HID.TXT", "SYS.TXT", "DIR", "HIDDIR"}},
        {0x08, {"SYSDISK"}},
        {0x3F,
         {"SYSDISK", "PLAIN.TXT", "ARCH.TXT", "RO.TXT", "HID.TXT", "SYS.TXT", "DIR", "HIDDIR"}},
    };
    const dir_handle root = root_of(sim, "C:\\");
    for (const auto& c : cases) {
        // The cast makes the message print a number; a std::uint8_t would be streamed as a
        // character.
        EXPECT_EQ(names_of(listing(sim, root, c.mask)), c.expected) << "mask " << int(c.mask);
    }
}

TEST(DosSimListing, ReportsAttributesTimesAndIdentities) {
    dos_sim sim;
    sim.add_dir("C:\\DOCS", dos_date(1990, 1, 2), dos_time(3, 4, 6));
    // An odd number of seconds, chosen because the packed time counts in steps of two: 23 is
    // stored as 11 and reads back as 22 seconds.
    sim.add_file("C:\\DOCS\\A.TXT", "abc", dos_date(1992, 5, 17), dos_time(14, 3, 23),
                 ATTR_READ_ONLY | ATTR_ARCHIVE);
    const dir_handle root = root_of(sim, "C:\\");
    auto docs_rec = entry_named(sim, root, "DOCS");
    ASSERT_TRUE(docs_rec);
    EXPECT_EQ(docs_rec->date, dos_date(1990, 1, 2));
    EXPECT_EQ(docs_rec->time, dos_time(3, 4, 6));
    auto docs = sim.enter_dir(root, *docs_rec);
    ASSERT_TRUE(docs);
    // Entering a directory from its record must lead to the identity the record gave, which is
    // what lets a caller notice that a name now leads elsewhere.
    EXPECT_EQ(sim.dir_identity(*docs), docs_rec->id);
    // An entry on C: with no device set by the test carries device 2, the same number select_drive
    // uses for C:.
    EXPECT_EQ(docs_rec->id.device, 2u);

    // The records come as ".", ".." and A.TXT. The first must carry the identity of DOCS itself
    // and the second that of its parent, here the root, so a walk can recognise both directories
    // by identity.
    auto recs = listing(sim, *docs, 0x10);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].id, docs_rec->id);
    EXPECT_EQ(recs[1].id, sim.dir_identity(root));
    EXPECT_EQ(recs[0].attrib, ATTR_DIRECTORY);
    EXPECT_EQ(recs[1].attrib, ATTR_DIRECTORY);
    EXPECT_EQ(recs[2].attrib, ATTR_READ_ONLY | ATTR_ARCHIVE);
    EXPECT_EQ(recs[2].size, 3);
    // The words are spelled out here rather than built with dos_date and dos_time, so the packing
    // itself is checked: the year is 1992 - 1980 = 12, and 23 seconds become 11.
    EXPECT_EQ(recs[2].date, (12 << 9) | (5 << 5) | 17);
    EXPECT_EQ(recs[2].time, (14 << 11) | (3 << 5) | 11);
    EXPECT_NE(recs[2].id, docs_rec->id);
    EXPECT_NE(recs[2].id, sim.dir_identity(root));
}

TEST(DosSimListing, RootsResolveLikeOtherPathsAndSearchesAreRecorded) {
    dos_sim sim('D');
    sim.add_file("C:\\DOCS\\A.TXT");
    sim.add_file("D:\\WORK\\W.TXT");
    // D: gets its directory first and C: second, because set_current_dir also makes the path's
    // drive current. Afterwards "." means C:\\DOCS and "D:" means D:\\WORK.
    sim.set_current_dir("D:\\WORK");
    sim.set_current_dir("C:\\DOCS");
    using names = std::vector<std::string>;
    // The paths that open nothing cover a doubled backslash, a trailing one, a wildcard, a file, a
    // missing name and a letter beyond the last drive.
    struct {
        const char* path;
        std::optional<names> expected;
    } cases[] = {
        {"c:\\docs", names{".", "..", "A.TXT"}},
        {".", names{".", "..", "A.TXT"}},
        {"D:", names{".", "..", "W.TXT"}},
        {"\\", names{"DOCS"}},
        {"C:\\DOCS\\..", names{"DOCS"}},
        {"C:\\\\", std::nullopt},
        {"C:\\DOCS\\", std::nullopt},
        {"C:\\DOCS\\*.*", std::nullopt},
        {"C:\\DOCS\\A.TXT", std::nullopt},
        {"C:\\NONE", std::nullopt},
        {"E:\\", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names_listed(sim, c.path, 0x10), c.expected) << c.path;
    }
    // One search is recorded for each of the five paths that opened, under the full upper-case
    // directory however the path was written. The six that failed add nothing, because
    // names_listed returns before it lists.
    EXPECT_EQ(sim.searches(), (names{"C:\\DOCS\\*.*", "C:\\DOCS\\*.*", "D:\\WORK\\*.*",
                                     "C:\\*.*", "C:\\*.*"}));

    // A root opened by a relative path keeps naming the directory it named.
    const dir_handle here = root_of(sim, ".");
    // Moves the current directory to another drive, so resolving "." again would give D:\\WORK.
    // The handle must still list C:\\DOCS.
    sim.set_current_dir("D:\\WORK");
    EXPECT_EQ(names_of(listing(sim, here, 0x10)), (names{".", "..", "A.TXT"}));
}

// A listing is a snapshot: before keeps its three names after B.TXT is added, while a new search
// through the same handle sees the new file.
TEST(DosSimListing, ChangesShowOnlyInListingsMadeAfterThem) {
    dos_sim sim;
    sim.add_file("C:\\DOCS\\A.TXT");
    const dir_handle docs = root_of(sim, "C:\\DOCS");
    const auto before = listing(sim, docs, 0x10);
    sim.add_file("C:\\DOCS\\B.TXT");
    EXPECT_EQ(names_of(before), (std::vector<std::string>{".", "..", "A.TXT"}));
    EXPECT_EQ(names_of(listing(sim, docs, 0x10)),
              (std::vector<std::string>{".", "..", "A.TXT", "B.TXT"}));
    sim.remove("C:\\DOCS");
    // Starts with old records in the vector so that the failing call can be seen to empty it. A
    // caller that ignored the result would otherwise go on with entries of a directory that is
    // gone.
    std::vector<find_record> out = before;
    EXPECT_FALSE(sim.list_dir(docs, 0x10, out));
    EXPECT_TRUE(out.empty());
}

// A path with a drive letter changes that drive's directory and leaves the current drive alone, so
// "D:DEEP" moves D: to D:\\WORK\\DEEP while C:\\DOCS stays current. "D:" by itself succeeds and
// changes nothing. A path that fails must leave both drives as they were.
TEST(DosSimPaths, ChangeDirResolvesEveryPathForm) {
    // "SUB\\..\\..\\OLD" is followed name by name from C:\\DOCS: into SUB, back to DOCS, up to the
    // root, then into OLD. "C:\\.." fails because nothing lies above a root.
    struct {
        const char* path;
        int result;
        const char* current;  // afterwards, the current drive being C:
        const char* on_d;     // D:'s current directory afterwards
    } cases[] = {
        {"SUB", 0, "C:\\DOCS\\SUB", "D:\\WORK"},
        {"..", 0, "C:\\", "D:\\WORK"},
        {".", 0, "C:\\DOCS", "D:\\WORK"},
        {"SUB\\..\\..\\OLD", 0, "C:\\OLD", "D:\\WORK"},
        {"\\OLD", 0, "C:\\OLD", "D:\\WORK"},
        {"c:\\old", 0, "C:\\OLD", "D:\\WORK"},
        {"C:\\", 0, "C:\\", "D:\\WORK"},
        {"C:SUB", 0, "C:\\DOCS\\SUB", "D:\\WORK"},
        {"D:DEEP", 0, "C:\\DOCS", "D:\\WORK\\DEEP"},
        {"d:\\", 0, "C:\\DOCS", "D:\\"},
        {"D:", 0, "C:\\DOCS", "D:\\WORK"},
        {"", -1, "C:\\DOCS", "D:\\WORK"},
        {"MISSING", -1, "C:\\DOCS", "D:\\WORK"},
        {"README.TXT", -1, "C:\\DOCS", "D:\\WORK"},
        {"C:\\DOCS\\", -1, "C:\\DOCS", "D:\\WORK"},
        {"C:\\\\DOCS", -1, "C:\\DOCS", "D:\\WORK"},
        {"C:\\..", -1, "C:\\DOCS", "D:\\WORK"},
        {"TOOLONGNAME", -1, "C:\\DOCS", "D:\\WORK"},
        {"C:/DOCS", -1, "C:\\DOCS", "D:\\WORK"},
        {"E:\\", -1, "C:\\DOCS", "D:\\WORK"},
    };
    for (const auto& c : cases) {
        // Each case gets its own machine, since change_dir would otherwise carry its effect into
        // the next one. Drive E: is created and then removed, so "E:\\" tests a letter that is
        // counted but has no drive behind it.
        dos_sim sim('E');
        sim.remove_drive('E');
        sim.add_dir("C:\\DOCS\\SUB");
        sim.add_file("C:\\DOCS\\README.TXT");
        sim.add_dir("C:\\OLD");
        sim.add_dir("D:\\WORK\\DEEP");
        sim.set_current_dir("D:\\WORK");
        // Must come after the line for D:, because the last call decides the current drive and the
        // relative cases start from C:\\DOCS.
        sim.set_current_dir("C:\\DOCS");
        EXPECT_EQ(sim.change_dir(c.path), c.result) << c.path;
        EXPECT_EQ(sim.current_dir(), c.current) << c.path;
        EXPECT_EQ(drive_dir(sim, 3), c.on_d) << c.path;
    }
}

// The saved directory belongs to the drive that was current when it was saved. Restoring it puts
// back C:'s directory even while D: is current.
TEST(DosSimPaths, SavedDirRestoresAsChangeDirToItsPath) {
    dos_sim sim('D');
    sim.add_dir("C:\\DOCS");
    sim.add_dir("C:\\OLD");
    sim.add_dir("D:\\WORK");
    sim.set_current_dir("C:\\DOCS");
    auto saved = sim.save_current_dir();
    ASSERT_TRUE(saved);
    ASSERT_EQ(sim.change_dir("C:\\OLD"), 0);
    // D: has to be current before the next call, since "WORK" is relative and exists only there.
    sim.select_drive(3);
    ASSERT_EQ(sim.change_dir("WORK"), 0);
    // C:'s directory comes back; like change_dir, restore leaves the
    // current drive alone.
    EXPECT_EQ(saved->restore(), 0);
    EXPECT_EQ(drive_dir(sim, 2), "C:\\DOCS");
    EXPECT_EQ(sim.current_dir(), "D:\\WORK");

    ASSERT_EQ(sim.change_dir("C:\\OLD"), 0);
    sim.remove("C:\\DOCS");
    // The saved path no longer exists, so restoring fails, and C: must keep the directory it had,
    // C:\\OLD, rather than fall back to its root.
    EXPECT_EQ(saved->restore(), -1);
    EXPECT_EQ(drive_dir(sim, 2), "C:\\OLD");
}

// select_drive answers with the number of drive letters, not of drives present: A: to F: give 6
// although E: is gone. It gives the same answer when the selection fails, so a caller has to read
// current_dir to learn whether the drive changed.
TEST(DosSimPaths, SelectDriveCountsLettersAndSkipsMissingDrives) {
    dos_sim sim('F');
    sim.remove_drive('E');
    EXPECT_EQ(sim.current_dir(), "C:\\");
    EXPECT_EQ(sim.select_drive(3), 6);
    EXPECT_EQ(sim.current_dir(), "D:\\");
    // 4 is the removed E:, 6 is the first letter past F:, 25 is Z:, and -1 lies below A:. Each
    // must leave D: current.
    for (int missing : {4, 6, 25, -1}) {
        EXPECT_EQ(sim.select_drive(missing), 6);
        EXPECT_EQ(sim.current_dir(), "D:\\") << missing;
    }
    EXPECT_FALSE(sim.path_exists("E:\\"));
    EXPECT_TRUE(sim.path_exists("F:\\"));
    EXPECT_FALSE(sim.open_root("E:\\"));
    // A machine whose last drive is A: has no C:, so A: is the current one.
    EXPECT_EQ(dos_sim('A').current_dir(), "A:\\");
    // D: was selected above and is still current, so removing it must be refused.
    EXPECT_THROW(sim.remove_drive('D'), std::invalid_argument);
}

// Existence and status differ for a root: it exists, but has no entry in any directory, so
// query_status gives nullopt. That holds for "..", too, which leads from C:\\DOCS to the root,
// while "c:" and "." name DOCS, which does have an entry.
TEST(DosSimPaths, QueriesTreatRootsLabelsAndHiddenEntries) {
    dos_sim sim;
    sim.set_volume_label('C', "LABEL");
    sim.add_dir("C:\\DOCS");
    sim.add_file("C:\\DOCS\\HID.TXT", "x", dos_sim::default_date, dos_sim::default_time,
                 ATTR_HIDDEN | ATTR_SYSTEM);
    sim.set_current_dir("C:\\DOCS");
    // A hidden system file still answers, with status 0, which is not the same as nullopt. A
    // volume label is not a path, although it is an entry of the root, and a name below a file
    // leads nowhere.
    struct {
        const char* path;
        bool exists;
        std::optional<unsigned> status;
    } cases[] = {
        {"C:\\", true, std::nullopt},
        {"\\", true, std::nullopt},
        {"c:", true, MODE_DIRECTORY},
        {"..", true, std::nullopt},
        {"C:\\DOCS", true, MODE_DIRECTORY},
        {".", true, MODE_DIRECTORY},
        {"\\DOCS\\.", true, MODE_DIRECTORY},
        {"HID.TXT", true, 0u},
        {"c:\\docs\\hid.txt", true, 0u},
        {"C:\\LABEL", false, std::nullopt},
        {"C:\\DOCS\\NONE.TXT", false, std::nullopt},
        {"C:\\DOCS\\HID.TXT\\X", false, std::nullopt},
        {"Q:\\", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim.path_exists(c.path), c.exists) << c.path;
        EXPECT_EQ(sim.query_status(c.path), c.status) << c.path;
    }
    // Status 0 says nothing of the hidden and system attributes; the listing is where they can be
    // read.
    EXPECT_EQ(listed(sim, "C:\\DOCS", "HID.TXT").attrib, ATTR_HIDDEN | ATTR_SYSTEM);
}

TEST(DosSimBuilder, UpperCasesNamesAndRejectsWhatDosCannotHold) {
    dos_sim sim;
    // The missing parent DOCS is made on the way, and both names are stored in upper case.
    sim.add_file("c:\\docs\\read.me", "x");
    EXPECT_EQ(names_listed(sim, "C:\\", 0x10), std::vector<std::string>{"DOCS"});
    EXPECT_TRUE(sim.exists("C:\\DOCS\\READ.ME"));
    EXPECT_EQ(sim.contents("C:\\DOCS\\READ.ME"), "x");
    // Besides malformed names, the list holds a root, paths that are not absolute, a drive that
    // does not exist, a name already taken, and a path whose parent is a file. The last two depend
    // on READ.ME having been added above.
    for (const char* bad :
         {"C:\\NINECHARS.TXT", "C:\\A.TEXT", "C:\\A.B.C", "C:\\A.", "C:\\.A", "C:\\A B",
          "C:\\A*", "C:\\A+B", "C:\\DOCS\\", "C:\\", "DOCS\\X.TXT", "\\X.TXT", "G:\\X.TXT",
          "C:\\DOCS\\READ.ME", "C:\\DOCS\\READ.ME\\X"}) {
        EXPECT_THROW(sim.add_file(bad), std::invalid_argument) << bad;
    }
    EXPECT_THROW(sim.add_dir("C:\\DOCS"), std::invalid_argument);
    // A file cannot be given the directory attribute; directories are made with add_dir.
    EXPECT_THROW(sim.add_file("C:\\D.TXT", "", 0, 0, ATTR_DIRECTORY), std::invalid_argument);
    EXPECT_THROW(sim.set_volume_label('C', "TWELVECHARSX"), std::invalid_argument);
    EXPECT_THROW(dos_sim('9'), std::invalid_argument);
    // Both names here must be accepted, and an exception would fail the test. The base "OK!#$%&'"
    // has exactly 8 characters and the extension "()-" exactly 3, so the limits are tested
    // together with the punctuation DOS allows.
    sim.add_file("C:\\OK!#$%&'.()-", "");
    sim.add_file("C:\\@^_`{}~\xe9.TXT", "");
}

TEST(DosSimBuilder, VolumeLabelShowsInEightThreeFormAndCanBeRenamed) {
    dos_sim sim;
    sim.add_file("C:\\A.TXT");
    sim.set_volume_label('c', "backupdisk1");
    // The label's 11 characters are split after the eighth: BACKUPDI, then SK1. The lower-case
    // letters in the call come back in upper case.
    EXPECT_EQ(names_listed(sim, "C:\\", ATTR_VOLUME), std::vector<std::string>{"BACKUPDI.SK1"});
    sim.set_volume_label('C', "NEW");
    // Setting a label again replaces the old one, so a drive has a single label entry. NEW comes
    // after A.TXT because the label was first set after that file was added.
    EXPECT_EQ(names_listed(sim, "C:\\", 0x3F), (std::vector<std::string>{"A.TXT", "NEW"}));
    // A: opens, having an empty root, so the expected answer is an empty vector rather than
    // nullopt.
    EXPECT_EQ(names_listed(sim, "A:\\", ATTR_VOLUME), std::vector<std::string>{});
}

TEST(DosSimBuilder, AliasSharesIdentityAndEntriesAndCanBeEntered) {
    dos_sim sim('D');
    sim.add_file("C:\\DOCS\\A.TXT");
    sim.add_alias("D:\\MOUNT", "C:\\DOCS");
    const find_record docs = listed(sim, "C:\\", "DOCS");
    const find_record mount = listed(sim, "D:\\", "MOUNT");
    EXPECT_EQ(mount.id, docs.id);
    EXPECT_EQ(listed(sim, "D:\\MOUNT", "A.TXT").id, listed(sim, "C:\\DOCS", "A.TXT").id);

    auto entered = sim.enter_dir(root_of(sim, "D:\\"), mount);
    ASSERT_TRUE(entered);
    EXPECT_EQ(sim.dir_identity(*entered), docs.id);
    // Written through the alias and then looked up by the original path: both names lead to one
    // set of entries, not to a copy.
    sim.add_file("D:\\MOUNT\\B.TXT");
    EXPECT_TRUE(sim.exists("C:\\DOCS\\B.TXT"));
    EXPECT_EQ(names_of(listing(sim, *entered, 0x10)),
              (std::vector<std::string>{".", "..", "A.TXT", "B.TXT"}));
    EXPECT_EQ(sim.change_dir("D:\\MOUNT\\.."), 0);
    EXPECT_EQ(drive_dir(sim, 3), "D:\\");
    // An alias must lead to a directory; a second name for a file is made with add_link.
    EXPECT_THROW(sim.add_alias("D:\\F", "C:\\DOCS\\A.TXT"), std::invalid_argument);
}

TEST(DosSimBuilder, LinkIsASecondNameOfOneFile) {
    dos_sim sim;
    sim.add_file("C:\\A\\F.TXT", "one");
    sim.add_link("C:\\B\\G.TXT", "C:\\A\\F.TXT");
    EXPECT_EQ(listed(sim, "C:\\B", "G.TXT").id, listed(sim, "C:\\A", "F.TXT").id);
    // Writing through the second name changes the single stored file, so the first name shows the
    // new bytes and both listings give the same stamp.
    sim.set_contents("C:\\B\\G.TXT", "three");
    EXPECT_EQ(sim.contents("C:\\A\\F.TXT"), "three");
    EXPECT_EQ(listed(sim, "C:\\A", "F.TXT").stamp, listed(sim, "C:\\B", "G.TXT").stamp);
    // Removes one name only. The bytes stay as long as the other name leads to them.
    sim.remove("C:\\A\\F.TXT");
    EXPECT_EQ(sim.contents("C:\\B\\G.TXT"), "three");
    EXPECT_THROW(sim.add_link("C:\\D.TXT", "C:\\B"), std::invalid_argument);
    // The target is a valid file here, so the refusal comes from the new name being taken already.
    EXPECT_THROW(sim.add_link("C:\\B\\G.TXT", "C:\\B\\G.TXT"), std::invalid_argument);
}

TEST(DosSimBuilder, ChangesBehindTheProgramsBack) {
    dos_sim sim;
    sim.add_file("C:\\A.TXT", "one");
    const dir_handle root = root_of(sim, "C:\\");
    const find_record before = *entry_named(sim, root, "A.TXT");
    sim.set_contents("C:\\A.TXT", "three");
    sim.set_timestamp("C:\\A.TXT", dos_date(2000, 1, 1), dos_time(1, 2, 4));
    sim.set_attrib("C:\\A.TXT", ATTR_READ_ONLY);
    // A record taken anew after the three changes. The identity must be the same as before, since
    // the file was altered in place and not replaced.
    const find_record changed = *entry_named(sim, root, "A.TXT");
    EXPECT_EQ(changed.id, before.id);
    EXPECT_EQ(changed.size, 5);
    EXPECT_EQ(changed.date, dos_date(2000, 1, 1));
    EXPECT_EQ(changed.time, dos_time(1, 2, 4));
    EXPECT_EQ(changed.attrib, ATTR_READ_ONLY);
    EXPECT_EQ(sim.contents("C:\\A.TXT"), "three");
    // The fresh record matches the file, so the refusal comes from the read-only attribute. The
    // older record in the next line differs in size, date, time and attributes as well.
    EXPECT_EQ(test::delete_first_name(sim, root, changed), -1);
    EXPECT_EQ(test::delete_first_name(sim, root, before), -1);
    sim.remove("C:\\A.TXT");
    EXPECT_FALSE(sim.exists("C:\\A.TXT"));
    sim.add_file("C:\\A.TXT", "one");
    // A file created again under the same name with the same bytes is another file, and its
    // identity shows it. Code that went by the name alone would take it for the one listed
    // earlier.
    EXPECT_NE(entry_named(sim, root, "A.TXT")->id, before.id);
    sim.add_file("C:\\D\\E\\F.TXT");
    sim.remove("C:\\D");
    EXPECT_FALSE(sim.exists("C:\\D\\E"));
    EXPECT_THROW(sim.set_attrib("C:\\A.TXT", ATTR_DIRECTORY), std::invalid_argument);
    // A root has no entry to take away, so it cannot be removed.
    EXPECT_THROW(sim.remove("C:\\"), std::invalid_argument);
}

// Each change leaves the identity, size, date, time and attributes equal, so the change stamp is
// the one field of the record that can reveal it. Both is_unchanged and the delete must refuse the
// old record and accept a new one.
TEST(DosSimBuilder, ChangesThatKeepTheLookStillMoveTheStamp) {
    // The actions are lambdas that capture nothing, which is what allows them to be stored as
    // plain function pointers. The attributes and timestamp set again equal add_file's defaults,
    // and "two" has the three bytes of "one".
    struct {
        const char* what;
        void (*apply)(dos_sim&);
        bool contents_too;
    } cases[] = {
        {"touch", [](dos_sim& s) { s.touch("C:\\A.TXT"); }, false},
        {"same attributes set again", [](dos_sim& s) { s.set_attrib("C:\\A.TXT", ATTR_ARCHIVE); },
         false},
        {"same timestamp set again",
         [](dos_sim& s) {
             s.set_timestamp("C:\\A.TXT", dos_sim::default_date, dos_sim::default_time);
         },
         false},
        {"other bytes of the same size",
         [](dos_sim& s) { s.set_contents("C:\\A.TXT", "two"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dos_sim sim;
        sim.add_file("C:\\A.TXT", "one");
        const dir_handle root = root_of(sim, "C:\\");
        const find_record before = *entry_named(sim, root, "A.TXT");
        c.apply(sim);
        const find_record after = *entry_named(sim, root, "A.TXT");
        EXPECT_EQ(after.id, before.id);
        EXPECT_EQ(after.size, before.size);
        EXPECT_EQ(after.date, before.date);
        EXPECT_EQ(after.time, before.time);
        EXPECT_EQ(after.attrib, before.attrib);
        EXPECT_EQ(sim.contents("C:\\A.TXT"), c.contents_too ? "two" : "one");
        EXPECT_NE(after.stamp, before.stamp);
        EXPECT_FALSE(sim.is_unchanged(root, before, {}));
        // The stale record has to be tried first, while the file is still there; after the
        // successful delete below, a refusal would prove nothing about the stamp.
        EXPECT_EQ(test::delete_first_name(sim, root, before), -1);
        EXPECT_TRUE(sim.is_unchanged(root, after, {}));
        EXPECT_EQ(test::delete_first_name(sim, root, after), 0);
        EXPECT_FALSE(sim.exists("C:\\A.TXT"));
    }
}

TEST(DosSimFiles, ReadsDeliverStoredBytesRaw) {
    dos_sim sim;
    // The length is given because the text holds a zero byte, at which a plain string literal
    // would end. With the line end and the 0x1A byte, which DOS text files use as an end mark, it
    // shows that reads neither translate nor stop early.
    std::string bytes("a\r\nb\x1a\0c", 7);
    sim.add_file("C:\\RAW.BIN", bytes);
    // Larger than 2^32 (4,294,967,296), so a size cut to 32 bits anywhere on the way would show in
    // the checks below.
    sim.add_sized_file("C:\\HUGE.BIN", 5'000'000'000);
    const dir_handle root = root_of(sim, "C:\\");
    auto f = sim.open_read(root, "raw.bin");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size(), 7);
    EXPECT_EQ(read_all(*f, 3), bytes);
    auto huge = sim.open_read(root, "HUGE.BIN");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->size(), 5'000'000'000);
    EXPECT_EQ(entry_named(sim, root, "HUGE.BIN")->size, 5'000'000'000);
    // Filled with ones beforehand, so the zero found after the read must have been written by it.
    std::byte block[4] = {std::byte{1}, std::byte{1}, std::byte{1}, std::byte{1}};
    EXPECT_EQ(huge->read(block, 4), 4);
    EXPECT_EQ(block[3], std::byte{0});
    EXPECT_EQ(sim.files_open(), 2);
    // Destroying the object is what closes the file, and the count of open files follows.
    f.reset();
    EXPECT_EQ(sim.files_open(), 1);
    ASSERT_EQ(sim.opens().size(), 2u);
    EXPECT_EQ(sim.opens()[0].path, "C:\\RAW.BIN");
    EXPECT_EQ(sim.opens()[1].path, "C:\\HUGE.BIN");
    // Four reads for RAW.BIN in blocks of 3 (results 3, 3, 1, 0) and one for HUGE.BIN. Index 2 is
    // therefore the short read, which asked for 3 bytes and got 1, and index 3 the end of the
    // file.
    ASSERT_EQ(sim.reads().size(), 5u);
    EXPECT_EQ(sim.reads()[2].requested, 3u);
    EXPECT_EQ(sim.reads()[2].result, 1);
    EXPECT_EQ(sim.reads()[3].result, 0);
}

TEST(DosSimFaults, OpenFailuresByPathAndByNumber) {
    dos_sim sim;
    sim.add_file("C:\\A.TXT", "a");
    sim.add_file("C:\\B.TXT", "b");
    sim.add_dir("C:\\DIR");
    const dir_handle root = root_of(sim, "C:\\");
    // Opened before the faults are set, to show that fail_open_number counts from the moment it is
    // called. Of the three opens of A.TXT that follow, the second fails, although it is the third
    // open overall.
    sim.open_read(root, "A.TXT");
    sim.fail_open("c:\\b.txt");
    sim.fail_open_number(2);
    EXPECT_TRUE(sim.open_read(root, "A.TXT"));
    EXPECT_FALSE(sim.open_read(root, "A.TXT"));
    EXPECT_TRUE(sim.open_read(root, "A.TXT"));
    EXPECT_FALSE(sim.open_read(root, "B.TXT"));
    EXPECT_FALSE(sim.open_read(root, "DIR"));
    EXPECT_FALSE(sim.open_read(root, "NONE.TXT"));
    std::vector<bool> opened;
    for (const auto& call : sim.opens()) opened.push_back(call.opened);
    // Failed opens are recorded as well, so the list has seven entries: the early one, three of
    // A.TXT, then B.TXT, the directory and the missing file.
    EXPECT_EQ(opened, (std::vector<bool>{true, true, false, true, false, false, false}));
    // The returned objects were temporaries and are already destroyed, and a failed open counts as
    // no open file.
    EXPECT_EQ(sim.files_open(), 0);
    sim.clear_records();
    EXPECT_TRUE(sim.opens().empty());
    EXPECT_TRUE(sim.searches().empty());
}

// Each failing directory call says why, as DOS would word it.
TEST(DosSimFaults, DirectoryCallsThatFailSayWhy) {
    dos_sim sim;
    sim.add_file("C:\\BAD\\A.TXT", "a");
    sim.add_dir("C:\\GONE");
    sim.fail_list("c:\\bad");
    const dir_handle root = root_of(sim, "C:\\");
    const dir_handle bad = root_of(sim, "C:\\BAD");
    // The record and the handle of GONE are both taken while it exists; the checks below then show
    // what each gives once the directory has been removed.
    const find_record gone = *entry_named(sim, root, "GONE");
    const dir_handle gone_dir = root_of(sim, "C:\\GONE");
    sim.remove("C:\\GONE");

    std::string why;
    // Holds an old record on purpose, so that the empty check shows the failing search cleared it.
    std::vector<find_record> out{gone};
    EXPECT_FALSE(sim.list_dir(bad, 0x16, out, &why));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(why, "Sector not found");
    // A directory that fails to list can still be entered.
    EXPECT_TRUE(sim.enter_dir(root, *entry_named(sim, root, "BAD")));
    EXPECT_FALSE(sim.list_dir(gone_dir, 0x16, out, &why));
    EXPECT_EQ(why, "Path not found");
    // Emptied between the calls because the next reason expected has the same wording, and text
    // left from the previous call would pass for it.
    why.clear();
    EXPECT_FALSE(sim.enter_dir(root, gone, &why));
    EXPECT_EQ(why, "Path not found");
    why.clear();
    EXPECT_FALSE(sim.open_root("C:\\NONE", &why));
    EXPECT_EQ(why, "Path not found");
    EXPECT_TRUE(sim.list_dir(root, 0x16, out, &why));
}

// A mark inside a request shortens that read, and the fault shows at the next one. Failing after 6
// bytes, reads of 4 give 4, 2 and then -1 for good; ending after 5 gives 4, 1, 0. A limit of 3 and
// an end at 4 work together as 3, 1, 0.
TEST(DosSimFaults, ReadFaultsShapeWhatAFileDelivers) {
    const std::string ten = "0123456789";
    struct {
        void (*arm)(dos_sim&);
        std::vector<std::int64_t> results;  // reads of 4 bytes, in order
    } cases[] = {
        {[](dos_sim& s) { s.fail_reads("C:\\F.TXT"); }, {-1, -1}},
        {[](dos_sim& s) { s.fail_reads("C:\\F.TXT", 6); }, {4, 2, -1, -1}},
        {[](dos_sim& s) { s.end_reads("C:\\F.TXT", 5); }, {4, 1, 0}},
        {[](dos_sim& s) { s.limit_reads("C:\\F.TXT", 3); }, {3, 3, 3, 1, 0}},
        {[](dos_sim& s) {
             s.limit_reads("C:\\F.TXT", 3);
             s.end_reads("C:\\F.TXT", 4);
         },
         {3, 1, 0}},
    };
    for (const auto& c : cases) {
        dos_sim sim;
        sim.add_file("C:\\F.TXT", ten);
        sim.add_file("C:\\G.TXT", ten);
        c.arm(sim);
        const dir_handle root = root_of(sim, "C:\\");
        auto f = sim.open_read(root, "F.TXT");
        // G.TXT has the same bytes and no fault set, so reading it in full shows that the faults
        // belong to a path and not to the whole machine.
        auto g = sim.open_read(root, "G.TXT");
        ASSERT_TRUE(f && g);
        // The size still reports all ten bytes, even where fewer will be delivered, so a caller
        // sees the shortfall only from the reads.
        EXPECT_EQ(f->size(), 10);
        std::vector<std::int64_t> results;
        std::byte buffer[4];
        for (std::size_t i = 0; i < c.results.size(); ++i) results.push_back(f->read(buffer, 4));
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(read_all(*g, 4), ten);
    }
}

TEST(DosSimFaults, ChangeDuringReadRewritesTheFileOnceAtTheChosenByte) {
    dos_sim sim;
    sim.add_file("C:\\F.TXT", "0123456789");
    const dir_handle root = root_of(sim, "C:\\");
    const find_record listed_before = *entry_named(sim, root, "F.TXT");
    // Set before the file is opened, since it applies to the next open of this path.
    sim.change_during_read("C:\\F.TXT", 6, "abcdefghijkl");
    auto f = sim.open_read(root, "F.TXT");
    ASSERT_TRUE(f);
    const std::optional<file_status> before = f->status();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->id, listed_before.id);
    EXPECT_EQ(before->size, 10);
    // The status of the open file and the record from the listing must agree until the change, or
    // a caller comparing the two would see a change that did not happen.
    EXPECT_EQ(before->stamp, listed_before.stamp);
    std::vector<std::int64_t> results;
    std::byte buffer[4];
    // The second read stops at byte 6 rather than crossing the mark. The third finds the file
    // rewritten with 12 bytes and goes on from the same position, giving bytes 6 to 9, and the
    // fourth gives bytes 10 and 11.
    for (int i = 0; i < 4; ++i) results.push_back(f->read(buffer, 4));
    // Four bytes, two up to the change, then the new contents from byte 6.
    EXPECT_EQ(results, (std::vector<std::int64_t>{4, 2, 4, 2}));
    const std::optional<file_status> after = f->status();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->id, before->id);
    EXPECT_EQ(after->size, 12);
    EXPECT_NE(after->stamp, before->stamp);
    EXPECT_EQ(sim.contents("C:\\F.TXT"), "abcdefghijkl");
    // Once only: the next open reads the file as it now is.
    auto g = sim.open_read(root, "F.TXT");
    ASSERT_TRUE(g);
    EXPECT_EQ(read_all(*g, 5), "abcdefghijkl");
    // An equal stamp shows that reading the file a second time did not rewrite it again; the
    // contents alone could not tell.
    EXPECT_EQ(g->status()->stamp, after->stamp);
}

TEST(DosSimFaults, AllocationsFailByNumberAndBySize) {
    dos_sim sim;
    // Made before the faults are set, so it is not counted: the allocation that fails by number is
    // the second one after this.
    sim.allocate(10);
    sim.fail_allocation_number(2);
    // The limit itself fails and one byte less does not: 65534 is refused below, 65533 granted.
    sim.fail_allocations_from(65534);
    EXPECT_TRUE(sim.allocate(32767));
    EXPECT_FALSE(sim.allocate(32767));
    EXPECT_FALSE(sim.allocate(65534));
    EXPECT_FALSE(sim.allocate(70000));
    EXPECT_FALSE(sim.allocate(0));
    auto buffer = sim.allocate(65533);
    ASSERT_TRUE(buffer);
    // Writes to the whole buffer, so that memory smaller than was asked for would be caught when
    // run under a memory checker.
    std::memset(buffer.get(), 0xAB, 65533);
    ASSERT_EQ(sim.allocations().size(), 7u);
    EXPECT_EQ(sim.allocations()[3].size, 65534u);
    std::vector<bool> granted;
    for (const auto& call : sim.allocations()) granted.push_back(call.granted);
    // In order: 10 and the first 32767 granted, the second 32767 refused by its number, 65534 and
    // 70000 by their size, 0 because an empty request is not granted, and 65533 granted.
    EXPECT_EQ(granted, (std::vector<bool>{true, true, false, false, false, false, true}));
}

// Read-only and system files are refused, as are directories, but a hidden file is deleted. Every
// attempt, refused or not, adds one record with the full path.
TEST(DosSimFaults, DeleteRefusesAndRecords) {
    dos_sim sim;
    sim.add_file("C:\\DOCS\\A.TXT");
    sim.add_file("C:\\DOCS\\B.TXT");
    sim.add_file("C:\\DOCS\\RO.TXT", "", dos_sim::default_date, dos_sim::default_time,
                 ATTR_READ_ONLY);
    sim.add_file("C:\\DOCS\\HID.TXT", "", dos_sim::default_date, dos_sim::default_time,
                 ATTR_HIDDEN);
    sim.add_file("C:\\DOCS\\SYS.TXT", "", dos_sim::default_date, dos_sim::default_time,
                 ATTR_SYSTEM);
    sim.fail_delete("c:\\docs\\b.txt");
    const dir_handle root = root_of(sim, "C:\\");
    const dir_handle docs = root_of(sim, "C:\\DOCS");
    const find_record a = *entry_named(sim, docs, "A.TXT");
    // All records are taken while the table is built, before the first delete. A.TXT appears
    // twice, so the second attempt uses a record whose file is already gone and must fail.
    struct {
        dir_handle dir;
        find_record rec;
        const char* path;
        int result;
        bool remains;
    } cases[] = {
        {docs, a, "C:\\DOCS\\A.TXT", 0, false},
        {docs, a, "C:\\DOCS\\A.TXT", -1, false},
        {docs, *entry_named(sim, docs, "B.TXT"), "C:\\DOCS\\B.TXT", -1, true},
        {docs, *entry_named(sim, docs, "RO.TXT"), "C:\\DOCS\\RO.TXT", -1, true},
        {docs, *entry_named(sim, docs, "SYS.TXT"), "C:\\DOCS\\SYS.TXT", -1, true},
        {root, *entry_named(sim, root, "DOCS"), "C:\\DOCS", -1, true},
        {docs, *entry_named(sim, docs, "HID.TXT"), "C:\\DOCS\\HID.TXT", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::delete_first_name(sim, c.dir, c.rec), c.result) << c.path;
        EXPECT_EQ(sim.exists(c.path), c.remains) << c.path;
    }
    ASSERT_EQ(sim.deletes().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(sim.deletes()[i].path, cases[i].path) << i;
        EXPECT_EQ(sim.deletes()[i].result, cases[i].result) << i;
    }
}

// A file given a new inode number after it was listed is still the file
// listed on a device that renumbers files, and is deleted; its stamps still
// tell a change there. On any other device it is another file.
TEST(DosSimFaults, DeleteOfARenumberedFileHoldsOnlyWhereTheDeviceRenumbers) {
    constexpr std::uint64_t device = 7;
    // The same record is used after the renumbering in all three cases, so what differs is whether
    // the device is declared untrusted and whether the stamp has moved.
    struct {
        const char* name;
        bool renumbering;
        bool touched;
        int result;
    } cases[] = {
        {"renumbering device", true, false, 0},
        {"renumbering device, file rewritten", true, true, -1},
        {"ordinary device", false, false, -1},
    };
    for (const auto& c : cases) {
        dos_sim sim;
        sim.add_file("C:\\DOCS\\A.TXT", "a");
        sim.set_device("C:\\DOCS\\A.TXT", device);
        if (c.renumbering) sim.set_untrusted_device(device);
        const dir_handle docs = root_of(sim, "C:\\DOCS");
        const find_record a = *entry_named(sim, docs, "A.TXT");
        // Done after the listing, so the record a carries the old inode number and the file a new
        // one.
        sim.renumber("C:\\DOCS\\A.TXT");
        if (c.touched) sim.touch("C:\\DOCS\\A.TXT");
        EXPECT_NE(entry_named(sim, docs, "A.TXT")->id, a.id) << c.name;
        EXPECT_EQ(sim.attributes_trusted(device), !c.renumbering) << c.name;
        // Must come before the delete, which removes the file in the first case. Both calls are
        // expected to judge the record alike.
        EXPECT_EQ(sim.is_unchanged(docs, a, {}), c.result == 0) << c.name;
        EXPECT_EQ(test::delete_first_name(sim, docs, a), c.result) << c.name;
        EXPECT_EQ(sim.exists("C:\\DOCS\\A.TXT"), c.result != 0) << c.name;
    }
}

// The limit counts bytes as recorded, with each line end taking two: "ab\\n" needs 4 and does not
// fit in 3. A write that would pass the limit is refused whole, so after "ab" with a limit of 4,
// nothing of "cde" is kept.
TEST(DosSimConsole, OutputFailsPastItsLimit) {
    struct {
        const char* what;
        std::size_t limit;
        std::vector<const char*> writes;
        std::vector<bool> answers;
        const char* recorded;
        bool flushed;
    } cases[] = {
        {"within the limit", 10, {"a\nb", "cd"}, {true, true}, "a\r\nbcd", true},
        {"up to the limit, then past it", 5, {"abc", "de", "f"}, {true, true, false}, "abcde",
         false},
        {"a write that would pass it", 4, {"ab", "cde"}, {true, false}, "ab", false},
        {"passed by its line end", 3, {"ab\n"}, {false}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dos_sim sim;
        sim.fail_output_after(c.limit);
        std::vector<bool> answers;
        for (const char* text : c.writes) answers.push_back(sim.write_out(text));
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(sim.out(), c.recorded);
        EXPECT_EQ(sim.flush_out(), c.flushed);
        // Flushed a second time to show that the failure lasts and is not used up by being
        // reported once. Failed flushes are counted too.
        EXPECT_EQ(sim.flush_out(), c.flushed);
        EXPECT_EQ(sim.flushes(), 2);
    }
    dos_sim unlimited;
    EXPECT_TRUE(unlimited.write_out(std::string(100'000, 'x')));
    EXPECT_TRUE(unlimited.flush_out());
}

TEST(DosSimConsole, InputActionRunsOnceBeforeTheNextRead) {
    dos_sim sim;
    sim.add_file("C:\\A.TXT");
    sim.set_input("1\n");
    int runs = 0;
    // Setting the action runs nothing yet, as the check before the first read_char shows. The file
    // is gone once that call returns, and the two later calls, including the one at the end of the
    // input, do not run it again.
    sim.on_input([&] {
        ++runs;
        sim.remove("C:\\A.TXT");
    });
    EXPECT_TRUE(sim.exists("C:\\A.TXT"));
    EXPECT_EQ(sim.read_char(), '1');
    EXPECT_FALSE(sim.exists("C:\\A.TXT"));
    EXPECT_EQ(sim.read_char(), '\n');
    EXPECT_EQ(sim.read_char(), -1);
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace vemo

namespace vemo {
namespace {

// Each fault and refusal of link_over leaves the member whole under its own
// name and no temporary name beside it; a member on another device or of
// another owner is refused for that reason, a failed step as a failure.
TEST(DosSimFaults, LinkOverFailsAtTheNamedStepAndLeavesTheMember) {
    // A refusal and a failure are different outcomes. For the mode case, COPY.TXT is given the
    // hidden attribute while KEEP.TXT keeps the archive attribute alone; for the owner case,
    // KEEP.TXT keeps the default owner 0.
    struct {
        const char* what;
        void (*arrange)(dos_sim&);
        action_outcome outcome;
    } cases[] = {
        {"nothing", [](dos_sim&) {}, action_outcome::done},
        {"link fails", [](dos_sim& sim) { sim.fail_link("C:\\D\\COPY.TXT", dos_sim::link_step::link); },
         action_outcome::failed},
        {"rename fails", [](dos_sim& sim) { sim.fail_link("C:\\D\\COPY.TXT", dos_sim::link_step::rename); },
         action_outcome::failed},
        {"another device", [](dos_sim& sim) { sim.set_device("C:\\D\\COPY.TXT", 9); }, action_outcome::other_device},
        {"another owner", [](dos_sim& sim) { sim.set_owner("C:\\D\\COPY.TXT", 65534); }, action_outcome::other_owner},
        {"another mode",
         [](dos_sim& sim) { sim.set_attrib("C:\\D\\COPY.TXT", ATTR_ARCHIVE | ATTR_HIDDEN); },
         action_outcome::other_mode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dos_sim sim;
        sim.add_file("C:\\D\\KEEP.TXT", "same");
        sim.add_file("C:\\D\\COPY.TXT", "same");
        c.arrange(sim);
        // Read after the arrangement, because setting another device changes the file's identity,
        // and before the call under test.
        const file_identity before = sim.identity("C:\\D\\COPY.TXT");
        const dir_handle dir = root_of(sim, "C:\\D");
        own_links done;
        const action_result result =
            sim.link_over(dir, *entry_named(sim, dir, "KEEP.TXT"), done, dir, *entry_named(sim, dir, "COPY.TXT"), {});
        EXPECT_EQ(result.outcome, c.outcome);
        // The reason text is filled for a failed step and for nothing else; a refusal is explained
        // by its outcome alone.
        EXPECT_EQ(result.outcome == action_outcome::failed, !result.why.empty());
        // Mask 0x16 also shows hidden and system entries, so COPY.TXT appears in the mode case and
        // a leftover name could not hide behind an attribute. The order is checked too: after a
        // successful link, COPY.TXT keeps its place in the listing.
        EXPECT_EQ(*names_listed(sim, "C:\\D", 0x16), (std::vector<std::string>{".", "..", "KEEP.TXT", "COPY.TXT"}));
        const bool linked = c.outcome == action_outcome::done;
        // On success both names lead to one file, KEEP.TXT's; in every other case COPY.TXT is
        // still the file it was. The contents are equal either way, so only the identity can tell
        // the two apart.
        EXPECT_EQ(sim.identity("C:\\D\\COPY.TXT"), linked ? sim.identity("C:\\D\\KEEP.TXT") : before);
        EXPECT_EQ(sim.contents("C:\\D\\COPY.TXT"), "same");
    }
}

}  // namespace
}  // namespace vemo
