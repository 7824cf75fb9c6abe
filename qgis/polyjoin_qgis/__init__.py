"""polyjoin for QGIS: a Processing provider whose algorithm joins a line
layer's segments into polylines with the polyjoin module.

QGIS calls classFactory for the desktop and initProcessing (through
qgis_process and the plugin manager) for the algorithms alone.
"""


def classFactory(iface):  # noqa: N802 (QGIS's name)
    from .plugin import PolyjoinPlugin

    return PolyjoinPlugin(iface)
