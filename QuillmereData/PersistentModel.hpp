#pragma once

// The object layer's model side: stored values, entity descriptions, persistent identifiers and the base of
// every persistent model class. Generic: it knows entities, properties and relationships, nothing of what
// the library keeps.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "QuillmereCore/Date.hpp"

namespace quillmere {

class ModelContext;
class PersistentModel;
struct EntityDescription;

// How a property is stored. Dates are REAL seconds since 2001-01-01 (bit-exact round trips), UUIDs upper-case
// TEXT, lists of texts a JSON array in TEXT, booleans 0/1.
enum class ValueType : std::uint8_t { integer, real, boolean, text, date, uuid, textList, bytes };

// One stored value as predicates and sorts see it. UUIDs and bytes are texts; a list is never compared.
using Value = std::variant<std::monostate, std::int64_t, double, bool, std::string, Date>;

// Null compares false with everything; values of different kinds compare false.
std::optional<int> compareValues(const Value& a, const Value& b);
// For sorting: null first, then by value; values of different kinds by kind.
int orderValues(const Value& a, const Value& b);

// The stable identity of a stored object: its entity and its row. Allocated at insert, so it is usable as a
// map key before the first save; a unique merge at save gives the object the existing row's identity.
struct PersistentID {
    const EntityDescription* entity = nullptr;
    std::int64_t row = 0;

    std::string_view entityName() const;
    bool operator==(const PersistentID&) const = default;
    bool operator<(const PersistentID& other) const {
        return entity != other.entity ? std::less<const EntityDescription*>()(entity, other.entity) : row < other.row;
    }
};

// A to-one end as a model stores it: the target row (0 for none) and the target object once resolved. An
// unattached target has no row yet; its pointer stands for it until it is inserted.
struct ToOneLink {
    std::int64_t row = 0;
    PersistentModel* object = nullptr;
};

// A to-many end: a cache of the members, loaded on first read. The to-one ends are the truth; the cache is
// patched when they change and dropped when another context's save touches the entity.
struct ToManyLink {
    std::unique_ptr<std::vector<PersistentModel*>> members;
};

// Reads one row of a statement; hides SQLite from the models. Texts are made valid UTF-8 on the way in, every
// other byte (NUL included) kept.
class StoredRow {
  public:
    explicit StoredRow(void* statement)
        : statement_(statement) {}
    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::string blob(int column) const;

    // Tolerant reads: a NULL or foreign value in a required column reads as that type's empty value.
    void read(int column, std::int64_t& out, ValueType) const { out = integer(column); }
    void read(int column, double& out, ValueType) const { out = real(column); }
    void read(int column, bool& out, ValueType) const { out = integer(column) != 0; }
    void read(int column, Date& out, ValueType) const { out = Date::fromSecondsSinceReferenceDate(real(column)); }
    void read(int column, std::string& out, ValueType type) const;
    void read(int column, std::vector<std::string>& out, ValueType) const;
    template <class T> void read(int column, std::optional<T>& out, ValueType type) const {
        if (isNull(column)) {
            out.reset();
        } else {
            if (!out) out.emplace();
            read(column, *out, type);
        }
    }

  private:
    void* statement_;
};

// Binds the parameters of a statement; hides SQLite from the models.
class StatementBinder {
  public:
    explicit StatementBinder(void* statement)
        : statement_(statement) {}
    void bindNull(int index) const;
    void bind(int index, std::int64_t value, ValueType) const;
    void bind(int index, double value, ValueType) const;
    void bind(int index, bool value, ValueType) const;
    void bind(int index, Date value, ValueType) const;
    void bind(int index, const std::string& value, ValueType type) const;
    void bind(int index, const std::vector<std::string>& value, ValueType) const;
    template <class T> void bind(int index, const std::optional<T>& value, ValueType type) const {
        if (value) {
            bind(index, *value, type);
        } else {
            bindNull(index);
        }
    }

