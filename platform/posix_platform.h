// The POSIX host: native '/' paths, no drive letters, attributes from lstat
// (links are never followed), modification times as DOS packed local time.
#pragma once

#include <ctime>

#include "platform/platform.h"

namespace vemo {

class posix_platform : public platform {
public:
    char separator() const override { return '/'; }
    bool has_drive_letters() const override { return false; }
    std::unique_ptr<dir_search> find_first(const std::string& pattern, std::uint8_t mask,
                                           find_record& rec) override;
    int select_drive(int drive) override;
    std::string current_dir() override;
    int change_dir(const std::string& path) override;
    bool path_exists(const std::string& path) override;
    std::optional<unsigned> query_status(const std::string& path) override;
    std::optional<find_record> query_entry(const std::string& path) override;
    std::unique_ptr<open_file> open_read(const std::string& path) override;
    int delete_file(const std::string& path) override;
    std::unique_ptr<std::byte[]> allocate(std::size_t n) override;
    void write_out(std::string_view text) override;
    void write_err(std::string_view text) override;
    void flush_out() override;
    int read_char() override;
    [[noreturn]] void exit_process(int status) override;
};

// DOS packed date (high 16 bits) and time (low 16 bits) of t in local time,
// seconds rounded down to even, clamped to 1980-01-01 .. 2107-12-31 23:59:58.
std::uint32_t dos_stamp_of(std::time_t t);

}  // namespace vemo
