#include "QuillmereReaderHelper/ChildProcess.hpp"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillmere {

namespace {

struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};

    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// What the waiting thread and the watchdog share. The child is only reaped once `exited` is set, so a
// signal sent under the lock while `exited` is false can never reach a recycled process id.
struct Watch {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool exited = false;
    bool abandoned = false;
};

int statusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

} // namespace

int ChildProcess::run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      Watchdog watchdog, std::stop_token stop) {
    SpawnSetup setup;
    if (int error = posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0))
        throw std::system_error(error, std::generic_category(), "posix_spawn_file_actions_addopen");
    if (int error = posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO))
        throw std::system_error(error, std::generic_category(), "posix_spawn_file_actions_adddup2");
    // The GUI's threads may block or ignore signals; the child starts from the defaults.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string path = program.string();
    std::vector<char*> argv;
    argv.push_back(path.data());
    std::vector<std::string> copies(arguments);
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (int error = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ))
        throw std::system_error(error, std::generic_category(), path);

    auto watch = std::make_shared<Watch>();
    std::thread waiter([watch, pid] {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        std::lock_guard lock(watch->mutex);
        watch->exited = true;
        if (watch->abandoned) ::waitpid(pid, nullptr, 0);
        watch->changed.notify_all();
    });

    std::unique_lock lock(watch->mutex);
    auto hasExited = [&] { return watch->exited; };
    // Ends early, unmet, when a stop is requested: the program is then stopped as the watchdog would.
    if (!watch->changed.wait_for(lock, stop, watchdog.limit, hasExited)) {
        ::kill(pid, SIGTERM);
        if (!watch->changed.wait_for(lock, watchdog.grace, hasExited)) {
            ::kill(pid, SIGKILL);
            if (!watch->changed.wait_for(lock, watchdog.grace, hasExited)) {
                // Stuck where even SIGKILL cannot end it yet: the waiter reaps it whenever it goes.
                watch->abandoned = true;
                lock.unlock();
                waiter.detach();
                return -1;
            }
        }
    }
    lock.unlock();
    waiter.join();
    int raw = 0;
    pid_t reaped = 0;
    while ((reaped = ::waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {
    }
    return reaped == pid ? statusOf(raw) : -1;
}

} // namespace quillmere
