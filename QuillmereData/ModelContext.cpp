/*
 * Keeps one thread's objects in step with the SQLite store: it loads rows into objects, tracks
 * unsaved changes and writes them back in one transaction. An identity map per entity holds one
 * object for a row, so a fetch, a followed link and a loaded list hand out the same pointer.
 * Changes reach the pending lists through insertModel, noteChange or remove; fetches merge those
 * lists with what SQL returns, and save() splits them into deletes, inserts and updates. After the
 * commit, save() mends the map, links and loaded lists, then publishes a SaveEvent, while
 * mergeChanges() takes in changes already stored.
 */
#include "QuillmereData/ModelContext.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "QuillmereData/detail/StoreConnection.hpp"

namespace quillmere {

using detail::Connection;
using detail::sqlName;
using detail::Statement;

struct ModelContext::Impl {
    struct EntityState {
        std::unordered_map<std::int64_t, std::unique_ptr<PersistentModel>> objects; // the identity map
        // The same pointers also stand in Impl::pending. This list lets a fetch or a list load
        // look at one entity, the other keeps the order across entities for save(). insertModel
        // and noteChange append to both and save() clears both, so they must be changed together.
        std::vector<PersistentModel*> pending; // with unsaved changes, in the order they arose
    };

    std::shared_ptr<detail::ContainerState> container;
    bool isMain;
    // Taken when Impl is built, so a context belongs to the thread that constructs it, and
    // checkThread compares against this value.
    std::thread::id thread = std::this_thread::get_id();
    std::unique_ptr<Connection> connection;
    // Indexed by EntityDescription::index, one slot for each entity of the schema. state() does no
    // range check, which is why insertModel verifies the entity before using it.
    std::vector<EntityState> entities;
    std::vector<PersistentModel*> pending;
    std::vector<std::unique_ptr<PersistentModel>> retired; // detached objects, kept so pointers stay valid
    struct Guard {
        int stamp;                  // the date property judged
        std::optional<double> read; // its stored value when read, seconds since 2001
    };
    std::unordered_map<PersistentModel*, Guard> guards; // armed conditional writes, until the next save
    std::vector<PersistentID> overtaken;                // of the last save
    bool tearingDown = false;

    const detail::EntitySQL& sql(const EntityDescription& e) const {
        return container->sql[static_cast<std::size_t>(e.index)];
    }
    EntityState& state(const EntityDescription& e) { return entities[static_cast<std::size_t>(e.index)]; }
};

namespace {

constexpr std::uint8_t pendingBits = 1 | 2 | 4; // inserted, changed, deleted

// The object is asked before the stored number because save() may give an object another row when
// it merges on a unique value; a link holding the pointer then follows by itself. A result of 0
// means that the link points nowhere.
std::int64_t linkRow(const ToOneLink& link) { return link.object ? link.object->persistentModelID().row : link.row; }

// Parameter indexes start at 1, as SQLite counts them. Dates are stored as a double of seconds
// since the reference date and booleans as 0 or 1, so jsonArray must write the same forms or an IN
// test would miss stored values.
void bindValue(sqlite3_stmt* statement, int index, const Value& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                sqlite3_bind_null(statement, index);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                sqlite3_bind_int64(statement, index, v);
            } else if constexpr (std::is_same_v<T, double>) {
                sqlite3_bind_double(statement, index, v);
            } else if constexpr (std::is_same_v<T, bool>) {
                sqlite3_bind_int(statement, index, v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::string>) {
                // SQLITE_TRANSIENT makes SQLite take its own copy, so the Value may go away before
                // the statement is stepped.
                sqlite3_bind_text64(statement, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            } else {
                sqlite3_bind_double(statement, index, v.secondsSinceReferenceDate());
            }
        },
        value);
}

// A list bound as one JSON array, so a predicate holds any number of values.
std::string jsonArray(const std::vector<Value>& values) {
    std::string out = "[";
    for (const auto& value : values) {
        // A size above 1 means that an item already follows the opening bracket, so the first item
        // gets no comma.
        if (out.size() > 1) out += ',';
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                char buffer[40];
                if constexpr (std::is_same_v<T, std::monostate>) {
                    out += "null";
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    out += std::to_string(v);
                } else if constexpr (std::is_same_v<T, bool>) {
                    out += v ? "1" : "0";
                } else if constexpr (std::is_same_v<T, std::string>) {
                    auto item = encodeTextList({v});
                    // encodeTextList does the quoting and escaping for a list of one, and the cut
                    // drops its two outer characters. For the text a, the five characters ["a"]
                    // become the three characters "a".
                    out.append(item, 1, item.size() - 2);
                } else {
                    double d;
                    if constexpr (std::is_same_v<T, double>) {
                        d = v;
                    } else {
                        d = v.secondsSinceReferenceDate();
                    }
                    // Without a format argument to_chars writes the shortest text that reads back
                    // as the same double, whatever the locale, so equality with a stored number is
                    // not lost to rounding. Such a text fits well within the 40 characters.
                    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
                    out.append(buffer, ec == std::errc() ? end : buffer);
                }
            },
            value);
    }
    return out + "]";
}

// Gives t0 for the root table and t1, t2 and so on for the joins, in the order in which they were
// added.
std::string aliasName(int n) {
    std::string name(1, 't');
    name += std::to_string(n);
    return name;
}

// The SQL form of one fetch: joins for the hops, a WHERE clause and its parameters, an ORDER BY.
struct QueryBuilder {
    const ModelContext::Impl& impl;
    const EntityDescription& root;
    // One to-one step away from the root. The hops are relationship indexes counted from the root,
    // and count says how many of them apply (1 or 2), so a second hop repeats the first one in its
    // own entry.
    struct Join {
        std::uint8_t count;
        std::array<std::uint8_t, 2> hops;
        bool inner;
    };
    // The entry at position i has the alias t(i + 1), so entries must not be reordered or removed
    // once an alias has been written into SQL text.
    std::vector<Join> joins;
    std::string where;
    // One value for each question mark in the WHERE text, in the same order. Code that appends to
    // where must append its value in step, and fetchModels adds the LIMIT value last because its
    // mark comes last.
    std::vector<Value> parameters;

