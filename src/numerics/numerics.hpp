// Small numerical routines shared by the optics set-up, the grid builder and the transport.
// Tables are 1-based: xx points at the first entry, xx[0] = xx(1). All routines are stateless
// and safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>

namespace mc {

// Bisection search: ascending table -> j with xx(j) < x <= xx(j+1); descending table ->
// j with xx(j) >= x > xx(j+1); 0 and n beyond the ends.
std::int32_t locat(const double* xx, std::int32_t n, double x);
// Index (1..n) of the table entry nearest to x; a tie keeps the bisection's entry.
std::int32_t nlocat(const double* xx, std::int32_t n, double x);
// Planck function B_nu(T) [erg s^-1 cm^-2 Hz^-1 sr^-1]; nu3 = nu^3.
double bpl(double nu, double nu3, double t);
// Temperature derivative of the Planck function.
double dbpldt(double nu, double nu3, double t);
// Root of f between x1 and x2 by bisection to accuracy xacc (at most 40 halvings).
double rtbis(const std::function<double(double)>& f, double x1, double x2, double xacc);
// Ascending in-place heapsort of a(1..n).
void asort(std::int32_t n, double* a);
// Index (1..511) of the largest a(i)+b(i); on ties the last index wins.
std::int32_t cmax(const double* a, const double* b);

} // namespace mc
