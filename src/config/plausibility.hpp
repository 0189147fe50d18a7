// Values mc accepts but that are implausible by orders of magnitude for an AGN torus: most
// often a unit slip (parsec typed where cm are expected, cm where parsec are). A run goes on
// with them, and `mc --check-input` reports them, both with the same message: the value, what
// it implies and the likely slip.
#pragma once

#include "config/parameter_layout.hpp"

#include <string>
#include <vector>

namespace mc {

// Dust sublimation radius [cm] as mc estimates it for the console: 6.4e-8 sqrt(L / a) for a
// source of luminosity L [erg/s] and grains of radius a [cm] (silicate grains at about 1500 K).
double sublimation_radius(double lquelle, double grain_radius);

// Radius [cm] of the smallest silicate grain of the run, radius number lasi of the grain
// table of its grain model (read from the table's header); 0 when the table cannot be read or
// the grain model has no radius list (jmrn = 4).
double smallest_silicate_radius(const ParameterFileValues& v);

struct Implausible {
    std::string parameter; // its name in the layout: "rinner", "p(1)"
    std::string message;   // names the value, what it implies and the likely slip
};

// The implausible values of v (whose refusals must be empty); smallest_silicate [cm] as from
// smallest_silicate_radius (0: the inner radius is not compared with the sublimation radius).
std::vector<Implausible> implausible_values(const ParameterFileValues& v, double smallest_silicate);

} // namespace mc
