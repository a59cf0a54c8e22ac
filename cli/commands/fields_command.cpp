#include "cli/commands/fields_command.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/settings_fields.h"

namespace kalvar::cli {

std::string fieldsListing() {
    const std::vector<FieldDescription> fields = describeFields();
    using Row = std::array<std::string, 6>;
    std::vector<Row> rows;
    rows.push_back({"FIELD", "TYPE", "RANGE", "UNIT", "DEFAULT", "WHAT IT DOES"});
    for (const FieldDescription& f : fields) rows.push_back({f.name, f.type, f.range, f.unit, f.defaultValue, f.what});
    std::array<std::size_t, 5> width{};
    for (const Row& r : rows)
        for (std::size_t c = 0; c < width.size(); ++c) width[c] = std::max(width[c], r[c].size());
    std::string text;
    for (const Row& r : rows) {
        std::string line;
        for (std::size_t c = 0; c < width.size(); ++c) line += r[c] + std::string(width[c] - r[c].size() + 2, ' ');
        line += r[5];
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

} // namespace kalvar::cli
