#include "run/fatal.hpp"

#include <sys/sysinfo.h>

#include <cstdlib>
#include <ctime>

namespace dunal {

void exit_process(int status) {
    std::fflush(nullptr);
#ifdef DUNAL_FUZZ_EXIT_THROWS
    throw ProcessExit{status};
#else
    std::_Exit(status);
#endif
}

void allocation_error(AllocSite site) {
    std::fprintf(stderr, "* Allocation Error :\"%.*s\", function \"%.*s\"\n",
                 static_cast<int>(site.variable.size()), site.variable.data(),
                 static_cast<int>(site.function.size()), site.function.data());
    exit_process(1);
}

void numerical_error(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputs(" \n", stderr);
    exit_process(1);
}

void thread_error() {
    std::fputs("ERROR :  cant create thread\n", stderr);
    std::fputs("please use mono-threaded dunal\n", stderr);
    exit_process(1);
}

void input_error(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    exit_process(1);
}

void warn(std::string_view text) {
    std::fprintf(stderr, "* Warning : \"%.*s\" \n", static_cast<int>(text.size()), text.data());
}

bool fits_in_memory(double bytes) {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return true;  // unknown: leave it to the allocator
    const double total = (static_cast<double>(info.totalram) + static_cast<double>(info.totalswap)) *
                         static_cast<double>(info.mem_unit);
    return bytes <= total;
}

std::int64_t processor_clock() {
    std::timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace dunal
