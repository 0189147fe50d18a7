// mc: Monte Carlo radiative transfer through a clumpy dusty torus. Runs in the current
// working directory; its whole configuration is input/mc.inp and the tables in input/.
// Without arguments it runs the model (--no-random-walk: the same run with the random walk
// off); the other options only look (check the inputs, print the parameter file's layout, the
// version, the usage) and never write a file.
#include "config/check_input.hpp"
#include "config/parameter_layout.hpp"
#include "driver/driver.hpp"
#include "io/code_version.hpp"
#include "io/fortran_format.hpp"
#include "io/stop.hpp"

#include <omp.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kUsage[] = {
    "usage: mc                            run the model of input/mc.inp in this directory",
    "       mc --no-random-walk           run the model without the random walk: every packet",
    "                                     crosses thick cells by ordinary steps (exact, but",
    "                                     slow where cells are optically thick); to check the",
    "                                     walk's results on a thick model",
    "       mc --check-input [FILE ...]   check without running: input/mt.ini for the threads",
    "                                     of a run, input/mc.inp (or each FILE, against the",
    "                                     tables of input/) and the tables its settings read;",
    "                                     one line per problem, status 0 when a run would",
    "                                     start, 1 otherwise",
    "       mc --layout                   the values of the parameter file in file order, with",
    "                                     type, unit and meaning",
    "       mc --version                  the source version of this program",
    "       mc --help                     this text",
    "mc runs on as many threads as OpenMP gives it (OMP_NUM_THREADS); input/mt.ini needs one",
    "random-stream record per thread.",
};

void print_lines(std::ostream& out, const std::vector<std::string>& lines) {
    const mc::io::Format line("(a)");
    for (const std::string& l : lines)
        out << line({l});
}

// An option that does not exist, or arguments an option does not take: the usage, status 2.
int refuse_arguments(const std::string& what) {
    std::cerr << mc::io::fmt("(a)", {"mc: " + what});
    print_lines(std::cerr, {std::begin(kUsage), std::end(kUsage)});
    return 2;
}

int run_option(const std::vector<std::string>& args) {
    const std::string& option = args.front();
    const bool alone = args.size() == 1;
    if (option == "--check-input")
        return mc::check_input({args.begin() + 1, args.end()}, omp_get_max_threads(), std::cout);
    if (option == "--help" && alone) {
        print_lines(std::cout, {std::begin(kUsage), std::end(kUsage)});
        return 0;
    }
    if (option == "--version" && alone) {
        print_lines(std::cout, {std::string("mc (torusmc) ") + mc::io::code_version()});
        return 0;
    }
    if (option == "--layout" && alone) {
        print_lines(std::cout, mc::layout_table());
        return 0;
    }
    if (option == "--help" || option == "--version" || option == "--layout" ||
        option == "--no-random-walk")
        return refuse_arguments(option + " takes no arguments");
    return refuse_arguments("unknown option '" + option + "'");
}

// Runs the model of this directory, with or without the random walk.
int run_model(bool random_walk) {
    return mc::run_guarded([random_walk] {
        auto state = std::make_unique<mc::State>();
        state->par.random_walk = random_walk;
        mc::run_mc(*state);
    });
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return run_model(true);
    if (args.size() == 1 && args.front() == "--no-random-walk") return run_model(false);
    int status = 0;
    const int failed = mc::run_guarded([&] { status = run_option(args); });
    return failed != 0 ? failed : status;
}
