// Behaviour of the simulated DOS machine that the POSIX host cannot show:
// drives, roots, volume labels, 8.3 names and the fault switches.
#include "platform/dos_sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace vemo {
namespace {

std::vector<std::string> names_found(platform& p, const std::string& pattern,
                                     std::uint8_t mask) {
    std::vector<std::string> names;
    find_record rec;
    auto search = p.find_first(pattern, mask, rec);
    if (!search) return names;
    do {
        names.push_back(rec.name);
    } while (search->find_next(rec));
    return names;
}

// The current directory of drive (0 = A), leaving the current drive alone.
std::string drive_dir(dos_sim& sim, int drive) {
    int current = sim.current_dir()[0] - 'A';
    sim.select_drive(drive);
    std::string dir = sim.current_dir();
    sim.select_drive(current);
    return dir;
}

std::string read_all(open_file& f, std::size_t block) {
    std::string got;
    std::vector<std::byte> buffer(block);
    for (;;) {
        std::int64_t n = f.read(buffer.data(), block);
        if (n <= 0) return got;
        got.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    }
}

TEST(DosSimSearch, KeepsInsertionOrderWithDotsOnlyInSubdirectories) {
    dos_sim sim;
    sim.add_file("C:\\ZED.TXT");
    sim.add_dir("C:\\DOCS");
    sim.add_file("C:\\ALPHA.TXT");
    sim.add_file("C:\\DOCS\\B.TXT");
    sim.add_file("C:\\DOCS\\A.TXT");
    EXPECT_EQ(names_found(sim, "C:\\*.*", 0x10),
              (std::vector<std::string>{"ZED.TXT", "DOCS", "ALPHA.TXT"}));
    EXPECT_EQ(names_found(sim, "C:\\DOCS\\*.*", 0x10),
              (std::vector<std::string>{".", "..", "B.TXT", "A.TXT"}));
}

TEST(DosSimSearch, MaskSelectsEntriesAsDosDoes) {
    dos_sim sim;
    sim.set_volume_label('C', "SYSDISK");
    sim.add_file("C:\\PLAIN.TXT", "", dos_sim::default_date, dos_sim::default_time, 0);
    sim.add_file("C:\\ARCH.TXT");
    sim.add_file("C:\\RO.TXT", "", dos_sim::default_date, dos_sim::default_time,
                 ATTR_READ_ONLY);
    sim.add_file("C:\\HID.TXT", "", dos_sim::default_date, dos_sim::default_time, ATTR_HIDDEN);
    sim.add_file("C:\\SYS.TXT", "", dos_sim::default_date, dos_sim::default_time, ATTR_SYSTEM);
    sim.add_dir("C:\\DIR");
    sim.add_dir("C:\\HIDDIR", dos_sim::default_date, dos_sim::default_time, ATTR_HIDDEN);
    const std::vector<std::string> plain{"PLAIN.TXT", "ARCH.TXT", "RO.TXT"};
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
    for (const auto& c : cases) {
        EXPECT_EQ(names_found(sim, "C:\\*.*", c.mask), c.expected) << "mask " << int(c.mask);
    }
}

TEST(DosSimSearch, ReportsAttributesTimesAndIdentities) {
    dos_sim sim;
    sim.add_dir("C:\\DOCS", dos_date(1990, 1, 2), dos_time(3, 4, 6));
    sim.add_file("C:\\DOCS\\A.TXT", "abc", dos_date(1992, 5, 17), dos_time(14, 3, 23),
                 ATTR_READ_ONLY | ATTR_ARCHIVE);
    find_record rec;
    auto search = sim.find_first("C:\\DOCS\\*.*", 0x10, rec);
    ASSERT_TRUE(search);
    auto docs = sim.query_entry("C:\\DOCS");
    auto root = sim.find_first("C:\\*.*", 0x10, rec);
    ASSERT_TRUE(docs && root);
    EXPECT_EQ(search->directory(), docs->id);
    EXPECT_EQ(docs->id.device, 2u);

    std::vector<find_record> recs;
    search = sim.find_first("C:\\DOCS\\*.*", 0x10, rec);
    do {
        recs.push_back(rec);
    } while (search->find_next(rec));
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].id, docs->id);
    EXPECT_EQ(recs[1].id, root->directory());
    EXPECT_EQ(recs[0].attrib, ATTR_DIRECTORY);
    EXPECT_EQ(recs[1].attrib, ATTR_DIRECTORY);
    EXPECT_EQ(recs[2].attrib, ATTR_READ_ONLY | ATTR_ARCHIVE);
    EXPECT_EQ(recs[2].size, 3);
    EXPECT_EQ(recs[2].date, (12 << 9) | (5 << 5) | 17);
    EXPECT_EQ(recs[2].time, (14 << 11) | (3 << 5) | 11);
    EXPECT_NE(recs[2].id, docs->id);
    EXPECT_NE(recs[2].id, root->directory());
}

