"""Python access to the results of torusmc's ``mc`` and ``spectra``.

    import sys; sys.path.insert(0, "python")      # from the repository root
    import torusmc
    seds = torusmc.read_direction_seds("example")   # nine SEDs [Jy] against wavelength [um]
    grid = torusmc.read_grid("example")             # main cubes, sub-cubes, dgw, rinner [cm]
    cells = torusmc.read_cells("example")           # memory map of absorbtion.bin
    shells = torusmc.shell_temperatures("example", edges_cm)  # dust temperatures of regions
    obs = torusmc.read_observer_seds("example")     # peel-off SEDs of input/observers.inp

See ``torusmc.readers`` for every reader and its units, ``torusmc.temperature`` for the
energy-equivalent temperatures of regions of cells, ``torusmc.plot`` for the pictures.
The readers refuse (``RunRecordError``) files that ``output/run.json`` does not record as the
results of one finished run; ``check_run=False`` reads them anyway.
"""

from .readers import (  # noqa: F401
    CELL_RECORD,
    COLUMNS,
    FACES,
    Cut,
    DirectionSed,
    FaceSed,
    FormatError,
    ObserverImage,
    ObserverSed,
    Grid,
    NamedTable,
    RunRecordError,
    Spektrum,
    TauEff,
    cell_at,
    cell_centres,
    cell_indices,
    check_run_record,
    lambda_f_lambda,
    plane_through_source,
    read_cells,
    read_direction_sed,
    read_direction_seds,
    read_face_sed,
    read_grid,
    read_named_table,
    read_observer_image,
    read_observer_sed,
    read_observer_seds,
    read_spektrum,
    read_taueff,
    read_taueff_theta,
    read_ttau,
)
from .temperature import (  # noqa: F401
    Blocks,
    EmissionTable,
    Shells,
    block_temperatures,
    emission_table,
    read_kappa,
    shell_temperatures,
    shells_and_blocks,
)
