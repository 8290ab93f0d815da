#pragma once
// The result of an operation that can fail: its value, or the reason it
// failed. The one error shape of the platform layer and of what calls it.
//
// The reason is a text for people: the operation, the path or program it
// concerned where that helps, and the system's description ("Permission
// denied"). Callers show it after their own words, "Error: could not start
// <path>: <reason>"; one that has no use for it (a clean-up whose failure
// only leaves a leftover) says so where it lets it go.
//
// Result<void> is success, or the reason. A result is [[nodiscard]]: ignoring
// one is a compiler warning (an error with -Werror). Nothing here throws; the
// value of a failed result must not be read (check first, as with
// std::optional).
//
// Shaped like C++23's std::expected<T, std::string>, which the C++20 library
// of the toolchain does not have.

#include <optional>
#include <string>
#include <utility>

namespace tovimar {

// The reason of a failed result, on its way into one: `return Failure{why};`.
struct Failure {
    std::string reason;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}                    // NOLINT: a value is a success
    Result(Failure failure) : reason_(std::move(failure.reason)) {}  // NOLINT

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    // The value, or `fallback` for a failed result.
    T valueOr(T fallback) const& { return ok() ? *value_ : std::move(fallback); }
    T valueOr(T fallback) && { return ok() ? std::move(*value_) : std::move(fallback); }

    // Why it failed; empty for a success.
    const std::string& error() const { return reason_; }

    // A success with this value (std::expected compares so too).
    friend bool operator==(const Result& result, const T& value) {
        return result.ok() && *result == value;
    }

private:
    std::optional<T> value_;
    std::string reason_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    // Success.
    Result() = default;
    Result(Failure failure) : failed_(true), reason_(std::move(failure.reason)) {}  // NOLINT

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    // Why it failed; empty for a success.
    const std::string& error() const { return reason_; }

private:
    bool failed_ = false;
    std::string reason_;
};

// A success without a value, for `return success();` in a Result<void> function.
inline Result<void> success() { return {}; }

}  // namespace tovimar
