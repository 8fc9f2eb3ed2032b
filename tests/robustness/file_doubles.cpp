// This folder's file helpers: good files and the damage done to them.
#include "file_doubles.h"

namespace robustness {

std::string join_lines(const std::vector<std::string>& lines, const std::string& eol) {
    std::string s;
    for (const std::string& l : lines) s += l + eol;
    return s;
}

namespace {

// Where each line starts, and the end of the text as the last entry.
std::vector<size_t> line_starts(const std::string& text) {
    std::vector<size_t> starts{0};
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && i + 1 < text.size()) starts.push_back(i + 1);
    }
    starts.push_back(text.size());
    return starts;
}

}  // namespace

std::string mutate(Fuzz& f, std::string text, int most) {
    for (int n = f.between(1, most); n > 0; --n) {
        std::vector<size_t> starts = line_starts(text);
        const size_t lines = starts.size() - 1;
        const size_t line = f.below(uint32_t(lines));
        const size_t begin = starts[line], end = starts[line + 1];
        const size_t at = text.empty() ? 0 : f.below(uint32_t(text.size() + 1));
        switch (f.below(7)) {
        case 0:  // a flipped byte
            if (!text.empty()) text[f.below(uint32_t(text.size()))] ^= char(1u << f.below(8));
            break;
        case 1:  // a byte replaced by anything
            if (!text.empty()) text[f.below(uint32_t(text.size()))] = char(f.byte());
            break;
        case 2:  // a line lost
            text.erase(begin, end - begin);
            break;
        case 3:  // a line doubled
            text.insert(begin, text.substr(begin, end - begin));
            break;
        case 4: {  // a line far longer than any field
            std::string run(size_t(f.between(90, 3000)), f.chance(50) ? char(f.between('!', '~')) : ' ');
            if (f.chance(50)) {
                for (char& c : run) c = char(f.between(' ', '~'));
            }
            text.insert(f.chance(50) ? begin : at, run);
            break;
        }
        case 5: {  // a stray line end, end-of-file mark or NUL
            const char stray[] = {'\r', '\n', '\x1a', '\0'};
            text.insert(at, 1, stray[f.below(4)]);
            break;
        }
        default:  // cut short
            text.resize(at);
            break;
        }
    }
    return text;
}

int first_damaged_line(const std::string& original, const std::string& damaged) {
    size_t same = 0;
    while (same < original.size() && same < damaged.size() && original[same] == damaged[same]) ++same;
    int line = 1;
    for (size_t i = 0; i < same && i < original.size(); ++i) {
        if (original[i] == '\n') ++line;
    }
    return line;
}

}  // namespace robustness
