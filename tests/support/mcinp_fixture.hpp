// Test fixture: writes a parameter file input/mc.inp with the example model's values, any of
// which a test may change first.
#pragma once

#include "config/parameter_layout.hpp"

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct McInp {
    int idim3 = 0, ibug = 0, iblack = 0;
    int model = 14;
    std::vector<std::string> p = {"3e-22", "100", "1.2e-24", "-0.5", "2.6e-23", "1", "0", "0", "1"};
    std::string source = "1  1e45  0  1e7  2000";
    std::string radii = "4e18, 1.2e18, 2e20, 0.";
    std::string cubes = "50 50 50";
    std::string sizes = "1 12 1 12";
    int jmrn = 0, i_iso = 1;
    std::string switches = "1 0 0";
    std::string pah = "50. 0.4 0.1 0.";
    std::string clumps = "0 0";
    std::string rnd = "0 0";

    // The file in the parameter-file layout, with its label lines; each field above is the
    // text of the value line whose first value it names.
    std::string text() const {
        const std::map<std::string, std::string> lines = {
            {"idim3",
             std::to_string(idim3) + " " + std::to_string(ibug) + " " + std::to_string(iblack)},
            {"model", std::to_string(model)},
            {"npar", std::to_string(p.size())},
            {"iquelle", source},
            {"dgw", radii},
            {"nx", cubes},
            {"lac", sizes},
            {"jmrn", std::to_string(jmrn)},
            {"i_iso", std::to_string(i_iso)},
            {"jpah", switches},
            {"zcpah", pah},
            {"klump", clumps},
            {"old_random", rnd},
        };
        return mc::compose_parameter_file(
            [&lines](const mc::LayoutLine& l) {
                return lines.at(std::string(l.values.front().name));
            },
            static_cast<int>(p.size()),
            [this](int i) { return p[static_cast<std::size_t>(i - 1)]; });
    }
    void write(const std::string& path) const { std::ofstream(path) << text(); }
};

} // namespace testsupport
