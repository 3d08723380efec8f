#include "QuillmereData/LibraryCounts.hpp"

#include <algorithm>

#include "QuillmereCore/Calendar.hpp"
#include "QuillmereCore/Date.hpp"

namespace quillmere {

namespace detail {

void PassThreads::launch(std::function<void()> pass) {
    // Threads whose pass has ended are joined as new ones start, so they do not pile up; the flag is the
    // thread's last step, so such a join returns at once.
    std::erase_if(workers_, [](Worker& worker) {
        if (!worker.finished->load()) return false;
        worker.thread.join();
        return true;
    });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([pass = std::move(pass), finished] {
        pass();
        finished->store(true);
    });
    workers_.push_back({std::move(thread), std::move(finished)});
}

void PassThreads::joinAll() {
    for (auto& worker : workers_)
        worker.thread.join();
    workers_.clear();
}

} // namespace detail

namespace {

bool sharesName(const std::set<std::string>& names, const std::set<std::string>& reads) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return reads.count(name) > 0; });
}

} // namespace

const std::set<std::string> LibraryCounts::progressReads{"Book", "Word", "Sense", "Card"};
const std::set<std::string> LibraryCounts::standingReads{"Word", "Sense", "Card", "ReviewLog"};

LibraryCounts::LibraryCounts() = default;

LibraryCounts::~LibraryCounts() {
    alive_.reset();
    threads_.joinAll();
}

LibraryCounts& LibraryCounts::shared() {
    static LibraryCounts instance;
    return instance;
}

std::uint64_t LibraryCounts::addObserver(std::function<void(Property)> observer) {
    auto token = nextObserver_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void LibraryCounts::removeObserver(std::uint64_t token) {
    observers_.erase(token);
}

void LibraryCounts::notify(Property kind) {
    // A copy, so an observer may add or remove observers while it is told.
    auto observers = observers_;
    for (const auto& [token, observer] : observers)
        observer(kind);
}

std::optional<std::set<std::string>> LibraryCounts::entities(const SaveEvent& touchedBy) {
    if (touchedBy.invalidatedAllIdentifiers) return std::nullopt;
    std::set<std::string> names;
    for (const auto* list :
         {&touchedBy.insertedIdentifiers, &touchedBy.updatedIdentifiers, &touchedBy.deletedIdentifiers}) {
        for (const auto& id : *list)
            names.emplace(id.entityName());
    }
    return names;
}

void LibraryCounts::attach(ModelContainer& container) {
    if (container_) return;
    container_ = &container;
    std::weak_ptr<char> alive = alive_;
    observer_ = container.addSaveObserver([this, alive](const SaveEvent& event) {
        if (alive.expired()) return;
        saved(entities(event));
    });
    refreshProgress();
    refreshStanding();
}

void LibraryCounts::refresh() {
    refreshProgress();
    refreshStanding();
}

void LibraryCounts::refreshProgress() {
    if (container_) start(Property::progress);
}

void LibraryCounts::refreshStanding() {
    if (container_) start(Property::standing);
}

void LibraryCounts::saved(const std::optional<std::set<std::string>>& touching) {
    if (!touching || sharesName(*touching, progressReads)) refreshProgress();
    if (!touching || sharesName(*touching, standingReads)) refreshStanding();
}

void LibraryCounts::start(Property kind) {
    Run& loop = run(kind);
    if (loop.isGoing) {
        loop.isWanted = true;
        return;
    }
    loop.isGoing = true;
    // The loop begins on a later turn of the main queue, as a task would: requests made until then are
    // served by its first pass.
    std::weak_ptr<char> alive = alive_;
    container_->postToMain([this, alive, kind] {
        if (!alive.expired()) pass(kind);
    });
}

void LibraryCounts::pass(Property kind) {
    run(kind).isWanted = false;
    ModelContainer* container = container_;
    std::weak_ptr<char> alive = alive_;
    const Date now = Date::now();
    // The worker touches only the container and the values it was given; the result goes back through the
    // main queue, and `this` is used there only while the object lives. A failed pass keeps the last value.
    if (kind == Property::progress) {
        launch(kind, [this, container, alive, now] {
            std::optional<std::unordered_map<PersistentID, BookProgress>> result;
            try {
                result = LibraryCounter::bookProgress(*container, now);
            } catch (...) {
            }
            container->postToMain([this, alive, result = std::move(result)]() mutable {
                if (alive.expired()) return;
                if (result && *result != progress_) {
                    progress_ = std::move(*result);
                    notify(Property::progress);
                }
                passEnded(Property::progress);
            });
        });
    } else {
        launch(kind, [this, container, alive, now, calendar = Calendar::current()] {
            std::optional<LearnerStanding> result;
            try {
                result = LibraryCounter::standing(*container, now, calendar);
            } catch (...) {
            }
            container->postToMain([this, alive, result] {
                if (alive.expired()) return;
                if (result && standing_ != result) {
                    standing_ = result;
                    notify(Property::standing);
                }
                passEnded(Property::standing);
            });
        });
    }
}

void LibraryCounts::launch(Property kind, std::function<void()> work) {
    if (passRunner_) {
        passRunner_(kind, std::move(work));
    } else {
        threads_.launch(std::move(work));
    }
}

void LibraryCounts::passEnded(Property kind) {
    Run& loop = run(kind);
    if (loop.isWanted) {
        pass(kind);
    } else {
        loop.isGoing = false;
    }
}

} // namespace quillmere
