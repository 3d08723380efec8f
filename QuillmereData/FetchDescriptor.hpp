#pragma once

// What a fetch asks for: a predicate over paths of at most two to-one hops, sorts and a limit. Models declare
// their key paths in a nested `Key` struct, so a query reads
//     FetchDescriptor<Card>{Card::Key::due <= now && Card::Key::isSuspended == false, {{Card::Key::due}}}
//     (Card::Key::sense / Sense::Key::word / Word::Key::normalized).in(keys)
// The same predicate runs as SQL and, for objects with unsaved changes, in memory; both treat a missing hop
// or a null value as not matching and sort nulls first when ascending.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "QuillmereData/PersistentModel.hpp"

namespace quillmere {

// A path from an entity: up to two to-one hops (relationship indices along the way), then a property index,
// or -1 for the last hop's target itself.
struct KeyPathSteps {
    std::uint8_t hopCount = 0;
    std::array<std::uint8_t, 2> hops{};
    std::int16_t property = -1;
    bool operator==(const KeyPathSteps&) const = default;
};

struct PredicateNode {
    enum class Kind : std::uint8_t { compare, in, isNull, notNull, relatedTo, all };
    enum class Op : std::uint8_t { equal, notEqual, less, lessOrEqual, greater, greaterOrEqual };
    Kind kind;
    Op op = Op::equal;
    KeyPathSteps path;
    Value value;                // compare; relatedTo holds the row as an integer
    std::vector<Value> values;  // in
    std::vector<std::shared_ptr<const PredicateNode>> children; // all (AND)
};

template <class Root> struct Predicate {
    std::shared_ptr<const PredicateNode> node;
};

template <class Root> Predicate<Root> operator&&(const Predicate<Root>& a, const Predicate<Root>& b) {
    auto node = std::make_shared<PredicateNode>();
    node->kind = PredicateNode::Kind::all;
    for (const auto* side : {&a, &b}) {
        if (side->node->kind == PredicateNode::Kind::all) {
            node->children.insert(node->children.end(), side->node->children.begin(), side->node->children.end());
        } else {
            node->children.push_back(side->node);
        }
    }
    return {std::move(node)};
}

namespace detail {
template <class V> Value predicateValue(const V& value) {
    if constexpr (std::is_same_v<V, bool>) {
        return Value{value};
    } else if constexpr (std::is_integral_v<V>) {
        return Value{static_cast<std::int64_t>(value)};
    } else {
        return Value{value};
    }
}
template <class Root> Predicate<Root> leaf(PredicateNode::Kind kind, KeyPathSteps path, PredicateNode::Op op = {},
                                           Value value = {}, std::vector<Value> values = {}) {
    auto node = std::make_shared<PredicateNode>();
    node->kind = kind;
    node->op = op;
    node->path = path;
    node->value = std::move(value);
    node->values = std::move(values);
    return {std::move(node)};
}
} // namespace detail

// A stored property reached from Root; V is its value type without optional (std::string for texts and UUIDs,
// std::int64_t, double, bool, Date).
template <class Root, class V> struct KeyPath {
    KeyPathSteps steps;

    constexpr explicit KeyPath(int property)
        : steps{0, {}, static_cast<std::int16_t>(property)} {}
    constexpr explicit KeyPath(KeyPathSteps s)
        : steps(s) {}

    Predicate<Root> in(const std::vector<V>& list) const {
        std::vector<Value> values;
        values.reserve(list.size());
        for (const auto& v : list) values.push_back(detail::predicateValue(v));
        return detail::leaf<Root>(PredicateNode::Kind::in, steps, {}, {}, std::move(values));
    }
    Predicate<Root> isNull() const { return detail::leaf<Root>(PredicateNode::Kind::isNull, steps); }
    Predicate<Root> isNotNull() const { return detail::leaf<Root>(PredicateNode::Kind::notNull, steps); }

  private:
    Predicate<Root> compare(PredicateNode::Op op, const V& value) const {
        return detail::leaf<Root>(PredicateNode::Kind::compare, steps, op, detail::predicateValue(value));
    }

  public:
    friend Predicate<Root> operator==(const KeyPath& k, const V& v) { return k.compare(PredicateNode::Op::equal, v); }
    friend Predicate<Root> operator!=(const KeyPath& k, const V& v) { return k.compare(PredicateNode::Op::notEqual, v); }
    friend Predicate<Root> operator<(const KeyPath& k, const V& v) { return k.compare(PredicateNode::Op::less, v); }
    friend Predicate<Root> operator<=(const KeyPath& k, const V& v) {
        return k.compare(PredicateNode::Op::lessOrEqual, v);
    }
    friend Predicate<Root> operator>(const KeyPath& k, const V& v) { return k.compare(PredicateNode::Op::greater, v); }
    friend Predicate<Root> operator>=(const KeyPath& k, const V& v) {
        return k.compare(PredicateNode::Op::greaterOrEqual, v);
    }
};

// An optional to-one relationship reached from Root, whose target is Target. Extend it with `/`.
template <class Root, class Target> struct ToOnePath {
    KeyPathSteps steps;

    constexpr explicit ToOnePath(int relationship)
        : steps{1, {static_cast<std::uint8_t>(relationship), 0}, -1} {}
    constexpr explicit ToOnePath(KeyPathSteps s)
        : steps(s) {}

    template <class V> constexpr KeyPath<Root, V> operator/(const KeyPath<Target, V>& next) const {
        static_assert(true);
        KeyPathSteps s = steps;
        s.property = next.steps.property;
        return KeyPath<Root, V>(s);
    }
    template <class Next> constexpr ToOnePath<Root, Next> operator/(const ToOnePath<Target, Next>& next) const {
        KeyPathSteps s = steps;
        s.hops[s.hopCount++] = next.steps.hops[0];
        return ToOnePath<Root, Next>(s);
    }

    // The relationship is empty / set / set to the object with this identifier (read without loading it).
    Predicate<Root> isNull() const { return detail::leaf<Root>(PredicateNode::Kind::isNull, steps); }
    Predicate<Root> isNotNull() const { return detail::leaf<Root>(PredicateNode::Kind::notNull, steps); }
    Predicate<Root> is(const PersistentID& id) const {
        return detail::leaf<Root>(PredicateNode::Kind::relatedTo, steps, {}, Value{id.row});
    }
};

enum class SortOrder : std::uint8_t { forward, reverse };

struct SortKey {
    KeyPathSteps path;
    SortOrder order = SortOrder::forward;
};

template <class Root> struct SortDescriptor {
    SortKey key;
    template <class V>
    SortDescriptor(const KeyPath<Root, V>& path, SortOrder order = SortOrder::forward)
        : key{path.steps, order} {}
};

template <class T> struct FetchDescriptor {
    std::optional<Predicate<T>> predicate;
    std::vector<SortDescriptor<T>> sortBy;
    std::optional<std::int64_t> fetchLimit;

    FetchDescriptor() = default;
    FetchDescriptor(std::optional<Predicate<T>> predicate, std::vector<SortDescriptor<T>> sortBy = {},
                    std::optional<std::int64_t> fetchLimit = std::nullopt)
        : predicate(std::move(predicate)), sortBy(std::move(sortBy)), fetchLimit(fetchLimit) {}
    FetchDescriptor(Predicate<T> predicate, std::vector<SortDescriptor<T>> sortBy = {},
                    std::optional<std::int64_t> fetchLimit = std::nullopt)
        : predicate(std::move(predicate)), sortBy(std::move(sortBy)), fetchLimit(fetchLimit) {}
};

} // namespace quillmere
