// Calls a command-line tool's main function (RunnerMain, FitterMain, ...)
// with a command line made of the program's name and `args`.
#pragma once

#include <string>
#include <vector>

namespace quillan {

template <class Main>
int CallMain(const char* program, const std::vector<std::string>& args, Main&& main) {
    std::vector<const char*> argv{program};
    for (const auto& a : args) argv.push_back(a.c_str());
    return main(static_cast<int>(argv.size()), argv.data());
}

}  // namespace quillan
