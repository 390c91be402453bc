// The Windows path rules: roots, the full form, the \\?\ form, and paths
// resolved against per-drive current directories, shares included.
#include "platform/win32_paths.h"

#include <gtest/gtest.h>

#include "platform/utf8.h"
#include "platform/win32_drives.h"

namespace vemo {
namespace {

// "D:SUB" has a drive but no root, the combination by which resolve() knows a path relative to a
// drive's directory. The share cases differ by one because the closing backslash counts only when
// it is there.
TEST(Win32Paths, RootsOfDrivesAndShares) {
    struct {
        std::wstring path;
        std::size_t root;
        int drive;
    } cases[] = {
        {L"C:\\", 3, 2},
        {L"c:\\DOCS", 3, 2},
        {L"D:/DOCS", 3, 3},
        {L"D:SUB", 0, 3},
        {L"\\\\server\\share", 14, -1},
        {L"\\\\server\\share\\", 15, -1},
        {L"\\\\server\\share\\DIR", 15, -1},
        {L"\\DOCS", 0, -1},
        {L"DOCS", 0, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(root_length(c.path), c.root) << utf8_of(c.path);
        EXPECT_EQ(drive_of(c.path), c.drive) << utf8_of(c.path);
    }
}

// Each case runs through both steps, the second taking the first one's result. Climbing above a
// root stays at the root, for drives and shares alike. The "CON" case ends as a device path, which
// verbatim_form must leave without a second prefix.
TEST(Win32Paths, FullAndVerbatimForms) {
    struct {
        std::wstring path, full, verbatim;
    } cases[] = {
        {L"c:\\DOCS\\", L"C:\\DOCS", L"\\\\?\\C:\\DOCS"},
        {L"C:/A/./B/../C", L"C:\\A\\C", L"\\\\?\\C:\\A\\C"},
        {L"C:\\..\\..", L"C:\\", L"\\\\?\\C:\\"},
        {L"C:\\A\\trail.", L"C:\\A\\trail", L"\\\\?\\C:\\A\\trail"},
        {L"\\\\server\\share", L"\\\\server\\share\\", L"\\\\?\\UNC\\server\\share\\"},
        {L"\\\\server\\share\\A\\..\\B\\", L"\\\\server\\share\\B", L"\\\\?\\UNC\\server\\share\\B"},
        {L"\\\\server\\share\\..", L"\\\\server\\share\\", L"\\\\?\\UNC\\server\\share\\"},
        {L"C:\\DIR\\CON", L"\\\\.\\CON", L"\\\\.\\CON"},
    };
    for (const auto& c : cases) {
        const auto full = full_form(c.path);
        // Stops the test here, since the lines below dereference the result.
        ASSERT_TRUE(full) << utf8_of(c.path);
        EXPECT_EQ(*full, c.full) << utf8_of(c.path);
        EXPECT_EQ(verbatim_form(*full), c.verbatim) << utf8_of(c.path);
    }
}

// A \\?\ path is taken as Win32 hands it on, any other device path as
// Win32 reads it; either names a folder only where a full form names it too.
TEST(Win32Paths, device_paths_name_the_folder_win32_opens) {
    // Stands for nullopt in the table; it has no root, so it cannot be mistaken for a full form.
    const std::wstring none = L"(none)";
    struct {
        std::wstring path, full;
    } cases[] = {
        {L"\\\\?\\C:\\DOCS", L"C:\\DOCS"},
        {L"\\\\?\\c:\\DOCS\\", L"C:\\DOCS"},
        {L"\\\\?\\C:\\", L"C:\\"},
        {L"\\\\?\\UNC\\server\\share\\DIR", L"\\\\server\\share\\DIR"},
        {L"\\\\?\\unc\\server\\share\\DIR\\", L"\\\\server\\share\\DIR"},
        {L"\\\\?\\UNC\\server\\share", L"\\\\server\\share\\"},
        {L"\\\\.\\C:\\A\\..\\DOCS", L"C:\\DOCS"},
        {L"//?/c:/DOCS/", L"C:\\DOCS"},
        {L"//./UNC/server/share/DIR", L"\\\\server\\share\\DIR"},
        {L"\\\\?\\C:", none},
        {L"\\\\?\\C:DOCS", none},
        {L"\\\\?\\C:/DOCS", none},
        {L"\\\\?\\C:\\A\\..\\DOCS", none},
        {L"\\\\?\\C:\\.\\DOCS", none},
        {L"\\\\?\\C:\\DOCS\\\\", none},
        {L"\\\\?\\C:\\A\\\\DOCS", none},
        {L"\\\\?\\C:\\A\\trail.", none},
        {L"\\\\?\\C:\\A\\CON", none},
        {L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\", none},
        {L"\\\\.\\C:", none},
        {L"\\\\.\\CON", none},
    };
    // The refused cases fail at two points. "\\?\C:" and the volume name yield no plain path at
    // all, while "\\?\C:\DOCS\\" yields one whose full form, "C:\DOCS", is two backslashes short
    // where only one is allowed. The "\\.\" and "//?/" forms pass because Win32 has already tidied
    // them before that comparison.
    for (const auto& c : cases) {
        EXPECT_EQ(full_form_of_device_path(c.path).value_or(none), c.full) << utf8_of(c.path);
    }
}

// C: current in C:\A\B, D:'s directory D:\X; then a share made current.
TEST(Win32Paths, ResolvedAgainstEachDrivesCurrentDirectory) {
    drive_table drives;
    // The table starts from wherever the test process runs, so drive C is selected first to fix
    // the starting point. The test needs a C: drive for this.
    ASSERT_TRUE(drives.select(2));
    drives.set_current(L"C:\\A\\B");
    // Only the text is stored, so neither the directory nor drive D has to exist. Setting it must
    // not make D current, which the next check confirms.
    drives.set_current(L"D:\\X");
    EXPECT_EQ(drives.current(), L"C:\\A\\B");
    struct {
        std::wstring path, full;
    } on_drive[] = {
        {L"SUB", L"C:\\A\\B\\SUB"},         {L"..", L"C:\\A"},
        {L".", L"C:\\A\\B"},                {L"\\DOCS", L"C:\\DOCS"},
        {L"\\", L"C:\\"},                   {L"D:SUB", L"D:\\X\\SUB"},
        {L"d:..\\Y", L"D:\\Y"},             {L"D:", L"D:\\X"},
        {L"d:\\Z", L"D:\\Z"},               {L"C:", L"C:\\A\\B"},
        {L"\\\\?\\D:\\V", L"D:\\V"},        {L"/DOCS/SUB", L"C:\\DOCS\\SUB"},
    };
    // "d:..\Y" is joined to "D:\X\..\Y" and then reduced to "D:\Y". "D:" leaves an empty name,
    // joined as "D:\X\" and trimmed to "D:\X". "\" keeps just the three characters of the current
    // root.
    for (const auto& c : on_drive) EXPECT_EQ(drives.resolve(c.path), c.full) << utf8_of(c.path);
    // An empty path must be turned away before resolve_relative, which looks at the first
    // character.
    EXPECT_FALSE(drives.resolve(L""));

    // Having no drive letter, this path goes into the share slot and becomes current at once,
    // unlike the D: path above.
    drives.set_current(L"\\\\server\\share\\DIR");
    EXPECT_EQ(drives.current(), L"\\\\server\\share\\DIR");
    struct {
        std::wstring path, full;
    } on_share[] = {
        {L"SUB", L"\\\\server\\share\\DIR\\SUB"},
        {L"..\\..", L"\\\\server\\share\\"},
        {L"\\DOCS", L"\\\\server\\share\\DOCS"},
        {L"D:SUB", L"D:\\X\\SUB"},
    };
    // "..\.." climbs one level more than there is, and still ends at the share's root with its
    // backslash. "D:SUB" shows that D's directory outlives the move to a share.
    for (const auto& c : on_share) EXPECT_EQ(drives.resolve(c.path), c.full) << utf8_of(c.path);
    // Selecting a drive leaves the share; its directory was kept.
    ASSERT_TRUE(drives.select(2));
    // The share had a slot of its own, so C's directory was not overwritten.
    EXPECT_EQ(drives.current(), L"C:\\A\\B");
}

}  // namespace
}  // namespace vemo
