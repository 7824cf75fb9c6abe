"""Draws docs/qgis-dialog.png: the Processing toolbox's tree filtered to the
plugin and an algorithm's dialog as QGIS shows them, with a line layer loaded, the plugin installed from its zip into a fresh profile's
plugin folder and started as QGIS starts it. Run under an X server, e.g.

  PYTHONPATH=build/default/python xvfb-run -a -s "-screen 0 1280x1024x24" \\
    /usr/bin/python3 docs/qgis_dialog.py [OUTPUT.png [ALGORITHM]]

ALGORITHM is the algorithm's id, polyjoin:joinsegments unless given
(docs/qgis-polygons-dialog.png shows polyjoin:polygonsfromsegments).
"""
import pathlib
import subprocess
import sys
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[1]

from qgis.core import QgsApplication, QgsProject, QgsVectorLayer  # noqa: E402
from qgis.PyQt.QtCore import QTimer  # noqa: E402

app = QgsApplication([], True)
app.initQgis()
sys.path.append("/usr/share/qgis/python/plugins")
from processing.core.Processing import Processing  # noqa: E402

Processing.initialize()

import qgis.utils  # noqa: E402

plugins = pathlib.Path(tempfile.mkdtemp()) / "profiles/default/python/plugins"
plugins.mkdir(parents=True)
archive = plugins.parent / "polyjoin_qgis.zip"
subprocess.run([sys.executable, str(ROOT / "qgis/make_zip.py"), str(archive)], check=True,
               stdout=subprocess.DEVNULL)
zipfile.ZipFile(archive).extractall(plugins)
sys.path.insert(0, str(plugins))
qgis.utils.plugin_paths = [str(plugins)]
qgis.utils.updateAvailablePlugins()
assert qgis.utils.loadPlugin("polyjoin_qgis") and qgis.utils.startProcessingPlugin("polyjoin_qgis")

layer = QgsVectorLayer("LineString?crs=EPSG:25832&field=name:string&field=lanes:integer",
                       "streets", "memory")
QgsProject.instance().addMapLayer(layer)

from processing.gui.AlgorithmDialog import AlgorithmDialog  # noqa: E402
from qgis.gui import QgsProcessingToolboxTreeView  # noqa: E402
from qgis.PyQt.QtCore import QPoint  # noqa: E402
from qgis.PyQt.QtGui import QColor, QPainter, QPixmap  # noqa: E402

# The toolbox's tree, filtered to the plugin's provider, beside the dialog.
toolbox = QgsProcessingToolboxTreeView(None, QgsApplication.processingRegistry())
toolbox.setFilterString("polyjoin")
toolbox.expandAll()
toolbox.setHeaderHidden(True)
toolbox.resize(300, 700)
toolbox.show()
algorithm_id = sys.argv[2] if len(sys.argv) > 2 else "polyjoin:joinsegments"
algorithm = QgsApplication.processingRegistry().createAlgorithmById(algorithm_id)
dialog = AlgorithmDialog(algorithm)
dialog.resize(1100, 700)
dialog.show()
output = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "docs/qgis-dialog.png")


def grab():
    left, right = toolbox.grab(), dialog.grab()
    picture = QPixmap(left.width() + right.width() + 8, max(left.height(), right.height()))
    picture.fill(QColor("white"))
    painter = QPainter(picture)
    painter.drawPixmap(QPoint(0, 0), left)
    painter.drawPixmap(QPoint(left.width() + 8, 0), right)
    painter.end()
    picture.save(output)
    print(output)
    app.exit(0)


QTimer.singleShot(1500, grab)
app.exec_()
