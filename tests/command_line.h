// An argv built from copies of the arguments: the program hands out pointers
// into it and folds some arguments in place.
#pragma once

#include <string>
#include <vector>

namespace vemo::test {

class command_line {
public:
    explicit command_line(std::vector<std::string> args) : strings_(std::move(args)) {
        for (auto& s : strings_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    command_line(const command_line&) = delete;
    command_line& operator=(const command_line&) = delete;
    int argc() const { return static_cast<int>(strings_.size()); }
    char** argv() { return pointers_.data(); }
    // The arguments as they stand now, after any folding.
    std::vector<std::string> args() const {
        return std::vector<std::string>(pointers_.begin(), pointers_.end() - 1);
    }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

}  // namespace vemo::test
