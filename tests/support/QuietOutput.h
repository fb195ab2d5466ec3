#pragma once

// Keeps the library's progress lines on standard output out of a test's log
// while the object lives: std::cout writes into a buffer, restored at the
// end of the scope.

#include <iostream>
#include <sstream>
#include <streambuf>

namespace testsupport {

class QuietOutput {
public:
    QuietOutput() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~QuietOutput() { std::cout.rdbuf(previous_); }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

}  // namespace testsupport
