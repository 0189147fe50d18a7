"""Model libraries of torusmc: a grid of models described in a TOML file, prepared as one
working directory per model, run locally or as a Slurm job array, collected into HDF5."""