    // The alias of the entity reached after `count` hops of `hops`; 0 is the root.
    int alias(std::uint8_t count, const std::array<std::uint8_t, 2>& hops, bool inner) {
        if (count == 0) return 0;
        // The shorter path is registered first, so a parent join precedes its child and is inner
        // whenever the child is. For hops {2, 5}, the entry for {2} becomes t1 and the one for {2,
        // 5} becomes t2; a second use of the same path gets t2 again.
        alias(static_cast<std::uint8_t>(count - 1), hops, inner);
        for (std::size_t i = 0; i < joins.size(); ++i) {
            if (joins[i].count == count && joins[i].hops[0] == hops[0] && (count < 2 || joins[i].hops[1] == hops[1])) {
                // Once one term needs the join to be inner it stays so. A term that would accept a
                // missing hop loses nothing, since the term that needed the inner join rejects
                // that row anyway.
                joins[i].inner = joins[i].inner || inner;
                return static_cast<int>(i) + 1;
            }
        }
        // The second hop is stored as 0 for a one-hop entry, and the search above ignores it in
        // that case.
        joins.push_back({count, {hops[0], count > 1 ? hops[1] : std::uint8_t(0)}, inner});
        return static_cast<int>(joins.size());
    }
    const EntityDescription& entityAfter(std::uint8_t count, const std::array<std::uint8_t, 2>& hops) const {
        const EntityDescription* entity = &root;
        for (std::uint8_t i = 0; i < count; ++i) entity = &entity->relationships[hops[i]].target();
        return *entity;
    }
    // Names the column a path ends at and adds the joins needed to reach it. It therefore has to
    // run for conditions and sort keys before from() writes the joins out.
    std::string column(const KeyPathSteps& path, bool inner) {
        if (path.property >= 0) {
            int a = alias(path.hopCount, path.hops, inner);
            const auto& entity = entityAfter(path.hopCount, path.hops);
            return aliasName(a) + "." + sqlName(entity.properties[static_cast<std::size_t>(path.property)].name);
        }
        // The path ends at a relationship, not a property, so the last hop needs no join: the
        // foreign key lies in the table before it. With one hop, count is 0 and the column is t0
        // plus the relationship's name. Such a path must have at least one hop.
        auto count = static_cast<std::uint8_t>(path.hopCount - 1);
        int a = alias(count, path.hops, inner);
        const auto& entity = entityAfter(count, path.hops);
        return aliasName(a) + "." + sqlName(entity.relationships[path.hops[count]].name);
    }
    // Appends one term to the WHERE text. The function matches() decides the same predicates in
    // memory for unsaved objects, so a change to the meaning of a kind here has to be made there
    // too.
    void condition(const PredicateNode& node, bool topLevel) {
        using Kind = PredicateNode::Kind;
        // A term that is false on a missing hop lets its joins be inner joins.
        bool inner = topLevel && node.kind != Kind::isNull;
        switch (node.kind) {
        case Kind::all:
            where += "(1";
            // The text starts with a 1, so a group without children reads "(1)" and accepts any
            // row, and children can be appended alike: two of them give "(1 AND x AND y)".
            for (const auto& child : node.children) {
                where += " AND ";
                condition(*child, topLevel);
            }
            where += ")";
            break;
        case Kind::compare: {
            // Indexed by the numeric value of op, so the texts must stand in the order in which Op
            // declares its enumerators.
            static const char* ops[] = {" = ", " != ", " < ", " <= ", " > ", " >= "};
            where += column(node.path, inner) + ops[static_cast<int>(node.op)] + "?";
            parameters.push_back(node.value);
            break;
        }
        case Kind::in:
            // Nothing is a member of an empty list, so the term becomes a constant 0; matches()
            // likewise returns false after a loop over no values.
            if (node.values.empty()) {
                where += "0";
            } else {
                // SQLite's JSON cuts a text at an escaped NUL, so a text holding one is compared on its own.
                std::vector<Value> listed, apart;
                for (const auto& value : node.values) {
                    auto* text = std::get_if<std::string>(&value);
                    (text && text->find('\0') != std::string::npos ? apart : listed).push_back(value);
                }
                std::string name = column(node.path, inner), terms;
                if (!listed.empty()) {
                    // The whole list is one parameter, so lists of different lengths share the
                    // same statement text, and the cached statement can serve them all.
                    terms = name + " IN (SELECT value FROM json_each(?))";
                    parameters.emplace_back(std::in_place_type<std::string>, jsonArray(listed));
                }
                // For the list "a" and a text with a NUL inside, the result is "(x IN (SELECT
                // value FROM json_each(?)) OR x = ?)", with the array as first parameter and the
                // odd text as second. The outer brackets keep the OR from mixing with the ANDs
                // around it.
                for (auto& value : apart) {
                    terms += (terms.empty() ? "" : " OR ") + name + " = ?";
                    parameters.push_back(std::move(value));
                }
                where += "(" + terms + ")";
            }
            break;
        // The join is requested as a left join, so a row whose hop is missing gives NULL for the
        // column and passes the test, just as valueAt returns an empty value for a missing hop.
        case Kind::isNull: where += column(node.path, false) + " IS NULL"; break;
        case Kind::notNull: where += column(node.path, inner) + " IS NOT NULL"; break;
        case Kind::relatedTo:
            where += column(node.path, inner) + " = ?";
            // The value is the row number of the related object and the column is the foreign key
            // itself, so the target's table is not joined for this test.
            parameters.push_back(node.value);
            break;
        }
    }
    // Writes the FROM clause once all joins are known. Each join goes through the pk of a to-one
    // target, so a root row is not multiplied and COUNT(*) in countModels counts roots. A typical
    // result is "a t0 JOIN b t1 ON t1.pk = t0.x LEFT JOIN c t2 ON t2.pk = t1.y".
    std::string from() const {
        std::string out = impl.sql(root).table + " t0";
        for (std::size_t i = 0; i < joins.size(); ++i) {
            const auto& j = joins[i];
            int parent = 0;
            // A one-hop join hangs on t0. A two-hop join hangs on the one-hop entry with the same
            // first hop, which alias() has put into the list before it.
            if (j.count == 2) {
                for (std::size_t k = 0; k < joins.size(); ++k) {
                    if (joins[k].count == 1 && joins[k].hops[0] == j.hops[0]) parent = static_cast<int>(k) + 1;
                }
            }
            const auto& owner = entityAfter(static_cast<std::uint8_t>(j.count - 1), j.hops);
            const auto& r = owner.relationships[j.hops[j.count - 1]];
            std::string a = aliasName(static_cast<int>(i) + 1);
            out += std::string(j.inner ? " JOIN " : " LEFT JOIN ") + impl.sql(r.target()).table + " " + a + " ON " + a +
                   ".pk = " + aliasName(parent) + "." + sqlName(r.name);
        }
        return out;
    }
};

} // namespace

// --- Life -------------------------------------------------------------------------------------------------

ModelContext::ModelContext(std::shared_ptr<detail::ContainerState> container, bool isMain)
    : impl_(std::make_unique<Impl>()) {
    impl_->container = std::move(container);
    impl_->isMain = isMain;
    impl_->connection = std::make_unique<Connection>(impl_->container->connectionName, impl_->container->isMemory);
    impl_->entities.resize(impl_->container->schema->entities().size());
}

// Unsaved changes are dropped, not written. The back pointer is cleared before Impl frees the
// objects, so none of them refers to a context that is going away; retired objects lost theirs
// when they were retired. Pointers handed out by this context end with it.
ModelContext::~ModelContext() {
    impl_->tearingDown = true;
    for (auto& entity : impl_->entities) {
        for (auto& [row, object] : entity.objects) object->context_ = nullptr;
    }
}

namespace {
// No lock guards the maps, lists and connection in Impl, so use from a second thread is refused
// with an exception before any of them is touched.
void checkThread(const ModelContext::Impl& impl) {
    if (std::this_thread::get_id() != impl.thread) {
        throw ModelContext::Failure(ModelContext::Failure::Kind::misuse,
                                    "A library context was used on a thread other than its own.");
    }
}
} // namespace

// --- Loading ----------------------------------------------------------------------------------------------

