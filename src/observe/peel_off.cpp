#include "observe/peel_off.hpp"

#include "io/fortran_format.hpp"
#include "io/output_file.hpp"
#include "io/stop.hpp"
#include "source/source.hpp"
#include "state/physical_constants.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mc {

namespace {

// A side ray stops once exp(-tau) is below 1e-17: nothing it could still add matters.
constexpr double kTauStop = 40.0;
constexpr std::size_t kRows = kNfd + 1; // rows 1..511 (0 unused)

// A well-mixed 64-bit hash (splitmix64): the mirror image of an event from its number.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

bool source_light(int comp) {
    return comp == static_cast<int>(Light::Direct) || comp == static_cast<int>(Light::Scattered);
}

// Henyey-Greenstein probability per steradian of the deflection with cosine mu.
double henyey_greenstein(double g, double mu) {
    const double d = 1.0 + g * g - 2.0 * g * mu;
    return (1.0 - g * g) / (kFourPi * d * std::sqrt(d));
}

} // namespace

// One thread's sums. cur holds the contributions of the packet being traced (touched lists
// its non-zero entries); they move into sum and sq when the next packet starts. The image
// pixels are summed the same way (img_cur, img_touched into img and img_sq), so that a pixel's
// error counts the contributions of one packet together, as the SED rows' errors do: two
// events of one packet seen in the same pixel are one sample, not two.
struct alignas(64) PeelOff::ThreadSums {
    std::vector<double> sum, sq, cur;
    std::vector<double> img, img_sq, img_cur; // image sums [erg/s/Hz per pixel] and squares
    std::vector<double> prob; // re-emission probabilities of the dust rows (work space)
    std::vector<std::size_t> touched, img_touched;
    std::array<std::int64_t, kNf + 1> started_bin{}; // packets started per source bin
    std::array<double, kNf + 1>
        launched{};           // source launches [weighted packets] not yet in the direct light
    std::int64_t started = 0; // all packets started
    std::uint64_t events = 0; // events peeled off (the image choice)
    PeelFigures fig;
    std::uint64_t tid; // the thread's number
    ThreadSums(std::size_t n, int thread)
        : sum(n), sq(n), cur(n), prob(kRows), tid(static_cast<std::uint64_t>(thread)) {}
    void flush() {
        for (std::size_t i : touched) {
            sum[i] += cur[i];
            sq[i] += cur[i] * cur[i];
            cur[i] = 0;
        }
        touched.clear();
        for (std::size_t i : img_touched) {
            img[i] += img_cur[i];
            img_sq[i] += img_cur[i] * img_cur[i];
            img_cur[i] = 0;
        }
        img_touched.clear();
    }
    void add(std::size_t i, double w) { // w > 0
        if (cur[i] == 0) touched.push_back(i);
        cur[i] += w;
    }
    void add_image(std::size_t i, double v) { // v > 0
        if (img_cur[i] == 0) img_touched.push_back(i);
        img_cur[i] += v;
    }
};

PeelModel peel_model(const Parameter& p) {
    return PeelModel{p, p, p, p, p, p};
}

PeelOff::PeelOff(const PeelModel& m, std::vector<Observer> observers, int nthreads,
                 MirrorImages images, Reemission reemission)
    : m_(m), obs_(std::move(observers)), mode_(m.grid.octant() ? images : MirrorImages::All),
      spectrum_(reemission == Reemission::Spectrum) {
    const int nimg = m_.grid.octant() ? 8 : 1;
    for (const Observer& o : obs_) {
        const Vec3 k = o.direction();
        std::vector<Vec3> img;
        for (int s = 0; s < nimg; ++s)
            img.push_back({(s & 1) ? -k[0] : k[0], (s & 2) ? -k[1] : k[1], (s & 4) ? -k[2] : k[2]});
        images_.push_back(std::move(img));
    }
    prepare_images();
    prepare_dust_radius();
    const std::size_t n = obs_.size() * kComponents * kRows;
    for (int t = 0; t < std::max(1, nthreads); ++t) {
        threads_.push_back(std::make_unique<ThreadSums>(n, t));
        ThreadSums& sums = *threads_.back();
        sums.img.assign(img_size_, 0.0);
        sums.img_sq.assign(img_size_, 0.0);
        sums.img_cur.assign(img_size_, 0.0);
    }
    direct_.assign(obs_.size() * kRows, 0.0);
    direct_light_.assign(obs_.size() * kRows, 0.0);
    prepare_source_spectrum();
}

