// Every C and C++ source of the tree is named in the table of its folder's README.md.
//
// A file is covered by the nearest README.md at or above its folder. A name counts when it
// stands in backquotes in the first cell of one of that README's table rows, in any of the
// forms the READMEs use:
//
//   `name.h/.cpp`  `name.{h,cpp}`  `display*.{h,cpp}`  `mouse.*`  `a.h`, `b.cpp`
//   `fuzz/`        (a subfolder: everything in it)
//   `bench_topic`  (a program: its source topic_bench.cpp)
//
// A header and its source are one unit: naming `keyscript.cpp` names `keyscript.h` too.
#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// `a.{h,cpp}` -> a.h, a.cpp (every group, left to right).
std::vector<std::string> expandBraces(const std::string& name) {
    const std::size_t open = name.find('{');
    const std::size_t close = open == std::string::npos ? std::string::npos : name.find('}', open);
    if (close == std::string::npos) return {name};
    std::vector<std::string> out;
    const std::string head = name.substr(0, open);
    const std::string tail = name.substr(close + 1);
    std::stringstream choices(name.substr(open + 1, close - open - 1));
    for (std::string choice; std::getline(choices, choice, ',');) {
        for (std::string& rest : expandBraces(tail)) out.push_back(head + choice + rest);
    }
    return out;
}

// `name.h/.cpp` -> name.h, name.cpp; anything else stays as it is.
std::vector<std::string> expandExtensions(const std::string& name) {
    const std::size_t slash = name.find("/.");
    if (slash == std::string::npos) return {name};
    const std::string first = name.substr(0, slash);
    const std::size_t dot = first.rfind('.');
    const std::string stem = dot == std::string::npos ? first : first.substr(0, dot);
    std::vector<std::string> out{first};
    std::stringstream rest(name.substr(slash + 1));
    for (std::string extension; std::getline(rest, extension, '/');) out.push_back(stem + extension);
    return out;
}

bool isSeparatorRow(std::string_view row) { return row.find_first_not_of("|-: \t") == std::string_view::npos; }

// Every name in backquotes in the first cell of a table row, expanded.
std::vector<std::string> namesInTables(const std::string& readme) {
    std::vector<std::string> names;
    std::istringstream lines(readme);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] != '|' || isSeparatorRow(line)) continue;
        const std::size_t end = line.find('|', start + 1);
        const std::string cell = line.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        for (std::size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
            const std::size_t close = cell.find('`', open + 1);
            if (close == std::string::npos) break;
            for (const std::string& braced : expandBraces(cell.substr(open + 1, close - open - 1))) {
                for (std::string& name : expandExtensions(braced)) names.push_back(std::move(name));
            }
            open = close + 1;
        }
    }
    return names;
}

std::string withoutExtension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path : path.substr(0, dot);
}

// Whether one of the names covers the file at `path` (relative to the README's folder).
bool isNamed(const std::vector<std::string>& names, const std::string& path) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        if (name.empty()) return false;
        if (name.back() == '/') return path.rfind(name, 0) == 0;
        if (fnmatch(name.c_str(), path.c_str(), FNM_PATHNAME) == 0) return true;
        if (name.rfind("bench_", 0) == 0 && name.find('.') == std::string::npos) {
            return path == name.substr(6) + "_bench.cpp";
        }
        return name.find('*') == std::string::npos && withoutExtension(name) == withoutExtension(path);
    });
}

bool isSource(const fs::path& p) {
    const std::string e = p.extension().string();
    return e == ".cpp" || e == ".h" || e == ".c";
}

std::string readWhole(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ReadmeTables, AcceptTheFormsTheReadmesUse) {
    const std::string readme = "# x/ — some folder\n"
                               "\n"
                               "Prose naming `prose.cpp` is no table.\n"
                               "| file | holds |\n"
                               "|---|---|\n"
                               "| `shared.h/.cpp`, `segment.h` | the memory |\n"
                               "| `line_model.h/.cpp`, `line_synthesis.cpp` | the line |\n"
                               "| `clock.{h,cpp}` | the clock |\n"
                               "| `display*.{h,cpp}`, `mouse.*` | the VGA adapter, naming `described.cpp` |\n"
                               "| `keyscript.cpp`, `keynames.cpp` | the script file |\n"
                               "| `fuzz/` | libFuzzer targets |\n"
                               "| `bench_sign_fit` | algorithm 4's cost |\n";
    const std::vector<std::string> names = namesInTables(readme);
    struct Case {
        const char* path;
        bool named;
    };
    const Case cases[] = {
        {"shared.h", true},
        {"shared.cpp", true},
        {"segment.h", true},
        {"line_model.cpp", true},
        {"line_synthesis.cpp", true},
        {"clock.h", true},
        {"clock.cpp", true},
        {"display_sdl.cpp", true},
        {"display_internal.h", true},
        {"mouse.h", true},
        {"keyscript.h", true},
        {"fuzz/fuzz_load.cpp", true},
        {"sign_fit_bench.cpp", true},
        {"segment_loss.h", false},
        {"prose.cpp", false},
        {"described.cpp", false},
        {"sign_fit.cpp", false},
        {"tools/fontgen.cpp", false},
        {"keyscript_test.cpp", false},
        {"fuzzy.cpp", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isNamed(names, c.path), c.named) << c.path;
}

TEST(ReadmeTables, NameEverySourceOfTheirFolder) {
    const fs::path root = KALVAR_SOURCE_DIR;
    std::vector<std::string> missing;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        if (it->is_directory()) {
            // Hidden folders (.git) and build trees hold no sources of the project.
            if (p.filename().string().front() == '.' || fs::exists(p / "CMakeCache.txt"))
                it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || !isSource(p)) continue;
        fs::path folder = p.parent_path();
        while (!fs::exists(folder / "README.md") && folder != root) folder = folder.parent_path();
        const std::string relative = fs::relative(p, folder).generic_string();
        const fs::path readme = folder / "README.md";
        if (!fs::exists(readme) || !isNamed(namesInTables(readWhole(readme)), relative)) {
            missing.push_back(fs::relative(p, root).generic_string() + ": not named in the table of " +
                              fs::relative(readme, root).generic_string());
        }
    }
    std::sort(missing.begin(), missing.end());
    std::string report;
    for (const std::string& m : missing) report += "  " + m + "\n";
    EXPECT_TRUE(missing.empty()) << "every source belongs in its folder's README table, as `name.h/.cpp` and a line "
                                    "of what it holds:\n"
                                 << report;
}

} // namespace
