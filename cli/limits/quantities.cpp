/*
 * Holds the list of quantities and turns a grid index into the settings of one step. A plan's
 * textAt writes the value at an index, valueAt reads that text back as a number, and
 * quantityAssignments makes both into FIELD=VALUE strings.
 */
#include "cli/limits/quantities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/common/text_formats.h"

namespace kalvar::cli::limits {

const std::vector<Quantity>& allQuantities() {
    // Built once and never changed, so the pointers quantityNamed hands out stay valid for the
    // whole run.
    static const std::vector<Quantity> list = [] {
        std::vector<Quantity> all;
        for (const FieldQuantity& q : fieldQuantities())
            all.push_back({&q, q.name, q.label, q.unit, q.easy, q.hard, q.resolution, q.ordinal});
        all.push_back({nullptr, "talk-off", "talk-off", "per hour", "", "", "", 7});
        return all;
    }();
    return list;
}

std::string shortNumber(double v) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.10g", v);
    return buffer;
}

std::vector<std::string> quantityAssignments(const Quantity& q, const std::string& text, double value) {
    std::vector<std::string> assignments;
    if (q.talkOff()) return assignments;
    bool drawn = false;
    for (const char* field : q.field->fields) {
        if (const std::optional<FieldSwitch> on = switchOfField(field)) {
            // Two fields may share a switch, which is then set once.
            const std::string a = on->switchName + "=1";
            if (std::find(assignments.begin(), assignments.end(), a) == assignments.end()) assignments.push_back(a);
        }
        drawn = drawn || drawnAtRandom(field);
    }
    if (drawn) assignments.emplace_back("deviationRandom=0");
    // With divisor 1 the text goes through unchanged; otherwise, with divisor 100, a value of 3 is
    // set as "0.03".
    const std::string v = q.field->divisor == 1 ? text : shortNumber(value / q.field->divisor);
    for (const char* field : q.field->fields) assignments.push_back(std::string(field) + "=" + v);
    return assignments;
}

int decimalsOf(const std::string& text) {
    if (text.find_first_of("eE") != std::string::npos) return 6;
    const std::size_t dot = text.find('.');
    // "0.25" has 4 characters and its point at 1, so 4 - 1 - 1 = 2.
    return dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
}

std::string QuantityPlan::textAt(std::int64_t i) const {
    // The last index gives the hard end itself, so the final step may be shorter: from 0 to 10 by
    // 3 with last 4 the grid is 0, 3, 6, 9, 10.
    double v = i >= last ? hard : easy + static_cast<double>(i) * (hard > easy ? resolution : -resolution);
    const double scale = std::pow(10.0, decimals);
    v = std::nearbyint(v * scale) / scale;
    if (v == 0) v = 0; // no "-0"
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

double QuantityPlan::valueAt(std::int64_t i) const {
    double v = 0;
    // Read from the text, so number and output never differ.
    parseNumber(textAt(i), v);
    return v;
}

const Quantity* quantityNamed(const std::string& name) {
    for (const Quantity& q : allQuantities()) {
        if (name == q.name) return &q;
    }
    return nullptr;
}

std::string quantityNames(bool bisectedOnly) {
    std::string names;
    for (const Quantity& q : allQuantities()) {
        if (bisectedOnly && q.talkOff()) continue;
        names += (names.empty() ? "" : ", ") + std::string(q.name);
    }
    return names;
}

} // namespace kalvar::cli::limits
