// What a shell command writes to its standard output, for the tests that run the decoders
// people use; the command must end with exit status 0.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

inline std::string output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        out.append(buf, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}
