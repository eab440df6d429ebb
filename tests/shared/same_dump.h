// SPDX-License-Identifier: MIT
//
// How every test holds a dump to what it expects, so that a failure says
// where:
//
//     EXPECT_TRUE(same_dump(want, got));
//
// passes when the two are the same bytes, and otherwise reports the first
// line that differs, its number, the column where it first differs and
// where it starts in the output, the line expected and the line got
// (escaped), and both sizes.
#ifndef TAVLIK_SAME_DUMP_H
#define TAVLIK_SAME_DUMP_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// A line as C would write it: control characters and bytes past ASCII
// escaped, so that a CR or a NUL shows.
inline std::string shown_line(const std::string &s, size_t at)
{
    if (at >= s.size())
        return "(the end)";
    size_t end = s.find('\n', at);
    end = end == std::string::npos ? s.size() : end + 1;
    std::string out = "\"";
    for (size_t i = at; i < end; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char buf[8];
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7F) {
            snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

inline testing::AssertionResult same_dump(const std::string &want, const std::string &got)
{
    if (want == got)
        return testing::AssertionSuccess();
    size_t at = 0, line = 1, i = 0;
    for (; i < want.size() && i < got.size() && want[i] == got[i]; i++)
        if (want[i] == '\n') {
            at = i + 1;
            line++;
        }
    return testing::AssertionFailure()
           << "the dump differs from line " << line << " on, first in its column " << i - at + 1
           << " (the line starts at byte " << at << " of the output; " << got.size()
           << " bytes got, " << want.size() << " expected)\n  expected: " << shown_line(want, at)
           << "\n       got: " << shown_line(got, at);
}

#endif
