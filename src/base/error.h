// Failures as values: every fallible function returns Result<T>. An Error
// carries the text that reaches the user unchanged, and a kind where callers
// must tell cases apart.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace velmar {

// `no_reply`: the program is ending and the command's call stays unanswered.
// `no_answer`: a request went out and no status line and headers came back
// (the HTTPS client), as opposed to a client that could not be set up.
// `busy`: another connection held the database's lock for the whole busy
// time-out ("database is locked").
enum class ErrorKind { general, no_rows, no_reply, no_answer, busy };

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::general;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline constexpr const char* kNoRowsText = "Query returned no rows";
// SQLite's text for a lock kept by others for the whole busy time-out.
inline constexpr const char* kBusyText = "database is locked";

inline std::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::general) {
  return std::unexpected(Error{std::move(text), kind});
}

}  // namespace velmar

// Yields the value of a Result, or returns its error from the enclosing
// function. Works for Result<void> too.
#define TRY(...)                                                                  \
  ({                                                                              \
    auto&& velmar_try_r_ = (__VA_ARGS__);                                         \
    if (!velmar_try_r_) return std::unexpected(std::move(velmar_try_r_).error()); \
    std::move(velmar_try_r_).value();                                             \
  })
