// A readable key list of any text: parsing never fails badly, and what it reads survives the
// way through script bytes and back to names unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "demoplayer/keyscript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace demoplayer;
    const KeyList list = parseKeyList(std::string_view(reinterpret_cast<const char*>(data), size));
    if (list.ok() != (list.errorLine == 0)) std::abort();
    if (list.words.size() > kScriptEntries) return 0;
    for (std::uint16_t w : list.words)
        if (w == 0) std::abort(); // 0 would end the script early

    const std::vector<std::uint8_t> bytes = scriptBytesOfWords(list.words);
    const std::vector<std::uint16_t> back = scriptWordsOfFile(bytes);
    if (back != list.words) std::abort();
    const KeyList again = parseKeyList(formatKeyList(back));
    if (!again.ok() || again.words != list.words) std::abort();
    return 0;
}
