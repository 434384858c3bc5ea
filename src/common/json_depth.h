#pragma once

namespace varazoz {

// How deep the arrays and objects of a document from outside (the backend's answers, a tunnel configuration)
// may nest. The JSON reader itself is iterative, but copying and writing a document recurse once per level:
// an answer nested a hundred thousand levels deep would overflow the stack (1 MB on Windows). Real documents
// nest fewer than ten levels.
inline constexpr int kMaxJsonDepth = 64;

// True when the arrays and objects of the JSON text [begin, end) nest at most `limit` levels deep. Brackets
// inside strings do not count. It says nothing else about the text: invalid JSON is the reader's business.
// Header-only and Qt-free, so that the configuration preparation can be built on its own (fuzzer, bench).
template <typename Iterator> constexpr bool jsonDepthWithin(Iterator begin, Iterator end, int limit = kMaxJsonDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (; begin != end; ++begin) {
        const char c = static_cast<char>(*begin);
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

} // namespace varazoz
