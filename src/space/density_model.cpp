// The one place that knows the density models by number.
#include "space/density_model.hpp"

#include "space/torus_disk.hpp"

namespace mc {

std::unique_ptr<DensityModel> make_density_model(std::int32_t number) {
    switch (number) {
    case TorusDiskModel::kNumber:
        return std::make_unique<TorusDiskModel>();
    default:
        return nullptr;
    }
}

void apply_model_parameter_rules(Grid& g, ModelInput& in, std::ostream& out) {
    if (const auto model = make_density_model(in.model)) model->apply_parameter_rules(g, in, out);
}

} // namespace mc