PeelOff::~PeelOff() = default;

// Whether dust row l is the wavelength of a source bin.
bool PeelOff::source_row(std::int32_t l) const {
    for (std::int32_t k = 1; k <= kNf; ++k)
        if (m_.dust.jd(k) == l) return true;
    return false;
}

// Each image wavelength goes to the nearest point of the dust grid; one outside the grid is
// refused with the observers file's line.
void PeelOff::prepare_images() {
    const Grid& g = m_.grid;
    const double ext =
        std::sqrt(static_cast<double>(g.nx) * g.nx + static_cast<double>(g.ny) * g.ny +
                  static_cast<double>(g.nz) * g.nz) *
        g.dgw;
    for (const Observer& o : obs_) {
        std::vector<int> slot(kRows, -1);
        std::vector<std::int32_t> rows;
        const ObserverImage& im = o.image;
        for (std::size_t w = 0; w < im.wavelengths.size(); ++w) {
            const double lam = im.wavelengths[w];
            if (lam > m_.dust.welmud(1) || lam < m_.dust.welmud(kNfd))
                throw InputError(std::string(kObserversFile) + ", line " + std::to_string(o.line) +
                                 ": lambda = " + std::to_string(lam) +
                                 " um is outside the dust wavelength grid " +
                                 std::to_string(m_.dust.welmud(kNfd)) + ".." +
                                 std::to_string(m_.dust.welmud(1)) + " um");
            auto off = [&](std::int32_t l) { return std::fabs(std::log(m_.dust.welmud(l) / lam)); };
            std::int32_t best = 1;
            for (std::int32_t l = 2; l <= kNfd; ++l)
                if (off(l) < off(best)) best = l;
            // Scattered source light exists only at the source bins' wavelengths: a source bin
            // within 3 % is preferred, so that the image shows it beside the source.
            for (std::int32_t k = 1; k <= kNf; ++k) {
                const std::int32_t l = m_.dust.jd(k);
                if (l >= 1 && l <= kNfd && off(l) < 0.03 &&
                    (off(best) >= 0.03 || !source_row(best)))
                    best = l;
            }
            // Two wavelengths on one dust row share its light: the later plane copies the
            // first one's when the cube is made.
            if (slot[static_cast<std::size_t>(best)] < 0)
                slot[static_cast<std::size_t>(best)] = static_cast<int>(w);
            rows.push_back(best);
        }
        slot_.push_back(std::move(slot));
        plane_row_.push_back(std::move(rows));
        img_offset_.push_back(img_size_);
        img_size_ += im.wavelengths.size() * static_cast<std::size_t>(im.pixels) * im.pixels;
        axes_.push_back(o.sky_axes());
        // The full extent: the model's diameter (the octant's grid is one eighth of the model).
        fov_.push_back(im.fov > 0 ? im.fov : (g.octant() ? 2.0 : 1.0) * ext);
    }
}

// Index in an observer's image sums of the pixel of the sky position of r (relative to the
// source) in the slice of dust row `row`; -1 when the observer does not image that wavelength
// or r lies outside the field.
std::ptrdiff_t PeelOff::pixel(std::size_t o, std::int32_t row, const Vec3& r) const {
    const int slot = slot_[o][static_cast<std::size_t>(row)];
    if (slot < 0) return -1;
    const int n = obs_[o].image.pixels;
    const auto& e = axes_[o];
    const double x = r[0] * e[0][0] + r[1] * e[0][1] + r[2] * e[0][2];
    const double y = r[0] * e[1][0] + r[1] * e[1][1] + r[2] * e[1][2];
    const double ix = std::floor((x / fov_[o] + 0.5) * n), iy = std::floor((y / fov_[o] + 0.5) * n);
    if (ix < 0 || iy < 0 || ix >= n || iy >= n) return -1;
    return static_cast<std::ptrdiff_t>(
        (static_cast<std::size_t>(slot) * n + static_cast<std::size_t>(iy)) * n +
        static_cast<std::size_t>(ix));
}

