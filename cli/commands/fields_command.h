// "kalvar-cli fields": every settings field, one line each, with its type, the range --set takes,
// its unit, its default and what it does.
#pragma once

#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

namespace kalvar::cli {

// The listing: a header line, then one line per field in columns.
std::string fieldsListing();

// Registers the subcommand.
CLI::App* addFieldsCommand(CLI::App& app);

} // namespace kalvar::cli