TEST(DosSimSearch, ResolvesPatternsLikeOtherPaths) {
    dos_sim sim('D');
    sim.add_file("C:\\DOCS\\A.TXT");
    sim.add_file("D:\\WORK\\W.TXT");
    sim.set_current_dir("D:\\WORK");
    sim.set_current_dir("C:\\DOCS");
    struct {
        const char* pattern;
        std::vector<std::string> expected;
    } cases[] = {
        {"c:\\docs\\*.*", {".", "..", "A.TXT"}},
        {"*.*", {".", "..", "A.TXT"}},
        {"D:*.*", {".", "..", "W.TXT"}},
        {"\\*.*", {"DOCS"}},
        {"C:\\\\*.*", {}},
        {"C:\\DOCS\\\\*.*", {}},
        {"C:\\DOCS\\*.TXT", {}},
        {"C:\\DOCS\\A.TXT\\*.*", {}},
        {"C:\\NONE\\*.*", {}},
        {"E:\\*.*", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names_found(sim, c.pattern, 0x10), c.expected) << c.pattern;
    }
    EXPECT_EQ(sim.searches().front(), "c:\\docs\\*.*");
}

TEST(DosSimPaths, ChangeDirResolvesEveryPathForm) {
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
        dos_sim sim('E');
        sim.remove_drive('E');
        sim.add_dir("C:\\DOCS\\SUB");
        sim.add_file("C:\\DOCS\\README.TXT");
        sim.add_dir("C:\\OLD");
        sim.add_dir("D:\\WORK\\DEEP");
        sim.set_current_dir("D:\\WORK");
        sim.set_current_dir("C:\\DOCS");
        EXPECT_EQ(sim.change_dir(c.path), c.result) << c.path;
        EXPECT_EQ(sim.current_dir(), c.current) << c.path;
        EXPECT_EQ(drive_dir(sim, 3), c.on_d) << c.path;
    }
}

TEST(DosSimPaths, SelectDriveCountsLettersAndSkipsMissingDrives) {
    dos_sim sim('F');
    sim.remove_drive('E');
    EXPECT_EQ(sim.current_dir(), "C:\\");
    EXPECT_EQ(sim.select_drive(3), 6);
    EXPECT_EQ(sim.current_dir(), "D:\\");
    for (int missing : {4, 6, 25, -1}) {
        EXPECT_EQ(sim.select_drive(missing), 6);
        EXPECT_EQ(sim.current_dir(), "D:\\") << missing;
    }
    EXPECT_FALSE(sim.path_exists("E:\\"));
    EXPECT_TRUE(sim.path_exists("F:\\"));
    EXPECT_EQ(dos_sim('A').current_dir(), "A:\\");
    EXPECT_THROW(sim.remove_drive('D'), std::invalid_argument);
}

TEST(DosSimPaths, QueriesTreatRootsLabelsAndHiddenEntries) {
    dos_sim sim;
    sim.set_volume_label('C', "LABEL");
    sim.add_dir("C:\\DOCS");
    sim.add_file("C:\\DOCS\\HID.TXT", "x", dos_sim::default_date, dos_sim::default_time,
                 ATTR_HIDDEN | ATTR_SYSTEM);
    sim.set_current_dir("C:\\DOCS");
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
        EXPECT_EQ(sim.query_entry(c.path).has_value(), c.status.has_value()) << c.path;
    }
    EXPECT_EQ(sim.query_entry("\\DOCS\\.")->name, "DOCS");
    EXPECT_EQ(sim.query_entry("hid.txt")->attrib, ATTR_HIDDEN | ATTR_SYSTEM);
}

TEST(DosSimBuilder, UpperCasesNamesAndRejectsWhatDosCannotHold) {
    dos_sim sim;
    sim.add_file("c:\\docs\\read.me", "x");
    EXPECT_EQ(names_found(sim, "C:\\*.*", 0x10), std::vector<std::string>{"DOCS"});
    EXPECT_TRUE(sim.exists("C:\\DOCS\\READ.ME"));
    EXPECT_EQ(sim.contents("C:\\DOCS\\READ.ME"), "x");
    for (const char* bad :
         {"C:\\NINECHARS.TXT", "C:\\A.TEXT", "C:\\A.B.C", "C:\\A.", "C:\\.A", "C:\\A B",
          "C:\\A*", "C:\\A+B", "C:\\DOCS\\", "C:\\", "DOCS\\X.TXT", "\\X.TXT", "G:\\X.TXT",
          "C:\\DOCS\\READ.ME", "C:\\DOCS\\READ.ME\\X"}) {
        EXPECT_THROW(sim.add_file(bad), std::invalid_argument) << bad;
    }
    EXPECT_THROW(sim.add_dir("C:\\DOCS"), std::invalid_argument);
    EXPECT_THROW(sim.add_file("C:\\D.TXT", "", 0, 0, ATTR_DIRECTORY), std::invalid_argument);
    EXPECT_THROW(sim.set_volume_label('C', "TWELVECHARSX"), std::invalid_argument);
    EXPECT_THROW(dos_sim('9'), std::invalid_argument);
    sim.add_file("C:\\OK!#$%&'.()-", "");
    sim.add_file("C:\\@^_`{}~\xe9.TXT", "");
}