// Adds v [erg/s/Hz] to the pixel of the sky position of r (relative to the source) in the
// image slice of dust row `row`, when the observer images that wavelength.
void PeelOff::add_pixel(ThreadSums& t, std::size_t o, std::int32_t row, const Vec3& r,
                        double v) const {
    const std::ptrdiff_t i = pixel(o, row, r);
    if (i >= 0 && v > 0) t.add_image(img_offset_[o] + static_cast<std::size_t>(i), v);
}

std::size_t PeelOff::index(std::size_t o, int comp, std::int32_t row) const {
    return (o * kComponents + static_cast<std::size_t>(comp)) * kRows +
           static_cast<std::size_t>(row);
}

PeelOff::ThreadSums& PeelOff::sums(int tid) {
    if (tid < 0 || static_cast<std::size_t>(tid) >= threads_.size())
        throw Stop("observers: thread " + std::to_string(tid) + " beyond the " +
                   std::to_string(threads_.size()) + " prepared");
    return *threads_[static_cast<std::size_t>(tid)];
}

// The radius around the source that holds every dusty cell whole. Side rays end where they
// leave it: the corners of the grid beyond a spherical model's outer radius hold no dust but
// would cost a third of a ray's cells. In octant mode the mirror images of a straight ray keep
// its distance from the mirror planes' corner, so that corner must be the source; otherwise
// no bound is used.
void PeelOff::prepare_dust_radius() {
    const Grid& g = m_.grid;
    const Vec3 src{g.xorg, g.yorg, g.zorg};
    dust_radius_ = std::numeric_limits<double>::infinity();
    if (g.octant() && (src[0] != 0 || src[1] != 0 || src[2] != 0)) return;
    double r = 0;
    const CellFields& c = m_.cells;
    g.for_each_cell([&](const CellLocation& at, const CellBox& b) {
        if (c.dicht(at.lp) == 0) return;
        const double dx = b.centre[0] - src[0], dy = b.centre[1] - src[1],
                     dz = b.centre[2] - src[2];
        r = std::max(r, std::sqrt(dx * dx + dy * dy + dz * dz) + 0.8660254037844387 * b.edge);
    });
    dust_radius_ = r * (1 + 1e-9);
}

// Column densities from p along u to the boundary, or until the depth at the extinction `stop`
// exceeds kTauStop, or until the ray leaves the sphere that holds all dust. tau_v: the visual
// depth the packet has travelled already (the gas takes packets only beyond a visual depth of
// 1).
PeelOff::Columns PeelOff::ray_columns(ThreadSums& t, const Vec3& p, const Vec3& u, double tau_v,
                                      const Extinction& stop) const {
    const CellFields& c = m_.cells;
    // Path length to the far point where the ray's line leaves the dust sphere (0 when the
    // line misses it: then only its first cell is looked at, which holds no dust either).
    const Vec3 q{p[0] - m_.grid.xorg, p[1] - m_.grid.yorg, p[2] - m_.grid.zorg};
    const double qu = q[0] * u[0] + q[1] * u[1] + q[2] * u[2];
    const double disc =
        qu * qu - (q[0] * q[0] + q[1] * q[1] + q[2] * q[2]) + dust_radius_ * dust_radius_;
    const double s_exit = disc > 0 ? std::max(0.0, -qu + std::sqrt(disc)) : 0.0;
    double s = 0;
    Columns n;
    if (!pah_opacity_ && m_.sw.jgas != 1) {
        // Grains only (the common case): one sum.
        const double nmax = kTauStop / stop.dust;
        // The densities of the cells ahead are fetched while this one is added.
        const auto fetch = [&c](std::int32_t l) { __builtin_prefetch(&c.dicht(l)); };
        t.fig.cells += m_.grid.march(p, u, fetch, [&](std::int32_t l, double len) {
            n.dust += c.dicht(l) * len;
            s += len;
            return n.dust < nmax && s < s_exit;
        });
    } else {
        const DustOptics& o = m_.optics;
        const double kvd = o.c_ext_si(o.ivisd) + o.c_ext_ac(o.ivisd);
        const double kvp = pah_opacity_ ? o.c_abs_pah(o.ivisd) : 0.0;
        double tv = tau_v;
        const bool pah_opacity = pah_opacity_;
        const auto fetch = [&c, pah_opacity](std::int32_t l) {
            __builtin_prefetch(&c.dicht(l));
            if (pah_opacity) __builtin_prefetch(&c.inopah(l));
        };
        t.fig.cells += m_.grid.march(p, u, fetch, [&](std::int32_t l, double len) {
            s += len;
            const double rho = c.dicht(l);
            if (rho == 0) return s < s_exit;
            const bool pah = pah_opacity_ && c.inopah(l) == 0;
            const double col = rho * len;
            n.dust += col;
            if (pah) n.pah += col;
            tv += (kvd + (pah ? kvp : 0.0)) * col;
            if (tv >= 1.0) n.gas += col;
            return stop.tau(n) < kTauStop && s < s_exit;
        });
    }
    ++t.fig.rays;
    return n;
}

