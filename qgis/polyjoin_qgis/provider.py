"""The Processing provider "polyjoin"."""

from qgis.core import QgsProcessingProvider
from qgis.PyQt.QtGui import QIcon

from .algorithm import ICON, JoinSegmentsAlgorithm
from .polygons_algorithm import PolygonsFromSegmentsAlgorithm


class PolyjoinProvider(QgsProcessingProvider):
    def id(self):
        return "polyjoin"

    def name(self):
        return "polyjoin"

    def longName(self):
        return "polyjoin: segments joined into polylines and polygons"

    def icon(self):
        return QIcon(ICON)

    def loadAlgorithms(self):
        self.addAlgorithm(JoinSegmentsAlgorithm())
        self.addAlgorithm(PolygonsFromSegmentsAlgorithm())
