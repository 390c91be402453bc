// A simulated DOS machine for the tests: drives, directories and files held
// in memory, a console that records what the program writes, and switches
// that make chosen operations fail.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace vemo {

// Thrown by dos_sim::exit_process so a test can see how a run ended.
struct simulated_exit {
    int status;
};

class dos_sim : public platform {
public:
    dos_sim();
    ~dos_sim() override;

    // --- console as recorded ------------------------------------------------
    // Standard output and error as a DOS console receives them: every '\n'
    // the program writes arrives as "\r\n".
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    // The same text with "\r\n" back to "\n", for readable expectations.
    std::string out_text() const;
    std::string err_text() const;
    void clear_output();
    // Text that standard input will deliver; -1 follows its end.
    void set_input(std::string text);

    // --- platform -------------------------------------------------------------
    char separator() const override { return '\\'; }
    bool has_drive_letters() const override { return true; }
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
    void flush_out() override { ++flushes_; }
    int read_char() override;
    [[noreturn]] void exit_process(int status) override;

    // Number of flush_out calls so far.
    int flushes() const { return flushes_; }

private:
    std::string out_;
    std::string err_;
    std::string input_;
    std::size_t input_pos_ = 0;
    int flushes_ = 0;
};

}  // namespace vemo
