# SPDX-License-Identifier: MIT
"""Builds the package's extensions against the library, which CMake builds
from the project's own CMakeLists.txt (its kernel choice, flags and sources
included), so that the package needs no installed libruvedaz and no second
description of the library's build.

Environment: RUVEDAZ_PORTABLE=1 builds the scalar kernels only, as the CMake
option does; CMAKE_TOOLCHAIN_FILE, CMAKE_GENERATOR, CC and CXX reach CMake as
they do on a command line; CMAKE=/path/to/cmake picks the CMake to run.
"""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
# An sdist carries the library under SDIST_LIBRARY; in the repository the
# library is the parent of this directory.
SDIST_LIBRARY = "library"
# What the sdist takes of the library: what a configure with the options of
# CMAKE_OPTIONS reads, the library's sources, and what the tests read.
SDIST_FILES = [
    "CMakeLists.txt",
    "LICENSE",
    "cmake",
    "include",
    "src",
    "tests/vectors/known_answers.h",
]
# The library alone, position-independent, optimised.
CMAKE_OPTIONS = [
    "-DCMAKE_BUILD_TYPE=Release",
    "-DCMAKE_POSITION_INDEPENDENT_CODE=ON",
    "-DRUVEDAZ_BUILD_TESTS=OFF",
    "-DRUVEDAZ_BUILD_TOOLS=OFF",
    "-DRUVEDAZ_BUILD_EXAMPLES=OFF",
    "-DRUVEDAZ_BUILD_WIRESHARK=OFF",
    "-DRUVEDAZ_INSTALL=OFF",
]


class LibraryExtension(Extension):
    """An extension linked with static library targets of the CMake build.
    optional: built only when the configured project has all its targets
    (a part that needs a package the machine lacks is left out)."""

    def __init__(self, name, sources, targets, optional=False, **kwargs):
        super().__init__(name, sources, **kwargs)
        self.cmake_targets = list(targets)
        self.optional_targets = optional


# (extension, the CMake targets it links, in link order: a target before
# those it needs, as for any static link; other libraries as libraries=[...]).
# RUVEDAZ_STATIC is the static flavour of the export macros for the
# extension's own includes.
EXTENSIONS = [
    LibraryExtension("ruvedaz._ruvedaz", ["ext/_ruvedaz.c"], ["ruvedaz_static"],
                     define_macros=[("RUVEDAZ_STATIC", None)]),
    # The scanner; it reads captures through libpcap when the configure found
    # it (see scanner_libraries).
    LibraryExtension("ruvedaz._scan", ["ext/_scan.cpp"], ["ruvedaz_scan"],
                     define_macros=[("RUVEDAZ_STATIC", None)], language="c++"),
]


def library_root() -> Path:
    for root in (HERE / SDIST_LIBRARY, HERE.parent):
        if (root / "CMakeLists.txt").is_file() and (root / "include" / "ruvedaz.h").is_file():
            return root
    raise SystemExit("ruvedaz: the library (CMakeLists.txt, include/, src/) is not beside python/")


def project_version(root: Path) -> str:
    """The project's one version, written in include/ruvedaz.h as three
    lines "#define RUVEDAZ_VERSION_MAJOR <n>" (and _MINOR, _PATCH), which
    cmake/RuvedazVersion.cmake reads for project() too."""
    numbers = {}
    for line in (root / "include" / "ruvedaz.h").read_text(encoding="utf-8").splitlines():
        words = line.split()
        if len(words) == 3 and words[0] == "#define" and words[2].isdigit():
            numbers[words[1]] = words[2]
    try:
        return ".".join(numbers[f"RUVEDAZ_VERSION_{p}"] for p in ("MAJOR", "MINOR", "PATCH"))
    except KeyError as missing:
        raise SystemExit(f"ruvedaz: no {missing} line in include/ruvedaz.h") from None


