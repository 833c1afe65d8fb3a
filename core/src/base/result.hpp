// Result<T>: a value or an Error, the return type of every fallible operation.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace qv {

// An error as it reaches a person: `message` is the whole sentence shown as it
// stands by the window, the command line and the API; `code` is the
// machine-readable tag scripts see beside it (may be empty); `detail` goes to
// the program log only.
struct Error {
    std::string message;
    std::string code;
    std::string detail;

    bool operator==(const Error&) const = default;
};

inline Error make_error(std::string message, std::string code = {}, std::string detail = {}) {
    return Error{std::move(message), std::move(code), std::move(detail)};
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { assert(!ok()); return std::get<1>(v_); }
    Error&& take_error() { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : err_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { assert(failed_); return err_; }
    Error&& take_error() { assert(failed_); return std::move(err_); }

private:
    Error err_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace qv