// Extinction depth at dust index jf from p along u to the boundary.
double PeelOff::ray_depth(ThreadSums& t, const Vec3& p, const Vec3& u, std::int32_t jf,
                          double tau_v) const {
    const Extinction& e = ext_[static_cast<std::size_t>(jf)];
    return e.tau(ray_columns(t, p, u, tau_v, e));
}

// The extinction of every dust row in the coming transport (the PAH switch changes it).
void PeelOff::prepare_extinction() {
    const DustOptics& o = m_.optics;
    ext_.assign(kRows, Extinction{});
    ext_min_ = Extinction{};
    for (std::int32_t j = 1; j <= kNfd; ++j) {
        Extinction& e = ext_[static_cast<std::size_t>(j)];
        e.dust = o.c_ext_si(j) + o.c_ext_ac(j);
        e.pah = pah_opacity_ ? o.c_abs_pah(j) : 0.0;
        e.gas = m_.sw.jgas == 1 ? o.c_gas(j) : 0.0;
        if (j == 1) ext_min_ = e;
        ext_min_.dust = std::min(ext_min_.dust, e.dust);
        ext_min_.pah = std::min(ext_min_.pah, e.pah);
        ext_min_.gas = std::min(ext_min_.gas, e.gas);
    }
}

// The source's rays are the same for every source packet: one march per observer and image
// gives their columns, from which the depths at every wavelength follow, once per transport.
void PeelOff::prepare_direct() {
    const Vec3 src{m_.grid.xorg, m_.grid.yorg, m_.grid.zorg};
    ThreadSums& t = *threads_[0];
    std::fill(direct_.begin(), direct_.end(), 0.0);
    for (std::size_t o = 0; o < obs_.size(); ++o)
        for (const Vec3& k : images_[o]) {
            const Columns n = ray_columns(t, src, k, 0.0, ext_min_);
            for (std::int32_t jf = 1; jf <= kNfd; ++jf)
                direct_[o * kRows + static_cast<std::size_t>(jf)] +=
                    std::exp(-ext_[static_cast<std::size_t>(jf)].tau(n)) / kFourPi;
        }
}

// The source's spectrum on the dust rows, and the bin each row's frequency belongs to.
void PeelOff::prepare_source_spectrum() {
    lnu_.assign(kRows, 0.0);
    bin_of_row_.assign(kRows, 0);
    for (std::int32_t l = 1; l <= kNfd; ++l) {
        lnu_[static_cast<std::size_t>(l)] = source_lnu(m_.source, m_.dust.fd(l));
        bin_of_row_[static_cast<std::size_t>(l)] = source_bin_of(m_.source, m_.dust.fd(l));
    }
}

// Serial, between transports and at the end: the direct light of the source packets launched
// since the last call, with the depths of the transport they were launched in. A packet of a
// bin stands for its share epak of the luminosity per image; the bin's L_nu follows from the
// spectrum: per image and row, L_nu (launched epak kNf / lquelle) exp(-tau) / 4pi.
void PeelOff::add_direct_light() {
    std::array<double, kNf + 1> launched{};
    bool any = false;
    for (auto& t : threads_)
        for (std::size_t k = 1; k <= kNf; ++k) {
            launched[k] += t->launched[k];
            any = any || t->launched[k] > 0;
            t->launched[k] = 0;
        }
    if (!any || m_.source.lquelle <= 0) return;
    const double per_packet = m_.source.epak * kNf / m_.source.lquelle;
    for (std::size_t o = 0; o < obs_.size(); ++o)
        for (std::size_t l = 1; l < kRows; ++l) {
            const auto k = static_cast<std::size_t>(bin_of_row_[l]);
            const double share = per_packet * launched[k];
            direct_light_[o * kRows + l] += share * lnu_[l] * direct_[o * kRows + l];
        }
}

