"""The plugin from the shell: qgis_process, with a profile into which the zip
was unpacked, enables it and runs the algorithm on a GeoPackage, giving what
the tool gives."""
import json
import os
import shutil
import subprocess

import pytest

from test_algorithm import contents, tool_run, walk_features, write_geopackage

# Debian's qgis_process wrapper passes QGIS's desktop option --noversioncheck,
# which qgis_process itself refuses; the binary behind it takes commands.
QGIS_PROCESS = shutil.which("qgis_process.bin", path="/usr/bin") or shutil.which("qgis_process")

pytestmark = pytest.mark.skipif(QGIS_PROCESS is None, reason="no qgis_process")


def qgis_process(profile, *args):
    env = dict(os.environ, QGIS_CUSTOM_CONFIG_PATH=str(profile), QT_QPA_PLATFORM="offscreen")
    return subprocess.run([QGIS_PROCESS, *args], env=env, capture_output=True, text=True,
                          timeout=300)


@pytest.fixture(scope="module")
def enabled(profile):
    """The profile with the plugin enabled, as `qgis_process plugins enable` leaves it."""
    result = qgis_process(profile, "plugins", "enable", "polyjoin_qgis")
    assert result.returncode == 0, result.stdout + result.stderr
    return profile


def test_qgis_process_enables_the_plugin_and_runs_the_algorithm(qgis, enabled, tmp_path):
    profile = enabled
    source = write_geopackage(tmp_path / "pieces.gpkg", walk_features(seed=7))
    options = dict(GROUP_BY=["name", "kind"], KEEP_FIRST=True, PROVENANCE=True, MATCHING=1,
                   DECIMALS=1)
    run = qgis_process(profile, "--json", "run", "polyjoin:joinsegments", "--",
                       f"INPUT={source}", "GROUP_BY=name", "GROUP_BY=kind", "KEEP_FIRST=true",
                       "PROVENANCE=true", "MATCHING=1", "DECIMALS=1",
                       f"OUTPUT={tmp_path / 'out.gpkg'}")
    assert run.returncode == 0, run.stdout + run.stderr
    results = json.loads(run.stdout)["results"]
    expected = contents(tool_run(source, tmp_path / "tool.gpkg", options))
    from qgis.core import QgsVectorLayer

    got = contents(QgsVectorLayer(results["OUTPUT"], "out", "ogr"))
    assert got == expected
    assert results["POLYLINES"] == len(expected["rows"])


def test_qgis_process_reports_a_point_layer_without_a_traceback(qgis, enabled, tmp_path):
    from osgeo import ogr

    path = tmp_path / "points.gpkg"
    dataset = ogr.GetDriverByName("GPKG").CreateDataSource(str(path))
    layer = dataset.CreateLayer("points", None, ogr.wkbPoint)
    feature = ogr.Feature(layer.GetLayerDefn())
    feature.SetGeometry(ogr.CreateGeometryFromWkt("POINT (1 2)"))
    layer.CreateFeature(feature)
    dataset = None
    run = qgis_process(enabled, "run", "polyjoin:joinsegments", "--", f"INPUT={path}",
                       f"OUTPUT={tmp_path / 'out.gpkg'}")
    assert run.returncode != 0
    assert "is a point layer; joining segments needs a line layer" in run.stdout + run.stderr
    assert "Traceback" not in run.stdout + run.stderr
    assert not (tmp_path / "out.gpkg").exists()


def test_qgis_process_help_is_plain_text(enabled):
    result = qgis_process(enabled, "help", "polyjoin:joinsegments")
    assert result.returncode == 0, result.stdout + result.stderr
    description = result.stdout.split("Description")[1].split("Arguments")[0]
    assert "Joins the straight segments" in description
    assert "<" not in description and ">" not in description
