# SPDX-License-Identifier: MIT
"""The package's surface: names, constants, version, docstrings, typing."""

import importlib.metadata
import inspect
import re

import pytest

import ruvedaz
from conftest import PYTHON_DIR, library_file

PUBLIC = [
    "BK_HEADER_LENGTH", "KEY_LENGTH", "SEED_LENGTH", "Decoder", "Encoder", "Error",
    "__version__", "check_value", "complete", "decode", "decode_bk", "derive_key", "encode",
    "encode_bk", "encode_into", "new_key", "verify",
]


def test_names_and_constants():
    assert sorted(ruvedaz.__all__) == sorted(PUBLIC)
    assert (ruvedaz.KEY_LENGTH, ruvedaz.SEED_LENGTH, ruvedaz.BK_HEADER_LENGTH) == (12, 10, 17)
    assert issubclass(ruvedaz.Error, ValueError)
    assert ruvedaz.Error.__module__ == "ruvedaz"


def test_version_is_the_library_version():
    cmake = library_file("CMakeLists.txt").read_text(encoding="utf-8")
    project = re.search(r"project\(ruvedaz\s+VERSION\s+(\d+\.\d+\.\d+)", cmake)
    assert project is not None
    assert ruvedaz.__version__ == project.group(1)
    assert importlib.metadata.version("ruvedaz") == ruvedaz.__version__


def documented():
    for name in PUBLIC:
        obj = getattr(ruvedaz, name)
        if inspect.isclass(obj) or callable(obj):
            yield name, obj
    for cls in (ruvedaz.Encoder, ruvedaz.Decoder):
        for name, member in vars(cls).items():
            if not name.startswith("_"):
                yield f"{cls.__name__}.{name}", member


@pytest.mark.parametrize("name, obj", list(documented()), ids=lambda x: x if isinstance(x, str) else "")
def test_docstrings(name, obj):
    assert obj.__doc__ and len(obj.__doc__.strip()) > 20, name


def test_signatures_match_the_stub():
    assert str(inspect.signature(ruvedaz.decode)) == "(data, key, position=0)"
    assert str(inspect.signature(ruvedaz.verify)) == "(text, expected=None)"
    assert str(inspect.signature(ruvedaz.Decoder.decode_into)) == "(self, /, out, chunk)"


def test_stub_under_mypy_strict(tmp_path):
    # One run for both files: the typed example passes, a str is refused.
    import mypy.api

    bad = tmp_path / "bad.py"
    bad.write_text("import ruvedaz\nruvedaz.encode('text', b'key')\n")
    example = PYTHON_DIR / "tests" / "typed_example.py"
    stdout, stderr, status = mypy.api.run(
        ["--strict", "--cache-dir", str(tmp_path / "cache"), str(example), str(bad)]
    )
    errors = [line for line in stdout.splitlines() if ": error:" in line]
    assert status == 1, stdout + stderr
    assert len(errors) == 1 and "bad.py:2:" in errors[0], stdout
    assert 'incompatible type "str"' in errors[0]


def test_readme_examples_run():
    # The example of the project README's Python section and of python/README.md.
    readmes = [PYTHON_DIR.parent / "README.md", PYTHON_DIR / "README.md"]
    blocks = []
    for readme in (r for r in readmes if r.is_file()):
        text = readme.read_text(encoding="utf-8")
        if readme.parent != PYTHON_DIR:
            text = text[text.index("\n## Python\n") :]
        blocks.append(re.search(r"```python\n(.*?)```", text, re.S).group(1))
    assert blocks
    for block in blocks:
        exec(compile(block, "README", "exec"), {})
