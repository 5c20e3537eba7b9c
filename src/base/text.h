// Text values of the front end: ZeroedArrays of characters that always end with a zero byte,
// which the count includes.
#pragma once

#include <cstring>

#include "base/zeroed_array.h"

namespace zarvo {

using Text = ZeroedArray<char>;

// One element reserved, count 0: the first append yields just the text and its terminator.
inline Text make_text() {
    Text text(1);
    text.resize(0);
    return text;
}

inline void append_text(Text& text, const char* s, size_t length) {
    if (text.size() > 0) text.resize(text.size() - 1);
    for (size_t i = 0; i < length; ++i) text.push_back(s[i]);
    text.push_back('\0');
}

inline void append_text(Text& text, const char* s) { append_text(text, s, std::strlen(s)); }

inline const char* c_str(const Text& text) { return text.size() > 0 ? text.data() : ""; }

}  // namespace zarvo
