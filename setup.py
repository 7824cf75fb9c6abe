"""Builds the Python module polyjoin: the package in python/polyjoin and its
C++ core, polyjoin._core, which CMake builds (Debian's pybind11, no
downloads)."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).parent.resolve()


def project_version():
    # CMake's project(VERSION) is the one place the version is kept.
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(polyjoin\s+VERSION\s+([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DPOLYJOIN_BUILD_PYTHON=ON",
            "-DPOLYJOIN_BUILD_TESTS=OFF", "-DPOLYJOIN_BUILD_BENCH=OFF",
            "-DPOLYJOIN_BUILD_UI=OFF", "-DPOLYJOIN_BUILD_CLI=OFF",
            # The module reads and writes files with the tool's own readers
            # and writers (nlohmann-json and fast_float headers), the GIS
            # formats through the tool's GDAL reader and writer where GDAL is
            # installed (libgdal-dev), as the tool's build finds it.
        ]
        if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "polyjoin_core",
                        "-j", jobs], check=True)
        built = next((build_dir / "python" / "polyjoin").glob("_core*"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    packages=["polyjoin", "polyjoin.dask"],
    package_dir={"": "python"},
    package_data={"polyjoin": ["_core.pyi", "py.typed"]},
    ext_modules=[CMakeExtension("polyjoin._core")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
