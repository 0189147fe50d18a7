// The layout of the parameter file input/mc.inp, defined once: which value lines follow each
// other, which values each holds (name, type, unit, meaning) and the label line written before
// it. The parameter reader, `mc --layout` (which the model-library tool reads), `mcprep
// example` and the test fixtures that write parameter files all walk this one table.
//
// The file alternates label lines (free text, read and discarded) with value lines (values
// separated by blanks or commas; text after the last value is ignored). One exception: after
// the line with the number n of model parameters come n lines of one model parameter each,
// p(1) .. p(n), without label lines between them.
#pragma once

#include "state/state.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mc {

// The values of input/mc.inp as the file gives them: before the parameter reader replaces dgw
// and router by multiples of rinner, scales the densities and converts the distance to cm.
struct ParameterFileValues {
    std::int32_t idim3 = 0, ibug = 0, iblack = 0;
    std::int32_t model = 0, npar = 0;
    std::array<double, kNpar> p{}; // p(1) .. p(22) at p[0] .. p[21]; zero beyond npar
    std::int32_t iquelle = 0;
    double lquelle = 0, tstar = 0, dist = 0;
    std::int32_t nzyk = 0;
    double dgw = 0, rinner = 0, router = 0, kugelsym = 0;
    std::int32_t nx = 0, ny = 0, nz = 0;
    std::int32_t lac = 0, lec = 0, lasi = 0, lesi = 0;
    std::int32_t jmrn = 0, i_iso = 0;
    std::int32_t jpah = 0, jvsg = 0, jgas = 0;
    double zcpah = 0, hydpah = 0, abupah = 0, abuvsg = 0;
    std::int32_t klump = 0, nklump = 0;
    std::int32_t old_random = 0, iter_luci = 0;

    double par(int i) const { return p[static_cast<std::size_t>(i - 1)]; } // p(i), 1-based
};

// What the reader does with a value.
enum class ValueUse {
    Read,     // taken as it is
    Replaced, // read, then replaced by mc (dgw and router follow from rinner)
    Count,    // the number of model-parameter lines that follow
};

using IntField = std::int32_t ParameterFileValues::*;
using RealField = double ParameterFileValues::*;

struct LayoutValue {
    std::string_view name;
    std::variant<IntField, RealField> field;
    std::string_view unit; // empty for a number without unit
    std::string_view meaning;
    ValueUse use = ValueUse::Read;
    bool integer() const { return std::holds_alternative<IntField>(field); }
};

// One value line and the label line before it.
struct LayoutLine {
    std::string_view label; // as `mcprep example` writes it; mc itself never reads it
    std::vector<LayoutValue> values;
    std::string names() const; // "iquelle lquelle tstar dist nzyk"
};

// The value lines in file order.
const std::vector<LayoutLine>& parameter_layout();
// Index in parameter_layout() of the line holding the number of model parameters: the model
// parameter lines follow it.
inline constexpr std::size_t kModelParameterCountLine = 2;

// Unit and meaning of the model parameters of density model 14 (p(1) .. p(9)); the others
// are not used by it.
struct ModelParameterInfo {
    std::string_view unit, meaning;
};
inline constexpr int kTorusParameters = 9;
const std::array<ModelParameterInfo, kTorusParameters>& torus_parameters();
// "p(4)"
std::string model_parameter_name(int i);

// The text of a parameter file in the layout: for each value line its label line, then the
// text `values` gives for it; after the count line, the n lines `model_parameter` gives for
// p(1) .. p(n).
std::string compose_parameter_file(const std::function<std::string(const LayoutLine&)>& values,
                                   int n, const std::function<std::string(int)>& model_parameter);

// The layout as `mc --layout` prints it: one tab-separated line per value in file order
// (value line number or "p" for a model-parameter line, name, type, unit, use, meaning) after
// comment lines that say how to read it.
std::vector<std::string> layout_table();

} // namespace mc
