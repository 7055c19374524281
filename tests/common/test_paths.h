// Where a test finds the repository's examples and fixtures and the build's
// programs. The build compiles these paths in relative to the test
// program's own folder (so that a test compiles to the same object in every
// clone of the repository, and a compiler cache serves them all); TestPath
// makes one whole when the test runs, from wherever it is started.
#pragma once

#include <filesystem>
#include <string>

namespace quillan::testpaths {

inline std::string TestPath(const std::string& relative) {
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    return (folder / relative).lexically_normal().string();
}

}  // namespace quillan::testpaths
