// mc: Monte Carlo radiative transfer through a clumpy dusty torus. Runs in the current
// working directory; its whole configuration is input/mc.inp and the tables in input/.
#include "driver/driver.hpp"
#include "io/stop.hpp"

#include <memory>

int main() {
    return mc::run_guarded([] {
        auto state = std::make_unique<mc::State>();
        mc::run_mc(*state);
    });
}
