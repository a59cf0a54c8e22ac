// "kalvar-cli fields": every settings field, one line each, with its type, the range --set takes,
// its unit, its default and what it does.
#pragma once

#include <string>

namespace kalvar::cli {

// The listing: a header line, then one line per field in columns.
std::string fieldsListing();

} // namespace kalvar::cli
