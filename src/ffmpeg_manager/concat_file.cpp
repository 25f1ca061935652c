/*
 * Turns segment paths into the text of a concat list, writes that text to disk, and parses such a
 * list back into paths. The list is built completely in memory before the output file is opened.
 * When the caller gives no paths, the segment folder is scanned instead. Reading mirrors writing:
 * the same "file " prefix is matched and the same quoting undone.
 */
#include "ffmpeg_manager/concat_file.h"

#include "utils/helper.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace larkspan {

std::string quote_concat_path(const std::string& utf8_path)
{
    // A backslash needs no special case, because inside single quotes it is literal. For example,
    // it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : utf8_path) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string concat_file_text(const std::vector<fs::path>& segment_paths, OsKind os)
{
    const char* line_end = os == OsKind::Windows ? "\r\n" : "\n";
    std::string text;
    for (const auto& segment : segment_paths) {
        // fs::absolute joins with the working directory lexically: links and
        // ".." stay as written.
        text += "file " + quote_concat_path(path_to_utf8(fs::absolute(segment))) + line_end;
    }
    return text;
}

std::vector<fs::path> find_segment_files(const fs::path& segment_dir)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(segment_dir)) {
        const std::string name = path_to_utf8(entry.path().filename());
        const std::string_view prefix = "segment_";
        // The dot is searched from index 8, just past the prefix, so segment_1.ts matches and
        // segment_1 does not.
        if (name.starts_with(prefix) && name.find('.', prefix.size()) != std::string::npos)
            found.push_back(entry.path());
    }
    // Directory iteration has no defined order, and this order decides how the segments are
    // joined. Names compare as text, so segment_10.ts comes before segment_2.ts; numeric order
    // needs numbers of equal width.
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        return path_to_utf8(a.filename()) < path_to_utf8(b.filename());
    });
    return found;
}

void generate_concat_file(const fs::path& segment_dir, const fs::path& concat_file,
                          const std::vector<fs::path>& segment_paths, OsKind os)
{
    const std::string text =
        concat_file_text(segment_paths.empty() ? find_segment_files(segment_dir) : segment_paths, os);
    // Binary mode keeps the chosen line ending as it is; text mode on Windows would turn "\r\n"
    // into "\r\r\n".
    std::ofstream out(concat_file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so the check after it also catches a failure of the last write.
    out.close();
    if (!out)
        throw std::runtime_error("无法写入文件: " + path_to_utf8(concat_file));
}

namespace {

// Undoes FFmpeg's quoting: text in single quotes is literal, a backslash
// escapes the next character outside quotes.
std::string unquote_concat_token(std::string_view token)
{
    std::string text;
    for (std::size_t i = 0; i < token.size(); ++i) {
        // Traced on 'it'\''s': the first quoted run gives it, the escaped quote gives ', the
        // second run gives s. An unclosed quote takes the rest of the token, and a backslash at
        // the very end is kept as text.
        if (token[i] == '\'') {
            const std::size_t end = token.find('\'', i + 1);
            text.append(token.substr(i + 1, end == std::string_view::npos ? end : end - i - 1));
            if (end == std::string_view::npos)
                break;
            i = end;
        } else if (token[i] == '\\' && i + 1 < token.size()) {
            text += token[++i];
        } else {
            text += token[i];
        }
    }
    return text;
}

} // namespace

std::vector<fs::path> read_concat_file(const fs::path& concat_file)
{
    std::vector<fs::path> paths;
    std::ifstream in(concat_file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        // Binary reading leaves the \r of a Windows line ending in place.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string_view directive = "file ";
        if (line.starts_with(directive))
            paths.push_back(path_from_utf8(unquote_concat_token(std::string_view(line).substr(directive.size()))));
    }
    return paths;
}

} // namespace larkspan