  private:
    void* statement_;
};

// A JSON array of texts, as lists are stored.
std::string encodeTextList(const std::vector<std::string>& list);
std::vector<std::string> decodeTextList(std::string_view json); // anything but an array of texts reads as []

struct PropertyDescription {
    std::string name;
    ValueType type;
    bool isOptional;
    bool isUnique = false;
    bool isIndexed = false;
    std::optional<std::string> defaultSQL; // the declared default, as an SQL literal
    Value (*get)(const PersistentModel&);
    void (*read)(PersistentModel&, const StoredRow&, int column);
    void (*bind)(const PersistentModel&, const StatementBinder&, int index);
};

enum class DeleteRule : std::uint8_t { nullify, cascade };

// One end of a relationship. A to-one end owns the foreign-key column (named after it); deleting its target
// follows the delete rule of its inverse to-many end (cascade, or nullify, which is also the rule of a to-one
// end without an inverse).
struct RelationshipDescription {
    std::string name;
    const EntityDescription& (*target)(); // a function: entities refer to each other
    bool isToMany;
    int inverse = -1; // the index of the other end among the target's relationships, -1 for none
    DeleteRule deleteRule = DeleteRule::nullify; // of a to-many end
    ToOneLink& (*toOne)(PersistentModel&) = nullptr;
    ToManyLink& (*toMany)(PersistentModel&) = nullptr;
};

struct EntityDescription {
    std::string name; // also the table's name
    std::vector<PropertyDescription> properties; // in schema order
    std::vector<RelationshipDescription> relationships;
    std::unique_ptr<PersistentModel> (*make)(); // an empty object to load a row into
    mutable int index = -1; // position in the schema, set by the schema

    std::optional<int> uniqueProperty() const;
    int property(std::string_view name) const;     // -1 when absent
    int relationship(std::string_view name) const; // -1 when absent
};

inline PropertyDescription unique(PropertyDescription p) {
    p.isUnique = true;
    return p;
}
inline PropertyDescription indexed(PropertyDescription p) {
    p.isIndexed = true;
    return p;
}
inline PropertyDescription withDefault(PropertyDescription p, std::string sqlLiteral) {
    p.defaultSQL = std::move(sqlLiteral);
    return p;
}

// The entities of one store, in schema order, with their version. Made once and shared.
class Schema {
  public:
    Schema(std::vector<const EntityDescription*> entities, int version);
    const std::vector<const EntityDescription*>& entities() const { return entities_; }
    int version() const { return version_; }
    // Parents before children: the order rows are inserted in.
    const std::vector<const EntityDescription*>& insertionOrder() const { return insertionOrder_; }
    const EntityDescription* entity(std::string_view name) const;

  private:
    std::vector<const EntityDescription*> entities_;
    std::vector<const EntityDescription*> insertionOrder_;
    int version_;
};

// The base of every persistent model. An object is unattached from its constructor until a context inserts
// it; from then on it belongs to that context (and its thread), which owns it until the context ends, so a
// pointer to it never dangles while the context lives. After a saved deletion it is detached: `modelContext()`
// is null and `isDeleted()` stays true. An unattached object related to objects of a context must be inserted,
// or dropped, before that context ends.
//
// A model class keeps its values in typed members, describes them once in `entityDescription()` with
// `property<&Model::member_>("name")`, `toOneRelationship` and `toManyRelationship`, and gives typed getters
// and setters that call `assign` (properties) or `setToOne` / `toOne` / `toMany` (relationships).
class PersistentModel {
  public:
    PersistentModel(const PersistentModel&) = delete;
    PersistentModel& operator=(const PersistentModel&) = delete;
    virtual ~PersistentModel() = default;

    const EntityDescription& entity() const { return *entity_; }
    // The identifier; its row is 0 while the object is unattached.
    PersistentID persistentModelID() const { return {entity_, row_}; }
    ModelContext* modelContext() const { return context_; }
    bool isDeleted() const { return (flags_ & deletedFlag) != 0; }
    bool isInserted() const { return (flags_ & insertedFlag) != 0; }
    bool hasChanges() const { return (flags_ & (insertedFlag | changedFlag | deletedFlag)) != 0; }

  protected:
    explicit PersistentModel(const EntityDescription& entity)
        : entity_(&entity) {}

    // Marks the object changed; setters call it only when a value really changes.
    void willChange();
    template <class T, class U> void assign(T& field, U&& value) {
        if (!(field == value)) {
            willChange();
            field = std::forward<U>(value);
        }
    }

    // The target of to-one relationship `relationship` (index among the entity's relationships), loaded
    // through the context when needed; null when none.
    PersistentModel* toOne(int relationship) const;
    template <class T> T* toOne(int relationship) const { return static_cast<T*>(toOne(relationship)); }
    // The target's identifier without loading it.
    std::optional<PersistentID> toOneID(int relationship) const;
    // Sets a to-one end and keeps a loaded inverse list in step.
    void setToOne(int relationship, PersistentModel* target);
    // The members of a to-many end. A live owner does not list members deleted in its context; a deleted one
    // still lists them until the save, so its tree stays readable.
    std::vector<PersistentModel*> toMany(int relationship) const;
    template <class T> std::vector<T*> toMany(int relationship) const {
        auto members = toMany(relationship);
        std::vector<T*> typed;
        typed.reserve(members.size());
        for (auto* member : members) typed.push_back(static_cast<T*>(member));
        return typed;
    }
    std::size_t toManyCount(int relationship) const { return toMany(relationship).size(); }

