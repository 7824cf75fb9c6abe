"""QGIS without its GUI for the plugin's tests: one QgsApplication for the
session, Processing initialised, and the plugin installed from its zip into
a fresh profile's plugin folder and loaded the way QGIS loads it."""
import os
import pathlib
import subprocess
import sys
import zipfile

import pytest

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

from qgis.core import QgsApplication  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
TOOL = pathlib.Path(os.environ.get("POLYJOIN_TOOL", ROOT / "build/default/cli/polyjoin"))


@pytest.fixture(scope="session")
def plugin_zip(tmp_path_factory):
    out = tmp_path_factory.mktemp("zip") / "polyjoin_qgis.zip"
    subprocess.run([sys.executable, str(ROOT / "qgis/make_zip.py"), str(out)], check=True,
                   capture_output=True)
    return out


@pytest.fixture(scope="session")
def profile(tmp_path_factory, plugin_zip):
    """A QGIS configuration folder with the plugin unpacked where the plugin
    manager puts it: profiles/default/python/plugins/<name>."""
    config = tmp_path_factory.mktemp("qgis-config")
    plugins = config / "profiles/default/python/plugins"
    plugins.mkdir(parents=True)
    with zipfile.ZipFile(plugin_zip) as archive:
        archive.extractall(plugins)
    return config


@pytest.fixture(scope="session")
def qgis(profile):
    # QGIS keeps its settings in this profile, not in the user's.
    os.environ["QGIS_CUSTOM_CONFIG_PATH"] = str(profile)
    app = QgsApplication([], False)
    app.initQgis()
    sys.path.append("/usr/share/qgis/python/plugins")
    from processing.core.Processing import Processing

    Processing.initialize()
    import qgis.utils

    plugins = str(profile / "profiles/default/python/plugins")
    sys.path.insert(0, plugins)
    qgis.utils.plugin_paths = [plugins]
    qgis.utils.updateAvailablePlugins()
    assert "polyjoin_qgis" in qgis.utils.available_plugins
    assert qgis.utils.loadPlugin("polyjoin_qgis")
    assert qgis.utils.startProcessingPlugin("polyjoin_qgis")
    assert QgsApplication.processingRegistry().algorithmById("polyjoin:joinsegments")
    yield app
    # exitQgis() here would tear QGIS down under pytest's own teardown; the
    # process ends right after.
