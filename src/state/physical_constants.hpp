// Physical and mathematical constants of the whole system, each defined once, in cgs units.
// Several values are the ones the model has always used (for example sigma = 5.669563e-5
// rather than the modern 5.670374e-5): the optical tables, the packet energy and the
// temperatures are consistent with these numbers, so they are kept as they are.
#pragma once

namespace mc {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kFourPi = 12.566370614359172;

inline constexpr double kClight = 2.997925e10;     // speed of light [cm/s]
inline constexpr double kHplanck = 6.6262e-27;     // Planck constant [erg s]
inline constexpr double kBoltzmann = 1.38062e-16;  // Boltzmann constant [erg/K]
inline constexpr double kSigmaSB = 5.669563e-5;    // Stefan-Boltzmann [erg cm^-2 s^-1 K^-4]
inline constexpr double kElectronVolt = 1.602e-12; // [erg]
inline constexpr double kProtonMass = 1.672e-24;   // [g], the mass of one nucleon of a PAH
inline constexpr double kJansky = 1e23;            // flux density in Jy of 1 erg s^-1 cm^-2 Hz^-1

// h/k [K s] and 2h/c^2 [erg s^3 cm^-2] as the Planck function uses them.
inline constexpr double kHoverK = 4.799438e-11;
inline constexpr double kTwoHoverC2 = 1.474528e-47;

} // namespace mc
