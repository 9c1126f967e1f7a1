// Lines in and out of a TStringList, for tests that compare them with a list of texts.
#pragma once

#include "core/StringList.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace hostrix::test {

// `list` holding just `lines`, in order.
inline void Fill(TStringList& list, std::initializer_list<std::string> lines)
{
    list.Clear();
    for (const std::string& line : lines) {
        list.Add(line);
    }
}

// The lines of `list`, in order.
inline std::vector<std::string> LinesOf(const TStringList& list)
{
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i) {
        lines.push_back(list.Get(i));
    }
    return lines;
}

} // namespace hostrix::test
