#include "storage/file_names.h"

#include <cstdint>

#include "base/settings.h"
#include "base/text_utils.h"
#include "processing/receiver.h"
#include "signal/mf_code.h"

namespace kalvar {

std::string namePart(const std::string& name, int part) {
    // A new scan each time; a call that finds no further field leaves the field as the
    // previous call set it, which is why a name without "." gives itself as part 2.
    std::string field;
    std::uint8_t index = 0;
    for (int k = 1; k <= part; ++k) {
        if (!nextField(name, ".", field, index)) break;
    }
    return field;
}

void advanceAutoNumber(Settings& settings) {
    if (settings.saveMode != kSaveAutoNumbered) return;
    settings.autoSaveNumber = static_cast<std::uint16_t>(settings.autoSaveNumber + 1);
    if (settings.autoSaveNumber > 999) settings.autoSaveNumber = 0;
}

void numberedName(std::string& name, const Settings& settings) {
    if (settings.saveMode != kSaveAutoNumbered) return;
    // The whole number: an extension holds its three digits, so that c.100 is not c.10 again.
    name = namePart(name, 1) + "." + intToText(settings.autoSaveNumber);
}

void buildNewName(Settings& settings, const Receiver& receiver) {
    if (!settings.numberDecoded) {
        settings.renameNewName = settings.currentFileName;
        return;
    }
    // A source that names no receiver reads as a number with every position undecided.
    const unsigned source = settings.renameResultSource;
    const bool known = source >= 1 && source < receiver.construction.size();
    std::string digits;
    for (int k = 7; k >= 1; --k) {
        std::string t =
            combinationText(known ? receiver.construction[source].result[static_cast<std::size_t>(k)] : 0).text;
        if (t == "?") t = "-";
        digits += t;
    }
    const std::string base = namePart(settings.renameBaseName, 1);
    const std::string prefix = base.empty() ? std::string{} : base.substr(0, 1);
    settings.renameNewName = prefix + digits + "." + namePart(settings.currentFileName, 2);
}

} // namespace kalvar
