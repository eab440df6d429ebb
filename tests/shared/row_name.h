// SPDX-License-Identifier: MIT
//
// A table-driven test's name from its row's own name, as gtest takes names:
// letters, digits and '_', so "a pipe, paused" runs as a_pipe__paused.
#ifndef TAVLIK_ROW_NAME_H
#define TAVLIK_ROW_NAME_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>

template <class row> std::string row_name(const testing::TestParamInfo<row> &i)
{
    std::string s;
    for (const char *p = i.param.name; *p; p++)
        s += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

#endif
