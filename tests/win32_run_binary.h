// Runs the built vemo.exe (beside the test binary) with arguments, standard
// input and a working directory, through pipes, and captures what it writes
// and its exit status.
#pragma once

#include <string>
#include <vector>

namespace vemo::test {

struct exe_result {
    std::string out;
    std::string err;
    unsigned long status;
};

struct exe_setup {
    std::wstring cwd;                    // empty: the test's own
    std::vector<std::wstring> variables;  // "NAME=value" added to the environment
};

exe_result run_vemo_exe(const std::vector<std::string>& args, const std::string& input = "",
                        const exe_setup& setup = {});

}  // namespace vemo::test
