// Runs the built vemo binary with arguments, standard input and a working
// directory, and captures what it writes and how it ends.
#pragma once

#include <string>
#include <vector>

namespace vemo::test {

struct run_result {
    std::string out;
    std::string err;
    int status;  // exit status, or -1 when the program did not exit normally
};

run_result run_vemo_binary(const std::vector<std::string>& args, const std::string& input = "",
                           const std::string& cwd = "");

}  // namespace vemo::test