TEST(DosSimBuilder, VolumeLabelShowsInEightThreeFormAndCanBeRenamed) {
    dos_sim sim;
    sim.add_file("C:\\A.TXT");
    sim.set_volume_label('c', "backupdisk1");
    EXPECT_EQ(names_found(sim, "C:\\*.*", ATTR_VOLUME), std::vector<std::string>{"BACKUPDI.SK1"});
    sim.set_volume_label('C', "NEW");
    EXPECT_EQ(names_found(sim, "C:\\*.*", 0x3F), (std::vector<std::string>{"A.TXT", "NEW"}));
    EXPECT_TRUE(names_found(sim, "A:\\*.*", ATTR_VOLUME).empty());
}

TEST(DosSimBuilder, AliasSharesIdentityAndEntries) {
    dos_sim sim('D');
    sim.add_file("C:\\DOCS\\A.TXT");
    sim.add_alias("D:\\MOUNT", "C:\\DOCS");
    EXPECT_EQ(sim.query_entry("D:\\MOUNT")->id, sim.query_entry("C:\\DOCS")->id);
    EXPECT_EQ(sim.query_entry("D:\\MOUNT\\A.TXT")->id, sim.query_entry("C:\\DOCS\\A.TXT")->id);
    sim.add_file("D:\\MOUNT\\B.TXT");
    EXPECT_TRUE(sim.exists("C:\\DOCS\\B.TXT"));
    EXPECT_EQ(sim.change_dir("D:\\MOUNT\\.."), 0);
    EXPECT_EQ(drive_dir(sim, 3), "D:\\");
    EXPECT_THROW(sim.add_alias("D:\\F", "C:\\DOCS\\A.TXT"), std::invalid_argument);
}

TEST(DosSimBuilder, ChangesBehindTheProgramsBack) {
    dos_sim sim;
    sim.add_file("C:\\A.TXT", "one");
    auto before = *sim.query_entry("C:\\A.TXT");
    sim.set_contents("C:\\A.TXT", "three");
    sim.set_timestamp("C:\\A.TXT", dos_date(2000, 1, 1), dos_time(1, 2, 4));
    sim.set_attrib("C:\\A.TXT", ATTR_READ_ONLY);
    auto changed = *sim.query_entry("C:\\A.TXT");
    EXPECT_EQ(changed.id, before.id);
    EXPECT_EQ(changed.size, 5);
    EXPECT_EQ(changed.date, dos_date(2000, 1, 1));
    EXPECT_EQ(changed.time, dos_time(1, 2, 4));
    EXPECT_EQ(changed.attrib, ATTR_READ_ONLY);
    EXPECT_EQ(sim.delete_file("C:\\A.TXT"), -1);
    sim.remove("C:\\A.TXT");
    EXPECT_FALSE(sim.exists("C:\\A.TXT"));
    sim.add_file("C:\\A.TXT", "one");
    EXPECT_NE(sim.query_entry("C:\\A.TXT")->id, before.id);
    sim.add_file("C:\\D\\E\\F.TXT");
    sim.remove("C:\\D");
    EXPECT_FALSE(sim.exists("C:\\D\\E"));
    EXPECT_THROW(sim.set_attrib("C:\\A.TXT", ATTR_DIRECTORY), std::invalid_argument);
    EXPECT_THROW(sim.remove("C:\\"), std::invalid_argument);
}

