#include "frame/log.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <typeinfo>

namespace qb {

std::mutex& log_mutex() {
  static std::mutex mu;
  return mu;
}

std::string exception_type_name() {
  auto* t = abi::__cxa_current_exception_type();
  if (!t) return "unknown";
  int status = 0;
  char* name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : t->name();
  std::free(name);
  return out;
}

void log_caught(std::string_view where) noexcept {
  try {
    std::string what = "unknown failure";
    try {
      throw;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      // not an std::exception: its type alone is known
    }
    std::lock_guard lk(log_mutex());
    std::cerr << "[caught] " << where << ": " << exception_type_name() << ": " << what << std::endl;
  } catch (...) {
    // Logging itself failed (out of memory): nothing more can be said.
  }
}

}  // namespace qb
