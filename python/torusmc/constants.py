"""Physical constants of the Python readers and tools, each defined once (cgs units)."""

JANSKY = 1e-23  # one Jansky in erg s^-1 cm^-2 Hz^-1
C_UM = 2.99792458e14  # speed of light [um/s]