void PeelOff::begin_transport(bool pah_opacity) {
    add_direct_light();
    pah_opacity_ = pah_opacity;
    prepare_extinction();
    prepare_direct();
}

void PeelOff::start_packet(ThreadSums& t, const Packet& pk) {
    t.flush();
    ++t.started;
    if (pk.ifr >= 1 && pk.ifr <= kNf) ++t.started_bin[static_cast<std::size_t>(pk.ifr)];
}

// Adds to every observer the packet's energy times phase(k) exp(-tau) summed over the images.
template <class Phase> void PeelOff::peel(ThreadSums& t, const Packet& pk, Phase&& phase) {
    const int comp = static_cast<int>(pk.light);
    const std::int32_t row = source_light(comp) ? pk.ifr : pk.jf;
    if (row < 1 || row > (source_light(comp) ? kNf : kNfd)) return;
    // One image for all observers of this event: its choice must not depend on the observer.
    const bool one = mode_ == MirrorImages::OnePerEvent;
    const std::size_t pick = one ? mix(t.events ^ (t.tid << 48)) & 7 : 0;
    ++t.events;
    const bool src = source_light(comp);
    const std::int32_t l = src ? m_.dust.jd(row) : row;
    const double dnu = src ? m_.source.dfr(row) : m_.dust.dfd(row);
    const Vec3 r{pk.p()[0] - m_.grid.xorg, pk.p()[1] - m_.grid.yorg, pk.p()[2] - m_.grid.zorg};
    const double energy = m_.source.epak * pk.weight;
    const double weight = energy * (one ? 8.0 : 1.0);
    for (std::size_t o = 0; o < obs_.size(); ++o) {
        double w = 0;
        const std::size_t first = one ? pick : 0, last = one ? pick + 1 : images_[o].size();
        for (std::size_t s = first; s < last; ++s) {
            const Vec3& k = images_[o][s];
            const double pr = phase(k);
            if (pr <= 0) continue;
            const double c = pr * std::exp(-ray_depth(t, pk.p(), k, pk.jf, pk.tau_v));
            w += c;
            // Image s of the event sits at the mirrored position.
            if (l >= 1 && l <= kNfd && c > 0)
                add_pixel(t, o, l,
                          {(s & 1) ? -r[0] : r[0], (s & 2) ? -r[1] : r[1], (s & 4) ? -r[2] : r[2]},
                          weight * c / dnu);
        }
        if (one) w *= 8.0;
        if (w > 0) t.add(index(o, comp, row), energy * w);
    }
}

// An isotropic emission whose wavelength was drawn from the row probabilities prob[1..kNfd]:
// every dust row with its probability, the depths of all rows from one march per observer
// (and image).
void PeelOff::peel_spectrum(ThreadSums& t, const Packet& pk, const double* prob) {
    const int comp = static_cast<int>(pk.light);
    std::int32_t first_row = kNfd + 1, last_row = 0;
    for (std::int32_t j = 1; j <= kNfd; ++j)
        if (prob[j] > 0) {
            first_row = std::min(first_row, j);
            last_row = j;
        }
    const bool one = mode_ == MirrorImages::OnePerEvent;
    const std::size_t pick = one ? mix(t.events ^ (t.tid << 48)) & 7 : 0;
    ++t.events;
    const Vec3 r{pk.p()[0] - m_.grid.xorg, pk.p()[1] - m_.grid.yorg, pk.p()[2] - m_.grid.zorg};
    // Energy per steradian of isotropic emission, per image.
    const double weight = m_.source.epak * pk.weight * (one ? 8.0 : 1.0) / kFourPi;
    for (std::size_t o = 0; o < obs_.size(); ++o) {
        const std::size_t first = one ? pick : 0, last = one ? pick + 1 : images_[o].size();
        for (std::size_t s = first; s < last; ++s) {
            const Columns n = ray_columns(t, pk.p(), images_[o][s], pk.tau_v, ext_min_);
            const Vec3 ri{(s & 1) ? -r[0] : r[0], (s & 2) ? -r[1] : r[1], (s & 4) ? -r[2] : r[2]};
            for (std::int32_t j = first_row; j <= last_row; ++j) {
                const double pj = prob[j];
                if (pj <= 0) continue;
                const double tau = ext_[static_cast<std::size_t>(j)].tau(n);
                if (tau >= kTauStop) continue;
                const double w = weight * pj * std::exp(-tau);
                if (w <= 0) continue;
                t.add(index(o, comp, j), w);
                add_pixel(t, o, j, ri, w / m_.dust.dfd(j));
            }
        }
    }
}