namespace {
// Reads a row's columns into an object. A refresh keeps loaded inverse lists in step when a foreign key moved.
void readRow(ModelContext::Impl& impl, PersistentModel& object, const StoredRow& row, bool refresh,
             PersistentModel* (*registered)(ModelContext::Impl&, const EntityDescription&, std::int64_t)) {
    const auto& entity = object.entity();
    // Column 0 is the pk, which the Materializer reads. The properties follow in declaration
    // order, then the foreign keys in the order of toOnes; selectColumns has to list them in that
    // order too.
    int column = 1;
    for (const auto& p : entity.properties) p.read(object, row, column++);
    for (int r : impl.sql(entity).toOnes) {
        const auto& relationship = entity.relationships[static_cast<std::size_t>(r)];
        auto& link = relationship.toOne(object);
        // A NULL foreign key becomes 0, the number that stands for no relation in links and in
        // findRegistered.
        std::int64_t newRow = row.isNull(column) ? 0 : row.integer(column);
        ++column;
        // Runs before the link is overwritten, because linkRow(link) still has to name the old
        // owner. If the key moved from row 4 to row 9, the object leaves the loaded list of 4 and
        // joins that of 9. An owner that is not in memory, or whose list is not loaded, is passed
        // over and reads the store later.
        if (refresh && linkRow(link) != newRow && relationship.inverse >= 0) {
            const auto& target = relationship.target();
            const auto& inverse = target.relationships[static_cast<std::size_t>(relationship.inverse)];
            if (auto* old = registered(impl, target, linkRow(link))) {
                if (auto& members = inverse.toMany(*old).members) std::erase(*members, &object);
            }
            if (auto* now = registered(impl, target, newRow)) {
                if (auto& members = inverse.toMany(*now).members) members->push_back(&object);
            }
        }
        // On a refresh an unchanged link keeps its resolved pointer. A moved link gets the bare
        // row number and is resolved again when it is followed.
        if (linkRow(link) != newRow || !refresh) link = {newRow, nullptr};
    }
}

PersistentModel* findRegistered(ModelContext::Impl& impl, const EntityDescription& entity, std::int64_t row) {
    if (row == 0) return nullptr;
    auto& objects = impl.state(entity).objects;
    auto it = objects.find(row);
    return it == objects.end() ? nullptr : it->second.get();
}
} // namespace

// Looks in the identity map only and does not ask the store, so a null result means not in memory,
// not that the row is absent.
PersistentModel* ModelContext::registered(const EntityDescription& entity, std::int64_t row) const {
    return findRegistered(*impl_, entity, row);
}

namespace {
// Turns the current row of a statement into the object for that row. Queries that load objects go
// through here, which keeps two objects from standing for one row.
struct Materializer {
    ModelContext::Impl& impl;
    const EntityDescription& entity;
    ModelContext* context;
    ModelContext::Impl::EntityState& state;

    template <class Adopt> PersistentModel* operator()(sqlite3_stmt* statement, Adopt&& adopt) {
        StoredRow row(statement);
        std::int64_t pk = row.integer(0);
        auto [it, isNew] = state.objects.try_emplace(pk);
        if (!isNew) {
            PersistentModel* object = it->second.get();
            // An object with unsaved changes keeps its values and its links; a clean one is
            // refreshed from the row at hand, so a plain fetch also brings in what other contexts
            // have saved.
            if (!object->hasChanges()) readRow(impl, *object, row, true, &findRegistered);
            return object;
        }
        // try_emplace has left an empty slot under this pk, and it is filled here before anything
        // else can look the row up. Adopting comes before reading, so the object has its row and
        // context when its columns are set.
        it->second = entity.make();
        PersistentModel* object = it->second.get();
        adopt(*object, pk);
        readRow(impl, *object, row, false, &findRegistered);
        return object;
    }
};
} // namespace

// Memory comes first, and an object found there is returned without a refresh. Otherwise the row
// is loaded with one query; a null result means that the store has no such row.
PersistentModel* ModelContext::resolve(const EntityDescription& entity, std::int64_t row) {
    if (auto* object = registered(entity, row)) return object;
    auto statement = impl_->connection->cached(impl_->sql(entity).selectByRow);
    sqlite3_bind_int64(statement.get(), 1, row);
    if (!impl_->connection->step(statement.get())) return nullptr;
    Materializer make{*impl_, entity, this, impl_->state(entity)};
    return make(statement.get(), [this](PersistentModel& object, std::int64_t pk) {
        object.context_ = this;
        object.row_ = pk;
        object.flags_ = PersistentModel::storedFlag | PersistentModel::ownedFlag;
    });
}

// A null result covers an empty identifier as well as a row that does not exist. The pointer
// returned stays owned by the context and must not be freed by the caller.
PersistentModel* ModelContext::model(const PersistentID& id) {
    checkThread(*impl_);
    if (!id.entity || id.row == 0) return nullptr;
    return resolve(*id.entity, id.row);
}

// Builds the list for a to-many end from the to-one ends that point at the owner: first the stored
// rows, then the unsaved objects. The relationship must have an inverse, since its foreign key is
// what the query filters on.
void ModelContext::loadMembers(PersistentModel& owner, int relationship) {
    const auto& r = owner.entity().relationships[static_cast<std::size_t>(relationship)];
    const auto& target = r.target();
    const auto& back = target.relationships[static_cast<std::size_t>(r.inverse)];
    auto members = std::make_unique<std::vector<PersistentModel*>>();
    std::int64_t ownerRow = owner.row_;
    {
        const auto& sql = impl_->sql(target);
        auto statement = impl_->connection->cached("SELECT " + sql.selectColumns + " FROM " + sql.table +
                                                   " t0 WHERE t0." + sqlName(back.name) + " = ?");
        sqlite3_bind_int64(statement.get(), 1, ownerRow);
        Materializer make{*impl_, target, this, impl_->state(target)};
        while (impl_->connection->step(statement.get())) {
            PersistentModel* member = make(statement.get(), [this](PersistentModel& object, std::int64_t pk) {
                object.context_ = this;
                object.row_ = pk;
                object.flags_ = PersistentModel::storedFlag | PersistentModel::ownedFlag;
            });
            // The query sees stored keys, but an unsaved member may have moved meanwhile. If row 7
            // is stored under owner 3 and was moved to owner 5 in memory, it is left out here for
            // 3, and the loop over pending objects adds it when 5 is loaded.
            if (linkRow(back.toOne(*member)) == ownerRow) members->push_back(member);
        }
    }
    // The to-one ends in memory are the truth: add members that point here but are not stored so yet.
    for (auto* candidate : impl_->state(target).pending) {
        if (!(candidate->flags_ & (PersistentModel::insertedFlag | PersistentModel::changedFlag))) continue;
        if (candidate->context_ != this || linkRow(back.toOne(*candidate)) != ownerRow) continue;
        // An unsaved object whose stored key already names this owner came with the query, so it
        // must not be added a second time.
        if (std::find(members->begin(), members->end(), candidate) == members->end()) members->push_back(candidate);
    }
    // The list is built aside and assigned when complete, so a query that throws leaves the
    // owner's list as it was.
    r.toMany(owner).members = std::move(members);
}

// --- Changes ----------------------------------------------------------------------------------------------

void ModelContext::insertModel(std::unique_ptr<PersistentModel> object) {
    checkThread(*impl_);
    if (object->context_ || (object->flags_ & PersistentModel::ownedFlag)) {
        // Owned elsewhere already: never let this unique_ptr free it.
        bool mine = object->context_ == this;
        // The context already holds this object in its own unique_ptr. Letting the argument's
        // destructor run would free it twice.
        object.release();
        if (mine) return;
        throw Failure(Failure::Kind::misuse, "An object of another library context cannot be inserted.");
    }
    const auto& entity = object->entity();
    // The index alone proves little, since another schema has an entity at the same position. The
    // description itself must be the one in this schema, compared by address.
    if (entity.index < 0 || static_cast<std::size_t>(entity.index) >= impl_->entities.size() ||
        impl_->container->schema->entities()[static_cast<std::size_t>(entity.index)] != &entity) {
        throw Failure(Failure::Kind::misuse, "An object of an entity outside the library's schema cannot be inserted.");
    }
    PersistentModel* raw = object.get();
    // The row number is fixed now, not at the save, so identifiers and links to the object work at
    // once. save() may still replace it when a unique value is already taken.
    raw->row_ = impl_->container->allocateRow(entity);
    raw->context_ = this;
    raw->flags_ = PersistentModel::insertedFlag | PersistentModel::pendingFlag | PersistentModel::ownedFlag;
    auto& state = impl_->state(entity);
    state.objects.emplace(raw->row_, std::move(object));
    state.pending.push_back(raw);
    impl_->pending.push_back(raw);
}

