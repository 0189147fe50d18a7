// How a run ends early. Library routines never call exit(): they throw one of these, and the
// program's main prints the message and returns a non-zero status. Tests catch them instead.
#pragma once

#include <stdexcept>
#include <string>

namespace mc {

// A stop with a message: main writes "STOP <message>" to the error stream, status 1.
// A bare stop (the routine has already explained itself on standard output) writes nothing.
class Stop : public std::runtime_error {
  public:
    explicit Stop(const std::string& message, bool bare = false, int status = 1)
        : std::runtime_error(message), bare_(bare), status_(status) {}
    bool bare() const { return bare_; }
    int status() const { return status_; }

  private:
    bool bare_;
    int status_;
};

// An input file that is missing or cannot be read as expected. The message names the file
// and, where known, the line.
class InputError : public Stop {
  public:
    explicit InputError(const std::string& message) : Stop(message) {}
};

[[noreturn]] inline void stop(const std::string& message) {
    throw Stop(message);
}
[[noreturn]] inline void bare_stop() {
    throw Stop("", true);
}

// Runs a program body and turns a Stop into its exit status; any other exception is reported
// as an internal error. Used by the thin mains of mc, spectra and mcprep.
template <class Body> int run_guarded(Body&& body);

} // namespace mc

#include <iostream>
#include <new>

namespace mc {
template <class Body> int run_guarded(Body&& body) {
    try {
        body();
        return 0;
    } catch (const Stop& e) {
        std::cout.flush();
        if (!e.bare()) std::cerr << "STOP " << e.what() << std::endl;
        return e.status();
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        std::cerr << "Allocation would exceed memory limit" << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "error: " << e.what() << std::endl;
        return 1;
    }
}
} // namespace mc
