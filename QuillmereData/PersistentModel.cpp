/*
 * Moves model values between typed members and SQLite columns, compares and orders them, and keeps
 * both ends of a relationship in step. Values come in through StoredRow and go out through
 * StatementBinder; lists pass through encodeTextList and decodeTextList. Schema numbers the
 * entities and works out the order in which rows can be inserted. In a model the to-one link holds
 * the relationship, and setToOne patches the member list cached at the other end. toMany loads
 * that list through the context when it is first needed, and releaseLinks takes an unowned object
 * out of its neighbours' links.
 */
#include "QuillmereData/PersistentModel.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "QuillmereCore/Text.hpp"
#include "QuillmereData/ModelContext.hpp"

namespace quillmere {

namespace {
sqlite3_stmt* stmt(void* s) { return static_cast<sqlite3_stmt*>(s); }

// Needs nothing but operator<, so one helper serves numbers, booleans, dates and variant indexes.
template <class T> int threeWay(const T& a, const T& b) { return a < b ? -1 : (b < a ? 1 : 0); }
} // namespace

// Index 0 is the empty alternative, so a null on either side gives no result. Integer 2 against
// real 2.5 gives -1 after both become doubles; integer 1 against true gives none, because a
// boolean is not taken as a number.
std::optional<int> compareValues(const Value& a, const Value& b) {
    if (a.index() == 0 || b.index() == 0) return std::nullopt;
    if (a.index() != b.index()) {
        // An integer literal against a real column, or the reverse.
        auto number = [](const Value& v) -> std::optional<double> {
            if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
            if (auto* d = std::get_if<double>(&v)) return *d;
            return std::nullopt;
        };
        auto x = number(a), y = number(b);
        if (!x || !y) return std::nullopt;
        return threeWay(*x, *y);
    }
    // Both sides hold the same alternative from here on, so std::get on b cannot throw.
    return std::visit(
        [&](const auto& x) -> std::optional<int> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, std::string>) {
                // compare goes by bytes, not by language rules, and may return a number of any
                // size; it is cut down to -1, 0 or 1 like the other results.
                int c = x.compare(std::get<std::string>(b));
                return c < 0 ? -1 : (c > 0 ? 1 : 0);
            } else {
                return threeWay(x, std::get<T>(b));
            }
        },
        a);
}

// Unlike compareValues this always gives an answer, as a sort needs. Two nulls are equal and null
// against 5 gives -1. Integers and reals still go by value; other mixed kinds go by their place in
// the variant, so a text (4) sorts after a boolean (3).
int orderValues(const Value& a, const Value& b) {
    if (a.index() == 0 || b.index() == 0) return threeWay(a.index() != 0, b.index() != 0);
    if (auto c = compareValues(a, b)) return *c;
    return threeWay(a.index(), b.index());
}

// A default-made identifier has no entity and gives an empty name. Otherwise the view points into
// the description, so it is valid only as long as that is.
std::string_view PersistentID::entityName() const { return entity ? std::string_view(entity->name) : std::string_view(); }

// --- Rows and bindings ------------------------------------------------------------------------------------

bool StoredRow::isNull(int column) const { return sqlite3_column_type(stmt(statement_), column) == SQLITE_NULL; }
std::int64_t StoredRow::integer(int column) const { return sqlite3_column_int64(stmt(statement_), column); }
double StoredRow::real(int column) const { return sqlite3_column_double(stmt(statement_), column); }

std::string StoredRow::text(int column) const {
    // The text call comes first because it may convert the column to UTF-8; sqlite3_column_bytes
    // then gives the length of the converted text. Asked the other way round, the length could
    // belong to another form.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt(statement_), column));
    if (!bytes) return {};
    std::string_view view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt(statement_), column)));
    if (text::isValidUTF8(view)) return std::string(view);
    // Invalid sequences become U+FFFD; a NUL stays, so a text reads back with every byte it was stored with.
    return text::utf8(text::scalars(view));
}

std::string StoredRow::blob(int column) const {
    // SQLite returns null both for NULL and for a blob of no bytes, so both read as an empty
    // string.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt(statement_), column));
    if (!bytes) return {};
    return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt(statement_), column)));
}

// Only bytes take the raw path; UUIDs are read like other texts.
void StoredRow::read(int column, std::string& out, ValueType type) const {
    out = type == ValueType::bytes ? blob(column) : text(column);
}

void StoredRow::read(int column, std::vector<std::string>& out, ValueType) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt(statement_), column));
    out = bytes ? decodeTextList(std::string_view(bytes, static_cast<std::size_t>(
                                                             sqlite3_column_bytes(stmt(statement_), column))))
                : std::vector<std::string>{};
}