// The source's direct light is added per transport (add_direct_light); a launch only counts
// (its weight: the observing pass launches fewer source packets of larger weight).
void PeelOff::source_emission(int tid, const Packet& pk, bool directed) {
    ThreadSums& t = sums(tid);
    start_packet(t, pk);
    // A directed launch (the PAH pass sends the light a destroyed cell absorbed on toward it)
    // is no emission of the source: that light was counted when the source emitted it.
    if (directed || pk.ifr < 1 || pk.ifr > kNf) return;
    t.launched[static_cast<std::size_t>(pk.ifr)] += pk.weight;
}

void PeelOff::scattering(int tid, const Packet& pk, const Scattering& how) {
    if (how.isotropic) return peel(sums(tid), pk, [](const Vec3&) { return 1.0 / kFourPi; });
    const Vec3& u = how.u_in;
    peel(sums(tid), pk, [&](const Vec3& k) {
        if (std::fabs(how.g) < kGIso) return 1.0 / kFourPi;
        return henyey_greenstein(how.g, u[0] * k[0] + u[1] * k[1] + u[2] * k[2]);
    });
}

void PeelOff::reemission(int tid, const Packet& pk) {
    if (spectrum_ && pk.emitted_known) {
        ThreadSums& t = sums(tid);
        reemission_probabilities(m_.optics, pk.emitted, t.prob.data());
        return peel_spectrum(t, pk, t.prob.data());
    }
    peel(sums(tid), pk, [](const Vec3&) { return 1.0 / kFourPi; });
}

// A walk ends in an isotropic re-emission at the walked cell's new temperature.
void PeelOff::walk_exit(int tid, const Packet& pk) {
    reemission(tid, pk);
}

void PeelOff::pah_reemission(int tid, const Packet& pk) {
    ThreadSums& t = sums(tid);
    start_packet(t, pk);
    peel(t, pk, [](const Vec3&) { return 1.0 / kFourPi; });
}

void PeelOff::emission(int tid, const Packet& pk, const double* prob) {
    ThreadSums& t = sums(tid);
    start_packet(t, pk);
    peel_spectrum(t, pk, prob);
}

PeelFigures PeelOff::figures() const {
    PeelFigures f;
    for (const auto& t : threads_) {
        f.rays += t->fig.rays;
        f.cells += t->fig.cells;
    }
    return f;
}

namespace {

// Fills the rows between source bins of the scattered source light by log-log interpolation
// of F (and linear interpolation of the relative error in log lambda), as the binned SEDs do;
// marks them 2.
void interpolate_source_rows(ObserverSed& s, const DustGrid& d) {
    std::vector<std::int32_t> rows;
    for (std::int32_t l = 1; l <= kNfd; ++l)
        if (s.source_row[static_cast<std::size_t>(l)] == 1) rows.push_back(l);
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        const std::int32_t a = std::min(rows[i], rows[i + 1]), b = std::max(rows[i], rows[i + 1]);
        const double xa = std::log(d.welmud(a)), xb = std::log(d.welmud(b));
        for (std::int32_t l = a + 1; l < b; ++l) {
            const double f = (std::log(d.welmud(l)) - xa) / (xb - xa);
            const auto L = static_cast<std::size_t>(l);
            s.source_row[L] = 2;
            for (int c : {static_cast<int>(Light::Scattered)}) {
                const double fa = s.flux[c][static_cast<std::size_t>(a)];
                const double fb = s.flux[c][static_cast<std::size_t>(b)];
                if (fa <= 0 || fb <= 0) continue;
                const double ra = s.error[c][static_cast<std::size_t>(a)] / fa;
                const double rb = s.error[c][static_cast<std::size_t>(b)] / fb;
                s.flux[c][L] = std::exp(std::log(fa) + f * (std::log(fb) - std::log(fa)));
                s.error[c][L] = s.flux[c][L] * (ra + f * (rb - ra));
            }
        }
    }
}

} // namespace

