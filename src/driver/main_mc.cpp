// mc: Monte Carlo radiative transfer through a clumpy dusty torus. Runs in the current
// working directory; its whole configuration is input/mc.inp and the tables in input/.
// Without arguments it runs the model; the run options (--no-random-walk,
// --discrete-thick-cells, --counted-direct-heating, --observe-at-absorption, --observe-packets
// N, in any combination) run it with a validation or comparison setting; --observe makes the
// observers of the finished run again (its observer files and run record only); the other options
// only look (check the inputs, print the parameter file's layout, the version, the usage) and never
// write a file.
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

// The usage text, one string per printed line; --help sends it to standard output,
// refuse_arguments to standard error.
const char* const kUsage[] = {
    "usage: mc                            run the model of input/mc.inp in this directory",
    "       mc --no-random-walk           run the model without the random walk: every packet",
    "                                     crosses thick cells by ordinary steps (exact, but",
    "                                     slow where cells are optically thick); to check the",
    "                                     walk's results on a thick model",
    "       mc --discrete-thick-cells     run the model with the earlier absorption estimator:",
    "                                     cells thicker than 0.01 (absorption depth across a",
    "                                     cell at the wavelength of strongest absorption) count",
    "                                     only their discrete absorptions instead of the path",
    "                                     lengths of all packets that cross them; noisier and",
    "                                     biased where cells catch few packets, for comparison;",
    "                                     source packets then leave in independently drawn",
    "                                     directions, as they did with that estimator",
    "                                     (may be given with --no-random-walk)",
    "       mc --counted-direct-heating   count the source's direct heating of every cell",
    "                                     from the path lengths of the source packets' first",
    "                                     flights, as earlier versions did (noisier: a lit",
    "                                     cell catches few of them), instead of computing it",
    "                                     by rays from the source after the transport; for",
    "                                     comparison (may be given with the options above)",
    "       mc --observe-at-absorption    observers (input/observers.inp) see the dust emission",
    "                                     at the time of each absorption during the transport,",
    "                                     as earlier versions did (for comparison; biased where",
    "                                     temperatures carry counting noise); by default they",
    "                                     are made by the observing pass from the converged",
    "                                     state after the transport",
    "       mc --observe-packets N        packets of the observing pass (default: half of",
    "                                     what the transport launches, nzyk per source bin,",
    "                                     at least 2550); may be given with the run options",
    "                                     above and with --observe",
    "       mc --observe                  observe the finished run in output/ again: the",
    "                                     observers of a new or changed input/observers.inp",
    "                                     made by the observing pass from what the run stored",
    "                                     (final temperatures in output/absorbtion.bin, PAH",
    "                                     emission in output/pah_emission.fits); only the",
    "                                     observer files and the run record's part \"observe\"",
    "                                     are written; refused for a run that did not complete",
    "                                     or whose other inputs changed since",
    "       mc --check-input [FILE ...]   check without running: input/mt.ini for the threads",
    "                                     of a run, input/mc.inp (or each FILE, against the",
    "                                     tables of input/) and the tables its settings read;",
    "                                     one line per problem and a WARNING line per value",
    "                                     that is possible but implausible (a run prints the",
    "                                     same warnings), status 0 when a run would start,",
    "                                     1 otherwise",
    "       mc --layout                   the values of the parameter file in file order, with",
    "                                     type, unit and meaning",
    "       mc --version                  the source version of this program",
    "       mc --help                     this text",
    "mc runs on as many threads as OpenMP gives it (OMP_NUM_THREADS); input/mt.ini needs one",
    "random-stream record per thread.",
};

void print_lines(std::ostream& out, const std::vector<std::string>& lines) {
    // The "(a)" format is parsed once and reused for every line; each call writes the string
    // unchanged and ends it with a newline, so an empty vector prints nothing.
    const mc::io::Format line("(a)");
    for (const std::string& l : lines)
        out << line({l});
}

// An option that does not exist, or arguments an option does not take: the usage, status 2.
int refuse_arguments(const std::string& what) {
    // The complaint, prefixed "mc: ", comes first and then the whole usage, all on standard error,
    // so standard output stays empty.
    std::cerr << mc::io::fmt("(a)", {"mc: " + what});
    print_lines(std::cerr, {std::begin(kUsage), std::end(kUsage)});
    return 2;
}

int run_option(const std::vector<std::string>& args) {
    // Reached only with at least one argument: parse_run_options takes an empty command line as
    // the default run, so front() always has an element.
    const std::string& option = args.front();
    const bool alone = args.size() == 1;
    // --check-input passes every further argument on as a file to check, together with the thread
    // count OpenMP would give a run.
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
    if (option == "--help" || option == "--version" || option == "--layout")
        return refuse_arguments(option + " takes no arguments");
    // --observe lands here only when parse_observe_options rejected its arguments, e.g. "--observe
    // --observe-packets 0" or an extra word.
    if (option == "--observe") return refuse_arguments("--observe takes only --observe-packets N");
    // A run option reaching this point failed parse_run_options: it was repeated, mixed with a
    // word that is no run option, or --observe-packets lacked a valid N; e.g. "--no-random-walk
    // --no-random-walk" is refused here.
    if (option == "--no-random-walk" || option == "--discrete-thick-cells" ||
        option == "--counted-direct-heating" || option == "--observe-at-absorption" ||
        option == "--observe-packets")
        return refuse_arguments("the run options --no-random-walk, --discrete-thick-cells, "
                                "--counted-direct-heating, --observe-at-absorption and "
                                "--observe-packets N take no other arguments, each at most once "
                                "(N a whole number from 1 to 1e12)");
    // Only the first argument is named, whatever follows it.
    return refuse_arguments("unknown option '" + option + "'");
}

