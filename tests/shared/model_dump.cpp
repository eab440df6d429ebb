// SPDX-License-Identifier: MIT
//
// The reference model as a program, for builds that nothing here can run
// the tests against (MS-DOS, in an emulator): what a run of the program
// with these arguments prints, made by tests/shared/model.h alone.
//
//     model_dump [--crlf] [ARG...]
//
// --crlf ends each line in CR LF, as the Windows and DOS builds do.  The
// exit status is the program's.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "model.h"

int main(int argc, char **argv)
{
    bool crlf = argc > 1 && strcmp(argv[1], "--crlf") == 0;
    int first = crlf ? 2 : 1;
    std::string out;
    int status = 0;
    if (argc - first != 1) {
        out = model::usage;
        status = 255;
    } else if (std::ifstream f{argv[first], std::ios::binary}) {
        std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        out = model::lines(data) + model::done;
    } else {
        out = model::cant_open(argv[first]) + model::done;
        status = 1;
    }
    std::string text;
    for (char c : out) {
        if (c == '\n' && crlf)
            text += '\r';
        text += c;
    }
    fwrite(text.data(), 1, text.size(), stdout);
    return status;
}
