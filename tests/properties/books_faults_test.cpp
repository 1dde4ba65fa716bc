// Short sequences that once broke the books, kept as they were found by the random run.
#include <gtest/gtest.h>

#include "books_model.h"

namespace qb::test {
namespace {}  // namespace
}  // namespace qb::test