    // Every model class calls this from its destructor: an object dropped without being inserted leaves the
    // lists of the objects it was related to.
    void releaseLinks() noexcept;

  private:
    friend class ModelContext;
    friend struct ModelAccess;
    static constexpr std::uint8_t insertedFlag = 1, changedFlag = 2, deletedFlag = 4, storedFlag = 8, pendingFlag = 16,
                                    ownedFlag = 32; // stored: the row exists; owned: a context owns the object

    const EntityDescription* entity_;
    ModelContext* context_ = nullptr;
    std::int64_t row_ = 0;
    std::uint8_t flags_ = 0;
};

// Builds a property description from a data member: `property<&Word::headword_>("headword")`.
namespace detail {
template <class> struct MemberTraits;
template <class C, class M> struct MemberTraits<M C::*> {
    using Class = C;
    using Member = M;
};
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> Value toValue(const T& value) {
    if constexpr (IsOptional<T>::value) {
        return value ? toValue(*value) : Value{};
    } else if constexpr (std::is_same_v<T, bool>) {
        return Value{value};
    } else if constexpr (std::is_integral_v<T>) {
        return Value{static_cast<std::int64_t>(value)};
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return Value{};
    } else {
        return Value{value};
    }
}
template <class T> constexpr ValueType defaultType() {
    if constexpr (IsOptional<T>::value) {
        return defaultType<typename T::value_type>();
    } else if constexpr (std::is_same_v<T, bool>) {
        return ValueType::boolean;
    } else if constexpr (std::is_integral_v<T>) {
        return ValueType::integer;
    } else if constexpr (std::is_same_v<T, double>) {
        return ValueType::real;
    } else if constexpr (std::is_same_v<T, Date>) {
        return ValueType::date;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return ValueType::textList;
    } else {
        return ValueType::text;
    }
}
} // namespace detail

template <auto Member>
PropertyDescription property(std::string name, std::optional<ValueType> type = std::nullopt) {
    using Traits = detail::MemberTraits<decltype(Member)>;
    using C = typename Traits::Class;
    using M = typename Traits::Member;
    PropertyDescription description{
        std::move(name),
        type.value_or(detail::defaultType<M>()),
        detail::IsOptional<M>::value,
        false,
        false,
        std::nullopt,
        [](const PersistentModel& model) { return detail::toValue(static_cast<const C&>(model).*Member); },
        [](PersistentModel& model, const StoredRow& row, int column) {
            // The type only matters for texts (UUIDs and bytes), read from the description at bind time.
            row.read(column, static_cast<C&>(model).*Member, detail::defaultType<M>());
        },
        nullptr,
    };
    if (description.type == ValueType::bytes) {
        description.read = [](PersistentModel& model, const StoredRow& row, int column) {
            row.read(column, static_cast<C&>(model).*Member, ValueType::bytes);
        };
        description.bind = [](const PersistentModel& model, const StatementBinder& binder, int index) {
            binder.bind(index, static_cast<const C&>(model).*Member, ValueType::bytes);
        };
    } else {
        description.bind = [](const PersistentModel& model, const StatementBinder& binder, int index) {
            binder.bind(index, static_cast<const C&>(model).*Member, detail::defaultType<M>());
        };
    }
    return description;
}

template <auto Member> ToOneLink& toOneLink(PersistentModel& model) {
    using C = typename detail::MemberTraits<decltype(Member)>::Class;
    return static_cast<C&>(model).*Member;
}
template <auto Member> ToManyLink& toManyLink(PersistentModel& model) {
    using C = typename detail::MemberTraits<decltype(Member)>::Class;
    return static_cast<C&>(model).*Member;
}

// A to-one end stored in `Member` (a ToOneLink); `inverse` is the index of the target's to-many end, or -1.
template <auto Member, class Target> RelationshipDescription toOneRelationship(std::string name, int inverse = -1) {
    RelationshipDescription description{std::move(name), &Target::entityDescription, false, inverse};
    description.toOne = &toOneLink<Member>;
    return description;
}
// A to-many end cached in `Member` (a ToManyLink); `inverse` is the index of the target's to-one end.
template <auto Member, class Target>
RelationshipDescription toManyRelationship(std::string name, int inverse, DeleteRule rule) {
    RelationshipDescription description{std::move(name), &Target::entityDescription, true, inverse, rule};
    description.toMany = &toManyLink<Member>;
    return description;
}

} // namespace quillmere

template <> struct std::hash<quillmere::PersistentID> {
    std::size_t operator()(const quillmere::PersistentID& id) const noexcept {
        return std::hash<const void*>()(id.entity) ^ (std::hash<std::int64_t>()(id.row) * 0x9E3779B97F4A7C15ull);
    }
};
