"""Packs a cross-built Windows extension into a wheel: python cmake/windows_wheel.py PYD OUTDIR

The metadata is the one the project's build backend gives the Linux wheel (its PEP 517 metadata
hook, run from the checkout); the tag comes from the module's name, talvex.cp313-win_amd64.pyd giving
cp313-cp313-win_amd64.
"""
import base64
import hashlib
import os
import re
import sys
import tempfile
import zipfile

import scikit_build_core.build as backend

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def main(pyd, outdir):
    m = re.fullmatch(r"(\w+)\.(cp\d+)-(win_amd64)\.pyd", os.path.basename(pyd))
    if not m:
        sys.exit(f"not a Windows extension module name: {pyd}")
    py, platform = m.group(2), m.group(3)
    tag = f"{py}-{py}-{platform}"

    cwd = os.getcwd()
    with tempfile.TemporaryDirectory() as tmp:
        os.chdir(ROOT)
        try:
            info = backend.prepare_metadata_for_build_wheel(tmp)
        finally:
            os.chdir(cwd)
        with open(os.path.join(tmp, info, "METADATA"), "rb") as f:
            metadata = f.read()
    name, version = re.fullmatch(r"(.+)-([^-]+)\.dist-info", info).groups()
    wheel = (f"Wheel-Version: 1.0\nGenerator: talvex windows_wheel.py\nRoot-Is-Purelib: false\n"
             f"Tag: {tag}\n\n").encode()
    with open(pyd, "rb") as f:
        files = [(os.path.basename(pyd), f.read()), (f"{info}/METADATA", metadata), (f"{info}/WHEEL", wheel)]
    record = "".join(record_line(n, d) + "\n" for n, d in files) + f"{info}/RECORD,,\n"
    files.append((f"{info}/RECORD", record.encode()))

    os.makedirs(outdir, exist_ok=True)
    out = os.path.join(outdir, f"{name}-{version}-{tag}.whl")
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for n, d in files:
            # Fixed times and modes, so the same module gives the same wheel.
            zi = zipfile.ZipInfo(n, date_time=(1980, 1, 1, 0, 0, 0))
            zi.external_attr = 0o644 << 16
            zi.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(zi, d)
    print(out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.splitlines()[0])
    main(sys.argv[1], sys.argv[2])
