#pragma once

#include <QString>
#include <optional>
#include <utility>

// What a network operation yields: a value, or the transport error's
// description. Expected failures are values here, never exceptions.
template <class T>
struct Result {
    std::optional<T> value;
    QString error;

    static Result ok(T v) { return Result{std::move(v), {}}; }
    static Result failure(QString e) { return Result{std::nullopt, std::move(e)}; }
    explicit operator bool() const { return value.has_value(); }
};
