#!/usr/bin/env python3
"""Packs the plugin as the zip QGIS's plugin manager installs ("Install from
ZIP"): one top folder, polyjoin_qgis/, with the plugin's files, and in its
metadata.txt the project's version from CMakeLists.txt. The entries' order
and times are fixed, so the same sources give the same zip.

Usage: qgis/make_zip.py [OUTPUT]   (default build/qgis/polyjoin_qgis.zip)
"""
import pathlib
import re
import sys
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
PLUGIN = HERE / "polyjoin_qgis"
FILES = ["__init__.py", "plugin.py", "provider.py", "layer_algorithm.py", "algorithm.py",
         "polygons_algorithm.py", "reading.py", "segments.py", "polylines.py", "faces.py",
         "writing.py", "metadata.txt", "icon.svg", "help.html"]


def main():
    default = HERE.parent / "build/qgis/polyjoin_qgis.zip"
    output = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default
    output.parent.mkdir(parents=True, exist_ok=True)
    missing = [name for name in FILES if not (PLUGIN / name).is_file()]
    if missing:
        sys.exit(f"make_zip: missing {', '.join(missing)} in {PLUGIN}")
    project = (HERE.parent / "CMakeLists.txt").read_text()
    version = re.search(r"project\(polyjoin VERSION ([0-9.]+)", project).group(1)
    with zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED) as archive:
        for name in FILES:
            info = zipfile.ZipInfo(f"{PLUGIN.name}/{name}", date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            data = (PLUGIN / name).read_bytes()
            if name == "metadata.txt":
                data = re.sub(rb"(?m)^version=.*$", f"version={version}".encode(), data)
            archive.writestr(info, data)
    print(output)


if __name__ == "__main__":
    main()