void StatementBinder::bindNull(int index) const { sqlite3_bind_null(stmt(statement_), index); }
void StatementBinder::bind(int index, std::int64_t value, ValueType) const {
    sqlite3_bind_int64(stmt(statement_), index, value);
}
void StatementBinder::bind(int index, double value, ValueType) const {
    sqlite3_bind_double(stmt(statement_), index, value);
}
void StatementBinder::bind(int index, bool value, ValueType) const {
    sqlite3_bind_int(stmt(statement_), index, value ? 1 : 0);
}
void StatementBinder::bind(int index, Date value, ValueType) const {
    sqlite3_bind_double(stmt(statement_), index, value.secondsSinceReferenceDate());
}
// An empty string still has a non-null data pointer, so it is stored as an empty text or blob and
// not as NULL. Text is bound by pointer alone: the caller's string must stay alive and unchanged
// until the statement has run.
void StatementBinder::bind(int index, const std::string& value, ValueType type) const {
    if (type == ValueType::bytes) {
        sqlite3_bind_blob64(stmt(statement_), index, value.data(), value.size(), SQLITE_TRANSIENT);
    } else {
        // The statement is stepped before the model can change, so the text need not be copied.
        sqlite3_bind_text64(stmt(statement_), index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
}
void StatementBinder::bind(int index, const std::vector<std::string>& value, ValueType) const {
    // The JSON is a local string, so SQLite has to take its own copy before this method returns.
    auto json = encodeTextList(value);
    sqlite3_bind_text64(stmt(statement_), index, json.data(), json.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

std::string encodeTextList(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        out += '"';
        // Repaired before writing, because the parser in decodeTextList rejects ill-formed UTF-8
        // and one bad item would then cost the whole list.
        const std::string& item = text::isValidUTF8(list[i]) ? list[i] : text::sanitizedUTF8(list[i]);
        // Read as unsigned char: where char is signed, the bytes of non-ASCII letters would be
        // negative, fall below 0x20 and be escaped as control characters.
        for (unsigned char c : item) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20) {
                static const char* hex = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        out += '"';
    }
    out += ']';
    return out;
}

std::vector<std::string> decodeTextList(std::string_view json) {
    if (json == "[]" || json.empty()) return {};
    // With exceptions turned off, broken JSON gives a discarded value, which the array test below
    // turns into an empty list.
    auto parsed = nlohmann::json::parse(json, nullptr, false);
    std::vector<std::string> out;
    if (!parsed.is_array()) return out;
    out.reserve(parsed.size());
    // Items that are not texts are dropped one at a time, so ["a",1,"b"] reads as a and b.
    for (const auto& item : parsed) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

// --- Descriptions -----------------------------------------------------------------------------------------

std::optional<int> EntityDescription::uniqueProperty() const {
    for (std::size_t i = 0; i < properties.size(); ++i) {
        if (properties[i].isUnique) return static_cast<int>(i);
    }
    return std::nullopt;
}

int EntityDescription::property(std::string_view wanted) const {
    for (std::size_t i = 0; i < properties.size(); ++i) {
        if (properties[i].name == wanted) return static_cast<int>(i);
    }
    return -1;
}

// The position found is the number that toOne, toMany, setToOne and a description's inverse field
// use, so reordering relationships means changing those numbers too.
int EntityDescription::relationship(std::string_view wanted) const {
    for (std::size_t i = 0; i < relationships.size(); ++i) {
        if (relationships[i].name == wanted) return static_cast<int>(i);
    }
    return -1;
}

Schema::Schema(std::vector<const EntityDescription*> entities, int version)
    : entities_(std::move(entities)), version_(version) {
    // Must come before the walk, which uses each index to address its state. For the same reason a
    // to-one target has to be in the list itself.
    for (std::size_t i = 0; i < entities_.size(); ++i) entities_[i]->index = static_cast<int>(i);
    // Depth first over the to-one ends, so every target comes before its owners.
    std::vector<int> state(entities_.size(), 0);
    // An entity is added after its targets: if A points to B, visiting A adds B and then A,
    // whatever their order in the list. The state is set on entry, so a cycle of to-one ends stops
    // instead of recursing forever, though parents cannot all come first within it.
    std::function<void(const EntityDescription*)> visit = [&](const EntityDescription* entity) {
        auto& s = state[static_cast<std::size_t>(entity->index)];
        if (s) return;
        s = 1;
        for (const auto& r : entity->relationships) {
            const auto* target = &r.target();
            if (!r.isToMany && target != entity) visit(target);
        }
        insertionOrder_.push_back(entity);
    };
    for (const auto* entity : entities_) visit(entity);
}

const EntityDescription* Schema::entity(std::string_view name) const {
    for (const auto* entity : entities_) {
        if (entity->name == name) return entity;
    }
    return nullptr;
}

// --- Models -----------------------------------------------------------------------------------------------

void PersistentModel::willChange() {
    // The context is told once, at the first change; later calls find a flag set and do nothing.
    // An unattached object has nobody to tell.
    if (context_ && !(flags_ & (insertedFlag | deletedFlag | changedFlag))) {
        flags_ |= changedFlag;
        context_->noteChange(*this);
    }
}

// Follows the pointer if there is one, else resolves the row through the context and remembers the
// result, which is why a const method writes to the link. If nothing is found, the next call tries
// again.
PersistentModel* PersistentModel::toOne(int relationship) const {
    const auto& r = entity_->relationships[static_cast<std::size_t>(relationship)];
    auto& link = r.toOne(const_cast<PersistentModel&>(*this));
    if (link.object) return link.object;
    if (link.row == 0 || !context_) return nullptr;
    link.object = context_->resolve(r.target(), link.row);
    return link.object;
}

std::optional<PersistentID> PersistentModel::toOneID(int relationship) const {
    const auto& r = entity_->relationships[static_cast<std::size_t>(relationship)];
    const auto& link = r.toOne(const_cast<PersistentModel&>(*this));
    // The object's own row is asked, not link.row: a target linked before its insertion left 0 in
    // the link and may have received a row since.
    if (link.object) {
        if (link.object->row_ == 0) return std::nullopt;
        return link.object->persistentModelID();
    }
    if (link.row == 0) return std::nullopt;
    return PersistentID{&r.target(), link.row};
}

void PersistentModel::setToOne(int relationship, PersistentModel* target) {
    const auto& r = entity_->relationships[static_cast<std::size_t>(relationship)];
    auto& link = r.toOne(*this);
    PersistentModel* old = link.object;
    // An old target known only by row is looked up among registered objects; if that gives null,
    // there is no list to take this object out of.
    if (!old && link.row != 0 && context_) old = context_->registered(r.target(), link.row);
    // Two null pointers are not enough to stop here. With link.row 7, no object found and a null
    // target, the link still names row 7 and has to be cleared below.
    if (old == target && (target || link.row == 0)) return;
    // Thrown before either list is touched, so a refused call leaves both ends as they were.
    if (target && target->context_ && context_ && target->context_ != context_) {
        throw ModelContext::Failure(ModelContext::Failure::Kind::misuse,
                                    "An object cannot be related to an object of another context.");
    }
    if (r.inverse >= 0) {
        const auto& inverse = r.target().relationships[static_cast<std::size_t>(r.inverse)];
        if (old) {
            if (auto& members = inverse.toMany(*old).members) {
                auto it = std::find(members->begin(), members->end(), this);
                if (it != members->end()) members->erase(it);
            }
        }
        if (target) {
            auto& members = inverse.toMany(*target).members;
            // A list not loaded yet picks the change up when it loads; a target never stored has all its
            // members in memory.
            if (!members && !(target->flags_ & storedFlag)) members = std::make_unique<std::vector<PersistentModel*>>();
            if (members) members->push_back(this);
        }
    }
    link.object = target;
    link.row = target ? target->row_ : 0;
    willChange();
}

// Hands out a copy, so a caller may loop over it while setToOne on the members edits the cached
// list.
std::vector<PersistentModel*> PersistentModel::toMany(int relationship) const {
    const auto& r = entity_->relationships[static_cast<std::size_t>(relationship)];
    auto& link = r.toMany(const_cast<PersistentModel&>(*this));
    if (!link.members) {
        if (!context_ || !(flags_ & storedFlag)) return {};
        // loadMembers has to leave the list set, even if empty, since it is dereferenced right
        // below.
        context_->loadMembers(const_cast<PersistentModel&>(*this), relationship);
    }
    if (isDeleted()) return *link.members;
    std::vector<PersistentModel*> live;
    live.reserve(link.members->size());
    for (auto* member : *link.members) {
        if (!member->isDeleted()) live.push_back(member);
    }
    return live;
}

// Works from both sides: the object is erased from the cached list of each to-one target, and
// members that point back to it have their link cleared.
void PersistentModel::releaseLinks() noexcept {
    if (context_ || (flags_ & ownedFlag)) return; // the context tears its objects down together
    for (const auto& r : entity_->relationships) {
        if (r.inverse < 0) continue;
        const auto& inverse = r.target().relationships[static_cast<std::size_t>(r.inverse)];
        if (!r.isToMany) {
            auto& link = r.toOne(*this);
            if (link.object) {
                if (auto& members = inverse.toMany(*link.object).members) {
                    std::erase(*members, this);
                }
            }
        } else if (auto& members = r.toMany(*this).members) {
            for (auto* member : *members) {
                auto& back = inverse.toOne(*member);
                // A member may have moved to another owner, so its link is cleared only if it
                // still names this object.
                if (back.object == this) back = {};
            }
        }
    }
}

} // namespace quillmere