TEST(DosSimFiles, ReadsDeliverStoredBytesRaw) {
    dos_sim sim;
    std::string bytes("a\r\nb\x1a\0c", 7);
    sim.add_file("C:\\RAW.BIN", bytes);
    sim.add_sized_file("C:\\HUGE.BIN", 5'000'000'000);
    auto f = sim.open_read("c:\\raw.bin");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size(), 7);
    EXPECT_EQ(read_all(*f, 3), bytes);
    auto huge = sim.open_read("C:\\HUGE.BIN");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->size(), 5'000'000'000);
    EXPECT_EQ(sim.query_entry("C:\\HUGE.BIN")->size, 5'000'000'000);
    std::byte block[4] = {std::byte{1}, std::byte{1}, std::byte{1}, std::byte{1}};
    EXPECT_EQ(huge->read(block, 4), 4);
    EXPECT_EQ(block[3], std::byte{0});
    EXPECT_EQ(sim.files_open(), 2);
    f.reset();
    EXPECT_EQ(sim.files_open(), 1);
    EXPECT_EQ(sim.opens().front().path, "C:\\RAW.BIN");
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
    sim.open_read("C:\\A.TXT");
    sim.fail_open("c:\\b.txt");
    sim.fail_open_number(2);
    EXPECT_TRUE(sim.open_read("C:\\A.TXT"));
    EXPECT_FALSE(sim.open_read("C:\\A.TXT"));
    EXPECT_TRUE(sim.open_read("C:\\A.TXT"));
    EXPECT_FALSE(sim.open_read("C:\\B.TXT"));
    EXPECT_FALSE(sim.open_read("C:\\DIR"));
    EXPECT_FALSE(sim.open_read("C:\\NONE.TXT"));
    std::vector<bool> opened;
    for (const auto& call : sim.opens()) opened.push_back(call.opened);
    EXPECT_EQ(opened, (std::vector<bool>{true, true, false, true, false, false, false}));
    EXPECT_EQ(sim.files_open(), 0);
    sim.clear_records();
    EXPECT_TRUE(sim.opens().empty());
}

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
        auto f = sim.open_read("C:\\F.TXT");
        auto g = sim.open_read("C:\\G.TXT");
        ASSERT_TRUE(f && g);
        EXPECT_EQ(f->size(), 10);
        std::vector<std::int64_t> results;
        std::byte buffer[4];
        for (std::size_t i = 0; i < c.results.size(); ++i) results.push_back(f->read(buffer, 4));
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(read_all(*g, 4), ten);
    }
}

TEST(DosSimFaults, AllocationsFailByNumberAndBySize) {
    dos_sim sim;
    sim.allocate(10);
    sim.fail_allocation_number(2);
    sim.fail_allocations_from(65534);
    EXPECT_TRUE(sim.allocate(32767));
    EXPECT_FALSE(sim.allocate(32767));
    EXPECT_FALSE(sim.allocate(65534));
    EXPECT_FALSE(sim.allocate(70000));
    EXPECT_FALSE(sim.allocate(0));
    auto buffer = sim.allocate(65533);
    ASSERT_TRUE(buffer);
    std::memset(buffer.get(), 0xAB, 65533);
    ASSERT_EQ(sim.allocations().size(), 7u);
    EXPECT_EQ(sim.allocations()[3].size, 65534u);
    std::vector<bool> granted;
    for (const auto& call : sim.allocations()) granted.push_back(call.granted);
    EXPECT_EQ(granted, (std::vector<bool>{true, true, false, false, false, false, true}));
}

TEST(DosSimFaults, DeleteRefusesAndRecords) {
    dos_sim sim;
    sim.add_file("C:\\DOCS\\A.TXT");
    sim.add_file("C:\\DOCS\\B.TXT");
    sim.add_file("C:\\DOCS\\RO.TXT", "", dos_sim::default_date, dos_sim::default_time,
                 ATTR_READ_ONLY);
    sim.add_file("C:\\DOCS\\HID.TXT", "", dos_sim::default_date, dos_sim::default_time,
                 ATTR_HIDDEN);
    sim.fail_delete("C:\\DOCS\\B.TXT");
    sim.set_current_dir("C:\\DOCS");
    struct {
        const char* path;
        int result;
        bool remains;
    } cases[] = {
        {"a.txt", 0, false},      {"C:\\DOCS\\A.TXT", -1, false}, {"B.TXT", -1, true},
        {"RO.TXT", -1, true},     {"C:\\DOCS", -1, true},         {"C:\\", -1, true},
        {"HID.TXT", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim.delete_file(c.path), c.result) << c.path;
        EXPECT_EQ(sim.exists(c.path), c.remains) << c.path;
    }
    ASSERT_EQ(sim.deletes().size(), 7u);
    EXPECT_EQ(sim.deletes()[0].path, "C:\\DOCS\\A.TXT");
    EXPECT_EQ(sim.deletes()[0].result, 0);
    EXPECT_EQ(sim.deletes()[1].result, -1);
}

TEST(DosSimConsole, InputActionRunsOnceBeforeTheNextRead) {
    dos_sim sim;
    sim.add_file("C:\\A.TXT");
    sim.set_input("1\n");
    int runs = 0;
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