std::vector<ObserverSed> PeelOff::finish() {
    add_direct_light();
    std::vector<double> sum(threads_[0]->sum.size()), sq(sum.size());
    std::array<std::int64_t, kNf + 1> nbin{};
    std::int64_t nall = 0;
    for (auto& t : threads_) {
        t->flush();
        for (std::size_t i = 0; i < sum.size(); ++i) {
            sum[i] += t->sum[i];
            sq[i] += t->sq[i];
        }
        for (std::size_t k = 0; k < nbin.size(); ++k)
            nbin[k] += t->started_bin[k];
        nall += t->started;
    }
    const double d = m_.source.dist;
    const double to_jy = kJansky / (d * d);
    std::vector<ObserverSed> out;
    for (std::size_t o = 0; o < obs_.size(); ++o) {
        ObserverSed s;
        s.observer = obs_[o];
        s.source_row.assign(kRows, 0);
        s.lambda.assign(kRows, 0.0);
        for (std::int32_t l = 1; l <= kNfd; ++l)
            s.lambda[static_cast<std::size_t>(l)] = m_.dust.welmud(l);
        for (int c = 0; c < kComponents; ++c) {
            s.flux[c].assign(kRows, 0.0);
            s.error[c].assign(kRows, 0.0);
            if (c == static_cast<int>(Light::Direct)) {
                for (std::size_t l = 1; l < kRows; ++l)
                    s.flux[c][l] = to_jy * direct_light_[o * kRows + l];
                continue;
            }
            const bool src = source_light(c);
            for (std::int32_t r = 1; r <= (src ? kNf : kNfd); ++r) {
                const std::size_t i = index(o, c, r);
                const std::int32_t l = src ? m_.dust.jd(r) : r;
                if (l < 1 || l > kNfd) continue;
                const double n =
                    static_cast<double>(src ? nbin[static_cast<std::size_t>(r)] : nall);
                const double var = n > 0 ? std::max(0.0, sq[i] - sum[i] * sum[i] / n) : sq[i];
                const double dnu = src ? m_.source.dfr(r) : m_.dust.dfd(r);
                const auto L = static_cast<std::size_t>(l);
                s.flux[c][L] += to_jy * sum[i] / dnu;
                s.error[c][L] = std::hypot(s.error[c][L], to_jy * std::sqrt(var) / dnu);
                if (src) s.source_row[L] = 1;
            }
        }
        interpolate_source_rows(s, m_.dust);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<ObserverImageCube> PeelOff::images() {
    add_direct_light();
    double nall = 0;
    for (auto& t : threads_) {
        t->flush();
        nall += static_cast<double>(t->started);
    }
    const double d = m_.source.dist;
    const double to_jy = kJansky / (d * d);
    std::vector<ObserverImageCube> out;
    for (std::size_t o = 0; o < obs_.size(); ++o) {
        const ObserverImage& im = obs_[o].image;
        if (im.pixels <= 0 || im.wavelengths.empty()) continue;
        ObserverImageCube c;
        c.observer = obs_[o];
        c.number = static_cast<int>(o) + 1;
        c.pixels = im.pixels;
        c.fov = fov_[o];
        const std::size_t plane = static_cast<std::size_t>(im.pixels) * im.pixels;
        c.wavelengths.assign(im.wavelengths.size(), 0.0);
        c.data.assign(im.wavelengths.size() * plane, 0.0);
        c.error.assign(c.data.size(), 0.0);
        for (std::size_t w = 0; w < im.wavelengths.size(); ++w) {
            const std::int32_t row = plane_row_[o][w];
            c.wavelengths[w] = m_.dust.welmud(row);
            // The sums of the row live in the plane of its first wavelength.
            const auto from = static_cast<std::size_t>(slot_[o][static_cast<std::size_t>(row)]);
            for (const auto& t : threads_)
                for (std::size_t i = 0; i < plane; ++i) {
                    c.data[w * plane + i] += t->img[img_offset_[o] + from * plane + i];
                    c.error[w * plane + i] += t->img_sq[img_offset_[o] + from * plane + i];
                }
            // The variance of a sum of n packets' contributions x: sum x^2 - (sum x)^2 / n,
            // with n all packets started (most add nothing to a pixel). The source's direct
            // light below is exact and adds none.
            for (std::size_t i = w * plane; i < (w + 1) * plane; ++i) {
                const double var = nall > 0 ? c.error[i] - c.data[i] * c.data[i] / nall : 0.0;
                c.error[i] = std::sqrt(std::max(0.0, var));
            }
            // The source is a point: its direct light lands in its own pixel of every plane.
            if (const std::ptrdiff_t i = pixel(o, row, {0, 0, 0}); i >= 0)
                c.data[w * plane + static_cast<std::size_t>(i) - from * plane] +=
                    direct_light_[o * kRows + static_cast<std::size_t>(row)];
        }
        for (double& v : c.data)
            v *= to_jy;
        for (double& v : c.error)
            v *= to_jy;
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<double> ObserverSed::total() const {
    std::vector<double> t(flux[0].size(), 0.0);
    for (const auto& f : flux)
        for (std::size_t l = 0; l < t.size(); ++l)
            t[l] += f[l];
    return t;
}

std::vector<double> ObserverSed::total_error() const {
    std::vector<double> t(error[0].size(), 0.0);
    for (const auto& e : error)
        for (std::size_t l = 0; l < t.size(); ++l)
            t[l] += e[l] * e[l];
    for (double& v : t)
        v = std::sqrt(v);
    return t;
}

namespace {

// A value as the table holds it: subnormal magnitudes (below the smallest normal double, about
// 2.2e-308) are noise of a few packets' worth of nothing and would read back as overflows in
// some readers, so they are written as 0.
double tabulated(double v) {
    return std::fabs(v) < std::numeric_limits<double>::min() ? 0.0 : v;
}

// The header of an observer SED file: first the column names (a commented header line that
// table readers such as astropy.io.ascii take for the names), then their units, then the
// observer and what the columns hold.
std::string observer_sed_header(const ObserverSed& s, double distance) {
    std::string h;
    for (const char* line :
         {"# lambda       total        sig_total    direct       sig_direct   scattered    "
          "sig_scat     dust         sig_dust     pah          sig_pah      src",
          "# [um]         [Jy]         [Jy]         [Jy]         [Jy]         [Jy]         "
          "[Jy]         [Jy]         [Jy]         [Jy]         [Jy]         [-]",
          "# Observer SED (peel-off estimator)"})
        h += io::fmt("(a)", {line});
    h += io::fmt("(a,f9.4,a,f9.4,a)",
                 {"# theta = ", s.observer.theta, " deg (from the z axis), phi = ", s.observer.phi,
                  " deg (from the x axis)"});
    h += io::fmt("(a,1pe12.5,a)", {"# distance = ", distance, " cm"});
    for (const char* line :
         {"# lambda: wavelength [um]; total .. sig_pah: F_nu [Jy] at that distance; sig_*: "
          "Monte Carlo error (1 sigma) of the column before",
          "# total = direct + scattered + dust + pah; sig_total: their errors added in "
          "quadrature",
          "# direct: source light along the line of sight, the source spectrum times "
          "exp(-tau), on every row",
          "# scattered: source light scattered toward the observer; dust: grain emission; pah: "
          "PAH emission (each with its scatterings)",
          "# src: scattered light on 1 a source bin's wavelength, 2 interpolated between the "
          "neighbouring bins, 0 none"})
        h += io::fmt("(a)", {line});
    return h;
}

} // namespace

void write_observer_seds(const std::string& folder, const std::vector<ObserverSed>& seds,
                         double distance) {
    const io::Format row("(1p11e13.5, i4)", io::Layout::Readable);
    for (std::size_t n = 0; n < seds.size(); ++n) {
        const ObserverSed& s = seds[n];
        io::OutputFile file(folder + "/observer_" + std::to_string(n + 1) + ".sed");
        file << observer_sed_header(s, distance);
        const std::vector<double> tot = s.total(), terr = s.total_error();
        std::string text;
        for (std::size_t l = 1; l < kRows; ++l) {
            text.clear();
            std::vector<io::FArg> v{tabulated(s.lambda[l]), tabulated(tot[l]), tabulated(terr[l])};
            for (int c = 0; c < kComponents; ++c) {
                v.emplace_back(tabulated(s.flux[c][l]));
                v.emplace_back(tabulated(s.error[c][l]));
            }
            v.emplace_back(static_cast<int>(s.source_row[l]));
            row.append(text, v);
            file << text;
        }
        file.commit();
    }
}

} // namespace mc
