// tests/support/subprocess.hpp: runs code or the dunal binary in a child process and
// captures its standard output, standard error and exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace dunal::testing {

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs body in a forked child; the child ends with exit(0) if body returns.
ProcessResult run_in_child(const std::function<void()>& body);

// Runs the built dunal binary with the given arguments in directory cwd (default: the
// current one); stdin_text is fed to its standard input.
ProcessResult run_dunal(const std::vector<std::string>& args, const std::string& cwd = "");

// The same with environment variables set ("NAME=VALUE") or removed ("NAME") first.
ProcessResult run_dunal_with_env(const std::vector<std::string>& env, const std::vector<std::string>& args);

// Standard error without the time lines and the progress dots (what two runs of the same
// search must print alike).
std::string comparable_stderr(const std::string& err);

// A fresh temporary directory, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes content to path()/name and returns the full path.
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

}  // namespace dunal::testing