class BuildExt(build_ext):
    def run(self) -> None:
        self._artifacts = self._build_library()
        super().run()

    def get_outputs(self) -> list:
        return [out for ext, out in zip(self.extensions, super().get_outputs())
                if not getattr(ext, "skipped", False)]

    def _cmake(self) -> str:
        cmake = os.environ.get("CMAKE") or shutil.which("cmake")
        if not cmake:
            raise SystemExit("ruvedaz: building the package needs CMake 3.25 or later on PATH")
        return cmake

    def _build_library(self) -> dict:
        """Configures the project, builds the targets the extensions link
        and returns {target: path of its library file}."""
        cmake = self._cmake()
        root = library_root()
        build = Path(self.build_temp).resolve() / "cmake"
        # The file API reply names every target and where its file is built.
        query = build / ".cmake" / "api" / "v1" / "query"
        query.mkdir(parents=True, exist_ok=True)
        (query / "codemodel-v2").touch()
        options = list(CMAKE_OPTIONS)
        portable = os.environ.get("RUVEDAZ_PORTABLE", "")
        if portable:
            off = portable.upper() in ("0", "OFF", "NO", "FALSE")
            options.append(f"-DRUVEDAZ_PORTABLE={'OFF' if off else 'ON'}")
        toolchain = os.environ.get("CMAKE_TOOLCHAIN_FILE")
        if toolchain:
            options.append(f"-DCMAKE_TOOLCHAIN_FILE={toolchain}")
        configure = [cmake, "-S", str(root), "-B", str(build), *options]
        done = subprocess.run(configure, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
        if done.returncode != 0:
            sys.stdout.write(done.stdout)
            raise SystemExit("ruvedaz: configuring the library with CMake failed")
        for line in done.stdout.splitlines():
            if "ruvedaz:" in line:  # the kernel family and any part left out
                print(line.lstrip("- "))

        targets = self._targets(build)
        wanted = []
        for ext in self.extensions:
            missing = [t for t in ext.cmake_targets if t not in targets]
            if missing and not ext.optional_targets:
                raise SystemExit(f"ruvedaz: {ext.name} needs CMake targets {missing}, "
                                 "which the project does not define")
            if missing:
                print(f"ruvedaz: skipping {ext.name}: no CMake target {', '.join(missing)}")
                ext.skipped = True
                continue
            wanted += [t for t in ext.cmake_targets if t not in wanted]
        if wanted:
            jobs = self.parallel if isinstance(self.parallel, int) and self.parallel > 0 \
                else os.cpu_count() or 1
            subprocess.run([cmake, "--build", str(build), "--config", "Release",
                            "--parallel", str(jobs), "--target", *wanted], check=True)
        return {t: targets[t] for t in wanted}

    def _scanner_libraries(self) -> list:
        """What a program linking ruvedaz_scan links beside it (libpcap, when
        the configure found it), as the cache entry RUVEDAZ_SCAN_LINK_LIBRARIES
        of the build names it: a list of library files."""
        cache = Path(self.build_temp).resolve() / "cmake" / "CMakeCache.txt"
        for line in cache.read_text(encoding="utf-8").splitlines():
            name, _, value = line.partition("=")
            if name.split(":")[0] == "RUVEDAZ_SCAN_LINK_LIBRARIES":
                return [v for v in value.split(";") if v]
        return []

    @staticmethod
    def _targets(build: Path) -> dict:
        """{target name: absolute path of its file} from the file API reply,
        for the targets that build a library file."""
        reply = build / ".cmake" / "api" / "v1" / "reply"
        index = json.loads(max(reply.glob("index-*.json")).read_text(encoding="utf-8"))
        model_file = index["reply"]["codemodel-v2"]["jsonFile"]
        model = json.loads((reply / model_file).read_text(encoding="utf-8"))
        configs = model["configurations"]
        config = next((c for c in configs if c["name"] == "Release"), configs[0])
        found = {}
        for ref in config["targets"]:
            target = json.loads((reply / ref["jsonFile"]).read_text(encoding="utf-8"))
            artifacts = target.get("artifacts", [])
            if target["type"] == "STATIC_LIBRARY" and artifacts:
                path = Path(artifacts[0]["path"])
                found[target["name"]] = path if path.is_absolute() else build / path
        return found

    def build_extension(self, ext: Extension) -> None:
        if getattr(ext, "skipped", False):
            return
        root = library_root()
        ext.include_dirs.append(str(root / "include"))
        ext.extra_objects.extend(str(self._artifacts[t]) for t in ext.cmake_targets)
        ext.depends.extend(str(self._artifacts[t]) for t in ext.cmake_targets)
        ext.depends.extend(str(p) for p in (root / "include").rglob("*.h"))
        if self.compiler.compiler_type != "msvc":
            ext.extra_compile_args.append("-fvisibility=hidden")
        if ext.language == "c++":
            # The scanner's extension includes the project's internal headers.
            ext.include_dirs.append(str(root / "src"))
            for folder in ("scan", "capture"):
                ext.depends.extend(str(p) for p in (root / "src" / folder).glob("*.h"))
            ext.extra_compile_args.append("/std:c++20" if self.compiler.compiler_type == "msvc"
                                          else "-std=c++20")
        if "ruvedaz_scan" in ext.cmake_targets:
            ext.extra_objects.extend(self._scanner_libraries())
        if ext.language == "c++" and sys.platform.startswith("linux"):
            # The C++ library's templates keep default visibility: only the
            # module's entry point is exported.
            entry = "PyInit_" + ext.name.rsplit(".", 1)[-1]
            script = Path(self.build_temp).resolve() / f"{entry}.map"
            script.parent.mkdir(parents=True, exist_ok=True)
            script.write_text(f"{{ global: {entry}; local: *; }};\n", encoding="utf-8")
            ext.extra_link_args.append(f"-Wl,--version-script={script}")
        if sys.platform.startswith("linux"):
            # The library's objects export its six functions, as a shared
            # library must; from an extension nothing of it is exported.
            ext.extra_link_args.append("-Wl,--exclude-libs,ALL")
            if not self.debug:
                # The wheel carries the extension without debug sections.
                ext.extra_link_args.append("-s")
        elif sys.platform == "darwin":
            entry = "_PyInit_" + ext.name.rsplit(".", 1)[-1]
            ext.extra_link_args.append(f"-Wl,-exported_symbol,{entry}")
        super().build_extension(ext)


class Sdist(sdist):
    def make_release_tree(self, base_dir: str, files: list) -> None:
        super().make_release_tree(base_dir, files)
        root = library_root()
        dest = Path(base_dir) / SDIST_LIBRARY
        for name in SDIST_FILES:
            source, target = root / name, dest / name
            if source.is_dir():
                shutil.copytree(source, target)
            elif source.is_file():
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(source, target)


setup(
    version=project_version(library_root()),
    packages=["ruvedaz"],
    package_data={"ruvedaz": ["py.typed", "*.pyi"]},
    include_package_data=False,
    ext_modules=EXTENSIONS,
    cmdclass={"build_ext": BuildExt, "sdist": Sdist},
)
