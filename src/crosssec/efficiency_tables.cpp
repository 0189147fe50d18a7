// Reading the grain efficiency tables and preparing the single-grain efficiencies on the
// table's own wavelength grid.
#include "crosssec/crosssec.hpp"

#include "config/parameter_rules.hpp"
#include "io/fortran_format.hpp"
#include "io/stop.hpp"
#include "io/text_input.hpp"
#include "numerics/numerics.hpp"
#include "state/physical_constants.hpp"

#include <array>
#include <cmath>
#include <iostream>
#include <string>

namespace mc::optics {

namespace {

using io::fmt;
using io::list_line;

constexpr double kMicronToCmSingle = static_cast<double>(1e-4f); // 9.999999747378752e-05
constexpr double kVisual = 5.5e-5;                               // cm
constexpr int kGraphiteLines = 881;                              // wavelengths of d.q.aCSiGr
constexpr int kGraphiteRadii = 12;                               // radii of d.q.aCSiGr
constexpr double kMaterialDensity = 2.5;                         // g/cm^3 of carbon and silicate
constexpr double kSiliconCarbonTolerance = static_cast<double>(0.1f);

// Creates a table-grid array of the state once; a second creation is a programming fault.
void allocate_once(Array1<double>& a, int n, const char* name) {
    if (a.allocated())
        stop(std::string("Attempting to allocate already allocated variable ") + name);
    a.allocate(static_cast<std::size_t>(n));
}

// The header counts of a table must match the grain model.
void check_counts(io::TextReader& in, int mm, int lr) {
    std::int32_t mmm = 0, ntt = 0;
    in.read(mmm, ntt);
    if (mmm != mm) {
        std::cout << list_line({"  mm   = ", mm}) << list_line({" mmm  = ", mmm});
        stop("mm .ne. mmm");
    }
    if (ntt != lr) {
        std::cout << list_line({"  lr   = ", lr}) << list_line({"  ntt  = ", ntt});
        stop(" change parameter lr=ntt");
    }
}

// Linear interpolation of q in 1/wavelength between table points j and j+1 of w.
double interpolate_inverse(const std::vector<double>& w, const std::vector<double>& q, int j,
                           double lambda) {
    const double x0 = 1.0 / w[j - 1], x1 = 1.0 / w[j];
    return q[j - 1] + (q[j] - q[j - 1]) * (1.0 / lambda - x0) / (x1 - x0);
}

// The graphite absorption of the smallest radius from d.q.aCSiGr, for the PAH far-ultraviolet
// shape; the fluffy model's own table has no graphite.
void read_graphite_reference(Work& w) {
    io::TextReader in("input/d.q.aCSiGr");
    std::int32_t mmm = 0, ntt = 0;
    in.read(mmm, ntt);
    if (mmm != kGraphiteLines) {
        std::cout << list_line({" mml   = ", kGraphiteLines}) << list_line({" mmm  = ", mmm});
        stop("mmm .ne. mml");
    }
    if (ntt != kGraphiteRadii) {
        std::cout << list_line({"  lrl   = ", kGraphiteRadii}) << list_line({"  ntt  = ", ntt});
        stop(" change parameter lr=ntt");
    }
    in.read_line("the radius line");
    w.wabsgr.assign(kGraphiteLines, 0.0);
    w.qabsgr.assign(kGraphiteLines, 0.0);
    std::array<double, 11> v{};
    for (int k = 0; k < kGraphiteLines; ++k) {
        in.read_n(v.data(), 11);
        w.wabsgr[k] = v[0];
        w.qabsgr[k] = v[8];
    }
}

// Graphite efficiency of the smallest radius on the fluffy table's wavelengths.
void interpolate_graphite(State& s, Work& w) {
    const int n = static_cast<int>(w.wabsgr.size());
    for (int k = 1; k <= s.par.mm; ++k) {
        const double lambda = s.par.welmrn(k);
        const int j = locat(w.wabsgr.data(), n, lambda);
        if (j == 0)
            w.qamrn_gr(1, k) = 0.0; // longward of the graphite table: no absorption
        else if (j == n)
            // Shortward of the graphite table there is no second point to interpolate with;
            // the efficiency of the shortest graphite wavelength is carried on unchanged.
            w.qamrn_gr(1, k) = w.qabsgr[n - 1];
        else
            w.qamrn_gr(1, k) = interpolate_inverse(w.wabsgr, w.qabsgr, j, lambda);
    }
}

// Mass normalisation of the fluffy model: one gram of dust of composite grains of extra mass
// ratio x plus very small grains.
void fluffy_masses(State& s, Work& w, double x, double fsiac, double ice, double vacuum) {
    Parameter& p = s.par;
    const double small = p.abuvsg * 0.0024;
    const double norm = (1.0 + x) * 0.007608 + small;
    p.acmass = 0.0024 / norm;
    p.simass = 0.005208 / norm;
    p.vsgmass = small / norm;
    w.totmass = x * (p.acmass + p.simass) + p.acmass + p.simass + p.vsgmass;
    // The sum is 1 up to rounding; the same relative rounding difference as in the parameter
    // reader is accepted.
    if (!(std::fabs(w.totmass - 1.0) <= 1e-12)) {
        std::cout << fmt("(a40,1f7.2)", {"*** relative must be =1  but     totmass = ", w.totmass});
        bare_stop();
    }
    if (ice != 0.0) stop(" not checked yet");
    if (p.iblack != 1 && !(std::fabs(fsiac - p.simass / p.acmass) < kSiliconCarbonTolerance)) {
        std::cout << list_line({" Check fSiaC "})
                  << fmt("(1p5e10.2)", {fsiac, p.simass / p.acmass, p.simass, p.acmass, w.totmass});
        bare_stop();
    }
    // The porous grain: carbon and silicate at their material density plus the vacuum.
    const double vsi = p.simass / kMaterialDensity;
    const double vac = p.acmass / kMaterialDensity;
    const double vvac = vacuum / (1.0 - vacuum) * (vsi + vac);
    const double vporous = vsi + vac + vvac;
    w.rho_porous = (p.acmass + p.simass) / vporous;
    std::cout << list_line({"      In 1 gramm of dust there is: "})
              << list_line({"      totmass  [1gr-Dust]: acmass, simass, vsgmass, pahmass"})
              << fmt("(23x,1p4e10.2)", {p.acmass, p.simass, p.vsgmass, p.pahmass})
              << list_line({"      Volume fraction of: Vporous, Vac, VSi, Vvac "})
              << fmt("(23x,1p4e10.2)", {vporous, vac, vsi, vvac})
              << fmt("(a30, f7.2)", {"       Density of porous grain = ", w.rho_porous});
}

// Efficiencies fall off as 1/frequency beyond the X-ray energy a grain of radius a still
// absorbs fully; larger grains stay opaque to harder photons.
double xray_wavelength(double a) {
    double e = 10.0; // keV
    if (a <= 1e-7)
        e = static_cast<double>(0.1f);
    else if (a <= 5e-7)
        e = static_cast<double>(0.4f);
    else if (a <= 3e-6)
        e = 1.0;
    else if (a <= 1e-5)
        e = 2.0;
    else if (a <= 2e-5)
        e = 4.0;
    else if (a <= 1e-4)
        e = 7.0;
    else
        return 1.2400031607365794e-8;
    return kClight / (1e3 * e * kElectronVolt / kHplanck);
}

void xray_reduction(State& s, Work& w) {
    Parameter& p = s.par;
    if (!(p.welmrn(p.mm) <= 1e-6)) return; // the table does not reach the X-ray range
    for (int i = 1; i <= p.lr; ++i) {
        const double a = p.amrn(i);
        const double wx = xray_wavelength(a);
        const int ix = locat(p.welmrn.data(), p.mm, wx);
        if (i == 1)
            std::cout << list_line({" *** Reduction of abs efficiencies ~1/nu for wel < 136AA"})
                      << list_line({"  arad      w_mie      welmrn(iX)     iX "});
        if (ix < 1) continue; // the whole table lies shortward: nothing to reduce
        if (i == 1 || i == p.lr) std::cout << fmt("(3ES10.2E1, I11)", {a, wx, p.welmrn(ix), ix});
        for (int k = 1; k <= p.mm; ++k) {
            if (p.welmrn(k) <= p.welmrn(ix)) {
                const double f = p.welmrn(k) / p.welmrn(ix);
                w.qamrn_ac(i, k) *= f;
                w.qamrn_si(i, k) *= f;
            }
        }
    }
}

} // namespace

void read_gas_table(State& s) {
    Parameter& p = s.par;
    if (p.jgas != 1) return;
    std::cout << list_line({" ---------------------------------- "})
              << list_line({" Reading gas crosssection"})
              << list_line({" ---------------------------------- "});
    io::TextReader in("input/d.qGas");
    for (int i = 0; i < 4; ++i)
        in.read_line("a header line");
    std::array<double, 10> v{};
    for (int k = 1; k <= kNgas; ++k) {
        in.read_n(v.data(), 10);
        p.wel_gas(k) = v[0] * kMicronToCmSingle;
        p.k_gas(k) = v[9];
    }
}

void select_grain_model(State& s) {
    Parameter& p = s.par;
    if (p.input.model == 4 || p.input.model == 7) p.jmrn = 1;
    if (p.jmrn == 2) {
        std::cout << list_line({" reset jmrn=0 reading efficiencies form file d.q.aCSiGr"});
        p.jmrn = 0;
    }
    // The table's wavelengths and radii, as the parameter rules know them.
    if (const GrainModel* g = grain_model(p.jmrn)) {
        p.mm = g->wavelengths;
        p.lr = g->radii;
    }
    switch (p.jmrn) {
    case 0:
        std::cout << list_line({" ---------------------------------- "})
                  << list_line({" *** Staub eff. von d.q.aCSiGr"});
        break;
    case 1:
        std::cout << list_line({" --------------------------------- "})
                  << list_line({"  *** Fluffy grains  ***"})
                  << list_line({"  *** Staub eff. von  d.qXreal "});
        break;
    case 3:
        // The graphite table d.q.gra has no defined layout: nothing could be read from it.
        throw Stop(" jmrn=3 (graphite table d.q.gra) is not supported: use jmrn=0, 1 or 4", false,
                   1);
    case 4:
        std::cout << list_line({" ---------------------------------- "})
                  << list_line({"  *** Staub eff. von DustProp.out (one grain size)"});
        if (p.jpah != 0) stop(" ** requires interpolation of qamrn_gr ");
        break;
    default:
        throw Stop(" jmrn = " + std::to_string(p.jmrn) +
                       " is not a grain model (0: carbon-silicate, 1: fluffy, 2: as 0, "
                       "4: single-size table)",
                   false, 1);
    }
}

void allocate_tables(State& s, Work& w) {
    Parameter& p = s.par;
    allocate_once(p.amrn, p.lr, "amrn");
    allocate_once(p.welmrn, p.mm, "welmrn");
    allocate_once(p.frmrn, p.mm, "frmrn");
    allocate_once(p.fr3mrn, p.mm, "fr3mrn");
    allocate_once(p.dfrmrn, p.mm, "dfrmrn");
    allocate_once(p.k_abs_ac, p.mm, "k_abs_ac");
    allocate_once(p.k_sca_ac, p.mm, "k_sca_ac");
    allocate_once(p.g_ac_mrn, p.mm, "g_ac_mrn");
    allocate_once(p.k_abs_si, p.mm, "k_abs_si");
    allocate_once(p.k_sca_si, p.mm, "k_sca_si");
    allocate_once(p.g_si_mrn, p.mm, "g_si_mrn");
    allocate_once(p.qpah, p.mm, "qpah");
    allocate_once(p.k_abs_pah, p.mm, "k_abs_pah");
    for (RadiusTable* t :
         {&w.qamrn_ac, &w.qsmrn_ac, &w.gmrn_ac, &w.qamrn_si, &w.qsmrn_si, &w.gmrn_si, &w.qamrn_gr})
        t->allocate(p.lr, p.mm);
}

void read_carbon_silicate(State& s, Work& w, const std::string& path) {
    Parameter& p = s.par;
    io::TextReader in(path);
    check_counts(in, p.mm, p.lr);
    in.read_n(p.amrn.data(), p.lr);
    std::array<double, 11> v{};
    for (int i = 1; i <= p.lr; ++i) {
        for (int k = 1; k <= p.mm; ++k) {
            in.read_n(v.data(), 11);
            p.welmrn(k) = v[0];
            w.qamrn_ac(i, k) = v[2];
            w.qsmrn_ac(i, k) = v[3];
            w.gmrn_ac(i, k) = v[4];
            w.qamrn_si(i, k) = v[5];
            w.qsmrn_si(i, k) = v[6];
            w.gmrn_si(i, k) = v[7];
            w.qamrn_gr(i, k) = v[8];
        }
    }
    w.wabsgr.assign(p.welmrn.data(), p.welmrn.data() + p.mm);
    w.qabsgr.resize(static_cast<std::size_t>(p.mm));
    for (int k = 1; k <= p.mm; ++k)
        w.qabsgr[k - 1] = w.qamrn_gr(1, k);
    p.kvis = locat(w.wabsgr.data(), p.mm, kVisual);
    if (p.kvis < 1) stop(" the efficiency table does not reach 0.55 micrometres");
    std::cout << list_line(
        {" *** Test d.qXaCSiGr: wabsgr(kvis) = 0.55d-4 ?", p.welmrn(p.kvis), p.kvis});
}

void read_fluffy(State& s, Work& w) {
    Parameter& p = s.par;
    io::TextReader in("input/d.qXreal");
    check_counts(in, p.mm, p.lr);
    std::array<double, 7> m{};
    in.read_n(m.data(), 7);
    const double rhc = m[1], rhsi = m[2], x = m[5], fsiac = m[6];
    if (!(rhc == kMaterialDensity && rhsi == kMaterialDensity)) {
        std::cout << list_line({"rhc,rhsi in parameter file not the same as in d.q file"})
                  << list_line({" change rhc, rhsi accodringly"});
        bare_stop();
    }
    std::array<double, 4> vol{};
    in.read_n(vol.data(), 4);
    std::cout << list_line({"      relative Volumenanteile von : aC, Si, Eis, Vac, tot"})
              << fmt("(1x,5f10.2)",
                     {vol[0], vol[1], vol[2], vol[3], vol[0] + vol[1] + vol[2] + vol[3]});
    in.read_n(p.amrn.data(), p.lr);
    std::array<double, 5> v{};
    for (int i = 1; i <= p.lr; ++i) {
        for (int k = 1; k <= p.mm; ++k) {
            in.read_n(v.data(), 5);
            p.welmrn(k) = v[0];
            w.qamrn_ac(i, k) = v[2];
            w.qsmrn_ac(i, k) = v[3];
            w.gmrn_ac(i, k) = v[4];
            // The composite grain is held in the carbon arrays; silicate stays dark.
            w.gmrn_si(i, k) = 1.0;
        }
    }
    p.kvis = locat(p.welmrn.data(), p.mm, kVisual);
    if (p.kvis < 1) stop(" the efficiency table does not reach 0.55 micrometres");
    fluffy_masses(s, w, x, fsiac, vol[2], vol[3]);
    read_graphite_reference(w);
    interpolate_graphite(s, w);
}

void read_single_size(State& s, Work& w) {
    Parameter& p = s.par;
    io::TextReader in("input/DustProp.out");
    in.read_line("the header line");
    std::array<double, 8> v{};
    for (int k = 1; k <= p.mm; ++k) {
        in.read_n(v.data(), 8);
        p.welmrn(k) = v[1] * 1e-4;
        // The table gives the size-averaged opacities directly.
        p.k_abs_ac(k) = v[3];
        p.k_sca_ac(k) = v[4] * 1e-4 * v[2];
        p.g_ac_mrn(k) = v[5] * 0.001;
        p.g_si_mrn(k) = 1.0;
        w.gmrn_ac(1, k) = 1.0;
        w.gmrn_si(1, k) = 1.0;
    }
    // Needed by the black-grain option; the table itself has no visual reference line.
    p.kvis = locat(p.welmrn.data(), p.mm, kVisual);
    if (p.kvis < 1) stop(" the efficiency table does not reach 0.55 micrometres");
}

void prepare_efficiencies(State& s, Work& w) {
    Parameter& p = s.par;
    for (int k = 1; k <= p.mm; ++k) {
        p.frmrn(k) = kClight / p.welmrn(k);
        p.fr3mrn(k) = p.frmrn(k) * p.frmrn(k) * p.frmrn(k);
    }
    // Transport approximation: forward scattering by (1 - g) removes little from the beam,
    // so with isotropic re-scattering only the fraction (1 - g) counts.
    if (p.i_iso == 0) {
        for (std::size_t n = 0; n < w.qsmrn_ac.v.size(); ++n) {
            w.qsmrn_ac.v[n] *= 1.0 - w.gmrn_ac.v[n];
            w.qsmrn_si.v[n] *= 1.0 - w.gmrn_si.v[n];
        }
    }
    if (p.iblack == 1) {
        std::cout << list_line({"  ***   iblack=1  Q_sca = 0,  Qabs = 1   ***"});
        const double wvis = p.welmrn(p.kvis);
        for (int k = 1; k <= p.mm; ++k) {
            // Opaque up to 0.55 micrometres, then a 1/wavelength fall-off.
            const double q = p.welmrn(k) <= wvis ? 1.0 : wvis / p.welmrn(k);
            for (int i = 1; i <= p.lr; ++i) {
                w.qamrn_ac(i, k) = q;
                w.qamrn_si(i, k) = q;
                w.qsmrn_ac(i, k) = 0.0;
                w.qsmrn_si(i, k) = 0.0;
                w.gmrn_ac(i, k) = 1.0;
                w.gmrn_si(i, k) = 1.0;
            }
        }
    }
    const int mm = p.mm;
    p.dfrmrn(1) = (p.frmrn(2) - p.frmrn(1)) / 2.0;
    for (int k = 2; k < mm; ++k)
        p.dfrmrn(k) = (p.frmrn(k + 1) - p.frmrn(k - 1)) / 2.0;
    p.dfrmrn(mm) = (p.frmrn(mm) - p.frmrn(mm - 1)) / 2.0;
    if (p.jmrn != 4) xray_reduction(s, w);
}

double radius_or_zero(const Parameter& p, int i) {
    return (i >= 1 && i <= p.lr && p.amrn.allocated()) ? p.amrn(i) : 0.0;
}

} // namespace mc::optics