// Puts an object on both pending lists once, however many changes follow, with pendingFlag as the
// mark. It does not say what kind of change it was; that flag is set by the caller.
void ModelContext::noteChange(PersistentModel& object) {
    if (object.flags_ & PersistentModel::pendingFlag) return;
    object.flags_ |= PersistentModel::pendingFlag;
    impl_->state(object.entity()).pending.push_back(&object);
    impl_->pending.push_back(&object);
}

// Deletes in memory only; save() removes the rows. A work list replaces recursion, so a long chain
// of cascades does not deepen the stack.
void ModelContext::remove(PersistentModel& object) {
    checkThread(*impl_);
    if (object.isDeleted()) return;
    if (object.context_ != this) {
        throw Failure(Failure::Kind::misuse, "Only an object of this library context can be deleted.");
    }
    std::vector<PersistentModel*> work{&object};
    while (!work.empty()) {
        PersistentModel* current = work.back();
        work.pop_back();
        // An object can be reached along several relationships, or in a circle. The flag set on
        // the first visit ends the second one.
        if (current->isDeleted() || current->context_ != this) continue;
        const auto& entity = current->entity();
        for (std::size_t r = 0; r < entity.relationships.size(); ++r) {
            const auto& relationship = entity.relationships[r];
            // Members under a cascade rule are deleted with their owner. Those under a nullify
            // rule are left alone here; save() finds their rows and clears the links after the
            // commit.
            if (relationship.isToMany && relationship.deleteRule == DeleteRule::cascade) {
                for (auto* member : current->toMany(static_cast<int>(r))) work.push_back(member);
            }
        }
        if (current->flags_ & PersistentModel::insertedFlag) {
            // Never stored: it leaves the context and every list at once.
            for (const auto& relationship : entity.relationships) {
                if (relationship.isToMany || relationship.inverse < 0) continue;
                auto& link = relationship.toOne(*current);
                PersistentModel* target = link.object ? link.object : registered(relationship.target(), link.row);
                if (!target) continue;
                const auto& inverse = relationship.target().relationships[static_cast<std::size_t>(relationship.inverse)];
                // The target may have a loaded list that holds this object. An unloaded list needs
                // nothing, as it would be built without the object.
                if (auto& members = inverse.toMany(*target).members) std::erase(*members, current);
            }
            // The entries in the pending lists stay behind, but the null context makes readers of
            // those lists pass over them, and the object lives on in retired, so the pointers
            // remain valid.
            current->flags_ = PersistentModel::deletedFlag | PersistentModel::ownedFlag;
            current->context_ = nullptr;
            auto& objects = impl_->state(entity).objects;
            auto it = objects.find(current->row_);
            impl_->retired.push_back(std::move(it->second));
            objects.erase(it);
        } else {
            // A stored object stays in the identity map, marked as deleted, until its row is gone.
            // Fetches use the mark to leave it out of their results although the store still
            // returns the row.
            current->flags_ |= PersistentModel::deletedFlag;
            noteChange(*current);
        }
    }
}

// Asks save() to write this object only if the stored date is still the one that was read, or is
// older than the date being written. An empty read means that the date was null in the store. The
// guard is consulted for changed objects, not for inserted or deleted ones.
void ModelContext::armWrite(PersistentModel& object, const KeyPathSteps& stamp, std::optional<Date> read) {
    checkThread(*impl_);
    if (object.context_ != this) {
        throw Failure(Failure::Kind::misuse, "Only an object of this library context can be written conditionally.");
    }
    const auto& properties = object.entity().properties;
    if (stamp.hopCount != 0 || stamp.property < 0 || static_cast<std::size_t>(stamp.property) >= properties.size() ||
        properties[static_cast<std::size_t>(stamp.property)].type != ValueType::date) {
        throw Failure(Failure::Kind::misuse, "A conditional write is judged by a date of the object itself.");
    }
    std::optional<double> seconds;
    if (read) seconds = read->secondsSinceReferenceDate();
    // try_emplace keeps the first guard, so arming twice before a save does not replace the date
    // read at the beginning with a later one.
    impl_->guards.try_emplace(&object, Impl::Guard{stamp.property, seconds});
}

const std::vector<PersistentID>& ModelContext::overtaken() const { return impl_->overtaken; }

// A pending entry alone is not enough: it may belong to an object that has since left the context.
bool ModelContext::hasChanges() const {
    for (auto* object : impl_->pending) {
        if (object->context_ == this && (object->flags_ & pendingBits)) return true;
    }
    return false;
}

namespace {
std::vector<PersistentModel*> pendingWith(const ModelContext::Impl& impl, const ModelContext* context,
                                          bool (*wanted)(const PersistentModel&)) {
    std::vector<PersistentModel*> out;
    for (auto* object : impl.pending) {
        if (object->modelContext() == context && wanted(*object)) out.push_back(object);
    }
    return out;
}
} // namespace

std::vector<PersistentModel*> ModelContext::insertedModels() const {
    return pendingWith(*impl_, this, [](const PersistentModel& o) { return o.isInserted() && !o.isDeleted(); });
}
std::vector<PersistentModel*> ModelContext::changedModels() const {
    return pendingWith(*impl_, this, [](const PersistentModel& o) { return !o.isInserted() && !o.isDeleted() && o.hasChanges(); });
}
std::vector<PersistentModel*> ModelContext::deletedModels() const {
    return pendingWith(*impl_, this, [](const PersistentModel& o) { return o.isDeleted(); });
}

// --- Fetching ---------------------------------------------------------------------------------------------

namespace {
// The counterpart in memory of QueryBuilder::column. A missing hop gives an empty value, as a left
// join gives NULL, and a path that ends at a relationship gives the row number of its target, as
// the foreign key column does.
Value valueAt(PersistentModel& object, const KeyPathSteps& path, PersistentModel* (*hop)(PersistentModel&, int),
              std::optional<PersistentID> (*hopID)(PersistentModel&, int)) {
    PersistentModel* current = &object;
    int walk = path.property >= 0 ? path.hopCount : path.hopCount - 1;
    for (int i = 0; i < walk; ++i) {
        current = hop(*current, path.hops[static_cast<std::size_t>(i)]);
        if (!current) return {};
    }
    if (path.property >= 0) return current->entity().properties[static_cast<std::size_t>(path.property)].get(*current);
    auto id = hopID(*current, path.hops[static_cast<std::size_t>(walk)]);
    return id ? Value{id->row} : Value{};
}
} // namespace

struct ModelAccess {
    static PersistentModel* hop(PersistentModel& m, int r) { return m.toOne(r); }
    static std::optional<PersistentID> hopID(PersistentModel& m, int r) { return m.toOneID(r); }
};

