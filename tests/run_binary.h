// Runs the built vemo binary with arguments, standard input and a working
// directory, and captures what it writes and how it ends.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vemo::test {

struct run_result {
    std::string out;
    std::string err;
    int status;  // exit status, or -1 when the program did not exit normally
};

// How the child is set up before vemo starts.
struct process_setup {
    std::string cwd;              // working directory; empty: the test's own
    bool as_nobody = false;       // uid and gid 65534, no groups (CI runs as root)
    unsigned long open_files = 0;  // descriptor limit, when nonzero
    unsigned long address_space = 0;  // address-space limit in bytes, when nonzero
    // merged: standard error on standard output's pipe, as a shell's 2>&1,
    // everything in run_result::out in the order written.
    enum class output { pipe, full_device, closed, merged } out = output::pipe;
    // (source, target) directories bound in a mount namespace of the
    // child's own, so the test's mounts never reach the host (needs root).
    std::vector<std::pair<std::string, std::string>> bind_mounts;
    // (seed, target): a tmpfs mounted on target in that namespace, holding
    // a copy of each regular file at the top of seed, its time kept: a
    // file system of its own inside a tree (needs root).
    std::vector<std::pair<std::string, std::string>> tmpfs_mounts;
};

run_result run_vemo_binary(const std::vector<std::string>& args, const std::string& input = "",
                           const std::string& cwd = "");
run_result run_vemo_binary(const std::vector<std::string>& args, const std::string& input,
                           const process_setup& setup);

}  // namespace vemo::test
