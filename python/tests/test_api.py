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
    "__version__", "check_value", "complete", "decode", "decode_bk", "decode_into", "derive_key",
    "encode", "encode_bk", "encode_into", "new_key", "stated_check_value", "verify",
    "CaptureError", "Finding", "Findings", "scan", "scan_file",
]


def test_names_and_constants():
    assert sorted(ruvedaz.__all__) == sorted(PUBLIC)
    assert (ruvedaz.KEY_LENGTH, ruvedaz.SEED_LENGTH, ruvedaz.BK_HEADER_LENGTH) == (12, 10, 17)
    assert issubclass(ruvedaz.Error, ValueError)
    assert ruvedaz.Error.__module__ == "ruvedaz"


def test_version_is_the_library_version():
    # Written once, as the header's three numbers.
    header = library_file("include/ruvedaz.h").read_text(encoding="utf-8")
    parts = [re.search(rf"^#define RUVEDAZ_VERSION_{p} +(\d+) *$", header, re.M)
             for p in ("MAJOR", "MINOR", "PATCH")]
    assert all(parts)
    assert ruvedaz.__version__ == ".".join(m.group(1) for m in parts)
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


SIGNATURES = [
    (ruvedaz.decode, "(data, key, position=0, *, offset=None)"),
    (ruvedaz.decode_into, "(out, data, key, position=0, *, offset=None)"),
    (ruvedaz.verify, "(text, expected=None)"),
    (ruvedaz.decode_bk, "(blob, *, verify=False)"),
    (ruvedaz.Encoder, "(key, position=0, *, offset=None)"),
    (ruvedaz.Decoder, "(key, position=0, *, offset=None)"),
    (ruvedaz.Encoder.encode_into, "(self, /, out, chunk)"),
    (ruvedaz.Decoder.decode_into, "(self, /, out, chunk)"),
    (ruvedaz.Decoder.reset, "(self, /, position=0, *, offset=None)"),
]


@pytest.mark.parametrize("obj, text", SIGNATURES, ids=lambda x: x if isinstance(x, str) else "")
def test_signatures(obj, text):
    assert str(inspect.signature(obj)) == text


def stub_signatures():
    """name -> parameter names of each def in the stub, classes' methods
    as Class.name."""
    import ast

    found = {}
    body = []
    for stub in ("_ruvedaz.pyi", "_scan.pyi"):
        body += ast.parse((PYTHON_DIR / "ruvedaz" / stub).read_text(encoding="utf-8")).body
    for node in body:
        members = node.body if isinstance(node, ast.ClassDef) else [node]
        prefix = node.name + "." if isinstance(node, ast.ClassDef) else ""
        for fn in members:
            if isinstance(fn, ast.FunctionDef) and not fn.decorator_list:
                args = fn.args
                names = [a.arg for a in args.posonlyargs + args.args + args.kwonlyargs]
                found[prefix + fn.name] = [n for n in names if n != "self"]
    return found


def test_stub_has_every_name_with_its_parameters():
    # The stub is written by hand: it must follow the extension.
    stub = stub_signatures()
    for name in PUBLIC:
        obj = getattr(ruvedaz, name)
        # Exceptions and findings are made by the package, not by callers.
        if inspect.isclass(obj) and name not in ("Error", "CaptureError", "Finding", "Findings"):
            targets = [(f"{name}.__init__", obj)] + [
                (f"{name}.{m}", getattr(obj, m)) for m in vars(obj)
                if not m.startswith("_") and callable(getattr(obj, m))
            ]
        elif callable(obj) and not inspect.isclass(obj):
            targets = [(name, obj)]
        else:
            continue
        for stub_name, target in targets:
            params = [p for p in inspect.signature(target).parameters if p != "self"]
            assert stub.get(stub_name) == params, stub_name


def test_stub_under_mypy_strict(tmp_path):
    # One run for both files: the typed example passes, a str is refused.
    mypy = pytest.importorskip("mypy.api", reason="mypy is not installed")

    bad = tmp_path / "bad.py"
    bad.write_text("import ruvedaz\nruvedaz.encode('text', b'key')\n")
    example = PYTHON_DIR / "tests" / "typed_example.py"
    stdout, stderr, status = mypy.run(
        ["--strict", "--cache-dir", str(tmp_path / "cache"), str(example), str(bad)]
    )
    errors = [line for line in stdout.splitlines() if ": error:" in line]
    assert status == 1, stdout + stderr
    assert len(errors) == 1 and "bad.py:2:" in errors[0], stdout
    assert 'incompatible type "str"' in errors[0]


def test_readme_examples_run():
    # Every Python example of the project's README, of docs/ and of
    # python/README.md (the sdist carries only the last).
    root = PYTHON_DIR.parent
    readmes = [root / "README.md", *sorted((root / "docs").glob("*.md")), PYTHON_DIR / "README.md"]
    blocks = []
    for readme in (r for r in readmes if r.is_file()):
        text = readme.read_text(encoding="utf-8")
        for block in re.finditer(r"^```python\n(.*?)^```", text, re.S | re.M):
            # Padded to its line, so that a failure names the document's line.
            padding = "\n" * (text.count("\n", 0, block.start()) + 1)
            blocks.append((str(readme.relative_to(root)), padding + block.group(1)))
    assert blocks
    for name, block in blocks:
        exec(compile(block, name, "exec"), {})


def test_extension_exports_none_of_the_library():
    # A process that also loads libruvedaz (or a second extension built with
    # it) must not get one's functions bound to the other's.
    import ctypes

    import ruvedaz._ruvedaz

    ext = ctypes.CDLL(ruvedaz._ruvedaz.__file__)
    for name in ("QX_encodeSendData", "QX_decodeRecvData", "QX_getKey", "QX_checkChkValue",
                 "QX_encodeBkData", "QX_decodeBkData"):
        assert not hasattr(ext, name), name
