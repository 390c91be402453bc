#include "platform/dos_sim.h"

#include <new>

namespace vemo {

namespace {
std::string with_crlf(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (char c : text) {
        if (c == '\n') s += '\r';
        s += c;
    }
    return s;
}

std::string without_crlf(const std::string& text) {
    std::string s;
    s.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        s += text[i];
    }
    return s;
}
}  // namespace

dos_sim::dos_sim() = default;
dos_sim::~dos_sim() = default;

std::string dos_sim::out_text() const { return without_crlf(out_); }
std::string dos_sim::err_text() const { return without_crlf(err_); }
void dos_sim::clear_output() {
    out_.clear();
    err_.clear();
}
void dos_sim::set_input(std::string text) {
    input_ = std::move(text);
    input_pos_ = 0;
}

void dos_sim::write_out(std::string_view text) { out_ += with_crlf(text); }
void dos_sim::write_err(std::string_view text) { err_ += with_crlf(text); }

int dos_sim::read_char() {
    if (input_pos_ >= input_.size()) return -1;
    return static_cast<unsigned char>(input_[input_pos_++]);
}

void dos_sim::exit_process(int status) { throw simulated_exit{status}; }

// The file system is filled in by the simulation proper.
std::unique_ptr<dir_search> dos_sim::find_first(const std::string&, std::uint8_t, find_record&) {
    return nullptr;
}
int dos_sim::select_drive(int) { return 3; }
std::string dos_sim::current_dir() { return "C:\\"; }
int dos_sim::change_dir(const std::string&) { return -1; }
bool dos_sim::path_exists(const std::string&) { return false; }
std::optional<unsigned> dos_sim::query_status(const std::string&) { return std::nullopt; }
std::optional<find_record> dos_sim::query_entry(const std::string&) { return std::nullopt; }
std::unique_ptr<open_file> dos_sim::open_read(const std::string&) { return nullptr; }
int dos_sim::delete_file(const std::string&) { return -1; }
std::unique_ptr<std::byte[]> dos_sim::allocate(std::size_t n) {
    return std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[n]);
}

}  // namespace vemo
