#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace quillmere {

// Runs a helper program to its end without a shell, its output and errors discarded.
struct ChildProcess {
    struct Watchdog {
        // How long the program may run before it is asked to stop with SIGTERM.
        std::chrono::milliseconds limit{45'000};
        // How long SIGTERM is given before SIGKILL, and SIGKILL before the program is left to end alone.
        std::chrono::milliseconds grace{2'000};
    };

    // Starts program with the arguments after its own name and blocks until it has ended or the watchdog
    // has given up on it. A stop request is handled as the watchdog's limit running out at once: SIGTERM,
    // then SIGKILL after the grace. Gives the exit status; a program ended by a signal gives 128 plus the
    // signal's number, and one that outlives SIGKILL (stuck in the kernel) gives -1 and is reaped in the
    // background. Throws std::system_error when the program cannot be started.
    static int run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   Watchdog watchdog, std::stop_token stop = {});
};

} // namespace quillmere
