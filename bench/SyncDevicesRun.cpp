// Random runs of devices syncing through one in-process server, any number of seeds and settings; prints each
// failing seed's faults with the histories of their items, then "N passed, N failed".

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "SyncDevices.hpp"

namespace {

const char* usage =
    "SyncDevicesRun: random runs of three devices syncing through one server; each run ends with every device\n"
    "synced until quiet and a fourth joining, then compares their libraries field by field and, without failed\n"
    "exchanges, checks that every item holds its latest change.\n"
    "\n"
    "  --seeds N        how many seeds (default 100)\n"
    "  --first S        the first seed (default 1)\n"
    "  --append-first   the server takes a request's changes before it answers (default: answers first)\n"
    "  --fail P         the share of exchanges that fail: a fraction (0.03) or a percentage (3%, or any number\n"
    "                   above 1) (default 0)\n"
    "  --steps N        random steps a run (default 300)\n"
    "  --words N        the vocabulary's size (default 8)\n"
    "  --lines N        the most lines printed for a failing seed (default 120)\n"
    "  --quiet          one line a failing seed\n"
    "  --show KEY       also the whole history of this item (\"word lantern\", \"card lantern#0#0\"); repeatable\n"
    "  --actions        also every action of the run\n"
    "  --ignore FIELD   leaves a record field (\"createdAt\") out of every comparison, to look past a known\n"
    "                   fault; repeatable\n"
    "Exits 1 when any seed fails.\n";

// Accepts the text only if strtoll consumed all of it: "12" passes, while "12x" and the empty
// string fail. A leading sign or blank is allowed, and a number out of range comes back clamped.
// The out parameter is written even on failure, so callers use it only after a true result.
bool number(const char* text, long long& out) {
    char* end = nullptr;
    out = std::strtoll(text, &end, 10);
    return end != text && *end == '\0';
}

} // namespace

int main(int argc, char** argv) {
    // The seed range and line limit belong to this program, while the options that shape a run go
    // into the settings passed to every seed.
    long long seeds = 100, first = 1, lines = 120;
    syncdevices::Settings settings;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // Advances the loop's index as it reads, so it may be called only once per option. The
        // next argument is taken whatever it looks like, even another option, and a missing one
        // ends the program with status 2.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::cerr << option << " needs a value\n" << usage;
                std::exit(2);
            }
            return argv[++i];
        };
        long long n = 0;
        // The order inside each condition matters: the name is tested first, so value() consumes
        // an argument only for the matching option. When a number is malformed or out of range, no
        // later name matches either, and the chain ends in the error branch, which still prints
        // the option's own name.
        if (option == "--help" || option == "-h") {
            std::cout << usage;
            return 0;
        } else if (option == "--seeds" && number(value(), n) && n >= 0) {
            seeds = n;
        } else if (option == "--first" && number(value(), n)) {
            first = n;
        } else if (option == "--append-first") {
            settings.answersFirst = false;
        } else if (option == "--fail") {
            // Copied into a string so that a trailing percent sign can be removed before parsing.
            std::string text = value();
            bool percent = !text.empty() && text.back() == '%';
            if (percent) text.pop_back();
            char* end = nullptr;
            double p = std::strtod(text.c_str(), &end);
            if (end == text.c_str() || *end != '\0' || p < 0) {
                std::cerr << "--fail takes a fraction or a percentage\n";
                return 2;
            }
            // Both "3%" and "3" become 0.03, while "0.03" stays as it is. A bare "1" is not above
            // 1, so it means every exchange, whereas "1%" is 0.01. A value of "150" becomes 1.5
            // and is refused below.
            if (percent || p > 1) p /= 100;
            if (p > 1) {
                std::cerr << "--fail is at most 100 %\n";
                return 2;
            }
            settings.failing = p;
        } else if (option == "--steps" && number(value(), n) && n >= 0) {
            settings.steps = static_cast<int>(n);
        } else if (option == "--words" && number(value(), n) && n > 0) {
            settings.words = static_cast<int>(n);
        } else if (option == "--lines" && number(value(), n) && n > 0) {
            lines = n;
        } else if (option == "--show") {
            settings.show.push_back(value());
        } else if (option == "--ignore") {
            settings.ignoring.push_back(value());
        } else if (option == "--actions") {
            settings.actions = true;
            lines = 1'000'000;
        } else if (option == "--quiet") {
            quiet = true;
        } else {
            std::cerr << "unknown or bad option: " << option << "\n" << usage;
            return 2;
        }
    }

    long long passed = 0, failed = 0;
    // Every fault's kind with its item's kind ("devices differ: card"): how many seeds show it, and the first.
    std::map<std::string, std::pair<long long, long long>> kinds;
    // Runs seeds first to first + seeds - 1. With --seeds 0 nothing runs and the exit status is 0.
    for (long long seed = first; seed < first + seeds; ++seed) {
        auto outcome = syncdevices::run(static_cast<std::uint64_t>(seed), settings);
        if (outcome.passed()) {
            ++passed;
            continue;
        }
        ++failed;
        // Kept per seed, so a kind that shows up in several faults of one run still counts that
        // seed once.
        std::set<std::string> seen;
        for (const auto& fault : outcome.faults) {
            // The fault's kind, then its item's kind: "devices differ (in createdAt): card".
            auto colon = fault.find(": ");
            // For "devices differ: card lantern#0#0" the colon is at 14, so the kind starts as
            // "devices differ" and gains ": card", the word up to the next space. With no later
            // space the rest of the text is taken, and with no colon the whole fault is the kind.
            std::string kind = fault.substr(0, colon);
            if (colon != std::string::npos) kind += ": " + fault.substr(colon + 2, fault.find(' ', colon + 2) - colon - 2);
            if (!seen.insert(kind).second) continue;
            // A new kind starts at zero, and seeds run upwards, so the example kept is the lowest
            // seed that shows it.
            auto& [count, example] = kinds[kind];
            if (count++ == 0) example = seed;
        }
        // The kinds are already tallied by now, so quiet runs end with the same summary. Taking
        // the front fault relies on a failed outcome holding at least one.
        if (quiet) {
            std::cout << "seed " << seed << ": " << outcome.faults.front().substr(0, outcome.faults.front().find('\n')) << "\n";
            continue;
        }
        long long printed = 0;
        std::size_t start = 0;
        const auto& report = outcome.report;
        // Prints line by line up to the limit. After the last line, start lands at or past the
        // report's size, with or without a final newline, so the cut notice below appears only
        // when text remains.
        while (start < report.size() && printed < lines) {
            auto end = report.find('\n', start);
            if (end == std::string::npos) end = report.size();
            std::cout << report.substr(start, end - start) << "\n";
            start = end + 1;
            ++printed;
        }
        if (start < report.size()) std::cout << "  … (cut at " << lines << " lines)\n";
        std::cout << "\n";
    }
    // Kinds come out in alphabetical order. In each pair the first number is how many seeds showed
    // the kind and the second is the example seed.
    for (const auto& [kind, count] : kinds) {
        std::cout << "  " << count.first << " seeds with " << kind << " (first: seed " << count.second << ")\n";
    }
    std::cout << passed << " passed, " << failed << " failed\n";
    return failed > 0 ? 1 : 0;
}
