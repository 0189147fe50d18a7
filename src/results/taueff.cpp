// Effective optical depths: the star packets that escaped in a direction or through a face,
// compared with the number a dust-free model lets through, tau = -ln(N / N_dust-free), for
// every source bin.
#include "io/fortran_format.hpp"
#include "io/output_file.hpp"
#include "results/results.hpp"

#include <cmath>
#include <iostream>
#include <string>

namespace mc {

void effective_depths(State& s) {
    Parameter& p = s.par;
    const double n = p.nzyk;
    // A dust-free model sends a face's share of the sky of the source's nzyk packets per bin
    // through it; in octant mode the computed face collects its mirror image as well.
    const double g = p.idim3 == 1 ? 1.0 : 2.0;
    for (int m = 1; m <= 3; ++m) {
        if (p.idim3 == 1) {
            p.z_nd0(m) = p.ang_section0(m) * n;
            for (int k = 1; k <= kNf; ++k)
                p.tau_eff0(k, m) = -std::log(p.iphs0(k, m) / p.z_nd0(m));
        }
        p.z_ndmax(m) = g * p.ang_sectionmax(m) * n;
        for (int k = 1; k <= kNf; ++k)
            p.tau_effmax(k, m) = -std::log(p.iphsmax(k, m) / p.z_ndmax(m));
    }
    // Packets leave isotropically, so |cos theta| is uniform: a bin receives its width times
    // nzyk. Mirroring at the octant planes keeps |cos theta|, so both modes fill the bins alike.
    for (int m = 1; m <= kNdir; ++m) {
        p.z_ndthet(m) = (p.dirthet(m + 1) - p.dirthet(m)) * n;
        for (int k = 1; k <= kNf; ++k)
            p.tau_eff(k, m) = -std::log(p.iphs(k, m) / p.z_ndthet(m));
    }
}

namespace {

void write_plane_depths(const Parameter& p) {
    io::OutputFile file("output/L.taueff");
    file << io::list_line({"Effective optical depths as measured in planes:"});
    if (p.idim3 == 1) {
        file << io::list_line({"lambda[mu]     x = 0     y=0         z = 0      x=xmax      "
                               "y=ymax      z=zmax"});
        const io::Format line("(7(1p5e11.3))", io::Layout::Readable);
        for (int k = 1; k <= kNf; ++k)
            file << line({p.welmu(k), p.tau_eff0(k, 1), p.tau_eff0(k, 2), p.tau_eff0(k, 3),
                          p.tau_effmax(k, 1), p.tau_effmax(k, 2), p.tau_effmax(k, 3)});
    } else {
        file << io::list_line({"lambda[mu]      x=xmax      y=ymax      z=zmax"});
        const io::Format line("(4(1p5e11.3))", io::Layout::Readable);
        for (int k = 1; k <= kNf; ++k)
            file << line({p.welmu(k), p.tau_effmax(k, 1), p.tau_effmax(k, 2), p.tau_effmax(k, 3)});
    }
    file.commit();
}

void write_direction_depths(const Parameter& p) {
    // The data format is built at run time from the number of direction bins.
    std::string built = io::fmt("(a,i4,a)", {"(", kNdir, "(1p5e11.3))"});
    built.pop_back();
    const io::Format line(built, io::Layout::Readable);
    io::OutputFile file("output/L.taueff_theta");
    file << io::list_line({"Effective optical depths as measured in angles:"})
         << io::list_line({"lambda[mu]  theta1     theta2     theta3   ..."});
    std::vector<io::FArg> values;
    for (int k = 1; k <= kNf; ++k) {
        values.assign(1, p.welmu(k));
        for (int m = 1; m <= kNdir; ++m)
            values.emplace_back(p.tau_eff(k, m));
        file << line(values);
    }
    file.commit();
}

// The V band sits at dust index ivisd; its depths are those of the source bin placed there.
void print_vband_depths(const Parameter& p) {
    int v = 0;
    for (int k = 1; k <= kNf; ++k)
        if (p.jd(k) == p.ivisd) v = k;
    auto line = [&](const char* text, double tau) {
        if (v > 0)
            std::cout << io::list_line({text, tau});
        else
            std::cout << io::list_line({text, "no source bin at the V-band wavelength"});
    };
    std::cout << io::list_line({"Effective optical depths in V band:"});
    const int k = v > 0 ? v : 1;
    line("x = 0: tau_eff = ", p.tau_eff0(k, 1));
    line("x = max(x): tau_eff = ", p.tau_effmax(k, 1));
    line("z = 0: tau_eff = ", p.tau_eff0(k, 3));
    line("theta1: tau_eff = ", p.tau_eff(k, 1));
    line("theta max: tau_eff = ", p.tau_eff(k, 9));
}

} // namespace

void write_taueff(const State& s) {
    write_plane_depths(s.par);
    write_direction_depths(s.par);
    print_vband_depths(s.par);
}

} // namespace mc