namespace {
// Evaluates a predicate on an object whose unsaved values SQL cannot see. It has to agree with
// QueryBuilder::condition, or an object would enter or leave a result merely because it is
// unsaved.
bool matches(PersistentModel& object, const PredicateNode& node) {
    using Kind = PredicateNode::Kind;
    auto value = [&] { return valueAt(object, node.path, &ModelAccess::hop, &ModelAccess::hopID); };
    switch (node.kind) {
    case Kind::all:
        for (const auto& child : node.children) {
            if (!matches(object, *child)) return false;
        }
        return true;
    case Kind::compare: {
        auto c = compareValues(value(), node.value);
        // No result from the comparison means false for any operator, notEqual included, just as
        // SQL drops a row when a comparison yields NULL.
        if (!c) return false;
        switch (node.op) {
        case PredicateNode::Op::equal: return *c == 0;
        case PredicateNode::Op::notEqual: return *c != 0;
        case PredicateNode::Op::less: return *c < 0;
        case PredicateNode::Op::lessOrEqual: return *c <= 0;
        case PredicateNode::Op::greater: return *c > 0;
        case PredicateNode::Op::greaterOrEqual: return *c >= 0;
        }
        return false;
    }
    case Kind::in: {
        auto v = value();
        for (const auto& candidate : node.values) {
            // An empty result of the comparison is not equal to 0, so values that cannot be
            // compared do not match.
            if (compareValues(v, candidate) == 0) return true;
        }
        return false;
    }
    case Kind::isNull: return value().index() == 0;
    case Kind::notNull: return value().index() != 0;
    case Kind::relatedTo: return compareValues(value(), node.value) == 0;
    }
    return false;
}
} // namespace

// Runs the request in SQL and, when the entity has unsaved changes, corrects the answer in memory.
// SQL judges, sorts and cuts by stored values, so these three steps are repeated on the merged
// list.
std::vector<PersistentModel*> ModelContext::fetchModels(const detail::FetchRequest& request) {
    checkThread(*impl_);
    const auto& entity = *request.entity;
    auto& state = impl_->state(entity);
    std::size_t pendingCount = 0;
    for (auto* object : state.pending) {
        if (object->context_ == this && (object->flags_ & pendingBits)) ++pendingCount;
    }

    QueryBuilder query{*impl_, entity, {}, {}, {}};
    if (request.predicate) query.condition(*request.predicate, true);
    std::string order;
    for (const auto& key : request.sort) {
        // Sort keys ask for left joins, so a row with a missing hop is still returned. If the
        // predicate already made that join inner, it stays inner.
        order += query.column(key.path, false) + (key.order == SortOrder::reverse ? " DESC, " : ", ");
    }
    std::string sql = "SELECT " + impl_->sql(entity).selectColumns + " FROM " + query.from();
    if (!query.where.empty()) sql += " WHERE " + query.where;
    // The pk breaks ties, so equal keys come out in a fixed order, the same one the in-memory sort
    // below uses.
    if (!request.sort.empty()) sql += " ORDER BY " + order + "t0.pk";
    if (request.limit) {
        // Bound, not written in: the statement text stays the same and is prepared once.
        sql += " LIMIT ?";
        // Each pending object may remove at most one returned row, so that many extra rows are
        // read. With a limit of 10 and 3 pending objects SQL returns up to 13 rows, and 10 remain
        // even if three are deleted. A negative limit becomes 0, because SQLite takes a negative
        // LIMIT as none.
        query.parameters.push_back(Value{std::max<std::int64_t>(0, *request.limit) + static_cast<std::int64_t>(pendingCount)});
    }

    std::vector<PersistentModel*> results;
    {
        auto statement = impl_->connection->cached(sql);
        for (std::size_t i = 0; i < query.parameters.size(); ++i) {
            bindValue(statement.get(), static_cast<int>(i) + 1, query.parameters[i]);
        }
        Materializer make{*impl_, entity, this, state};
        auto adopt = [this](PersistentModel& object, std::int64_t pk) {
            object.context_ = this;
            object.row_ = pk;
            object.flags_ = PersistentModel::storedFlag | PersistentModel::ownedFlag;
        };
        while (impl_->connection->step(statement.get())) results.push_back(make(statement.get(), adopt));
    }
    if (pendingCount == 0) return results;

    // Unsaved changes of this entity: drop deleted objects, check changed ones in memory, add inserted ones.
    std::unordered_set<PersistentModel*> seen;
    std::vector<PersistentModel*> merged;
    merged.reserve(results.size() + pendingCount);
    for (auto* object : results) {
        seen.insert(object);
        if (object->isDeleted()) continue;
        // The row matched by its stored values; the object may no longer match by those in memory.
        if (object->hasChanges() && request.predicate && !matches(*object, *request.predicate)) continue;
        merged.push_back(object);
    }
    // Picks up what SQL could not find: new objects, and changed ones whose stored values did not
    // match. Those already in seen were judged in the loop above and must not appear twice.
    for (auto* object : state.pending) {
        if (object->context_ != this || object->isDeleted() || !object->hasChanges() || seen.count(object)) continue;
        seen.insert(object);
        if (!request.predicate || matches(*object, *request.predicate)) merged.push_back(object);
    }
    // SQL ordered the rows by stored values, and the additions stand at the end, so the list is
    // sorted again by the values in memory, with the row number as the last key.
    std::stable_sort(merged.begin(), merged.end(), [&](PersistentModel* a, PersistentModel* b) {
        for (const auto& key : request.sort) {
            int c = orderValues(valueAt(*a, key.path, &ModelAccess::hop, &ModelAccess::hopID),
                                valueAt(*b, key.path, &ModelAccess::hop, &ModelAccess::hopID));
            if (c != 0) return key.order == SortOrder::reverse ? c > 0 : c < 0;
        }
        return a->row_ < b->row_;
    });
    if (request.limit && static_cast<std::int64_t>(merged.size()) > std::max<std::int64_t>(0, *request.limit)) {
        merged.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, *request.limit)));
    }
    return merged;
}

// With unsaved changes the answer depends on objects that SQL cannot see, so the objects are
// fetched and counted, with the limit already applied. Otherwise one COUNT(*) does, without
// creating any object.
std::int64_t ModelContext::countModels(const detail::FetchRequest& request) {
    checkThread(*impl_);
    const auto& entity = *request.entity;
    for (auto* object : impl_->state(entity).pending) {
        if (object->context_ == this && (object->flags_ & pendingBits)) {
            return static_cast<std::int64_t>(fetchModels(request).size());
        }
    }
    QueryBuilder query{*impl_, entity, {}, {}, {}};
    if (request.predicate) query.condition(*request.predicate, true);
    std::string sql = "SELECT COUNT(*) FROM " + query.from();
    if (!query.where.empty()) sql += " WHERE " + query.where;
    auto statement = impl_->connection->cached(sql);
    for (std::size_t i = 0; i < query.parameters.size(); ++i) {
        bindValue(statement.get(), static_cast<int>(i) + 1, query.parameters[i]);
    }
    impl_->connection->step(statement.get());
    std::int64_t count = sqlite3_column_int64(statement.get(), 0);
    // COUNT(*) returns a single row, so a LIMIT in the statement would not bound the number. With
    // 42 matches and a limit of 10 the result is 10.
    if (request.limit) count = std::min(count, std::max<std::int64_t>(0, *request.limit));
    return count;
}

// --- Saving -----------------------------------------------------------------------------------------------

