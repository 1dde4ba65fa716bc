// Failures that are caught and answered with a fallback still leave a line on the error stream.
#pragma once
#include <mutex>
#include <string>
#include <string_view>

namespace qb {

// Call inside a catch block: writes "[caught] <where>: <exception type>: <what>" to stderr.
// Never throws.
void log_caught(std::string_view where) noexcept;

// The demangled type of the exception being handled ("unknown" outside a catch block).
std::string exception_type_name();

// Held while a log line is written, so that lines from different threads do not interleave.
std::mutex& log_mutex();

}  // namespace qb