// The defaults are the standard run: random walk, path-length estimator in every cell and traced
// direct heating all on; each run option switches one of them off or, for the two observing
// options, fills observe.
struct RunOptions {
    bool random_walk = true;
    bool path_length_everywhere = true;
    bool traced_direct_heating = true;
    mc::ObserveOptions observe;
};

// The packet count of --observe-packets: a whole number from 1 to 1e12, or false.
bool parse_packets(const std::string& text, std::int64_t& n) {
    std::size_t used = 0;
    try {
        // std::stoll throws when the text starts with no number or the value exceeds long long;
        // both become false instead of ending the program.
        n = std::stoll(text, &used);
    } catch (const std::exception&) {
        return false;
    }
    // used must cover the whole text, so trailing characters are refused: "1e12" stops after the
    // "1" (used 1 of 4) and fails, so the upper limit must be written as 1000000000000; 0 and
    // negative numbers fail the range check.
    return used == text.size() && n >= 1 && n <= 1'000'000'000'000;
}

// The run options of args, or false when args hold anything else (or an option twice).
bool parse_run_options(const std::vector<std::string>& args, RunOptions& o) {
    bool walk_seen = false, discrete_seen = false, absorption_seen = false, packets_seen = false,
         counted_seen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--observe-at-absorption" && !absorption_seen) {
            absorption_seen = true;
            o.observe.at_absorption = true;
        } else if (a == "--observe-packets" && !packets_seen && i + 1 < args.size() &&
                   parse_packets(args[i + 1], o.observe.pass.packets)) {
            // The condition already stored the count in o.observe.pass.packets; ++i steps over it
            // so the loop does not read the number as an option. A missing or bad count fails the
            // condition, and a repeated option fails its seen flag, both ending in the else
            // branch.
            packets_seen = true;
            ++i;
        } else if (a == "--no-random-walk" && !walk_seen) {
            walk_seen = true;
            o.random_walk = false;
        } else if (a == "--counted-direct-heating" && !counted_seen) {
            counted_seen = true;
            o.traced_direct_heating = false;
        } else if (a == "--discrete-thick-cells" && !discrete_seen) {
            discrete_seen = true;
            o.path_length_everywhere = false;
        } else {
            return false;
        }
    }
    return true;
}

// Runs the model of this directory with the given options.
int run_model(const RunOptions& o) {
    // The whole run is handed to run_guarded as a lambda holding its own copy of the options; the
    // State is built inside it on the heap and its switches are set before run_mc is called.
    return mc::run_guarded([o] {
        auto state = std::make_unique<mc::State>();
        state->par.random_walk = o.random_walk;
        state->par.path_length_everywhere = o.path_length_everywhere;
        // Stratified launch follows the estimator switch: --discrete-thick-cells turns both off,
        // so source packets leave in independently drawn directions.
        state->par.stratified_launch = o.path_length_everywhere;
        state->par.traced_direct_heating = o.traced_direct_heating;
        mc::run_mc(*state, o.observe);
    });
}

} // namespace

// mc --observe [--observe-packets N] (in either order), or false.
bool parse_observe_options(const std::vector<std::string>& args, mc::ObservingSettings& o) {
    // A lone argument must be --observe itself; two arguments, or more than three, never match and
    // fall through to run_option, which refuses them.
    if (args.size() == 1) return args[0] == "--observe";
    if (args.size() != 3) return false;
    // Both orders are accepted: "--observe --observe-packets 5000" reads args[2],
    // "--observe-packets 5000 --observe" reads args[1]; any other arrangement of three words is
    // false.
    if (args[0] == "--observe" && args[1] == "--observe-packets")
        return parse_packets(args[2], o.packets);
    return args[2] == "--observe" && args[0] == "--observe-packets" &&
           parse_packets(args[1], o.packets);
}

// A fresh State without run options: observe_finished_run takes the switches that matter from the
// finished run's record, not from the command line.
int observe_again(const mc::ObservingSettings& o) {
    return mc::run_guarded([o] {
        auto state = std::make_unique<mc::State>();
        mc::observe_finished_run(*state, o);
    });
}

int main(int argc, char** argv) {
    // The parsers are tried in order, so a valid run-option list, including the empty one, never
    // reaches the others.
    const std::vector<std::string> args(argv + 1, argv + argc);
    RunOptions options;
    if (parse_run_options(args, options)) return run_model(options);
    mc::ObservingSettings observe;
    if (parse_observe_options(args, observe)) return observe_again(observe);
    int status = 0;
    // Everything both parsers rejected goes to run_option, also under run_guarded; the lambda
    // stores the option's status by reference, and a nonzero result of run_guarded wins over it.
    const int failed = mc::run_guarded([&] { status = run_option(args); });
    return failed != 0 ? failed : status;
}
