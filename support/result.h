#pragma once
// The one way a call that can fail reports it: a Result holds either the
// value or the reason there is none (a text for people and logs). It has
// the shape of C++23's std::expected<T, std::string>, so code reads the
// same either way:
//
//     support::Result<std::string> readTitle();
//     ...
//     auto title = readTitle();
//     if (!title)
//         return support::failure("no title: " + title.error());
//     use(*title);
//
// Result<void> is a success with nothing to hand back. Exceptions are kept
// for unwinding a stopped run; everything else that can fail returns one of
// these.
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace support {

// What a failing call returns: converts to a Result of any type.
struct Failure {
    std::string why;
};

inline Failure failure(std::string why) { return Failure{std::move(why)}; }

template <class T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}
    Result(const T& value) : state_(std::in_place_index<0>, value) {}
    Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Result> && !std::is_same_v<std::decay_t<U>, Failure>) Result(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value))
    {}
    Result(Failure f) : state_(std::in_place_index<1>, std::move(f.why)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() &
    {
        assert(has_value());
        return std::get<0>(state_);
    }
    const T& value() const&
    {
        assert(has_value());
        return std::get<0>(state_);
    }
    T&& value() &&
    {
        assert(has_value());
        return std::get<0>(std::move(state_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The value, or `fallback` on failure.
    template <class U>
    T value_or(U&& fallback) const&
    {
        return has_value() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    T value_or(U&& fallback) &&
    {
        return has_value() ? std::get<0>(std::move(state_)) : static_cast<T>(std::forward<U>(fallback));
    }

    // Why there is no value; empty on success.
    const std::string& error() const
    {
        static const std::string none;
        return has_value() ? none : std::get<1>(state_);
    }

private:
    std::variant<T, std::string> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;

    Result() = default;
    Result(Failure f) : why_(std::move(f.why)), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(has_value()); }
    const std::string& error() const { return why_; }

private:
    std::string why_;
    bool failed_ = false;
};

// A success of Result<void>.
inline Result<void> ok() { return {}; }

}  // namespace support