namespace {
// Binds the foreign keys in the order of toOnes and moves index past them, so it must follow
// bindProperties. Insert, upsert and update share this order of columns.
void bindForeignKeys(ModelContext& context, ModelContext::Impl& impl, const PersistentModel& object,
                     sqlite3_stmt* statement, int& index,
                     PersistentModel* (*registered)(ModelContext::Impl&, const EntityDescription&, std::int64_t)) {
    const auto& entity = object.entity();
    for (int r : impl.sql(entity).toOnes) {
        const auto& relationship = entity.relationships[static_cast<std::size_t>(r)];
        const auto& link = relationship.toOne(const_cast<PersistentModel&>(object));
        // A link that holds just a row number is looked up in memory too, so that a target marked
        // as deleted is noticed. A target that is not loaded is bound by its number.
        PersistentModel* target = link.object ? link.object : registered(impl, relationship.target(), link.row);
        // The target belongs to no context or to another one, so its row may not exist in this
        // store. The save stops here and is rolled back.
        if (target && target->modelContext() != &context && !target->isDeleted()) {
            throw ModelContext::Failure(ModelContext::Failure::Kind::constraint,
                                        "A " + entity.name + " is related to a " + relationship.target().name +
                                            " that was never inserted into the library.");
        }
        // The target's row was deleted earlier in this transaction, so its number must not be
        // written again.
        if (target && target->isDeleted()) {
            sqlite3_bind_null(statement, index);
        } else if (std::int64_t row = linkRow(link)) {
            sqlite3_bind_int64(statement, index, row);
        } else {
            sqlite3_bind_null(statement, index);
        }
        ++index;
    }
}

void bindProperties(const PersistentModel& object, sqlite3_stmt* statement, int& index) {
    StatementBinder binder(statement);
    for (const auto& p : object.entity().properties) p.bind(object, binder, index++);
}

// Keeps the first occurrence and so the order of the list; the set only answers whether the
// identifier is already there.
void addUnique(std::vector<PersistentID>& list, std::unordered_set<PersistentID>& seen, PersistentID id) {
    if (seen.insert(id).second) list.push_back(id);
}

// A date at whole milliseconds since 1970, rounded half away from zero: how two stamps are told apart.
std::int64_t wholeMilliseconds(double secondsSinceReferenceDate) {
    // Stamps of 10.0001 and 10.0004 seconds fall on the same millisecond, so neither counts as
    // newer than the other.
    return std::llround(Date::fromSecondsSinceReferenceDate(secondsSinceReferenceDate).millisecondsSince1970());
}

enum class Judgement { write, overtaken, gone };

// Inside the save's transaction, so no other connection writes between this read and the update.
Judgement judge(Connection& connection, const detail::EntitySQL& sql, const PersistentModel& object,
                const ModelContext::Impl::Guard& guard) {
    const auto& property = object.entity().properties[static_cast<std::size_t>(guard.stamp)];
    auto statement = connection.cached("SELECT " + sqlName(property.name) + " FROM " + sql.table + " WHERE pk = ?");
    sqlite3_bind_int64(statement.get(), 1, object.persistentModelID().row);
    // No row means that another save deleted the object, which save() handles apart from an
    // overtaken one.
    if (!connection.step(statement.get())) return Judgement::gone;
    const bool isNull = sqlite3_column_type(statement.get(), 0) == SQLITE_NULL;
    const double stored = sqlite3_column_double(statement.get(), 0);
    // The row is as it was read: null both times, or exactly the same double. No rounding is
    // wanted here, since the same stored number is read twice.
    if (isNull ? !guard.read : (guard.read && stored == *guard.read)) return Judgement::write;
    const Value written = property.get(object);
    const auto* date = std::get_if<Date>(&written);
    // The row has changed since, but the write still goes through if its own date is later. With
    // 100 read and 120 stored, a write dated 130 passes, while one dated 110 or 120 is overtaken.
    // A stored null that was not null when read is overtaken as well.
    if (!isNull && date && wholeMilliseconds(stored) < wholeMilliseconds(date->secondsSinceReferenceDate())) {
        return Judgement::write;
    }
    return Judgement::overtaken;
}
} // namespace

