/*
 * Turns a folder into a sorted list of the visible regular files in it, for commands that take a
 * folder as an operand. Both walks collect paths relative to the folder, which are sorted before
 * the folder's name is put in front. A walk that fails part way gives an empty list, not the part
 * found so far.
 */
#include "cli/common/folder_files.h"

#include <algorithm>
#include <filesystem>

namespace kalvar::cli {

namespace {

bool hidden(const std::filesystem::path& p) {
    const std::string name = p.filename().string();
    return name.empty() || name[0] == '.';
}

} // namespace

std::vector<std::string> folderFiles(const std::string& folder, bool recursive, std::error_code& error) {
    namespace fs = std::filesystem;
    std::vector<fs::path> found; // relative to the folder
    const fs::path root(folder);
    if (recursive) {
        // The error_code overloads keep the walk from throwing: a folder that cannot be opened
        // sets error and the loop body never runs.
        fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            std::error_code ignored;
            if (hidden(it->path())) {
                // Skipping the entry alone would not do, because the next increment would still
                // descend into the hidden folder.
                if (it->is_directory(ignored)) it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file(ignored)) found.push_back(it->path().lexically_relative(root));
        }
    } else {
        fs::directory_iterator it(root, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            std::error_code ignored;
            if (!hidden(it->path()) && it->is_regular_file(ignored)) found.push_back(it->path().filename());
        }
    }
    if (error) return {};
    // Path order compares name by name, so "a/z" comes before "a-b" and "a.wav".
    std::sort(found.begin(), found.end());
    // back() needs a non-empty name; an empty one cannot be opened as a folder and has returned
    // with error above. "rec" and "rec/" both give "rec/a.wav".
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    std::vector<std::string> names;
    names.reserve(found.size());
    for (const fs::path& p : found) names.push_back(prefix + p.string());
    return names;
}

bool isFolder(const std::string& name) {
    std::error_code ignored;
    return name != "-" && std::filesystem::is_directory(name, ignored);
}

} // namespace kalvar::cli
