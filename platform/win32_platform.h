// The Windows host: Win32's UTF-16 calls with UTF-8 inside, backslash paths
// with drive letters whose current directories are kept as DOS keeps them,
// DOS attributes from Win32's own (junctions and symbolic links are system
// entries, never entered), local DOS times by the rules in force at each
// file's date, files reached only relative to a verified directory, and one
// reader when a root lies on a volume that seeks.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "platform/win32_console.h"
#include "platform/win32_dirs.h"
#include "platform/win32_drives.h"
#include "platform/win32_volumes.h"

namespace vemo {

class win32_platform : public platform {
public:
    // Tells whether the volume the full path of a root lies on seeks.
    using seek_query = bool (*)(const std::wstring& full);

    explicit win32_platform(seek_query seeks = volume_seeks) : seeks_(seeks) {}

    char separator() const override { return '\\'; }
    bool has_drive_letters() const override { return true; }
    bool utf16_names() const override { return true; }
    std::optional<dir_handle> open_root(const std::string& path,
                                        std::string* why = nullptr) override;
    std::optional<dir_handle> enter_dir(dir_handle parent, const find_record& entry,
                                        std::string* why = nullptr) override;
    file_identity dir_identity(dir_handle dir) override { return dirs_.identity(dir); }
    bool list_dir(dir_handle dir, std::uint8_t mask, std::vector<find_record>& out,
                  std::string* why = nullptr) override;
    // Answers 26, the number of drive letters.
    int select_drive(int drive) override;
    std::string current_dir() override;
    int change_dir(const std::string& path) override;
    // The drive of the folder path names in any of Win32's forms ("D:SUB",
    // "\\?\D:\DOCS", "//?/d:/DOCS"); -1 for a share or no folder.
    int drive_named_by(const std::string& path) override;
    bool path_exists(const std::string& path) override;
    std::optional<unsigned> query_status(const std::string& path) override;
    std::unique_ptr<saved_dir> save_current_dir() override;
    std::unique_ptr<open_file> open_read(dir_handle dir, const char* name, std::string* why = nullptr) override;
    bool is_unchanged(dir_handle dir, const find_record& listed, const own_unlinks& done) override;
    std::uint32_t link_count(dir_handle dir, const char* name) override;
    int delete_file(dir_handle dir, const find_record& listed, own_unlinks& done,
                    bool keep_last) override;
    action_result link_over(dir_handle keeper_dir, const find_record& keeper, own_links& keeper_done,
                            dir_handle member_dir, const find_record& member,
                            const own_unlinks& member_done) override;
    // Runs action once, the next time link_over has made its temporary name
    // and not yet moved it over the member: a seam for tests.
    void on_link_made(std::function<void()> action) { link_made_action_ = std::move(action); }
    // False on a volume a root on a network share lies on.
    bool attributes_trusted(std::uint64_t device) override;
    unsigned worker_threads() override;
    std::unique_ptr<std::byte[]> allocate(std::size_t n) override;
    bool write_out(std::string_view text) override { return console_.write_out(text); }
    void write_err(std::string_view text) override { console_.write_err(text); }
    bool out_is_terminal() override { return console_.out_is_terminal(); }
    bool err_is_terminal() override { return console_.err_is_terminal(); }
    unsigned err_terminal_width() override { return console_.err_terminal_width(); }
    bool flush_out() override { return console_.flush_out(); }
    int read_char() override { return console_.read_char(); }
    [[noreturn]] void exit_process(int status) override;

private:
    // The \\?\ form of the place path names, or nullopt.
    std::optional<std::wstring> verbatim_of(const std::string& path);
    // The file name in dir, opened as itself with access, when it is still
    // the file listed and may be deleted; empty otherwise.
    unique_handle open_listed(dir_handle dir, const find_record& listed, const own_unlinks& done,
                              ACCESS_MASK access, std::uint32_t& links);

    // The record of the file name in dir from its open handle, or nullopt.
    std::optional<find_record> entry_of(dir_handle dir, const std::string& name);

    seek_query seeks_;
    std::function<void()> link_made_action_;
    std::atomic<bool> disk_seeks_{false};  // a root lies on a volume that seeks
    std::mutex remote_lock_;
    std::vector<std::uint64_t> remote_volumes_;  // of roots on shares (volume_is_remote)
    std::atomic<bool> any_remote_{false};        // spares the lock while none is
    drive_table drives_;
    win32_dirs dirs_;
    win32_console console_;
};

}  // namespace vemo
