// 1-based array views used by the simulation state. Indices follow the physics notation of
// the model (cell lp = 1..isumuw, wavelength j = 1..511, ...), and two- and three-dimensional
// arrays are stored with the first index varying fastest, the order the output files rely on.
#pragma once

#include "state/large_arrays.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mc {

// Fixed-capacity 1-based vector: a(1) .. a(N).
template <class T, std::size_t N> struct FixedArray {
    std::array<T, N> v{};
    T& operator()(std::size_t i) { return v[i - 1]; }
    const T& operator()(std::size_t i) const { return v[i - 1]; }
    T* data() { return v.data(); }
    const T* data() const { return v.data(); }
    static constexpr std::size_t size() { return N; }
    void fill(const T& value) { v.fill(value); }
};

// Fixed-capacity 1-based matrix a(i, j), i = 1..N1 fastest.
template <class T, std::size_t N1, std::size_t N2> struct FixedArray2 {
    std::array<T, N1 * N2> v{};
    T& operator()(std::size_t i, std::size_t j) { return v[(i - 1) + (j - 1) * N1]; }
    const T& operator()(std::size_t i, std::size_t j) const { return v[(i - 1) + (j - 1) * N1]; }
    T* data() { return v.data(); }
    const T* data() const { return v.data(); }
    static constexpr std::size_t size() { return N1 * N2; }
    void fill(const T& value) { v.fill(value); }
};

// Allocatable 1-based vector a(1) .. a(n), zero-initialised on allocation (a fresh block:
// no pass writes the zeros, see CellVector).
template <class T> struct Array1 {
    CellVector<T> v;
    void allocate(std::size_t n) { CellVector<T>(n).swap(v); }
    bool allocated() const { return !v.empty(); }
    std::size_t size() const { return v.size(); }
    T& operator()(std::size_t i) { return v[i - 1]; }
    const T& operator()(std::size_t i) const { return v[i - 1]; }
    T* data() { return v.data(); }
    const T* data() const { return v.data(); }
};

// Allocatable 1-based three-dimensional array a(i, j, k), i fastest.
template <class T> struct Array3 {
    CellVector<T> v;
    int n1 = 0, n2 = 0, n3 = 0;
    void allocate(int a, int b, int c) {
        n1 = a;
        n2 = b;
        n3 = c;
        CellVector<T>(static_cast<std::size_t>(a) * b * c).swap(v);
    }
    std::size_t index(int i, int j, int k) const {
        return static_cast<std::size_t>(i - 1) +
               static_cast<std::size_t>(n1) *
                   (static_cast<std::size_t>(j - 1) + static_cast<std::size_t>(n2) * (k - 1));
    }
    T& operator()(int i, int j, int k) { return v[index(i, j, k)]; }
    const T& operator()(int i, int j, int k) const { return v[index(i, j, k)]; }
};

} // namespace mc
