"""The format lists of every front end come from the one format table: the
module's READ_FORMATS and WRITE_FORMATS, Dask's, the tool's help, the man
page and the npm package's TypeScript types all name the same formats."""

import os
import re
import subprocess
from pathlib import Path

import pytest

import polyjoin
from polyjoin.dask import _files

ROOT = Path(__file__).parents[2]


def _names(way, routes=("native",)):
    return [name for f in polyjoin.FORMATS if f[way] in routes
            for name in (f["name"], *f["aliases"])]


def test_the_module_and_dask_list_the_formats_they_serve():
    # GDAL's formats too where the module was built with it, as the tool's.
    served = ("native", "gdal") if polyjoin.HAVE_GDAL else ("native",)
    assert list(polyjoin.READ_FORMATS) == _names("read", served)
    assert list(polyjoin.WRITE_FORMATS) == _names("write", served)
    assert "geojsonl" in polyjoin.READ_FORMATS and "geojsonl" in polyjoin.WRITE_FORMATS
    # Dask reads the GIS formats' files (not any dataset GDAL opens), and
    # numpy's own files as well.
    gis = [n for n in _names("read", ("gdal",)) if n != "gdal"] if polyjoin.HAVE_GDAL else []
    assert list(_files.READ_FORMATS) == _names("read") + gis + ["npy"]


def test_the_man_page_heads_one_entry_per_format():
    page = (ROOT / "packaging" / "polyjoin.1.in").read_text()
    section = page.split(".SH FORMATS")[1].split(".SH ")[0]
    headed = []
    for head in re.findall(r"^\.TP\n\.BR? (.*)$", section, re.M):
        headed += re.findall(r"[a-z0-9]+", head)
    # gdal reads what GDAL opens; the page names it with --from gdal.
    every = [name for f in polyjoin.FORMATS if f["name"] != "gdal"
             for name in (f["name"], *f["aliases"])]
    assert sorted(headed) == sorted(every)


def test_the_typescript_types_name_the_packages_formats():
    types = (ROOT / "web" / "npm" / "index.d.ts").read_text()

    def union(name):
        return re.findall(r"'([^']*)'", re.search(rf"type {name} = ([^;]*);", types).group(1))

    assert union("ReadFormat") == _names("read")
    assert union("WriteFormat") == _names("write")


@pytest.mark.skipif(not os.environ.get("POLYJOIN_TOOL"), reason="POLYJOIN_TOOL names the tool")
def test_the_tools_help_lists_the_table():
    run = subprocess.run([os.environ["POLYJOIN_TOOL"], "--help"], capture_output=True, text=True,
                         check=True)
    listed = re.search(r"Formats: (.*?) to read; (.*?) to write", run.stdout.replace("\n", " "))
    gis = "fgb" in listed.group(1)
    routes = ("native", "gdal") if gis else ("native",)
    mains = {way: [f["name"] for f in polyjoin.FORMATS if f[way] in routes]
             for way in ("read", "write")}
    assert listed.group(1).split(", ") == mains["read"]
    assert listed.group(2).split(", ") == mains["write"]
