// The program's failure families. Every layer throws one of these with a message
// meant for the user (French text of our own, or the platform's text as it comes),
// and catches only the families it expects.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace korvalt {

// Any operating-system or I/O failure.
class OsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file or folder that does not exist.
class MissingFileError : public OsError {
  public:
    using OsError::OsError;
};

// The system refused access to a file or folder (its permissions, a folder such as
// Program Files that an ordinary user may not write to).
class AccessDeniedError : public OsError {
  public:
    using OsError::OsError;
};

// The server could not be reached or the exchange failed.
class NetworkError : public OsError {
  public:
    explicit NetworkError(const std::string& message, std::string detail = {})
        : OsError(message), detail_(std::move(detail)) {}
    // What the journal keeps beside the message: the HTTP client's own code and text,
    // the proxy, a refused certificate's names. Empty when there is nothing more.
    const std::string& detail() const noexcept { return detail_; }

  private:
    std::string detail_;
};

// The server answered with a status outside 200..299 (redirects included).
class HttpStatusError : public NetworkError {
  public:
    HttpStatusError(int status, std::string body);
    int status() const noexcept { return status_; }
    const std::string& body() const noexcept { return body_; }

  private:
    int status_;
    std::string body_;
};

// Malformed or refused data, including text that is not valid JSON.
class ValueError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A step that cannot go on.
class RuntimeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A child process that failed a check or ran past its time-out.
class ProcessError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The user interrupted the console command (Ctrl+C). Deliberately outside the
// families above so that no layer mistakes it for a failure to report.
class Interrupted : public std::exception {
  public:
    const char* what() const noexcept override { return "interrupted"; }
};

// What the journal keeps of `failure` beside its message: a NetworkError's detail(),
// empty for any other failure.
std::string detail_of(const std::exception_ptr& failure) noexcept;

// An OsError (MissingFileError for ENOENT, AccessDeniedError for EACCES and EPERM)
// with the platform's text for `code` about `path`.
[[noreturn]] void throw_os_error(int code, const std::string& path);

}  // namespace korvalt
