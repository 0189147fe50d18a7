// Test fixture: writes a parameter file input/mc.inp with the example model's values, any of
// which a test may change first.
#pragma once

#include <fstream>
#include <sstream>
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

    std::string text() const {
        std::ostringstream o;
        o << "idim3 ibug iblack\n" << idim3 << " " << ibug << " " << iblack << "\n";
        o << "density model\n" << model << "\n";
        o << "number of model parameters\n" << p.size() << "\n";
        for (const auto& v : p)
            o << v << "\n";
        o << "iquelle lquelle tstar dist nzyk\n" << source << "\n";
        o << "dgw rinner router kugelsym\n" << radii << "\n";
        o << "nx ny nz\n" << cubes << "\n";
        o << "lac lec lasi lesi\n" << sizes << "\n";
        o << "jmrn\n" << jmrn << "\n";
        o << "i_iso\n" << i_iso << "\n";
        o << "jpah jvsg jgas\n" << switches << "\n";
        o << "zcpah hydpah abupah abuvsg\n" << pah << "\n";
        o << "klump nklump\n" << clumps << "\n";
        o << "old_random iter_luci\n" << rnd << "\n";
        return o.str();
    }
    void write(const std::string& path) const { std::ofstream(path) << text(); }
};

} // namespace testsupport
