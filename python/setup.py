# SPDX-License-Identifier: MIT
"""Builds ruvedaz._ruvedaz: the extension, with the library's own C++ sources
compiled into it (C++20, no exceptions, no RTTI, hidden symbols), so that the
package needs no installed libruvedaz."""

import os
import platform
import re
import shutil
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
# An sdist carries a copy of the library under SDIST_LIBRARY; in the
# repository the library is the parent of this directory.
SDIST_LIBRARY = "library"


def library_root() -> Path:
    for root in (HERE / SDIST_LIBRARY, HERE.parent):
        if (root / "include" / "ruvedaz.h").is_file() and (root / "src").is_dir():
            return root
    raise SystemExit("ruvedaz: the library sources (include/, src/) are not beside python/")


def library_version(root: Path) -> str:
    # The one place the version is written (cmake/RuvedazVersion.cmake reads
    # the same three lines).
    header = (root / "include" / "ruvedaz.h").read_text(encoding="utf-8")
    parts = []
    for part in ("MAJOR", "MINOR", "PATCH"):
        found = re.search(rf"^#define RUVEDAZ_VERSION_{part} +([0-9]+) *$", header, re.M)
        if found is None:
            raise SystemExit(f"ruvedaz: no RUVEDAZ_VERSION_{part} in include/ruvedaz.h")
        parts.append(found.group(1))
    return ".".join(parts)


def library_sources(root: Path) -> tuple:
    """The sources and kernel definitions of the CMake build, read from its
    files so that both build the same library: the common sources of the
    ruvedaz_objects target, and the vector kernels cmake/RuvedazKernels.cmake
    chooses for this processor (none with RUVEDAZ_PORTABLE=1 in the
    environment, as with the CMake option)."""
    cmake = (root / "CMakeLists.txt").read_text(encoding="utf-8")
    kernels = (root / "cmake" / "RuvedazKernels.cmake").read_text(encoding="utf-8")
    target = re.search(r"add_library\(ruvedaz_objects OBJECT([^)]*)\)", cmake)
    choices = re.findall(r'MATCHES "([^"]+)"\)\s*set\(RUVEDAZ_KERNEL_FAMILY (\w+)\)', kernels)
    lists = dict(re.findall(r"set\(RUVEDAZ_KERNEL_SOURCES_(\w+)([^)]*)\)", kernels))
    if target is None or not choices or not lists:
        raise SystemExit("ruvedaz: cannot read the library's source list from its CMake files")
    common = [f for f in target.group(1).split() if not f.startswith("$")]
    family = "none"
    if os.environ.get("RUVEDAZ_PORTABLE", "0") in ("", "0", "OFF", "off"):
        cpu = platform.machine().lower()
        family = next((fam for pattern, fam in choices if re.match(pattern, cpu)), "none")
    sources = common + lists.get(family, "").split()
    macros = [(f"RUVEDAZ_KERNELS_{fam.upper()}", "1" if fam == family else "0")
              for fam in lists if fam != "none"]
    return [str(root / f) for f in sources], macros, family


def library_flags(compiler_type: str) -> list:
    if compiler_type == "msvc":
        return ["/std:c++20", "/GR-", "/EHs-c-", "/O2"]
    return ["-std=c++20", "-fno-exceptions", "-fno-rtti", "-fvisibility=hidden",
            "-fvisibility-inlines-hidden", "-O2"]


class BuildExt(build_ext):
    def build_extension(self, ext: Extension) -> None:
        root = library_root()
        headers = [str(p) for p in (root / "src").rglob("*.h")]
        headers.append(str(root / "include" / "ruvedaz.h"))
        flags = library_flags(self.compiler.compiler_type)
        sources, kernel_macros, family = library_sources(root)
        print(f"ruvedaz: vector kernels: {family}")

        def compile_one(source: str) -> list:
            # The static-library flavour of the export macros: nothing of
            # the library is exported from the extension.
            return self.compiler.compile(
                [source],
                output_dir=str(Path(self.build_temp) / "library"),
                macros=[("RUVEDAZ_STATIC", None), *kernel_macros],
                include_dirs=[str(root / "include"), str(root / "src")],
                extra_postargs=flags,
                depends=headers,
            )

        # One compiler process per source, as many at once as there are CPUs.
        with ThreadPoolExecutor(os.cpu_count() or 1) as pool:
            ext.extra_objects = [o for objs in pool.map(compile_one, sources)
                                 for o in objs]
        ext.include_dirs.append(str(root / "include"))
        ext.depends.extend(headers)
        if self.compiler.compiler_type != "msvc":
            ext.extra_compile_args.append("-fvisibility=hidden")
        super().build_extension(ext)


class Sdist(sdist):
    def make_release_tree(self, base_dir: str, files: list) -> None:
        super().make_release_tree(base_dir, files)
        # The library the extension compiles, and what the tests read of it.
        root = library_root()
        dest = Path(base_dir) / SDIST_LIBRARY
        shutil.copytree(root / "include", dest / "include")
        shutil.copytree(root / "src", dest / "src")
        (dest / "tests" / "vectors").mkdir(parents=True)
        shutil.copy2(root / "tests" / "vectors" / "known_answers.h", dest / "tests" / "vectors")
        shutil.copy2(root / "CMakeLists.txt", dest)
        (dest / "cmake").mkdir()
        shutil.copy2(root / "cmake" / "RuvedazKernels.cmake", dest / "cmake")
        shutil.copy2(root / "LICENSE", dest)


setup(
    version=library_version(library_root()),
    packages=["ruvedaz"],
    package_data={"ruvedaz": ["py.typed", "*.pyi"]},
    include_package_data=False,
    ext_modules=[
        Extension("ruvedaz._ruvedaz", sources=["ext/_ruvedaz.c"],
                  define_macros=[("RUVEDAZ_STATIC", None)])
    ],
    cmdclass={"build_ext": BuildExt, "sdist": Sdist},
)
