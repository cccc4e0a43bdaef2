/*
 * Runs a function or the dunal binary in a forked child and collects its output and status. Each
 * run goes through spawn, which connects the pipes, and wait_child, which drains them before
 * reaping the child. TempDir and comparable_stderr help tests set up files and compare runs.
 */
#include "support/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace dunal::testing {

namespace {

// Reads both pipes in turn as data arrives. Reading one to its end first could deadlock, with the
// child blocked on the other, full pipe.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the closed entry drops out while the other
                // is still read.
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
            }
        }
    }
}

ProcessResult wait_child(pid_t pid, int out_fd, int err_fd) {
    ProcessResult r;
    // Must come before waitpid: a child blocked on a full pipe would never exit.
    drain(out_fd, err_fd, r.out, r.err);
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by signal 6 gives 134.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// Forks with standard output and error on pipes; the child runs body and ends.
ProcessResult spawn(const std::function<void()>& body) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
    // Output still buffered in the parent would otherwise be copied by fork and appear in the
    // child's captured output too.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        body();
        std::fflush(nullptr);
        // _exit skips the exit handlers and static destructors inherited from the test process,
        // and does not flush stdio, hence the flush before it.
        _exit(0);
    }
    // While the parent holds a write end, the pipe never reports end of file and drain would not
    // finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    return wait_child(pid, out_pipe[0], err_pipe[0]);
}

}  // namespace

ProcessResult run_in_child(const std::function<void()>& body) { return spawn(body); }

namespace {

[[noreturn]] void exec_dunal(const std::vector<std::string>& args, const std::string& cwd) {
    // Standard input is empty, so a read by the program meets end of file instead of waiting on
    // the terminal.
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    std::string binary = DUNAL_BINARY;
    // A cross-built binary runs under the build's emulator (qemu-user).
    std::string emulator = DUNAL_EMULATOR;
    if (!emulator.empty()) argv.push_back(emulator.data());
    argv.push_back(binary.data());
    // execv wants mutable pointers. The copy is complete before its pointers are taken and is not
    // resized afterwards, so they stay valid.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails; 127 is the shell's status for a command not found.
    _exit(127);
}

}  // namespace

ProcessResult run_dunal_with_env(const std::vector<std::string>& env, const std::vector<std::string>& args) {
    // The environment changes after the fork, so the test process keeps its own. Only the first
    // equals sign splits: A=b=c sets A to b=c.
    return spawn([&] {
        for (const std::string& e : env) {
            const std::size_t eq = e.find('=');
            if (eq == std::string::npos) {
                unsetenv(e.c_str());
            } else {
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
        }
        exec_dunal(args, "");
    });
}

ProcessResult run_dunal(const std::vector<std::string>& args, const std::string& cwd) {
    return spawn([&] { exec_dunal(args, cwd); });
}

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "dunal-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so templ then holds the real path.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    path_ = templ;
}

TempDir::~TempDir() {
    // With an error code, remove_all reports failures without throwing a filesystem error out of
    // the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    const std::string full = path_ + "/" + name;
    std::ofstream f(full, std::ios::binary);
    f << content;
    return full;
}

std::string comparable_stderr(const std::string& err) {
    std::string out;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        std::string line = err.substr(start, end - start);
        start = end + 1;
        // For a line of dots alone the search returns npos, which erases the whole line, and it is
        // then skipped as empty.
        line.erase(0, line.find_first_not_of('.'));
        if (line.empty() || line.find("cpu-time") != std::string::npos ||
            line.find("real-time") != std::string::npos)
            continue;
        out += line + "\n";
    }
    return out;
}

}  // namespace dunal::testing
