// Changes named values of a parameter file input/mc.inp in place, so that a model can be
// described as "the example, with these values" instead of a committed copy of the file.
#pragma once

#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace golden {

// A label line precedes every value line. The value lines hold these names in file order; the
// model parameters p1 .. pn (n = npar) follow the npar line, one per line, without labels.
inline const std::vector<std::vector<std::string>>& head_groups() {
    static const std::vector<std::vector<std::string>> g = {
        {"idim3", "ibug", "iblack"}, {"model"}, {"npar"}};
    return g;
}
inline const std::vector<std::vector<std::string>>& tail_groups() {
    static const std::vector<std::vector<std::string>> g = {
        {"iquelle", "lquelle", "tstar", "dist", "nzyk"},
        {"dgw", "rinner", "router", "kugelsym"},
        {"nx", "ny", "nz"},
        {"lac", "lec", "lasi", "lesi"},
        {"jmrn"},
        {"i_iso"},
        {"jpah", "jvsg", "jgas"},
        {"zcpah", "hydpah", "abupah", "abuvsg"},
        {"klump", "nklump"},
        {"old_random", "iter_luci"}};
    return g;
}

using Edits = std::map<std::string, std::string>;

// Replaces the values of `names` found in `edits` on one value line (erasing them from
// `edits`); words after the group's values (comments) are kept.
inline void edit_value_line(std::string& line, const std::vector<std::string>& names,
                            Edits& edits) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    if (words.size() < names.size())
        throw std::runtime_error("mc.inp: value line '" + line + "' lacks values");
    for (std::size_t k = 0; k < names.size(); ++k) {
        const auto it = edits.find(names[k]);
        if (it == edits.end()) continue;
        words[k] = it->second;
        edits.erase(it);
    }
    line.clear();
    for (const auto& w : words)
        line += (line.empty() ? "" : " ") + w;
}

// Applies the edits to the parameter file at path; a name that is not a parameter of the file
// (or a line that is missing) throws, so a misspelt edit cannot pass unnoticed.
inline void edit_mcinp(const std::string& path, Edits edits) {
    std::vector<std::string> lines;
    {
        std::ifstream in(path);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
    }
    std::size_t at = 0;
    auto next_value_line = [&](const std::vector<std::string>& names, bool labelled) {
        at += labelled ? 1 : 0;
        if (at >= lines.size()) throw std::runtime_error(path + ": too few lines");
        edit_value_line(lines[at++], names, edits);
    };
    for (const auto& g : head_groups())
        next_value_line(g, true);
    const int npar = std::stoi(lines[at - 1]);
    for (int i = 1; i <= npar; ++i) {
        std::string name = "p";
        name += std::to_string(i);
        next_value_line({name}, false);
    }
    for (const auto& g : tail_groups())
        next_value_line(g, true);
    if (!edits.empty()) throw std::runtime_error(path + ": no parameter " + edits.begin()->first);
    std::ofstream out(path);
    for (const auto& l : lines)
        out << l << "\n";
}

} // namespace golden
