#pragma once

#include <QString>
#include <optional>
#include <utility>

// What an operation that can fail yields: a value, or the description of why
// there is none. Expected failures are values here, never exceptions.
template <class T = void>
struct Result {
    std::optional<T> value;
    QString error;

    static Result ok(T v) { return Result{std::move(v), {}}; }
    static Result failure(QString e) { return Result{std::nullopt, std::move(e)}; }
    explicit operator bool() const { return value.has_value(); }
};

// An operation that only succeeds or fails.
template <>
struct Result<void> {
    bool done = false;
    QString error;

    static Result ok() { return Result{true, {}}; }
    static Result failure(QString e) { return Result{false, std::move(e)}; }
    explicit operator bool() const { return done; }
};
