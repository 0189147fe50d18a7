// A whole small run for the PAH pass: the example model's source and dust optics (analytic
// grain tables through the run's own optics set-up), on a grid of 2 x 2 x 2 main cubes filled
// with uniform dust, per-thread random streams, and either the real transport or PAH events
// recorded by hand.
#pragma once

#include "crosssec/crosssec.hpp"
#include "dust/wstaub.hpp"
#include "optics/optics_fixture.hpp"
#include "pah/pah.hpp"
#include "source/source.hpp"
#include "space/space.hpp"
#include "support/mt_fixture.hpp"
#include "trace/trace.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace pahfix {

struct RunSetup {
    int threads = 2;       // random streams, so the team size at most
    bool three_d = true;   // 3-D mode (source in the middle) or octant mode
    int nzyk = 2;          // packets per source bin
    double lum = 1e35;     // source luminosity [erg/s]: low enough that PAHs survive
    double tau_grid = 1.0; // visual optical depth across the grid along an axis
    int netz = 1;          // sub-cubes per edge of every main cube
    int mpabs = 100000;    // capacity of the event tables
};

class PahRun {
  public:
    explicit PahRun(const RunSetup& setup) {
        opticsfix::write_inputs();
        testsupport::write_mt_records("input/mt.ini", setup.threads);
        testsupport::McInp inp;
        inp.idim3 = setup.three_d ? 1 : 0;
        std::ostringstream source;
        source << "1  " << setup.lum << "  0  1e7  " << setup.nzyk;
        inp.source = source.str();
        inp.switches = "1 0 0"; // PAHs on, no gas: every packet must leave the model
        s = opticsfix::make_state(inp);
        mc::Parameter& p = s->par;
        opticsfix::capture([&] {
            mc::initialize(s->rng.streams, setup.threads, "input/mt.ini");
            mc::source(*s);
            mc::wstaub(*s);
            mc::crosssec(*s);
        });
        // The parameter file's grid is the model's (50 cubes per axis); the tests shrink it.
        p.nx = p.ny = p.nz = 2;
        p.nx1 = p.ny1 = p.nz1 = 3;
        p.netz.allocate(2, 2, 2);
        p.netsum.allocate(2, 2, 2);
        for (auto* a : {&p.x, &p.y, &p.z})
            a->allocate(3);
        const double centre = setup.three_d ? p.dgw : 0.0;
        p.xorg = p.yorg = p.zorg = centre;
        for (auto& n : p.netz.v)
            n = setup.netz;
        p.face_coordinates();
        mc::allocspace(p, p.number_cells());
        const double rho = setup.tau_grid / (p.cext_v * p.nx * p.dgw);
        for (int l = 1; l <= p.isumuw; ++l)
            p.dicht(l) = rho;
        s->pah.mpabs = setup.mpabs;
    }

    std::int64_t launched() const {
        std::int64_t n = 0;
        for (int k = 1; k <= mc::kNf; ++k)
            n += s->par.ivnzyk(k);
        return n;
    }
    std::string transport() {
        return opticsfix::capture([&] { mc::traceopenmp(*s); });
    }
    std::string pass() {
        return opticsfix::capture([&] { mc::bahnpah(*s); });
    }
    // Molecules in cell lp, as the pass counts them.
    double pahnum(std::int32_t lp) const {
        const mc::Parameter& p = s->par;
        const double h = mc::cell_geometry(p, lp).edge;
        return h * h * h * p.dicht(lp) * p.pahmass / (12.0 * p.zcpah + p.zhpah) / mc::kProtonMass;
    }
    // Records one PAH absorption of a packet at dust index jf in cell lp, as the transport does.
    void record(std::int32_t lp, std::int32_t jf) {
        s->pah.allocate();
        mc::TransportShared sh(*s);
        std::int32_t flag = 0;
        mc::pahabs(sh, s->par, jf, lp, 0.0, flag);
    }

    opticsfix::WorkDir dir;
    std::unique_ptr<mc::State> s;
};

} // namespace pahfix
