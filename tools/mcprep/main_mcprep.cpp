// mcprep: prepares the input files of mc (random-stream records, the random-walk table, gas and
// grain opacity tables, source grids) and a complete example working directory.
#include "io/stop.hpp"
#include "mcprep/commands.hpp"
#include "mcprep/gas.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace {

// Binds a subcommand name to its handler; the handler gets only the arguments after the name and
// returns a process exit status, and summary is its one-line text in the usage listing.
struct Command {
    const char* name;
    int (*run)(const mcprep::Args&);
    const char* summary;
};

// The usage listing follows this order, and main runs the first entry whose name equals the first
// argument.
const Command kCommands[] = {
    {"streams", mcprep::cmd_streams, "parameter records of per-thread random streams (mt.ini)"},
    {"diffusion", mcprep::cmd_diffusion, "escape-time table of the random walk (yDiffEq25.tab)"},
    {"gas", mcprep::cmd_gas, "photoelectric opacity of interstellar gas (d.qGas)"},
    {"gas-data", mcprep::cmd_gas_data, "rebuild data/gas/ from the published coefficient files"},
    {"frgrid", mcprep::cmd_frgrid, "equal-energy source bins from a spectrum (frgrid.tab)"},
    {"example", mcprep::cmd_example, "a complete, ready-to-run example working directory"},
    {"mie", mcprep::cmd_mie, "efficiencies of one homogeneous sphere (Mie theory)"},
    {"dust", mcprep::cmd_dust, "grain efficiency tables (d.q.aCSiGr and others)"},
};

void usage(std::ostream& out) {
    out << "usage: mcprep <subcommand> [options]      (mcprep <subcommand> --help for details)\n\n"
           "Prepares the input files of mc in its input/ directory layout.\n\n";
    for (const Command& c : kCommands) {
        std::string name = c.name;
        // Pads the name to 11 columns so every summary starts in the same column; a name of 11
        // characters or more would be cut to 11.
        name.resize(11, ' ');
        out << "  " << name << c.summary << "\n";
    }
}

} // namespace

int main(int argc, char** argv) {
    // The body reports each failure by throwing mc::Stop rather than by returning a status, and
    // returns normally on success.
    return mc::run_guarded([&] {
        std::vector<std::string> args(argv + 1, argv + argc);
        if (args.empty()) {
            usage(std::cerr);
            throw mc::Stop("mcprep: no subcommand given");
        }
        // Asking for help prints the listing to standard output and succeeds, while a missing or
        // unknown subcommand prints it to standard error and stops.
        if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
            usage(std::cout);
            return;
        }
        for (const Command& c : kCommands)
            if (args[0] == c.name) {
                const int status = c.run(mcprep::Args(args.begin() + 1, args.end()));
                // A non-zero handler status is passed on as a Stop with an empty message and that
                // status, so the handler's own message is not repeated here.
                if (status != 0) throw mc::Stop("", true, status);
                return;
            }
        usage(std::cerr);
        throw mc::Stop("mcprep: unknown subcommand '" + args[0] + "'");
    });
}