void ModelContext::save() {
    checkThread(*impl_);
    auto& impl = *impl_;
    // Cleared before anything else, so overtaken() speaks of the latest save even when that one
    // has nothing to write.
    impl.overtaken.clear();
    std::vector<PersistentModel*> inserted, changed, deleted;
    for (auto* object : impl.pending) {
        if (object->context_ != this || !(object->flags_ & pendingBits)) continue;
        // Deletion is tested first, so an object both changed and deleted is just deleted. New
        // objects that were removed do not get this far, as their context is null.
        if (object->isDeleted()) {
            deleted.push_back(object);
        } else if (object->isInserted()) {
            inserted.push_back(object);
        } else {
            changed.push_back(object);
        }
    }
    // Without work there is no transaction and no event, but leftover entries and guards are still
    // dropped.
    if (inserted.empty() && changed.empty() && deleted.empty()) {
        impl.pending.clear();
        for (auto& state : impl.entities) state.pending.clear();
        impl.guards.clear();
        return;
    }

    const auto& schema = *impl.container->schema;
    // A new object that took over an existing row, with the number it had before. The old number
    // is needed to undo the change after a failure and to find the object in the identity map,
    // where it is still filed under it.
    struct Merge {
        PersistentModel* object;
        std::int64_t allocated;
    };
    std::vector<Merge> merges;
    std::vector<PersistentID> nulled;
    std::unordered_map<PersistentModel*, Judgement> skipped; // overtaken, or their row is gone
    auto& connection = *impl.connection;
    // IMMEDIATE takes SQLite's write lock at the start. The dates that judge() reads therefore
    // stay true until the commit.
    connection.execute("BEGIN IMMEDIATE");
    try {
        // Deletes first, so that deleting a key and inserting it anew never merges into the old row.
        for (auto* object : deleted) {
            const auto& entity = object->entity();
            for (const auto* owner : schema.entities()) {
                for (const auto& r : owner->relationships) {
                    if (r.isToMany || &r.target() != &entity) continue;
                    // A relationship without an inverse has no rule of its own and is treated as
                    // nullify.
                    bool nullifies = r.inverse < 0 || r.target().relationships[static_cast<std::size_t>(r.inverse)].deleteRule == DeleteRule::nullify;
                    if (!nullifies) continue;
                    // The referring rows are collected before the delete, while their keys still
                    // name the row. They are gathered from the store because most need not be in
                    // memory, and observers should hear of them too.
                    auto statement = connection.cached("SELECT pk FROM " + impl.sql(*owner).table + " WHERE " + sqlName(r.name) + " = ?");
                    sqlite3_bind_int64(statement.get(), 1, object->row_);
                    while (connection.step(statement.get())) {
                        nulled.push_back({owner, sqlite3_column_int64(statement.get(), 0)});
                    }
                }
            }
            auto statement = connection.cached(impl.sql(entity).remove);
            sqlite3_bind_int64(statement.get(), 1, object->row_);
            connection.step(statement.get());
        }
        // Parents before children, so foreign keys always name a stored row.
        std::vector<std::vector<PersistentModel*>> byEntity(schema.entities().size());
        // Grouping keeps the order of insertion within an entity; the order between entities comes
        // from the schema.
        for (auto* object : inserted) byEntity[static_cast<std::size_t>(object->entity().index)].push_back(object);
        for (const auto* entity : schema.insertionOrder()) {
            auto& objects = byEntity[static_cast<std::size_t>(entity->index)];
            if (objects.empty()) continue;
            bool isUnique = entity->uniqueProperty().has_value();
            auto statement = connection.cached(impl.sql(*entity).insert);
            // Parameter 1 is the row, then come the properties and the foreign keys. The insert
            // and the upsert both use this layout.
            auto bindRow = [&](sqlite3_stmt* s, PersistentModel& object) {
                sqlite3_bind_int64(s, 1, object.row_);
                int index = 2;
                bindProperties(object, s, index);
                bindForeignKeys(*this, impl, object, s, index, &findRegistered);
            };
            for (auto* object : objects) {
                // A plain insert first: a merge is rare, and the upsert with RETURNING costs twice as much.
                sqlite3_stmt* s = statement.get();
                bindRow(s, *object);
                int rc = sqlite3_step(s);
                // Only a clash on a unique value, in an entity that has a unique property, leads
                // on to the merge. Any other outcome is passed to connection.fail.
                if (rc != SQLITE_DONE && (!isUnique || sqlite3_extended_errcode(connection.get()) != SQLITE_CONSTRAINT_UNIQUE)) {
                    connection.fail(rc);
                }
                // SQLite refuses new bindings on a statement that has been stepped and not reset,
                // and the same statement serves the next object.
                sqlite3_reset(s);
                if (rc == SQLITE_DONE) continue;
                // The unique value is held already: merge into that row and take its identifier.
                auto upsert = connection.cached(impl.sql(*entity).upsert);
                bindRow(upsert.get(), *object);
                if (!connection.step(upsert.get())) continue;
                std::int64_t pk = sqlite3_column_int64(upsert.get(), 0);
                if (pk != object->row_) {
                    merges.push_back({object, object->row_});
                    // The new number must be in place before later objects are written, since
                    // their foreign keys read it through the link. If an object was allocated 12
                    // and row 5 holds its unique value, row_ becomes 5 and merges remembers 12.
                    object->row_ = pk;
                }
            }
        }
        // Updates come after the inserts, so a changed object can point at a new one by its final
        // row number.
        for (auto* object : changed) {
            if (auto guard = impl.guards.find(object); guard != impl.guards.end()) {
                auto judgement = judge(connection, impl.sql(object->entity()), *object, guard->second);
                if (judgement != Judgement::write) {
                    skipped.emplace(object, judgement);
                    // An overtaken object does not fail the save: its row is left as stored and
                    // the others are written.
                    continue;
                }
            }
            auto statement = connection.cached(impl.sql(object->entity()).update);
            int index = 1;
            bindProperties(*object, statement.get(), index);
            bindForeignKeys(*this, impl, *object, statement.get(), index, &findRegistered);
            // index has moved past the properties and foreign keys, so it now names the last
            // parameter, the row to update.
            sqlite3_bind_int64(statement.get(), index, object->row_);
            connection.step(statement.get());
        }
        connection.execute("COMMIT");
    } catch (...) {
        // Called directly and with its result ignored, so that a failing rollback does not hide
        // the exception being handled.
        sqlite3_exec(connection.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        // The identity map still files these objects under their allocated numbers, so row_ has to
        // agree with it again. Pending lists, flags and guards have not been touched yet, so the
        // changes remain for another save().
        for (auto it = merges.rbegin(); it != merges.rend(); ++it) it->object->row_ = it->allocated;
        throw;
    }

    // Committed: bring memory in line and report.
    SaveEvent event;
    std::unordered_set<PersistentID> seenInserted, seenUpdated, seenDeleted;
    std::unordered_set<PersistentModel*> gone;
    // Maps an object that was pushed out of its row to the one that took the row, so that links
    // can be moved from the first to the second.
    std::unordered_map<PersistentModel*, PersistentModel*> survivors;
    // Files each merged object under its new row. In the example of 12 and 5 it moves from key 12
    // to key 5, and an object already loaded as 5 is detached and retired. That one gets no
    // deletedFlag, because its row lives on.
    for (const auto& merge : merges) {
        auto& objects = impl.state(merge.object->entity()).objects;
        auto own = objects.find(merge.allocated);
        auto existing = objects.find(merge.object->row_);
        std::unique_ptr<PersistentModel> mine = std::move(own->second);
        objects.erase(own);
        if (existing != objects.end()) {
            PersistentModel* previous = existing->second.get();
            survivors[previous] = merge.object;
            gone.insert(previous);
            previous->context_ = nullptr;
            previous->flags_ = PersistentModel::ownedFlag;
            impl.retired.push_back(std::move(existing->second));
            existing->second = std::move(mine);
        } else {
            objects.emplace(merge.object->row_, std::move(mine));
        }
    }
    std::unordered_set<PersistentModel*> mergedObjects;
    for (const auto& merge : merges) mergedObjects.insert(merge.object);
    for (auto* object : inserted) {
        if (mergedObjects.count(object)) {
            addUnique(event.updatedIdentifiers, seenUpdated, object->persistentModelID());
        } else {
            addUnique(event.insertedIdentifiers, seenInserted, object->persistentModelID());
        }
        object->flags_ = PersistentModel::storedFlag | PersistentModel::ownedFlag;
    }
    // A merge within this save (two new objects with one key) leaves the row inserted.
    for (const auto& merge : merges) {
        if (seenInserted.count(merge.object->persistentModelID())) continue;
        bool rowWasNew = false;
        for (const auto& other : merges) rowWasNew = rowWasNew || other.allocated == merge.object->row_;
        for (auto* object : inserted) rowWasNew = rowWasNew || (!mergedObjects.count(object) && object->row_ == merge.object->row_);
        if (rowWasNew) {
            seenUpdated.erase(merge.object->persistentModelID());
            std::erase(event.updatedIdentifiers, merge.object->persistentModelID());
            addUnique(event.insertedIdentifiers, seenInserted, merge.object->persistentModelID());
        }
    }
    for (auto* object : changed) {
        if (!skipped.count(object)) addUnique(event.updatedIdentifiers, seenUpdated, object->persistentModelID());
        // Skipped objects lose their change flags too. mergeChanges() below passes over objects
        // with unsaved changes, so without this they would keep the values that were not written.
        object->flags_ = PersistentModel::storedFlag | PersistentModel::ownedFlag;
    }
    for (const auto& id : nulled) {
        // Must run before the deleted objects leave the identity map. A referring object that is
        // itself being deleted is reported as deleted, not as updated.
        if (!findRegistered(impl, *id.entity, id.row) || !findRegistered(impl, *id.entity, id.row)->isDeleted()) {
            addUnique(event.updatedIdentifiers, seenUpdated, id);
        }
    }
    for (auto* object : deleted) {
        addUnique(event.deletedIdentifiers, seenDeleted, object->persistentModelID());
        gone.insert(object);
        object->flags_ = PersistentModel::deletedFlag | PersistentModel::ownedFlag;
        object->context_ = nullptr;
        auto& objects = impl.state(object->entity()).objects;
        auto it = objects.find(object->row_);
        // The object is retired only if the map entry is really this one and not another object
        // under the same row.
        if (it != objects.end() && it->second.get() == object) {
            impl.retired.push_back(std::move(it->second));
            objects.erase(it);
        }
    }
    // A row removed by this save is reported as deleted alone, even if it was listed as updated
    // before.
    for (const auto& id : event.deletedIdentifiers) {
        seenUpdated.erase(id);
        std::erase(event.updatedIdentifiers, id);
    }
    impl.pending.clear();
    for (auto& state : impl.entities) state.pending.clear();
    impl.guards.clear();

    // What was skipped holds what is stored, as after another context's save.
    if (!skipped.empty()) {
        std::vector<PersistentID> refreshed, vanished;
        for (auto* object : changed) {
            auto found = skipped.find(object);
            if (found == skipped.end()) continue;
            impl.overtaken.push_back(object->persistentModelID());
            (found->second == Judgement::gone ? vanished : refreshed).push_back(object->persistentModelID());
        }
        // Comes after the pending lists and flags are cleared, so the stored values replace those
        // in memory. Objects whose row is gone are detached instead. Both kinds are listed in
        // overtaken.
        mergeChanges(refreshed, vanished, {});
        event.overtakenIdentifiers = impl.overtaken;
    }

    // Links to objects that left: nulled by their rules, or moved to the object a merge kept.
    if (!gone.empty()) {
        // Repairs one object: its loaded lists drop the objects that left, and its to-one links
        // are cleared or moved. Unloaded lists are left alone, since they will be read from the
        // store.
        auto mend = [&](PersistentModel& object) {
            for (const auto& r : object.entity().relationships) {
                if (r.isToMany) {
                    if (auto& members = r.toMany(object).members) {
                        std::erase_if(*members, [&](PersistentModel* m) { return gone.count(m) != 0; });
                    }
                    continue;
                }
                auto& link = r.toOne(object);
                PersistentModel* target = link.object ? link.object : findRegistered(impl, r.target(), link.row);
                // Deleted objects are already out of the identity map, so a link that holds only a
                // number has to be compared with the deleted identifiers. No match means a target
                // that was just never loaded.
                if (!target && link.row) {
                    for (const auto& id : event.deletedIdentifiers) {
                        if (id.entity == &r.target() && id.row == link.row) link = {};
                    }
                    continue;
                }
                if (!target || !gone.count(target)) continue;
                auto survivor = survivors.find(target);
                if (survivor != survivors.end()) {
                    // The link moves to the object that now stands for the row. That object's
                    // loaded list is then discarded, because it knows nothing of members that
                    // pointed at the replaced one; the next read builds it anew.
                    link = {survivor->second->row_, survivor->second};
                    if (r.inverse >= 0) {
                        const auto& inverse = r.target().relationships[static_cast<std::size_t>(r.inverse)];
                        inverse.toMany(*survivor->second).members.reset();
                    }
                } else if (target->isDeleted()) {
                    link = {};
                }
            }
        };
        if (!survivors.empty()) {
            // Anything may have resolved a link to the object a merge replaced.
            for (const auto* entity : schema.entities()) {
                if (entity->relationships.empty()) continue;
                for (auto& [row, object] : impl.state(*entity).objects) mend(*object);
            }
        } else {
            // Only these can still refer to a deleted object, so a large context is not walked on every save:
            // the targets of its to-one ends (a loaded list holds a member only while the member's to-one end
            // points at the owner), the rows its deletion nulled, and the objects saved now. Rows that referred
            // to it by a cascade rule were deleted with it.
            std::unordered_set<PersistentModel*> seen;
            // Accepts null, since a target or a nulled row need not be in memory, and mends an
            // object once even if it is reached several ways.
            auto visit = [&](PersistentModel* object) {
                if (object && object->context_ == this && seen.insert(object).second) mend(*object);
            };
            for (auto* object : gone) {
                for (const auto& r : object->entity().relationships) {
                    if (r.isToMany || r.inverse < 0) continue;
                    const auto& link = r.toOne(*object);
                    visit(link.object ? link.object : findRegistered(impl, r.target(), link.row));
                }
            }
            for (const auto& id : nulled) visit(findRegistered(impl, *id.entity, id.row));
            for (auto* object : inserted) visit(object);
            for (auto* object : changed) visit(object);
        }
    }
    // Comes last, once memory agrees with the store, and passes this context along as the source
    // of the event.
    impl.container->publish(std::move(event), this, impl.container);
}

// --- Another context's save -------------------------------------------------------------------------------

void ModelContext::mergeChanges(const std::vector<PersistentID>& updated, const std::vector<PersistentID>& deleted,
                                const std::vector<PersistentID>& inserted) {
    // Takes in changes that are already stored, and starts no transaction. save() also uses it for
    // its own overtaken objects. Deletions are handled first, so that the later steps find the
    // detached objects without a context.
    auto& impl = *impl_;
    std::vector<bool> touched(impl.entities.size(), false);
    for (const auto& id : deleted) {
        touched[static_cast<std::size_t>(id.entity->index)] = true;
        auto& state = impl.state(*id.entity);
        auto it = state.objects.find(id.row);
        if (it == state.objects.end()) continue;
        PersistentModel* object = it->second.get();
        // A deletion wins over unsaved changes: the object is detached even if it was modified
        // here, and the last step drops it from the pending lists.
        object->flags_ = PersistentModel::deletedFlag | PersistentModel::ownedFlag;
        object->context_ = nullptr;
        impl.retired.push_back(std::move(it->second));
        state.objects.erase(it);
    }
    for (const auto& id : updated) {
        touched[static_cast<std::size_t>(id.entity->index)] = true;
        PersistentModel* object = registered(*id.entity, id.row);
        if (!object || object->hasChanges()) continue; // unsaved memory wins
        auto statement = impl.connection->cached(impl.sql(*id.entity).selectByRow);
        sqlite3_bind_int64(statement.get(), 1, id.row);
        // If the row has vanished in the meantime, the object keeps its values.
        if (impl.connection->step(statement.get())) {
            readRow(impl, *object, StoredRow(statement.get()), true, &findRegistered);
        }
    }
    // An inserted row has no object here yet, so nothing is loaded for it; it only marks its
    // entity, so that lists which might now contain it are read again.
    for (const auto& id : inserted) touched[static_cast<std::size_t>(id.entity->index)] = true;
    // Lists over touched entities may have changed in any way: they load again on the next read.
    for (const auto* entity : impl.container->schema->entities()) {
        bool affected = false;
        for (const auto& r : entity->relationships) affected = affected || touched[static_cast<std::size_t>(r.target().index)];
        if (!affected) continue;
        for (auto& [row, object] : impl.state(*entity).objects) {
            for (const auto& r : entity->relationships) {
                if (!touched[static_cast<std::size_t>(r.target().index)]) continue;
                if (r.isToMany) {
                    // A loaded list is dropped rather than corrected, at the cost of one query on
                    // the next read. An owner that was not yet stored keeps the list it has in
                    // memory.
                    if (object->flags_ & PersistentModel::storedFlag) r.toMany(*object).members.reset();
                } else {
                    auto& link = r.toOne(*object);
                    // A resolved link shows by the missing context that its target has left. An
                    // unresolved one has only its number, so it is compared with the deleted
                    // identifiers.
                    if (link.object && !link.object->modelContext()) link = {};
                    else if (!link.object && link.row) {
                        for (const auto& id : deleted) {
                            if (id.entity == &r.target() && id.row == link.row) link = {};
                        }
                    }
                }
            }
        }
    }
    // Entries of detached objects are removed, while changes to the remaining objects stay pending
    // for the next save().
    std::erase_if(impl.pending, [](PersistentModel* o) { return !o->modelContext(); });
    for (auto& state : impl.entities) std::erase_if(state.pending, [](PersistentModel* o) { return !o->modelContext(); });
}

} // namespace quillmere
